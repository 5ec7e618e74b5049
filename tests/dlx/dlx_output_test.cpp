// Every file dlx writes is whole or absent: writes failing part way (a full
// disk, or a file size limit standing in for one) keep the previous good
// file, leave nothing behind and say what happened; a library a host has
// loaded keeps working when install replaces it.
#include <gtest/gtest.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#include <functional>
#include <map>

#include "formats/vst2/vst2.h"
#include "hosts/vst_host.h"
#include "tests/dlx/tool_harness.h"

namespace morvane::dlx::test {
namespace {

// Every file of a folder with its bytes.
std::map<std::string, std::vector<std::uint8_t>> snapshot(const fs::path& folder) {
    std::map<std::string, std::vector<std::uint8_t>> files;
    for (const auto& entry : fs::directory_iterator(folder)) files[entry.path().filename()] = readBytes(entry.path());
    return files;
}

std::uintmax_t pluginSize() { return fs::file_size(MORVANE_PLUGIN_PATH); }

struct Interrupted {
    const char* command;
    // The command writing `design` (an example's name) into the folder.
    std::function<std::vector<std::string>(const fs::path& dir, const std::string& design)> arguments;
    const char* target;  // the file the message names
    // Where writes start failing: past what the command writes first (render
    // and install copy the library) and short of what it must write in full.
    std::function<rlim_t()> limit;
};

TEST(DlxOutput, WritesFailingPartWayKeepThePreviousFile) {
    // Long enough that the WAV outgrows the library copy render makes first.
    const std::string seconds = std::to_string((pluginSize() + (1u << 20)) / (4 * 48000) + 1);
    const std::vector<Interrupted> cases = {
        {"build",
         [](const fs::path& dir, const std::string& design) {
             return std::vector<std::string>{"build", example(design), "-o", dir / "out.dlX"};
         },
         "out.dlX", [] { return rlim_t{256}; }},
        {"dump",
         [](const fs::path& dir, const std::string& design) {
             return std::vector<std::string>{"dump", dir / (design + ".dlX"), "-o", dir / "out.json"};
         },
         "out.json", [] { return rlim_t{256}; }},
        {"render",
         [&](const fs::path& dir, const std::string& design) {
             return std::vector<std::string>{"render", example(design), "-o",   dir / "out.wav",
                                             "-q",     "--length",      seconds};
         },
         "out.wav", [] { return static_cast<rlim_t>(pluginSize() + (64u << 10)); }},
        // The design fits and the library does not: neither may change.
        {"install",
         [](const fs::path& dir, const std::string& design) {
             return std::vector<std::string>{"install", example(design), "--name", "fx", "--dir", dir, "--force"};
         },
         "fx.so", [] { return rlim_t{64u << 10}; }},
    };
    for (const Interrupted& c : cases) {
        SCOPED_TRACE(c.command);
        TempDir dir;
        for (const char* design : {"echo", "tremolo"}) {
            ASSERT_EQ(runDlx({"build", example(design), "-o", dir / (std::string(design) + ".dlX")}).status, 0);
        }
        RunResult good = runDlx(c.arguments(dir.path(), "echo"));
        ASSERT_EQ(good.status, 0) << good.err;
        const auto before = snapshot(dir.path());

        RunResult cut = runDlx(c.arguments(dir.path(), "tremolo"), c.limit());
        EXPECT_EQ(cut.status, 1);
        EXPECT_EQ(cut.err, "dlx: file too large: " + (dir / c.target).string() + "\n");
        EXPECT_TRUE(snapshot(dir.path()) == before) << "a file changed, or a temporary file was left";

        // The limit was the only trouble.
        RunResult again = runDlx(c.arguments(dir.path(), "tremolo"));
        EXPECT_EQ(again.status, 0) << again.err;
    }
}

// Unmounts the small disk however the test ends.
struct SmallDisk {
    fs::path at;
    bool mounted = false;
    ~SmallDisk() {
        if (mounted) umount(at.c_str());
    }
};

// The real thing where the system allows it: a 256 KiB tmpfs mounted in a
// mount namespace of this test process alone, so the machine never sees it.
TEST(DlxOutput, AFullDiskKeepsThePreviousFile) {
    TempDir dir;
    SmallDisk disk{dir / "disk"};
    fs::create_directory(disk.at);
    if (unshare(CLONE_NEWNS) != 0 || mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
        mount("tmpfs", disk.at.c_str(), "tmpfs", 0, "size=256k") != 0) {
        GTEST_SKIP() << "no private tmpfs can be mounted here: " << std::strerror(errno);
    }
    disk.mounted = true;
    const fs::path design = disk.at / "fx.dlX";
    const fs::path sound = disk.at / "fx.wav";
    ASSERT_EQ(runDlx({"build", example("echo"), "-o", design}).status, 0);
    ASSERT_EQ(runDlx({"render", example("echo"), "-o", sound, "-q", "--length", "0.1"}).status, 0);
    {
        std::ofstream filler(disk.at / "filler", std::ios::binary);
        const std::string block(4096, 'x');
        while (filler.write(block.data(), static_cast<std::streamsize>(block.size())) && filler.flush()) {
        }
    }
    const auto before = snapshot(disk.at);
    for (const auto& [arguments, target] :
         {std::pair{std::vector<std::string>{"build", example("tremolo"), "-o", design}, design},
          std::pair{std::vector<std::string>{"render", example("tremolo"), "-o", sound, "-q", "--length", "0.1"},
                    sound}}) {
        SCOPED_TRACE(arguments[0]);
        RunResult run = runDlx(arguments);
        EXPECT_EQ(run.status, 1);
        EXPECT_EQ(run.err, "dlx: no space left on device: " + target.string() + "\n");
    }
    EXPECT_TRUE(snapshot(disk.at) == before) << "a file changed, or a temporary file was left";
}

// What a path names is what is written: the file behind a symbolic link (the
// link stays), a device as it is. A file that exists keeps its mode, a new
// one gets what creating it would give.
TEST(DlxOutput, WritesWhatThePathNames) {
    TempDir dir;
    const mode_t umaskNow = umask(0);
    umask(umaskNow);
    const auto fresh = [&](mode_t mode) { return static_cast<fs::perms>(mode & ~umaskNow); };
    const fs::path real = dir / "real.dlX";
    const fs::path link = dir / "link.dlX";
    ASSERT_EQ(runDlx({"build", example("tremolo"), "-o", real}).status, 0);
    fs::permissions(real, fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
    fs::create_symlink(real, link);

    ASSERT_EQ(runDlx({"build", example("echo"), "-o", link}).status, 0);
    ASSERT_EQ(runDlx({"build", example("echo"), "-o", dir / "echo.dlX"}).status, 0);
    EXPECT_TRUE(fs::is_symlink(link));
    EXPECT_EQ(readBytes(real), readBytes(dir / "echo.dlX"));
    EXPECT_EQ(fs::status(real).permissions(), fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
    EXPECT_EQ(fs::status(dir / "echo.dlX").permissions(), fresh(0666));
    ASSERT_EQ(runDlx({"install", example("echo"), "--name", "fx", "--dir", dir.path()}).status, 0);
    EXPECT_EQ(fs::status(dir / "fx.so").permissions(),
              fresh(static_cast<mode_t>(fs::status(MORVANE_PLUGIN_PATH).permissions())));

    RunResult toDevice = runDlx({"build", example("echo"), "-o", "/dev/null"});
    EXPECT_EQ(toDevice.status, 0) << toDevice.err;
    EXPECT_TRUE(fs::is_character_file("/dev/null"));
}

// A host loads the installed library, install --force replaces it, and the
// host's next calls still run on what it loaded. It runs in a child process,
// so that a crash is a failure here rather than the end of the tests.
TEST(DlxInstall, ReplacingALoadedLibraryLeavesItsHostRunning) {
    TempDir dir;
    ASSERT_EQ(runDlx({"install", example("echo"), "--name", "fx", "--dir", dir.path()}).status, 0);
    const fs::path installed = dir / "fx.so";
    int ready[2], go[2], report[2];
    ASSERT_EQ(pipe(ready), 0);
    ASSERT_EQ(pipe(go), 0);
    ASSERT_EQ(pipe(report), 0);
    const pid_t host = fork();
    ASSERT_GE(host, 0);
    if (host == 0) {
        std::string name;
        try {
            host::Plugin plugin(installed.string(), vstHost, {"VSTPluginMain"});
            plugin.switchOn(48000.0f, 256);
            float in[256], out[256];
            std::fill(std::begin(in), std::end(in), 0.25f);
            float* inputs[] = {in, in};
            float* outputs[] = {out, out};
            plugin.process(inputs, outputs, 256);
            char c = 0;
            if (write(ready[1], "r", 1) != 1 || read(go[0], &c, 1) != 1) _exit(4);
            plugin.process(inputs, outputs, 256);
            name = plugin.text(effGetEffectName, 0, 64);
        } catch (const host::HostError& error) {
            _exit(error.fault() == host::HostError::Fault::LoadRefused ? 2 : 3);
        }
        const bool said = write(report[1], name.data(), name.size()) == static_cast<ssize_t>(name.size());
        _exit(said ? 0 : 5);
    }
    // Only the host's ends stay open in it, so that a host that dies before
    // it is ready ends the wait rather than hanging it.
    for (int fd : {ready[1], go[0], report[1]}) close(fd);
    char c = 0;
    ASSERT_EQ(read(ready[0], &c, 1), 1);
    struct stat loaded {};
    ASSERT_EQ(stat(installed.c_str(), &loaded), 0);

    RunResult run = runDlx({"install", example("tremolo"), "--name", "fx", "--dir", dir.path(), "--force"});
    EXPECT_EQ(run.status, 0) << run.err;
    struct stat replaced {};
    ASSERT_EQ(stat(installed.c_str(), &replaced), 0);
    EXPECT_NE(replaced.st_ino, loaded.st_ino);

    ASSERT_EQ(write(go[1], "g", 1), 1);
    int status = 0;
    ASSERT_EQ(waitpid(host, &status, 0), host);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0)
        << (WIFSIGNALED(status) ? "the host died of signal " + std::to_string(WTERMSIG(status))
                                : "the host exited with " + std::to_string(WEXITSTATUS(status)));
    char name[64] = {};
    EXPECT_GT(read(report[0], name, sizeof name - 1), 0);
    EXPECT_STREQ(name, "Morvane Echo");  // what it loaded, still answering
    for (int fd : {ready[0], go[1], report[0]}) close(fd);
}

}  // namespace
}  // namespace morvane::dlx::test
