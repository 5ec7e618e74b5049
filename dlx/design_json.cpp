// Build: the JSON form of a design into DLX bytes through the DLX writer.
// Every fault names the JSON pointer of the value at fault; with checking on,
// the result is also loaded by the plug-in's own loader. Dump lives in
// design_json_dump.cpp, what both share in design_json_text.cpp.
#include "dlx/design_json.h"

#include <algorithm>
#include <array>
#include <bit>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <map>
#include <optional>

#include "design/design.h"
#include "design/dlx_records.h"
#include "dlx/design_file.h"
#include "dlx/design_json_text.h"
#include "dlx/design_rules.h"
#include "dlx/text_codec.h"
#include "network/registers.h"
#include "network/module_catalogue.h"
#include "values/value_text.h"

namespace morvane::dlx {

namespace {

// ---------------------------------------------------------------------------
// Reading JSON values, each fault named by its JSON pointer

std::string child(const std::string& path, const std::string& key) {
    // Escapes a key as JSON Pointer asks: "a/b~c" becomes "a~1b~0c". Without this a key holding a
    // slash would read as two steps of the path.
    std::string escaped;
    for (char c : key) {
        if (c == '~')
            escaped += "~0";
        else if (c == '/')
            escaped += "~1";
        else
            escaped += c;
    }
    return path + "/" + escaped;
}

std::string child(const std::string& path, std::size_t index) { return path + "/" + std::to_string(index); }

// Being noreturn lets the readers below end in a call to it without a return value after it.
[[noreturn]] void fail(const std::string& path, const std::string& message) { throw SchemaError(path, message); }

// Refuses keys outside the list, so that a misspelt optional key is reported instead of silently
// leaving its default in place. The message names the unknown key by its own path and lists what
// is allowed.
void onlyKeys(const json& object, const std::string& path, std::initializer_list<const char*> keys) {
    for (const auto& item : object.items()) {
        bool known = std::any_of(keys.begin(), keys.end(), [&](const char* k) { return item.key() == k; });
        if (!known) {
            std::string list;
            for (const char* k : keys) list += std::string(list.empty() ? "" : ", ") + k;
            fail(child(path, item.key()), "unknown key; allowed here: " + list);
        }
    }
}

const json& requireObject(const json& value, const std::string& path) {
    if (!value.is_object()) fail(path, "expected an object");
    return value;
}

const json& requireArray(const json& value, const std::string& path) {
    if (!value.is_array()) fail(path, "expected an array");
    return value;
}

// Null means the key is absent. A key given as JSON null yields a pointer to that null, which the
// typed readers then refuse. On a value that is no object the lookup finds nothing and does not
// throw; readParameters relies on this when it looks for "index" before the object check.
const json* member(const json& object, const char* key) {
    auto it = object.find(key);
    return it == object.end() ? nullptr : &*it;
}

// A number, or the bit pattern as "0x7fc00000" for values JSON cannot hold.
float readFloat(const json& value, const std::string& path) {
    // The range is tested as a double, before the narrowing: 1e39 fits a double but not a float
    // and is refused here. Values in range are rounded, so 0.1 becomes the nearest float and a
    // very small number may become 0.
    if (value.is_number()) {
        double d = value.get<double>();
        if (!std::isfinite(d) || std::fabs(d) > static_cast<double>(std::numeric_limits<float>::max())) {
            fail(path, "outside the range of a 32-bit float");
        }
        return static_cast<float>(d);
    }
    if (value.is_string()) {
        const std::string text = value.get<std::string>();
        std::uint32_t bits = 0;
        // The pattern needs "0x" and exactly eight digits, ten characters in all, so a shortened
        // "0x7fc0" is refused and not padded. The bits are reinterpreted, not converted:
        // "0x7fc00000" gives a NaN, "0x3f800000" gives 1.0.
        if (text.size() == 10 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) {
            auto [end, error] = std::from_chars(text.data() + 2, text.data() + text.size(), bits, 16);
            if (error == std::errc() && end == text.data() + text.size()) return std::bit_cast<float>(bits);
        }
        fail(path, "expected a number (or a bit pattern such as \"0x7fc00000\")");
    }
    fail(path, "expected a number");
}

// Returns a whole number from `low` to `high`, both included. Callers choose the bounds to fit the
// field they cast the result to, so the narrowing casts around these calls lose nothing.
long long readInteger(const json& value, const std::string& path, long long low, long long high) {
    long long n = 0;
    if (value.is_number_integer()) {
        // Tested before the signed conversion, which would wrap: 18446744073709551615 would turn
        // into -1 and pass wherever `low` is negative.
        if (value.is_number_unsigned() && value.get<unsigned long long>() > static_cast<unsigned long long>(high)) {
            fail(path, "must be from " + std::to_string(low) + " to " + std::to_string(high));
        }
        n = value.get<long long>();
    } else if (value.is_number_float() && std::nearbyint(value.get<double>()) == value.get<double>() &&
               std::fabs(value.get<double>()) < 9e15) {
        // 3.0 and 1e3 count as whole numbers. The bound of 9e15 lies just below 2 to the power 53,
        // up to which a double holds each integer exactly, so the cast changes nothing.
        n = static_cast<long long>(value.get<double>());
    } else {
        fail(path, "expected a whole number");
    }
    if (n < low || n > high) fail(path, "must be from " + std::to_string(low) + " to " + std::to_string(high));
    return n;
}

std::uint8_t readByteFlag(const json& value, const std::string& path) {
    // true and false are shorthand for 1 and 0. A number is stored as it is, so a byte such as 2
    // keeps its value instead of collapsing to 1.
    if (value.is_boolean()) return value.get<bool>() ? 1 : 0;
    return static_cast<std::uint8_t>(readInteger(value, path, 0, 255));
}

bool readBool(const json& value, const std::string& path) {
    if (!value.is_boolean()) fail(path, "expected true or false");
    return value.get<bool>();
}

// A text as the file keeps it: Windows-1252 bytes.
std::string readText(const json& value, const std::string& path, std::size_t maxBytes) {
    if (!value.is_string()) fail(path, "expected a text");
    // From here on the text is in the file's code page, and the limit counts its bytes: "é" takes
    // one although it is two in UTF-8. A result may be compared only with text converted the same
    // way, as readPresets does for parameter names.
    auto bytes = utf8ToWindows1252(value.get<std::string>());
    if (!bytes) fail(path, "holds a character the 8-bit code page of design files (Windows-1252) lacks");
    if (bytes->size() > maxBytes) {
        fail(path, "longer than " + std::to_string(maxBytes) + " characters (" + std::to_string(bytes->size()) + ")");
    }
    return *bytes;
}

// The plug-in and a host read a text only up to its first NUL, so a text
// holding one would reach them cut short.
void refuseNul(const std::string& text, const std::string& path) {
    if (text.find('\0') != std::string::npos) {
        fail(path, "holds a NUL character (\\u0000); the plug-in would read the text only up to it");
    }
}

std::vector<std::uint8_t> readHex(const json& value, const std::string& path) {
    if (!value.is_string()) fail(path, "expected a text of hexadecimal digits");
    const std::string text = value.get<std::string>();
    // The length is tested first because the loop takes two digits at a time and would read past
    // the end of an odd text. An empty text gives an empty vector.
    if (text.size() % 2 != 0) fail(path, "expected an even number of hexadecimal digits");
    std::vector<std::uint8_t> out;
    for (std::size_t i = 0; i < text.size(); i += 2) {
        std::uint8_t byte = 0;
        auto [end, error] = std::from_chars(text.data() + i, text.data() + i + 2, byte, 16);
        // The end pointer matters as much as the error code: "4g" parses as 4 without an error but
        // stops after one digit. "0a" uses both and gives 10.
        if (error != std::errc() || end != text.data() + i + 2) fail(path, "expected hexadecimal digits only");
        out.push_back(byte);
    }
    return out;
}

int readModuleType(const json& value, const std::string& path) {
    if (value.is_number()) {
        // The first bound keeps the code within a byte, the second within the known types;
        // moduleTypeInfo is asked about codes below ModuleTypeCount only.
        int code = static_cast<int>(readInteger(value, path, 0, 255));
        if (code >= ModuleTypeCount) fail(path, "no module type has code " + std::to_string(code));
        return code;
    }
    if (!value.is_string()) fail(path, "expected a module type name such as \"VCF\" or \"Delay\"");
    const std::string text = value.get<std::string>();
    // The exact spelling is tried over the whole table before the looser comparison through
    // squeeze, so a name written exactly cannot be taken for another type that squeezes to the
    // same text.
    for (int code = 0; code < ModuleTypeCount; ++code) {
        if (text == moduleTypeInfo(code)->name) return code;
    }
    for (int code = 0; code < ModuleTypeCount; ++code) {
        if (squeeze(text) == squeeze(moduleTypeInfo(code)->name)) return code;
    }
    std::string names;
    for (int code = 0; code < ModuleTypeCount; ++code) {
        names += std::string(code ? ", " : "") + moduleTypeInfo(code)->name;
    }
    fail(path, "unknown module type \"" + text + "\"; the types are " + names);
}

std::uint8_t readKind(const json& value, const std::string& path) {
    // A number is stored unchanged, even past the end of KindNames, so a byte without a name can
    // still be written. A name gives its bare index; readParameter adds the Bipolar flag
    // afterwards.
    if (value.is_number()) return static_cast<std::uint8_t>(readInteger(value, path, 0, 255));
    if (!value.is_string()) fail(path, "expected a value kind name such as \"Percent\"");
    const std::string text = value.get<std::string>();
    for (int k = 0; k < KindCount; ++k) {
        if (squeeze(text) == squeeze(KindNames[k])) return static_cast<std::uint8_t>(k);
    }
    std::string names;
    for (int k = 0; k < KindCount; ++k) names += std::string(k ? ", " : "") + KindNames[k];
    fail(path, "unknown value kind \"" + text + "\"; the kinds are " + names);
}

// ---------------------------------------------------------------------------
// Build

struct ModuleNames {
    std::vector<std::string> names;  // by index; empty when unnamed

    // Turns a module reference into a position in the "modules" array, which is not the module's
    // "id". A number must lie below `count`; a text must match a name exactly. Unnamed modules are
    // passed over, and readModules refuses duplicate names, so the first match is the sole one.
    std::size_t resolve(const json& ref, const std::string& path, std::size_t count) const {
        if (ref.is_number())
            return static_cast<std::size_t>(readInteger(ref, path, 0, static_cast<long long>(count) - 1));
        if (ref.is_string()) {
            const std::string name = ref.get<std::string>();
            for (std::size_t i = 0; i < names.size(); ++i) {
                if (!names[i].empty() && names[i] == name) return i;
            }
            fail(path, "no module is named \"" + name + "\"");
        }
        fail(path, "expected a module index or a module name");
    }
};

// Carries one design from JSON to DLX bytes, filling `design_` step by step in the order run()
// fixes. With `check` the limits are those of a usable design and the plug-in's loader must accept
// the result; without it many limits widen to what the record's fields can hold, so that odd files
// can be written too. Good for a single run, since run() moves the presets and notes out.
class Builder {
public:
    Builder(const json& root, bool check) : root_(root), check_(check) {}

    BuiltDesign run();

private:
    void readHeader();
    void readModules();
    void readModule(const json& value, const std::string& path, std::size_t index);
    void readWires();
    void readExplicitLinks();
    void readParameters();
    void readParameter(const json& value, const std::string& path, DlxParameterRecord& record);
    void readTarget(const json& value, const std::string& path, DlxParameterRecord& record, int t, bool list);
    void readPresets();
    float readParameterValue(const json& value, const std::string& path, const DlxParameterRecord& record);
    // A text bound for the file; --no-check lets a NUL through for test files.
    std::string readDesignText(const json& value, const std::string& path, std::size_t maxBytes);
    std::vector<std::uint8_t> encode();

    // Held by reference, and explicitLinks_ points into it as well, so the document must outlive
    // the builder.
    const json& root_;
    bool check_;
    DlxDesign design_;
    ModuleNames names_;
    // These two vectors go by module index. A null pointer marks a module without "links", whose
    // pins keep what readWires gave them.
    std::vector<const json*> explicitLinks_;
    std::vector<std::string> explicitLinkPaths_;
    // Stays true when "operationWords" is absent, so encode() works out the count unless the
    // design states a number.
    bool autoOperations_ = true;
    std::vector<ProgramPreset> presets_;
    DesignNotes notes_;
};

std::string Builder::readDesignText(const json& value, const std::string& path, std::size_t maxBytes) {
    std::string text = readText(value, path, maxBytes);
    if (check_) refuseNul(text, path);
    return text;
}

void Builder::readHeader() {
    const std::string root;
    onlyKeys(root_, root,
             {"description", "effect", "product", "vendor", "uniqueId", "inputs", "outputs", "canMono", "canReplacing",
              "programs", "operationWords", "reserved", "modules", "wires", "parameters", "trailing"});
    if (const json* v = member(root_, "description")) {
        if (!v->is_string()) fail("/description", "expected a text");
        // Descriptions and comments go into the notes and leave the design records untouched, so
        // they keep their UTF-8 and have no length limit here.
        notes_.description = v->get<std::string>();
    }

    // The same limit serves the three names. Without checking it rises to 255 bytes, which lets
    // through a name longer than MaxHeaderName.
    const std::size_t nameLimit = check_ ? MaxHeaderName : 255;
    const char* names[] = {"effect", "product", "vendor"};
    std::string* fields[] = {&design_.effectName, &design_.productName, &design_.vendorName};
    for (int i = 0; i < 3; ++i) {
        const json* v = member(root_, names[i]);
        if (!v) fail("", std::string("the design needs a \"") + names[i] + "\" name");
        *fields[i] = readDesignText(*v, child(root, names[i]), nameLimit);
    }

    const json* id = member(root_, "uniqueId");
    if (!id) fail("", "the design needs a \"uniqueId\" (hosts tell plug-ins apart by it), e.g. \"MvEc\"");
    if (id->is_string()) {
        // The limit of 4 refuses longer texts and the next line shorter ones. Both count bytes of
        // the code page, so an accented letter that Windows-1252 has is one character.
        std::string bytes = readText(*id, "/uniqueId", 4);
        if (bytes.size() != 4) fail("/uniqueId", "a text identifier has exactly four characters");
        design_.uniqueId = 0;
        // The first character ends up in the highest byte: "MvEc" becomes 0x4D764563. The cast to
        // an unsigned byte matters for characters above 127, whose sign would otherwise spread
        // over the bytes already placed.
        for (char c : bytes) design_.uniqueId = (design_.uniqueId << 8) | static_cast<std::uint8_t>(c);
    } else {
        design_.uniqueId = static_cast<std::uint32_t>(readInteger(*id, "/uniqueId", 0, 0xFFFFFFFFLL));
    }

    design_.inputCount = 1;
    design_.outputCount = 1;
    if (const json* v = member(root_, "inputs")) {
        // An absent key leaves the count at 1. With checking the count is 1 or 2; without it any
        // byte is taken.
        design_.inputCount = static_cast<std::uint8_t>(readInteger(*v, "/inputs", check_ ? 1 : 0, check_ ? 2 : 255));
    }
    if (const json* v = member(root_, "outputs")) {
        design_.outputCount = static_cast<std::uint8_t>(readInteger(*v, "/outputs", check_ ? 1 : 0, check_ ? 2 : 255));
    }
    design_.canMono = 0;
    design_.canReplacing = 1;
    if (const json* v = member(root_, "canMono")) design_.canMono = readByteFlag(*v, "/canMono");
    if (const json* v = member(root_, "canReplacing")) design_.canReplacing = readByteFlag(*v, "/canReplacing");

    design_.programCount = 1;
    if (const json* v = member(root_, "programs")) {
        if (v->is_array()) {
            if (v->size() > 255) fail("/programs", "at most 255 programs");
            // The length of the array is the program count. The programs themselves wait for
            // readPresets, because their values are looked up by parameter name and no parameter
            // has been read yet.
            design_.programCount = static_cast<std::uint8_t>(v->size());
        } else {
            design_.programCount = static_cast<std::uint8_t>(readInteger(*v, "/programs", 0, 255));
        }
    }

    if (const json* v = member(root_, "operationWords")) {
        // A text other than "auto" goes on to readInteger, which refuses it as no whole number. A
        // negative count gets through only without checking.
        if (v->is_string() && v->get<std::string>() == "auto") {
            autoOperations_ = true;
        } else {
            autoOperations_ = false;
            design_.operationCount = static_cast<std::int32_t>(
                readInteger(*v, "/operationWords", check_ ? 0 : std::numeric_limits<std::int32_t>::min(),
                            std::numeric_limits<std::int32_t>::max()));
        }
    }

    if (const json* v = member(root_, "reserved")) {
        requireArray(*v, "/reserved");
        if (v->size() != 5) fail("/reserved", "expected five numbers: three bytes, then two 32-bit words");
        for (int i = 0; i < 3; ++i) {
            // Elements 0 to 2 are the bytes and elements 3 and 4 the words, hence the 3 + i in the
            // second loop, for the value as well as for the path in its message.
            design_.reservedBytes[i] = static_cast<std::uint8_t>(readInteger((*v)[i], child("/reserved", i), 0, 255));
        }
        for (int i = 0; i < 2; ++i) {
            design_.reservedWords[i] =
                static_cast<std::uint32_t>(readInteger((*v)[3 + i], child("/reserved", 3 + i), 0, 0xFFFFFFFFLL));
        }
    }
    if (const json* v = member(root_, "trailing")) design_.trailing = readHex(*v, "/trailing");
}

void Builder::readModules() {
    const json* modules = member(root_, "modules");
    if (!modules) fail("", "the design needs a \"modules\" array");
    requireArray(*modules, "/modules");
    // The lower bound also protects the test at the end of this method, which looks at modules 0
    // and 1 without asking whether they exist.
    const std::size_t low = check_ ? 2 : 0;  // IN and OUT at least
    const std::size_t high = check_ ? 63 : 256;
    if (modules->size() < low || modules->size() > high) {
        fail("/modules", "a design has " + std::to_string(low) + " to " + std::to_string(high) + " modules, not " +
                             std::to_string(modules->size()));
    }
    // The per-module vectors get their full size at once. The steps that follow index them freely,
    // and a reference to a record stays valid because the vector does not grow again.
    names_.names.assign(modules->size(), "");
    explicitLinks_.assign(modules->size(), nullptr);
    explicitLinkPaths_.assign(modules->size(), "");
    design_.modules.resize(modules->size());
    // Names first, so that nothing depends on the order of declaration.
    for (std::size_t i = 0; i < modules->size(); ++i) {
        const std::string path = child("/modules", i);
        requireObject((*modules)[i], path);
        if (const json* name = member((*modules)[i], "name")) {
            if (!name->is_string() || name->get<std::string>().empty())
                fail(child(path, "name"), "expected a non-empty text");
            // Compares with the earlier modules only, so the message points at the second of two
            // equal names. Unnamed modules hold an empty string here and cannot clash, since a
            // given name is never empty.
            for (std::size_t j = 0; j < i; ++j) {
                if (names_.names[j] == name->get<std::string>()) {
                    fail(child(path, "name"), "module " + std::to_string(j) + " has the same name");
                }
            }
            names_.names[i] = name->get<std::string>();
        }
    }
    // The second pass reads the rest of each module, now that the names are in place and each
    // value is known to be an object.
    for (std::size_t i = 0; i < modules->size(); ++i) readModule((*modules)[i], child("/modules", i), i);
    if (check_) {
        if (design_.modules[0].type != static_cast<std::uint8_t>(ModuleType::In)) {
            fail("/modules/0/type", "module 0 must be the IN module");
        }
        if (design_.modules[1].type != static_cast<std::uint8_t>(ModuleType::Out)) {
            fail("/modules/1/type", "module 1 must be the OUT module");
        }
    }
}

std::string slotNames(const SlotList& list) {
    std::string names;
    for (int i = 0; i < list.count; ++i) names += std::string(i ? ", " : "") + list.items[i].name;
    return names;
}

// A setting or switch by its name in the catalogue or by its index.
int slotByKey(const std::string& key, const std::string& path, int type, bool switches) {
    int k = -1;
    // A key counts as an index only when the number takes up the whole of it: "2" is slot 2, while
    // "2x" is looked up as a name. "-1" is a number and fails the range test. A number too large
    // for an int gives an error and ends as an unknown name.
    auto [end, error] = std::from_chars(key.data(), key.data() + key.size(), k);
    if (error == std::errc() && end == key.data() + key.size()) {
        if (k < 0 || k > 7) fail(path, std::string("a module has ") + (switches ? "switches" : "settings") + " 0 to 7");
        return k;
    }
    const SlotList& list = slotsOf(type, switches);
    for (int i = 0; i < list.count; ++i) {
        // Returns the slot the catalogue gives for the name, not the position in the list: the two
        // differ when a type leaves a slot unnamed. An index is accepted for an unnamed slot too.
        if (key == list.items[i].name) return list.items[i].slot;
    }
    const char* what = switches ? "switch" : "setting";
    std::string message = typeName(type) + " has no " + what + " \"" + key + "\"";
    if (list.count == 0)
        message += std::string("; it names no ") + (switches ? "switches" : "settings") + ", give an index 0..7";
    else
        message += std::string("; its ") + (switches ? "switches" : "settings") + " are " + slotNames(list) +
                   " (or an index 0..7)";
    fail(path, message);
}

// A switch position: a number, true/false, or the position's name.
std::uint8_t readSwitchValue(const json& value, const std::string& path, const SlotInfo* slot) {
    if (!value.is_string()) return readByteFlag(value, path);
    const std::string text = value.get<std::string>();
    // `slot` is null when the catalogue does not describe the slot, and an entry may come without
    // position names; either way a text cannot be resolved. Otherwise the result is the place in
    // the list of positions, so the third name gives 2.
    if (slot && slot->values) {
        for (int v = 0; v < slot->valueCount; ++v) {
            if (text == slot->values[v]) return static_cast<std::uint8_t>(v);
        }
        std::string names;
        for (int v = 0; v < slot->valueCount; ++v) names += std::string(v ? ", " : "") + slot->values[v];
        fail(path, "\"" + text + "\" is not a position of " + slot->name + "; its positions are " + names);
    }
    fail(path, "expected a number or true/false; this switch has no named positions");
}

// Settings or switches as an array by slot, or an object keyed by name or
// index; each slot given once.
template <typename Store>
void readSlots(const json& value, const std::string& path, bool switches, int type, Store store) {
    // Finds the slot for each item and leaves the storing to `store`, which gets the slot number,
    // the value, its path for messages and the catalogue's entry for the slot.
    const char* what = switches ? "switches" : "settings";
    const SlotList& list = slotsOf(type, switches);
    if (value.is_array()) {
        // Element k belongs to slot k. An array shorter than eight leaves the remaining slots at
        // the record's defaults, and a longer one fails at its ninth element.
        for (std::size_t k = 0; k < value.size(); ++k) {
            if (k >= 8) fail(child(path, k), std::string("a module has ") + what + " 0 to 7");
            store(static_cast<int>(k), value[k], child(path, k), slotAt(list, static_cast<int>(k)));
        }
    } else if (value.is_object()) {
        // Remembers the key that filled each slot. The JSON object cannot show such a clash by
        // itself, since "0" and the name of slot 0 are different keys for the same slot. An empty
        // string means the slot is still free.
        std::array<std::string, 8> given;
        for (const auto& item : value.items()) {
            const std::string itemPath = child(path, item.key());
            const int k = slotByKey(item.key(), itemPath, type, switches);
            if (!given[static_cast<std::size_t>(k)].empty()) {
                fail(itemPath, "slot " + std::to_string(k) + " is already given as \"" +
                                   given[static_cast<std::size_t>(k)] + "\"");
            }
            given[static_cast<std::size_t>(k)] = item.key();
            store(k, item.value(), itemPath, slotAt(list, k));
        }
    } else {
        fail(path, std::string("expected an array of ") + what + " or an object keyed by name or index");
    }
}

void Builder::readModule(const json& value, const std::string& path, std::size_t index) {
    DlxModuleRecord& m = design_.modules[index];
    const json* type = member(value, "type");
    if (!type) fail(path, "a module needs a \"type\"");
    m.type = static_cast<std::uint8_t>(readModuleType(*type, child(path, "type")));
    // The type is read first because it decides which keys are allowed. A user text record carries
    // one switch and two texts in place of settings, switches and links.
    const bool userText = m.type == DlxUserTextType;
    if (userText) {
        onlyKeys(value, path,
                 {"index", "name", "comment", "type", "id", "rect", "position", "switch", "text1", "text2"});
    } else {
        onlyKeys(value, path,
                 {"index", "name", "comment", "type", "id", "rect", "position", "settings", "switches", "links"});
    }
    if (const json* v = member(value, "index")) {
        // The index is a statement to be verified, not an instruction: it does not move the
        // module. It catches a list that was reordered while other parts still refer to modules by
        // number.
        if (static_cast<std::size_t>(readInteger(*v, child(path, "index"), 0, 1 << 20)) != index) {
            fail(child(path, "index"), "this module is at index " + std::to_string(index));
        }
    }
    if (const json* v = member(value, "comment")) {
        if (!v->is_string()) fail(child(path, "comment"), "expected a text");
        // Sized at the first comment met, so the vector stays empty for a design without module
        // comments. Later calls ask for the same size and change nothing.
        notes_.moduleComments.resize(design_.modules.size());
        notes_.moduleComments[index] = v->get<std::string>();
    }
    // The id defaults to the position but may differ from it, and parameter targets are stored by
    // type and id. The field takes up to 65535, while a target reaches 0 to 255; readTarget tests
    // that once a parameter points at the module.
    m.id = static_cast<std::uint16_t>(index);
    if (const json* v = member(value, "id"))
        m.id = static_cast<std::uint16_t>(readInteger(*v, child(path, "id"), 0, 65535));
    if (const json* v = member(value, "rect")) {
        requireArray(*v, child(path, "rect"));
        if (v->size() != 4) fail(child(path, "rect"), "expected four numbers: left, top, right, bottom");
        for (int k = 0; k < 4; ++k) {
            m.rect[k] = static_cast<std::int32_t>(
                readInteger((*v)[static_cast<std::size_t>(k)], child(child(path, "rect"), static_cast<std::size_t>(k)),
                            std::numeric_limits<std::int32_t>::min(), std::numeric_limits<std::int32_t>::max()));
        }
    }
    if (userText) {
        if (const json* v = member(value, "switch"))
            m.switches[0] = static_cast<std::uint8_t>(readInteger(*v, child(path, "switch"), 0, 255));
        if (const json* v = member(value, "text1")) m.text1 = readDesignText(*v, child(path, "text1"), 65535);
        if (const json* v = member(value, "text2")) m.text2 = readDesignText(*v, child(path, "text2"), 65535);
        // Leaves before the slots and links, which onlyKeys has already refused for this type.
        return;
    }
    if (const json* v = member(value, "settings")) {
        readSlots(*v, child(path, "settings"), false, m.type,
                  [&](int k, const json& item, const std::string& p, const SlotInfo*) {
                      m.settings[k] = readFloat(item, p);
                  });
    }
    if (const json* v = member(value, "switches")) {
        readSlots(*v, child(path, "switches"), true, m.type,
                  [&](int k, const json& item, const std::string& p, const SlotInfo* slot) {
                      m.switches[k] = readSwitchValue(item, p, slot);
                  });
    }
    if (const json* v = member(value, "links")) {
        // Only remembered for now: readWires has yet to run and would write over links stored
        // here.
        explicitLinks_[index] = v;
        explicitLinkPaths_[index] = child(path, "links");
    }
}

// Resolves each wire to two module and pin numbers, then writes the link into both modules. A wire
// is stored only after both of its ends have passed, and a pin takes one wire at most. The order
// of the two ends in the JSON does not matter.
void Builder::readWires() {
    const json* wires = member(root_, "wires");
    if (!wires) return;
    requireArray(*wires, "/wires");
    const std::size_t count = design_.modules.size();
    // Which wire already uses a pin, to name it in the message.
    std::map<std::pair<std::size_t, std::size_t>, std::string> used;
    for (std::size_t w = 0; w < wires->size(); ++w) {
        const std::string path = child("/wires", w);
        const json& wire = (*wires)[w];
        if (!wire.is_array() || wire.size() != 2) {
            fail(path,
                 "a wire is two ends, each [module, \"pin label\"]: [[\"lfo\", \"Output\"], [\"amp\", "
                 "\"Vol.Left/Both\"]]");
        }
        std::size_t module[2], slot[2];
        bool output[2];
        for (std::size_t e = 0; e < 2; ++e) {
            const std::string endPath = child(path, e);
            const json& end = wire[e];
            if (!end.is_array() || end.size() != 2) fail(endPath, "a wire end is [module, \"pin label\"]");
            module[e] = names_.resolve(end[0], child(endPath, 0), count);
            // A link stores its module number in one byte. Without checking a design may have 256
            // modules, whose last index, 255, still fits; the test keeps the cast below exact
            // should that limit change.
            if (module[e] > 255) fail(child(endPath, 0), "a wire reaches modules 0 to 255 only");
            const int type = design_.modules[module[e]].type;
            const auto& pins = pinsOf(type);
            if (!end[1].is_string()) fail(child(endPath, 1), "expected a pin label");
            const std::string label = end[1].get<std::string>();
            std::optional<std::size_t> found;
            // An exact label wins over one that matches after lower(), so two labels of a type
            // that differ only in case can both be reached. Within each pass the first match is
            // taken.
            for (std::size_t s = 0; s < pins.size() && !found; ++s) {
                if (pins[s].label == label) found = s;
            }
            for (std::size_t s = 0; s < pins.size() && !found; ++s) {
                if (lower(pins[s].label) == lower(label)) found = s;
            }
            if (!found) {
                std::string list;
                for (const auto& pin : pins) list += std::string(list.empty() ? "" : ", ") + "\"" + pin.label + "\"";
                fail(child(endPath, 1), "module " + std::to_string(module[e]) + " (" + typeName(type) +
                                            ") has no pin \"" + label + "\"" +
                                            (pins.empty() ? "; it has no pins" : "; its pins are " + list));
            }
            slot[e] = *found;
            output[e] = pins[*found].output;
            auto key = std::make_pair(module[e], slot[e]);
            // Sees pins used by earlier wires, because the map is filled after both ends are read.
            // A wire from a pin to itself therefore passes this test and is caught by the next
            // one, as its two ends have the same direction.
            if (auto it = used.find(key); it != used.end()) fail(endPath, "this pin is already wired by " + it->second);
        }
        if (output[0] == output[1]) {
            fail(path, output[0] ? "both ends are outputs: a wire joins an output to an input"
                                 : "both ends are inputs: a wire joins an output to an input");
        }
        // Each end records the other. A wire from pin 1 of module 2 to pin 0 of module 3 sets
        // linkPin[1] = 0 and linkModule[1] = 3 in module 2, and linkPin[0] = 1 and linkModule[0] =
        // 2 in module 3.
        for (std::size_t e = 0; e < 2; ++e) {
            used[{module[e], slot[e]}] = path;
            DlxModuleRecord& m = design_.modules[module[e]];
            m.linkPin[slot[e]] = static_cast<std::uint8_t>(slot[1 - e]);
            m.linkModule[slot[e]] = static_cast<std::uint8_t>(module[1 - e]);
        }
    }
}

// Raw link pairs replace what the wires gave a module: for files whose two
// ends of a wire disagree.
void Builder::readExplicitLinks() {
    // Overwrites the pins of the modules that gave "links" and no others. The module at the far
    // end of a former wire keeps its side of the link, which is how the two ends come to disagree.
    for (std::size_t i = 0; i < explicitLinks_.size(); ++i) {
        const json* links = explicitLinks_[i];
        if (!links) continue;
        const std::string& path = explicitLinkPaths_[i];
        DlxModuleRecord& m = design_.modules[i];
        const unsigned pins = dlxPinCount(m.type);
        requireArray(*links, path);
        // The pairs carry no pin number of their own, the position says which pin they describe,
        // so a missing or extra pair would shift the meaning of the rest. An unlinked pin needs
        // its pair too, with 255 as the linkPin that encode() counts as not linked.
        if (links->size() != pins) {
            fail(path, "expected " + std::to_string(pins) + " pairs [linkPin, linkModule], one per pin slot");
        }
        for (unsigned s = 0; s < pins; ++s) {
            const json& pair = (*links)[s];
            const std::string pairPath = child(path, s);
            if (!pair.is_array() || pair.size() != 2) fail(pairPath, "expected [linkPin, linkModule]");
            m.linkPin[s] = static_cast<std::uint8_t>(readInteger(pair[0], child(pairPath, 0), 0, 255));
            m.linkModule[s] = static_cast<std::uint8_t>(readInteger(pair[1], child(pairPath, 1), 0, 255));
        }
    }
}

float Builder::readParameterValue(const json& value, const std::string& path, const DlxParameterRecord& record) {
    // A JSON number is the parameter's stored value; a text is what a user would type and has to
    // be translated. The record's mode, kind and entries must be set before this call, as the
    // translation depends on them.
    if (!value.is_string()) return readFloat(value, path);
    const std::string text = value.get<std::string>();
    refuseNul(text, path);
    // Entry names come first, so an entry called "10" is found as an entry and not read as the
    // number 10. A text that names no entry still gets its chance as a typed value.
    if (record.mode >= 3) {
        if (auto k = entryByName(splitEntries(record.entries), text)) return listEntryValue(*k);
    }
    float parsed = 0.0f;
    bool ok;
    {
        // Messages shown during the parse are collected and dropped, so the user gets the one
        // fault below, with its path. The block ends the capture, and so gives back the sink and
        // its lock, before that fault is thrown.
        MessageCapture capture;
        ok = parseValue(text.c_str(), record.valueKind, parsed);
    }
    if (!ok) {
        // The low seven bits are the place in KindNames. A kind given as a number may lie past the
        // table, so it is named by its number then.
        const int kind = record.valueKind & 0x7F;
        fail(path, "\"" + text + "\" is not a value a user can type for a " +
                       (kind < KindCount ? std::string(KindNames[kind]) : "kind " + std::to_string(kind)) +
                       " parameter" + (record.mode >= 3 ? " nor one of its entries" : ""));
    }
    return parsed;
}

// Fills slot `t` of the record's target arrays; `list` says whether the parameter is a list. The
// record keeps a type, an id and an index, not the module's position, so a reference by "module"
// is translated into the type and id of that module. Modules must have been read before.
void Builder::readTarget(const json& value, const std::string& path, DlxParameterRecord& record, int t, bool list) {
    requireObject(value, path);
    onlyKeys(value, path, {"module", "type", "id", "setting", "switch", "index", "invert"});
    // Counts which of the three ways to name the slot are present, since exactly one is allowed:
    // with none the slot is unknown, with two they could contradict each other.
    int slots = 0;
    std::uint8_t index = 0;
    // By index now; by name once the target's type is known.
    const json* named = nullptr;
    bool namedSwitch = false;
    for (const bool isSwitch : {false, true}) {
        const char* key = isSwitch ? "switch" : "setting";
        if (const json* v = member(value, key)) {
            if (v->is_string()) {
                named = v;
                namedSwitch = isSwitch;
            } else {
                // Settings and switches share one index range, with switches from 8 on: "setting":
                // 3 is stored as 3 and "switch": 3 as 11. A raw "index" is stored as given, up to
                // 255.
                index = static_cast<std::uint8_t>((isSwitch ? 8 : 0) + readInteger(*v, child(path, key), 0, 7));
            }
            ++slots;
        }
    }
    if (const json* v = member(value, "index")) {
        index = static_cast<std::uint8_t>(readInteger(*v, child(path, "index"), 0, 255));
        ++slots;
    }
    if (slots != 1) fail(path, "a target names exactly one of \"setting\" (0..7), \"switch\" (0..7) or \"index\"");

    const json* module = member(value, "module");
    const json* type = member(value, "type");
    const json* id = member(value, "id");
    // Without "module" both "type" and "id" are needed, and they are taken as written, without
    // asking whether such a module exists. With "module" they are optional and serve as a
    // cross-check.
    if (!module && !(type && id)) fail(path, "a target names its \"module\" (or its \"type\" and \"id\")");
    std::optional<int> typeCode;
    std::optional<int> idValue;
    if (type) typeCode = readModuleType(*type, child(path, "type"));
    if (id) idValue = static_cast<int>(readInteger(*id, child(path, "id"), 0, 255));
    if (module) {
        std::size_t m = names_.resolve(*module, child(path, "module"), design_.modules.size());
        const DlxModuleRecord& target = design_.modules[m];
        if (typeCode && *typeCode != target.type) {
            fail(child(path, "type"), "module " + std::to_string(m) + " is a " + typeName(target.type));
        }
        if (idValue && *idValue != target.id) {
            fail(child(path, "id"), "module " + std::to_string(m) + " has id " + std::to_string(target.id));
        }
        // The module's own id field is wider than the target's byte: an id of 300 would be cut to
        // 44 and lead to another module.
        if (target.id > 255) {
            fail(child(path, "module"), "module " + std::to_string(m) + " has id " + std::to_string(target.id) +
                                            "; a target reaches ids 0 to 255 only");
        }
        // The stored type and id would fit both modules, so the one meant could not be told apart.
        // A design that spells out "type" or "id" beside "module" is let through, which leaves a
        // way to write such files on purpose.
        if (check_ && !type && !id) {
            for (std::size_t other = 0; other < design_.modules.size(); ++other) {
                if (other != m && design_.modules[other].type == target.type &&
                    design_.modules[other].id == target.id) {
                    fail(child(path, "module"), "modules " + std::to_string(std::min(m, other)) + " and " +
                                                    std::to_string(std::max(m, other)) + " are both " +
                                                    typeName(target.type) + " with id " + std::to_string(target.id) +
                                                    ": give one of them another \"id\"");
                }
            }
        }
        typeCode = target.type;
        idValue = target.id;
    }
    if (named) {
        // The type is known by now on either route, from the module or from "type", so reading the
        // optional is sound. It has to be known, because the same name may stand for different
        // slots in different module types.
        const int k = slotByKey(named->get<std::string>(), child(path, namedSwitch ? "switch" : "setting"), *typeCode,
                                namedSwitch);
        index = static_cast<std::uint8_t>((namedSwitch ? 8 : 0) + k);
    }
    record.targetType[t] = static_cast<std::uint8_t>(*typeCode);
    record.targetId[t] = static_cast<std::uint8_t>(*idValue);
    record.targetIndex[t] = index;
    if (const json* v = member(value, "invert")) {
        // In a list parameter the same field holds the number of entries, so a bit set here would
        // corrupt that count. Even "invert": false is refused there.
        if (list) fail(child(path, "invert"), "only continuous parameters invert a target");
        if (readBool(*v, child(path, "invert")))
            record.invertMask = static_cast<std::uint8_t>(record.invertMask | (1u << t));
    }
}

// Reads one parameter in an order its parts depend on: kind, mode and entries first, then the
// targets, then the table or the scaling numbers, and the value last. The mode splits the record
// in two, because a list lays its table over the fields a continuous parameter uses for scaling.
void Builder::readParameter(const json& value, const std::string& path, DlxParameterRecord& record) {
    requireObject(value, path);
    onlyKeys(value, path, {"index",   "name",       "display", "comment",  "value",   "kind",        "bipolar",
                           "mode",    "divisor",    "offset",  "offset2",  "offset3", "reserved",    "invertMask",
                           "entries", "entryCount", "table",   "tableHex", "targets", "targetCount", "spareTargets"});
    const json* name = member(value, "name");
    if (!name) fail(path, "a parameter needs a \"name\"");
    record.name = readDesignText(*name, child(path, "name"), check_ ? MaxParameterName : 65535);
    // readParameters takes the comment as a text afterwards without a test of its own and depends
    // on this one.
    if (const json* v = member(value, "comment"); v && !v->is_string()) fail(child(path, "comment"), "expected a text");
    if (const json* v = member(value, "display"); v && !v->is_string()) fail(child(path, "display"), "expected a text");

    record.valueKind = Plain;
    if (const json* v = member(value, "kind")) record.valueKind = readKind(*v, child(path, "kind"));
    if (const json* v = member(value, "bipolar"); v && readBool(*v, child(path, "bipolar"))) {
        // Adds the flag to whatever kind was given. "bipolar": false does not clear it from a kind
        // written as a number that already includes it.
        record.valueKind = static_cast<std::uint8_t>(record.valueKind | Bipolar);
    }
    const json* entries = member(value, "entries");
    const json* table = member(value, "table");
    const json* tableHex = member(value, "tableHex");
    // Entries or a table suggest a list, so the mode defaults to 3 for them and to 0 otherwise. An
    // explicit "mode" has the last word, and 3 is where lists begin.
    record.mode = (entries || table || tableHex) ? 3 : 0;
    if (const json* v = member(value, "mode"))
        record.mode = static_cast<std::uint8_t>(readInteger(*v, child(path, "mode"), 0, 255));
    const bool list = record.mode >= 3;

    std::size_t entryCount = 0;
    if (entries) {
        const std::string entriesPath = child(path, "entries");
        if (entries->is_string()) {
            record.entries = readDesignText(*entries, entriesPath, 1u << 20);
            // A single text is stored as it stands and counted by splitting it, while an array is
            // joined with commas: ["Off", "On"] becomes "Off,On" with a count of 2. A comma inside
            // an array's entry would add an entry when the text is split again.
            entryCount = splitEntries(record.entries).size();
        } else {
            requireArray(*entries, entriesPath);
            for (std::size_t k = 0; k < entries->size(); ++k) {
                std::string entry = readDesignText((*entries)[k], child(entriesPath, k), 1u << 20);
                if (entry.find(',') != std::string::npos)
                    fail(child(entriesPath, k), "an entry name cannot hold a comma");
                record.entries += (k ? "," : "") + entry;
            }
            entryCount = entries->size();
            if (entryCount == 0) record.entries.clear();
        }
    }

    static const std::vector<const char*> continuousKeys = {"divisor", "offset",   "offset2",
                                                            "offset3", "reserved", "invertMask"};
    static const std::vector<const char*> listKeys = {"entryCount", "table", "tableHex"};
    // Refuses the fields of the other family, since the two share storage and one would overwrite
    // the other. "entries" is in neither list: a continuous parameter may keep a text there.
    for (const char* key : list ? continuousKeys : listKeys) {
        if (member(value, key)) {
            fail(child(path, key), list ? "a list parameter (mode 3 or more) has no such field"
                                        : "only list parameters (mode 3 or more) have this field");
        }
    }

    // Targets before the value and the table: both depend on them.
    std::size_t targetCount = 0;
    if (const json* targets = member(value, "targets")) {
        const std::string targetsPath = child(path, "targets");
        requireArray(*targets, targetsPath);
        // Fails at the path of the fifth target, the first one too many. The record has four
        // slots, so the loop below must not go further.
        if (targets->size() > 4) fail(child(targetsPath, 4), "a parameter drives at most 4 targets");
        for (std::size_t t = 0; t < targets->size(); ++t) {
            readTarget((*targets)[t], child(targetsPath, t), record, static_cast<int>(t), list);
        }
        targetCount = targets->size();
    }
    record.targetCount = static_cast<std::uint8_t>(targetCount);
    // An explicit count may exceed the targets given but not fall below them. With checking it
    // stops at 4, the slots there are; without it a byte of any size may be written.
    if (const json* v = member(value, "targetCount")) {
        record.targetCount = static_cast<std::uint8_t>(
            readInteger(*v, child(path, "targetCount"), static_cast<long long>(targetCount), 255));
        if (check_ && record.targetCount > 4) fail(child(path, "targetCount"), "a parameter drives at most 4 targets");
    }
    if (const json* spare = member(value, "spareTargets")) {
        const std::string sparePath = child(path, "spareTargets");
        requireArray(*spare, sparePath);
        // Targets and spare triples share the four slots: after three targets there is room for
        // one spare.
        if (spare->size() > 4 - std::min<std::size_t>(targetCount, 4)) {
            fail(sparePath, "the record holds four target triples; " + std::to_string(targetCount) + " are targets");
        }
        for (std::size_t k = 0; k < spare->size(); ++k) {
            const json& triple = (*spare)[k];
            const std::string triplePath = child(sparePath, k);
            if (!triple.is_array() || triple.size() != 3) fail(triplePath, "expected [type code, id, index]");
            // Spares follow the real targets, so with one target the first spare lands in slot 1.
            // They do not raise targetCount.
            std::size_t t = targetCount + k;
            record.targetType[t] = static_cast<std::uint8_t>(readInteger(triple[0], child(triplePath, 0), 0, 255));
            record.targetId[t] = static_cast<std::uint8_t>(readInteger(triple[1], child(triplePath, 1), 0, 255));
            record.targetIndex[t] = static_cast<std::uint8_t>(readInteger(triple[2], child(triplePath, 2), 0, 255));
        }
    }

    if (list) {
        // For a list this field is the number of entries, not a mask. It comes from the entries,
        // capped at 255 to fit the byte, unless "entryCount" states another number; the table's
        // size below follows the final one.
        record.invertMask = static_cast<std::uint8_t>(std::min<std::size_t>(entryCount, 255));
        if (const json* v = member(value, "entryCount")) {
            record.invertMask = static_cast<std::uint8_t>(readInteger(*v, child(path, "entryCount"), 0, 255));
        }
        if (table && tableHex) fail(child(path, "tableHex"), "give either \"table\" or \"tableHex\"");
        std::array<std::uint8_t, 24> bytes{};
        if (tableHex) {
            std::vector<std::uint8_t> raw = readHex(*tableHex, child(path, "tableHex"));
            if (raw.size() != 24) fail(child(path, "tableHex"), "expected 24 bytes (48 hexadecimal digits)");
            std::copy(raw.begin(), raw.end(), bytes.begin());
        } else if (table) {
            const std::string tablePath = child(path, "table");
            requireArray(*table, tablePath);
            // A count of 1 is laid out as 2, so each row then needs two values.
            const std::size_t n = record.invertMask == 1 ? 2 : record.invertMask;
            // Bit 3 of the index marks a switch, stored as 8 to 15. The first target alone decides
            // for the whole table whether its cells are bytes or floats.
            const bool asBytes = targetCount > 0 && (record.targetIndex[0] & 8) != 0;
            const std::size_t capacity = asBytes ? 24 : 6;
            if (table->size() != targetCount) {
                fail(tablePath, "expected one row per target (" + std::to_string(targetCount) +
                                    "), each with one value per entry");
            }
            // The 24 bytes hold six floats. Two setting targets with 3 entries use all six; with 4
            // entries they would need eight and are refused, while two switch targets with 4
            // entries take just 8 of 24 bytes. Passing this test keeps the writes below inside the
            // array.
            if (n * targetCount > capacity) {
                fail(tablePath, std::to_string(targetCount) + " targets x " + std::to_string(n) +
                                    " entries do not fit the table of " + std::to_string(capacity) +
                                    (asBytes ? " bytes" : " floats"));
            }
            for (std::size_t t = 0; t < targetCount; ++t) {
                const json& row = (*table)[t];
                const std::string rowPath = child(tablePath, t);
                requireArray(row, rowPath);
                if (row.size() != n) {
                    fail(rowPath, "expected " + std::to_string(n) + " values, one per entry" +
                                      (record.invertMask == 1 ? " (a count of 1 counts as 2)" : ""));
                }
                for (std::size_t e = 0; e < n; ++e) {
                    // Rows follow each other without gaps: with 3 entries, entry 2 of target 1 is
                    // position 5, which is byte 5 for switches or bytes 20 to 23 for floats.
                    const std::size_t position = t * n + e;
                    if (asBytes) {
                        bytes[position] = static_cast<std::uint8_t>(readInteger(row[e], child(rowPath, e), 0, 255));
                    } else {
                        // The float's bits go in low byte first, whatever the machine's own order,
                        // to match the loop that puts the words together again below.
                        std::uint32_t word = std::bit_cast<std::uint32_t>(readFloat(row[e], child(rowPath, e)));
                        for (int b = 0; b < 4; ++b)
                            bytes[4 * position + static_cast<std::size_t>(b)] =
                                static_cast<std::uint8_t>(word >> (8 * b));
                    }
                }
            }
        }
        // The order of this list is the order in which the table covers the record: the first four
        // bytes land in offset, the next four in divisor, and so on. The bits are copied without
        // conversion, so a group of switch bytes may look like any float, NaN included. A list
        // without a table gets zeros in all six.
        float* fields[6] = {&record.offset,    &record.divisor, &record.reserved0,
                            &record.reserved1, &record.offset2, &record.offset3};
        for (int i = 0; i < 6; ++i) {
            std::uint32_t word = 0;
            for (int b = 0; b < 4; ++b)
                word |= static_cast<std::uint32_t>(bytes[static_cast<std::size_t>(4 * i + b)]) << (8 * b);
            *fields[i] = std::bit_cast<float>(word);
        }
    } else {
        if (const json* v = member(value, "divisor")) record.divisor = readFloat(*v, child(path, "divisor"));
        // Tests the value the record ends up with, whether it was given or is the default, and -0
        // is caught as well.
        if (check_ && record.divisor == 0.0f)
            fail(child(path, "divisor"), "a divisor of 0 sends every value to infinity");
        if (const json* v = member(value, "offset")) record.offset = readFloat(*v, child(path, "offset"));
        if (const json* v = member(value, "offset2")) record.offset2 = readFloat(*v, child(path, "offset2"));
        if (const json* v = member(value, "offset3")) record.offset3 = readFloat(*v, child(path, "offset3"));
        if (const json* v = member(value, "reserved")) {
            const std::string reservedPath = child(path, "reserved");
            requireArray(*v, reservedPath);
            if (v->size() != 2) fail(reservedPath, "expected two numbers");
            record.reserved0 = readFloat((*v)[0], child(reservedPath, 0));
            record.reserved1 = readFloat((*v)[1], child(reservedPath, 1));
        }
        if (const json* v = member(value, "invertMask")) {
            // Both write the same field, so the number would erase the bits the targets have set.
            // Targets that say "invert": false leave no bit and do not stand in the way.
            if (record.invertMask != 0)
                fail(child(path, "invertMask"), "give either \"invertMask\" or \"invert\" on targets");
            record.invertMask = static_cast<std::uint8_t>(readInteger(*v, child(path, "invertMask"), 0, 255));
        }
    }

    // Comes last because a text value is read by the parameter's kind, mode and entries.
    if (const json* v = member(value, "value")) record.value = readParameterValue(*v, child(path, "value"), record);
}

void Builder::readParameters() {
    const json* parameters = member(root_, "parameters");
    if (!parameters) fail("", "the design needs a \"parameters\" array");
    requireArray(*parameters, "/parameters");
    if (check_ && (parameters->empty() || parameters->size() > 63)) {
        fail("/parameters", "a design has 1 to 63 parameters, not " + std::to_string(parameters->size()));
    }
    // Sized before the loop, so the record handed to readParameter stays in place while it is
    // filled.
    design_.parameters.resize(parameters->size());
    for (std::size_t i = 0; i < parameters->size(); ++i) {
        const std::string path = child("/parameters", i);
        if (const json* v = member((*parameters)[i], "index")) {
            // As for modules, the index only confirms the position and does not reorder the list.
            if (static_cast<std::size_t>(readInteger(*v, child(path, "index"), 0, 1 << 20)) != i) {
                fail(child(path, "index"), "this parameter is at index " + std::to_string(i));
            }
        }
        readParameter((*parameters)[i], path, design_.parameters[i]);
        if (const json* v = member((*parameters)[i], "comment")) {
            notes_.parameterComments.resize(parameters->size());
            // readParameter has made sure that this is a text. Like the module comments, the
            // vector stays empty until a first comment turns up.
            notes_.parameterComments[i] = v->get<std::string>();
        }
    }
}

void Builder::readPresets() {
    const json* programs = member(root_, "programs");
    // A bare number of programs has been dealt with in readHeader and names no presets, so the
    // list stays empty.
    if (!programs || !programs->is_array()) return;
    for (std::size_t k = 0; k < programs->size(); ++k) {
        const std::string path = child("/programs", k);
        const json& program = requireObject((*programs)[k], path);
        onlyKeys(program, path, {"name", "values", "comment"});
        ProgramPreset preset;
        if (const json* v = member(program, "name")) {
            // The limit is 23 bytes in the code page. A NUL is refused here even without checking,
            // unlike in the texts bound for the DLX records.
            preset.name = readText(*v, child(path, "name"), 23);
            refuseNul(preset.name, child(path, "name"));
        }
        if (const json* values = member(program, "values")) {
            const std::string valuesPath = child(path, "values");
            requireObject(*values, valuesPath);
            for (const auto& item : values->items()) {
                const std::string itemPath = child(valuesPath, item.key());
                refuseNul(item.key(), itemPath);
                // The records hold their names in Windows-1252, so the key is converted before the
                // comparison. A key that cannot be converted matches no parameter and gets the
                // same message as an unknown name. If two parameters share a name, the first is
                // used to read the value.
                auto name = utf8ToWindows1252(item.key());
                auto found = std::find_if(design_.parameters.begin(), design_.parameters.end(),
                                          [&](const DlxParameterRecord& p) { return name && p.name == *name; });
                if (found == design_.parameters.end()) fail(itemPath, "no parameter is named \"" + item.key() + "\"");
                ProgramPreset::Value entry;
                entry.parameter = *name;
                if (item.value().is_string()) {
                    const std::string text = item.value().get<std::string>();
                    std::optional<int> k2;
                    // The name of a list entry becomes a number at once, which needs no typing
                    // later. Other texts, and texts for a continuous parameter, remain typed
                    // values.
                    if (found->mode >= 3) k2 = entryByName(splitEntries(found->entries), text);
                    if (k2) {
                        entry.value = listEntryValue(*k2);
                    } else {
                        readParameterValue(item.value(), itemPath, *found);  // fails here, not in the host
                        entry.typed = true;
                        // Kept in the JSON's UTF-8, while the parameter's name in the same entry
                        // is in Windows-1252.
                        entry.text = text;
                    }
                } else {
                    entry.value = readFloat(item.value(), itemPath);
                }
                preset.values.push_back(entry);
            }
        }
        presets_.push_back(std::move(preset));
    }
}

// Writes the records out, working out the operation count first when it is left to the build. That
// takes a trial load, because the count is known only after the loader has compiled the design.
std::vector<std::uint8_t> Builder::encode() {
    if (autoOperations_) {
        // Room for every triple the compiler could place, then exactly what it
        // placed: the loader reports the list it compiled.
        std::int32_t linked = 0;
        for (const auto& m : design_.modules) {
            // A linkPin of 255 means the pin is not linked. A wire counts at both of its ends, so
            // this is an upper estimate.
            for (unsigned s = 0; s < dlxPinCount(m.type); ++s) linked += m.linkPin[s] != 255 ? 1 : 0;
        }
        // Three wires give 6 linked pins and so room for 3 * (6 + 1) = 21 words.
        design_.operationCount = 3 * (linked + 1);
        CheckedDesign trial = checkDesign(writeDlx(design_));
        // If the trial fails the estimate stays in place; run() loads the bytes again and reports
        // the fault from there, so the trial's messages are dropped here.
        if (trial.loaded) design_.operationCount = trial.design->registers.operationCount;
    }
    return writeDlx(design_);
}

// The order is fixed by what each step needs. Wires need the modules' names and types, explicit
// links must come after the wires they replace, targets need the modules, and presets need the
// parameters. encode() then sees the finished records.
BuiltDesign Builder::run() {
    requireObject(root_, "");
    readHeader();
    readModules();
    readWires();
    readExplicitLinks();
    readParameters();
    readPresets();
    BuiltDesign built;
    built.bytes = encode();
    built.presets = std::move(presets_);
    if (std::any_of(names_.names.begin(), names_.names.end(), [](const std::string& n) { return !n.empty(); })) {
        // Copied and not moved, because the design rules below still name modules by this list. A
        // design without a single name leaves the notes' list empty.
        notes_.moduleNames = names_.names;
    }
    built.notes = std::move(notes_);
    // Loaded without checking as well, since the design rules need the loaded form. In that case a
    // refusal is no error: the bytes are returned, just without findings.
    CheckedDesign loaded = checkDesign(built.bytes);
    // A message counts as a refusal even when the load succeeded. The opposite case, a failed load
    // without a message, gets the text two lines down.
    if (check_ && (!loaded.loaded || !loaded.messages.empty())) {
        std::string text = joinMessages(loaded.messages);
        if (text.empty()) text = "no path from IN or from a free-running source reaches OUT";
        throw ToolError("the plug-in would refuse this design:\n" + text);
    }
    // The design rules see the design as the plug-in loaded it.
    if (loaded.loaded) {
        built.findings = designWarnings(*loaded.design, names_.names, &root_);
        // Each finding is handed back twice, as a structure for callers that work with it and as
        // plain text for those that only print.
        for (const DesignWarning& warning : built.findings) built.warnings.push_back(warning.text());
    }
    return built;
}

}  // namespace

namespace {

// Reads the text again, building nothing, to learn where the parser
// stopped: the JSON pointer of the value being read, and the parser's
// fault. The parser's own exception has a place in the text at best.
class FaultFinder final : public json::json_sax_t {
public:
    bool null() override { return value(); }
    bool boolean(bool) override { return value(); }
    bool number_integer(json::number_integer_t) override { return value(); }
    bool number_unsigned(json::number_unsigned_t) override { return value(); }
    bool number_float(json::number_float_t, const json::string_t&) override { return value(); }
    bool string(json::string_t&) override { return value(); }
    bool binary(json::binary_t&) override { return value(); }
    bool start_object(std::size_t) override { return open(false); }
    bool key(json::string_t& name) override {
        // Called before the value that belongs to the key, inside an object, so the innermost
        // frame is that object's. The last key seen is the one whose value is being read.
        frames_.back().key = name;
        return true;
    }
    bool end_object() override { return close(); }
    bool start_array(std::size_t) override { return open(true); }
    bool end_array() override { return close(); }
    bool parse_error(std::size_t, const std::string& last, const json::exception& error) override {
        id = error.id;
        token = last;
        // Joins the open containers from the outside in. In {"a": [1, 2, 1e999]} the object's
        // frame holds the key "a" and the array's frame the index 2, which gives "/a/2". Keys are
        // escaped as in child().
        for (const Frame& frame : frames_) {
            path += "/";
            if (!frame.array) {
                for (char c : frame.key) path += c == '~' ? "~0" : c == '/' ? "~1" : std::string(1, c);
            } else {
                path += std::to_string(frame.index);
            }
        }
        // Tells the parser to stop, so the first fault is the one kept.
        return false;
    }

    // Stays 0 when no fault was met, which matches none of the parser's numbers.
    int id = 0;
    std::string token;
    std::string path;

private:
    // One container still open: `index` is the element being read when it is an array, `key` the
    // current member when it is an object.
    struct Frame {
        bool array;
        std::size_t index = 0;
        std::string key;
    };
    bool value() {
        // A finished value moves an enclosing array on to its next element. In an object nothing
        // needs to move, as the next key replaces the last one.
        if (!frames_.empty() && frames_.back().array) ++frames_.back().index;
        return true;
    }
    bool open(bool array) {
        frames_.push_back({array, 0, {}});
        return true;
    }
    bool close() {
        frames_.pop_back();
        // A closed container is itself a finished value of the one around it, so the count follows
        // the pop. In [{}, 1e999] closing the inner object moves the array to index 1, and the
        // fault is found at "/1".
        return value();
    }
    // The open containers, outermost first; empty at the top level of the text.
    std::vector<Frame> frames_;
};

}  // namespace

// The builder and its reference to the document last for this one expression; the result holds its
// own data.
BuiltDesign buildDesign(const json& document, bool check) { return Builder(document, check).run(); }

std::string jsonFaultText(const std::string& text, const json::exception& error, std::string* path) {
    FaultFinder finder;
    // The return value is of no interest: the text has already failed to parse, and the finder
    // keeps what is needed.
    json::sax_parse(text, &finder);
    // A number past the range of a double is valid JSON the parser cannot
    // hold: a fault of that value, like any other out of range.
    if (finder.id != 406) return std::string("not valid JSON: ") + error.what();
    // A text that is nothing but such a number has no container around it, so the place is given
    // as "/".
    const std::string at = finder.path.empty() ? std::string("/") : finder.path;
    // Set for an out-of-range number only. A caller tells the two kinds of fault apart by whether
    // its string is still empty.
    if (path) *path = at;
    return at + ": " + finder.token + " is beyond the range of any number (about 1.8e308)";
}

BuiltDesign buildDesignFromText(const std::string& text, bool check) {
    json document;
    try {
        document = json::parse(text);
    } catch (const json::exception& error) {
        std::string path;
        const std::string fault = jsonFaultText(text, error, &path);
        // Broken syntax has no value to point at, so it becomes a plain ToolError instead of a
        // SchemaError with a path.
        if (path.empty()) throw ToolError(fault);
        // The fault text starts with the path and ": ", while SchemaError takes the path
        // separately, so that start is cut off: "/a/2: 1e999 is beyond" loses 4 + 2 characters and
        // begins at "1e999".
        throw SchemaError(path, fault.substr(path.size() + 2));
    }
    return buildDesign(document, check);
}

}  // namespace morvane::dlx
