// The module routines heard through whole designs: bytes built by the design
// builder, loaded by the real loader, driven through the effect object as a
// host would (construction applies program 0, resume sets the rate, audio in
// blocks through processReplacing).
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <complex>
#include <cstdint>
#include <memory>
#include <numbers>
#include <utility>
#include <vector>

#include "design/design.h"
#include "design/loader.h"
#include "network/module_catalogue.h"
#include "plugin/effect_object.h"
#include "tests/kit/captured_messages.h"
#include "tests/kit/design_builder.h"

namespace morvane {
namespace {

using test::DesignBuilder;

std::unique_ptr<EffectObject> makeEffect(const DesignBuilder& builder) {
    auto design = std::make_unique<Design>();
    const std::vector<std::uint8_t> bytes = builder.bytes();
    if (!loadDesign(bytes.data(), bytes.size(), *design)) {
        ADD_FAILURE() << "design did not load";
        return nullptr;
    }
    return std::make_unique<EffectObject>(std::move(design));
}

// A mono effect over `input`, in blocks of a host-like size.
std::vector<float> play(EffectObject& effect, std::vector<float> input) {
    std::vector<float> output(input.size(), -7.0f);
    constexpr std::size_t block = 512;
    for (std::size_t i = 0; i < input.size(); i += block) {
        float* in = input.data() + i;
        float* out = output.data() + i;
        effect.render(&in, &out, static_cast<std::int32_t>(std::min(block, input.size() - i)));
    }
    return output;
}

// ---------------------------------------------------------------------------
// VCF: IN -> VCF -> OUT at unity, cutoff from a parameter, mode from a list
// parameter on switch 4 (index 12).

enum FilterMode { LowPass = 0, HighPass = 1, BandPass = 2, BandReject = 3 };

constexpr float Cutoff = 0.05f;  // a little over 1 kHz at any rate
// Small: the limiter sits inside the last stage's recursion, so its error
// grows with the stage's gain; at 0.1 it already moves the band-reject by 4 %.
constexpr double ToneLevel = 0.01;

DesignBuilder vcfDesign(float cutoff, FilterMode mode) {
    DesignBuilder b;
    const auto in = b.module(ModuleType::In);
    const auto out = b.module(ModuleType::Out);
    const auto vcf = b.module(ModuleType::Vcf);
    b.wire(in, 0, vcf, 0).wire(vcf, 1, out, 0);
    b.setting(out, 0, 0.25f);
    b.setting(vcf, 0, 0.9f);  // the file's own cutoff, overridden by the parameter
    b.target(b.parameter("Cutoff", cutoff), vcf, 0);
    const auto m = b.parameter("Mode", 0.05f + 0.1f * static_cast<float>(mode));
    b.param(m).mode = 3;
    b.param(m).invertMask = 4;  // entry count
    b.param(m).setListBytes({0, 1, 2, 3});
    b.target(m, vcf, 12);
    return b;
}

// The ladder's linear response with resonance 0. Each stage is
// y = p (u + u') - k y', so one stage is p (1 + 1/z) / (1 + k/z); the
// low-pass is four stages, the high-pass its complement, the band-pass
// 3 (H^3 - H^4) and the band-reject the complement of that.
double modelGain(FilterMode mode, double cutoff, double rate, double hz) {
    const double f = std::min(1.0, cutoff / rate * 44100.0);
    const double q = 1.0 - f;
    const double p = f * (0.8 * q + 1.0);
    const double k = 2.0 * p - 1.0;
    const std::complex<double> zInv = std::polar(1.0, -2.0 * std::numbers::pi * hz / rate);
    const std::complex<double> h = p * (1.0 + zInv) / (1.0 + k * zInv);
    const std::complex<double> h3 = h * h * h;
    const std::complex<double> h4 = h3 * h;
    switch (mode) {
    case LowPass:
        return std::abs(h4);
    case HighPass:
        return std::abs(1.0 - h4);
    case BandPass:
        return std::abs(3.0 * (h3 - h4));
    case BandReject:
        return std::abs(1.0 - 3.0 * (h3 - h4));
    }
    return 0.0;
}

// The band-pass peak or the band-reject notch of the response model, to 10 Hz.
double modelCentre(FilterMode mode, double rate) {
    double best = 10.0;
    for (double hz = 10.0; hz < 5000.0; hz += 10.0) {
        const bool better = mode == BandPass ? modelGain(mode, Cutoff, rate, hz) > modelGain(mode, Cutoff, rate, best)
                                             : modelGain(mode, Cutoff, rate, hz) < modelGain(mode, Cutoff, rate, best);
        if (better) best = hz;
    }
    return best;
}

struct Measured {
    std::vector<float> output;  // the measuring window
    double gain;                // RMS out / RMS in over that window
};

// A tenth of a second to settle, then a tenth to measure: a whole number of
// periods for any tone on a 10 Hz grid.
Measured measureTone(EffectObject& effect, std::uint32_t rate, double hz) {
    const std::size_t window = rate / 10;
    std::vector<float> input(2 * window);
    for (std::size_t i = 0; i < input.size(); ++i) {
        input[i] =
            static_cast<float>(ToneLevel * std::sin(2.0 * std::numbers::pi * hz * static_cast<double>(i) / rate));
    }
    const std::vector<float> output = play(effect, input);
    double in2 = 0.0, out2 = 0.0;
    for (std::size_t i = window; i < 2 * window; ++i) {
        in2 += static_cast<double>(input[i]) * input[i];
        out2 += static_cast<double>(output[i]) * output[i];
    }
    return {std::vector<float>(output.begin() + static_cast<std::ptrdiff_t>(window), output.end()),
            std::sqrt(out2 / in2)};
}

void expectNearModel(double measured, double model) { EXPECT_NEAR(measured, model, 0.03 * model + 1e-4); }

TEST(EndToEndVcf, EachModePassesAndCutsItsTonesWithTheSameCutoffInHzAtEveryRate) {
    test::CapturedMessages messages;
    constexpr double Pass = 0.9, Cut = 0.35;
    struct Case {
        FilterMode mode;
        bool passLow, passCentre, passHigh;
        bool hasCentre;
    };
    const Case cases[] = {
        {LowPass, true, false, false, false},
        {HighPass, false, false, true, false},
        {BandPass, false, true, false, true},
        {BandReject, true, false, true, true},
    };
    const std::uint32_t rates[] = {44100, 96000};
    for (const Case& c : cases) {
        std::vector<std::pair<double, bool>> tones = {{100.0, c.passLow}, {8000.0, c.passHigh}};
        if (c.hasCentre) tones.push_back({modelCentre(c.mode, 44100.0), c.passCentre});
        for (const auto& [hz, passes] : tones) {
            double gains[2] = {};
            for (int r = 0; r < 2; ++r) {
                SCOPED_TRACE(testing::Message() << "mode " << c.mode << ", " << hz << " Hz at " << rates[r] << " Hz");
                // The cutoff parameter reaches the VCF at construction, before any rate is known.
                auto effect = makeEffect(vcfDesign(Cutoff, c.mode));
                ASSERT_TRUE(effect);
                effect->resume(static_cast<float>(rates[r]));
                gains[r] = measureTone(*effect, rates[r], hz).gain;
                expectNearModel(gains[r], modelGain(c.mode, Cutoff, rates[r], hz));
                if (passes) {
                    EXPECT_GT(gains[r], Pass);
                } else {
                    EXPECT_LT(gains[r], Cut);
                }
            }
            // Same tone, same cutoff in Hz: the levels agree across rates up to
            // the filter's own warping. A cutoff left unscaled at 96000 Hz would
            // move these by 3.5 to 28 dB, a cutoff stuck open by far more.
            const double differenceDb = 20.0 * std::log10(gains[1] / gains[0]);
            EXPECT_LT(std::abs(differenceDb), 2.5) << "mode " << c.mode << " at " << hz << " Hz";
        }
    }
    EXPECT_EQ(messages.size(), 0u);
}

TEST(EndToEndVcf, CutoffSetBeforeResumeAfterResumeOrAcrossARateChangeSoundsAlike) {
    test::CapturedMessages messages;
    constexpr double Tone = 1000.0;  // on the slope, where the cutoff shows most
    for (const std::uint32_t rate : {44100u, 96000u}) {
        SCOPED_TRACE(testing::Message() << rate << " Hz");
        const std::uint32_t otherRate = rate == 44100u ? 96000u : 44100u;

        auto before = makeEffect(vcfDesign(Cutoff, LowPass));
        ASSERT_TRUE(before);
        before->resume(static_cast<float>(rate));
        const Measured reference = measureTone(*before, rate, Tone);
        expectNearModel(reference.gain, modelGain(LowPass, Cutoff, rate, Tone));

        auto after = makeEffect(vcfDesign(0.5f, LowPass));
        ASSERT_TRUE(after);
        after->resume(static_cast<float>(rate));
        after->setParameter(0, Cutoff);
        EXPECT_EQ(measureTone(*after, rate, Tone).output, reference.output);

        auto moved = makeEffect(vcfDesign(Cutoff, LowPass));
        ASSERT_TRUE(moved);
        moved->resume(static_cast<float>(otherRate));
        moved->resume(static_cast<float>(rate));
        EXPECT_EQ(measureTone(*moved, rate, Tone).output, reference.output);
    }
    EXPECT_EQ(messages.size(), 0u);
}

// ---------------------------------------------------------------------------
// LFO: a free-running LFO straight into OUT at unity, so the output is the
// wave itself. Rate 0.005 is 5 Hz: a period of 44100 / 5 = 8820 samples.

enum Waveform : std::uint8_t { Sine = 0, Ramp = 1, Pulse = 2, Random = 3 };
constexpr std::uint32_t LfoRate = 44100;
constexpr int Period = 8820;

std::vector<float> lfoOutput(Waveform wave, float duty, bool bipolar, int frames) {
    DesignBuilder b;
    b.module(ModuleType::In);  // unwired: the LFO is the only source
    const auto out = b.module(ModuleType::Out);
    const auto lfo = b.module(ModuleType::Lfo);
    b.wire(lfo, 3, out, 0);
    b.setting(out, 0, 0.25f);
    b.setting(lfo, 2, duty);
    b.switchValue(lfo, 5, wave);
    b.switchValue(lfo, 0, bipolar ? 1 : 0);
    b.target(b.parameter("Rate", 0.005f), lfo, 0);
    auto effect = makeEffect(b);
    if (!effect) return {};
    effect->resume(static_cast<float>(LfoRate));
    return play(*effect, std::vector<float>(static_cast<std::size_t>(frames), 0.0f));
}

// (value, length) of each run of equal samples.
std::vector<std::pair<float, int>> runsOf(const std::vector<float>& out) {
    std::vector<std::pair<float, int>> runs;
    for (const float v : out) {
        if (!runs.empty() && runs.back().first == v) {
            ++runs.back().second;
        } else {
            runs.push_back({v, 1});
        }
    }
    return runs;
}

TEST(EndToEndLfo, SineFollowsARaisedCosineOfTheSetPeriod) {
    test::CapturedMessages messages;
    const std::vector<float> out = lfoOutput(Sine, 0.5f, false, 3 * Period);
    ASSERT_EQ(out.size(), static_cast<std::size_t>(3 * Period));
    // Starts at the bottom, peaks half a period later, back at the bottom
    // after each whole period.
    for (int i = 0; i < 3 * Period; ++i) {
        const double expected = 0.5 - 0.5 * std::cos(2.0 * std::numbers::pi * i / Period);
        ASSERT_NEAR(out[i], expected, 1e-3) << "frame " << i;
    }
    EXPECT_EQ(messages.size(), 0u);
}

TEST(EndToEndLfo, PulseAtDutyQuarterIsHighThreeQuartersOfEachPeriod) {
    test::CapturedMessages messages;
    const auto runs = runsOf(lfoOutput(Pulse, 0.25f, false, 4 * Period));
    ASSERT_GE(runs.size(), 7u);
    // The first run includes the frame before the first segment; after it the
    // wave alternates 0.75 x 8820 high and 0.25 x 8820 low.
    for (std::size_t r = 1; r + 1 < runs.size(); ++r) {
        const bool high = r % 2 == 0;
        EXPECT_EQ(runs[r].first, high ? 1.0f : 0.0f) << "run " << r;
        EXPECT_EQ(runs[r].second, high ? 6615 : 2205) << "run " << r;
    }
    EXPECT_EQ(runs[0].first, 1.0f);
    EXPECT_EQ(messages.size(), 0u);
}

TEST(EndToEndLfo, RampAtDutyQuarterRisesThreeQuartersAndFallsOneQuarter) {
    test::CapturedMessages messages;
    const std::vector<float> out = lfoOutput(Ramp, 0.25f, false, 4 * Period);
    ASSERT_EQ(out.size(), static_cast<std::size_t>(4 * Period));
    // Turning points from frame 2 on (frame 0 holds the level before the first
    // segment starts the ramp at 0).
    std::vector<std::pair<int, bool>> turns;  // (frame, is a peak)
    for (int i = 3; i < 4 * Period; ++i) {
        const bool peak = out[i - 1] > out[i - 2] && out[i - 1] > out[i];
        const bool trough = out[i - 1] < out[i - 2] && out[i - 1] < out[i];
        if (peak || trough) turns.push_back({i - 1, peak});
    }
    ASSERT_GE(turns.size(), 5u);
    for (std::size_t t = 0; t < turns.size(); ++t) {
        const auto [frame, peak] = turns[t];
        EXPECT_NEAR(out[frame], peak ? 1.0f : 0.0f, 1e-3) << "frame " << frame;
        if (t == 0) continue;
        EXPECT_NE(peak, turns[t - 1].second);
        // A rise of (1 - d) x P ends in a peak, a fall of d x P in a trough.
        EXPECT_EQ(frame - turns[t - 1].first, peak ? 6615 : 2205) << "frame " << frame;
    }
    EXPECT_EQ(messages.size(), 0u);
}

TEST(EndToEndLfo, RandomHoldsGeneratorValuesForBothHalvesOfThePeriod) {
    test::CapturedMessages messages;
    // Random counts a tenfold rate: P = 44100 / (10000 x 0.005) = 882, held
    // for (1 - d) x P = 661.5 and d x P = 220.5 samples, truncated.
    const auto runs = runsOf(lfoOutput(Random, 0.25f, false, 4000));
    ASSERT_GE(runs.size(), 8u);
    std::uint32_t generator = 0;
    for (std::size_t r = 0; r < 8; ++r) {
        generator = generator * 196314165u + 907633515u;
        const float expected = static_cast<float>(generator >> 16) * 1.52e-05f;
        EXPECT_EQ(runs[r].first, expected) << "run " << r;
        EXPECT_EQ(runs[r].second, r % 2 == 0 ? 661 : 220) << "run " << r;
    }
    EXPECT_NEAR(runs[0].first, 0.2105f, 1e-4f);
    EXPECT_EQ(messages.size(), 0u);
}

TEST(EndToEndLfo, BipolarIsTheUnipolarWaveSpreadOverMinusOneToOne) {
    test::CapturedMessages messages;
    for (const Waveform wave : {Sine, Ramp, Pulse, Random}) {
        SCOPED_TRACE(testing::Message() << "waveform " << int{wave});
        const std::vector<float> uni = lfoOutput(wave, 0.25f, false, 2 * Period);
        const std::vector<float> bi = lfoOutput(wave, 0.25f, true, 2 * Period);
        ASSERT_EQ(uni.size(), bi.size());
        float low = 1.0f, high = -1.0f;
        for (std::size_t i = 0; i < bi.size(); ++i) {
            // The output stage clips what the unclamped ramp overshoots.
            ASSERT_EQ(bi[i], std::clamp(uni[i] * 2.0f - 1.0f, -1.0f, 1.0f)) << "frame " << i;
            low = std::min(low, bi[i]);
            high = std::max(high, bi[i]);
        }
        EXPECT_GE(low, -1.0f);
        EXPECT_LE(high, 1.0f);
        if (wave != Random) {  // a few dozen random values need not reach the ends
            EXPECT_LT(low, -0.99f);
            EXPECT_GT(high, 0.99f);
        }
    }
    EXPECT_EQ(messages.size(), 0u);
}

// ---------------------------------------------------------------------------
// Delay: IN -> Delay -> OUT, a 1000 ms line, time 0.25, feedback 0.5, unity
// level. The line holds 1000 x rate x 2 / 1000 words; a mono chain takes one
// word per sample, so the echoes come every rate / 2 samples.

TEST(EndToEndDelay, ImpulseGivesEchoesAtTheLineSpacingEachHalfThePrevious) {
    test::CapturedMessages messages;
    DesignBuilder b;
    const auto in = b.module(ModuleType::In);
    const auto out = b.module(ModuleType::Out);
    const auto delay = b.module(ModuleType::Delay);
    b.wire(in, 0, delay, 0).wire(delay, 1, out, 0);
    b.setting(out, 0, 0.25f);
    b.setting(delay, 2, 0.5f);
    b.setting(delay, 4, 0.25f);
    b.setting(delay, 7, 1000.0f);
    b.target(b.parameter("Time", 0.25f), delay, 0);
    auto effect = makeEffect(b);
    ASSERT_TRUE(effect);

    // Both rates on one effect: the second resume must resize and clear the line.
    for (const std::uint32_t rate : {44100u, 48000u}) {
        SCOPED_TRACE(testing::Message() << rate << " Hz");
        effect->resume(static_cast<float>(rate));
        const std::uint32_t words = 1000u * rate * 2u / 1000u;
        const int spacing = static_cast<int>(words / 4u);  // L x 0.25
        constexpr int Echoes = 5;                          // the fourth lands where the read index wraps
        std::vector<float> input(static_cast<std::size_t>(Echoes * spacing + 100), 0.0f);
        input[0] = 1.0f;
        const std::vector<float> output = play(*effect, input);
        float echo = 1.0f;
        for (int i = 0; i < static_cast<int>(output.size()); ++i) {
            const bool onEcho = i > 0 && i % spacing == 0;
            ASSERT_EQ(output[i], onEcho ? echo : 0.0f) << "frame " << i;
            if (onEcho) echo *= 0.5f;
        }
        EXPECT_EQ(echo, 1.0f / 32.0f);  // all five echoes were met
    }
    EXPECT_EQ(messages.size(), 0u);
}

}  // namespace
}  // namespace morvane
