// What dlx info shows of a design as an LV2 host will see it once
// installed with --format lv2: its URI, its ports and its presets.
#pragma once

#include <string>
#include <vector>

#include "dlx/design_file.h"
#include "plugin/program_bank.h"

namespace morvane::dlx {

struct Lv2View {
    std::string uri;
    std::vector<std::vector<std::string>> ports;  // a header row, then one row per port
    std::vector<std::string> presets;
};

Lv2View lv2View(const DesignInput& design, const std::vector<NamedProgram>& programs);

}  // namespace morvane::dlx
