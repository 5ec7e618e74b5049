// The design rules: what the plug-in takes without a word but a designer
// would not mean. A wire between an audio and a control pin, a parameter
// whose display is not what the module does with it, a setting the plug-in
// never uses because a parameter overwrites it, a module nothing reaches.
// build, check, info, install and the studio all report these through
// designWarnings, so a design checks the same wherever it is opened.
// Warnings never change the design: the plug-in runs it as it is.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace morvane {
class Design;
}

namespace morvane::dlx {

struct DesignWarning {
    std::string path;     // JSON pointer of the value at fault, e.g. "/modules/2/settings/time"
    std::string subject;  // the module, wire or parameter: "module 2 (\"echo\", Delay)"
    std::string problem;  // what is wrong
    std::string instead;  // what the plug-in does instead
    // "path: subject: problem; instead".
    std::string text() const;
};

// The warnings for a design that the plug-in loaded into `design`. Module
// names (by index, empty when unnamed) name the modules; the JSON it was
// built from, when there is one, adds the wires' paths and the rules about
// typed texts (parameter values, program values).
std::vector<DesignWarning> designWarnings(const Design& design, const std::vector<std::string>& moduleNames,
                                          const nlohmann::json* document);

// Why typed text may not mean what the user meant for a parameter of value
// kind `kind`: a unit that is not the kind's ("0.25s" on a DelayTime reads
// 0.25 ms), or a bare fraction on a percent parameter ("0.6" is 0.6 %).
// Empty when the text is plain or in the kind's own unit.
std::optional<std::string> typedUnitProblem(std::uint8_t kind, const std::string& text);

}  // namespace morvane::dlx
