// The built plug-in library as a host sees it: identity, channel modes,
// refused loads, instances side by side and the host's calling orders.
#include <stdlib.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "formats/vst2/vst2.h"
#include "tests/plugin/host/plugin_host.h"
#include "tests/kit/design_builder.h"
#include "tests/kit/unreadable_design.h"

namespace morvane::test {
namespace {

namespace fs = std::filesystem;

// IN -> OUT with a "Level" parameter on the OUT level (0.25 = unity) and a
// list parameter on the OUT's soft-clip switch.
DesignBuilder passThrough(std::uint8_t inputs, std::uint8_t outputs, const char* name = "Through") {
    // The builder itself is returned, not its bytes, so a test can still change the id or a
    // parameter's start value before bytes() writes the design out.
    DesignBuilder b;
    b.design().effectName = name;
    b.design().productName = "Morvane Test";
    b.design().vendorName = "Morvane";
    b.design().inputCount = inputs;
    b.design().outputCount = outputs;
    b.design().programCount = 4;
    const auto in = b.module(ModuleType::In);
    const auto out = b.module(ModuleType::Out);
    b.wire(in, 0, out, 0);
    const auto level = b.parameter("Level", 0.25f);
    b.target(level, out, 0);
    b.param(level).valueKind = 0;  // percent
    const auto clip = b.parameter("Clip", 0.0f);
    b.target(clip, out, 8);
    b.param(clip).mode = 3;
    b.param(clip).invertMask = 2;
    // The entry names are what the host reads back as the parameter's display: value 0 shows
    // "Hard" and 0.1 already shows "Soft".
    b.param(clip).entries = "Hard,Soft";
    b.param(clip).setListBytes({0, 1});
    return b;
}

TEST(PluginHost, AnswersIdentityParametersAndPrograms) {
    // Declared first and so destroyed last: the effect gets its effClose while the library is
    // still mapped, and the folder goes only after the library has been let go.
    Folder folder;
    DesignBuilder b = passThrough(1, 2, "Echo");
    b.design().uniqueId = 0x4563686f;
    Library library(folder.install("Echo", b.bytes()));
    ASSERT_TRUE(library.loaded()) << library.refused();
    const Entry entry = library.entry("VSTPluginMain");
    ASSERT_NE(entry, nullptr);
    Effect fx(entry(host));
    ASSERT_NE(fx.e, nullptr);

    EXPECT_EQ(fx.e->magic, EffectMagic);
    EXPECT_EQ(fx.e->uniqueID, 0x4563686f);
    EXPECT_EQ(fx.e->numInputs, 1);
    EXPECT_EQ(fx.e->numOutputs, 2);
    // Level and Clip, in the order passThrough adds them; that order gives the host's indices 0
    // and 1 used below.
    EXPECT_EQ(fx.e->numParams, 2);
    EXPECT_EQ(fx.e->numPrograms, 4);
    EXPECT_EQ(fx.text(effGetEffectName), "Echo");
    EXPECT_EQ(fx.text(effGetProductString), "Morvane Test");
    EXPECT_EQ(fx.text(effGetVendorString), "Morvane");
    EXPECT_EQ(fx.call(effGetVendorVersion), 1001);
    EXPECT_EQ(fx.call(effGetPlugCategory), 1);

    EXPECT_EQ(fx.text(effGetParamName, 0), "Level");
    EXPECT_EQ(fx.text(effGetParamName, 1), "Clip");
    EXPECT_EQ(fx.text(effGetParamLabel, 1), " ");
    // The display shows the raw parameter value as a percentage, not the gain: 0.25 reads "25.000
    // %" although it passes the signal at unity.
    EXPECT_EQ(fx.text(effGetParamDisplay, 0), "25.000 %");
    EXPECT_EQ(fx.text(effGetParamDisplay, 1), "Hard");
    // A writable array, since the dispatcher takes a plain void pointer. The typed text is in the
    // displayed unit, so 12.5 becomes 12.5 / 100 = 0.125, which a float holds exactly.
    char typed[] = "12.5";
    EXPECT_EQ(fx.call(effString2Parameter, 0, 0, typed), 1);
    EXPECT_EQ(fx.e->getParameter(fx.e, 0), 0.125f);
    EXPECT_EQ(fx.text(effGetParamDisplay, 0), "12.500 %");
    fx.e->setParameter(fx.e, 1, 0.1f);
    EXPECT_EQ(fx.text(effGetParamDisplay, 1), "Soft");

    EXPECT_EQ(fx.text(effGetProgramName), "Default 1");
    // From here program 0 differs from the others in both name and Level (0.125), so the copy and
    // the switches below can tell which program they landed on.
    char name[] = "Quiet";
    fx.call(effSetProgramName, 0, 0, name);
    // Copies the current program, 0, into slot 2. Slot 1 is visited first and must still hold the
    // design's 0.25, so neither the edit nor the copy may spill into a neighbour.
    EXPECT_EQ(fx.call(effCopyProgram, 2), 1);
    fx.call(effSetProgram, 0, 1);
    EXPECT_EQ(fx.e->getParameter(fx.e, 0), 0.25f);
    EXPECT_EQ(fx.text(effGetProgramName), "Default 2");
    fx.call(effSetProgram, 0, 2);
    EXPECT_EQ(fx.call(effGetProgram), 2);
    EXPECT_EQ(fx.e->getParameter(fx.e, 0), 0.125f);
    EXPECT_EQ(fx.text(effGetProgramName), "Quiet");
    char indexed[32] = {};
    EXPECT_EQ(fx.call(effGetProgramNameIndexed, 3, 0, indexed), 1);
    // The indexed query gives the bare name, while effGetProgramName adds the number to an unnamed
    // current program, as in "Default 2" above.
    EXPECT_STREQ(indexed, "Default");
}

TEST(PluginHost, PlaysEveryChannelModeReplacingAndAdding) {
    struct Mode {
        std::uint8_t inputs, outputs;
    };
    for (const Mode m : {Mode{1, 1}, Mode{1, 2}, Mode{2, 1}, Mode{2, 2}}) {
        SCOPED_TRACE(testing::Message() << int(m.inputs) << " in, " << int(m.outputs) << " out");
        Folder folder;
        // Each mode needs its own folder: the file name is the same every time, and copy_file
        // fails when the target already exists.
        Library library(folder.install("Mode", passThrough(m.inputs, m.outputs).bytes()));
        ASSERT_TRUE(library.loaded());
        // Both exported names create an effect.
        for (const char* name : {"VSTPluginMain", "main"}) {
            const Entry entry = library.entry(name);
            ASSERT_NE(entry, nullptr) << name;
            Effect fx(entry(host));
            ASSERT_NE(fx.e, nullptr) << name;
            fx.start();
            const auto in = signal(m.inputs, 300);
            const auto out = fx.run(in, 64);
            // start() announced blocks of 64, yet this run passes 100 at a time, and the first one
            // ends on a short block of 44 (300 = 4 * 64 + 44). The design keeps no signal history,
            // so neither the split nor the earlier run may change the samples.
            const auto added = fx.run(in, 100, false, 0.5f);
            for (std::size_t i = 0; i < 300; ++i) {
                // With two inputs and one output c only reaches 0, so the output must equal the
                // first input; the second must not be mixed in.
                for (std::size_t c = 0; c < m.outputs; ++c) {
                    // One input feeds both outputs; two inputs stay apart.
                    const float expected = in[m.inputs == 2 ? c : 0][i];
                    ASSERT_EQ(out[c][i], expected) << name << " " << c << " " << i;
                    ASSERT_EQ(added[c][i], 0.5f + expected) << name << " " << c << " " << i;
                }
            }
            // Half the level halves the output, after a stop and start.
            fx.call(effMainsChanged, 0, 0);
            // Unity is 0.25, so 0.125 is a gain of one half. Sample 5 of the signal is about
            // -0.2016 and must come out as about -0.1008; as it is not zero, a silent output fails
            // too.
            fx.e->setParameter(fx.e, 0, 0.125f);
            fx.call(effMainsChanged, 0, 1);
            const auto half = fx.run(in, 64);
            EXPECT_EQ(half[0][5], 0.5f * in[0][5]);
        }
    }
}

// What lies at the design's place, and the one message the refused load
// must give. A FIFO used to block dlopen for good, and a link to /dev/zero
// to read until memory ran out.
TEST(PluginHost, DesignsThatCannotBeReadRefuseTheLoadWithOneMessageNamingThePath) {
    const std::string cannotOpen = "File Error:\n\nCan't open file\n";
    const std::string invalid = "This is not a valid DLX-file !\n";
    const struct {
        const char* name;
        std::function<void(const fs::path&)> make;
        std::string text;  // followed by the design's path
        const char* end;
    } rows[] = {
        {"Lost", [](const fs::path&) {}, cannotOpen, "\nPlease verify !"},
        {"Fifo", test::makeFifo, cannotOpen, "\nPlease verify !"},
        {"Zero", test::makeEndless, cannotOpen, "\nPlease verify !"},
        {"Broken", [](const fs::path& at) { std::ofstream(at) << "Y not a design"; }, invalid, ""},
        // Sparse, one byte past the largest design.
        {"Huge", [](const fs::path& at) { test::makeSparse(at, (std::uintmax_t{64} << 20) + 1); }, invalid, ""},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        Folder folder;
        // An empty design makes install write the library alone, which leaves the design's place
        // free for whatever the row puts there.
        const fs::path file = folder.install(row.name, {});
        const fs::path design = folder.path() / (std::string(row.name) + ".sX");
        row.make(design);
        std::unique_ptr<Library> library;
        std::string messages;
        // The load has to happen inside the capture, because the message is written while the
        // library loads and not when an entry is called. The pointer lives outside so that the
        // library stays loaded for the checks that follow.
        if (!test::endsWithoutBlocking(
                [&] { messages = standardErrorOf([&] { library = std::make_unique<Library>(file); }); }, design)) {
            FAIL() << "dlopen blocked";
        }
        // The search below would also pass if the message came twice; the count catches a repeat.
        EXPECT_EQ(occurrences(messages, "Morvane VST"), 1u) << messages;
        EXPECT_NE(messages.find(row.text + design.string() + row.end), std::string::npos) << messages;
        // The refusal does not reach dlopen: the library loads and exports its entries as usual,
        // and the host learns of it by getting null from either one.
        ASSERT_TRUE(library->loaded());
        for (const char* name : {"VSTPluginMain", "main"}) {
            const Entry entry = library->entry(name);
            ASSERT_NE(entry, nullptr);
            EXPECT_EQ(entry(host), nullptr) << name;
        }
    }
}

// The two callbacks differ in their answer to audioMasterVersion: host says 2400, ancientHost says
// 0, and 0 must yield null through both entries.
TEST(PluginHost, AHostAnsweringNoVersionGetsNoEffect) {
    Folder folder;
    Library library(folder.install("Old", passThrough(1, 1).bytes()));
    ASSERT_TRUE(library.loaded());
    EXPECT_EQ(library.entry("VSTPluginMain")(ancientHost), nullptr);
    EXPECT_EQ(library.entry("main")(ancientHost), nullptr);
    // The same loaded library must still serve a host that does answer, so the refusals above may
    // leave nothing behind.
    Effect fx(library.entry("main")(host));
    EXPECT_NE(fx.e, nullptr);
}

// IN -> Delay (feedback, dry mix) -> OUT with dither: every sample depends
// on the delay line, the dither generator and the error feedback.
DesignBuilder statefulDesign() {
    DesignBuilder b;
    b.design().effectName = "Echo";
    const auto in = b.module(ModuleType::In);
    const auto out = b.module(ModuleType::Out);
    const auto delay = b.module(ModuleType::Delay);
    b.wire(in, 0, delay, 0).wire(delay, 1, out, 0);
    b.setting(out, 0, 0.25f);
    b.switchValue(out, 1, 1);
    b.setting(delay, 0, 0.5f);
    b.setting(delay, 2, 0.6f);
    b.setting(delay, 4, 0.2f);
    b.setting(delay, 7, 20.0f);
    b.switchValue(delay, 4, 1);
    // The parameter drives the delay setting given 0.6 above and starts at the same value, so
    // attaching it does not alter the sound.
    b.target(b.parameter("Feedback", 0.6f), delay, 2);
    return b;
}

TEST(PluginHost, InstancesOnTwoThreadsPlayAsEachAlone) {
    Folder folder;
    Library library(folder.install("Echo", statefulDesign().bytes()));
    ASSERT_TRUE(library.loaded());
    const Entry entry = library.entry("VSTPluginMain");
    const auto in = signal(1, 20000);

    std::vector<std::vector<float>> alone;
    {
        // The reference instance is closed before the other two open, so it plays with no other
        // instance alive.
        Effect fx(entry(host));
        ASSERT_NE(fx.e, nullptr);
        fx.start(48000.0f);
        alone = fx.run(in, 128);
    }
    std::size_t silent = 0;
    // Counts samples equal to the one before, not zeros, so a stuck constant output is caught as
    // well: it would give 19999, far above the limit of 10000.
    for (std::size_t i = 1; i < alone[0].size(); ++i) silent += alone[0][i] == alone[0][i - 1];
    ASSERT_LT(silent, alone[0].size() / 2);  // something really plays

    Effect first(entry(host)), second(entry(host));
    ASSERT_TRUE(first.e && second.e);
    first.start(48000.0f);
    second.start(48000.0f);
    std::vector<std::vector<float>> a, b;
    // Each thread drives its own effect and writes its own vector; only the input is shared, and
    // it is only read. The results may be compared only after both joins.
    std::thread one([&] { a = first.run(in, 128); });
    std::thread two([&] { b = second.run(in, 128); });
    one.join();
    two.join();
    EXPECT_EQ(a, alone);
    EXPECT_EQ(b, alone);

    // A third instance keeps playing after the others close.
    Effect third(entry(host));
    third.start(48000.0f);
    first.call(effClose);
    // The effect was closed by hand one line up; without the null the destructor would send
    // effClose to it a second time.
    first.e = nullptr;
    EXPECT_EQ(third.run(in, 128), alone);
}

// IN -> Delay -> OUT, the echo alone: an impulse comes back after 100 ms,
// 4410 frames at 44.1 kHz and 4800 at 48 kHz.
DesignBuilder echoOnly() {
    DesignBuilder b;
    b.design().effectName = "Echo";
    const auto in = b.module(ModuleType::In);
    const auto out = b.module(ModuleType::Out);
    const auto delay = b.module(ModuleType::Delay);
    // OUT is fed by the delay alone, so no direct path from IN can be mistaken for the echo.
    b.wire(in, 0, delay, 0).wire(delay, 1, out, 0);
    b.setting(out, 0, 0.25f);
    b.setting(delay, 0, 0.5f).setting(delay, 4, 0.25f).setting(delay, 7, 100.0f);
    b.target(b.parameter("Time", 0.5f), delay, 0);
    return b;
}

TEST(PluginHost, ARateSetWhileOnTakesEffectAtTheNextBlock) {
    struct Call {
        std::int32_t opcode;
        std::intptr_t value;
        float rate;
    };
    const Call rate44 = {effSetSampleRate, 0, 44100.0f}, rate48 = {effSetSampleRate, 0, 48000.0f};
    const Call on = {effMainsChanged, 1, 0.0f};
    // Index 0 can stand for "none" because the search below starts at sample 1.
    constexpr std::size_t NoEcho = 0;
    struct Case {
        const char* order;
        std::vector<Call> before;   // before the first block
        std::vector<Call> playing;  // after the first block of 64
        std::size_t echo;
    };
    // The delay is 0.1 s, so the echo's position tells which rate is in force. In the third row
    // 44100.5 must count as the running 44100: the impulse is already in the line and has to
    // survive the call to come back at 4410.
    const Case cases[] = {
        {"rate, then on", {rate48, on}, {}, 4800},
        {"rate, on, another rate (Audacity)", {rate44, on, rate48}, {}, 4800},
        {"the running rate again while playing", {rate44, on}, {{effSetSampleRate, 0, 44100.5f}}, 4410},
        // A new rate restarts every module: the line is cleared.
        {"a new rate while playing", {rate44, on}, {rate48}, NoEcho},
    };
    Folder folder;
    Library library(folder.install("Echo", echoOnly().bytes()));
    ASSERT_TRUE(library.loaded());
    for (const Case& c : cases) {
        SCOPED_TRACE(c.order);
        Effect fx(library.entry("VSTPluginMain")(host));
        ASSERT_NE(fx.e, nullptr);
        // Only the listed calls are sent, with no effSetBlockSize, so each case depends on nothing
        // but the order it names.
        for (const Call& call : c.before) fx.call(call.opcode, 0, call.value, nullptr, call.rate);
        std::vector<std::vector<float>> impulse(1, std::vector<float>(64));
        impulse[0][0] = 0.5f;
        std::vector<float> out = fx.run(impulse, 64)[0];
        for (const Call& call : c.playing) fx.call(call.opcode, 0, call.value, nullptr, call.rate);
        // Silence long enough for either echo: 64 + 6000 frames reach past 4800.
        const std::vector<float> rest = fx.run({std::vector<float>(6000)}, 64)[0];
        // Joined to the first block, so that an index counts frames from the impulse: an echo at
        // 4410 lies at 4346 in the second run.
        out.insert(out.end(), rest.begin(), rest.end());
        std::size_t echo = NoEcho;
        for (std::size_t i = 1; i < out.size() && echo == NoEcho; ++i) {
            if (out[i] != 0.0f) echo = i;
        }
        EXPECT_EQ(echo, c.echo);
        if (echo != NoEcho) {
            EXPECT_EQ(out[echo], 0.5f);
        }
    }
}

TEST(PluginHost, RenamedCopiesPlaySideBySide) {
    Folder folder;
    DesignBuilder echo = passThrough(1, 1, "Echo");
    echo.design().uniqueId = 0x4563686f;
    DesignBuilder wah = passThrough(1, 1, "Wah");
    wah.design().uniqueId = 0x57616821;
    // Written into the design before bytes(), so this copy starts at half gain without any call
    // from the host.
    wah.param(0).value = 0.125f;  // half level
    auto echoLibrary = std::make_unique<Library>(folder.install("Echo", echo.bytes()));
    auto wahLibrary = std::make_unique<Library>(folder.install("Wah", wah.bytes()));
    ASSERT_TRUE(echoLibrary->loaded() && wahLibrary->loaded());
    // Different addresses show that the loader mapped each copy on its own. With one shared
    // mapping both names would lead to the same code and the same static data.
    ASSERT_NE(echoLibrary->entry("VSTPluginMain"), wahLibrary->entry("VSTPluginMain"));

    auto echoFx = std::make_unique<Effect>(echoLibrary->entry("VSTPluginMain")(host));
    Effect wahFx(wahLibrary->entry("main")(host));
    ASSERT_TRUE(echoFx->e && wahFx.e);
    EXPECT_EQ(echoFx->text(effGetEffectName), "Echo");
    EXPECT_EQ(wahFx.text(effGetEffectName), "Wah");
    EXPECT_EQ(echoFx->e->uniqueID, 0x4563686f);
    EXPECT_EQ(wahFx.e->uniqueID, 0x57616821);

    echoFx->start();
    wahFx.start();
    const auto in = signal(1, 256);
    const auto echoOut = echoFx->run(in, 64);
    const auto wahOut = wahFx.run(in, 64);
    for (std::size_t i = 0; i < 256; ++i) {
        ASSERT_EQ(echoOut[0][i], in[0][i]) << i;
        ASSERT_EQ(wahOut[0][i], 0.5f * in[0][i]) << i;
    }

    // Closing one effect and unloading its library leaves the other playing.
    echoFx.reset();
    // Must follow the effect's reset: effClose is called through a pointer into this library,
    // which is no longer mapped afterwards.
    echoLibrary.reset();
    // The same input may be expected to give the same output without a restart, because this
    // design carries nothing over from one run to the next.
    EXPECT_EQ(wahFx.run(in, 64), wahOut);
    EXPECT_EQ(wahFx.text(effGetParamDisplay, 0), "12.500 %");
}

}  // namespace
}  // namespace morvane::test
