// The JSON text helpers of the dlx tool: the vocabulary build and dump share,
// JSON laid out for people, list entries chosen by name, and the notes file
// that keeps beside a DLX file what the JSON says for people.
#include "dlx/design_json.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <cstdio>

#include "dlx/design_json_text.h"

namespace morvane::dlx {

// ---------------------------------------------------------------------------
// Vocabulary shared by build and dump

const std::vector<PinInfo>& pinsOf(int type) {
    // Built once, on the first call. A pin's position in the inner vector is its slot number, the
    // same number link records store, so pins must be neither skipped nor reordered.
    static const std::array<std::vector<PinInfo>, ModuleTypeCount> table = [] {
        std::array<std::vector<PinInfo>, ModuleTypeCount> pins;
        for (int code = 0; code < ModuleTypeCount; ++code) {
            // Dereferenced without a test, so the catalogue must have an entry for every code
            // below ModuleTypeCount.
            const ModuleTypeInfo& info = *moduleTypeInfo(code);
            for (int slot = 0; slot < info.pinCount; ++slot) {
                // Two kinds are outputs; every other kind counts as an input.
                const PinKind kind = info.pins[slot].kind;
                pins[static_cast<std::size_t>(code)].push_back(
                    {pinLabel(info.pins[slot]), kind == PinKind::AudioOut || kind == PinKind::ControlOut});
            }
        }
        return pins;
    }();
    // The function returns a reference, so the empty list for an unknown type must outlive the
    // call.
    static const std::vector<PinInfo> none;
    return type >= 0 && type < ModuleTypeCount ? table[static_cast<std::size_t>(type)] : none;
}

// An unknown type becomes its number as text, so the result is never empty on that account.
std::string typeName(int type) {
    const ModuleTypeInfo* info = moduleTypeInfo(type);
    return info ? info->name : std::to_string(type);
}

const SlotList& slotsOf(int type, bool switches) {
    static const SlotList none;
    const ModuleTypeInfo* info = moduleTypeInfo(type);
    if (!info) return none;
    return switches ? info->switches : info->settings;
}

// "LFO 1 (fast)" becomes "lfo1fast". The characters are read as unsigned because the cctype
// functions are undefined for negative values other than EOF.
std::string squeeze(const std::string& text) {
    std::string out;
    for (unsigned char c : text) {
        if (std::isalnum(c)) {
            out += static_cast<char>(std::tolower(c));
        } else if (std::iscntrl(c)) {
            // Kept, so that "De\0lay" never passes for "Delay": no name the
            // user could type holds one.
            out += static_cast<char>(c);
        }
    }
    return out;
}

// Strips spaces and tabs at both ends but leaves those inside, and line breaks, alone. A text of
// nothing but blanks gives an empty string.
std::string trim(const std::string& text) {
    std::size_t begin = text.find_first_not_of(" \t");
    if (begin == std::string::npos) return {};
    std::size_t end = text.find_last_not_of(" \t");
    return text.substr(begin, end - begin + 1);
}

std::string lower(std::string text) {
    for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return text;
}

// Returns one more entry than there are commas, blanks included: "A,,B" gives three entries, "A,"
// gives two, and an empty text gives one empty entry. Callers that want no entries for an empty
// text must test for it first.
std::vector<std::string> splitEntries(const std::string& entries) {
    std::vector<std::string> out;
    std::size_t start = 0;
    while (true) {
        std::size_t comma = entries.find(',', start);
        out.push_back(entries.substr(start, comma == std::string::npos ? std::string::npos : comma - start));
        if (comma == std::string::npos) break;
        start = comma + 1;
    }
    return out;
}

// The first match wins when entries repeat. With "Off" and " On", the text "on " gives 1. A blank
// text matches an empty entry if the list has one.
std::optional<int> entryByName(const std::vector<std::string>& entries, const std::string& text) {
    std::string wanted = lower(trim(text));
    for (std::size_t k = 0; k < entries.size(); ++k) {
        if (lower(trim(entries[k])) == wanted) return static_cast<int>(k);
    }
    return std::nullopt;
}

// Two digits per byte, high half first, in the order of the data: bytes 10 and 255 give "0aff".
std::string hex(const std::uint8_t* data, std::size_t size) {
    static const char digits[] = "0123456789abcdef";
    std::string out;
    for (std::size_t i = 0; i < size; ++i) {
        out += digits[data[i] >> 4];
        out += digits[data[i] & 15];
    }
    return out;
}

// ---------------------------------------------------------------------------
// JSON for people

namespace {

// Decides what goes on one line: a single value, a non-empty object of single values, or an array
// whose items are single values or arrays of them. A wire such as [[0, "Out"], [1, "In"]]
// qualifies; the list of wires is one level deeper, so it is broken into a line per wire.
bool flat(const ordered_json& value) {
    if (value.is_object()) {
        return !value.empty() &&
               std::all_of(value.begin(), value.end(), [](const ordered_json& item) { return item.is_primitive(); });
    }
    if (!value.is_array()) return true;
    return std::all_of(value.begin(), value.end(), [](const ordered_json& item) {
        return item.is_primitive() ||
               (item.is_array() &&
                std::all_of(item.begin(), item.end(), [](const ordered_json& x) { return x.is_primitive(); }));
    });
}

// The caller has already written whatever precedes the value on its line, so `indent` applies to
// the lines after the first: children get two more spaces, the closing bracket gets `indent`
// itself.
void pretty(const ordered_json& value, int indent, std::string& out) {
    const std::string pad(static_cast<std::size_t>(indent), ' ');
    if (flat(value)) {
        if (value.is_object()) {
            out += "{";
            for (auto it = value.begin(); it != value.end(); ++it) {
                if (it != value.begin()) out += ", ";
                // The key goes through the JSON library too, so that quotes and backslashes in it
                // are escaped.
                out += ordered_json(it.key()).dump() + ": " + it->dump();
            }
            out += "}";
            return;
        }
        if (!value.is_array()) {
            out += value.dump();
            return;
        }
        out += "[";
        for (std::size_t i = 0; i < value.size(); ++i) {
            if (i) out += ", ";
            pretty(value[i], indent, out);
        }
        out += "]";
        return;
    }
    const bool object = value.is_object();
    // This is where an empty object ends up, as `flat` refuses it; without this branch its braces
    // would be spread over two lines.
    if (value.empty()) {
        out += object ? "{}" : "[]";
        return;
    }
    out += object ? "{\n" : "[\n";
    std::size_t i = 0;
    // Object iterators carry no position, so `i` counts along to leave the comma off the last
    // item.
    for (auto it = value.begin(); it != value.end(); ++it, ++i) {
        out += pad + "  ";
        if (object) out += ordered_json(it.key()).dump() + ": ";
        pretty(*it, indent + 2, out);
        out += i + 1 < value.size() ? ",\n" : "\n";
    }
    out += pad + (object ? "}" : "]");
}

}  // namespace

std::string prettyJson(const ordered_json& value) {
    std::string out;
    pretty(value, 0, out);
    return out + "\n";
}

// Each entry takes a tenth of the range and this is the middle of it: entry 0 gives 0.05 and entry
// 3 gives 0.35. Staying clear of the edges keeps float rounding from selecting a neighbour.
// Entries 0 to 9 stay within 0 to 1.
float listEntryValue(int k) { return (static_cast<float>(k) + 0.5f) * 0.1f; }

std::optional<int> listEntryByName(const std::string& entries, const std::string& text) {
    return entryByName(splitEntries(entries), text);
}

// ---------------------------------------------------------------------------
// Notes beside the DLX

namespace {

// FNV-1a, 64 bits: tells a notes file that belongs to other bytes; nothing
// depends on it beyond that.
std::string bytesHash(const std::vector<std::uint8_t>& bytes) {
    std::uint64_t h = 0xcbf29ce484222325ULL;
    // The product wraps modulo 2 to the 64th, as unsigned arithmetic does and the hash intends.
    // Empty input leaves the starting value. The result is padded to 16 digits, so equal hashes
    // are equal strings.
    for (std::uint8_t b : bytes) h = (h ^ b) * 0x100000001b3ULL;
    char text[17];
    std::snprintf(text, sizeof text, "%016llx", static_cast<unsigned long long>(h));
    return text;
}

}  // namespace

// Lists that hold nothing but empty strings count as empty, whatever their length.
bool DesignNotes::empty() const {
    const auto blank = [](const std::vector<std::string>& list) {
        return std::all_of(list.begin(), list.end(), [](const std::string& t) { return t.empty(); });
    };
    return description.empty() && blank(moduleNames) && blank(moduleComments) && blank(parameterComments);
}

std::string notesPath(const std::string& dlxPath) { return dlxPath + ".notes"; }

// `dlx` must be the very bytes stored in the DLX file, since readNotes compares size and hash with
// them. Empty parts are left out and come back as empty.
std::string notesText(const DesignNotes& notes, const std::vector<std::uint8_t>& dlx) {
    ordered_json out;
    out["dlxSize"] = dlx.size();
    out["dlxHash"] = bytesHash(dlx);
    if (!notes.description.empty()) out["description"] = notes.description;
    if (!notes.moduleNames.empty()) out["moduleNames"] = notes.moduleNames;
    if (!notes.moduleComments.empty()) out["moduleComments"] = notes.moduleComments;
    if (!notes.parameterComments.empty()) out["parameterComments"] = notes.parameterComments;
    return out.dump(2) + "\n";
}

std::optional<DesignNotes> readNotes(const std::string& text, const std::vector<std::uint8_t>& dlx) {
    try {
        const json in = json::parse(text);
        // `at` throws when a key is missing, which the handler below turns into null. The size is
        // compared first, so the hash is not computed for bytes of another length.
        if (in.at("dlxSize").get<std::size_t>() != dlx.size() ||
            in.at("dlxHash").get<std::string>() != bytesHash(dlx)) {
            return std::nullopt;
        }
        DesignNotes notes;
        // A missing key gives the empty default, but one of the wrong type throws, and then the
        // whole file is rejected.
        notes.description = in.value("description", std::string());
        notes.moduleNames = in.value("moduleNames", std::vector<std::string>());
        notes.moduleComments = in.value("moduleComments", std::vector<std::string>());
        notes.parameterComments = in.value("parameterComments", std::vector<std::string>());
        // Names must tell modules apart for the wires to build back.
        for (std::size_t i = 0; i < notes.moduleNames.size(); ++i) {
            // Each name is compared with those before it, case included. Unnamed modules may
            // repeat: "", "", "Mix" passes, while "Mix" twice rejects the notes.
            for (std::size_t j = 0; j < i; ++j) {
                if (!notes.moduleNames[i].empty() && notes.moduleNames[i] == notes.moduleNames[j]) return std::nullopt;
            }
        }
        return notes;
    } catch (const json::exception&) {
        // Broken JSON, missing keys and wrong types all end here, so callers need not catch JSON
        // errors.
        return std::nullopt;
    }
}

}  // namespace morvane::dlx
