// dlx validate on what install writes: every example in each format passes
// at the usual strictness, and a plug-in that cannot load fails with the
// line that says why, without taking dlx down.
#include <gtest/gtest.h>

#include <algorithm>
#include <ostream>
#include <string>
#include <vector>

#include "tests/dlx/tool_harness.h"

namespace morvane::dlx::test {
namespace {

// One example design in one format, the parameter of the ValidateExample suite. everyInstall()
// fills it by position, so example must stay ahead of format; install() turns the pair into a
// plug-in on disk and the test runs validate on that.
struct Installed {
    std::string example;
    std::string format;  // "vst", "clap" or "lv2"
};

// GoogleTest finds PrintTo by argument-dependent lookup, so it has to stay in the namespace of
// Installed; without it a failing case would be shown as raw bytes.
void PrintTo(const Installed& installed, std::ostream* out) { *out << installed.example << " " << installed.format; }

// Any format other than "clap" and "lv2" falls through to ".so", which is how "vst" gets its
// extension. For "lv2" the result names a folder, not a library.
std::string extension(const std::string& format) {
    return format == "clap" ? ".clap" : format == "lv2" ? ".lv2" : ".so";
}

// Runs while GoogleTest sets up the suite, before any test body, so the examples directory must
// exist by then. Each .json file gives three entries: echo.json becomes echo with vst, clap and
// lv2.
std::vector<Installed> everyInstall() {
    std::vector<Installed> all;
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(MORVANE_EXAMPLES_DIR)) {
        if (entry.path().extension() == ".json") names.push_back(entry.path().stem().string());
    }
    // directory_iterator promises no order; sorting keeps the order of the cases the same on every
    // machine.
    std::sort(names.begin(), names.end());
    for (const std::string& name : names) {
        for (const char* format : {"vst", "clap", "lv2"}) all.push_back({name, format});
    }
    return all;
}

// Installs the example as NAME in `folder`; the plug-in's path.
fs::path install(const TempDir& folder, const std::string& example, const std::string& format,
                 const std::string& name) {
    // --name fixes the name of the plug-in, so the path returned below can be worked out without
    // reading the tool's output.
    const RunResult run = runDlx({"install", std::string(MORVANE_EXAMPLES_DIR) + "/" + example + ".json", "--name",
                                  name, "--dir", folder.path().string(), "--format", format});
    // EXPECT, since the ASSERT macros need a function that returns void. After a failed install
    // the path is still returned, and the caller's own checks then fail as well.
    EXPECT_EQ(run.status, 0) << run.err;
    // With name "Example" and format "lv2" this is Example.lv2 in the folder.
    return folder / (name + extension(format));
}

class ValidateExample : public testing::TestWithParam<Installed> {};

TEST_P(ValidateExample, PassesAtStrictnessFive) {
    TempDir folder;
    const fs::path plugin = install(folder, GetParam().example, GetParam().format, "Example");
    const RunResult run = runDlx({"validate", plugin.string(), "--strictness", "5"});
    EXPECT_EQ(run.status, 0) << run.out << run.err;
    EXPECT_EQ(run.out.find("FAIL"), std::string::npos) << run.out;
    // Looking for one named check shows that the sample rate group really ran; the absence of FAIL
    // alone would also hold for a run that checked nothing.
    EXPECT_NE(run.out.find("PASS rate 768000 Hz"), std::string::npos) << run.out;
    // The leading space matters: without it "10 failed" would match too.
    EXPECT_NE(run.out.find(" 0 failed"), std::string::npos) << run.out;
}

INSTANTIATE_TEST_SUITE_P(Examples, ValidateExample, testing::ValuesIn(everyInstall()),
                         [](const testing::TestParamInfo<Installed>& param) {
                             // GoogleTest allows only letters, digits and underscores in a case
                             // name, so the file name of an example must keep to them as well. A
                             // case reads echo_clap, for instance.
                             return param.param.example + "_" + param.param.format;
                         });

// One way to spoil a plug-in that was installed properly: a single part is replaced, so the reason
// reported can be traced to that part.
struct Broken {
    const char* name;
    const char* format;
    // What replaces the installed library or design.
    enum class Spoil { Library, Design } spoil;
    const char* expected;  // the failing line
};

void PrintTo(const Broken& broken, std::ostream* out) { *out << broken.name; }

class ValidateBroken : public testing::TestWithParam<Broken> {};

TEST_P(ValidateBroken, FailsWithItsReason) {
    const Broken& broken = GetParam();
    TempDir folder;
    // The install has to come first: it lays down the good files, and the steps below overwrite
    // one of them.
    const fs::path plugin = install(folder, "echo", broken.format, "Spoilt");
    // An LV2 bundle holds the library and the design as a VST 2 folder does.
    const bool bundle = std::string(broken.format) == "lv2";
    const fs::path library = bundle ? plugin / "Spoilt.so" : plugin;
    // Overwriting must be asked for, as the installed library is already there and copy_file would
    // otherwise report an error.
    if (broken.spoil == Broken::Spoil::Library) {
        // A real shared library, but not a plug-in.
        fs::copy_file("/lib/x86_64-linux-gnu/libm.so.6", library, fs::copy_options::overwrite_existing);
    } else {
        // The design sits beside the library under the same stem: Spoilt.clap goes with
        // Spoilt.claX, and Spoilt.so with Spoilt.sX, inside the bundle too.
        fs::path design = library;
        design.replace_extension(std::string(broken.format) == "clap" ? ".claX" : ".sX");
        writeText(design, "not a design at all");
    }
    const RunResult run = runDlx({"validate", plugin.string(), "--strictness", "1"});
    EXPECT_EQ(run.status, 1) << run.out << run.err;
    EXPECT_NE(run.out.find(broken.expected), std::string::npos) << run.out;
    EXPECT_EQ(run.out.find("PASS"), std::string::npos) << run.out;
    // A plug-in that does not load ends the run there, so the failed load is the one check
    // counted.
    EXPECT_NE(run.out.find("1 checks: 0 passed, 1 failed"), std::string::npos) << run.out;
}

// Each format is paired with both kinds of spoiling, and the expected line differs in all six
// cases, so a mix-up between the reasons is caught.
INSTANTIATE_TEST_SUITE_P(
    Plugins, ValidateBroken,
    testing::Values(
        Broken{"VstNotAPlugin", "vst", Broken::Spoil::Library, "FAIL load: the plug-in library has no entry"},
        Broken{"VstBadDesign", "vst", Broken::Spoil::Design, "FAIL load: the plug-in gave no effect"},
        Broken{"ClapNotAPlugin", "clap", Broken::Spoil::Library, "FAIL load: the library has no clap_entry"},
        Broken{"ClapBadDesign", "clap", Broken::Spoil::Design, "FAIL load: the factory gave no plug-in"},
        Broken{"Lv2NotAPlugin", "lv2", Broken::Spoil::Library, "FAIL load: the library has no lv2_descriptor"},
        Broken{"Lv2BadDesign", "lv2", Broken::Spoil::Design, "FAIL load: the bundle's design does not load"}),
    [](const testing::TestParamInfo<Broken>& param) { return std::string(param.param.name); });

// A crash and a hang are failing lines, and the other groups still run.
TEST(Validate, ReportsACrashAndAHangAndGoesOn) {
    TempDir folder;
    const fs::path plugin = folder / "Faulty.so";
    fs::copy_file(MORVANE_FAULTY_PLUGIN, plugin);
    // The short limit keeps the hang from holding up the test. The same 2 comes back in the
    // message expected below, so the two must be changed together.
    const RunResult run = runDlx({"validate", plugin.string(), "--strictness", "1", "--time-limit", "2"});
    EXPECT_EQ(run.status, 1) << run.out << run.err;
    EXPECT_NE(run.out.find("PASS load"), std::string::npos) << run.out;
    EXPECT_NE(run.out.find("FAIL rates: the plug-in crashed (Aborted)"), std::string::npos) << run.out;
    // The quoted text is the last line the group printed before it stopped answering, which tells
    // the user where the hang began.
    EXPECT_NE(run.out.find("FAIL blocks: no answer in 2 seconds after \"PASS blocks of 16384 frames\""),
              std::string::npos)
        << run.out;
    EXPECT_NE(run.out.find("PASS suspend and resume three times"), std::string::npos) << run.out;
    EXPECT_NE(run.out.find("failed"), std::string::npos) << run.out;
}

TEST(Validate, RefusesWhatItCannotCheck) {
    TempDir folder;
    writeText(folder / "notes.txt", "text");
    // The element type is spelled out because a range-for over a braced list needs every element
    // to have the same type.
    for (const std::vector<std::string>& arguments :
         {std::vector<std::string>{"validate", (folder / "missing.so").string()},
          std::vector<std::string>{"validate", (folder / "notes.txt").string()},
          std::vector<std::string>{"validate", folder.path().string()},
          std::vector<std::string>{"validate", (folder / "notes.txt").string(), "--strictness", "11"}}) {
        const RunResult run = runDlx(arguments);
        EXPECT_EQ(run.status, 1) << arguments[1];
        EXPECT_EQ(run.out.find("PASS"), std::string::npos) << run.out;
        // rfind with position 0 matches at the start only, so this asks that the error output
        // begins with "dlx: ". A refusal is an error of the tool, not a FAIL line among the
        // results.
        EXPECT_EQ(run.err.rfind("dlx: ", 0), 0u) << run.err;
    }
}

}  // namespace
}  // namespace morvane::dlx::test
