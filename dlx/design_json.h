// The JSON form of a design, for people: modules by index or by name, module
// types, pins, settings, switches and switch positions by the module
// catalogue's names, wires recorded at both ends automatically, parameters
// with their units by name. `buildDesign` turns it into DLX bytes
// through the DLX writer; `dumpDesign` gives the JSON of a DLX file, which
// builds back into the same bytes. dlx/README.md documents every key.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "dlx/design_rules.h"
#include "dlx/tool_error.h"

namespace morvane {
class Design;
}

namespace morvane::dlx {

// A fault in the JSON, reported with the JSON pointer of the value at fault,
// e.g. "/modules/3/settings/9: a module has settings 0 to 7".
class SchemaError : public ToolError {
public:
    SchemaError(const std::string& path, const std::string& message)
        : ToolError((path.empty() ? std::string("/") : path) + ": " + message), path_(path) {}
    const std::string& path() const { return path_; }

private:
    std::string path_;
};

// Values a host stores in one program: the DLX file keeps only the number of
// programs, so named programs travel in the bank file beside it (dlx bank,
// dlx install) and dlx render applies them the way a host restores a bank.
struct ProgramPreset {
    std::string name;  // 8-bit text, at most 23 characters
    struct Value {
        std::string parameter;
        bool typed = false;  // text to enter, else `value` is set directly
        std::string text;
        float value = 0.0f;
    };
    std::vector<Value> values;
};

// What the JSON says for people that the DLX file has no room for: the
// description, module names and comments, parameter comments. `build` keeps
// them in a side file beside the DLX (notesPath), tied to the DLX bytes by
// their size and hash, and `dump` puts them back.
struct DesignNotes {
    std::string description;
    std::vector<std::string> moduleNames;        // by module index; empty: unnamed
    std::vector<std::string> moduleComments;     // by module index
    std::vector<std::string> parameterComments;  // by parameter index
    bool empty() const;
};

std::string notesPath(const std::string& dlxPath);
std::string notesText(const DesignNotes& notes, const std::vector<std::uint8_t>& dlx);
// Null when the text is not a notes file or belongs to other DLX bytes.
std::optional<DesignNotes> readNotes(const std::string& text, const std::vector<std::uint8_t>& dlx);

struct BuiltDesign {
    std::vector<std::uint8_t> bytes;
    std::vector<ProgramPreset> presets;
    DesignNotes notes;
    // What the plug-in takes but a designer would not mean (design_rules.h),
    // one line each, and the same with their JSON paths.
    std::vector<std::string> warnings;
    std::vector<DesignWarning> findings;
};

// `check` also enforces the rules the plug-in's loader and a host rely on
// (name lengths, counts, module 0 IN and module 1 OUT) and loads the result
// with the real loader; without it anything the file format can hold is
// written, for test files.
BuiltDesign buildDesign(const nlohmann::json& document, bool check = true);
BuiltDesign buildDesignFromText(const std::string& text, bool check = true);

// What the parser's `error` on `text` means for the user: for a number past
// the range of a double, the JSON pointer of the value and why ("/programs:
// 1e400 is beyond ..."), which `path` receives; else "not valid JSON: " and
// the parser's words.
std::string jsonFaultText(const std::string& text, const nlohmann::json::exception& error, std::string* path = nullptr);

// The JSON of DLX bytes that the run-time loaded into `loaded` (the display
// texts come from it). `exact` tells whether building the JSON gives these
// bytes again; it does not when the file uses a text form the writer does
// not produce (a 16-bit entry text, a long length prefix).
// With notes, module names replace indices in wires and targets.
nlohmann::ordered_json dumpDesign(const std::vector<std::uint8_t>& bytes, const Design& loaded, bool* exact,
                                  const DesignNotes* notes = nullptr);

// JSON text for people: objects one key a line, arrays of numbers, texts and
// short arrays on one line.
std::string prettyJson(const nlohmann::ordered_json& value);

// How a list parameter's entry is chosen by name: the value that selects
// entry k.
float listEntryValue(int k);

// The entry of a comma-separated entries text that a user means by `text`:
// blanks around it and case do not matter.
std::optional<int> listEntryByName(const std::string& entries, const std::string& text);

}  // namespace morvane::dlx
