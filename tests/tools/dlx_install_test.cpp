// dlx install: the folder hosts find, what it tells the user about hosts
// that look elsewhere, and unique ids that clash with installed plug-ins.
#include <gtest/gtest.h>

#include "tool_harness.h"

namespace morvane::dlx::test {
namespace {

TEST(DlxInstall, DefaultsToTheFolderMostHostsScanAndNamesTheOthers) {
    TempDir dir;
    // HOME points into the temporary folder, so the default folder resolves there and the user's
    // own plug-ins are neither seen nor changed.
    const Environment home = {{"HOME", dir.path().string()}};
    RunResult run = runDlx({"install", example("echo"), "--name", "echo"}, RLIM_INFINITY, home);
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_TRUE(fs::exists(dir / ".vst/echo.so"));
    EXPECT_TRUE(fs::exists(dir / ".vst/echo.sX"));
    EXPECT_NE(run.out.find((dir / ".vst/echo.so").string()), std::string::npos) << run.out;
    // A hint is printed for a host that does not scan the chosen folder. REAPER gets none here
    // because it already looks in ~/.vst.
    EXPECT_NE(run.out.find("Ardour: Edit > Preferences > Plugins > VST > Linux VST Path: add ~/.vst"),
              std::string::npos)
        << run.out;
    EXPECT_EQ(run.out.find("REAPER"), std::string::npos) << run.out;

    // A folder Ardour scans but REAPER does not turns the hints around; a
    // host that scans both is never named.
    run = runDlx({"install", example("tremolo"), "--name", "tremolo", "--dir", dir / ".lxvst"}, RLIM_INFINITY, home);
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.out.find("Ardour"), std::string::npos) << run.out;
    EXPECT_NE(run.out.find("REAPER: Options > Preferences > Plug-ins > VST"), std::string::npos) << run.out;
    EXPECT_EQ(run.out.find("Carla"), std::string::npos) << run.out;
}

// A host gets the plug-in without the build's debugging symbols, and it
// sounds the same.
TEST(DlxInstall, InstallsTheLibraryStrippedAndItRendersTheSame) {
    TempDir dir;
    // The test never creates the "vst" folder; install has to make it.
    RunResult run = runDlx({"install", example("echo"), "--name", "echo", "--dir", dir / "vst"});
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.err.find("strip"), std::string::npos) << run.err;
    const auto built = fs::file_size(MORVANE_PLUGIN_PATH);
    const auto installed = fs::file_size(dir / "vst" / "echo.so");
    // This relies on the built library carrying debugging symbols. If it were already stripped,
    // both sizes would be about equal and the check would fail.
    EXPECT_LT(installed * 2, built) << installed << " bytes installed, " << built << " built";
    // Each output is named after its library's stem, so the two renders stay apart as long as the
    // built library is not itself called "echo".
    for (const std::string& plugin : {std::string(MORVANE_PLUGIN_PATH), (dir / "vst" / "echo.so").string()}) {
        RunResult render = runDlx({"render", example("echo"), "--plugin", plugin, "--signal", "impulse", "--length",
                                   "0.5", "-q", "-o", (dir / (fs::path(plugin).stem().string() + ".wav")).string()});
        ASSERT_EQ(render.status, 0) << render.err;
    }
    EXPECT_EQ(readBytes(dir / "echo.wav"), readBytes(dir / (fs::path(MORVANE_PLUGIN_PATH).stem().string() + ".wav")));
}

TEST(DlxInstall, RefusesAUniqueIdAnInstalledPluginUses) {
    // Each case makes two installs: the first puts a plug-in in place, the second is the one
    // judged by status and message.
    struct Case {
        const char* name;
        std::string firstDesign, firstName, firstFolder;  // folder below HOME
        std::string design, installName, folder;
        bool force;
        int status;
        const char* message;  // on standard error; "" for none
    };
    // HOME in a message stands for the temporary folder, whose name is not known until the case
    // runs. The last case shows the limit of the search: the same id goes unnoticed when the first
    // plug-in lies in a folder outside those looked at.
    const std::vector<Case> cases = {
        {"same folder", example("echo"), "echo", "plugins", example("echo"), "echo2", "plugins", false, 1,
         "unique id 'MvEc' is already used by HOME/plugins/echo.so (Morvane Echo)"},
        {"a default folder of another host", example("echo"), "echo", ".lxvst", example("echo"), "echo2", "plugins",
         false, 1, "already used by HOME/.lxvst/echo.so"},
        {"forced", example("echo"), "echo", "plugins", example("echo"), "echo2", "plugins", true, 0,
         "dlx: warning: unique id 'MvEc' is already used by HOME/plugins/echo.so"},
        {"the same name replaced", example("echo"), "echo", "plugins", example("echo"), "echo", "plugins", true, 0, ""},
        {"another id", example("echo"), "echo", "plugins", example("tremolo"), "tremolo", "plugins", false, 0, ""},
        {"a folder no host scans", example("echo"), "echo", "elsewhere", example("echo"), "echo2", "plugins", false, 0,
         ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A new folder for each case keeps the plug-ins of earlier cases from causing clashes.
        TempDir dir;
        const Environment home = {{"HOME", dir.path().string()}};
        // The first install must succeed, or the second would have nothing to clash with and its
        // result would mean nothing.
        ASSERT_EQ(
            runDlx({"install", c.firstDesign, "--name", c.firstName, "--dir", dir / c.firstFolder}, RLIM_INFINITY, home)
                .status,
            0);
        std::vector<std::string> arguments = {"install", c.design, "--name", c.installName, "--dir", dir / c.folder};
        if (c.force) arguments.push_back("--force");
        RunResult run = runDlx(arguments, RLIM_INFINITY, home);
        EXPECT_EQ(run.status, c.status) << run.err;
        std::string message = c.message;
        // Swaps the four characters of HOME for the real path, at the first occurrence; a message
        // without HOME stays as it is.
        if (const auto at = message.find("HOME"); at != std::string::npos) message.replace(at, 4, dir.path().string());
        // An empty message is the stricter case: standard error must hold nothing beyond design
        // warnings. Otherwise it is enough that the text appears somewhere.
        if (message.empty()) {
            EXPECT_EQ(withoutDesignWarnings(run.err), "");
        } else {
            EXPECT_NE(run.err.find(message), std::string::npos) << run.err;
        }
        // A refused install must leave no library behind. The refused cases use the name echo2,
        // which the first install did not, so a file found there could come only from the second
        // run.
        EXPECT_EQ(fs::exists(dir / c.folder / (c.installName + ".so")), c.status == 0);
    }
}

}  // namespace
}  // namespace morvane::dlx::test
