// A small VST 2 host: it places a copy of the plug-in library and a design
// side by side under one name in a private folder, loads the copy, and talks
// to it only through its exported entry and the AEffect it returns, exactly
// as a host application does (hosts/vst_host.h).
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace morvane::host {
class Plugin;
}

namespace morvane::dlx {

class PluginHost {
public:
    // Throws ToolError when the library cannot be copied, loaded or refuses
    // the design.
    PluginHost(const std::filesystem::path& library, const std::vector<std::uint8_t>& design, const std::string& name);
    ~PluginHost();
    PluginHost(const PluginHost&) = delete;
    PluginHost& operator=(const PluginHost&) = delete;

    int outputCount() const;
    int parameterCount() const;
    int programCount() const;

    // Texts as the plug-in writes them; one written past its bound throws.
    std::string parameterName(int index);
    std::string parameterDisplay(int index);
    std::string programName();
    void setProgram(int number);
    void setProgramName(const std::string& name);
    void setParameter(int index, float value);
    // A module's setting (slot 0..7) or switch (8..15) set in the running
    // instance, as a parameter aimed at it would; false when it refuses.
    bool setModuleValue(int module, int slot, float value);
    float parameter(int index);
    bool string2parameter(int index, const std::string& text);
    // The host's rate and block size, then mains on: the effect resumes.
    void switchOn(float rate, int block);
    void startProcessing();  // effStartProcess, just before the first block
    void stop();             // effStopProcess (when started), then mains off
    // Runs `totalFrames` frames in blocks: the interleaved input, then
    // silence, into interleaved output of outputCount() channels. A mono
    // input feeds every effect input; channels beyond the effect's are left
    // out. `progress` hears the frames done after each block.
    void render(const float* input, std::size_t inputFrames, std::size_t inputChannels, float* output,
                std::size_t totalFrames, std::size_t block, const std::function<void(std::size_t)>& progress);

    // A folder of its own under the temporary folder, removed with all it
    // holds.
    struct PrivateFolder {
        PrivateFolder();
        ~PrivateFolder();
        PrivateFolder(const PrivateFolder&) = delete;
        PrivateFolder& operator=(const PrivateFolder&) = delete;
        std::filesystem::path path;
    };

private:
    // Declared first, so removed last: once the library copy in it is
    // unloaded.
    PrivateFolder folder_;
    std::unique_ptr<host::Plugin> plugin_;
};

// The load a host does, of a library in place (it reads the design beside
// it), run in a child process so that a plug-in that crashes or hangs takes
// only the child down. The effect name when it loads, else why not: the
// plug-in's own message (what it writes on standard error) or the host's.
struct LoadReport {
    bool loads = false;
    std::string effect;
    std::string message;
};
LoadReport loadInChild(const std::filesystem::path& library);

// Where the plug-in library is: the given path, else morvane.so beside the
// running executable, else the build's own library. Throws when none exists.
std::filesystem::path findPluginLibrary(const std::string& given);
// The CLAP plug-in library the same way: `given`, else morvane.clap beside
// dlx, else the one of this build.
std::filesystem::path findClapLibrary(const std::string& given);

}  // namespace morvane::dlx
