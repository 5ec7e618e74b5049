// dlx install --format lv2: the bundle in ~/.lv2, what it holds, and the
// refusals that keep a host from seeing one URI twice.
#include <gtest/gtest.h>

#include "tests/dlx/tool_harness.h"

namespace morvane::dlx::test {
namespace {

// Installs example designs as LV2 bundles and checks the files, the exit status and the messages.
// HOME is set to a temporary folder for these installs, so ~/.lv2 becomes dir/.lv2 and the real
// home folder stays out of it. An install can clash by bundle name or by URI, and --force gets
// past both, but not past a symbolic link standing where the bundle belongs. The info test
// installs nothing and reads the same URI and ports straight from the design.
TEST(DlxInstallLv2, WritesTheBundleIntoTheFolderLv2HostsScan) {
    TempDir dir;
    const Environment home = {{"HOME", dir.path().string()}};
    const RunResult run =
        runDlx({"install", example("programs"), "--name", "Bank", "--format", "lv2"}, RLIM_INFINITY, home);
    ASSERT_EQ(run.status, 0) << run.err;
    const fs::path bundle = dir / ".lv2/Bank.lv2";
    for (const char* file : {"manifest.ttl", "Bank.ttl", "presets.ttl", "Bank.so", "Bank.sX", "Bank.fxb"}) {
        EXPECT_TRUE(fs::is_regular_file(bundle / file)) << file;
    }
    // The count makes the list above exhaustive: a leftover temporary file in the bundle would
    // fail here.
    EXPECT_EQ(std::distance(fs::directory_iterator(bundle), fs::directory_iterator()), 6);
    EXPECT_NE(run.out.find("urn:morvane:effect:4d764662"), std::string::npos) << run.out;
    EXPECT_NE(run.out.find("4 presets"), std::string::npos) << run.out;
    // The design is the one given, as dlx builds it.
    ASSERT_EQ(runDlx({"build", example("programs"), "-o", (dir / "programs.dlX").string()}).status, 0);
    EXPECT_EQ(readBytes(bundle / "Bank.sX"), readBytes(dir / "programs.dlX"));
}

TEST(DlxInstallLv2, RefusesABundleOrAUriAlreadyInstalledUnlessForced) {
    struct Case {
        const char* name;
        std::string first, second;  // names the two installs use
        bool force;
        int status;
        const char* message;
    };
    // The end of the URI is the unique id in hexadecimal: echo's MvEc is 4d 76 45 63. Both
    // installs use echo, so their URIs are equal whatever the bundles are called.
    const Case cases[] = {
        {"the same bundle again", "Echo", "Echo", false, 1, "Echo.lv2' already exists (use --force to replace it)"},
        {"the same bundle, forced", "Echo", "Echo", true, 0, ""},
        {"the same URI under another name", "Echo", "Echo2", false, 1,
         "the plug-in URI urn:morvane:effect:4d764563 is already installed as "},
        {"the same URI, forced", "Echo", "Echo2", true, 0, "warning: the plug-in URI urn:morvane:effect:4d764563"},
    };
    for (const Case& c : cases) {
        // Each case gets a fresh folder, since a bundle left by an earlier case would be a clash
        // of its own.
        TempDir dir;
        const Environment home = {{"HOME", dir.path().string()}};
        ASSERT_EQ(
            runDlx({"install", example("echo"), "--name", c.first, "--format", "lv2"}, RLIM_INFINITY, home).status, 0);
        std::vector<std::string> again = {"install", example("echo"), "--name", c.second, "--format", "lv2"};
        if (c.force) again.push_back("--force");
        const RunResult run = runDlx(again, RLIM_INFINITY, home);
        EXPECT_EQ(run.status, c.status) << c.name << ": " << run.err;
        if (*c.message) {
            EXPECT_NE(run.err.find(c.message), std::string::npos) << c.name << ": " << run.err;
        } else {
            // Replacing a bundle under its own name must be silent: the URI found there belongs to
            // the bundle being replaced and is not a clash.
            EXPECT_EQ(run.err, "") << c.name;
        }
        // The first bundle must be there in every case: untouched after a refusal, rewritten under
        // the same name, or standing beside the second one.
        EXPECT_TRUE(fs::exists(dir / ".lv2" / (c.first + ".lv2/manifest.ttl"))) << c.name;
    }
}

TEST(DlxInfoLv2, ShowsTheUriAndThePortsAsAnLv2HostSeesThem) {
    const RunResult run = runDlx({"info", example("programs")});
    ASSERT_EQ(run.status, 0) << run.err;
    for (const char* line : {"as an LV2 plug-in (dlx install --format lv2): urn:morvane:effect:4d764662",
                             "0 Low-pass, 1 High-pass, 2 Band-pass, 3 Notch", "preset 1  Warm Low", "audio out"}) {
        EXPECT_NE(run.out.find(line), std::string::npos) << line << " in:\n" << run.out;
    }
    // Ports in host order with their unit, range and default.
    EXPECT_NE(run.out.find("  1     Cutoff     control      Hz"), std::string::npos) << run.out;
    EXPECT_NE(run.out.find("-120     0        -6"), std::string::npos) << run.out;
}

TEST(DlxInstallLv2, WritesOnlyInsideItsFolder) {
    TempDir dir;
    const Environment home = {{"HOME", dir.path().string()}};
    fs::create_directories(dir / ".lv2");
    fs::create_directories(dir / "elsewhere");
    // A link in place of the bundle is not followed.
    fs::create_directory_symlink(dir / "elsewhere", dir / ".lv2/Echo.lv2");
    // With --force given, an existing name alone would not stop the install, so the refusal must
    // come from the link.
    RunResult run =
        runDlx({"install", example("echo"), "--name", "Echo", "--format", "lv2", "--force"}, RLIM_INFINITY, home);
    EXPECT_EQ(run.status, 1);
    EXPECT_NE(run.err.find("is a symbolic link"), std::string::npos) << run.err;
    EXPECT_TRUE(fs::is_empty(dir / "elsewhere"));

    // A link inside the bundle is replaced by the bundle's own file.
    fs::remove(dir / ".lv2/Echo.lv2");
    ASSERT_EQ(runDlx({"install", example("echo"), "--name", "Echo", "--format", "lv2"}, RLIM_INFINITY, home).status, 0);
    // The outside file gets known contents, so that writing through the link planted below would
    // show as a change.
    writeText(dir / "elsewhere/kept.ttl", "kept");
    fs::remove(dir / ".lv2/Echo.lv2/presets.ttl");
    fs::create_symlink(dir / "elsewhere/kept.ttl", dir / ".lv2/Echo.lv2/presets.ttl");
    run = runDlx({"install", example("echo"), "--name", "Echo", "--format", "lv2", "--force"}, RLIM_INFINITY, home);
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(readText(dir / "elsewhere/kept.ttl"), "kept");
    // The name must now be a regular file of the bundle; unchanged contents outside would not show
    // that by themselves.
    EXPECT_FALSE(fs::is_symlink(dir / ".lv2/Echo.lv2/presets.ttl"));
}

}  // namespace
}  // namespace morvane::dlx::test
