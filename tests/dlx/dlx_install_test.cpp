// dlx install: the folder hosts find, what it tells the user about hosts
// that look elsewhere, unique ids that clash with installed plug-ins, and
// that nothing outside the folder is written whatever links it holds.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "dlx/design_json.h"
#include "hosts/clap_host.h"
#include "tests/dlx/tool_harness.h"

namespace morvane::dlx::test {
namespace {

TEST(DlxInstall, DefaultsToTheFolderMostHostsScanAndNamesTheOthers) {
    TempDir dir;
    const Environment home = {{"HOME", dir.path().string()}};
    RunResult run = runDlx({"install", example("echo"), "--name", "echo"}, RLIM_INFINITY, home);
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_TRUE(fs::exists(dir / ".vst/echo.so"));
    EXPECT_TRUE(fs::exists(dir / ".vst/echo.sX"));
    EXPECT_NE(run.out.find((dir / ".vst/echo.so").string()), std::string::npos) << run.out;
    // Ardour 7.3 scans no folder in the home folder, and finds a new
    // plug-in only on a scan.
    EXPECT_NE(run.out.find("Ardour: Edit > Preferences > Plugins > VST > Linux VST Path: add ~/.vst, then Window > "
                           "Plugin Manager > Re-scan All"),
              std::string::npos)
        << run.out;
    EXPECT_NE(run.out.find("hosts that find it there: REAPER, Bitwig Studio, Carla"), std::string::npos) << run.out;

    // A folder only some hosts scan names the others; a host that scans it
    // is not named among them.
    run = runDlx({"install", example("tremolo"), "--name", "tremolo", "--dir", dir / ".lxvst"}, RLIM_INFINITY, home);
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_NE(run.out.find("hosts that find it there: Carla, Tracktion Waveform\n"), std::string::npos) << run.out;
    EXPECT_NE(run.out.find("REAPER: Options > Preferences > Plug-ins > VST"), std::string::npos) << run.out;
    EXPECT_NE(run.out.find("Ardour: Edit > Preferences"), std::string::npos) << run.out;
    EXPECT_EQ(run.out.find("  Carla"), std::string::npos) << run.out;
}

// install loads the plug-in as a host will before it puts anything in
// place, and says why a host would refuse it.
TEST(DlxInstall, RefusesAPluginAHostCouldNotLoad) {
    TempDir dir;
    writeText(dir / "fake.so", "not a library");
    RunResult run = runDlx({"install", example("echo"), "--name", "echo", "--dir", dir / "vst", "--plugin",
                            (dir / "fake.so").string()});
    EXPECT_EQ(run.status, 1);
    EXPECT_NE(run.err.find("dlx: a host would refuse this plug-in, so it is not installed: cannot load the plug-in library"),
              std::string::npos)
        << run.err;
    EXPECT_FALSE(fs::exists(dir / "vst" / "echo.so"));
    EXPECT_FALSE(fs::exists(dir / "vst" / "echo.sX"));
}

// doctor loads every Morvane plug-in in a folder as a host does and gives
// the plug-in's own message for the one it refuses.
TEST(DlxDoctor, NamesEachPluginAndWhyOneIsRefused) {
    TempDir dir;
    const fs::path folder = dir / "vst";
    ASSERT_EQ(runDlx({"install", example("echo"), "--name", "good", "--dir", folder}).status, 0);
    RunResult clean = runDlx({"doctor", "--dir", folder});
    EXPECT_EQ(clean.status, 0) << clean.err;
    EXPECT_NE(clean.out.find("  good.so  \"Morvane Echo\"  loads\n"), std::string::npos) << clean.out;

    // A broken copy: the same library with a design of another file version.
    fs::copy_file(folder / "good.so", folder / "broken.so");
    std::string design = readText(folder / "good.sX");
    design[4] = 0x03;
    writeText(folder / "broken.sX", design);
    RunResult run = runDlx({"doctor", "--dir", folder});
    EXPECT_EQ(run.status, 1);
    EXPECT_NE(run.out.find(folder.string() + " (VST 2): 2 Morvane plug-in(s)\n"), std::string::npos) << run.out;
    EXPECT_NE(run.out.find("  broken.so  \"?\"  refused:\n      [Morvane VST]\n      This is not a valid DLX-file !\n      " +
                           (folder / "broken.sX").string() + "\n"),
              std::string::npos)
        << run.out;
    EXPECT_NE(run.out.find("  good.so  \"Morvane Echo\"  loads\n"), std::string::npos) << run.out;
}

// The same for CLAP plug-ins: NAME.clap with NAME.claX, loaded through a
// CLAP host, a refused design told by the loader's own message.
// A bundle is instantiated as an LV2 host does: one whose Turtle file no
// longer says its ports is refused with the plug-in's own words.
TEST(DlxDoctor, NamesEachLv2BundleAndWhyOneIsRefused) {
    TempDir dir;
    const fs::path folder = dir / "lv2";
    ASSERT_EQ(runDlx({"install", example("echo"), "--name", "good", "--dir", folder, "--format", "lv2"}).status, 0);
    ASSERT_EQ(
        runDlx({"install", example("echo"), "--name", "broken", "--dir", folder, "--format", "lv2", "--force"}).status,
        0);
    std::string turtle = readText(folder / "broken.lv2" / "broken.ttl");
    const std::size_t at = turtle.find("# morvane-ports:");
    ASSERT_NE(at, std::string::npos);
    turtle.replace(at, 2, "#-");
    writeText(folder / "broken.lv2" / "broken.ttl", turtle);
    RunResult run = runDlx({"doctor", "--dir", folder});
    EXPECT_EQ(run.status, 1);
    EXPECT_NE(run.out.find(folder.string() + " (LV2): 2 Morvane plug-in(s)\n"), std::string::npos) << run.out;
    EXPECT_NE(run.out.find("  good.lv2  \"Morvane Echo\"  loads\n"), std::string::npos) << run.out;
    EXPECT_NE(run.out.find("  broken.lv2  \"Morvane Echo\"  refused:\n"), std::string::npos) << run.out;
    EXPECT_NE(run.out.find("broken.ttl does not say which ports it was written for"), std::string::npos) << run.out;
}

TEST(DlxDoctor, NamesEachClapPluginAndWhyOneIsRefused) {
    TempDir dir;
    const fs::path folder = dir / "clap";
    ASSERT_EQ(runDlx({"install", example("echo"), "--name", "good", "--dir", folder, "--format", "clap"}).status, 0);
    fs::copy_file(folder / "good.clap", folder / "broken.clap");
    std::string design = readText(folder / "good.claX");
    design[4] = 0x03;
    writeText(folder / "broken.claX", design);
    RunResult run = runDlx({"doctor", "--dir", folder});
    EXPECT_EQ(run.status, 1);
    EXPECT_NE(run.out.find(folder.string() + " (CLAP): 2 Morvane plug-in(s)\n"), std::string::npos) << run.out;
    EXPECT_NE(run.out.find("  good.clap  \"Morvane Echo\"  loads\n"), std::string::npos) << run.out;
    EXPECT_NE(run.out.find("  broken.clap  \"?\"  refused:\n      [Morvane VST]\n      This is not a valid DLX-file !\n      " +
                           (folder / "broken.claX").string() + "\n"),
              std::string::npos)
        << run.out;
}

// A host gets the plug-in without the build's debugging symbols, and it
// sounds the same.
TEST(DlxInstall, InstallsTheLibraryStrippedAndItRendersTheSame) {
    TempDir dir;
    RunResult run = runDlx({"install", example("echo"), "--name", "echo", "--dir", dir / "vst"});
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.err.find("strip"), std::string::npos) << run.err;
    // The section names of the debugging information are gone with it.
    EXPECT_NE(readText(MORVANE_PLUGIN_PATH).find(".debug_info"), std::string::npos);
    EXPECT_EQ(readText(dir / "vst" / "echo.so").find(".debug_info"), std::string::npos);
    EXPECT_LT(fs::file_size(dir / "vst" / "echo.so"), fs::file_size(MORVANE_PLUGIN_PATH));
    std::vector<std::vector<float>> rendered;
    for (const std::string& plugin : {std::string(MORVANE_PLUGIN_PATH), (dir / "vst" / "echo.so").string()}) {
        RunResult render = runDlx({"render", example("echo"), "--plugin", plugin, "--signal", "impulse", "--length",
                                   "0.5", "-q", "-o", (dir / "out.wav").string()});
        ASSERT_EQ(render.status, 0) << render.err;
        rendered.push_back(readAudio((dir / "out.wav").string()).samples);
    }
    EXPECT_EQ(rendered[0], rendered[1]);
}

TEST(DlxInstall, RefusesAUniqueIdAnInstalledPluginUses) {
    struct Case {
        const char* name;
        std::string firstDesign, firstName, firstFolder;  // folder below HOME
        std::string design, installName, folder;
        bool force;
        int status;
        const char* message;  // on standard error; "" for none
    };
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
        TempDir dir;
        const Environment home = {{"HOME", dir.path().string()}};
        ASSERT_EQ(
            runDlx({"install", c.firstDesign, "--name", c.firstName, "--dir", dir / c.firstFolder}, RLIM_INFINITY, home)
                .status,
            0);
        std::vector<std::string> arguments = {"install", c.design, "--name", c.installName, "--dir", dir / c.folder};
        if (c.force) arguments.push_back("--force");
        RunResult run = runDlx(arguments, RLIM_INFINITY, home);
        EXPECT_EQ(run.status, c.status) << run.err;
        std::string message = c.message;
        if (const auto at = message.find("HOME"); at != std::string::npos) message.replace(at, 4, dir.path().string());
        if (message.empty()) {
            EXPECT_EQ(withoutDesignWarnings(run.err), "");
        } else {
            EXPECT_NE(run.err.find(message), std::string::npos) << run.err;
        }
        EXPECT_EQ(fs::exists(dir / c.folder / (c.installName + ".so")), c.status == 0);
    }
}

// The plug-in's names in the folder may be links to a user's files
// elsewhere: a forced install replaces the links by its own files and leaves
// those files alone; without --force a link, even to nothing, is a name
// already taken.
TEST(DlxInstall, ReplacesLinksInItsFolderAndNeverWritesThroughThem) {
    struct Case {
        const char* name;
        bool dangling;  // the links name files that are not there
        bool force;
        int status;
    };
    const std::vector<Case> cases = {
        {"links to a user's files, forced", false, true, 0},
        {"links to a user's files", false, false, 1},
        {"links to nothing, forced", true, true, 0},
        {"links to nothing", true, false, 1},
    };
    const std::vector<std::string> extensions = {".so", ".sX", ".fxb"};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        fs::create_directories(dir / "mine");
        fs::create_directories(dir / "plugins");
        for (const std::string& extension : extensions) {
            if (!c.dangling) writeText(dir / "mine" / ("file" + extension), "the user's own " + extension);
            fs::create_symlink("../mine/file" + extension, dir / "plugins" / ("progs" + extension));
        }
        std::vector<std::string> arguments = {"install", example("programs"), "--name", "progs", "--dir",
                                              dir / "plugins"};
        if (c.force) arguments.push_back("--force");
        const RunResult run = runDlx(arguments);
        EXPECT_EQ(run.status, c.status) << run.err;
        if (c.status != 0) {
            EXPECT_NE(run.err.find("already exists (use --force"), std::string::npos) << run.err;
        }
        for (const std::string& extension : extensions) {
            const fs::path installed = dir / "plugins" / ("progs" + extension);
            const fs::path theirs = dir / "mine" / ("file" + extension);
            EXPECT_EQ(fs::exists(theirs), !c.dangling) << theirs;
            if (!c.dangling) {
                EXPECT_TRUE(readText(theirs) == "the user's own " + extension) << theirs << " was written";
            }
            EXPECT_EQ(fs::is_symlink(installed), c.status != 0) << installed;
        }
        if (c.status == 0) {
            EXPECT_TRUE(isInstalledPlugin(dir / "plugins" / "progs.so"));
            const BuiltDesign built = buildDesign(nlohmann::json::parse(readText(example("programs"))));
            EXPECT_EQ(readBytes(dir / "plugins" / "progs.sX"), built.bytes);
            EXPECT_EQ(readText(dir / "plugins" / "progs.fxb").substr(0, 4), "CcnK");
        }
    }
}

}  // namespace
}  // namespace morvane::dlx::test

namespace morvane::dlx::test {
namespace {

// --format clap: NAME.clap with its design NAME.claX in ~/.clap, which the
// CLAP host of the tests then loads by the design's name; clashes are
// looked for among the CLAP plug-ins, not the VST 2 ones.
TEST(DlxInstall, ClapFormatInstallsAPluginACLAPHostLoads) {
    TempDir dir;
    const Environment home = {{"HOME", dir.path().string()}};
    RunResult run = runDlx({"install", example("programs"), "--name", "Bank", "--format", "clap"}, RLIM_INFINITY, home);
    ASSERT_EQ(run.status, 0) << run.err;
    for (const char* file : {".clap/Bank.clap", ".clap/Bank.claX", ".clap/Bank.fxb"}) {
        EXPECT_TRUE(fs::exists(dir / file)) << file;
    }
    EXPECT_FALSE(fs::exists(dir / ".vst"));
    {
        host::ClapPlugin clap((dir / ".clap/Bank.clap").string());
        EXPECT_EQ(std::string(clap.descriptor().name), "Morvane Filter Bank");
    }
    // The VST 2 plug-in of the same id is another format: no clash. A second
    // CLAP name for it is one.
    EXPECT_EQ(runDlx({"install", example("programs"), "--name", "Bank"}, RLIM_INFINITY, home).status, 0);
    run = runDlx({"install", example("programs"), "--name", "Bank2", "--format", "clap"}, RLIM_INFINITY, home);
    EXPECT_EQ(run.status, 1);
    EXPECT_NE(run.err.find("already used by " + (dir / ".clap/Bank.clap").string()), std::string::npos) << run.err;
    run = runDlx({"install", example("echo"), "--name", "Echo", "--format", "vst3"}, RLIM_INFINITY, home);
    EXPECT_EQ(run.status, 1);
    EXPECT_NE(run.err.find("--format \"vst3\""), std::string::npos) << run.err;
}

}  // namespace
}  // namespace morvane::dlx::test
