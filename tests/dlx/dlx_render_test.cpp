// dlx render against the engine driven directly, and every example measured
// against what its description promises.
#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <numeric>
#include <optional>

#include "design/design.h"
#include "design/loader.h"
#include "dlx/audio.h"
#include "dlx/design_json.h"
#include "plugin/effect_object.h"
#include "tests/dlx/tool_harness.h"

namespace morvane::dlx::test {
namespace {

// The frame counts expected below follow from this rate: 350 ms is 16800 frames, 15 ms is 720.
// Only the directly driven engine is handed the constant. The noise helper sets no rate and most
// renders ask for none, so the defaults there have to agree with it.
constexpr int Rate = 48000;

// Tests that compare levels or channels pass the same seed to each call, so that the runs differ
// in nothing but what is being tested.
Audio noise(int channels, double seconds, std::uint32_t seed = 7, double levelDb = -12.0) {
    GeneratedSignal spec;
    spec.shape = SignalShape::Noise;
    spec.channels = channels;
    spec.seconds = seconds;
    spec.seed = seed;
    spec.levelDb = levelDb;
    return generateSignal(spec);
}

// Renders `input` (written as a float WAV) and reads the result back.
Audio render(const std::string& design, const Audio& input, std::vector<std::string> options = {}) {
    TempDir dir;
    writeAudio((dir / "in.wav").string(), input);
    std::vector<std::string> arguments = {"render", design, "-i", dir / "in.wav", "-o", dir / "out.wav", "-q"};
    arguments.insert(arguments.end(), options.begin(), options.end());
    RunResult run = runDlx(arguments);
    // EXPECT rather than ASSERT, because gtest's ASSERT macros return without a value and this
    // function returns an Audio. A failed run is recorded and the caller gets an empty Audio to
    // carry on with.
    EXPECT_EQ(run.status, 0) << run.err;
    if (run.status != 0) return {};
    return readAudio((dir / "out.wav").string());
}

// As render, but without an input file: dlx makes the signal itself from the options given, such
// as --signal, --freq and --length.
Audio renderGenerated(const std::string& design, std::vector<std::string> options) {
    TempDir dir;
    std::vector<std::string> arguments = {"render", design, "-o", dir / "out.wav", "-q"};
    arguments.insert(arguments.end(), options.begin(), options.end());
    RunResult run = runDlx(arguments);
    EXPECT_EQ(run.status, 0) << run.err;
    if (run.status != 0) return {};
    return readAudio((dir / "out.wav").string());
}

// Takes the first parameter whose name matches exactly. An unknown name fails the test but still
// returns 0, a usable index as long as the design has a parameter, so the caller runs on with the
// wrong parameter rather than stopping.
int parameterIndex(const Design& design, const std::string& name) {
    for (std::size_t i = 0; i < design.parameters.size(); ++i) {
        if (name == design.parameters[i]->name) return static_cast<int>(i);
    }
    ADD_FAILURE() << "no parameter " << name;
    return 0;
}

// What a user types, as a host passes it on: a list entry by its name,
// anything else as text.
void enter(EffectObject& effect, const std::string& name, const std::string& text) {
    int index = parameterIndex(effect.design(), name);
    const Parameter& parameter = *effect.design().parameters[static_cast<std::size_t>(index)];
    // A list entry's name is turned into the value standing for that entry. Text that names no
    // entry falls through to the text path below.
    if (parameter.isList()) {
        if (auto k = listEntryByName(parameter.entries, text)) {
            effect.setParameter(index, listEntryValue(*k));
            return;
        }
    }
    // Ends this function only; the calling test records the failure and goes on.
    ASSERT_TRUE(effect.setParameterFromText(index, text.c_str()));
}

// One setup that is run twice, once through the tool and once on the engine. The settings are
// applied in the order listed on both sides.
struct DirectCase {
    const char* example;
    int inputChannels;
    int block;
    int program;  // -1: none asked for
    std::vector<std::pair<std::string, std::string>> settings;
};

class RenderEqualsEngine : public ::testing::TestWithParam<DirectCase> {};

// ctest lists a case by its example and setup, not by its bytes.
void PrintTo(const DirectCase& c, std::ostream* out) {
    *out << c.example << ", " << c.inputChannels << " channel(s), block " << c.block;
    if (c.program >= 0) *out << ", program " << c.program;
    for (const auto& [name, text] : c.settings) *out << ", " << name << "=" << text;
}

// The host sequence render follows: switch on at the rate, restore the named
// programs, select the program, then the typed settings, then blocks.
TEST_P(RenderEqualsEngine, SampleForSample) {
    const DirectCase& c = GetParam();
    const Audio input = noise(c.inputChannels, 1.5);
    // The same block size goes to the tool and to the loop below, so both cut the signal at the
    // same frames.
    std::vector<std::string> options = {"-b", std::to_string(c.block)};
    if (c.program >= 0) options.insert(options.end(), {"-p", std::to_string(c.program)});
    for (const auto& [name, text] : c.settings) options.insert(options.end(), {"--set", name + "=" + text});
    const Audio rendered = render(example(c.example), input, options);

    // The design is built in this process from the same text the tool was given, which also yields
    // the named presets restored below.
    BuiltDesign built = buildDesignFromText(readText(example(c.example)));
    auto design = std::make_unique<Design>();
    ASSERT_TRUE(loadDesign(built.bytes.data(), built.bytes.size(), *design));
    // The effect takes over the design, so from here on it is reached through effect.design().
    EffectObject effect(std::move(design));
    effect.resume(static_cast<float>(Rate));
    // Each program is selected before its name and values are set, since those calls carry no
    // program number and act on the current one.
    for (std::size_t k = 0; k < built.presets.size(); ++k) {
        effect.setProgram(static_cast<std::int32_t>(k));
        effect.setProgramName(built.presets[k].name.c_str());
        for (const auto& value : built.presets[k].values) {
            // A typed value takes the same route as a setting entered by a user; the others are
            // already parameter values and are set as they are.
            if (value.typed)
                enter(effect, value.parameter, value.text);
            else
                effect.setParameter(parameterIndex(effect.design(), value.parameter), value.value);
        }
    }
    // The loop above leaves the last preset selected, so a program has to be chosen again. With
    // none asked for, -1 becomes 0. This must come before the typed settings, which are meant for
    // the chosen program.
    effect.setProgram(std::max(c.program, 0));
    for (const auto& [name, text] : c.settings) enter(effect, name, text);

    const int inputs = effect.header().inputCount;
    const int outputs = effect.header().outputCount;
    ASSERT_EQ(rendered.channels, outputs);
    ASSERT_EQ(rendered.frames(), input.frames());
    const auto block = static_cast<std::size_t>(c.block);
    // One block per channel, reused for each call. The engine takes separate channels while the
    // files are interleaved, hence the copying on both sides of render.
    std::vector<std::vector<float>> in(static_cast<std::size_t>(inputs), std::vector<float>(block));
    std::vector<std::vector<float>> out(static_cast<std::size_t>(outputs), std::vector<float>(block));
    std::vector<float*> inPointers, outPointers;
    for (auto& b : in) inPointers.push_back(b.data());
    for (auto& b : out) outPointers.push_back(b.data());
    std::size_t mismatches = 0;
    for (std::size_t start = 0; start < input.frames(); start += block) {
        // The last block may be short: 1.5 s is 72000 frames, and blocks of 511 leave 460 for the
        // 141st call.
        const std::size_t frames = std::min(block, input.frames() - start);
        for (std::size_t ch = 0; ch < in.size(); ++ch) {
            for (std::size_t i = 0; i < frames; ++i) {
                // The index steps by the file's channel count, so the case's inputChannels must be
                // at least the design's inputs; with fewer, ch would reach into the next frame.
                in[ch][i] = input.samples[(start + i) * static_cast<std::size_t>(input.channels) + ch];
            }
        }
        effect.render(inPointers.data(), outPointers.data(), static_cast<std::int32_t>(frames));
        for (std::size_t ch = 0; ch < out.size(); ++ch) {
            for (std::size_t i = 0; i < frames; ++i) {
                const float expected = out[ch][i];
                const float got = rendered.samples[(start + i) * static_cast<std::size_t>(outputs) + ch];
                // Bits are compared, not values, so 0.0 against -0.0 counts as a difference and
                // equal NaN patterns do not. Counting gives one failure with a total instead of
                // one for each sample.
                mismatches += std::bit_cast<std::uint32_t>(expected) != std::bit_cast<std::uint32_t>(got);
            }
        }
    }
    EXPECT_EQ(mismatches, 0u);
}

// The block sizes are mixed on purpose of coverage: 300, 64 and 1000 divide the 72000 frames
// evenly, while 128 and 511 end in a partial block.
INSTANTIATE_TEST_SUITE_P(Examples, RenderEqualsEngine,
                         ::testing::Values(DirectCase{"echo", 1, 300, -1, {{"Time", "200"}, {"Dry", "Off"}}},
                                           DirectCase{"stereo", 2, 64, -1, {{"Width", "4"}}},
                                           DirectCase{"programs", 1, 1000, 2, {{"Cutoff", "900"}}},
                                           DirectCase{"tremolo", 1, 128, -1, {{"Shape", "Square"}}},
                                           DirectCase{"autowah", 1, 511, -1, {}}),
                         [](const ::testing::TestParamInfo<DirectCase>& test) {
                             // gtest needs these names to be unique and made of letters, digits
                             // and underscores, so a second case for the same example would need a
                             // different name here.
                             return std::string(test.param.example);
                         });

// The energy of the first difference over the energy: grows with the share
// of high frequencies.
double brightness(const std::vector<float>& x, std::size_t from = 0) {
    // Both sums scale with the square of the level, so the ratio does not depend on loudness. A
    // constant signal gives 0, and one alternating between +a and -a gives 4, since each step is
    // 2a. Sample from serves only as the first predecessor. Silence would divide 0 by 0.
    double energy = 0.0, difference = 0.0;
    for (std::size_t i = from + 1; i < x.size(); ++i) {
        energy += double(x[i]) * x[i];
        difference += (double(x[i]) - x[i - 1]) * (double(x[i]) - x[i - 1]);
    }
    return difference / energy;
}

// Callers pass from to leave out the start, where a filter is still settling. It must be below the
// length of x, as the count in the divisor is unsigned.
double rms(const std::vector<float>& x, std::size_t from = 0) {
    double energy = 0.0;
    for (std::size_t i = from; i < x.size(); ++i) energy += double(x[i]) * x[i];
    return std::sqrt(energy / static_cast<double>(x.size() - from));
}

// The comparison is exact, without a noise floor, so the tests using it demand true zeros wherever
// no signal is expected.
std::vector<std::size_t> nonZeroPositions(const std::vector<float>& x) {
    std::vector<std::size_t> positions;
    for (std::size_t i = 0; i < x.size(); ++i) {
        if (x[i] != 0.0f) positions.push_back(i);
    }
    return positions;
}

TEST(EchoExample, RepeatsAtTheSetDelayAndDiesAway) {
    // The spacing is the delay in frames: 0.350 x 48000 = 16800 and 0.200 x 48000 = 9600.
    for (auto [time, spacing] : {std::pair{"350", 16800u}, std::pair{"200", 9600u}}) {
        SCOPED_TRACE(time);
        Audio out = renderGenerated(example("echo"),
                                    {"--signal", "impulse", "--length", "1.5", "--set", std::string("Time=") + time});
        std::vector<float> x = channel(out, 0);
        std::vector<std::size_t> positions = nonZeroPositions(x);
        // 1.5 s is 72000 frames, room for the impulse and four repeats at 16800 or seven at 9600.
        // Stopping here also protects the indexing below.
        ASSERT_GE(positions.size(), 4u);
        for (std::size_t k = 0; k < positions.size(); ++k) EXPECT_EQ(positions[k], k * spacing);
        // Dry impulse, then the echo level (0.15 x 4), then 45 % per repeat.
        EXPECT_NEAR(x[spacing] / x[0], 0.6, 1e-5);
        // Starts at the second repeat, because the first one is measured against the dry impulse
        // and has a ratio of its own, 0.6 instead of 0.45.
        for (std::size_t k = 2; k < positions.size(); ++k) {
            EXPECT_NEAR(x[positions[k]] / x[positions[k - 1]], 0.45, 1e-5);
        }
    }
}

// Level of a 1 kHz tone in 5 ms windows, and the lag (in windows) at which
// the level pattern repeats best.
std::size_t envelopePeriod(const std::vector<float>& x, double* depth) {
    // 240 frames are 5 ms at 48 kHz and hold five full cycles of the 1 kHz tone, so the peak of a
    // window follows the level and not the phase of the tone.
    constexpr std::size_t Window = 240;
    std::vector<double> level;
    for (std::size_t i = 0; i + Window <= x.size(); i += Window) {
        double peak = 0.0;
        for (std::size_t k = i; k < i + Window; ++k) peak = std::max(peak, double(std::fabs(x[k])));
        level.push_back(peak);
    }
    // The mean is taken off so that a score reflects how the level moves; otherwise its constant
    // part would lift the scores of all lags alike.
    const double mean = std::accumulate(level.begin(), level.end(), 0.0) / static_cast<double>(level.size());
    // Lags stay below half the windows, so each score averages at least half of them. Two seconds
    // give 400 windows and lags up to 199, enough for the expected 40 and 80.
    std::vector<double> score(level.size() / 2, 0.0);
    for (std::size_t lag = 1; lag < score.size(); ++lag) {
        for (std::size_t i = 0; i + lag < level.size(); ++i) score[lag] += (level[i] - mean) * (level[i + lag] - mean);
        // Longer lags have fewer pairs, and dividing by their number keeps the scores comparable.
        score[lag] /= static_cast<double>(level.size() - lag);
    }
    *depth = *std::min_element(level.begin(), level.end()) / *std::max_element(level.begin(), level.end());
    // The first clear peak: multiples of the period score about as well.
    const double best = *std::max_element(score.begin(), score.end());
    // Starts at 2 because score[0] is never filled in and stays 0. Lag 1 would look like a peak
    // beside it, as neighbouring windows have nearly the same level.
    for (std::size_t lag = 2; lag + 1 < score.size(); ++lag) {
        if (score[lag] >= 0.8 * best && score[lag] >= score[lag - 1] && score[lag] >= score[lag + 1]) return lag;
    }
    // No peak was found; 0 can never pass for one of the expected periods.
    return 0;
}

TEST(TremoloExample, LevelMovesAtTheLfoRate) {
    // The period counted in 5 ms windows: 5 Hz is 200 ms or 40 windows, 2.5 Hz is 400 ms or 80.
    for (auto [rate, windows] : {std::pair{"5", 40u}, std::pair{"2.5", 80u}}) {
        SCOPED_TRACE(rate);
        Audio out = renderGenerated(example("tremolo"),
                                    {"--freq", "1000", "--length", "2", "--set", std::string("Rate=") + rate});
        double depth = 0.0;
        EXPECT_EQ(envelopePeriod(channel(out, 0), &depth), windows);
        EXPECT_NEAR(depth, 0.5, 0.02);  // a depth of 50 % halves the level at the dip
    }
}

// The LFO sweeps the cutoff from its base up and back once a cycle: noise
// comes out darkest at the start of each cycle and brightest halfway.
TEST(SweepExample, TheCutoffRisesAndFallsAtTheLfoRate) {
    constexpr std::size_t Window = 4800;  // 0.1 s at 48 kHz
    // The period counted in 0.1 s windows: a cycle at 0.5 Hz lasts 2 s or 20 windows, at 1 Hz 10
    // windows.
    for (auto [rate, period] : {std::pair{"0.5", 20u}, std::pair{"1", 10u}}) {
        SCOPED_TRACE(rate);
        Audio out = renderGenerated(example("sweep"),
                                    {"--signal", "noise", "--length", "4", "--set", std::string("Rate=") + rate});
        const std::vector<float> x = channel(out, 0);
        std::vector<double> bright;
        for (std::size_t i = 0; i + Window <= x.size(); i += Window) {
            // Each window is copied out and measured alone, so no difference is taken across its
            // edge.
            bright.push_back(brightness(std::vector<float>(x.begin() + long(i), x.begin() + long(i + Window))));
        }
        // Four seconds make 40 windows. The indexing below relies on this count, so a short or
        // failed render stops here.
        ASSERT_EQ(bright.size(), 40u);
        EXPECT_GT(bright[period / 2], 8.0 * bright[0]);
        // The top of the sweep falls on the edge of two windows.
        const auto top = std::max_element(bright.begin(), bright.begin() + period) - bright.begin();
        // For a period of 20 the brightest window may be 9 or 10, for a period of 10 it may be 4
        // or 5.
        EXPECT_TRUE(top == long(period / 2) || top == long(period / 2 - 1)) << top;
        // Cycle after cycle alike (away from the darkest windows, where the
        // resonance rings on a few sparse spots of the noise).
        for (std::size_t w = 2; w + 2 < period; ++w) {
            // Each window is held against the same point of the later cycles: for a period of 10,
            // window 2 against 12, 22 and 32. The noise itself differs between them, hence the 15
            // % tolerance.
            for (std::size_t next = w + period; next < bright.size(); next += period) {
                EXPECT_NEAR(bright[next] / bright[w], 1.0, 0.15) << w << " " << next;
            }
        }
    }
}

TEST(AutoWahExample, LouderInputOpensTheFilter) {
    // The same noise at three levels: the output grows brighter with level.
    double previous = 0.0;
    // Brightness is a ratio that ignores plain gain, so a rise from one level to the next can only
    // come from the filter.
    for (double level : {-36.0, -24.0, -12.0}) {
        SCOPED_TRACE(level);
        Audio out = render(example("autowah"), noise(1, 1.0, 3, level));
        // Skips the first 0.1 s, while the follower and the filter are still settling.
        double b = brightness(channel(out, 0), 4800);
        // The first round compares with 0 and so only asks for a positive figure; each later one
        // must more than double the one before.
        EXPECT_GT(b, previous * 2.0);
        previous = b;
    }
    // Without the follower's sensitivity the filter stays closed at any level.
    Audio quiet = render(example("autowah"), noise(1, 1.0, 3, -36.0), {"--set", "Sensitivity=--"});
    // Seed and length match the quiet run, so the 24 dB between them is the only change.
    Audio loud = render(example("autowah"), noise(1, 1.0, 3, -12.0), {"--set", "Sensitivity=--"});
    EXPECT_NEAR(brightness(channel(loud, 0), 4800) / brightness(channel(quiet, 0), 4800), 1.0, 0.1);
}

TEST(StereoExample, KeepsTheChannelsApart) {
    Audio input = noise(2, 0.5);
    for (int silent : {1, 0}) {
        // A fresh copy each round, since the other channel has to keep its noise.
        Audio oneSided = input;
        for (std::size_t i = 0; i < oneSided.frames(); ++i)
            oneSided.samples[2 * i + static_cast<std::size_t>(silent)] = 0.0f;
        Audio out = render(example("stereo"), oneSided);
        ASSERT_EQ(out.channels, 2);
        const int heard = 1 - silent;
        // The silenced side must be exactly zero, so even the faintest leak from the other channel
        // fails.
        EXPECT_TRUE(nonZeroPositions(channel(out, silent)).empty()) << "channel " << silent << " hears the other";
        std::vector<float> in = channel(oneSided, heard), got = channel(out, heard);
        // Left passes as it is, right 15 ms (720 frames) later.
        const std::size_t delay = heard == 0 ? 0 : 720;
        // Samples must be equal, not just close. ASSERT stops at the first wrong frame, where
        // EXPECT could report thousands.
        for (std::size_t i = 0; i + delay < got.size(); ++i) ASSERT_EQ(got[i + delay], in[i]) << "frame " << i;
    }
}

TEST(ProgramsExample, EachProgramColoursTheSoundItsOwnWay) {
    const Audio input = noise(1, 1.0);
    double bright[4];
    for (int program = 0; program < 4; ++program) {
        Audio out = render(example("programs"), input, {"-p", std::to_string(program)});
        // Leaves out the first 50 ms, the filter's settling time.
        bright[program] = brightness(channel(out, 0), 2400);
    }
    // Warm low-pass < telephone band-pass < thin high-pass.
    EXPECT_LT(bright[0] * 5.0, bright[2]);
    // Together with the line above this gives the order 0, 2, 1, each step more than fivefold.
    // Program 3 has no place in that order and is checked with tones instead.
    EXPECT_LT(bright[2] * 5.0, bright[1]);

    // The notch program takes out about 1 kHz and keeps 200 Hz.
    auto tone = [](const char* program, const char* frequency) {
        Audio out = renderGenerated(example("programs"), {"-p", program, "--freq", frequency, "--length", "0.5"});
        // Measures the level after the first 0.1 s. Results are compared between two frequencies
        // of one program, so the program's overall gain cancels out.
        return rms(channel(out, 0), 4800);
    };
    EXPECT_LT(tone("3", "1000"), 0.2 * tone("3", "200"));
    // The thin high-pass does the opposite.
    EXPECT_GT(tone("1", "1000"), 3.0 * tone("1", "200"));
}

TEST(Examples, RenderWithoutClippingAtMinus12Dbfs) {
    for (const std::string& name : exampleNames()) {
        // No level is passed, so the signals come at the one dlx uses by default.
        for (const char* signal : {"noise", "sine", "sweep"}) {
            SCOPED_TRACE(name + " " + signal);
            Audio out = renderGenerated(example(name), {"--signal", signal, "--length", "1.5"});
            // A failed render returns an empty Audio, which is caught here before its peak is
            // judged.
            ASSERT_GT(out.samples.size(), 0u);
            float peak = 0.0f;
            for (float v : out.samples) peak = std::max(peak, std::fabs(v));
            EXPECT_LT(peak, 1.0f);
            // The lower bound keeps a silent output from passing as one that does not clip.
            EXPECT_GT(peak, 0.01f);
        }
    }
}

TEST(DlxRender, RefusesWhatAUserGetsWrong) {
    TempDir dir;
    writeText(dir / "not-audio.wav", "this is text, not a WAV file");
    struct Case {
        std::vector<std::string> options;
        const char* message;
    };
    // In the last case both values pass their own checks and only the product is too large: 3600 s
    // at 1000000 Hz is 3.6 billion frames, and at 8 bytes a frame, room for two floats, that makes
    // 26.8 GiB.
    const std::vector<Case> cases = {
        {{"--set", "Nope=1"}, "no parameter is named \"Nope\""},
        {{"--set", "Time=soon"}, "Incompatible value found !"},
        {{"--set", "Time"}, "expected NAME=VALUE"},
        {{"-i", dir / "not-audio.wav"}, "cannot read audio file"},
        {{"-p", "1"}, "the design has 1 program(s)"},
        {{"-p", "-1"}, "--program -1: the design has 1 program(s), numbered 0"},
        {{"--length", "5000"}, "--length: must be from 0 to 3600, not 5000"},
        {{"--length", "3600", "-r", "1000000"}, "the render would need 26.8 GiB of memory for its audio"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.message);
        std::vector<std::string> arguments = {"render", example("echo"), "-o", dir / "out.wav"};
        arguments.insert(arguments.end(), c.options.begin(), c.options.end());
        RunResult run = runDlx(arguments);
        EXPECT_EQ(run.status, 1);
        // Only part of the message is looked for, while the next check holds the whole output to a
        // single line.
        EXPECT_NE(run.err.find(c.message), std::string::npos) << run.err;
        EXPECT_EQ(std::count(run.err.begin(), run.err.end(), '\n'), 1) << run.err;
        // A refused render must not create its output. The folder is shared by all cases, so a
        // file left by one would fail the later ones too.
        EXPECT_FALSE(fs::exists(dir / "out.wav"));
    }
}

TEST(DlxRender, AWavShorterThanItsHeaderRendersWhatIsThere) {
    TempDir dir;
    const fs::path input = dir / "in.wav";
    writeAudio(input.string(), noise(1, 0.5));  // 24000 frames of float
    // Cuts 10000 mono float samples off the end and leaves the header alone, so it still promises
    // 24000 frames while 14000 remain.
    fs::resize_file(input, fs::file_size(input) - 10000 * sizeof(float));
    RunResult run = runDlx({"render", example("echo"), "-i", input, "-o", dir / "out.wav", "-q"});
    EXPECT_EQ(run.status, 0);
    // The warning is expected although -q is given, and the run still succeeds.
    EXPECT_EQ(run.err, "dlx: warning: '" + input.string() +
                           "' ends after 14000 of the 24000 frames its header promises; rendering those\n");
    EXPECT_EQ(readAudio((dir / "out.wav").string()).frames(), 14000u);
}

// The plug-in has the design's inputs: a file with more channels loses the
// extra ones, a mono file feeds every input, and render says which.
TEST(DlxRender, SaysWhenAChannelIsLeftOutOrShared) {
    struct Case {
        const char* design;
        int channels;
        const char* note;  // empty: none
    };
    const std::vector<Case> cases = {
        {"echo", 2, "has 2 channels and the design takes 1: only the first (left) is rendered, the others are left out"},
        {"echo", 1, ""},
        {"stereo", 1, "is mono and the design takes 2 channels: its one channel feeds each of them"},
        {"stereo", 2, ""},
    };
    TempDir dir;
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.design) + " " + std::to_string(c.channels));
        const fs::path input = dir / "in.wav";
        // Each case overwrites the same file, so its channel count is always that of the current
        // case.
        writeAudio(input.string(), noise(c.channels, 0.1));
        RunResult run = runDlx({"render", example(c.design), "-i", input, "-o", dir / "out.wav", "-q"});
        EXPECT_EQ(run.status, 0) << run.err;
        // Warnings about the design itself are taken out first, so that the exact comparisons
        // below see only what render says about the channels.
        const std::string err = withoutDesignWarnings(run.err);
        if (*c.note) {
            EXPECT_EQ(err, "dlx: note: '" + input.string() + "' " + c.note + "\n");
        } else {
            // When the channel counts match, nothing at all may be said.
            EXPECT_EQ(err, "");
        }
    }
}

TEST(DlxRender, GeneratedSignalTakesTheAskedRateAndFormat) {
    TempDir dir;
    RunResult run = runDlx({"render", example("echo"), "-o", dir / "out.wav", "--rate", "44100", "--format", "16",
                            "--length", "0.25", "-q"});
    ASSERT_EQ(run.status, 0) << run.err;
    Audio out = readAudio((dir / "out.wav").string());
    EXPECT_EQ(out.rate, 44100);
    EXPECT_EQ(out.format, SampleFormat::Pcm16);
    // A quarter of a second at 44100 Hz is 11025 frames; at the usual 48000 it would be 12000, so
    // the length shows that the rate was used to make the signal and not just written to the
    // header.
    EXPECT_EQ(out.frames(), 11025u);
}

}  // namespace
}  // namespace morvane::dlx::test
