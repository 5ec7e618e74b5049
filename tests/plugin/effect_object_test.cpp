/*
 * Checks the effect object from the host's side: a builder describes a design, loadBuilt turns it
 * into a loaded one, and an EffectObject made from that is driven through its public calls while
 * module settings, switches and program records are read back. The main path under test runs from
 * a parameter's stored value through its routing to the modules it targets, with the current
 * program keeping the values set. Other tests cover program switching and copying, texts cut to a
 * buffer, and what a new sample rate or a callback resets. Builder edits come before the effect is
 * made, since it is built from loadBuilt's result.
 */
#include "plugin/effect_object.h"

#include <gtest/gtest.h>

#include <bit>
#include <cstring>
#include <string>
#include <vector>

#include "design/parameters.h"
#include "network/module_catalogue.h"
#include "modules/module_classes.h"
#include "tests/plugin/shell_fixtures.h"
#include "tests/kit/captured_messages.h"
#include "values/value_text.h"

namespace morvane {
namespace {

using test::DesignBuilder;

// IN -> OUT plus four C.Adjust modules (ids 10..13, not wired) whose
// settings and switches parameters can drive and tests can read.
struct RoutingDesign {
    DesignBuilder b = test::passThrough(1, 1);
    // Positions in the design's module table, not the ids 10 to 13; design().module() and
    // settingOf take these.
    std::size_t adjust[4];
    RoutingDesign() {
        for (int t = 0; t < 4; ++t) adjust[t] = b.module(ModuleType::CAdjust, static_cast<std::uint16_t>(10 + t));
    }
    // An index from 0 to 7 addresses a setting and one from 8 to 15 a switch, so 9 means switch 1.
    std::size_t parameterOnAll(const char* name, float value, std::uint8_t index) {
        const auto p = b.parameter(name, value);
        for (int t = 0; t < 4; ++t) b.target(p, adjust[t], index);
        return p;
    }
};

// Dereferences the module without a check, so the position must exist in the loaded design.
float settingOf(EffectObject& effect, std::size_t module, int index) {
    return effect.design().module(module)->setting(index);
}

// Each target receives value / divisor + offset; target 1 adds offset2 and target 2 adds offset3,
// and a target whose mask bit is set gets one minus the result. For 1.0 the base is 0.5 + 0.25 =
// 0.75, which gives 0.85 and 0.875 on targets 1 and 2, and 1 - 0.75 = 0.25 on the inverted ones.
TEST(EffectParameters, ContinuousRoutingScalesOffsetsAndInverts) {
    RoutingDesign d;
    const auto p = d.parameterOnAll("Sweep", 0.0f, 0);
    DlxParameterRecord& r = d.b.param(p);
    r.divisor = 2.0f;
    r.offset = 0.25f;
    r.offset2 = 0.1f;
    r.offset3 = 0.125f;
    // Binary 1001: bits 0 and 3 invert the first and last targets, the two without an offset of
    // their own.
    r.invertMask = 9;
    EffectObject effect(test::loadBuilt(d.b));

    struct Case {
        float value;
        float expected[4];
    };
    const Case cases[] = {
        {1.0f, {0.25f, 0.85f, 0.875f, 0.25f}},
        {0.5f, {0.5f, 0.6f, 0.625f, 0.5f}},
    };
    for (const Case& c : cases) {
        effect.setParameter(static_cast<std::int32_t>(p), c.value);
        for (int t = 0; t < 4; ++t)
            EXPECT_FLOAT_EQ(settingOf(effect, d.adjust[t], 0), c.expected[t]) << c.value << " target " << t;
    }
}

TEST(EffectParameters, ListPicksTheEntryColumnOfEveryTarget) {
    RoutingDesign d;
    const auto three = d.b.parameter("Three", 0.0f);
    d.b.target(three, d.adjust[0], 0).target(three, d.adjust[1], 0);
    d.b.param(three).mode = 3;
    d.b.param(three).invertMask = 3;  // entry count
    // One run of entries per target, in target order: 0.1 to 0.3 belong to the first target and
    // 0.4 to 0.6 to the second, so entry 1 sends 0.2 and 0.5.
    d.b.param(three).setListFloats({0.1f, 0.2f, 0.3f, 0.4f, 0.5f, 0.6f});
    const auto one = d.b.parameter("One", 0.0f);
    d.b.target(one, d.adjust[2], 1);
    d.b.param(one).mode = 3;
    d.b.param(one).invertMask = 1;  // counts as two entries
    d.b.param(one).setListFloats({0.7f, 0.8f});
    EffectObject effect(test::loadBuilt(d.b));

    struct Case {
        float value;
        float first, second;
    };
    const Case cases[] = {{0.09f, 0.1f, 0.4f}, {0.1f, 0.2f, 0.5f},  {0.25f, 0.3f, 0.6f},
                          {0.35f, 0.3f, 0.6f}, {-0.5f, 0.1f, 0.4f}, {7.0f, 0.3f, 0.6f}};
    for (const Case& c : cases) {
        effect.setParameter(static_cast<std::int32_t>(three), c.value);
        EXPECT_EQ(settingOf(effect, d.adjust[0], 0), c.first) << c.value;
        EXPECT_EQ(settingOf(effect, d.adjust[1], 0), c.second) << c.value;
    }
    // 0.15 picks entry 1, which exists only because a count of one is treated as two.
    effect.setParameter(static_cast<std::int32_t>(one), 0.15f);
    EXPECT_EQ(settingOf(effect, d.adjust[2], 1), 0.8f);
}

TEST(EffectParameters, ByteTableReachesSwitches) {
    RoutingDesign d;
    const auto p = d.b.parameter("Mode", 0.0f);
    d.b.target(p, d.adjust[0], 9).target(p, d.adjust[1], 10);
    d.b.param(p).mode = 3;
    d.b.param(p).invertMask = 2;
    // Same layout as the float list: 0 and 1 are the first target's entries, 7 and 0 the second's.
    // Entry 0 therefore sends 0 and 7, and entry 1 sends 1 and 0.
    d.b.param(p).setListBytes({0, 1, 7, 0});
    EffectObject effect(test::loadBuilt(d.b));
    Module& first = *effect.design().module(d.adjust[0]);
    Module& second = *effect.design().module(d.adjust[1]);

    effect.setParameter(static_cast<std::int32_t>(p), 0.0f);
    EXPECT_EQ(first.getValue(9), 0.0f);
    EXPECT_EQ(second.getValue(10), 7.0f);
    effect.setParameter(static_cast<std::int32_t>(p), 0.1f);
    EXPECT_EQ(first.getValue(9), 1.0f);
    EXPECT_EQ(second.getValue(10), 0.0f);
}

// Loaded designs never hold such targets (the loader leaves them unbound),
// so the routing is shown a hand-made parameter.
TEST(EffectParameters, UnboundTargetsAndUndefinedIndexesReceiveNothing) {
    // Declared before the module that is given its address, so it is destroyed after it.
    EngineRegisters registers;
    std::unique_ptr<Module> module(newModuleOfType(static_cast<int>(ModuleType::CAdjust), &registers));
    ASSERT_TRUE(module);
    // Values that differ from what the parameter would send, so that a stray write shows.
    module->settings[0] = 0.5f;
    module->switches[0] = 3;

    Parameter p;
    p.value = 0.0f;
    p.targetCount = 4;
    p.targets[1] = module.get();
    p.targetIndex[1] = 16;  // above 15: neither a setting nor a switch
    p.targets[3] = module.get();
    p.targetIndex[3] = 200;
    applyParameter(p);  // targets 0 and 2 are null
    EXPECT_EQ(module->settings[0], 0.5f);
    EXPECT_EQ(module->switches[0], 3);

    p.mode = 3;
    p.invertMask = 0;  // a list without entries has nothing to send
    // Index 8 is switch 0 on a real module, so only the empty list can hold the value back here.
    p.targets[0] = module.get();
    p.targetIndex[0] = 8;
    applyParameter(p);
    EXPECT_EQ(module->switches[0], 3);
}

TEST(EffectParameters, ValuesAreStoredUnclampedAndOutOfRangeIndexesIgnored) {
    DesignBuilder b = test::passThrough(1, 1);
    EffectObject effect(test::loadBuilt(b));
    effect.setParameter(0, 1.5f);
    EXPECT_EQ(effect.getParameter(0), 1.5f);
    EXPECT_EQ(effect.programs()[0].values[0], 1.5f);
    EXPECT_EQ(settingOf(effect, 1, 0), 1.0f);  // the module clamps, the parameter does not

    // The design has one parameter, so 1 is already the first index past the end.
    for (std::int32_t index : {-1, 1, 64}) {
        effect.setParameter(index, 0.75f);
        EXPECT_EQ(effect.getParameter(index), 0.0f);
        // Filled beforehand, so an empty result proves that the call wrote the terminator for an
        // unknown index and did not just leave the buffer alone.
        char name[24] = "x";
        effect.getParameterName(index, name, sizeof name);
        EXPECT_STREQ(name, "");
    }
    EXPECT_EQ(effect.getParameter(0), 1.5f);
}

TEST(EffectParameters, TextsNameDisplayAndTypedEntry) {
    DesignBuilder b = test::passThrough(1, 1);
    b.param(0).name = "Output Level";
    b.param(0).valueKind = Percent;
    EffectObject effect(test::loadBuilt(b));

    char buffer[24];
    effect.getParameterName(0, buffer, sizeof buffer);
    EXPECT_STREQ(buffer, "Output Level");
    effect.getParameterLabel(0, buffer, sizeof buffer);
    EXPECT_STREQ(buffer, " ");
    effect.getParameterDisplay(0, buffer, sizeof buffer);
    EXPECT_STREQ(buffer, "25.000 %");

    // Collects the messages raised from here on. The count of one further down also shows that
    // neither the null text nor the accepted "50" raised one.
    test::CapturedMessages boxes;
    // No text counts as handled: the call returns true and the value stays at 0.25.
    EXPECT_TRUE(effect.setParameterFromText(0, nullptr));
    EXPECT_EQ(effect.getParameter(0), 0.25f);
    EXPECT_TRUE(effect.setParameterFromText(0, "50"));
    EXPECT_EQ(effect.getParameter(0), 0.5f);
    EXPECT_EQ(settingOf(effect, 1, 0), 0.5f);
    EXPECT_EQ(effect.programs()[0].values[0], 0.5f);

    EXPECT_FALSE(effect.setParameterFromText(0, "loud"));
    EXPECT_EQ(effect.getParameter(0), 0.5f);
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes.all()[0].text, IncompatibleValueText);
    EXPECT_FALSE(effect.setParameterFromText(5, "50"));
}

TEST(EffectParameters, DisplayIsCutToTheBuffer) {
    DesignBuilder b = test::passThrough(1, 1);
    b.param(0).mode = 3;
    b.param(0).invertMask = 2;
    b.param(0).entries = "A very long first entry name!,B";
    b.param(0).value = 0.0f;
    EffectObject effect(test::loadBuilt(b));
    char buffer[32];
    // The marker fill reveals a write past the 24 bytes the call is told about: 23 characters and
    // the terminator fit, and buffer[24] must still be '#'.
    std::memset(buffer, '#', sizeof buffer);
    effect.getParameterDisplay(0, buffer, 24);
    EXPECT_STREQ(buffer, "A very long first entry");
    EXPECT_EQ(buffer[24], '#');
}

struct ProgramDesign {
    DesignBuilder b = test::passThrough(1, 1);
    // Offset becomes parameter 1, after the pass-through's own, and the C.Adjust module lands at
    // position 2 despite its id of 10; the program tests use both numbers directly.
    ProgramDesign(std::uint8_t programs) {
        b.design().programCount = programs;
        const auto adjust = b.module(ModuleType::CAdjust, 10);
        b.setting(adjust, 0, 0.9f);  // the record's value, replaced by program 0
        b.target(b.parameter("Offset", 0.3f), adjust, 0);
    }
};

// Each program starts with the parameters' loaded values, and program 0 is then sent to the
// modules, so the module's own 0.9 gives way to Offset's 0.3.
TEST(EffectPrograms, ConstructionNamesProgramsAndAppliesProgramZero) {
    ProgramDesign d(5);
    EffectObject effect(test::loadBuilt(d.b));
    ASSERT_EQ(effect.programCount(), 5);
    for (const Program& program : effect.programs()) {
        EXPECT_STREQ(program.name, "Default");
        EXPECT_EQ(program.values, (std::vector<float>{0.25f, 0.3f}));
    }
    EXPECT_EQ(effect.currentProgram(), 0);
    EXPECT_EQ(settingOf(effect, 2, 0), 0.3f);
}

TEST(EffectPrograms, NamesShowTheirNumberOnlyWhileDefault) {
    ProgramDesign d(5);
    EffectObject effect(test::loadBuilt(d.b));
    char name[24];

    effect.setProgram(4);
    effect.getProgramName(name, sizeof name);
    // Program 4 shows as 5 because the shown number counts from one; getProgramNameAt returns the
    // stored name without it.
    EXPECT_STREQ(name, "Default 5");
    ASSERT_TRUE(effect.getProgramNameAt(4, name, sizeof name));
    EXPECT_STREQ(name, "Default");
    EXPECT_FALSE(effect.getProgramNameAt(5, name, sizeof name));
    EXPECT_FALSE(effect.getProgramNameAt(-1, name, sizeof name));

    // Only the exact name "Default" gets a number; one that merely begins with it is shown as it
    // is.
    effect.setProgramName("Default2");
    effect.getProgramName(name, sizeof name);
    EXPECT_STREQ(name, "Default2");

    effect.setProgramName("A name far longer than twenty-three");
    effect.getProgramName(name, sizeof name);
    // The trailing space is the 23rd character, the last that fits beside the terminator in 24
    // bytes.
    EXPECT_STREQ(name, "A name far longer than ");
    EXPECT_EQ(std::strlen(effect.programs()[4].name), 23u);
}

TEST(EffectPrograms, CopyThenSwitchRestoresTheSourceValues) {
    ProgramDesign d(5);
    EffectObject effect(test::loadBuilt(d.b));
    // A parameter change is also written to the current program, here program 0, which makes 0.6
    // part of what copyProgram later takes along with the name.
    effect.setParameter(1, 0.6f);
    effect.setProgramName("Bright");
    effect.setProgram(3);
    effect.setParameter(1, 0.1f);
    EXPECT_EQ(settingOf(effect, 2, 0), 0.1f);

    effect.setProgram(0);
    ASSERT_TRUE(effect.copyProgram(3));
    EXPECT_EQ(effect.currentProgram(), 0);  // copying neither switches nor applies
    // Changes the source after the copy: program 3 must still give 0.6, so the two do not share
    // their values.
    effect.setParameter(1, 0.2f);
    effect.setProgram(3);
    EXPECT_EQ(effect.getParameter(1), 0.6f);
    EXPECT_EQ(settingOf(effect, 2, 0), 0.6f);
    EXPECT_STREQ(effect.programs()[3].name, "Bright");

    EXPECT_FALSE(effect.copyProgram(5));
    EXPECT_FALSE(effect.copyProgram(-1));
    for (std::int32_t number : {-1, 5}) {
        effect.setProgram(number);
        EXPECT_EQ(effect.currentProgram(), 3);
    }
}

// With an empty program table there is nothing to apply on creation or to store into, so the
// module keeps its loaded setting until a parameter is set, and setProgram(0) is ignored like any
// number out of range.
TEST(EffectPrograms, WithoutProgramsParametersStillApply) {
    ProgramDesign d(0);
    EffectObject effect(test::loadBuilt(d.b));
    EXPECT_EQ(effect.programCount(), 0);
    EXPECT_EQ(settingOf(effect, 2, 0), 0.9f);  // nothing was applied

    effect.setParameter(1, 0.4f);
    EXPECT_EQ(effect.getParameter(1), 0.4f);
    EXPECT_EQ(settingOf(effect, 2, 0), 0.4f);

    char name[24] = "untouched";
    effect.setProgramName("Any");
    effect.getProgramName(name, sizeof name);
    EXPECT_STREQ(name, "");
    EXPECT_FALSE(effect.copyProgram(0));
    EXPECT_FALSE(effect.getProgramNameAt(0, name, sizeof name));
    effect.setProgram(0);
    EXPECT_EQ(effect.getParameter(1), 0.4f);
}

// The input count sits in the high four bits and the output count in the low four: two inputs and
// one output give 0x21. Stereo input depends on the inputs alone.
TEST(EffectIdentity, ChannelModeAndStereoInputFollowTheCounts) {
    struct Case {
        std::uint8_t inputs, outputs, mode;
        bool stereoInput;
    };
    for (const Case& c :
         {Case{1, 1, 0x11, false}, Case{1, 2, 0x12, false}, Case{2, 1, 0x21, true}, Case{2, 2, 0x22, true}}) {
        EffectObject effect(test::loadBuilt(test::passThrough(c.inputs, c.outputs)));
        EXPECT_EQ(effect.channelMode(), c.mode);
        EXPECT_EQ(effect.design().registers.stereoInput, c.stereoInput);
    }
}

TEST(EffectIdentity, NamesAreCutToTheBuffer) {
    DesignBuilder b = test::passThrough(1, 1);
    b.design().effectName = "Echo Chamber";
    b.design().productName = "Morvane Echo";
    b.design().vendorName = "Morvane Audio Works Ltd";
    EffectObject effect(test::loadBuilt(b));

    char text[64];
    effect.getEffectName(text, 32);
    EXPECT_STREQ(text, "Echo Chamber");
    effect.getProductName(text, 64);
    EXPECT_STREQ(text, "Morvane Echo");
    effect.getVendorName(text, 64);
    EXPECT_STREQ(text, "Morvane Audio Works Ltd");
    // Eight bytes hold seven characters and the terminator, so the name ends after "Morvane".
    effect.getVendorName(text, 8);
    EXPECT_STREQ(text, "Morvane");
}

TEST(EffectResume, TruncatesTheRateAndResetsEveryModule) {
    DesignBuilder b = test::passThrough(1, 1);
    b.switchValue(1, 1, 1);  // dither on
    const auto delay = b.module(ModuleType::Delay, 4);
    b.setting(delay, 7, 10.0f);  // 10 ms of line, sized from the rate at reset
    EffectObject effect(test::loadBuilt(b));
    auto* out = dynamic_cast<OutModule*>(effect.design().module(1));
    ASSERT_NE(out, nullptr);

    float in[8] = {}, result[8];
    float* inputs[] = {in};
    float* outputs[] = {result};
    // Moves the dither state off its starting value; without this the check after resume would
    // pass even if nothing were reset.
    effect.render(inputs, outputs, 8);
    EXPECT_NE(out->ditherState, 22222);

    effect.resume(44100.5f);
    EXPECT_EQ(effect.design().registers.sampleRate, 44100u);
    EXPECT_EQ(out->ditherState, 22222);
    EXPECT_EQ(out->quantiseScale, 32768.0f);
    auto* line = dynamic_cast<DelayModule*>(effect.design().module(delay));
    ASSERT_NE(line, nullptr);
    // 10 ms at 44100 is 441 frames, and the line holds twice that. The result also shows that the
    // new rate is in place before the modules are reset.
    EXPECT_EQ(line->bufferLength, 882u);

    // C++ leaves the conversion of a negative number or NaN to an unsigned integer undefined, so
    // such rates have to be caught before it; they end as 0.
    for (float odd : {-5.0f, std::bit_cast<float>(0x7fc00000u)}) {
        effect.resume(odd);
        EXPECT_EQ(effect.design().registers.sampleRate, 0u) << odd;
    }
}

// An LFO switch moved from the parameter thread only posts the restart; the
// next callback carries it out before its first frame, even one of no frames.
TEST(EffectResume, AnLfoSwitchRestartsTheOscillatorAtTheNextCallback) {
    DesignBuilder b;
    const auto in = b.module(ModuleType::In);
    const auto out = b.module(ModuleType::Out);
    const auto amp = b.module(ModuleType::Vca);
    const auto lfo = b.module(ModuleType::Lfo);
    b.wire(in, 0, amp, 0).wire(lfo, 3, amp, 2).wire(amp, 1, out, 0);
    b.setting(out, 0, 0.25f);
    b.setting(lfo, 0, 0.05f).setting(lfo, 2, 0.5f);
    b.target(b.parameter("Shape", 0.0f), lfo, 8 + 5);  // 0 sine, 1 triangle
    EffectObject effect(test::loadBuilt(b));
    effect.resume(44100.0f);
    auto* oscillator = dynamic_cast<LfoModule*>(effect.design().module(lfo));
    ASSERT_NE(oscillator, nullptr);

    std::vector<float> level(333, 0.5f), result(333);
    float* inputs[] = {level.data()};
    float* outputs[] = {result.data()};
    // The first pass moves the switch from 0 to 1 and the second back to 0, so both ways of
    // rendering meet a real change.
    for (const bool replacing : {true, false}) {
        SCOPED_TRACE(replacing);
        effect.render(inputs, outputs, 333);  // into the cycle
        effect.setParameter(0, replacing ? 1.0f : 0.0f);
        // Still in mid-cycle after setParameter: the restart is pending and the oscillator has not
        // been touched yet.
        EXPECT_NE(oscillator->countdown, 0);
        EXPECT_NE(oscillator->phaseCount, 2);
        if (replacing) {
            effect.render(inputs, outputs, 0);
        } else {
            effect.renderAdding(inputs, outputs, 0);
        }
        EXPECT_EQ(oscillator->switches[5], replacing ? 1 : 0);
        EXPECT_EQ(oscillator->countdown, 0);
        EXPECT_EQ(oscillator->phaseCount, 2);
        EXPECT_EQ(oscillator->level, 1.0f);
    }
}

}  // namespace
}  // namespace morvane
