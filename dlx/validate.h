// dlx validate: the checks plug-in validators make, run on an installed
// plug-in through its format's own boundary, each group in a child process
// so that a crash or a hang is reported and does not end dlx.
#pragma once

#include <string>

namespace morvane::dlx {

struct ValidateOptions {
    std::string path;    // NAME.so (VST 2) or NAME.clap, its design beside it
    int strictness = 5;  // 1 quick, 5 the usual, 10 everything with the long runs
    int timeLimit = 0;   // seconds a group may take; 0: by strictness
};

// Prints "PASS name" or "FAIL name: reason" per check and a summary; 0 when
// every check passed, else 1. Throws ToolError for a path it cannot check.
int runValidate(const ValidateOptions& options);

}  // namespace morvane::dlx
