// dlx info and dlx check: a design's identity, modules and parameters as a
// host shows them, and a validation that writes nothing.
#include "dlx/inspect.h"

#include <algorithm>
#include <cstdio>

#include <nlohmann/json.hpp>

#include "dlx/commands.h"
#include "dlx/install.h"
#include "dlx/text_codec.h"
#include "dlx/tool_error.h"
#include "dlx/inspect_lv2.h"
#include "engine/block_engine.h"
#include "network/module_catalogue.h"
#include "values/value_text.h"

namespace morvane::dlx {

namespace {

// Columns padded to their widest cell (counted in characters, not bytes).
void printTable(const std::vector<std::vector<std::string>>& rows, const char* indent) {
    // Bytes of the form 10xxxxxx continue a UTF-8 character, so they are not counted: "é" takes
    // two bytes but one column.
    auto width = [](const std::string& text) {
        return static_cast<std::size_t>(std::count_if(
            text.begin(), text.end(), [](char c) { return (static_cast<unsigned char>(c) & 0xC0) != 0x80; }));
    };
    std::vector<std::size_t> widths;
    for (const auto& row : rows) {
        // Rows may differ in length, as the audio rows of lv2View do, so the widths grow to the
        // longest row and short rows simply end early.
        widths.resize(std::max(widths.size(), row.size()));
        for (std::size_t c = 0; c < row.size(); ++c) widths[c] = std::max(widths[c], width(row[c]));
    }
    for (const auto& row : rows) {
        std::string line = indent;
        for (std::size_t c = 0; c < row.size(); ++c) {
            line += row[c];
            // Two spaces separate columns. In a column 6 wide, "ms" gets 6 - 2 + 2 = 6 spaces. The
            // last cell of a row gets none.
            if (c + 1 < row.size()) line += std::string(widths[c] - width(row[c]) + 2, ' ');
        }
        while (!line.empty() && line.back() == ' ') line.pop_back();
        std::printf("%s\n", line.c_str());
    }
}

std::string displayAt(const Parameter& parameter, float value) {
    // The display text is made from the parameter's current value, so a copy is changed and the
    // design keeps its own.
    Parameter probe = parameter;
    probe.value = value;
    return windows1252ToUtf8(parameterDisplayText(probe));
}

}  // namespace

// Indexed by the low seven bits of a value kind, so the order must follow the kind numbers.
// kindName holds the count 9 separately: a name added here needs that bound raised too.
const char* const KindNames[] = {"Percent", "Plain", "Attenuation", "Frequency", "Milliseconds",
                                 "Rate",    "Gain",  "DelayTime",   "Times8"};

std::string kindName(std::uint8_t kind) {
    // The low seven bits pick the name, and the Bipolar flag is tested on the full byte. Number 7
    // picks "DelayTime"; from 9 on, the number itself is shown instead of reading past the table.
    const int k = kind & 0x7F;
    std::string name = k < 9 ? KindNames[k] : "kind " + std::to_string(kind);
    if (kind & Bipolar) name += ", bipolar";
    return name;
}

// The unit as the plug-in writes it after a number ("%", "ms", "db").
std::string unitOf(std::uint8_t kind) {
    // 0.5 is only a probe: the number is thrown away and what follows the first space is kept, so
    // "12 ms" would give "ms". A text without a space has no unit.
    const std::string text = formatValue(0.5f, kind & 0x7F);
    const std::size_t space = text.find(' ');
    return space == std::string::npos ? "-" : text.substr(space + 1);
}

// Reads the file twice: once through readDesignInput, which yields the checked design, and once as
// plain JSON for the module names that design does not hold.
InspectedDesign inspectDesign(const std::string& path) {
    InspectedDesign inspected;
    try {
        inspected.input = readDesignInput(path);
    } catch (const ToolError& error) {
        const std::string text = error.what();
        // A message that already names the file is passed on unchanged; any other gets the path in
        // front, so the user sees it exactly once in that case.
        if (text.find(path) != std::string::npos) throw;
        throw ToolError(path + ": " + text);
    }
    const std::size_t count = inspected.input.checked.design->modules.size();
    // Sized from the design and not from the JSON, so a module index is valid in moduleNames even
    // when no name was found.
    inspected.moduleNames.assign(count, "");
    const std::vector<std::uint8_t> bytes = readFileBytes(path);
    // The last argument turns parse exceptions off. A file that is not JSON gives a discarded
    // value, is_object() is then false, and the names stay empty.
    const auto document = nlohmann::json::parse(bytes.begin(), bytes.end(), nullptr, false);
    if (document.is_object() && document.contains("modules") && document["modules"].is_array()) {
        const auto& modules = document["modules"];
        // Names are matched by position, and the loop stops at the shorter of the two lists. Types
        // are tested before get, which throws on a value that is no string.
        for (std::size_t i = 0; i < count && i < modules.size(); ++i) {
            if (modules[i].is_object() && modules[i].contains("name") && modules[i]["name"].is_string()) {
                inspected.moduleNames[i] = modules[i]["name"].get<std::string>();
            }
        }
    }
    return inspected;
}

// The index must be below the module count, since moduleNames is read without a check. A module or
// type that cannot be found only turns the type into "?".
std::string moduleLabel(const InspectedDesign& design, std::size_t index) {
    const Module* module = design.input.checked.design->module(index);
    const ModuleTypeInfo* info = module ? moduleTypeInfo(module->type) : nullptr;
    const std::string type = info ? info->name : "?";
    const std::string& name = design.moduleNames[index];
    return (name.empty() ? "#" + std::to_string(index) : name) + " (" + type + ")";
}

void runInfo(const InspectOptions& options) {
    // Runs before any printing, so a design that is refused leaves no half-written report on
    // standard output.
    const InspectedDesign inspected = inspectDesign(options.design);
    printWarnings(inspected.input.warnings);
    const Design& design = *inspected.input.checked.design;
    const DesignHeader& h = design.header;
    auto yesNo = [](bool b) { return std::string(b ? "yes" : "no"); };
    printTable({{"effect", windows1252ToUtf8(h.effectName)},
                {"product", windows1252ToUtf8(h.productName)},
                {"vendor", windows1252ToUtf8(h.vendorName)},
                {"unique id", uniqueIdText(h.uniqueId) + " (" + std::to_string(h.uniqueId) + ")"},
                {"channels", std::to_string(h.inputCount) + " in, " + std::to_string(h.outputCount) + " out"},
                {"can mono", yesNo(h.canMono)},
                {"replacing", yesNo(h.canReplacing)},
                {"programs", std::to_string(h.programCount)}},
               "");

    std::printf("\nmodules\n");
    std::vector<std::vector<std::string>> modules{{"#", "name", "type"}};
    for (std::size_t i = 0; i < design.modules.size(); ++i) {
        // moduleTypeInfo may return null, in which case the type column shows "?" and the row is
        // kept, so the numbers still match the design's.
        const ModuleTypeInfo* info = moduleTypeInfo(design.modules[i]->type);
        const std::string& name = inspected.moduleNames[i];
        modules.push_back({std::to_string(i), name.empty() ? "-" : name, info ? info->name : "?"});
    }
    printTable(modules, "  ");

    // The range is what the host shows at the two ends of its 0..1 slider.
    std::printf("\nparameters\n");
    std::vector<std::vector<std::string>> parameters{{"#", "name", "kind", "unit", "range", "default"}};
    for (std::size_t i = 0; i < design.parameters.size(); ++i) {
        const Parameter& p = *design.parameters[i];
        std::vector<std::string> row{std::to_string(i), windows1252ToUtf8(p.name)};
        if (p.isList()) {
            // A list that reports one entry is shown with two, for k = 0 and k = 1; other lists
            // show as many as they report.
            const int count = p.entryCount() == 1 ? 2 : p.entryCount();
            std::string entries;
            for (int k = 0; k < count; ++k) entries += (k ? ", " : "") + windows1252ToUtf8(listEntryText(p, k));
            row.insert(row.end(), {"list", "-", entries});
        } else {
            row.insert(row.end(),
                       {kindName(p.valueKind), unitOf(p.valueKind), displayAt(p, 0.0f) + " to " + displayAt(p, 1.0f)});
        }
        // The default is the value the loaded parameter holds, formatted by the same function as
        // the two ends of the range.
        row.push_back(windows1252ToUtf8(parameterDisplayText(p)));
        parameters.push_back(row);
    }
    printTable(parameters, "  ");

    const Lv2View lv2 = lv2View(inspected.input, designPrograms(inspected.input));
    std::printf("\nas an LV2 plug-in (dlx install --format lv2): %s\n", lv2.uri.c_str());
    printTable(lv2.ports, "  ");
    for (std::size_t k = 0; k < lv2.presets.size(); ++k) {
        std::printf("  preset %zu  %s\n", k + 1, lv2.presets[k].c_str());
    }

    // The engine's plan: the cost of a design lies mostly in what must run
    // frame by frame, so a designer should see which modules those are.
    BlockEngine engine;
    // The segments exist only after prepare, which plans them from the design's operations. No
    // audio is run here.
    engine.prepare(inspected.input.checked.design->registers, design.operations);
    std::printf("\nhow it runs\n");
    std::vector<std::vector<std::string>> runs;
    for (const BlockEngine::Segment& segment : engine.segments()) {
        std::vector<std::size_t> indices;
        for (const std::int32_t t : segment.triples) {
            // A triple knows its module only by pointer, so the index is found by comparing
            // addresses.
            const Module* module = design.operations.triples[static_cast<std::size_t>(t)].module;
            for (std::size_t i = 0; i < design.modules.size(); ++i) {
                // One module can own several triples of a segment. The find keeps its first
                // mention only: triples of modules 3, 3, 1 are listed as 3, 1.
                if (design.modules[i].get() == module && std::find(indices.begin(), indices.end(), i) == indices.end())
                    indices.push_back(i);
            }
        }
        std::string labels;
        for (const std::size_t i : indices) labels += (labels.empty() ? "" : ", ") + moduleLabel(inspected, i);
        // perFrame is tested first, so a segment with both flags set is reported as feedback.
        runs.push_back({segment.perFrame    ? "frame by frame (feedback)"
                        : segment.stretched ? "in stretches (delay loop)"
                                            : "a block at a time",
                        labels});
    }
    // A design without segments gets a row of its own, as an empty table would leave the heading
    // with nothing under it.
    if (runs.empty()) runs.push_back({"nothing runs", ""});
    printTable(runs, "  ");
}

void printWarnings(const std::vector<DesignWarning>& warnings) {
    // Standard error keeps warnings out of output that is piped or saved from standard output.
    for (const DesignWarning& warning : warnings) std::fprintf(stderr, "dlx: warning: %s\n", warning.text().c_str());
}

// A design that does not load never gets past inspectDesign, whose exception is the failed check.
// What remains is to weigh the warnings.
void runCheck(const InspectOptions& options) {
    const InspectedDesign inspected = inspectDesign(options.design);
    const Design& design = *inspected.input.checked.design;
    const std::vector<DesignWarning>& warnings = inspected.input.warnings;
    printWarnings(warnings);
    // The warnings are printed before this throw, because its message gives only their number.
    if (options.strict && !warnings.empty()) {
        throw ToolError(options.design + ": " + std::to_string(warnings.size()) +
                        (warnings.size() == 1 ? " warning" : " warnings") + ", and --strict fails on any");
    }
    // The joined warning text is a temporary that lives until the printf call ends, so its c_str()
    // may be used here but not kept for later.
    std::printf("%s: ok (%s, %zu modules, %zu parameters%s)\n", options.design.c_str(),
                windows1252ToUtf8(design.header.effectName).c_str(), design.modules.size(), design.parameters.size(),
                warnings.empty() ? ""
                : warnings.size() == 1 ? ", 1 warning"
                                       : (", " + std::to_string(warnings.size()) + " warnings").c_str());
}

}  // namespace morvane::dlx
