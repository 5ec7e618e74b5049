/*
 * Checks how a library turns its own path into a design path, loads the design and opens
 * independent effects from it. The fixture gives each test an empty temporary folder for the
 * design; the library file itself need not exist, since only its path goes to attach. Tests attach
 * first, then open effects through a host callback, and look at the captured message boxes or at
 * the effects' own state. The host callbacks share one counter, which the fixture clears before
 * each test.
 */
#include "plugin/library.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>

#include "formats/vst2/vst_adapter.h"
#include "tests/plugin/shell_fixtures.h"
#include "tests/kit/captured_messages.h"
#include "tests/kit/unreadable_design.h"

namespace morvane {
namespace {

namespace fs = std::filesystem;

// Global because a host callback is a plain function pointer and has nowhere else to keep a count.
int versionQuestions = 0;

std::intptr_t modernHost(AEffect*, std::int32_t opcode, std::int32_t, std::intptr_t, void*, float) {
    if (opcode == audioMasterVersion) ++versionQuestions;
    return opcode == audioMasterVersion ? 2400 : 0;
}

// Answers 0 to the version question as well, and openVstEffect then gives no effect.
std::intptr_t silentHost(AEffect*, std::int32_t opcode, std::int32_t, std::intptr_t, void*, float) {
    if (opcode == audioMasterVersion) ++versionQuestions;
    return 0;
}

class LibraryTest : public ::testing::Test {
protected:
    void SetUp() override {
        // mkdtemp writes the final name over the six X's, so it needs a string it may modify.
        std::string pattern = (fs::temp_directory_path() / "morvane-library-XXXXXX").string();
        ASSERT_NE(mkdtemp(pattern.data()), nullptr);
        folder = pattern;
        versionQuestions = 0;
    }
    void TearDown() override { fs::remove_all(folder); }

    // The stream closes on return, so the bytes are written out before a test calls attach.
    void writeDesign(const std::string& name, const std::vector<std::uint8_t>& bytes) {
        std::ofstream file(folder / name, std::ios::binary);
        file.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    }
    std::string path(const std::string& name) const { return (folder / name).string(); }

    static void close(AEffect* effect) { effect->dispatcher(effect, effClose, 0, 0, nullptr, 0.0f); }

    fs::path folder;
};

// Only the last character changes, and to a capital X whatever the case around it. No extension is
// looked for: Wah.so.1 becomes Wah.so.X and not Wah.sX.
TEST(DesignPath, LastCharacterBecomesX) {
    EXPECT_EQ(designPathFor("C:\\Plugins\\Echo.dll"), "C:\\Plugins\\Echo.dlX");
    EXPECT_EQ(designPathFor("C:\\PLUGINS\\ECHO.DLL"), "C:\\PLUGINS\\ECHO.DLX");
    EXPECT_EQ(designPathFor("/usr/lib/vst/Echo.so"), "/usr/lib/vst/Echo.sX");
    EXPECT_EQ(designPathFor("/vst/Wah.so.1"), "/vst/Wah.so.X");
    EXPECT_EQ(designPathFor(""), "");
}

TEST_F(LibraryTest, MissingDesignShowsOneBoxAndRefusesEveryEffect) {
    test::CapturedMessages boxes;
    PluginLibrary library;
    EXPECT_FALSE(library.attach(path("Echo.so")));
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes.all()[0].caption, "Morvane VST");
    EXPECT_EQ(boxes.all()[0].text, "File Error:\n\nCan't open file\n" + path("Echo.sX") + "\nPlease verify !");
    EXPECT_EQ(boxes.all()[0].style, 0u);
    // A refused library stays refused without a new message: two more opens leave the box count at
    // 1.
    EXPECT_EQ(openVstEffect(library, modernHost), nullptr);
    EXPECT_EQ(openVstEffect(library, modernHost), nullptr);
    EXPECT_EQ(boxes.size(), 1u);
    library.detach();  // after a refused attach: nothing to free
}

TEST_F(LibraryTest, UnreadableOrInvalidDesignsRefuseTheLibrary) {
    const std::string cannotOpen = "File Error:\n\nCan't open file\n";
    const std::string invalid = std::string(InvalidDesignText) + "\n";
    // What lies at the design's place, and the one box it must give. A FIFO
    // used to block the load for good, /dev/zero to read until memory ran out.
    const struct {
        const char* name;
        std::function<void(const fs::path&)> make;
        std::string text;  // followed by the design's path
        const char* end;
    } rows[] = {
        {"Dir", [](const fs::path& at) { fs::create_directory(at); }, cannotOpen, "\nPlease verify !"},
        {"Fifo", test::makeFifo, cannotOpen, "\nPlease verify !"},
        {"Zero", test::makeEndless, cannotOpen, "\nPlease verify !"},
        {"Bad", [](const fs::path& at) { std::ofstream(at) << "not a design"; }, invalid, ""},
        {"Huge", [](const fs::path& at) { test::makeSparse(at, MaxDesignFileBytes + 1); }, invalid, ""},
    };
    // Each row gets its own box capture and library, so a count of 1 belongs to that row alone.
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        test::CapturedMessages boxes;
        PluginLibrary library;
        const std::string design = path(std::string(row.name) + ".sX");
        row.make(design);
        // Starts as true so that an attach that never assigned its result would fail the check
        // below.
        bool attached = true;
        if (!test::endsWithoutBlocking([&] { attached = library.attach(path(std::string(row.name) + ".so")); },
                                       design)) {
            FAIL() << "the load blocked";
        }
        EXPECT_FALSE(attached);
        ASSERT_EQ(boxes.size(), 1u);
        EXPECT_EQ(boxes.all()[0].text, row.text + design + row.end);
        EXPECT_EQ(openVstEffect(library, modernHost), nullptr);
    }

    test::CapturedMessages boxes;
    PluginLibrary library;
    EXPECT_FALSE(library.attach(""));
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes.all()[0].text, test::systemErrorText(0));
}

TEST_F(LibraryTest, MainAsksTheHostVersionOnce) {
    writeDesign("Echo.sX", test::passThrough(1, 1).bytes());
    PluginLibrary library;
    ASSERT_TRUE(library.attach(path("Echo.so")));
    EXPECT_EQ(library.designPath(), path("Echo.sX"));

    EXPECT_EQ(openVstEffect(library, silentHost), nullptr);
    EXPECT_EQ(versionQuestions, 1);
    EXPECT_EQ(openVstEffect(library, nullptr), nullptr);

    AEffect* effect = openVstEffect(library, modernHost);
    ASSERT_NE(effect, nullptr);
    // One question from silentHost and one from modernHost make 2: the open with a null callback
    // added none, and no open asks twice.
    EXPECT_EQ(versionQuestions, 2);
    EXPECT_EQ(effect->magic, EffectMagic);
    close(effect);

    library.detach();
    // A detached library gives no effect even to a host it accepted just before.
    EXPECT_EQ(openVstEffect(library, modernHost), nullptr);
}

// A parameter target that binds to nothing reports 106 once at attach; the
// instances reload the same bytes without showing it again.
TEST_F(LibraryTest, InstancesOwnTheirDesignAndRepeatNoMessage) {
    test::DesignBuilder b = test::passThrough(1, 1);
    b.design().programCount = 2;
    const auto stray = b.parameter("Stray", 0.5f);
    b.param(stray).targetCount = 1;
    b.param(stray).targetType[0] = 9;
    b.param(stray).targetId[0] = 77;
    writeDesign("Echo.sX", b.bytes());

    test::CapturedMessages boxes;
    PluginLibrary library;
    // The unbound target is reported but is no ground for refusal: attach still returns true.
    ASSERT_TRUE(library.attach(path("Echo.so")));
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes.all()[0].text, test::internalErrorText(106));

    AEffect* first = openVstEffect(library, modernHost);
    AEffect* second = openVstEffect(library, modernHost);
    ASSERT_TRUE(first && second);
    EXPECT_EQ(boxes.size(), 1u);

    auto& a = *effectObjectOf(first);
    auto& c = *effectObjectOf(second);
    EXPECT_NE(&a.design(), &c.design());
    // The calls from here on change only the first effect: its program, parameter, sample rate and
    // running state. The second must keep program 0, level 0.25 and a sample rate of 0.
    first->dispatcher(first, effSetProgram, 0, 1, nullptr, 0.0f);
    first->setParameter(first, 0, 0.125f);
    EXPECT_EQ(a.design().module(1)->setting(0), 0.125f);
    first->dispatcher(first, effSetSampleRate, 0, 0, nullptr, 22050.0f);
    first->dispatcher(first, effMainsChanged, 0, 1, nullptr, 0.0f);
    EXPECT_EQ(second->getParameter(second, 0), 0.25f);
    EXPECT_EQ(c.design().module(1)->setting(0), 0.25f);
    EXPECT_EQ(second->dispatcher(second, effGetProgram, 0, 0, nullptr, 0.0f), 0);
    EXPECT_EQ(c.design().registers.sampleRate, 0u);
    EXPECT_EQ(a.design().registers.sampleRate, 22050u);

    close(first);
    // The second effect must outlive the first. Still at level 0.25, it passes 0.5 through
    // unchanged, though it was never given a sample rate or switched on.
    float in = 0.5f, out = 0.0f;
    float* inputs[] = {&in};
    float* outputs[] = {&out};
    second->processReplacing(second, inputs, outputs, 1);
    EXPECT_EQ(out, 0.5f);
    close(second);
}

}  // namespace
}  // namespace morvane
