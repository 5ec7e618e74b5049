// dlx doctor: the Morvane plug-ins hosts would find, and whether each loads.
#pragma once

#include <string>
#include <vector>

namespace morvane::dlx {

struct DoctorOptions {
    std::vector<std::string> folders;  // empty: every folder hosts scan
};

// Prints each plug-in with its design's name and whether it loads, with
// the plug-in's message when it does not. 1 when one is refused, else 0.
int runDoctor(const DoctorOptions& options);

}  // namespace morvane::dlx
