// The ladder VCF routine against a plain float reference written here in a
// different shape (the stages as a loop over the previous and fresh words),
// plus hand-worked numbers that do not depend on either implementation, and
// the ladders side by side held to the routine frame by frame.
#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "modules/routines.h"
#include "network/module_catalogue.h"
#include "modules/module_classes.h"

namespace morvane {
namespace {

// Weight of the cubic term in the limiter y * (1 + y * y * Cubic), which acts on the last stage
// alone. For y = 0.2401 it gives 0.2401 * (1 - 0.0576 * 0.166667), about 0.23779. Most comparisons
// here are exact, so changing even its last digit would break them.
constexpr float Cubic = -0.166667f;

struct Coefficients {
    float p, k, resonance;
};

// Does one float operation per statement, in a fixed order, because the results are compared with
// EXPECT_EQ and regrouping the terms could change the last bit. For f = 0.5 and r = 1: q = 0.5, p
// = 0.5 * 1.4 = 0.7, k = 0.4, and g runs 2.8, 1.8, 0.9, 1.9, 0.95, 0.475, 1.475.
Coefficients referenceCoefficients(float f, float r) {
    const float q = 1.0f - f;
    const float scaledQ = 0.8f * q;
    const float onePlus = scaledQ + 1.0f;
    const float p = f * onePlus;
    const float twoP = 2.0f * p;
    const float k = twoP - 1.0f;
    float g = 5.6f * q;
    g = g - 1.0f;
    g = g * q;
    g = g + 1.0f;
    g = g * q;
    g = g * 0.5f;
    g = g + 1.0f;
    return {p, k, g * r};
}

// words: fed-back input of the last sample, then the four stage outputs.
float referenceStep(float (&words)[5], float in, Coefficients c, unsigned mode, bool rightChannel) {
    // The new words are built apart from the old ones, since each stage still needs the previous
    // sample's value of its own word and of the one below.
    float fresh[5];
    // words[4] is still the previous sample's output, already limited, so the feedback path has a
    // delay of one sample.
    const float feedback = c.resonance * words[4];
    fresh[0] = in - feedback;
    for (int s = 1; s < 5; ++s) {
        const float drive = fresh[s - 1] + words[s - 1];
        const float driven = drive * c.p;
        const float held = words[s] * c.k;
        fresh[s] = driven - held;
    }
    const float square = fresh[4] * fresh[4];
    const float cubic = square * Cubic;
    const float gain = 1.0f + cubic;
    // Limiting comes before the copy, so the limited value is both this sample's output and the
    // next sample's feedback.
    fresh[4] = fresh[4] * gain;
    std::copy(fresh, fresh + 5, words);

    // Read after the copy, so the band tap uses this sample's third and fourth stages.
    const float band = 3.0f * (words[3] - words[4]);
    switch (mode) {
    case 0:
        return words[4];
    case 1:
        // The channels differ on purpose: the left high pass starts from the input after feedback,
        // the right one from the raw input.
        return (rightChannel ? in : words[0]) - words[4];
    case 2:
        return band;
    default:
        return in - band;
    }
}

// Holds one module with its pins driven by hand. registers is declared before vcf so that it is
// constructed before the module receives its address and is destroyed after it.
struct VcfRig {
    VcfRig() : vcf(&registers) {
        vcf.initialise(static_cast<std::int8_t>(ModuleType::Vcf), 0);
        vcf.reset();
    }
    // A non-null link is what makes the input count as connected. Nothing runs behind source, so
    // the value has to be written here as well.
    void feed(int slot, float value) {
        vcf.pins[slot]->link = &source;
        vcf.pins[slot]->value = value;
    }
    // Runs one sample and returns the left output; the right one stays in target.valueRight. The
    // filter memory lives in vcf, so successive calls continue the same signal. The routine must
    // also hand back its last argument, 3.
    float run(float in, float inRight = 0.0f) {
        vcf.pins[0]->value = in;
        vcf.pins[0]->valueRight = inRight;
        EXPECT_EQ(vcfRoutine(vcf, target, 0, 3), 3);
        return target.value;
    }

    EngineRegisters registers;
    VcfModule vcf;
    Pin source{nullptr, PinKind::ControlOut};
    Pin target{nullptr, PinKind::AudioIn};
};

TEST(Vcf, FirstLowPassOutputAfterResetIsFourStagesThroughTheLimiter) {
    VcfRig rig;
    // storeSetting keeps the cutoff as given. setValue(0, ...) would rescale it, and at this rig's
    // sample rate of 0 any positive cutoff would become 1.
    rig.vcf.storeSetting(0, 0.5f);
    rig.vcf.storeSetting(1, 0.0f);

    // Every stage starts from 0 and takes the fresh output of the one before.
    const float p = 0.5f * (0.8f * 0.5f + 1.0f);
    const float s1 = 1.0f * p;
    const float s2 = s1 * p;
    const float s3 = s2 * p;
    const float s4 = s3 * p;
    // With p = 0.7 the fourth stage is 0.7 to the fourth power, 0.2401, before the limiter brings
    // it to about 0.23779.
    const float limited = s4 * (1.0f + s4 * s4 * Cubic);

    const float y = rig.run(1.0f);
    EXPECT_EQ(y, limited);
    EXPECT_NEAR(y, 0.23779, 1e-5);
    EXPECT_NEAR(p, 0.7, 1e-7);
    // Word 0 keeps the input after feedback; with resonance 0 and empty memory that is the input
    // itself.
    EXPECT_EQ(rig.vcf.leftState[0], 1.0f);
    EXPECT_EQ(rig.vcf.leftState[1], s1);
    EXPECT_EQ(rig.vcf.leftState[3], s3);
    EXPECT_EQ(rig.vcf.leftState[4], limited);
}

TEST(Vcf, OpenCutoffWithoutResonanceRunsThePlainRecursions) {
    // f = 1 gives p = 1 and k = 1: each stage is (new below + old below) - old.
    VcfRig rig;
    rig.vcf.storeSetting(0, 1.0f);
    rig.vcf.storeSetting(1, 0.0f);
    // The first sample, 0.5, passes through the zeroed stages unchanged, and the limiter turns it
    // into 0.5 * (1 - 0.25 * 0.166667), about 0.47917.
    for (float in : {0.5f, -0.25f, 0.75f, 0.1f}) {
        float old[5];
        // The old words must be saved before run(), which overwrites them.
        std::copy(rig.vcf.leftState, rig.vcf.leftState + 5, old);
        const float y = rig.run(in);
        const float* b = rig.vcf.leftState;
        EXPECT_EQ(b[0], in);  // no feedback: x = in
        EXPECT_EQ(b[1], in + old[0] - old[1]);
        EXPECT_EQ(b[2], b[1] + old[1] - old[2]);
        EXPECT_EQ(b[3], b[2] + old[2] - old[3]);
        const float raw = b[3] + old[3] - old[4];
        EXPECT_EQ(b[4], raw * (1.0f + raw * raw * Cubic));
        EXPECT_EQ(y, b[4]);
    }
}

// A cutoff of 0 gives p = 0 and k = -1, so each stage becomes 0 * drive + old and keeps its value.
TEST(Vcf, ClosedCutoffHoldsTheStagesAndIgnoresTheInput) {
    VcfRig rig;
    rig.vcf.storeSetting(0, 0.4f);
    rig.vcf.storeSetting(1, 0.3f);
    // Fills the memory first; with all words at 0, holding them would prove nothing.
    for (float in : {0.2f, 0.6f, -0.1f}) rig.run(in);

    rig.vcf.storeSetting(0, 0.0f);
    for (float in : {0.9f, -0.7f, 0.0f}) {
        float old[5];
        std::copy(rig.vcf.leftState, rig.vcf.leftState + 5, old);
        const float y = rig.run(in);
        // Word 0 is left out because it still follows the input, and word 4 because the limiter
        // shrinks it on each sample.
        for (int s = 1; s < 4; ++s) EXPECT_EQ(rig.vcf.leftState[s], old[s]) << s;
        // Only the limiter still acts on the last stage, whatever the input.
        EXPECT_EQ(y, old[4] * (1.0f + old[4] * old[4] * Cubic));
    }
}

TEST(Vcf, MonoChainLeavesTheRightSideAlone) {
    VcfRig rig;
    rig.vcf.storeSetting(0, 0.5f);
    rig.vcf.storeSetting(1, 0.5f);
    const float right[5] = {0.1f, 0.2f, 0.3f, 0.4f, 0.5f};
    // Distinct non-zero words, like the 42 in the output, make any write to the right side
    // visible, even one that only clears it.
    std::copy(right, right + 5, rig.vcf.rightState);
    rig.target.valueRight = 42.0f;
    rig.run(0.5f, 0.8f);
    rig.run(-0.5f, 0.8f);
    EXPECT_EQ(rig.target.valueRight, 42.0f);
    for (int i = 0; i < 5; ++i) EXPECT_EQ(rig.vcf.rightState[i], right[i]) << i;
    // Shows that the filter did run, so the untouched right side is not just the result of an idle
    // routine.
    EXPECT_NE(rig.vcf.leftState[4], 0.0f);
}

// Left is (in - resonance * c4) - out and right is in - out, where c4 is the output of the sample
// before. Equal inputs give equal memories, so right - left leaves resonance * c4.
TEST(Vcf, StereoHighPassDiffersOnlyByTheFeedbackTerm) {
    VcfRig rig;
    rig.registers.stereoSignal = true;
    rig.vcf.storeSetting(0, 0.3f);
    rig.vcf.storeSetting(1, 0.7f);
    rig.vcf.storeSwitch(4, 1);
    const float resonance = referenceCoefficients(0.3f, 0.7f).resonance;
    for (float in : {1.0f, 0.4f, -0.6f, 0.2f}) {
        // Taken before run(), because the feedback uses the previous output and the call replaces
        // it.
        const float c4 = rig.vcf.rightState[4];
        const float left = rig.run(in, in);
        const float right = rig.target.valueRight;
        // Both channels keep identical memories; only the high-pass tap differs.
        for (int i = 0; i < 5; ++i) EXPECT_EQ(rig.vcf.leftState[i], rig.vcf.rightState[i]) << i;
        EXPECT_EQ(right, in - rig.vcf.rightState[4]);
        // Near rather than equal: the left value goes through more rounded subtractions than the
        // product on the other side.
        EXPECT_NEAR(right - left, resonance * c4, 1e-6) << in;
    }
    // If the memory had stayed at 0, the feedback term would vanish and the comparisons above
    // would say little.
    EXPECT_NE(rig.vcf.rightState[4], 0.0f);
}

struct FilterCase {
    const char* name;
    float cutoff, resonance, frequencyDepth, qDepth;
    bool frequencyLinked, qLinked;
    float frequencyIn, qIn;
    bool invertFrequency, invertQ;
};

// Gives the cutoff or resonance the routine should work with. "modulated down" yields 0.75 - 0.5 *
// 0.5 = 0.5, and "clamped" yields 0.9 + 0.5, cut to 1. The clamp belongs to the linked path only,
// so a stored 1.5 without a link stays 1.5.
float effective(float base, bool linked, float depth, float control, bool invert) {
    if (!linked) return base;  // stored settings are used as they are
    const float m = depth * control;
    return std::clamp(invert ? base - m : base + m, 0.0f, 1.0f);
}

TEST(Vcf, EveryModeMatchesTheReferenceOnBothChannels) {
    const FilterCase cases[] = {
        {"settings only", 0.5f, 0.6f, 0.0f, 0.0f, false, false, 0.0f, 0.0f, false, false},
        {"modulated up", 0.25f, 0.2f, 0.5f, 0.8f, true, true, 0.5f, 0.5f, false, false},
        {"modulated down", 0.75f, 0.9f, 0.5f, 1.0f, true, true, 0.5f, 0.3f, true, true},
        {"clamped", 0.9f, 0.5f, 1.0f, 1.0f, true, true, 0.5f, 0.75f, false, true},
        {"unlinked values ignored", 0.2f, 0.4f, 1.0f, 1.0f, false, false, 0.9f, 0.9f, false, false},
        {"stored settings above one", 1.5f, 1.2f, 0.0f, 0.0f, false, false, 0.0f, 0.0f, false, false},
        {"low and resonant", 0.05f, 1.0f, 0.0f, 0.0f, false, false, 0.0f, 0.0f, false, false},
    };
    const float left[] = {1.0f, 0.5f, -0.25f, -0.8f, 0.3f, 0.0f, 0.6f, -0.1f};
    const float right[] = {0.2f, -0.7f, 0.9f, 0.1f, -0.4f, 0.5f, 0.0f, -0.3f};

    for (const FilterCase& c : cases) {
        for (unsigned mode = 0; mode < 4; ++mode) {
            // A new rig for each mode starts with cleared memory, matching the zeroed reference
            // words below.
            VcfRig rig;
            rig.registers.stereoSignal = true;
            rig.vcf.storeSetting(0, c.cutoff);
            rig.vcf.storeSetting(1, c.resonance);
            rig.vcf.storeSetting(2, c.frequencyDepth);
            rig.vcf.storeSetting(3, c.qDepth);
            rig.vcf.storeSwitch(2, c.invertFrequency ? 1 : 0);
            rig.vcf.storeSwitch(3, c.invertQ ? 1 : 0);
            rig.vcf.storeSwitch(4, static_cast<std::uint8_t>(mode | 4u));  // only the low two bits count
            // Without a link the value is still written to the pin, so a routine that ignored the
            // missing link would give a wrong output.
            if (c.frequencyLinked)
                rig.feed(2, c.frequencyIn);
            else
                rig.vcf.pins[2]->value = c.frequencyIn;
            if (c.qLinked)
                rig.feed(3, c.qIn);
            else
                rig.vcf.pins[3]->value = c.qIn;

            // Computed once per run, as settings and control inputs stay constant over the eight
            // samples.
            const Coefficients co = referenceCoefficients(
                effective(c.cutoff, c.frequencyLinked, c.frequencyDepth, c.frequencyIn, c.invertFrequency),
                effective(c.resonance, c.qLinked, c.qDepth, c.qIn, c.invertQ));
            float leftWords[5] = {};
            float rightWords[5] = {};
            for (std::size_t n = 0; n < std::size(left); ++n) {
                const float expectLeft = referenceStep(leftWords, left[n], co, mode, false);
                const float expectRight = referenceStep(rightWords, right[n], co, mode, true);
                EXPECT_EQ(rig.run(left[n], right[n]), expectLeft) << c.name << " mode " << mode << " n " << n;
                EXPECT_EQ(rig.target.valueRight, expectRight) << c.name << " mode " << mode << " n " << n;
            }
            // A tap shows only some of the words, so the full memories are compared too, right
            // down to the stages a mode does not output.
            for (int i = 0; i < 5; ++i) {
                EXPECT_EQ(rig.vcf.leftState[i], leftWords[i]) << c.name << " mode " << mode;
                EXPECT_EQ(rig.vcf.rightState[i], rightWords[i]) << c.name << " mode " << mode;
            }
        }
    }
}

// These numbers guard against a mistake shared by the routine and the reference. They also check
// each other: band pass plus the last mode gives -0.8582738988 + 0.6082738988 = -0.25, the third
// input.
TEST(Vcf, HandWorkedOutputsPerMode) {
    // f = 0.5, r = 1 (resonance gain 1.475), inputs 1, 0.5, -0.25: the third
    // output of each mode, worked out in double precision.
    const double expected[4] = {0.1252628505, -1.2228097269, -0.8582738988, 0.6082738988};
    for (unsigned mode = 0; mode < 4; ++mode) {
        VcfRig rig;
        rig.vcf.storeSetting(0, 0.5f);
        rig.vcf.storeSetting(1, 1.0f);
        rig.vcf.storeSwitch(4, static_cast<std::uint8_t>(mode));
        rig.run(1.0f);
        rig.run(0.5f);
        EXPECT_NEAR(rig.run(-0.25f), expected[mode], 1e-5) << mode;
    }
    EXPECT_EQ(referenceCoefficients(0.5f, 1.0f).resonance, 1.475f);
}

// vcfBlocks against the routine run frame by frame on twin VCFs: every
// output word and the ladders' state after each call, bit for bit. The
// lanes take frames in fours and test for a restart once per four, so the
// cases vary what that could get wrong: how many ladders share the vectors
// (1, 2, 3, 5 and 8, mono and stereo mixed, spare lanes), calls whose
// lengths leave 0 to 3 frames over, modes mixed in one vector, cutoff or Q
// moved on some lanes only. Loud noise at resonance 1 makes the ladders
// overflow and start again many times a call, a NaN, an infinity and a
// huge finite value (which only the band taps overflow on) land on every
// position of a four and in the frames left over, and so do control values
// that are NaN, infinite or past the clamps. A single VCF also goes through
// its own block form, which works its coefficients out four frames at once.
TEST(VcfLanes, LaddersSideBySideGiveTheRoutinesWordsAndState) {
    struct Filter {
        bool stereo;
        unsigned mode;
        bool cutoffMoves, qMoves, inverted;
    };
    struct Case {
        const char* name;
        std::vector<Filter> filters;
    };
    const Case cases[] = {
        {"one mono ladder", {{false, 2, false, false, false}}},
        {"two ladders: one stereo VCF, high-pass", {{true, 1, false, true, false}}},
        {"three ladders, modes mixed", {{false, 0, true, false, false}, {true, 3, false, false, true}}},
        {"five ladders over two vectors",
         {{true, 0, false, false, false}, {false, 1, false, true, true}, {true, 2, true, true, false}}},
        {"eight ladders, every mode, one moving",
         {{true, 0, false, false, false},
          {true, 1, false, false, false},
          {true, 2, false, false, false},
          {true, 3, true, false, true}}},
        {"eight ladders held",
         {{true, 3, false, false, false},
          {true, 2, false, false, false},
          {true, 1, false, false, false},
          {true, 0, false, false, false}}},
        {"one mono VCF, cutoff moved down", {{false, 0, true, false, true}}},
        {"one stereo VCF, cutoff and Q moved", {{true, 3, true, true, false}}},
        {"one mono VCF, Q moved down", {{false, 1, false, true, true}}},
    };
    const std::int32_t calls[] = {1, 3, 4, 5, 7, 64, 67, 130, 2, 253};
    std::int32_t total = 0;
    for (std::int32_t frames : calls) total += frames;

    for (const auto& [c, alone] : [&] {
             std::vector<std::pair<const Case&, bool>> runs;
             for (const Case& c : cases) {
                 runs.emplace_back(c, false);
                 if (c.filters.size() == 1) runs.emplace_back(c, true);
             }
             return runs;
         }()) {
        const int count = static_cast<int>(c.filters.size());
        std::vector<float> audio[2][4], control[2][4];
        std::mt19937 random(3);
        std::uniform_real_distribution<float> unit(-1.0f, 1.0f);
        for (int m = 0; m < count; ++m) {
            for (int side = 0; side < 2; ++side) {
                audio[side][m].resize(total);
                for (float& x : audio[side][m]) x = 3.0f * unit(random);
                control[side][m].resize(total);
                for (float& x : control[side][m]) x = 0.5f + 0.5f * unit(random);
            }
            // Broken words on each position of a four, and in a call's left-over frames.
            audio[m % 2][m][17 + m] = std::numeric_limits<float>::quiet_NaN();
            audio[(m + 1) % 2][m][90 + m] = std::numeric_limits<float>::infinity();
            audio[m % 2][m][210 + 2 * m] = 3e38f;
            audio[m % 2][m][total - 1 - m] = -3e38f;
            control[m % 2][m][33 + m] = std::numeric_limits<float>::quiet_NaN();
            control[(m + 1) % 2][m][150 + m] = -std::numeric_limits<float>::infinity();
            control[m % 2][m][300 + m] = 5.0f;
            control[(m + 1) % 2][m][total - 2 - m] = -5.0f;
        }
        std::vector<VcfRig> walk(count), block(count);
        for (int m = 0; m < count; ++m) {
            const Filter& f = c.filters[m];
            for (VcfRig* rig : {&walk[m], &block[m]}) {
                rig->registers.stereoSignal = f.stereo;
                rig->vcf.storeSetting(0, 0.3f + 0.1f * m);
                rig->vcf.storeSetting(1, 1.0f);
                rig->vcf.storeSetting(2, 0.4f);
                rig->vcf.storeSetting(3, 0.6f);
                rig->vcf.storeSwitch(2, f.inverted ? 1 : 0);
                rig->vcf.storeSwitch(3, f.inverted ? 1 : 0);
                rig->vcf.storeSwitch(4, static_cast<std::uint8_t>(f.mode));
                if (f.cutoffMoves) rig->feed(2, 0.0f);
                if (f.qMoves) rig->feed(3, 0.0f);
                rig->target.valueRight = 0.25f;
            }
        }
        std::int32_t at = 0;
        for (std::int32_t frames : calls) {
            const std::string where = std::string(c.name) + (alone ? " alone" : "") + ", call of " +
                                      std::to_string(frames) + " at " + std::to_string(at);
            std::vector<std::vector<float>> expected(2 * count), got(2 * count);
            for (int m = 0; m < count; ++m) {
                for (std::int32_t i = at; i < at + frames; ++i) {
                    walk[m].vcf.pins[2]->value = control[0][m][i];
                    walk[m].vcf.pins[3]->value = control[1][m][i];
                    expected[2 * m].push_back(walk[m].run(audio[0][m][i], audio[1][m][i]));
                    expected[2 * m + 1].push_back(walk[m].target.valueRight);
                }
            }
            std::vector<BlockIo> ios(count);
            Module* modules[4];
            Pin* targets[4];
            const BlockIo* pointers[4];
            for (int m = 0; m < count; ++m) {
                got[2 * m].assign(frames, 1.0f);
                got[2 * m + 1].assign(frames, 1.0f);
                BlockIo& io = ios[m];
                io.left[0] = audio[0][m].data() + at;
                io.right[0] = audio[1][m].data() + at;
                io.left[2] = control[0][m].data() + at;
                io.left[3] = control[1][m].data() + at;
                io.outLeft = got[2 * m].data();
                io.outRight = got[2 * m + 1].data();
                io.frames = frames;
                io.stereo = c.filters[m].stereo;
                modules[m] = &block[m].vcf;
                targets[m] = &block[m].target;
                pointers[m] = &io;
            }
            if (alone) {
                ASSERT_TRUE(vcfBlock(*modules[0], *targets[0], *pointers[0])) << where;
            } else {
                ASSERT_TRUE(vcfBlocks(modules, targets, pointers, count)) << where;
            }
            for (int m = 0; m < count; ++m) {
                for (int side = 0; side < 2; ++side) {
                    const std::vector<float>& want = expected[2 * m + side];
                    const std::vector<float>& have = got[2 * m + side];
                    for (std::int32_t i = 0; i < frames; ++i) {
                        ASSERT_EQ(std::bit_cast<std::uint32_t>(have[i]), std::bit_cast<std::uint32_t>(want[i]))
                            << where << ", VCF " << m << (side ? " right" : " left") << ", frame " << i;
                    }
                }
                for (int w = 0; w < 5; ++w) {
                    ASSERT_EQ(std::bit_cast<std::uint32_t>(block[m].vcf.leftState[w]),
                              std::bit_cast<std::uint32_t>(walk[m].vcf.leftState[w]))
                        << where << ", VCF " << m << " left word " << w;
                    ASSERT_EQ(std::bit_cast<std::uint32_t>(block[m].vcf.rightState[w]),
                              std::bit_cast<std::uint32_t>(walk[m].vcf.rightState[w]))
                        << where << ", VCF " << m << " right word " << w;
                }
                EXPECT_EQ(block[m].target.value, walk[m].target.value) << where;
                EXPECT_EQ(block[m].target.valueRight, walk[m].target.valueRight) << where;
            }
            at += frames;
        }
    }
}

// The restart: a ladder whose words or tap would leave the finite floats
// starts again from rest and says 0, and one that stays finite goes on.
// The reference here tests every word and the tap on its own.
TEST(Vcf, LadderStartsAgainExactlyWhereAWordOrTheTapIsNotFinite) {
    const float nan = std::numeric_limits<float>::quiet_NaN(), inf = std::numeric_limits<float>::infinity();
    // 3e13 leaves every word finite but overflows the band taps.
    const float inputs[] = {3e13f, 0.5f, 3e38f, -0.7f, 2e38f, 1e30f,  inf,   3e13f,
                            0.25f, -inf, 0.1f,  nan,   0.3f,  -3e38f, 1e19f, 0.9f};
    for (unsigned mode = 0; mode < 4; ++mode) {
        for (float resonance : {0.0f, 1.0f}) {
            VcfRig rig;
            rig.registers.stereoSignal = true;
            rig.vcf.storeSetting(0, 0.6f);
            rig.vcf.storeSetting(1, resonance);
            rig.vcf.storeSwitch(4, static_cast<std::uint8_t>(mode));
            const Coefficients co = referenceCoefficients(0.6f, resonance);
            float words[2][5] = {};
            int restarts = 0;
            for (float in : inputs) {
                float y[2];
                for (int side = 0; side < 2; ++side) {
                    float fresh[5];
                    std::copy(words[side], words[side] + 5, fresh);
                    const float tap = referenceStep(fresh, in, co, mode, side == 1);
                    bool finite = std::isfinite(tap);
                    for (float w : fresh) finite = finite && std::isfinite(w);
                    y[side] = finite ? tap : 0.0f;
                    if (finite) {
                        std::copy(fresh, fresh + 5, words[side]);
                    } else {
                        std::fill(words[side], words[side] + 5, 0.0f);
                        ++restarts;
                    }
                }
                const std::string where = "mode " + std::to_string(mode) + ", Q " + std::to_string(resonance) +
                                          ", input " + std::to_string(in);
                EXPECT_EQ(std::bit_cast<std::uint32_t>(rig.run(in, in)), std::bit_cast<std::uint32_t>(y[0])) << where;
                EXPECT_EQ(std::bit_cast<std::uint32_t>(rig.target.valueRight), std::bit_cast<std::uint32_t>(y[1]))
                    << where;
                for (int w = 0; w < 5; ++w) {
                    EXPECT_EQ(rig.vcf.leftState[w], words[0][w]) << where << " word " << w;
                    EXPECT_EQ(rig.vcf.rightState[w], words[1][w]) << where << " word " << w;
                }
            }
            EXPECT_GE(restarts, 6) << mode;  // the NaN and both infinities on each side at least
        }
    }
}

}  // namespace
}  // namespace morvane
