// Env.Fol., C.Glide and ADSR: one module built with its class, its input pin
// wired by hand to a pin the test owns, and its routine run sample by sample
// into a target pin. The multipliers come from the classes at 44100 Hz.
#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>
#include <utility>
#include <vector>

#include "modules/routines.h"
#include "network/module_catalogue.h"
#include "modules/module_classes.h"

namespace morvane {
namespace {

std::uint32_t bits(float value) { return std::bit_cast<std::uint32_t>(value); }

// How close a one-pole chase in floats gets before its steps round away.
constexpr float Settled = 1e-05f;

template <class ModuleClass>
struct Rig {
    explicit Rig(ModuleType type) : module(&registers) {
        registers.sampleRate = 44100;
        module.initialise(static_cast<std::int8_t>(type), 0);
    }
    void link() { module.pins[0]->link = &source; }
    void input(float left, float right = 0.0f) {
        module.pins[0]->value = left;
        module.pins[0]->valueRight = right;
    }
    float run(ModuleRoutine routine) {
        EXPECT_EQ(routine(module, target, 0, 3), 3);
        return target.value;
    }
    float run(ModuleRoutine routine, int samples) {
        for (int i = 0; i < samples; ++i) run(routine);
        return target.value;
    }

    EngineRegisters registers;
    ModuleClass module;
    Pin source{nullptr, PinKind::AudioOut};
    Pin target{nullptr, PinKind::ControlIn};
};

// ---- Env.Fol. ----

struct FollowerRig : Rig<TimeConstantModule> {
    // Gain 0.25 (unity), threshold 0.0625, attack 10 ms (441 samples to
    // 99 %), release 100 ms (4410 samples).
    FollowerRig() : Rig(ModuleType::EnvFol) {
        module.setValue(0, 0.0625f);
        module.setValue(1, 0.01f);
        module.setValue(2, 0.1f);
        module.setValue(5, 0.25f);
        module.reset();
        link();
    }
    float run(int samples) { return Rig::run(envelopeFollowerRoutine, samples); }
};

TEST(EnvelopeFollower, AttacksTowardTheLevelAndReleasesTowardZero) {
    FollowerRig rig;
    rig.input(0.5f);
    float previous = 0.0f;
    for (int i = 0; i < 441; ++i) {
        const float e = rig.run(1);
        ASSERT_GT(e, previous) << i;
        ASSERT_LE(e, 0.5f) << i;
        previous = e;
    }
    EXPECT_NEAR(rig.target.value, 0.495f, 2e-4f);  // 99 % of the way after the attack time
    // Single-precision steps stall a few units in the last place short.
    EXPECT_NEAR(rig.run(5000), 0.5f, Settled);

    // Below the threshold the level sinks with the release multiplier.
    rig.input(0.05f);
    EXPECT_NEAR(rig.run(4410), 0.005f, 1e-4f);

    // Above the threshold but under the level: it settles on the new level
    // with the release multiplier too.
    rig.input(0.5f);
    rig.run(5000);
    rig.input(0.25f);
    EXPECT_NEAR(rig.run(4410), 0.2525f, 1e-4f);

    // It never lingers in the denormal range: it snaps to exactly 0.
    rig.input(0.0f);
    for (int i = 0; i < 60000; ++i) {
        const float e = rig.run(1);
        ASSERT_TRUE(e == 0.0f || e >= 1e-05f) << e;
    }
    EXPECT_EQ(bits(rig.target.value), 0u);
}

TEST(EnvelopeFollower, RectifiesSumsStereoAndLimits) {
    struct Case {
        bool stereo;
        float left, right, settled;
    };
    const Case cases[] = {
        {false, 0.5f, 0.0f, 0.5f},  {false, -0.5f, 0.0f, 0.5f},  // rectified
        {false, 0.5f, -0.5f, 0.5f},                              // the right word is ignored on a mono chain
        {true, 0.25f, 0.25f, 0.5f},                              // both channels summed
        {true, 0.5f, -0.5f, 0.0f},                               // opposite channels cancel: a = 0
        {false, 3.0f, 0.0f, 1.0f},                               // limited to 1 after the gain
        {false, -3.0f, 0.0f, 1.0f},
    };
    for (const Case& c : cases) {
        FollowerRig rig;
        rig.input(0.5f);
        rig.run(5000);
        rig.registers.stereoSignal = c.stereo;
        rig.input(c.left, c.right);
        rig.target.valueRight = 7.0f;
        const float e = rig.run(80000);
        EXPECT_NEAR(e, c.settled, Settled) << c.left << " " << c.right;
        if (c.settled == 0.0f) {
            EXPECT_EQ(bits(e), 0u);
        }
        EXPECT_EQ(rig.target.valueRight, 7.0f);
    }
}

// The block form against the routine, frame for frame, with multipliers the
// classes make (attack faster or slower than release) and ones they never
// make (equal, 0 against 1, above 1, infinite, NaN). The input starts on the
// level itself (a distance of 0, which an infinite multiplier turns into
// NaN), then swings across the threshold, stops, and goes non-finite. The
// level is carried from one block to the next, in blocks of a whole number
// of fours and of an odd length, so that the level comes to rest inside a
// four and at the blocks' ends.
TEST(EnvelopeFollower, BlockFormMatchesTheRoutineForAnyMultipliers) {
    const float inf = std::numeric_limits<float>::infinity(), nan = std::numeric_limits<float>::quiet_NaN();
    const float multipliers[][2] = {{0.99f, 0.9999f}, {0.9999f, 0.99f}, {0.5f, 0.5f}, {0.0f, 1.0f},
                                    {1.0f, 0.0f},     {1.5f, 0.9f},     {0.0f, inf},  {inf, 0.9f},
                                    {nan, 0.9f},      {0.9f, nan},      {-0.5f, 0.9f}};
    constexpr int Frames = 900;
    constexpr float Start = 0.25f;  // the level, and the input that holds it with the rig's unity gain
    std::vector<float> left(Frames, Start), right(Frames, 0.0f);
    std::uint32_t noise = 1;
    for (int i = 50; i < Frames; ++i) {
        noise = noise * 1664525u + 1013904223u;
        const float amplitude = i < 300 ? 1.0f : i < 500 ? 0.0f : 0.05f;
        left[i] = (static_cast<float>(noise >> 8) / 8388608.0f - 1.0f) * amplitude;
        right[i] = -0.5f * left[i];
    }
    left[150] = 40.0f;
    left[600] = nan;
    right[700] = -inf;
    for (const auto& [stereo, blockLength] :
         {std::pair{false, 64}, std::pair{true, 64}, std::pair{false, 13}, std::pair{true, 13}}) {
        for (const auto& m : multipliers) {
            FollowerRig walk, block;
            for (FollowerRig* rig : {&walk, &block}) {
                rig->module.storeSetting(3, m[0]);
                rig->module.storeSetting(4, m[1]);
                rig->module.level = Start;
            }
            walk.registers.stereoSignal = stereo;
            std::vector<float> outLeft(Frames), outRight(Frames);
            for (int begin = 0; begin < Frames; begin += blockLength) {
                BlockIo io{};
                io.left[0] = left.data() + begin;
                io.right[0] = right.data() + begin;
                io.outLeft = outLeft.data() + begin;
                io.outRight = outRight.data() + begin;
                io.frames = std::min(blockLength, Frames - begin);
                io.stereo = stereo;
                ASSERT_TRUE(envelopeFollowerBlock(block.module, block.target, io));
            }
            for (int i = 0; i < Frames; ++i) {
                walk.input(left[i], right[i]);
                ASSERT_EQ(bits(walk.run(1)), bits(outLeft[i]))
                    << "attack " << m[0] << ", release " << m[1] << (stereo ? ", stereo" : "") << ", blocks of "
                    << blockLength << ", frame " << i;
            }
            EXPECT_EQ(bits(block.target.value), bits(walk.target.value));
        }
    }
}

// ---- C.Glide ----

TEST(Glide, ReachesNinetyNinePercentAfterTheRiseOrFallTime) {
    // The rise multiplier applies while the input is above the level, the
    // fall multiplier while it is below.
    struct Case {
        float rise, fall, from, to;
        int samples;
    };
    const Case cases[] = {
        {0.01f, 0.1f, 0.0f, 1.0f, 441},
        {0.1f, 0.01f, 0.0f, 1.0f, 4410},
        {0.01f, 0.1f, 1.0f, 0.0f, 4410},
        {0.1f, 0.01f, 1.0f, 0.0f, 441},
    };
    for (const Case& c : cases) {
        Rig<TimeConstantModule> rig(ModuleType::CGlide);
        rig.module.setValue(1, c.rise);
        rig.module.setValue(2, c.fall);
        rig.module.reset();
        rig.link();
        rig.input(c.from);
        rig.run(glideRoutine, 50000);
        ASSERT_NEAR(rig.target.value, c.from, 1e-4f);  // stalls ulp / (1 - m) short

        rig.input(c.to);
        std::vector<float> trace;
        for (int i = 0; i < c.samples + 1; ++i) trace.push_back(std::fabs(rig.run(glideRoutine) - c.to));
        // trace[k] is the distance after k + 1 samples.
        EXPECT_GT(trace[c.samples - 2], 0.01f) << c.rise << " " << c.fall;
        EXPECT_NEAR(trace[c.samples - 1], 0.01f, 2e-5f) << c.rise << " " << c.fall;
        EXPECT_LT(trace[c.samples], 0.01f) << c.rise << " " << c.fall;
    }
}

TEST(Glide, FallingInputEndsAtExactlyZero) {
    Rig<TimeConstantModule> rig(ModuleType::CGlide);
    rig.module.setValue(1, 0.01f);
    rig.module.setValue(2, 0.01f);
    rig.module.reset();
    rig.link();
    rig.input(1.0f);
    rig.run(glideRoutine, 5000);
    rig.input(0.0f);
    int samples = 0;
    while (rig.run(glideRoutine) != 0.0f) {
        ASSERT_GE(rig.target.value, 1e-05f);
        ASSERT_LT(++samples, 5000);
    }
    EXPECT_EQ(bits(rig.target.value), 0u);
    EXPECT_EQ(bits(rig.run(glideRoutine, 10)), 0u);
}

// ---- ADSR ----

struct AdsrRig : Rig<AdsrModule> {
    // Gain 0.25 (unity), sustain 0.5, attack, decay and release 25 ms,
    // release threshold 0.
    explicit AdsrRig(std::uint8_t loop = 0, std::uint8_t hold = 0, std::uint8_t manual = 0) : Rig(ModuleType::Adsr) {
        module.setValue(0, 0.25f);
        module.setValue(1, 0.5f);
        module.setValue(2, 0.025f);
        module.setValue(3, 0.025f);
        module.setValue(4, 0.025f);
        module.setValue(6, 0.001f);  // hold: 352.8 samples, truncated to 352
        module.setValue(8, loop);
        module.setValue(9, hold);
        module.setValue(11, manual);
        module.reset();
    }
    using Rig::run;
    float run() { return Rig::run(adsrRoutine); }
    std::uint8_t stage() const { return module.stage; }
    // Runs until the stage differs from `stage`; returns the number of frames.
    int runWhile(std::uint8_t stage, int limit = 200000) {
        int frames = 0;
        while (module.stage == stage && frames < limit) {
            run();
            ++frames;
        }
        return frames;
    }
    float attackStart() const { return static_cast<float>(0.00015 / module.attackCoefficient); }
};

TEST(Adsr, InputDrivesAFullCycleEndingAtExactlyZero) {
    AdsrRig rig;
    rig.link();
    rig.input(1.0f);

    // The first frame of the attack starts at 0.00015 / attackCoefficient.
    EXPECT_NEAR(rig.run(), rig.attackStart(), rig.attackStart() * 1e-6f);
    EXPECT_EQ(rig.stage(), AdsrAttack);
    float previous = rig.target.value;
    while (rig.stage() == AdsrAttack) {
        ASSERT_GT(rig.run(), previous);
        previous = rig.target.value;
    }
    EXPECT_GE(previous, 0.9996667f);
    EXPECT_EQ(rig.stage(), AdsrDecay);

    while (rig.stage() == AdsrDecay) {
        ASSERT_LT(rig.run(), previous);
        previous = rig.target.value;
    }
    EXPECT_LE(previous, 0.5f);
    EXPECT_EQ(rig.stage(), AdsrSustain);

    // Sustain holds the level while the input stays up.
    for (int i = 0; i < 20000; ++i) ASSERT_EQ(rig.run(), 0.5f);
    EXPECT_EQ(rig.stage(), AdsrSustain);

    // The input stops: sustain continues until the held peak decays below
    // 0.0375, then an armed release runs down to exactly 0.
    rig.input(0.0f);
    EXPECT_GT(rig.runWhile(AdsrSustain), 8000);
    EXPECT_EQ(rig.stage(), AdsrRelease | AdsrArmed);
    previous = 0.5f;
    while (rig.stage() == (AdsrRelease | AdsrArmed)) {
        const float e = rig.run();
        ASSERT_TRUE(e < previous) << e;
        ASSERT_TRUE(e == 0.0f || e > 0.0003333f) << e;
        previous = e;
    }
    EXPECT_EQ(bits(rig.target.value), 0u);
    EXPECT_EQ(rig.stage(), AdsrArmed);
}

TEST(Adsr, TriggerDuringReleaseRestartsOnlyAnArmedRelease) {
    struct Case {
        std::uint8_t stage;
        bool restarts;
    };
    const Case cases[] = {{AdsrRelease | AdsrArmed, true}, {AdsrRelease, false}};
    for (const Case& c : cases) {
        AdsrRig rig;
        rig.link();
        rig.module.stage = c.stage;
        rig.module.level = 0.5f;
        rig.input(1.0f);
        const float e = rig.run();
        if (c.restarts) {
            EXPECT_NEAR(e, rig.attackStart(), rig.attackStart() * 1e-6f);
            EXPECT_EQ(rig.stage(), AdsrAttack);
        } else {
            EXPECT_FLOAT_EQ(e, 0.5f * rig.module.releaseCoefficient);
            EXPECT_EQ(rig.stage(), c.stage);
        }
    }
}

TEST(Adsr, ManualGateWithoutInput) {
    AdsrRig rig(0, 0, 1);
    // At 0.25 exactly the gate is still closed.
    rig.module.storeSetting(0, 0.25f);
    rig.target.value = 0.75f;
    rig.run();
    EXPECT_EQ(rig.stage(), AdsrArmed);
    EXPECT_EQ(rig.target.value, 0.75f);

    rig.module.storeSetting(0, 0.5f);
    EXPECT_NEAR(rig.run(), rig.attackStart(), rig.attackStart() * 1e-6f);
    rig.runWhile(AdsrAttack);
    rig.runWhile(AdsrDecay);
    for (int i = 0; i < 50000; ++i) ASSERT_EQ(rig.run(), 0.5f);

    // Gate off: a release that a new gate cannot interrupt.
    rig.module.storeSetting(0, 0.1f);
    rig.run();
    EXPECT_EQ(rig.stage(), AdsrRelease);
    rig.run(adsrRoutine, 100);
    rig.module.storeSetting(0, 0.5f);
    rig.run(adsrRoutine, 100);
    EXPECT_EQ(rig.stage(), AdsrRelease);
    rig.module.storeSetting(0, 0.1f);
    rig.runWhile(AdsrRelease);
    EXPECT_EQ(rig.stage(), AdsrArmed);
    EXPECT_EQ(bits(rig.target.value), 0u);

    // Idle writes nothing: the target keeps whatever it holds.
    rig.target.value = 0.75f;
    rig.run(adsrRoutine, 100);
    EXPECT_EQ(rig.target.value, 0.75f);
    EXPECT_EQ(rig.stage(), AdsrArmed);
}

TEST(Adsr, LoopingEnvelope) {
    // Loop alone: starts by itself after reset and then stays in sustain.
    {
        AdsrRig rig(1);
        EXPECT_EQ(rig.stage(), AdsrStart);
        EXPECT_NEAR(rig.run(), rig.attackStart(), rig.attackStart() * 1e-6f);
        rig.runWhile(AdsrAttack);
        rig.runWhile(AdsrDecay);
        EXPECT_EQ(rig.runWhile(AdsrSustain, 100000), 100000);
    }
    // Loop with hold: sustain lasts the hold count, the release ends in the
    // start state and the next frame attacks again; every cycle is the same.
    AdsrRig rig(1, 1);
    std::vector<int> cycle;
    for (int round = 0; round < 2; ++round) {
        EXPECT_EQ(rig.stage(), AdsrStart);
        rig.run();
        EXPECT_NEAR(rig.target.value, rig.attackStart(), rig.attackStart() * 1e-6f);
        const int attack = 1 + rig.runWhile(AdsrAttack);
        const int decay = rig.runWhile(AdsrDecay);
        const int sustain = rig.runWhile(AdsrSustain);
        EXPECT_EQ(sustain, 353);  // 352 counted down, then the frame that ends it
        EXPECT_EQ(rig.stage(), AdsrRelease);
        const int release = rig.runWhile(AdsrRelease);
        EXPECT_EQ(bits(rig.target.value), 0u);
        const std::vector<int> lengths{attack, decay, sustain, release};
        if (round == 0) {
            cycle = lengths;
        } else {
            EXPECT_EQ(lengths, cycle);
        }
    }
}

// ---- Multipliers ----

// The chases and the ADSR's stages keep to one NaN at most per product
// because their multipliers are always numbers: whatever pattern a file
// leaves in a time or in a multiplier's own slot, or a host sends to
// either, reset and setValue leave numbers there.
TEST(Envelopes, MultipliersAreNumbersWhateverTheTimesHold) {
    const std::uint32_t patterns[] = {0x7FC00000u, 0xFFC00000u, 0x7F800001u, 0xFFA00000u, 0x7F800000u, 0xFF800000u};
    const auto number = [](float value) { return std::isfinite(value); };
    for (const std::uint32_t pattern : patterns) {
        const float odd = std::bit_cast<float>(pattern);
        for (const ModuleType type : {ModuleType::EnvFol, ModuleType::CGlide}) {
            Rig<TimeConstantModule> rig(type);
            for (int k = 1; k <= 4; ++k) rig.module.storeSetting(k, odd);  // as a file loads them
            rig.module.reset();
            EXPECT_TRUE(number(rig.module.setting(3)) && number(rig.module.setting(4))) << std::hex << pattern;
            rig.module.setValue(1, odd);
            rig.module.setValue(4, odd);
            EXPECT_TRUE(number(rig.module.setting(3)) && number(rig.module.setting(4))) << std::hex << pattern;
        }
        Rig<AdsrModule> adsr(ModuleType::Adsr);
        for (int k = 1; k <= 4; ++k) adsr.module.storeSetting(k, odd);
        adsr.module.reset();
        const AdsrModule& m = adsr.module;
        EXPECT_TRUE(number(m.attackCoefficient) && number(m.decayCoefficient) && number(m.releaseCoefficient) &&
                    number(m.setting(1)))
            << std::hex << pattern;
        adsr.module.setValue(3, odd);
        EXPECT_TRUE(number(m.decayCoefficient)) << std::hex << pattern;
    }
}

}  // namespace
}  // namespace morvane
