// The dlx commands. Each throws ToolError with one message for the
// user on any failure.
#pragma once

#include <string>
#include <vector>

#include "dlx/audio.h"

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
    std::string input;  // empty: a generated signal
    GeneratedSignal signal;
    bool formatGiven = false;
    bool rateGiven = false;
    bool channelsGiven = false;
    int blockSize = 512;
    int program = 0;
    bool programGiven = false;  // else the program the plug-in starts with
    double tailSeconds = 0.0;
    std::vector<std::string> settings;  // NAME=TEXT
    std::string plugin;
    bool quiet = false;
};

struct InstallOptions {
    std::string design;
    std::string name;
    std::string folder;  // empty: the default folder (install.h)
    std::string plugin;
    bool force = false;
};

struct BankOptions {
    std::string design;
    std::string output;  // empty: beside the design, as NAME.fxb
};

struct InspectOptions {
    std::string design;  // JSON or DLX
    std::string output;  // graph only; empty: NAME.svg beside the design
};

void runDump(const DumpOptions& options);
void runBuild(const BuildOptions& options);
void runRender(const RenderOptions& options);
void runInstall(const InstallOptions& options);
void runBank(const BankOptions& options);
void runInfo(const InspectOptions& options);
void runCheck(const InspectOptions& options);
void runGraph(const InspectOptions& options);

// The input's path with its extension replaced, for an output not given;
// throws ToolError when that would be the input itself.
std::string besideInput(const std::string& input, const std::string& extension);

}  // namespace morvane::dlx
