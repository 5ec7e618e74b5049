/*
 * Drives the VST2 plug-in shell as a host would, through the function pointers and fields of an
 * AEffect, and checks return codes, text replies and engine state. Each test starts from a
 * passThrough design and hands the builder to Hosted, which loads it, wraps it in an EffectObject
 * and sends effClose on destruction. Changes to the builder must come before Hosted is
 * constructed, because the design is loaded there. Where the descriptor reveals too little, a test
 * looks past it with object() and reads the design directly.
 */
#include "formats/vst2/vst_adapter.h"

#include <gtest/gtest.h>
#include <strings.h>

#include <cstring>
#include <memory>
#include <string>

#include "tests/plugin/shell_fixtures.h"

namespace morvane {
namespace {

using test::DesignBuilder;

// A descriptor as a host holds it; closing goes through the dispatcher.
struct Hosted {
    AEffect* effect;
    explicit Hosted(const DesignBuilder& b)
        : effect(newVstEffect(std::make_unique<EffectObject>(test::loadBuilt(b)))) {}
    // Ownership went to the adapter with the unique_ptr, so effClose is how this struct gives the
    // effect back. The pointer must not be used afterwards.
    ~Hosted() {
        if (effect) effect->dispatcher(effect, effClose, 0, 0, nullptr, 0.0f);
    }
    std::intptr_t call(std::int32_t opcode, std::int32_t index = 0, std::intptr_t value = 0, void* ptr = nullptr,
                       float opt = 0.0f) {
        return effect->dispatcher(effect, opcode, index, value, ptr, opt);
    }
    // The '#' fill makes an opcode that writes nothing show up as a run of '#' instead of an empty
    // string. The terminator in the last byte keeps the conversion to std::string inside the
    // buffer even then.
    std::string text(std::int32_t opcode, std::int32_t index = 0) {
        char buffer[256];
        std::memset(buffer, '#', sizeof buffer);
        buffer[255] = '\0';
        call(opcode, index, 0, buffer);
        return buffer;
    }
    EffectObject& object() { return *effectObjectOf(effect); }
};

TEST(VstDescriptor, CarriesTheDesignAndTheBaseDefaults) {
    DesignBuilder b = test::passThrough(2, 2);
    b.design().uniqueId = 0x45636831;
    b.design().programCount = 3;
    b.parameter("Second");
    Hosted h(b);
    const AEffect& e = *h.effect;
    EXPECT_EQ(e.magic, 0x56737450);
    EXPECT_EQ(e.numPrograms, 3);
    // One parameter comes from passThrough and the other from "Second" above.
    EXPECT_EQ(e.numParams, 2);
    EXPECT_EQ(e.numInputs, 2);
    EXPECT_EQ(e.numOutputs, 2);
    EXPECT_EQ(e.flags, effFlagsCanMono | effFlagsCanReplacing);
    EXPECT_EQ(e.uniqueID, 0x45636831);
    EXPECT_EQ(e.version, 1);
    EXPECT_EQ(e.ioRatio, 1.0f);
    EXPECT_EQ(e.initialDelay, 0);
    EXPECT_NE(e.process, nullptr);
    EXPECT_NE(e.processReplacing, nullptr);
    // In VST2 process adds to the output buffers while processReplacing overwrites them, so one
    // function cannot serve as both.
    EXPECT_NE(reinterpret_cast<void*>(e.process), reinterpret_cast<void*>(e.processReplacing));
    EXPECT_EQ(e.flags & effFlagsCanDoubleReplacing, 0);

    DesignBuilder plain = test::passThrough(1, 1);
    plain.design().canMono = 0;
    plain.design().canReplacing = 0;
    // The temporary Hosted lives until the end of the full expression, so the effect is still open
    // while its flags are read.
    EXPECT_EQ(Hosted(plain).effect->flags, 0);
}

TEST(VstDispatcher, BaseAnswers) {
    Hosted h(test::passThrough(1, 1));
    char query[] = "sendVstEvents";
    EXPECT_EQ(h.call(effCanDo, 0, 0, query), 0);
    EXPECT_EQ(h.call(effGetVstVersion), 2300);
    EXPECT_EQ(h.call(effKeysRequired), 1);
    EXPECT_EQ(h.call(effGetPlugCategory), 1);
    EXPECT_EQ(h.call(effGetVendorVersion), 1001);
    EXPECT_EQ(h.call(effGetProgram), 0);
    // Opcodes the shell does not act on answer 0, as do numbers outside the opcode range. The
    // non-null query rules out a 0 that comes merely from a missing pointer.
    for (std::int32_t opcode : {std::int32_t{effIdentify}, std::int32_t{effGetChunk}, std::int32_t{effProcessEvents},
                                std::int32_t{effGetTailSize}, std::int32_t{effStartProcess},
                                std::int32_t{effSetProcessPrecision}, std::int32_t{9999}, std::int32_t{-1}}) {
        EXPECT_EQ(h.call(opcode, 0, 0, query), 0) << opcode;
    }
    EXPECT_EQ(h.call(effOpen), 0);
    EXPECT_EQ(h.text(effGetEffectName), "Test");
    EXPECT_EQ(h.text(effGetParamLabel), " ");
    EXPECT_EQ(h.text(effGetParamName), "Level");
    // The default of 0.25 set by passThrough, shown as a percentage.
    EXPECT_EQ(h.text(effGetParamDisplay), "25.000 %");
    EXPECT_EQ(h.call(effCanBeAutomated, 0), 1);
    // The design has one parameter, so index 1 is the first one past the end.
    EXPECT_EQ(h.call(effCanBeAutomated, 1), 0);
}

TEST(VstDispatcher, RateBlockSizeAndResumeInAnyOrder) {
    Hosted h(test::passThrough(1, 1));
    EngineRegisters& registers = h.object().design().registers;
    EXPECT_EQ(h.object().sampleRate(), 44100.0f);
    EXPECT_EQ(h.object().blockSize(), 1024);

    h.call(effSetSampleRate, 0, 0, nullptr, 48000.5f);
    h.call(effSetBlockSize, 0, 256);
    EXPECT_EQ(registers.sampleRate, 0u);  // stored only
    EXPECT_EQ(h.object().blockSize(), 256);
    // Switching off does not pass the stored rate on; the registers change at the switch to 1
    // below, where 48000.5 arrives as 48000.
    h.call(effMainsChanged, 0, 0);
    EXPECT_EQ(registers.sampleRate, 0u);
    h.call(effMainsChanged, 0, 1);
    EXPECT_EQ(registers.sampleRate, 48000u);
    h.call(effMainsChanged, 0, 0);
    // A rate set while switched off replaces the stored one and takes effect at the next switch
    // on.
    h.call(effSetSampleRate, 0, 0, nullptr, 96000.0f);
    h.call(effMainsChanged, 0, 1);
    EXPECT_EQ(registers.sampleRate, 96000u);
}

TEST(VstDispatcher, ProgramsOnlyWithinTheTable) {
    DesignBuilder b = test::passThrough(1, 1);
    b.design().programCount = 2;
    Hosted h(b);
    // With two programs, 0 and 1 are valid. A number below, just past or far beyond them leaves
    // program 0 selected.
    for (std::intptr_t number : {std::intptr_t{-1}, std::intptr_t{2}, std::intptr_t{1} << 40}) {
        h.call(effSetProgram, 0, number);
        EXPECT_EQ(h.call(effGetProgram), 0) << number;
    }
    h.call(effSetProgram, 0, 1);
    EXPECT_EQ(h.call(effGetProgram), 1);
    EXPECT_EQ(h.text(effGetProgramName), "Default 2");

    char name[] = "A name of far more than twenty-four bytes";
    // Names are cut to 23 characters plus the terminator, 24 bytes in total. "A name of far more
    // than" is exactly 23 characters, so the terminator lands in buffer[23] and buffer[24] keeps
    // its '#'. The 40-byte buffer leaves room to notice a longer write.
    h.call(effSetProgramName, 0, 0, name);
    char buffer[40];
    std::memset(buffer, '#', sizeof buffer);
    h.call(effGetProgramName, 0, 0, buffer);
    EXPECT_STREQ(buffer, "A name of far more than");
    EXPECT_EQ(buffer[24], '#');

    // Program 1 is current and was the one renamed, so program 0 still has its default name, which
    // carries no number.
    EXPECT_EQ(h.call(effGetProgramNameIndexed, 0, 0, buffer), 1);
    EXPECT_STREQ(buffer, "Default");
    EXPECT_EQ(h.call(effGetProgramNameIndexed, 2, 0, buffer), 0);
    EXPECT_EQ(h.call(effCopyProgram, 0), 1);
    EXPECT_EQ(h.call(effCopyProgram, 2), 0);
}

TEST(VstDispatcher, ParametersThroughTheDescriptor) {
    DesignBuilder b = test::passThrough(1, 1);
    b.param(0).valueKind = 4;  // milliseconds
    Hosted h(b);
    // Values are shown in thousandths here: 0.125 reads as 125.0 msec., and the typed 250 comes
    // back as 0.25.
    h.effect->setParameter(h.effect, 0, 0.125f);
    EXPECT_EQ(h.effect->getParameter(h.effect, 0), 0.125f);
    EXPECT_EQ(h.text(effGetParamDisplay, 0), "125.0 msec.");
    char typed[] = "250 msec.";
    EXPECT_EQ(h.call(effString2Parameter, 0, 0, typed), 1);
    EXPECT_EQ(h.effect->getParameter(h.effect, 0), 0.25f);
    // A null text is answered with 1 but leaves the value alone.
    EXPECT_EQ(h.call(effString2Parameter, 0, 0, nullptr), 1);
    EXPECT_EQ(h.effect->getParameter(h.effect, 0), 0.25f);
    EXPECT_EQ(h.effect->getParameter(h.effect, 7), 0.0f);
}

// Our tools' setting audition goes through the vendor call under our tag
// only; anything else there, or a module the design lacks, changes nothing.
TEST(VstDispatcher, ModuleValuesOnlyUnderTheToolsTag) {
    Hosted h(test::passThrough(1, 1));
    const float before = h.object().design().module(1)->setting(0);
    // The value packs module * 16 + slot, so 16 means module 1, slot 0. The index is 0 instead of
    // the tag, so the call is refused.
    EXPECT_EQ(h.call(effVendorSpecific, 0, 1 * 16 + 0, nullptr, 0.5f), 0);
    EXPECT_EQ(h.object().design().module(1)->setting(0), before);
    // 200 * 16 names module 200, which this two-module design does not have; the negative value
    // below is refused as well.
    EXPECT_EQ(h.call(effVendorSpecific, ModuleValueTag, 200 * 16, nullptr, 0.5f), 0);
    EXPECT_EQ(h.call(effVendorSpecific, ModuleValueTag, -1, nullptr, 0.5f), 0);
    EXPECT_EQ(h.call(effVendorSpecific, ModuleValueTag, 1 * 16 + 0, nullptr, 0.5f), 1);
    EXPECT_EQ(h.object().design().module(1)->setting(0), 0.5f);
    // Slot 9 of module 1 reaches switch 1 rather than a setting, and the float 3.0 is stored as
    // the integer 3.
    EXPECT_EQ(h.call(effVendorSpecific, ModuleValueTag, 1 * 16 + 9, nullptr, 3.0f), 1);
    EXPECT_EQ(h.object().design().module(1)->switchValue(1), 3);
}

// A list parameter's display is one of its entries; typed back, in any case,
// it selects that entry, so display, typed entry and display agree.
TEST(VstDispatcher, ListParameterTakesItsEntriesTyped) {
    DesignBuilder b = test::passThrough(1, 1);
    b.param(0).mode = 3;
    b.param(0).invertMask = 3;  // entry count
    b.param(0).entries = "Low,Mid,High";
    Hosted h(b);
    // Consecutive entries differ, so a typed text that was ignored would leave the previous entry
    // showing. "MID" comes last because the check after the loop relies on it.
    for (const char* entry : {"High", "low", "MID"}) {
        std::string typed = entry;
        EXPECT_EQ(h.call(effString2Parameter, 0, 0, typed.data()), 1) << entry;
        const std::string shown = h.text(effGetParamDisplay, 0);
        // The display uses the design's spelling, so typing "low" shows "Low"; hence the
        // comparison without case.
        EXPECT_TRUE(strcasecmp(shown.c_str(), entry) == 0) << entry << " shows " << shown;
        typed = shown;
        EXPECT_EQ(h.call(effString2Parameter, 0, 0, typed.data()), 1);
        EXPECT_EQ(h.text(effGetParamDisplay, 0), shown);
    }
    // "Higher" starts with a valid entry but is not one, so the selection stays at "Mid" from the
    // last pass.
    std::string unknown = "Higher";
    h.call(effString2Parameter, 0, 0, unknown.data());
    EXPECT_EQ(h.text(effGetParamDisplay, 0), "Mid");
}

TEST(VstDispatcher, NullEffectObjectOrTextIsHarmless) {
    Hosted h(test::passThrough(1, 1));
    // Hosts write their reserved words and user pointer freely.
    h.effect->resvd1 = -1;
    h.effect->resvd2 = 12345;
    h.effect->user = h.effect;
    EXPECT_EQ(h.call(effGetVstVersion), 2300);

    // These opcodes read or write text through the pointer, so a null one must give 0 before it is
    // touched.
    for (std::int32_t opcode :
         {effGetProgramName, effSetProgramName, effGetParamLabel, effGetParamDisplay, effGetParamName, effGetEffectName,
          effGetVendorString, effGetProductString, effGetProgramNameIndexed, effCanDo}) {
        EXPECT_EQ(h.call(opcode, 0, 0, nullptr), 0) << opcode;
    }

    // The same sample serves as input and output, so a processing call that did run could change
    // it. The last check expects 0.5 still.
    float sample = 0.5f;
    float* buffers[] = {&sample};
    EXPECT_EQ(h.effect->dispatcher(nullptr, effGetVstVersion, 0, 0, nullptr, 0.0f), 0);
    h.effect->process(nullptr, buffers, buffers, 1);
    h.effect->processReplacing(nullptr, buffers, buffers, 1);
    h.effect->setParameter(nullptr, 0, 1.0f);
    EXPECT_EQ(h.effect->getParameter(nullptr, 0), 0.0f);

    // The copy shares the function pointers but has no object. Clearing the pointer in the copy
    // leaves the real effect intact for Hosted to close.
    AEffect orphan = *h.effect;
    orphan.object = nullptr;
    EXPECT_EQ(orphan.dispatcher(&orphan, effGetVstVersion, 0, 0, nullptr, 0.0f), 0);
    EXPECT_EQ(orphan.dispatcher(&orphan, effClose, 0, 0, nullptr, 0.0f), 0);
    orphan.processReplacing(&orphan, buffers, buffers, 1);
    // This entry point is filled in even though the descriptor does not set
    // effFlagsCanDoubleReplacing, so it has to cope with a missing object too.
    orphan.processDoubleReplacing(&orphan, nullptr, nullptr, 1);
    EXPECT_EQ(sample, 0.5f);
}

}  // namespace
}  // namespace morvane
