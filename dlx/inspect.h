// What info, check and graph share: a design read for looking at, with the
// module names its JSON gave (a DLX file has none).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "dlx/design_file.h"

namespace morvane::dlx {

struct InspectedDesign {
    DesignInput input;
    std::vector<std::string> moduleNames;  // one per module, empty when unnamed
};

// Throws ToolError naming the file when it is not a design the plug-in loads.
InspectedDesign inspectDesign(const std::string& path);

// A value kind by name ("DelayTime", "Percent, bipolar"), and the unit the
// plug-in writes after its numbers ("ms"; "-" for none).
std::string kindName(std::uint8_t kind);
std::string unitOf(std::uint8_t kind);

// The design rules' warnings, one "dlx: warning: " line each on standard error.
void printWarnings(const std::vector<DesignWarning>& warnings);

// "echo (Delay)" or "#2 (Delay)": how a module is named to a user.
std::string moduleLabel(const InspectedDesign& design, std::size_t index);

}  // namespace morvane::dlx
