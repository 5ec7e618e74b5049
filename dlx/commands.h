// The dlx commands. Each throws ToolError with one message for the
// user on any failure.
#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "dlx/audio.h"
#include "dlx/design_file.h"
#include "plugin/program_bank.h"

namespace morvane::dlx {

struct DumpOptions {
    std::string design;
    std::string output;  // empty: stdout
};

struct BuildOptions {
    std::string source;
    std::string output;  // empty: NAME.dlX beside the source
    bool check = true;
};

struct RenderOptions {
    std::string design;
    std::string output;  // empty: NAME.wav beside the design; "-": standard output
    std::string input;   // empty: a generated signal
    GeneratedSignal signal;
    bool formatGiven = false;
    bool rateGiven = false;
    bool channelsGiven = false;
    int blockSize = 512;
    int program = 0;
    bool programGiven = false;  // else the program the plug-in starts with
    double tailSeconds = 0.0;
    std::vector<std::string> settings;  // NAME=TEXT
    std::string changes;                // a JSON file of timed parameter changes; empty: none
    std::string plugin;
    bool quiet = false;
};

struct InstallOptions {
    std::string design;
    std::string name;
    std::string folder;  // empty: the default folder (install.h)
    std::string plugin;
    bool force = false;
    std::string format = "vst";  // vst, lv2 or clap
};

struct BankOptions {
    std::string design;
    std::string output;  // empty: beside the design, as NAME.fxb
};

struct InspectOptions {
    std::string design;  // JSON or DLX
    std::string output;  // graph only; empty: NAME.svg beside the design
    bool strict = false;  // check only: a warning fails it
};

void runDump(const DumpOptions& options);
void runBuild(const BuildOptions& options);
void runRender(const RenderOptions& options);
void runInstall(const InstallOptions& options);
// The JSON's named programs as a bank holds them; empty when it names none.
std::vector<NamedProgram> designPrograms(const DesignInput& design);
void runBank(const BankOptions& options);
void runInfo(const InspectOptions& options);
void runCheck(const InspectOptions& options);
void runGraph(const InspectOptions& options);

// How a render runs the plug-in once its input is ready: the rate told to
// it, the program to select and the parameters typed after it (UTF-8), the
// labels the messages name them by.
// A parameter change at a frame of the render: the plug-in's value (0 to 1)
// set as a host automates it, or text as a user types it. Or, with `module`
// set, a module's setting (slot 0..7, the design's fraction) or switch (slot
// 8..15, its position) changed in the running instance, as the studio
// auditions an edit.
struct TimedChange {
    std::size_t frame = 0;
    std::string parameter;  // UTF-8
    bool typed = false;
    float value = 0.0f;
    std::string text;
    int module = -1;
    int slot = 0;
};

// The change list of `dlx render --changes`: a JSON array of
// {"frame", "parameter", "value" or "text"} or {"frame", "module",
// "setting" or "switch", "value"}, in frame order. Throws ToolError naming
// `what`.
std::vector<TimedChange> parseTimedChanges(const std::string& json, const std::string& what);

struct RenderSetup {
    struct Setting {
        std::string name;
        std::string text;
    };
    int hostRate = 48000;
    int blockSize = 512;
    bool programGiven = false;
    int program = 0;
    double tailSeconds = 0.0;
    std::vector<Setting> settings;
    std::vector<TimedChange> changes;  // in frame order, each landing at the start of its frame
    SampleFormat format = SampleFormat::Float;
    bool progress = false;  // a progress bar on a terminal
    std::string setLabel = "--set";
    std::string programLabel = "--program";
};

// Each line a render reports: the display of a typed parameter, or a warning.
using RenderReport = std::function<void(const std::string& text, bool warning)>;

class PluginHost;

// A private copy of the plug-in loaded with the design, switched on at the
// setup's rate and block size, its named programs restored, the program
// selected and the typed settings made, processing started: the state the
// first block of a render meets. Throws ToolError.
std::unique_ptr<PluginHost> preparePlugin(const DesignInput& design, const std::filesystem::path& library,
                                          const std::string& name, const RenderSetup& setup,
                                          const RenderReport& report);

// Applies one timed change to a prepared plug-in. Throws ToolError.
void applyTimedChange(PluginHost& host, const Design& design, const TimedChange& change);

// Runs `input` and `tailSeconds` of silence through a private copy of the
// plug-in `library` loaded with the design, as `name`. Throws ToolError.
Audio renderDesign(const DesignInput& design, const std::filesystem::path& library, const std::string& name,
                   const Audio& input, const RenderSetup& setup, const RenderReport& report);

// Puts a copy of the plug-in with the design (and its bank of named programs)
// into `folder` as `name`.so. Throws ToolError, also when a file is there or
// another plug-in has the unique id, unless `force`.
struct InstallResult {
    std::filesystem::path library;
    std::filesystem::path design;
    std::filesystem::path bank;  // empty: no named programs
    std::size_t programs = 0;
    std::vector<std::string> warnings;
    std::vector<std::string> hints;  // hosts that do not scan the folder
};
// `libraryExtension` ".clap" installs the CLAP plug-in: NAME.clap with its
// design NAME.claX and bank NAME.fxb, clashes looked for where CLAP hosts search.
InstallResult installDesign(const DesignInput& design, const std::string& name, const std::filesystem::path& folder,
                            const std::filesystem::path& library, bool force,
                            const std::string& libraryExtension = ".so");

// Sets a parameter from text as a user types it: a list entry by name, else
// the plug-in's own text entry. Throws ToolError naming `what`.
void setTypedParameter(PluginHost& host, const Design& design, int index, const std::string& text,
                       const std::string& what);
// Whether the plug-in clamped typed text to the parameter's range.
bool typedValueClamped(const Parameter& parameter, const std::string& text);

// The input's path with its extension replaced, for an output not given;
// throws ToolError when that would be the input itself.
std::string besideInput(const std::string& input, const std::string& extension);

}  // namespace morvane::dlx
