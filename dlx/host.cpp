/*
 * Gives the tool two ways to run a plug-in library. PluginHost runs it in this process: its
 * constructor writes a library and design pair into a private folder and opens it through
 * openPlugin, and its other methods pass the calls on to that one instance. loadInChild only tries
 * a load, in a forked child that reports through two pipes and its exit status, which readChild
 * and the wait after it turn into a LoadReport. Both routes for VST libraries share openPlugin, so
 * a refused load reads the same in either. The two find functions supply a library path when the
 * user gave none.
 */
#include "dlx/host.h"

#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <system_error>

#include "dlx/output_file.h"
#include "dlx/text_codec.h"
#include "dlx/tool_error.h"
#include "hosts/clap_host.h"
#include "hosts/lv2_host.h"
#include "hosts/vst_host.h"

namespace morvane::dlx {

namespace fs = std::filesystem;

namespace {

// The plug-in may call back while it is still being opened, so this answers without any instance
// or state. 2400 is how a host announces VST 2.4; a request not handled here gets 0, the usual
// answer for "not supported".
std::intptr_t hostCallback(AEffect*, std::int32_t opcode, std::int32_t, std::intptr_t, void*, float) {
    switch (opcode) {
    case audioMasterVersion:
        return 2400;
    default:
        return 0;
    }
}

// Turns each host fault into a ToolError worded for the user. The switch has no default, so a
// compiler can warn when a new Fault has no case; TextOverrun leaves the switch and takes the
// general message below.
std::unique_ptr<host::Plugin> openPlugin(const fs::path& library) {
    try {
        return std::make_unique<host::Plugin>(library.string(), &hostCallback,
                                              std::initializer_list<const char*>{"VSTPluginMain"});
    } catch (const host::HostError& error) {
        switch (error.fault()) {
        case host::HostError::Fault::LoadRefused:
            throw ToolError("cannot load the plug-in library: " + error.detail());
        case host::HostError::Fault::NoEntry:
            throw ToolError("the plug-in library has no VSTPluginMain entry");
        case host::HostError::Fault::NoEffect:
            throw ToolError("the plug-in refused to start with this design");
        case host::HostError::Fault::NotAnEffect:
            throw ToolError("the plug-in returned no valid effect");
        case host::HostError::Fault::TextOverrun:
            break;
        }
        throw ToolError(error.what());
    }
}

}  // namespace

PluginHost::PrivateFolder::PrivateFolder() {
    // mkdtemp overwrites the six X characters in place, so it needs a writable string, and the
    // final name is read back from that string afterwards.
    std::string pattern = (fs::temp_directory_path() / "dlx-XXXXXX").string();
    if (!mkdtemp(pattern.data()))
        throw ToolError("cannot create a temporary folder: " + std::string(std::strerror(errno)));
    path = pattern;
}

PluginHost::PrivateFolder::~PrivateFolder() {
    // The error_code form keeps a failed removal from throwing out of a destructor, which would
    // end the process.
    std::error_code ignored;
    fs::remove_all(path, ignored);
}

PluginHost::PluginHost(const fs::path& library, const std::vector<std::uint8_t>& design, const std::string& name) {
    // The two files differ only in the last letter of the extension, ".so" and ".sX", the same
    // pairing pluginsWithId looks for. Both must be in place before openPlugin, since the library
    // reads its design while it starts. If a step here throws, folder_ is already built and its
    // destructor still removes the copies.
    fs::path copy = folder_.path / (name + ".so");
    fs::path designCopy = folder_.path / (name + ".sX");
    prepareCopy(library.string(), copy.string())->commit();
    writeFileAtomically(designCopy.string(), design.data(), design.size());
    plugin_ = openPlugin(copy);
}

// Defined here, not in the header, because the header only declares host::Plugin and unique_ptr
// needs the whole type to delete it.
PluginHost::~PluginHost() = default;

int PluginHost::outputCount() const { return plugin_->outputCount(); }
int PluginHost::parameterCount() const { return plugin_->parameterCount(); }
int PluginHost::programCount() const { return plugin_->programCount(); }

std::string PluginHost::parameterName(int index) { return plugin_->text(effGetParamName, index, ParameterTextBytes); }
std::string PluginHost::parameterDisplay(int index) {
    return plugin_->text(effGetParamDisplay, index, ParameterTextBytes);
}
std::string PluginHost::programName() { return plugin_->text(effGetProgramName, 0, ProgramNameBytes); }
void PluginHost::setProgram(int number) { plugin_->dispatch(effSetProgram, 0, number); }

void PluginHost::setProgramName(const std::string& name) {
    // At most 23 bytes are copied, so the last zero of the buffer stays as terminator: a name of
    // 30 bytes arrives as its first 23.
    char buffer[24] = {};
    std::strncpy(buffer, name.c_str(), sizeof buffer - 1);
    plugin_->dispatch(effSetProgramName, 0, 0, buffer);
}

void PluginHost::setParameter(int index, float value) { plugin_->setParameter(index, value); }
bool PluginHost::setModuleValue(int module, int slot, float value) {
    return plugin_->setModuleValue(module, slot, value);
}
float PluginHost::parameter(int index) { return plugin_->parameter(index); }

bool PluginHost::string2parameter(int index, const std::string& text) {
    // The dispatcher takes a writable pointer, so it gets a copy and the caller's text stays as it
    // was.
    std::string copy = text;
    return plugin_->dispatch(effString2Parameter, index, 0, copy.data()) != 0;
}

void PluginHost::switchOn(float rate, int block) { plugin_->switchOn(rate, block); }
void PluginHost::startProcessing() { plugin_->startProcessing(); }
void PluginHost::stop() { plugin_->stop(); }

void PluginHost::render(const float* input, std::size_t inputFrames, std::size_t inputChannels, float* output,
                        std::size_t totalFrames, std::size_t block, const std::function<void(std::size_t)>& progress) {
    plugin_->render(input, inputFrames, inputChannels, output, totalFrames, block, progress);
}

fs::path findPluginLibrary(const std::string& given) {
    if (!given.empty()) {
        // A path that was given but does not exist is an error; falling back to another library
        // would hide the user's mistake.
        if (!fs::is_regular_file(given)) throw ToolError("no plug-in library at '" + given + "'");
        return given;
    }
    std::error_code error;
    // The link names the running executable itself, so the search does not depend on the working
    // directory. When it cannot be read, this step is skipped and the build's path is tried.
    fs::path self = fs::read_symlink("/proc/self/exe", error);
    if (!error) {
        fs::path beside = self.parent_path() / "morvane.so";
        if (fs::is_regular_file(beside)) return beside;
    }
#ifdef MORVANE_PLUGIN_PATH
    if (fs::is_regular_file(MORVANE_PLUGIN_PATH)) return MORVANE_PLUGIN_PATH;
#endif
    throw ToolError("cannot find the plug-in library morvane.so: give its path with --plugin");
}

// Searches in the same order as findPluginLibrary, but for morvane.clap and with its own messages.
fs::path findClapLibrary(const std::string& given) {
    if (!given.empty()) {
        if (!fs::is_regular_file(given)) throw ToolError("no CLAP plug-in library at '" + given + "'");
        return given;
    }
    std::error_code error;
    fs::path self = fs::read_symlink("/proc/self/exe", error);
    if (!error) {
        fs::path beside = self.parent_path() / "morvane.clap";
        if (fs::is_regular_file(beside)) return beside;
    }
#ifdef MORVANE_CLAP_PATH
    if (fs::is_regular_file(MORVANE_CLAP_PATH)) return MORVANE_CLAP_PATH;
#endif
    throw ToolError("cannot find the CLAP plug-in library morvane.clap: give its path with --plugin");
}

namespace {

// Reads what the child writes until it closes both pipes (true) or the
// time is up (false).
bool readChild(int out, int err, std::string& outText, std::string& errText, std::chrono::seconds limit) {
    // One deadline covers the whole read, so a child that keeps writing cannot extend it. The
    // steady clock is not moved by changes to the system time.
    const auto end = std::chrono::steady_clock::now() + limit;
    pollfd fds[2] = {{out, POLLIN, 0}, {err, POLLIN, 0}};
    std::string* texts[2] = {&outText, &errText};
    while (fds[0].fd >= 0 || fds[1].fd >= 0) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
        // Checked before poll because a negative timeout would make it wait without end. Less than
        // a millisecond left rounds down to 0 and counts as time up.
        if (left.count() <= 0) return false;
        const int ready = ::poll(fds, 2, static_cast<int>(left.count()));
        if (ready < 0 && errno == EINTR) continue;
        if (ready <= 0) return false;
        for (int k = 0; k < 2; ++k) {
            // A hang-up is read too: bytes written before the child ended may still wait in the
            // pipe.
            if (fds[k].fd < 0 || !(fds[k].revents & (POLLIN | POLLHUP | POLLERR))) continue;
            char buffer[4096];
            const ssize_t got = ::read(fds[k].fd, buffer, sizeof buffer);
            // Past 65536 bytes the text is dropped but still read, since a full pipe would block
            // the child and look like a hang.
            if (got > 0 && texts[k]->size() < (1 << 16)) texts[k]->append(buffer, static_cast<std::size_t>(got));
            // poll skips negative descriptors, so -1 retires this pipe while the other is still
            // read. An interrupted read leaves it open for the next round.
            if (got == 0 || (got < 0 && errno != EINTR)) fds[k].fd = -1;
        }
    }
    return true;
}

std::string trimmed(std::string text) {
    while (!text.empty() && (text.back() == '\n' || text.back() == ' ')) text.pop_back();
    return text;
}

}  // namespace

LoadReport loadInChild(const fs::path& library) {
    // The child's exit status tells the parent how to read the pipes: 0 is a VST load with a
    // Windows-1252 name, 2 an LV2 or CLAP load whose text needs no conversion, and 1 a refusal
    // explained on standard error.
    LoadReport report;
    int out[2];
    int err[2];
    if (::pipe(out) != 0) throw ToolError("cannot make a pipe: " + std::string(std::strerror(errno)));
    if (::pipe(err) != 0) {
        ::close(out[0]);
        ::close(out[1]);
        throw ToolError("cannot make a pipe: " + std::string(std::strerror(errno)));
    }
    // The child must not write what this process has not written yet.
    std::fflush(stdout);
    std::fflush(stderr);
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::dup2(out[1], 1);
        ::dup2(err[1], 2);
        ::close(out[0]);
        ::close(err[0]);
        // Each path through the child ends in _exit, so it never returns into the caller's code or
        // runs the parent's exit handlers. _exit does not flush stdio either, hence the explicit
        // flushes.
        try {
            // Tested first, on the folder, because a library in a bundle such as "x.lv2/x.so" has
            // an extension that does not tell it from a VST one.
            if (library.parent_path().extension() == ".lv2") {
                // Instantiated as an LV2 host does, which checks the bundle;
                // the name is the design's, which doctor reads itself.
                host::Lv2Plugin lv2(library.parent_path().string(), library.filename().string(), "", {}, 0, 0, 48000.0);
                ::_exit(2);
            }
            if (library.extension() == ".clap") {
                // CLAP names are UTF-8 already: sent as they are.
                host::ClapPlugin clap(library.string());
                std::fputs(clap.descriptor().name, stdout);
                std::fflush(stdout);
                ::_exit(2);
            }
            auto plugin = openPlugin(library);
            char name[256] = {};
            plugin->dispatch(effGetEffectName, 0, 0, name);
            // Guarantees an end for fputs even if the plug-in filled all 256 bytes.
            name[sizeof name - 1] = 0;
            std::fputs(name, stdout);
            std::fflush(stdout);
            std::fflush(stderr);
            ::_exit(0);
        } catch (const std::exception& error) {
            // The leading newline separates this from text the plug-in may have written without
            // ending its line.
            std::fprintf(stderr, "\n%s\n", error.what());
            std::fflush(stderr);
        }
        ::_exit(1);
    }
    ::close(out[1]);
    ::close(err[1]);
    if (pid < 0) {
        ::close(out[0]);
        ::close(err[0]);
        throw ToolError("cannot start a process: " + std::string(std::strerror(errno)));
    }
    std::string outText;
    std::string errText;
    // End of file only comes once every write end is closed, which is why the parent closed its
    // own copies above.
    const bool finished = readChild(out[0], err[0], outText, errText, std::chrono::seconds(20));
    ::close(out[0]);
    ::close(err[0]);
    int status = 0;
    // The kill must precede waitpid, which would otherwise wait for the hung child. The wait is
    // still needed to reap it.
    if (!finished) ::kill(pid, SIGKILL);
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    // Returns before the status is examined, as the SIGKILL sent above would be reported as a
    // crash.
    if (!finished) {
        report.message = "the load did not finish in 20 seconds";
        return report;
    }
    report.loads = WIFEXITED(status) && (WEXITSTATUS(status) == 0 || WEXITSTATUS(status) == 2);
    if (report.loads) {
        report.effect = WEXITSTATUS(status) == 2 ? outText : windows1252ToUtf8(outText);
    } else {
        report.message = trimmed(errText);
        while (!report.message.empty() && report.message.front() == '\n') report.message.erase(0, 1);
        // A crash is added after whatever the plug-in wrote first. A segmentation fault with no
        // output gives just "the load crashed (Segmentation fault)".
        if (WIFSIGNALED(status)) {
            report.message += std::string(report.message.empty() ? "" : "\n") + "the load crashed (" +
                              strsignal(WTERMSIG(status)) + ")";
        }
        if (report.message.empty()) report.message = "the load failed without a message";
    }
    return report;
}

}  // namespace morvane::dlx
