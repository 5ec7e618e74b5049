// LFO: one module built and reset by its class, its control inputs wired by
// hand, its routine run frame by frame into a target pin. Switches are set
// through setValue, which restarts the oscillator as the host would.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <utility>
#include <vector>

#include "modules/routines.h"
#include "network/module_catalogue.h"
#include "modules/module_classes.h"

namespace morvane {
namespace {

constexpr float Untouched = 123.0f;

enum Waveform : std::uint8_t { Sine = 0, Ramp = 1, Pulse = 2, Random = 3 };

struct LfoRig {
    explicit LfoRig(std::uint32_t rate = 44100) : lfo(&registers) {
        registers.sampleRate = rate;
        lfo.initialise(static_cast<std::int8_t>(ModuleType::Lfo), 0);
        lfo.reset();
        target.value = Untouched;
        target.valueRight = Untouched;
    }
    void toggle(int slot, std::uint8_t on) { lfo.setValue(8 + slot, on); }
    void feed(int slot, float value) {
        lfo.pins[slot]->link = &source;
        lfo.pins[slot]->value = value;
    }
    float run() {
        EXPECT_EQ(lfoRoutine(lfo, target, 0, 3), 3);
        return target.value;
    }
    std::vector<float> trace(int frames) {
        std::vector<float> out(frames);
        for (float& v : out) v = run();
        return out;
    }

    EngineRegisters registers;
    LfoModule lfo;
    Pin source{nullptr, PinKind::ControlOut};
    Pin target{nullptr, PinKind::ControlIn};
};

// (value, length) of each run of equal samples.
std::vector<std::pair<float, int>> runs(const std::vector<float>& out) {
    std::vector<std::pair<float, int>> result;
    for (float v : out) {
        if (result.empty() || result.back().first != v) {
            result.push_back({v, 1});
        } else {
            ++result.back().second;
        }
    }
    return result;
}

TEST(LfoSine, OneCyclePerSecondFromQuarterWaves) {
    LfoRig rig;
    rig.lfo.setValue(0, 0.001f);
    rig.lfo.setValue(2, 0.5f);
    const std::vector<float> out = rig.trace(2 * 44100 + 1);

    EXPECT_LT(out[0], 1e-4f);
    EXPECT_EQ(out[11025], 0.5f);
    EXPECT_GT(out[22050], 0.9999f);
    EXPECT_EQ(out[33075], 0.5f);
    EXPECT_EQ(*std::max_element(out.begin(), out.begin() + 44100), out[22050]);
    for (int i = 1; i <= 22050; ++i) ASSERT_GE(out[i], out[i - 1]) << i;
    for (int i = 22051; i <= 44100; ++i) ASSERT_LE(out[i], out[i - 1]) << i;
    for (int i = 0; i <= 44100; ++i) ASSERT_EQ(out[i + 44100], out[i]) << i;
    // A mono control output never touches the right word.
    EXPECT_EQ(rig.target.valueRight, Untouched);
}

// Each sample is 0.5 + 0.5 x level x x(1 + x²(0.00761 x² - 0.16605)) with
// x = step x generator, all in double and rounded to a float once.
TEST(LfoSine, EachSampleIsThePolynomialInDoubleRoundedOnce) {
    LfoRig rig;
    rig.lfo.setValue(0, 0.0123f);
    rig.lfo.setValue(2, 0.3f);
    for (int i = 0; i < 20000; ++i) {
        const float out = rig.run();
        const auto generator = static_cast<std::uint32_t>(rig.lfo.generator - rig.lfo.direction);
        const double x = static_cast<double>(rig.lfo.step) * generator;
        const double poly = 1.0 + x * x * (static_cast<double>(0.00761f) * x * x - static_cast<double>(0.16605f));
        ASSERT_EQ(out, static_cast<float>(0.5 + 0.5 * static_cast<double>(rig.lfo.level) * x * poly)) << i;
    }
}

TEST(LfoSine, FrequencyAndDutySetTheQuarterWaves) {
    // The output is exactly 0.5 where a rising quarter wave starts: first
    // after the lower quarter, then after two upper quarters. f = 0 and tiny
    // frequencies hit the 8-second cap.
    struct Case {
        float f, d;
        bool freqLinked;
        float freqIn, freqDepth;
        std::uint8_t freqInvert;
        bool dutyLinked;
        float dutyIn, dutyDepth;
        std::uint8_t dutyInvert;
        int lower, upper;
    };
    const Case cases[] = {
        {0.001f, 0.5f, false, 0, 0, 0, false, 0, 0, 0, 11025, 11025},
        {0.001f, 0.25f, false, 0, 0, 0, false, 0, 0, 0, 16537, 5512},
        {0.0f, 0.5f, false, 0, 0, 0, false, 0, 0, 0, 88200, 88200},
        {1e-7f, 0.5f, false, 0, 0, 0, false, 0, 0, 0, 88200, 88200},
        {0.5f, 0.5f, true, 1.0f, 1.0f, 1, false, 0, 0, 0, 88200, 88200},  // pushed below 0
        {0.0005f, 0.5f, true, 1.0f, 0.0005f, 0, false, 0, 0, 0, 11025, 11025},
        {0.001f, 0.5f, false, 0, 0, 0, true, 1.0f, 1.0f, 0, 22, 22027},  // d = 0.999
        {0.001f, 0.5f, false, 0, 0, 0, true, 1.0f, 1.0f, 1, 22027, 22},  // d = 0.001
    };
    for (const Case& c : cases) {
        LfoRig rig;
        rig.toggle(1, c.freqInvert);
        rig.toggle(3, c.dutyInvert);
        rig.lfo.setValue(0, c.f);
        rig.lfo.setValue(2, c.d);
        if (c.freqLinked) {
            rig.feed(0, c.freqIn);
            rig.lfo.setValue(1, c.freqDepth);
        }
        if (c.dutyLinked) {
            rig.feed(1, c.dutyIn);
            rig.lfo.setValue(3, c.dutyDepth);
        }
        std::vector<int> halfway;
        for (int i = 0; halfway.size() < 2 && i < 3 * 88200 + 2; ++i) {
            if (rig.run() == 0.5f) halfway.push_back(i);
        }
        ASSERT_EQ(halfway.size(), 2u) << c.f << " " << c.d;
        EXPECT_EQ(halfway[0], c.lower) << c.f << " " << c.d;
        EXPECT_EQ(halfway[1] - halfway[0], 2 * c.upper) << c.f << " " << c.d;
    }
}

TEST(LfoSine, BipolarMapsToPlusMinusOneAndFeedsTheRightWordOnStereo) {
    struct Case {
        bool bipolar, stereo;
    };
    const Case cases[] = {{true, true}, {true, false}, {false, true}};
    for (const Case& c : cases) {
        LfoRig rig;
        LfoRig unipolar;
        rig.toggle(0, c.bipolar);
        for (LfoRig* r : {&rig, &unipolar}) {
            r->lfo.setValue(0, 0.01f);
            r->lfo.setValue(2, 0.5f);
            r->registers.stereoSignal = c.stereo;
        }
        for (int i = 0; i < 9000; ++i) {
            const float u = unipolar.run();
            const float v = rig.run();
            ASSERT_EQ(v, c.bipolar ? u * 2.0f - 1.0f : u) << i;
            if (c.bipolar && c.stereo) {
                ASSERT_EQ(rig.target.valueRight, v) << i;
            } else {
                ASSERT_EQ(rig.target.valueRight, Untouched) << i;
            }
        }
    }
}

TEST(LfoPulse, HighForOneMinusDutyLowForDuty) {
    struct Case {
        bool bipolar, stereo;
        float low;
    };
    const Case cases[] = {{false, false, 0.0f}, {true, true, -1.0f}, {true, false, -1.0f}};
    for (const Case& c : cases) {
        LfoRig rig(100000);  // f = 1: P = 100 samples
        rig.toggle(5, Pulse);
        rig.toggle(0, c.bipolar);
        rig.registers.stereoSignal = c.stereo;
        rig.lfo.setValue(0, 1.0f);
        rig.lfo.setValue(2, 0.25f);
        const auto r = runs(rig.trace(1000));
        ASSERT_GE(r.size(), 10u);
        // The reset level 1.0 stands for one frame before the first segment.
        EXPECT_EQ(r[0], std::make_pair(1.0f, 76));
        for (std::size_t i = 1; i + 1 < r.size(); i += 2) {
            EXPECT_EQ(r[i], std::make_pair(c.low, 25)) << i;
            EXPECT_EQ(r[i + 1], std::make_pair(1.0f, 75)) << i;
        }
        EXPECT_EQ(rig.target.valueRight, c.bipolar && c.stereo ? rig.target.value : Untouched);
    }
}

TEST(LfoPulse, FractionalPeriodIsExactOnAverage) {
    LfoRig rig(100000);
    rig.toggle(5, Pulse);
    rig.lfo.setValue(0, 0.3f);  // P = 333.33 samples
    rig.lfo.setValue(2, 0.5f);
    int rises = 0;
    float previous = rig.run();
    for (int i = 1; i < 1000000; ++i) {
        const float v = rig.run();
        if (v > previous) ++rises;
        previous = v;
    }
    // 1e6 / 333.33 periods; dropping the fraction would give 2994.
    EXPECT_NEAR(rises, 3000, 1);
}

TEST(LfoRandom, HeldValuesAndSegmentLengths) {
    // f = 0.001 gives P = 4410 with K = 10000; segments alternate (1 - d) P
    // and d P.
    struct Case {
        float d;
        bool bipolar;
        int first, second;
    };
    const Case cases[] = {{0.5f, false, 2205, 2205}, {0.25f, false, 3307, 1102}, {0.5f, true, 2205, 2205}};
    const float expected[] = {0.2105f, 0.6126f, 0.9535f, 0.9611f};
    for (const Case& c : cases) {
        LfoRig rig;
        rig.toggle(5, Random);
        rig.toggle(0, c.bipolar);
        rig.registers.stereoSignal = true;
        rig.lfo.setValue(0, 0.001f);
        rig.lfo.setValue(2, c.d);
        const auto r = runs(rig.trace(2 * (c.first + c.second) + 1));
        ASSERT_EQ(r.size(), 5u) << c.d;
        for (int i = 0; i < 4; ++i) {
            const float v = c.bipolar ? expected[i] * 2.0f - 1.0f : expected[i];
            EXPECT_NEAR(r[i].first, v, 2e-4f) << i;
            EXPECT_EQ(r[i].second, i % 2 == 0 ? c.first : c.second) << i;
        }
        EXPECT_EQ(rig.target.valueRight, c.bipolar ? rig.target.value : Untouched);
    }
}

TEST(Lfo, StopOutputsZeroAndHoldsTheOscillator) {
    LfoRig paused;
    LfoRig steady;
    for (LfoRig* r : {&paused, &steady}) {
        r->lfo.setValue(0, 0.01f);
        r->lfo.setValue(2, 0.3f);
    }
    paused.trace(1000);
    // Straight to the switch word: through setValue the switch would also
    // restart the oscillator.
    paused.lfo.storeSwitch(6, 1);
    for (int i = 0; i < 500; ++i) {
        ASSERT_EQ(paused.run(), 0.0f);
        ASSERT_EQ(paused.target.valueRight, 0.0f);
    }
    paused.lfo.storeSwitch(6, 0);
    steady.trace(1000);
    EXPECT_EQ(paused.trace(3000), steady.trace(3000));
}

TEST(Lfo, AmplitudeInputScalesTheLeftWordOnly) {
    struct Case {
        bool linked;
        float in, depth;
        std::uint8_t invert;
        float factor;
    };
    const Case cases[] = {
        {true, 0.5f, 1.0f, 0, 0.5f},   {true, 0.5f, 1.0f, 1, 0.5f},  // 1 - 0.5
        {true, 0.25f, 1.0f, 1, 0.75f}, {true, 1.0f, 0.5f, 0, 0.5f},
        {false, 0.5f, 0.3f, 1, 1.0f},  // without a link the factor is not applied
    };
    for (const Case& c : cases) {
        LfoRig rig;
        LfoRig plain;
        rig.toggle(4, c.invert);
        for (LfoRig* r : {&rig, &plain}) {
            r->toggle(0, 1);
            r->registers.stereoSignal = true;
            r->lfo.setValue(0, 0.01f);
            r->lfo.setValue(2, 0.5f);
            r->lfo.setValue(4, c.depth);
        }
        if (c.linked) {
            rig.feed(2, c.in);
        } else {
            rig.lfo.pins[2]->value = c.in;
        }
        for (int i = 0; i < 5000; ++i) {
            const float v = plain.run();
            ASSERT_EQ(rig.run(), v * c.factor) << i;
            ASSERT_EQ(rig.target.valueRight, v) << i;
        }
    }
}

TEST(LfoRamp, EmptySegmentsJumpInOneSampleAndStayInRange) {
    // d = 0 or 1 gives a segment of zero length.
    struct Case {
        std::uint32_t rate;
        float f, d;
        bool jumps;
    };
    const Case cases[] = {
        {44100, 0.1f, 0.5f, false},  // triangle, P = 441
        {44100, 0.1f, 0.0f, true},   // rising saw
        {44100, 0.1f, 1.0f, true},   // falling saw
    };
    for (const Case& c : cases) {
        for (std::uint8_t bipolar : {0, 1}) {
            LfoRig rig(c.rate);
            rig.toggle(5, Ramp);
            rig.toggle(0, bipolar);
            rig.lfo.setValue(0, c.f);
            rig.lfo.setValue(2, c.d);
            const std::vector<float> out = rig.trace(5000);
            const float low = bipolar ? -1.0f : 0.0f;
            int jumps = 0;
            // The reset level stands for the first frame; segments start after it.
            for (std::size_t i = 1; i < out.size(); ++i) {
                ASSERT_TRUE(std::isfinite(out[i])) << c.d << " " << i;
                ASSERT_GE(out[i], low - 0.01f) << c.d << " " << i;
                ASSERT_LE(out[i], 1.01f) << c.d << " " << i;
                if (i >= 2 && std::fabs(out[i] - out[i - 1]) > 0.5f) ++jumps;
            }
            EXPECT_GT(*std::max_element(out.begin() + 1, out.end()), 0.99f) << c.d;
            EXPECT_LT(*std::min_element(out.begin() + 1, out.end()), low + 0.01f) << c.d;
            if (c.jumps) {
                EXPECT_GT(jumps, 5) << c.d;
            } else {
                EXPECT_EQ(jumps, 0) << c.d;
            }
        }
    }
}

// A segment shorter than a sample but not empty keeps its step of 1/s and
// overshoots, as the ramp is never clamped: at 500 Hz and f = 1 the period
// is half a sample, each segment a quarter, so the level climbs by 4.
TEST(LfoRamp, SegmentsShorterThanASampleStepByTheirInverse) {
    LfoRig rig(500);
    rig.toggle(5, Ramp);
    rig.lfo.setValue(0, 1.0f);
    rig.lfo.setValue(2, 0.5f);
    const std::vector<float> out = rig.trace(4);
    EXPECT_EQ(rig.lfo.step, 4.0f);
    EXPECT_EQ(out, (std::vector<float>{1.0f, 4.0f, 0.0f, 4.0f}));
}

}  // namespace
}  // namespace morvane
