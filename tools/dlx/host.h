// A small VST 2 host: it places a copy of the plug-in library and a design
// side by side under one name in a private folder, loads the copy, and talks
// to it only through its exported entry and the AEffect it returns, exactly
// as a host application does.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace morvane {
struct AEffect;
}

namespace morvane::dlx {

class PluginHost {
public:
    // Throws ToolError when the library cannot be copied, loaded or refuses
    // the design.
    PluginHost(const std::filesystem::path& library, const std::vector<std::uint8_t>& design,
               const std::string& name);
    ~PluginHost();
    PluginHost(const PluginHost&) = delete;
    PluginHost& operator=(const PluginHost&) = delete;

    int inputCount() const;
    int outputCount() const;
    int parameterCount() const;
    int programCount() const;
    bool canReplacing() const;

    std::string parameterName(int index);
    std::string parameterDisplay(int index);
    std::string programName();
    void setSampleRate(float rate);
    void setBlockSize(int frames);
    void setProgram(int number);
    void setProgramName(const std::string& name);
    void setParameter(int index, float value);
    float parameter(int index);
    bool string2parameter(int index, const std::string& text);
    void switchOn();         // effMainsChanged on: the effect resumes at the host's rate
    void startProcessing();  // effStartProcess, just before the first block
    void stop();             // effStopProcess (when started), then mains off
    // processReplacing when the effect offers it, else process into buffers
    // the host has cleared.
    void process(float** inputs, float** outputs, int frames);

private:
    std::intptr_t dispatch(std::int32_t opcode, std::int32_t index = 0, std::intptr_t value = 0,
                           void* ptr = nullptr, float opt = 0.0f);
    std::string text(std::int32_t opcode, std::int32_t index);

    std::filesystem::path folder_;
    void* library_ = nullptr;
    AEffect* effect_ = nullptr;
    bool on_ = false;
    bool processing_ = false;
};

// Where the plug-in library is: the given path, else morvane.so beside the
// running executable, else the build's own library. Throws when none exists.
std::filesystem::path findPluginLibrary(const std::string& given);

}  // namespace morvane::dlx
