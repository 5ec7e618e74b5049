// Runs the dlx executable as a user does and reads what it wrote.
#pragma once

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <utility>
#include <vector>

#include "dlx/audio.h"
#include "formats/vst2/vst2.h"

namespace morvane::dlx::test {

namespace fs = std::filesystem;

struct RunResult {
    int status = -1;  // exit code, or -1 when the process did not exit normally
    std::string out;
    std::string err;
};

inline std::string readText(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

inline std::vector<std::uint8_t> readBytes(const fs::path& path) {
    std::string text = readText(path);
    return {text.begin(), text.end()};
}

inline void writeText(const fs::path& path, const std::string& text) { std::ofstream(path, std::ios::binary) << text; }

// What install puts in a folder: the build's plug-in, stripped of its
// debugging symbols, so an ELF library no larger than the build's.
inline bool isInstalledPlugin(const fs::path& path) {
    const std::vector<std::uint8_t> bytes = readBytes(path);
    const std::vector<std::uint8_t> elf = {0x7f, 'E', 'L', 'F'};
    return bytes.size() > 4 && std::equal(elf.begin(), elf.end(), bytes.begin()) &&
           bytes.size() <= fs::file_size(MORVANE_PLUGIN_PATH);
}

// A fresh folder for one test, removed afterwards.
class TempDir {
public:
    TempDir() {
        std::string pattern = (fs::temp_directory_path() / "dlx-test-XXXXXX").string();
        path_ = mkdtemp(pattern.data()) ? fs::path(pattern) : fs::path();
    }
    ~TempDir() {
        std::error_code ignored;
        fs::remove_all(path_, ignored);
    }
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    fs::path operator/(const std::string& name) const { return path_ / name; }
    const fs::path& path() const { return path_; }

private:
    fs::path path_;
};

using Environment = std::vector<std::pair<std::string, std::string>>;

// Runs dlx with the arguments, standard output and error captured. A file
// size limit makes every write past it fail as on a full disk (EFBIG, with
// the signal that would kill the process ignored). HOME is an empty folder
// and the plug-in path variables are unset, so that no plug-in installed on
// this machine takes part, unless `environment` says otherwise.
// `folder`, when given, is the current folder dlx runs in.
inline RunResult runDlx(const std::vector<std::string>& arguments, rlim_t fileSizeLimit = RLIM_INFINITY,
                        const Environment& environment = {}, const fs::path& folder = {}) {
    TempDir capture;
    const std::string outPath = (capture / "out").string();
    const std::string errPath = (capture / "err").string();
    std::vector<std::string> all{DLX_EXECUTABLE};
    all.insert(all.end(), arguments.begin(), arguments.end());
    std::vector<char*> argv;
    for (auto& a : all) argv.push_back(a.data());
    argv.push_back(nullptr);
    RunResult result;
    const pid_t pid = fork();
    if (pid == 0) {
        const int in = open("/dev/null", O_RDONLY);
        const int out = open(outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        const int err = open(errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        if (in < 0 || out < 0 || err < 0 || dup2(in, 0) < 0 || dup2(out, 1) < 0 || dup2(err, 2) < 0) _exit(127);
        setenv("HOME", (capture / "home").c_str(), 1);
        unsetenv("VST_PATH");
        unsetenv("LXVST_PATH");
        for (const auto& [name, value] : environment) setenv(name.c_str(), value.c_str(), 1);
        if (!folder.empty() && chdir(folder.c_str()) != 0) _exit(127);
        if (fileSizeLimit != RLIM_INFINITY) {
            signal(SIGXFSZ, SIG_IGN);
            struct rlimit limit {};
            getrlimit(RLIMIT_FSIZE, &limit);
            limit.rlim_cur = fileSizeLimit;
            if (setrlimit(RLIMIT_FSIZE, &limit) != 0) _exit(127);
        }
        execv(DLX_EXECUTABLE, argv.data());
        _exit(127);
    }
    if (pid > 0) {
        int status = 0;
        if (waitpid(pid, &status, 0) == pid && WIFEXITED(status)) result.status = WEXITSTATUS(status);
    }
    result.out = readText(outPath);
    result.err = readText(errPath);
    return result;
}

// Standard error without the design rules' warnings ("dlx: warning: /...",
// one line each), for tests about something else.
inline std::string withoutDesignWarnings(const std::string& err) {
    std::string out;
    std::size_t start = 0;
    while (start < err.size()) {
        const std::size_t end = std::min(err.find('\n', start), err.size());
        const std::string line = err.substr(start, end - start + 1);
        if (!line.starts_with("dlx: warning: /")) out += line;
        start = end + 1;
    }
    return out;
}

// A readable test name for a case of a table keyed by a JSON path:
// "03_modules_2_settings_9", the same on every build.
inline std::string caseName(std::size_t index, const std::string& path) {
    std::string name = (index < 10 ? "0" : "") + std::to_string(index);
    for (const char c : path) {
        const bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
        if (plain) {
            name += c;
        } else if (name.back() != '_') {
            name += '_';
        }
    }
    return name;
}

inline std::string example(const std::string& name) { return std::string(MORVANE_EXAMPLES_DIR) + "/" + name + ".json"; }

inline std::vector<std::string> exampleNames() {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(MORVANE_EXAMPLES_DIR)) {
        if (entry.path().extension() == ".json") names.push_back(entry.path().stem().string());
    }
    std::sort(names.begin(), names.end());
    return names;
}

// One channel of interleaved audio.
inline std::vector<float> channel(const Audio& audio, int c) {
    std::vector<float> out;
    for (std::size_t i = 0; i < audio.frames(); ++i) {
        out.push_back(audio.samples[i * static_cast<std::size_t>(audio.channels) + static_cast<std::size_t>(c)]);
    }
    return out;
}

// The host callback of the tests that load an installed VST 2 library: a
// 2.4 host, answering nothing else.
inline std::intptr_t vstHost(AEffect*, std::int32_t opcode, std::int32_t, std::intptr_t, void*, float) {
    return opcode == audioMasterVersion ? 2400 : 0;
}

}  // namespace morvane::dlx::test
