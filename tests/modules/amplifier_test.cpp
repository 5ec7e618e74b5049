// VCA, C.Mixer and C.Adjust: one module wired by hand, its routine called
// once per case. A pin counts as connected when its link is set; the value a
// routine reads is the one on its own input pin.
#include <gtest/gtest.h>

#include <bit>
#include <cstdint>
#include <limits>
#include <utility>

#include "modules/routines.h"
#include "network/module_catalogue.h"

namespace morvane {
namespace {

std::uint32_t bits(float value) { return std::bit_cast<std::uint32_t>(value); }

constexpr float Untouched = 123.0f;

struct Rig {
    explicit Rig(ModuleType type) : module(&registers) {
        module.initialise(static_cast<std::int8_t>(type), 0);
        target.value = Untouched;
        target.valueRight = Untouched;
    }
    // Connects `slot` to an outside pin and puts `value` on it.
    void feed(int slot, float value) {
        module.pins[slot]->link = &source;
        module.pins[slot]->value = value;
    }
    bool run(ModuleRoutine routine) { return routine(module, target, 0, 3) == 3; }

    EngineRegisters registers;
    Module module;
    Pin source{nullptr, PinKind::ControlOut};
    Pin target{nullptr, PinKind::AudioIn};
};

// ---- VCA ----

struct VcaRig : Rig {
    VcaRig() : Rig(ModuleType::Vca) {}
    float run(float input) {
        module.pins[0]->value = input;
        EXPECT_TRUE(Rig::run(vcaRoutine));
        return target.value;
    }
};

TEST(Vca, UnityGainHardClipsToPlusMinusOne) {
    struct Case {
        float in, out;
    };
    const Case cases[] = {
        {0.5f, 0.5f}, {-0.25f, -0.25f}, {1.0f, 1.0f},       {-1.0f, -1.0f},
        {1.5f, 1.0f}, {-3.0f, -1.0f},   {1.0000001f, 1.0f}, {-0.0f, -0.0f},
    };
    for (const Case& c : cases) {
        VcaRig rig;
        rig.module.storeSetting(0, 1.0f);
        EXPECT_EQ(bits(rig.run(c.in)), bits(c.out)) << c.in;
        // A mono chain leaves the right word alone.
        EXPECT_EQ(rig.target.valueRight, Untouched);
        EXPECT_FALSE(rig.registers.stereoSignal);
    }
}

TEST(Vca, VolumeInputMovesTheGainWithinZeroToOne) {
    struct Case {
        bool linked;
        float control, base, depth;
        bool invert;
        float gain;
    };
    const Case cases[] = {
        {true, 1.0f, 0.0f, 1.0f, false, 1.0f},    {true, 1.0f, 0.0f, 1.0f, true, 0.0f},  // -1 clamps to silence
        {true, 0.5f, 0.25f, 0.5f, false, 0.5f},   {true, 0.5f, 0.75f, 0.5f, true, 0.5f},
        {true, 1.0f, 0.75f, 1.0f, false, 1.0f},    // 1.75 clamps to 1
        {false, 1.0f, 0.25f, 1.0f, false, 0.25f},  // a value without a link is ignored
    };
    for (const Case& c : cases) {
        VcaRig rig;
        rig.module.storeSetting(0, c.base);
        rig.module.storeSetting(1, c.depth);
        rig.module.storeSwitch(0, c.invert ? 1 : 0);
        if (c.linked) {
            rig.feed(2, c.control);
        } else {
            rig.module.pins[2]->value = c.control;
        }
        EXPECT_EQ(rig.run(0.5f), 0.5f * c.gain) << c.control << " " << c.base << " " << c.invert;
    }
}

TEST(Vca, BoostMultipliesByFourBeforeTheClip) {
    VcaRig rig;
    rig.module.storeSwitch(1, 1);
    rig.module.storeSetting(0, 0.25f);
    EXPECT_EQ(rig.run(0.5f), 0.5f);
    EXPECT_EQ(rig.run(-0.125f), -0.125f);
    rig.module.storeSetting(0, 1.0f);
    EXPECT_EQ(rig.run(0.5f), 1.0f);
    EXPECT_EQ(rig.run(-0.3f), -1.0f);
}

TEST(Vca, SoftClipFollowsTheOutputStageCurve) {
    VcaRig rig;
    rig.module.storeSetting(0, 1.0f);
    rig.module.storeSwitch(2, 1);
    EXPECT_EQ(rig.run(1.0f), 0.78125f);
    EXPECT_EQ(rig.run(-1.0f), -0.78125f);
    EXPECT_EQ(rig.run(0.0f), 0.0f);

    const float ten = rig.run(10.0f);
    EXPECT_NEAR(ten, 10.0 / 29.0, 1e-7);  // past the peak the curve falls again
    float curve = 0.28f * 10.0f;
    curve = curve * 10.0f;
    curve = curve + 1.0f;
    EXPECT_EQ(ten, 10.0f / curve);

    // Boost feeds the curve: 0.25 x 4 = 1.
    rig.module.storeSwitch(1, 1);
    EXPECT_EQ(rig.run(0.25f), 0.78125f);

    // An infinity gives the curve's limit, ±0, and so does a boost past the
    // largest float; a NaN gives +0 whatever its sign.
    const float inf = std::numeric_limits<float>::infinity(), nan = std::numeric_limits<float>::quiet_NaN();
    const std::pair<float, float> limits[] = {{1e38f, 0.0f}, {-3e38f, -0.0f}, {inf, 0.0f},
                                              {-inf, -0.0f}, {nan, 0.0f},     {-nan, 0.0f}};
    for (const auto& [in, out] : limits) EXPECT_EQ(bits(rig.run(in)), bits(out)) << in;
}

TEST(Vca, StereoRightGainPansOrFollowsTheLeft) {
    // Left gain 0.25 + 0.5 x 1 = 0.75 from "Vol.Left/Both".
    struct Case {
        bool invertRight;
        float base;
        float left, right;
    };
    const Case cases[] = {
        {false, 0.25f, 0.75f * 0.5f, 0.75f * -0.5f},
        {true, 0.25f, 0.75f * 0.5f, 0.25f * -0.5f},
        // Left gain clamps to 1 first, so the pan leaves the right silent.
        {true, 0.75f, 0.5f, 0.0f * -0.5f},
    };
    for (const Case& c : cases) {
        VcaRig rig;
        rig.registers.stereoSignal = true;
        rig.module.storeSetting(0, c.base);
        rig.module.storeSetting(1, 0.5f);
        rig.module.storeSwitch(3, c.invertRight ? 1 : 0);
        rig.feed(2, 1.0f);
        rig.module.pins[3]->value = 1.0f;  // unlinked: must not count
        rig.module.pins[0]->valueRight = -0.5f;
        EXPECT_EQ(rig.run(0.5f), c.left) << c.invertRight;
        EXPECT_EQ(bits(rig.target.valueRight), bits(c.right)) << c.invertRight;
    }
}

TEST(Vca, LinkedVolumeRightSetsItsOwnGain) {
    struct Case {
        bool invertRight;
        float right;
    };
    const Case cases[] = {
        {false, 0.6f * 0.75f},  // 0.25 + 0.5
        {true, 0.6f * 0.0f},    // 0.25 - 0.5 clamps to 0
    };
    for (const Case& c : cases) {
        VcaRig rig;
        rig.registers.stereoSignal = true;
        rig.module.storeSetting(0, 0.25f);
        rig.module.storeSetting(1, 1.0f);
        rig.module.storeSwitch(3, c.invertRight ? 1 : 0);
        rig.feed(3, 0.5f);
        rig.module.pins[0]->valueRight = 0.6f;
        EXPECT_EQ(rig.run(0.6f), 0.6f * 0.25f) << "left ignores Vol.Right";
        EXPECT_EQ(rig.target.valueRight, c.right) << c.invertRight;
    }
    // Boost and clipping apply to the right channel too.
    VcaRig rig;
    rig.registers.stereoSignal = true;
    rig.module.storeSetting(0, 1.0f);
    rig.module.storeSwitch(1, 1);
    rig.module.pins[0]->valueRight = 0.5f;
    rig.run(0.1f);
    EXPECT_EQ(rig.target.valueRight, 1.0f);
}

TEST(Vca, MonoToStereoCopiesTheInputAndRaisesTheFlag) {
    VcaRig rig;
    rig.module.storeSetting(0, 0.5f);
    rig.module.storeSwitch(4, 1);
    rig.module.pins[0]->valueRight = 0.9f;  // stale right word from an earlier frame
    EXPECT_EQ(rig.run(0.6f), 0.3f);
    EXPECT_TRUE(rig.registers.stereoSignal);
    EXPECT_EQ(rig.module.pins[0]->valueRight, 0.6f);
    EXPECT_EQ(rig.target.valueRight, 0.3f);
}

// ---- C.Mixer ----

struct MixerRig : Rig {
    MixerRig() : Rig(ModuleType::CMixer) {}
    float run() {
        EXPECT_TRUE(Rig::run(controlMixerRoutine));
        return target.value;
    }
};

TEST(ControlMixer, SumsLinkedInputsScaledByTheOutputLevel) {
    MixerRig rig;
    for (int i = 0; i < 7; ++i) rig.module.storeSetting(i, 0.5f);
    rig.module.storeSetting(7, 0.125f);
    rig.feed(0, 1.0f);
    rig.feed(1, 1.0f);
    rig.module.pins[2]->value = 1.0f;  // unlinked: contributes nothing
    EXPECT_EQ(rig.run(), 1.0f);

    // "In 1" inverted: 0.5 - 0.5 x 1 = 0, only "In 2" is left.
    rig.module.storeSwitch(0, 1);
    EXPECT_EQ(rig.run(), 0.5f);
    // An inverted input without a link contributes nothing either.
    rig.module.storeSwitch(2, 1);
    EXPECT_EQ(rig.run(), 0.5f);

    // The upper inputs add in as well: 0.25 x 0.5 from "In 7".
    rig.feed(6, 0.25f);
    EXPECT_EQ(rig.run(), 0.5f + 0.125f);
}

TEST(ControlMixer, OutputClampsToZeroToOne) {
    struct Case {
        float in1, in4, out;
    };
    const Case cases[] = {
        {1.0f, 1.0f, 1.0f},    // 2 clamps to 1
        {-1.0f, 0.25f, 0.0f},  // negative clamps to 0
        {0.25f, 0.5f, 0.75f},
    };
    for (const Case& c : cases) {
        MixerRig rig;
        rig.module.storeSetting(0, 1.0f);
        rig.module.storeSetting(3, 1.0f);
        rig.module.storeSetting(7, 0.125f);
        rig.feed(0, c.in1);
        rig.feed(3, c.in4);
        EXPECT_EQ(rig.run(), c.out) << c.in1 << " " << c.in4;
    }
}

TEST(ControlMixer, MultiplyModeTakesTheProductOfTheFirstThree) {
    struct Case {
        bool in1, in2, in3, in4;
        float out;
    };
    // Terms: In 1 = 0.5, In 2 = 0.5, In 3 = 0.8 (all levels 1), In 4 = 0.125.
    const Case cases[] = {
        {true, true, false, false, 0.0f},  // no "In 3": product stays 0
        {true, true, true, false, 0.8f * 0.5f * 0.5f},
        {true, false, true, false, 0.8f * 0.5f},  // unlinked "In 2" is skipped
        {false, false, true, false, 0.8f},
        {true, true, false, true, 0.125f},  // sum of the others still adds
        {true, true, true, true, 0.125f + 0.2f},
    };
    for (const Case& c : cases) {
        MixerRig rig;
        for (int i = 0; i < 4; ++i) rig.module.storeSetting(i, 1.0f);
        rig.module.storeSetting(7, 0.125f);
        rig.module.storeSwitch(7, 1);
        if (c.in1) rig.feed(0, 0.5f);
        if (c.in2) rig.feed(1, 0.5f);
        if (c.in3) rig.feed(2, 0.8f);
        if (c.in4) rig.feed(3, 0.125f);
        EXPECT_EQ(rig.run(), c.out) << c.in1 << c.in2 << c.in3 << c.in4;
    }

    // Inversion works on a factor: "In 3" becomes 1 - 0.8.
    MixerRig rig;
    for (int i = 0; i < 3; ++i) rig.module.storeSetting(i, 1.0f);
    rig.module.storeSetting(7, 0.125f);
    rig.module.storeSwitch(7, 1);
    rig.module.storeSwitch(2, 1);
    rig.feed(0, 0.5f);
    rig.feed(2, 0.8f);
    EXPECT_EQ(rig.run(), (1.0f - 0.8f) * 0.5f);
}

// ---- C.Adjust ----

TEST(ControlAdjust, GainOffsetAndClamp) {
    struct Case {
        float gain, offset;
        bool subtract;
        float in, out;
    };
    const Case cases[] = {
        {0.125f, 0.0f, false, 0.3f, 0.3f}, {0.125f, 0.0f, false, 1.5f, 1.0f},  {0.125f, 0.0f, false, -0.5f, 0.0f},
        {0.125f, 0.5f, true, 0.25f, 0.0f}, {0.125f, 0.25f, true, 0.75f, 0.5f}, {0.125f, 0.25f, false, 0.5f, 0.75f},
        {0.25f, 0.0f, false, 0.25f, 0.5f}, {0.0f, 0.4f, false, 0.9f, 0.4f},
    };
    for (const Case& c : cases) {
        Rig rig(ModuleType::CAdjust);
        rig.module.storeSetting(0, c.offset);
        rig.module.storeSetting(1, c.gain);
        rig.module.storeSwitch(0, c.subtract ? 1 : 0);
        rig.feed(0, c.in);
        EXPECT_TRUE(rig.run(controlAdjustRoutine));
        EXPECT_EQ(rig.target.value, c.out) << c.gain << " " << c.offset << " " << c.in;
    }
}

}  // namespace
}  // namespace morvane
