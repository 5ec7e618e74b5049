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
    std::string output;
    bool check = true;
};

struct RenderOptions {
    std::string design;
    std::string output;
    std::string input;  // empty: a generated signal
    SignalSpec signal;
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
    std::string folder;  // empty: ~/.vst
    std::string plugin;
    bool force = false;
};

struct BankOptions {
    std::string design;
    std::string output;  // empty: beside the design, as NAME.fxb
};

void runDump(const DumpOptions& options);
void runBuild(const BuildOptions& options);
void runRender(const RenderOptions& options);
void runInstall(const InstallOptions& options);
void runBank(const BankOptions& options);

}  // namespace morvane::dlx
