// IN, OUT, the splitters, St.Reunify and Convert: single routines on a hand
// wired module, and compiled networks where muting and the stereo flag
// depend on the order of the list.
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>

#include "modules/routines.h"
#include "network/module_catalogue.h"
#include "tests/kit/network_fixture.h"

namespace morvane {
namespace {

using test::Network;
using enum ModuleType;

std::uint32_t bits(float value) { return std::bit_cast<std::uint32_t>(value); }

constexpr float Untouched = 123.0f;

struct Rig {
    explicit Rig(ModuleType type) : module(&registers) {
        module.type = static_cast<std::int8_t>(type);
        module.initialise(static_cast<std::int8_t>(type), 0);
        target.value = Untouched;
        target.valueRight = Untouched;
    }
    EngineRegisters registers;
    Module module;
    Pin target{nullptr, PinKind::AudioIn};
};

void setLevels(Module& out, float level) {
    for (int i = 0; i < 8; ++i) out.storeSetting(i, level);
}

TEST(InRoutine, MutedOutputSkipsItsBranchWhileTheOthersRun) {
    Network net;
    const auto in = net.add(In), out = net.add(Out);
    net.wire(in, 0, out, 0);
    net.wire(in, 1, out, 1);
    ASSERT_TRUE(net.compile());
    setLevels(net[out], 0.25f);

    EXPECT_EQ(net.frame(0.5f), 1.0f);
    net[in].storeSwitch(1, 1);
    EXPECT_EQ(net.frame(0.25f), 0.25f);
    // The pin behind the muted output keeps last frame's value.
    EXPECT_EQ(net.pin(out, 1).value, 0.5f);
    EXPECT_EQ(net.pin(out, 0).value, 0.25f);
}

TEST(LineSplitRoutine, MutedOutputSkipsOnlyItsOwnBranch) {
    for (const ModuleType type : {CLSplit, ALSplit}) {
        Network net;
        const auto in = net.add(In), out = net.add(Out), split = net.add(type), inner = net.add(ALSplit);
        net.wire(in, 0, split, 0);
        net.wire(split, 3, inner, 0);  // compiled first: its branch holds `inner` and OUT input 2
        net.wire(inner, 1, out, 2);
        net.wire(split, 1, out, 3);
        ASSERT_TRUE(net.compile());
        setLevels(net[out], 0.25f);

        EXPECT_EQ(net.frame(0.5f), 1.0f) << static_cast<int>(type);
        net[split].storeSwitch(3, 1);
        EXPECT_EQ(net.frame(0.5f), 0.5f) << static_cast<int>(type);
        net[split].storeSwitch(3, 0);
        net[split].storeSwitch(1, 1);
        EXPECT_EQ(net.frame(0.25f), 0.25f) << static_cast<int>(type);
    }
}

// Host parameters may drive an IN jump-target setting; whatever they store
// there (clamped to [0, 1]) must not send the frame backwards or loop it.
TEST(InRoutine, ParameterOnAJumpTargetNeverLeadsBackwards) {
    for (const float written : {0.0f, -0.0f, 0.5f, 1.0f, 7.0f, -3.0f}) {
        Network net;
        const auto in = net.add(In), out = net.add(Out);
        net.wire(in, 0, out, 0);
        net.wire(in, 1, out, 1);
        ASSERT_TRUE(net.compile());
        setLevels(net[out], 0.25f);
        EXPECT_EQ(net.frame(0.5f), 1.0f);

        for (const int muted : {0, 1}) {
            net[in].storeSwitch(muted, 1);
            net[in].setValue(muted, written);
        }
        // Both IN triples ignore the bad jump and leave their pins alone; the
        // frame still ends, running every OUT triple once on the old values.
        EXPECT_EQ(net.frame(0.25f), 1.0f) << written;
        EXPECT_EQ(net.pin(out, 0).value, 0.5f) << written;
    }
}

TEST(OutRoutine, LevelScalesByFourAndSwitchesTwoToSevenMute) {
    struct Case {
        int input;
        float level;
        std::uint8_t switchValue;
        float added;
    };
    const Case cases[] = {
        {0, 0.25f, 0, 0.5f}, {3, 0.25f, 0, 0.5f}, {2, 1.0f, 0, 2.0f},
        {7, 0.0f, 0, 0.0f},  {0, 0.25f, 1, 0.5f},  // soft clip switch, not a mute
        {1, 1.0f, 1, 2.0f},                        // dither switch, not a mute
        {2, 0.25f, 1, 0.0f}, {5, 1.0f, 3, 0.0f},  {7, 0.25f, 1, 0.0f},
    };
    for (const Case& c : cases) {
        Rig rig(Out);
        Pin& own = *rig.module.pins[c.input];
        own.value = 0.5f;
        own.valueRight = -0.25f;
        rig.module.storeSetting(c.input, c.level);
        rig.module.storeSwitch(c.input, c.switchValue);
        rig.registers.outputLeft = 0.125f;
        rig.registers.outputRight = 0.125f;
        rig.registers.stereoSignal = true;

        EXPECT_EQ(outRoutine(rig.module, own, c.input, 3), 3);
        EXPECT_EQ(rig.registers.outputLeft, 0.125f + c.added) << c.input << " " << c.level;
        EXPECT_EQ(rig.registers.outputRight, 0.125f - c.added / 2.0f) << c.input << " " << c.level;

        rig.registers.stereoSignal = false;
        rig.registers.outputRight = 0.0f;
        outRoutine(rig.module, own, c.input, 3);
        EXPECT_EQ(rig.registers.outputRight, 0.0f) << "mono adds nothing to the right";
    }
}

// A two-input design: IN makes the signal stereo; a St.Split branch is mono
// from there on.
TEST(StereoFlag, StereoSplitMakesItsBranchesMono) {
    Network net;
    const auto in = net.add(In), out = net.add(Out), split = net.add(StSplit);
    net.wire(in, 1, out, 2);
    net.wire(in, 0, split, 0);
    net.wire(split, 1, out, 0);
    net.wire(split, 2, out, 1);
    ASSERT_TRUE(net.compile());
    setLevels(net[out], 0.25f);
    net.design.registers.stereoInput = true;

    EXPECT_EQ(net.frame(0.5f, 0.25f), 0.5f + 0.25f + 0.5f);
    EXPECT_EQ(net.design.registers.outputRight, 0.25f);
    EXPECT_FALSE(net.design.registers.stereoSignal);
    EXPECT_EQ(net.pin(out, 1).valueRight, 0.0f);
}

// St.Split then St.Reunify with the wires crossed swaps the channels, and
// the reunified signal is stereo again.
TEST(StereoFlag, ReunifyMakesTheSignalStereoAgain) {
    Network net;
    const auto in = net.add(In), out = net.add(Out), split = net.add(StSplit), join = net.add(StReunify);
    net.wire(in, 0, split, 0);
    net.wire(split, 2, join, 0);
    net.wire(split, 1, join, 1);
    net.wire(join, 2, out, 0);
    ASSERT_TRUE(net.compile());
    setLevels(net[out], 0.25f);
    net.design.registers.stereoInput = true;

    EXPECT_EQ(net.frame(0.5f, 0.25f), 0.25f);
    EXPECT_EQ(net.design.registers.outputRight, 0.5f);
    EXPECT_TRUE(net.design.registers.stereoSignal);
}

TEST(StereoReunifyRoutine, TagDecidesTheFlagAndLeftComesFromInLeft) {
    for (const std::uint8_t tag : {0, 1}) {
        Rig rig(StReunify);
        rig.module.pins[0]->value = 0.0f;  // unlinked "In Left" after a reset
        rig.module.pins[1]->value = 0.75f;
        rig.module.pins[1]->valueRight = 0.3f;
        rig.registers.stereoSignal = tag == 0;

        EXPECT_EQ(stereoReunifyRoutine(rig.module, rig.target, tag, 3), 3);
        EXPECT_EQ(rig.target.value, 0.0f);
        EXPECT_EQ(rig.target.valueRight, 0.75f);
        EXPECT_EQ(rig.registers.stereoSignal, tag == 1);
    }
}

TEST(ConvertRoutine, MapsAudioToControlWithoutClamping) {
    struct Case {
        float in, out;
    };
    const Case cases[] = {{-1.0f, 0.0f}, {0.0f, 0.5f}, {1.0f, 1.0f}, {2.0f, 1.5f}, {-3.0f, -1.0f}};
    for (const Case& c : cases) {
        for (const std::int32_t channel : {0, 1}) {
            Rig rig(Convert);
            rig.module.pins[0]->value = channel == 0 ? c.in : 9.0f;
            rig.module.pins[0]->valueRight = channel == 0 ? 9.0f : c.in;
            rig.registers.stereoSignal = true;

            EXPECT_EQ(convertRoutine(rig.module, rig.target, channel, 3), 3);
            EXPECT_EQ(bits(rig.target.value), bits(c.out)) << c.in << " channel " << channel;
            EXPECT_EQ(rig.target.valueRight, Untouched);
            EXPECT_TRUE(rig.registers.stereoSignal);
        }
    }
}

TEST(StereoSplitRoutine, PicksTheChannelByTagAndClearsTheRightWord) {
    for (const std::int32_t channel : {0, 1}) {
        Rig rig(StSplit);
        rig.module.pins[0]->value = 0.5f;
        rig.module.pins[0]->valueRight = -0.25f;
        rig.registers.stereoSignal = true;

        EXPECT_EQ(stereoSplitRoutine(rig.module, rig.target, channel, 3), 3);
        EXPECT_EQ(rig.target.value, channel == 0 ? 0.5f : -0.25f);
        EXPECT_EQ(bits(rig.target.valueRight), bits(0.0f));
        EXPECT_FALSE(rig.registers.stereoSignal);
    }
}

TEST(LineSplitRoutine, RightWordIsCopiedOnlyForStereoAudio) {
    struct Case {
        ModuleType type;
        ModuleRoutine routine;
        bool stereo;
        float right;
    };
    const Case cases[] = {
        {ALSplit, audioSplitRoutine, false, Untouched},
        {ALSplit, audioSplitRoutine, true, -0.25f},
        {CLSplit, controlSplitRoutine, true, Untouched},
    };
    for (const Case& c : cases) {
        Rig rig(c.type);
        rig.module.pins[0]->value = 0.5f;
        rig.module.pins[0]->valueRight = -0.25f;
        rig.registers.stereoSignal = c.stereo;

        EXPECT_EQ(c.routine(rig.module, rig.target, 4, 3), 3);
        EXPECT_EQ(rig.target.value, 0.5f);
        EXPECT_EQ(rig.target.valueRight, c.right) << static_cast<int>(c.type) << " stereo " << c.stereo;
    }
}

// A muted output goes on at the end of its branch when that is a forward
// triple boundary inside the list, and at the next triple otherwise.
TEST(LineSplitRoutine, MutedOutputReturnsItsJumpTargetOnlyWhenValid) {
    struct Case {
        float stored;
        std::int32_t next;
    };
    const Case cases[] = {{12.0f, 12}, {6.0f, 6}, {3.0f, 6}, {13.0f, 6}, {33.0f, 6}, {-0.0f, 6}, {std::nanf(""), 6}};
    for (const Case& c : cases) {
        Rig rig(ALSplit);
        rig.registers.operationCount = 30;
        rig.module.storeSwitch(2, 1);
        rig.module.settings[2] = c.stored;
        EXPECT_EQ(audioSplitRoutine(rig.module, rig.target, 2, 6), c.next) << c.stored;
        EXPECT_EQ(rig.target.value, Untouched);
    }
}

}  // namespace
}  // namespace morvane
