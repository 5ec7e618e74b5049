#include "dlx/host.h"

#include <dlfcn.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <system_error>

#include "dlx/output_file.h"
#include "dlx/tool_error.h"
#include "shell/vst2.h"

namespace morvane::dlx {

namespace fs = std::filesystem;

namespace {

using PluginEntry = AEffect* (*)(HostCallback);

std::intptr_t hostCallback(AEffect*, std::int32_t opcode, std::int32_t, std::intptr_t, void*, float) {
    switch (opcode) {
        case audioMasterVersion: return 2400;
        default: return 0;
    }
}

fs::path makePrivateFolder() {
    std::string pattern = (fs::temp_directory_path() / "dlx-XXXXXX").string();
    if (!mkdtemp(pattern.data())) throw ToolError("cannot create a temporary folder: " + std::string(std::strerror(errno)));
    return pattern;
}

}  // namespace

PluginHost::PluginHost(const fs::path& library, const std::vector<std::uint8_t>& design, const std::string& name) {
    folder_ = makePrivateFolder();
    try {
        fs::path copy = folder_ / (name + ".so");
        fs::path designCopy = folder_ / (name + ".sX");
        prepareCopy(library.string(), copy.string())->commit();
        writeFileAtomically(designCopy.string(), design.data(), design.size());
        library_ = dlopen(copy.c_str(), RTLD_NOW | RTLD_LOCAL);
        if (!library_) throw ToolError(std::string("cannot load the plug-in library: ") + dlerror());
        void* entry = dlsym(library_, "VSTPluginMain");
        if (!entry) throw ToolError("the plug-in library has no VSTPluginMain entry");
        auto main = reinterpret_cast<PluginEntry>(entry);
        AEffect* effect = main(&hostCallback);
        if (!effect) throw ToolError("the plug-in refused to start with this design");
        if (effect->magic != EffectMagic) throw ToolError("the plug-in returned no valid effect");
        effect_ = effect;
        dispatch(effOpen);
    } catch (...) {
        if (library_) dlclose(library_);
        std::error_code ignored;
        fs::remove_all(folder_, ignored);
        throw;
    }
}

PluginHost::~PluginHost() {
    if (effect_) {
        stop();
        dispatch(effClose);
    }
    if (library_) dlclose(library_);
    std::error_code ignored;
    fs::remove_all(folder_, ignored);
}

std::intptr_t PluginHost::dispatch(std::int32_t opcode, std::int32_t index, std::intptr_t value, void* ptr, float opt) {
    return effect_->dispatcher(effect_, opcode, index, value, ptr, opt);
}

std::string PluginHost::text(std::int32_t opcode, std::int32_t index) {
    char buffer[256] = {};
    dispatch(opcode, index, 0, buffer);
    buffer[sizeof buffer - 1] = '\0';
    return buffer;
}

int PluginHost::inputCount() const { return effect_->numInputs; }
int PluginHost::outputCount() const { return effect_->numOutputs; }
int PluginHost::parameterCount() const { return effect_->numParams; }
int PluginHost::programCount() const { return effect_->numPrograms; }
bool PluginHost::canReplacing() const { return (effect_->flags & effFlagsCanReplacing) != 0; }

std::string PluginHost::parameterName(int index) { return text(effGetParamName, index); }
std::string PluginHost::parameterDisplay(int index) { return text(effGetParamDisplay, index); }
std::string PluginHost::programName() { return text(effGetProgramName, 0); }
void PluginHost::setSampleRate(float rate) { dispatch(effSetSampleRate, 0, 0, nullptr, rate); }
void PluginHost::setBlockSize(int frames) { dispatch(effSetBlockSize, 0, frames); }
void PluginHost::setProgram(int number) { dispatch(effSetProgram, 0, number); }

void PluginHost::setProgramName(const std::string& name) {
    char buffer[24] = {};
    std::strncpy(buffer, name.c_str(), sizeof buffer - 1);
    dispatch(effSetProgramName, 0, 0, buffer);
}

void PluginHost::setParameter(int index, float value) { effect_->setParameter(effect_, index, value); }
float PluginHost::parameter(int index) { return effect_->getParameter(effect_, index); }

bool PluginHost::string2parameter(int index, const std::string& text) {
    std::string copy = text;
    return dispatch(effString2Parameter, index, 0, copy.data()) != 0;
}

void PluginHost::switchOn() {
    dispatch(effMainsChanged, 0, 1);
    on_ = true;
}

void PluginHost::startProcessing() {
    dispatch(effStartProcess);
    processing_ = true;
}

void PluginHost::stop() {
    if (processing_) dispatch(effStopProcess);
    if (on_) dispatch(effMainsChanged, 0, 0);
    processing_ = false;
    on_ = false;
}

void PluginHost::process(float** inputs, float** outputs, int frames) {
    if (canReplacing()) {
        effect_->processReplacing(effect_, inputs, outputs, frames);
        return;
    }
    for (int c = 0; c < outputCount(); ++c) std::memset(outputs[c], 0, sizeof(float) * static_cast<std::size_t>(frames));
    effect_->process(effect_, inputs, outputs, frames);
}

fs::path findPluginLibrary(const std::string& given) {
    if (!given.empty()) {
        if (!fs::is_regular_file(given)) throw ToolError("no plug-in library at '" + given + "'");
        return given;
    }
    std::error_code error;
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

}  // namespace morvane::dlx
