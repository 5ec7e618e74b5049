#include "dlx/host.h"

#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <system_error>

#include "dlx/output_file.h"
#include "dlx/tool_error.h"
#include "tools/host/vst_host.h"

namespace morvane::dlx {

namespace fs = std::filesystem;

namespace {

// What the plug-in may ask of its host: the version gets 2400, which is VST 2.4, and every other
// request gets 0, the answer for "not supported".
std::intptr_t hostCallback(AEffect*, std::int32_t opcode, std::int32_t, std::intptr_t, void*, float) {
    switch (opcode) {
    case audioMasterVersion:
        return 2400;
    default:
        return 0;
    }
}

// HostError is turned into ToolError here, so a command reports one kind of error; other
// exceptions pass through unchanged.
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
        // Leaves the switch for the general throw below, which keeps the error's own text.
        case host::HostError::Fault::TextOverrun:
            break;
        }
        throw ToolError(error.what());
    }
}

}  // namespace

PluginHost::PrivateFolder::PrivateFolder() {
    std::string pattern = (fs::temp_directory_path() / "dlx-XXXXXX").string();
    // mkdtemp writes the chosen name over the six X's, so it needs the string's own writable
    // buffer, and the pattern holds the real path afterwards.
    if (!mkdtemp(pattern.data()))
        throw ToolError("cannot create a temporary folder: " + std::string(std::strerror(errno)));
    path = pattern;
}

PluginHost::PrivateFolder::~PrivateFolder() {
    // The error code overload keeps a failed removal from throwing out of a destructor.
    std::error_code ignored;
    fs::remove_all(path, ignored);
}

// A name "echo" gives echo.so and echo.sX. Should a later step throw, folder_ is already built, so
// its destructor still removes whatever was copied.
PluginHost::PluginHost(const fs::path& library, const std::vector<std::uint8_t>& design, const std::string& name) {
    fs::path copy = folder_.path / (name + ".so");
    fs::path designCopy = folder_.path / (name + ".sX");
    prepareCopy(library.string(), copy.string())->commit();
    writeFileAtomically(designCopy.string(), design.data(), design.size());
    plugin_ = openPlugin(copy);
}

// Defined here because host::Plugin is only declared in the header, and the unique_ptr needs the
// full type to delete it.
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
    // The buffer starts zeroed and at most 23 bytes are copied, so the text stays terminated; a
    // longer name is cut there.
    char buffer[24] = {};
    std::strncpy(buffer, name.c_str(), sizeof buffer - 1);
    plugin_->dispatch(effSetProgramName, 0, 0, buffer);
}

void PluginHost::setParameter(int index, float value) { plugin_->setParameter(index, value); }
float PluginHost::parameter(int index) { return plugin_->parameter(index); }

bool PluginHost::string2parameter(int index, const std::string& text) {
    // The opcode takes a writable pointer, so the plug-in gets a copy and the caller's text stays
    // as it was.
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
    // A path given by the user is final: if it is not a regular file this throws and does not fall
    // back to another library.
    if (!given.empty()) {
        if (!fs::is_regular_file(given)) throw ToolError("no plug-in library at '" + given + "'");
        return given;
    }
    std::error_code error;
    fs::path self = fs::read_symlink("/proc/self/exe", error);
    // A failed read of the link is no error for the user; the search goes on with the build's own
    // path, where one is defined.
    if (!error) {
        fs::path beside = self.parent_path() / "morvane.so";
        if (fs::is_regular_file(beside)) return beside;
    }
#ifdef MORVANE_PLUGIN_PATH
    if (fs::is_regular_file(MORVANE_PLUGIN_PATH)) return MORVANE_PLUGIN_PATH;
#endif
    throw ToolError("cannot find the plug-in library morvane.so: give its path with --plugin");
}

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

}  // namespace morvane::dlx
