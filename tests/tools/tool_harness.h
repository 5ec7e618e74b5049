// Runs the dlx executable as a user does and reads what it wrote.
#pragma once

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "dlx/audio.h"

namespace morvane::dlx::test {

namespace fs = std::filesystem;

struct RunResult {
    int status = -1;  // exit code, or -1 when the process did not exit normally
    std::string out;
    std::string err;
};

// A file that cannot be opened reads as an empty string, so a missing file and an empty one look
// alike to the caller.
inline std::string readText(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

inline std::vector<std::uint8_t> readBytes(const fs::path& path) {
    std::string text = readText(path);
    return {text.begin(), text.end()};
}

inline void writeText(const fs::path& path, const std::string& text) {
    // The temporary stream closes at the end of the statement, so the text is written out before
    // the function returns. Existing content is replaced.
    std::ofstream(path, std::ios::binary) << text;
}

// A fresh folder for one test, removed afterwards.
class TempDir {
public:
    TempDir() {
        std::string pattern = (fs::temp_directory_path() / "dlx-test-XXXXXX").string();
        // mkdtemp fills in the X characters in place, so pattern holds the real name once the call
        // succeeds. On failure path_ is empty.
        path_ = mkdtemp(pattern.data()) ? fs::path(pattern) : fs::path();
    }
    ~TempDir() {
        // The error_code overload keeps a failed removal from throwing out of the destructor.
        std::error_code ignored;
        fs::remove_all(path_, ignored);
    }
    // A copy would delete the folder while the other object still uses it.
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    fs::path operator/(const std::string& name) const { return path_ / name; }
    const fs::path& path() const { return path_; }

private:
    fs::path path_;
};

// Runs dlx with the arguments, standard output and error captured.
inline RunResult runDlx(const std::vector<std::string>& arguments) {
    // Output goes to files rather than pipes, so dlx cannot block on a full pipe while the parent
    // waits. Both files must be read before this folder is removed on return.
    TempDir capture;
    const std::string outPath = (capture / "out").string();
    const std::string errPath = (capture / "err").string();
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // With /dev/null as standard input, a read ends at once instead of waiting on the terminal.
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_addopen(&actions, 2, errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    std::vector<std::string> all{DLX_EXECUTABLE};
    all.insert(all.end(), arguments.begin(), arguments.end());
    std::vector<char*> argv;
    // argv points into the strings of all, which must stay unchanged until the spawn. The null
    // entry ends the list.
    for (auto& a : all) argv.push_back(a.data());
    argv.push_back(nullptr);
    RunResult result;
    pid_t pid = 0;
    if (posix_spawn(&pid, DLX_EXECUTABLE, &actions, nullptr, argv.data(), environ) == 0) {
        int status = 0;
        // A failed spawn or death by signal leaves the status at -1.
        if (waitpid(pid, &status, 0) == pid && WIFEXITED(status)) result.status = WEXITSTATUS(status);
    }
    posix_spawn_file_actions_destroy(&actions);
    result.out = readText(outPath);
    result.err = readText(errPath);
    return result;
}

inline std::string example(const std::string& name) { return std::string(MORVANE_EXAMPLES_DIR) + "/" + name + ".json"; }

inline std::vector<std::string> exampleNames() {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(MORVANE_EXAMPLES_DIR)) {
        if (entry.path().extension() == ".json") names.push_back(entry.path().stem().string());
    }
    // Directory order is unspecified; sorting makes it repeatable.
    std::sort(names.begin(), names.end());
    return names;
}

// One channel of interleaved audio.
inline std::vector<float> channel(const Audio& audio, int c) {
    std::vector<float> out;
    for (std::size_t i = 0; i < audio.frames(); ++i) {
        // Frames lie one after another, one sample per channel: with 2 channels, frame 3 of
        // channel 1 is sample 3 * 2 + 1 = 7. The channel must be from 0 to channels - 1.
        out.push_back(audio.samples[i * static_cast<std::size_t>(audio.channels) + static_cast<std::size_t>(c)]);
    }
    return out;
}

}  // namespace morvane::dlx::test
