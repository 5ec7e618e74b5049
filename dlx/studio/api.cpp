/*
 * Answers the studio page's requests: a body comes in as text and leaves as an ApiReply holding
 * JSON, a WAV or a built design, while refusals are thrown as ApiError with an HTTP status.
 * Requests about a design go through one path: the body is bounded and parsed, its "design" object
 * is built to bytes, and those bytes are loaded again before anything is shown, rendered or
 * installed. check() reports a bad design as an ordinary reply, where the other requests that
 * build one throw. parameter(), render() and install() hold pluginMutex_ while they work with the
 * plug-in or its folders, and take it only after the design has been built.
 */
#include "dlx/studio/api.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <set>

#include "dlx/studio/api_error.h"
#include "dlx/studio/new_design.h"
#include "dlx/studio/request_fields.h"
#include "design/design.h"
#include "dlx/audio.h"
#include "dlx/commands.h"
#include "dlx/design_file.h"
#include "dlx/design_json.h"
#include "dlx/design_rules.h"
#include "dlx/host.h"
#include "dlx/inspect.h"
#include "dlx/install.h"
#include "dlx/install_lv2.h"
#include "dlx/output_file.h"
#include "dlx/text_codec.h"
#include "dlx/tool_error.h"
#include "network/module_catalogue.h"
#include "values/value_text.h"

namespace morvane::dlx {

namespace fs = std::filesystem;
using json = nlohmann::json;
using ordered_json = nlohmann::ordered_json;

namespace {

// The index after "/modules/" or "/wires/" at the start of a pointer.
json indexUnder(const std::string& path, const std::string& collection) {
    // "/modules/12/pins" gives 12, while "/modules", "/modules/" and "/modules/x" give null. The
    // trailing slash in the prefix keeps a longer collection name from matching.
    const std::string prefix = "/" + collection + "/";
    if (path.compare(0, prefix.size(), prefix) != 0) return nullptr;
    // At most six digits are taken, so atoi cannot overflow. With a seventh digit the next
    // character is not '/', and the result is null rather than a shortened index.
    std::size_t end = prefix.size();
    while (end < path.size() && end < prefix.size() + 6 && std::isdigit(static_cast<unsigned char>(path[end]))) ++end;
    if (end == prefix.size() || (end < path.size() && path[end] != '/')) return nullptr;
    return std::atoi(path.c_str() + prefix.size());
}

// Compact JSON with non-ASCII text left as UTF-8. The replace handler puts a replacement character
// where a string holds invalid UTF-8; with the default handler dump() would throw while the reply
// is being made.
ApiReply jsonReply(const ordered_json& value, int status = 200) {
    ApiReply reply;
    reply.status = status;
    reply.body = value.dump(-1, ' ', false, json::error_handler_t::replace);
    return reply;
}

// Nesting is bounded before parsing: the parser copes, but copying and
// printing a value recurse once a level.
void checkDepth(const std::string& text) {
    // Counts brackets outside strings only, so "[[[" inside a text adds nothing. Mismatched or
    // surplus closing brackets are not noticed here, and the count may go below zero; the parser
    // that runs next refuses such a text.
    int depth = 0;
    bool inString = false;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (inString) {
            if (c == '\\')
                ++i;
            else if (c == '"')
                inString = false;
        } else if (c == '"') {
            inString = true;
        } else if (c == '[' || c == '{') {
            if (++depth > MaxJsonDepth) {
                throw ApiError(400, "the body nests deeper than " + std::to_string(MaxJsonDepth) + " levels");
            }
        } else if (c == ']' || c == '}') {
            --depth;
        }
    }
}

// The caller picks the JSON type: json sorts the keys of an object, ordered_json keeps them as
// sent, which matters when the value is written back out.
template <class Json>
Json parseObject(const std::string& body) {
    // The order matters: the size is tested before the text is scanned, and the depth before the
    // parser builds a value. Both refusals are thrown outside the try, so they keep their own
    // status and wording.
    if (body.size() > MaxBodyBytes) throw ApiError(413, "the body is larger than 32 MiB");
    checkDepth(body);
    Json value;
    try {
        value = Json::parse(body);
    } catch (const json::exception& error) {
        std::string path;
        const std::string fault = jsonFaultText(body, error, &path);
        throw ApiError(400, (path.empty() ? "the body is " : "the body at ") + fault);
    }
    if (!value.is_object()) throw ApiError(400, "the body must be a JSON object");
    return value;
}

// The result points into `body`, so the parsed request must outlive it; a temporary must not be
// passed.
const json& designOf(const json& body) {
    auto it = body.find("design");
    if (it == body.end() || !it->is_object()) throw ApiError(400, "the body needs a \"design\" object");
    return *it;
}

// A fault in the design the body carries: the builder's message with its
// pointer, or the plug-in loader's own text.
struct DesignFault {
    std::string message;
    std::string path;
};

// Builds and loads the design like `dlx build` and `dlx check`; false with
// the fault when either refuses it.
bool loadBodyDesign(const json& design, DesignInput& input, std::vector<std::string>& warnings, DesignFault& fault) {
    // The bytes, presets and findings are moved into `input` before the load below is tried, so
    // after a false return `input` may be partly filled. Callers use it only after true.
    try {
        BuiltDesign built = buildDesign(design, true);
        input.bytes = std::move(built.bytes);
        input.presets = std::move(built.presets);
        input.warnings = std::move(built.findings);
        warnings = std::move(built.warnings);
    } catch (const SchemaError& error) {
        // A SchemaError knows which value is at fault, and its pointer lets errorBody() name the
        // module or wire. The other faults carry an empty path, which becomes null in the reply.
        fault = {error.what(), error.path()};
        return false;
    } catch (const ToolError& error) {
        fault = {oneLine(error.what()), {}};
        return false;
    }
    // The second stage reads the built bytes back. A design counts as good only when it loaded and
    // left no message; a loaded design with a message is refused too.
    input.checked = checkDesign(input.bytes);
    if (!input.checked.loaded || !input.checked.messages.empty()) {
        std::string text = joinMessages(input.checked.messages);
        // A failed load may come without any message, and the reply would then have an empty error
        // text.
        if (text.empty()) text = "the design does not compile: no path from IN or a free-running source reaches OUT";
        fault = {oneLine(text), {}};
        return false;
    }
    return true;
}

// For requests that cannot go on without a working design: a fault becomes a 400 with its pointer.
// The builder's warnings are dropped here; only check() hands them to the page.
DesignInput requireDesign(const json& body) {
    DesignInput input;
    std::vector<std::string> warnings;
    DesignFault fault;
    if (!loadBodyDesign(designOf(body), input, warnings, fault)) throw ApiError(400, fault.message, fault.path);
    return input;
}

// Design texts are held in Windows-1252 while requests arrive in UTF-8, so a typed text is
// converted before it is compared or set. A character without a counterpart is refused rather than
// replaced.
std::string encoded(const std::string& text, const std::string& what) {
    auto bytes = utf8ToWindows1252(text);
    if (!bytes) throw ApiError(400, what + ": holds a character design texts cannot (Windows-1252)");
    return *bytes;
}

// A private folder for the audio files a render reads and writes, removed
// with everything in it.
class ScratchFolder {
public:
    ScratchFolder() {
        // mkdtemp overwrites the six X's in place with the name it chose, so the pattern has to be
        // a writable string of our own. It creates the folder open to its owner alone.
        std::string pattern = (fs::temp_directory_path() / "dlx-studio-XXXXXX").string();
        if (!mkdtemp(pattern.data()))
            throw ToolError("cannot create a temporary folder: " + std::string(std::strerror(errno)));
        path_ = pattern;
    }
    ~ScratchFolder() {
        // A file that cannot be removed must not raise an exception from the destructor, which may
        // be running while another error is on its way out.
        std::error_code ignored;
        fs::remove_all(path_, ignored);
    }
    // A copy would name the same folder, and the first of the two to go would delete the files
    // under the other.
    ScratchFolder(const ScratchFolder&) = delete;
    ScratchFolder& operator=(const ScratchFolder&) = delete;
    fs::path operator/(const char* name) const { return path_ / name; }

private:
    fs::path path_;
};

// Texts about the scratch copy of an upload name the upload instead: by the
// name the page sent with it, or as "the uploaded audio".
std::string namingUpload(std::string text, const std::string& scratchPath, const std::string& uploadName) {
    const std::string label = uploadName.empty() ? "the uploaded audio" : "'" + uploadName + "'";
    // The quoted form goes first. Were the bare path replaced first, a quoted path would end up
    // with two pairs of quotes around the upload's name.
    for (const std::string& form : {"'" + scratchPath + "'", scratchPath}) {
        // The search resumes behind the inserted label, so a label that contains the searched text
        // is not replaced again without end.
        for (std::size_t at = text.find(form); at != std::string::npos; at = text.find(form, at + label.size())) {
            text.replace(at, form.size(), label);
        }
    }
    return text;
}

// The file name part of what the page calls the upload, printable and short.
std::string uploadNameIn(const json& request) {
    // The name is used in messages only; the upload itself is stored under a fixed name. Control
    // characters and single quotes are dropped, the latter because the label puts the name in
    // single quotes, and 128 bytes are kept at most. "dir/my 'take'.wav" gives "my take.wav".
    const json* value = member(request, "inputName");
    if (!value) return {};
    if (!value->is_string()) throw ApiError(400, "\"inputName\" must be the uploaded file's name");
    std::string name;
    for (char c : fs::path(value->get<std::string>()).filename().string()) {
        if (static_cast<unsigned char>(c) >= 0x20 && c != 0x7F && c != '\'') name += c;
    }
    return name.substr(0, 128);
}

// The result stands inside a quoted header value, so quotes, line breaks and spaces become '_'. It
// works byte by byte: "Warm pad" gives "Warm_pad", and a two-byte UTF-8 letter gives two
// underscores in the C locale.
std::string safeDownloadName(const std::string& name) {
    std::string out;
    for (char c : name) out += std::isalnum(static_cast<unsigned char>(c)) || c == '-' || c == '_' ? c : '_';
    return out.empty() ? "design" : out;
}

// Lists the module types in code order, so that a type's code is also its position in the array.
ordered_json catalogueJson() {
    ordered_json modules = ordered_json::array();
    for (int c = 0; c < ModuleTypeCount; ++c) {
        const ModuleTypeInfo& info = *moduleTypeInfo(c);
        ordered_json inputs = ordered_json::array();
        ordered_json outputs = ordered_json::array();
        // Pins are sorted into two lists, but "slot" keeps the position in the module's own table.
        // With pins in, out, in, the inputs carry slots 0 and 2, so a place in either list is not
        // a slot number.
        for (int s = 0; s < info.pinCount; ++s) {
            const PinKind kind = info.pins[s].kind;
            const bool audio = kind == PinKind::AudioIn || kind == PinKind::AudioOut;
            ordered_json pin = {{"slot", s}, {"label", pinLabel(info.pins[s])}, {"kind", audio ? "audio" : "control"}};
            (kind == PinKind::AudioIn || kind == PinKind::ControlIn ? inputs : outputs).push_back(pin);
        }
        auto slots = [](const SlotList& list, bool switches) {
            ordered_json items = ordered_json::array();
            for (int i = 0; i < list.count; ++i) {
                const SlotInfo& slot = list.items[i];
                ordered_json item = {{"name", slot.name},
                                     {"index", slot.slot},
                                     {"range", slot.range},
                                     {"description", slot.description}};
                // Only switches get a "positions" key. It is null for a switch without named
                // values; otherwise the value of a position is its index in the name table.
                if (switches) {
                    ordered_json positions = nullptr;
                    if (slot.values) {
                        positions = ordered_json::array();
                        for (int v = 0; v < slot.valueCount; ++v)
                            positions.push_back({{"name", slot.values[v]}, {"value", v}});
                    }
                    item["positions"] = positions;
                }
                items.push_back(item);
            }
            return items;
        };
        ordered_json module = {{"type", info.name},
                               {"code", c},
                               {"title", info.summary},
                               {"pins", {{"inputs", inputs}, {"outputs", outputs}}},
                               {"settings", slots(info.settings, false)},
                               {"switches", slots(info.switches, true)},
                               {"note", info.note ? ordered_json(info.note) : ordered_json(nullptr)}};
        // A negative kindPin marks a type without a kind change, and the page gets null instead of
        // an object.
        module["kindChange"] = info.kindPin >= 0 ? ordered_json{{"pin", info.kindPin}, {"switch", info.kindSwitch}}
                                                 : ordered_json(nullptr);
        modules.push_back(module);
    }
    return {{"modules", modules}};
}

// Texts in a loaded design are Windows-1252 and must be converted before they go into JSON, which
// is UTF-8.
ordered_json parameterInfo(const Design& design) {
    ordered_json parameters = ordered_json::array();
    for (std::size_t i = 0; i < design.parameters.size(); ++i) {
        const Parameter& p = *design.parameters[i];
        ordered_json entries = nullptr;
        if (p.isList()) {
            entries = ordered_json::array();
            // A list with a single entry still offers two positions, so texts are asked for k = 0
            // and k = 1. Other lists give one text an entry.
            const int count = p.entryCount() == 1 ? 2 : p.entryCount();
            for (int k = 0; k < count; ++k) entries.push_back(windows1252ToUtf8(listEntryText(p, k)));
        }
        // "-" stands for no unit and goes out as null; lists are given it without asking unitOf().
        const std::string unit = p.isList() ? "-" : unitOf(p.valueKind);
        parameters.push_back({{"index", i},
                              {"name", windows1252ToUtf8(p.name)},
                              {"kind", p.isList() ? std::string("list") : kindName(p.valueKind)},
                              {"unit", unit == "-" ? ordered_json(nullptr) : ordered_json(unit)},
                              {"display", windows1252ToUtf8(parameterDisplayText(p))},
                              {"value", p.value},
                              {"entries", entries}});
    }
    return parameters;
}

}  // namespace

// A pointer such as "/modules/3/pins" gives module 3 and wire null, "/wires/5" the reverse. An
// empty path gives null for all three.
std::string errorBody(const std::string& message, const std::string& path) {
    ordered_json body = {{"error", message},
                         {"path", path.empty() ? ordered_json(nullptr) : ordered_json(path)},
                         {"module", indexUnder(path, "modules")},
                         {"wire", indexUnder(path, "wires")}};
    return body.dump(-1, ' ', false, json::error_handler_t::replace);
}

json parseBody(const std::string& body) { return parseObject<json>(body); }

std::vector<std::uint8_t> decodeBase64(const std::string& text, std::size_t limit) {
    // A cheap bound before any memory is reserved. The three spare bytes allow for padding: with a
    // limit of 4, eight characters ending in "==" estimate 6 and pass, while twelve estimate 9 and
    // are refused. The exact size is checked after decoding.
    if (text.size() / 4 * 3 > limit + 3) {
        throw ApiError(413, "the uploaded audio is larger than " + std::to_string(limit >> 20) + " MiB");
    }
    std::vector<std::uint8_t> bytes;
    bytes.reserve(text.size() / 4 * 3 + 3);
    // `group` holds the bits read but not yet written out, and `bits` says how many. "TWE=" goes
    // 19, 22, 4: after two characters 12 bits hold 1238, which gives byte 77 and leaves 6 in 4
    // bits; the third makes 388 in 10 bits, which gives byte 97 and leaves 0 in 2 bits.
    std::uint32_t group = 0;
    int bits = 0;
    std::size_t padding = 0;
    for (const char c : text) {
        int value;
        if (c >= 'A' && c <= 'Z')
            value = c - 'A';
        else if (c >= 'a' && c <= 'z')
            value = c - 'a' + 26;
        else if (c >= '0' && c <= '9')
            value = c - '0' + 52;
        else if (c == '+')
            value = 62;
        else if (c == '/')
            value = 63;
        else if (c == '=') {
            ++padding;
            continue;
        } else
            throw ApiError(400, "\"input\" is not base64");
        // Nothing but more '=' may follow a '='. White space and line breaks are refused as well,
        // by the branch above.
        if (padding) throw ApiError(400, "\"input\" is not base64");
        group = (group << 6) | static_cast<std::uint32_t>(value);
        bits += 6;
        if (bits >= 8) {
            bits -= 8;
            bytes.push_back(static_cast<std::uint8_t>(group >> bits));
            // Clears the bits just written out; 4, 2 or 0 of them stay behind.
            group &= (1u << bits) - 1;
        }
    }
    // Six bits left over mean a lone last character, too little for a byte. Two or three last
    // characters leave 4 or 2 bits and are accepted, with or without their padding.
    if (padding > 2 || bits >= 6) throw ApiError(400, "\"input\" is not base64");
    if (bytes.size() > limit) {
        throw ApiError(413, "the uploaded audio is larger than " + std::to_string(limit >> 20) + " MiB");
    }
    return bytes;
}

// An empty plug-in folder is accepted here; install() refuses it when that format is asked for,
// and the other requests work without it.
StudioApi::StudioApi(const ApiSetup& setup)
    : folder_(setup.folder),
      file_(setup.file),
      plugin_(setup.plugin),
      installFolder_(setup.installFolder),
      lv2Folder_(setup.lv2Folder),
      clapFolder_(setup.clapFolder) {}

ApiReply StudioApi::catalogue() const {
    // Built at the first request and shared by later ones. C++ makes the initialisation of a local
    // static safe when two threads arrive together, and the value is const afterwards.
    static const ordered_json catalogue = catalogueJson();
    return jsonReply(catalogue);
}

ApiReply StudioApi::design() const {
    std::error_code error;
    // A file that does not exist yet is no error: the page gets the starting design under that
    // file's name. The error code keeps exists() from throwing, and a failed lookup counts as
    // absent too.
    if (!fs::exists(folder_.resolve(file_), error)) return jsonReply({{"file", file_}, {"design", startingDesign()}});
    return open(file_);
}

ApiReply StudioApi::files() const { return jsonReply({{"files", folder_.jsonFiles()}}); }

ApiReply StudioApi::open(const std::string& file) const {
    // Read outside the try, so a fault in reading keeps its own status, while faults in the
    // content become 422 below. The size limit is the one for request bodies.
    const std::string text = folder_.read(file, MaxBodyBytes);
    ordered_json design;
    try {
        checkDepth(text);
        design = ordered_json::parse(text);
    } catch (const json::exception& error) {
        throw ApiError(422, file + ": " + jsonFaultText(text, error));
    } catch (const ApiError& error) {
        // checkDepth() speaks of a request body and throws 400. Here the file is at fault, so the
        // status becomes 422 and the message gets the file's name in front.
        throw ApiError(422, file + ": " + error.what());
    }
    if (!design.is_object()) throw ApiError(422, file + ": a design is a JSON object");
    return jsonReply({{"file", file}, {"design", design}});
}

ApiReply StudioApi::check(const std::string& body) const {
    const json request = parseBody(body);
    DesignInput input;
    std::vector<std::string> warnings;
    DesignFault fault;
    // A refused design is the answer to the question, not a failed request: the reply has status
    // 200 and "ok": false. A body without a design object still throws 400.
    if (!loadBodyDesign(designOf(request), input, warnings, fault)) {
        // Taken from errorBody() so that the module and wire numbers are worked out in one place
        // and match those of thrown errors.
        const json error = json::parse(errorBody(fault.message, fault.path));
        ordered_json reply = {{"ok", false}};
        for (const char* key : {"error", "path", "module", "wire"}) reply[key] = error[key];
        return jsonReply(reply);
    }
    const Design& design = *input.checked.design;
    ordered_json programs = ordered_json::array();
    for (std::size_t k = 0; k < design.header.programCount; ++k) {
        // The header may count more programs than there are presets; those beyond the last preset
        // get an empty name, so the list is as long as programCount.
        programs.push_back(k < input.presets.size() ? input.presets[k].name : std::string());
    }
    // The modules the compiler placed an operation for are reached.
    std::set<const Module*> placed;
    // Three operations make a triple, so a count of 12 reads the first 4 triples. A negative count
    // is taken as 0, before the cast would turn it into a huge number, and the loop also stops at
    // the end of the table.
    const auto used = static_cast<std::size_t>(std::max(design.registers.operationCount, 0)) / 3;
    for (std::size_t t = 0; t < used && t < design.operations.triples.size(); ++t) {
        placed.insert(design.operations.triples[t].module);
    }
    ordered_json reached = ordered_json::array();
    // One flag a module, in the design's module order, so the page can match them by index.
    for (const auto& module : design.modules) reached.push_back(placed.count(module.get()) != 0);
    ordered_json info = {{"effect", windows1252ToUtf8(design.header.effectName)},
                         {"inputs", design.header.inputCount},
                         {"outputs", design.header.outputCount},
                         {"parameters", parameterInfo(design)},
                         {"programs", programs}};
    // The same warnings with the JSON path of the value at fault.
    ordered_json findings = ordered_json::array();
    for (const DesignWarning& warning : input.warnings) {
        findings.push_back({{"path", warning.path},
                            {"subject", warning.subject},
                            {"problem", warning.problem},
                            {"instead", warning.instead}});
    }
    return jsonReply(
        {{"ok", true}, {"warnings", warnings}, {"findings", findings}, {"info", info}, {"reached", reached}});
}

ApiReply StudioApi::parameter(const std::string& body) {
    const json request = parseBody(body);
    const DesignInput input = requireDesign(request);
    const Design& design = *input.checked.design;
    // Comes before the index is read, because with no parameters the allowed range would run from
    // 0 to -1.
    if (design.parameters.empty()) throw ApiError(400, "the design has no parameters");
    // The fallback -1 lies outside the allowed range and so tells a missing "index" from index 0.
    const int index = integerIn(request, "index", -1, 0, static_cast<int>(design.parameters.size()) - 1);
    if (index < 0) throw ApiError(400, "the body needs the parameter's \"index\"");
    const json* value = member(request, "value");
    const json* text = member(request, "text");
    // Equal means both are given or neither is. Exactly one must be there, since it decides which
    // way the parameter is set.
    if ((value != nullptr) == (text != nullptr)) throw ApiError(400, "the body needs either \"value\" or \"text\"");
    if (text && !text->is_string()) throw ApiError(400, "\"text\" must be a text");

    // Taken before the host is created, and so released after the host is gone. The checks above
    // run without it, so a bad request does not wait for a render.
    std::lock_guard<std::mutex> lock(pluginMutex_);
    PluginHost host(plugin_, input.bytes, "studio");
    ordered_json reply;
    if (value) {
        host.setParameter(index, static_cast<float>(numberIn(request, "value", 0.0, 0.0, 1.0)));
        reply["display"] = windows1252ToUtf8(host.parameterDisplay(index));
        // Read back from the host rather than echoed, so the page shows what the plug-in holds.
        reply["value"] = host.parameter(index);
    } else {
        const std::string typed = encoded(text->get<std::string>(), "\"text\"");
        try {
            setTypedParameter(host, design, index, typed, windows1252ToUtf8(host.parameterName(index)));
        } catch (const ToolError& error) {
            // A text the parameter does not accept is the user's input at fault, so it is answered
            // with 400.
            throw ApiError(400, error.what());
        }
        reply["value"] = host.parameter(index);
        reply["display"] = windows1252ToUtf8(host.parameterDisplay(index));
        const Parameter& parameter = *design.parameters[static_cast<std::size_t>(index)];
        reply["clamped"] = typedValueClamped(parameter, typed);
        // A unit that is not the parameter's, as render --set says it.
        std::optional<std::string> unit;
        // A typed text that names an entry of the list is taken as that name, even when it ends in
        // something like a unit, and brings no unit warning.
        if (!(parameter.isList() && listEntryByName(parameter.entries, typed)))
            unit = typedUnitProblem(parameter.valueKind, typed);
        reply["unitWarning"] = unit ? json(*unit) : json(nullptr);
    }
    return jsonReply(reply);
}

ApiReply StudioApi::render(const std::string& body) {
    const json request = parseBody(body);
    const DesignInput design = requireDesign(request);
    const DesignHeader& header = design.checked.design->header;
    const double tail = numberIn(request, "tail", 0.0, 0.0, MaxRenderSeconds);
    // Kept besides `rate`, which is 48000 when the field is missing: further down an absent rate
    // means the upload's own rate.
    const json* rateValue = member(request, "rate");
    const int rate = integerIn(request, "rate", 48000, MinRenderRate, MaxRenderRate);

    // One render at a time, its decoded upload and its output included:
    // requests waiting here hold their bodies, not their samples.
    std::lock_guard<std::mutex> lock(pluginMutex_);
    std::vector<std::string> notes;
    Audio input;
    // Declared after the lock, so the folder is removed before the next render may start, also
    // when an exception leaves the function.
    ScratchFolder scratch;
    if (const json* upload = member(request, "input")) {
        if (!upload->is_string()) throw ApiError(400, "\"input\" must be the audio file in base64");
        const std::vector<std::uint8_t> bytes = decodeBase64(upload->get<std::string>(), MaxUploadBytes);
        const fs::path file = scratch / "input";
        const std::string uploadName = uploadNameIn(request);
        writeFileAtomically(file.string(), bytes.data(), bytes.size());
        std::string warning;
        try {
            input = readAudio(file.string(), &warning, [&](std::size_t frames, int channels, int fileRate) {
                // The channel count and the rate are tested first because the checks below divide
                // by them.
                if (channels < 1 || channels > 8) throw ApiError(400, "the uploaded audio must have 1 to 8 channels");
                if (fileRate < MinRenderRate || fileRate > MaxRenderRate) {
                    throw ApiError(400, "the uploaded audio's rate must be from " + std::to_string(MinRenderRate) +
                                            " to " + std::to_string(MaxRenderRate) + " Hz");
                }
                // Dividing the limit avoids the product of frames and channels, which could
                // overflow. 60 s of stereo at 192 kHz are 23,040,000 samples; spread over 8
                // channels that allows 2,880,000 frames.
                if (frames > MaxUploadSamples / static_cast<std::size_t>(channels)) {
                    throw ApiError(413, "the uploaded audio decodes to " + std::to_string(frames) + " frames of " +
                                            std::to_string(channels) + " channels; the studio takes at most " +
                                            std::to_string(MaxUploadSamples) +
                                            " samples (60 s of stereo at 192 kHz): send a shorter or smaller file");
                }
                // Computed as double, so part seconds count. 2,400,000 frames at 48000 Hz last 50
                // s: a tail of 10 s just fits, one of 11 s does not.
                if (static_cast<double>(frames) / fileRate + tail > MaxRenderSeconds) {
                    throw ApiError(400, "the uploaded audio and the tail last more than 60 s");
                }
            });
        } catch (const ApiError&) {
            // The refusals of the callback above pass unchanged, so a 413 stays a 413 and is not
            // reworded as a fault in reading the file.
            throw;
        } catch (const ToolError& error) {
            throw ApiError(400, namingUpload(error.what(), file.string(), uploadName));
        }
        if (!warning.empty()) notes.push_back(namingUpload(warning, file.string(), uploadName) + "; rendering those");
    } else {
        GeneratedSignal spec;
        spec.rate = rate;
        // A design with no inputs still gets one channel, which gives the render its length, and
        // one with more than two gets two.
        spec.channels = std::clamp<int>(header.inputCount, 1, 2);
        // Without a "signal", or for fields it leaves out, the defaults of GeneratedSignal stay in
        // force.
        if (const json* signal = member(request, "signal")) {
            if (!signal->is_object()) throw ApiError(400, "\"signal\" must be an object");
            if (const json* kind = member(*signal, "kind")) {
                if (!kind->is_string() || !parseSignalShape(kind->get<std::string>(), spec.shape)) {
                    throw ApiError(400, "\"kind\" must be impulse, sine, sweep or noise");
                }
            }
            spec.seconds = numberIn(*signal, "length", spec.seconds, 0.0, MaxRenderSeconds);
            spec.frequency = numberIn(*signal, "freq", spec.frequency, 0.001, 1e6);
            spec.endFrequency = numberIn(*signal, "freqEnd", spec.endFrequency, 0.001, 1e6);
            spec.levelDb = numberIn(*signal, "level", spec.levelDb, -200.0, 0.0);
        }
        // Each of the two is within the limit by itself, but 40 s of signal and a tail of 30 s
        // together are not.
        if (spec.seconds + tail > MaxRenderSeconds)
            throw ApiError(400, "\"length\" and \"tail\" add up to more than 60 s");
        input = generateSignal(spec);
    }

    RenderSetup setup;
    // An upload at 44100 Hz without a "rate" is rendered at 44100, not at the 48000 fallback; a
    // rate that was given wins.
    setup.hostRate = rateValue ? rate : input.rate;
    setup.tailSeconds = tail;
    // Tells an explicit program 0 from none at all, since both leave `program` at 0.
    setup.programGiven = member(request, "program") != nullptr;
    setup.program = integerIn(request, "program", 0, 0, 65535);
    setup.setLabel = "set";
    setup.programLabel = "program";
    if (const json* set = member(request, "set")) {
        if (!set->is_object()) throw ApiError(400, "\"set\" must be an object of parameter names and texts");
        // The settings come in order of name, not as the page sent them, because json sorts its
        // keys. A number is turned into the text a user would type: 250 becomes "250".
        for (const auto& [name, value] : set->items()) {
            if (value.is_string())
                setup.settings.push_back({name, value.get<std::string>()});
            else if (value.is_number())
                setup.settings.push_back({name, value.dump()});
            else
                throw ApiError(400, "set." + name + ": expected the text a user types, e.g. \"250\"");
        }
    }

    Audio output;
    try {
        output = renderDesign(design, plugin_, "studio", input, setup, [&](const std::string& text, bool warning) {
            // Only messages marked as warnings reach the page; the others are dropped.
            if (warning) notes.push_back(text);
        });
    } catch (const ApiError&) {
        throw;
    } catch (const ToolError& error) {
        throw ApiError(400, oneLine(error.what()));
    }
    // Counts samples over all channels, from exactly 1.0 or -1.0 outwards. It only adds a note and
    // changes no sample.
    const auto fullScale =
        std::count_if(output.samples.begin(), output.samples.end(), [](float x) { return std::fabs(x) >= 1.0f; });
    if (fullScale > 0) notes.push_back(std::to_string(fullScale) + " output samples reach full scale (clipped)");

    const fs::path file = scratch / "render.wav";
    output.format = SampleFormat::Float;
    writeAudio(file.string(), output, true);
    // The WAV is read back into memory because the scratch folder, and the file with it, is gone
    // once this function returns.
    const std::vector<std::uint8_t> wav = readFileBytes(file.string());
    ApiReply reply;
    reply.contentType = "audio/wav";
    reply.body.assign(wav.begin(), wav.end());
    reply.headers.emplace_back("X-Morvane-Notes", json(notes).dump(-1, ' ', true, json::error_handler_t::replace));
    return reply;
}

ApiReply StudioApi::save(const std::string& body) const {
    // Parsed as ordered_json so that the file keeps the key order the page sent; parseBody() would
    // sort the keys. The design is not built here, so an unfinished one that check() refuses can
    // still be saved.
    const ordered_json request = parseObject<ordered_json>(body);
    auto file = request.find("file");
    if (file == request.end() || !file->is_string()) throw ApiError(400, "the body needs the \"file\" to write");
    auto design = request.find("design");
    if (design == request.end() || !design->is_object()) throw ApiError(400, "the body needs a \"design\" object");
    const std::string name = file->get<std::string>();
    folder_.write(name, prettyJson(*design));
    return jsonReply({{"ok", true}, {"file", name}});
}

ApiReply StudioApi::dlx(const std::string& body) const {
    const json request = parseBody(body);
    const DesignInput design = requireDesign(request);
    std::string name = "design";
    // The name is only a suggestion for the download, so a missing or non-text "file" is ignored
    // instead of refused. "pads/Warm.json" gives "Warm" and is offered as "Warm.dlX".
    if (const json* file = member(request, "file"); file && file->is_string()) {
        name = fs::path(file->get<std::string>()).stem().string();
    }
    ApiReply reply;
    reply.contentType = "application/octet-stream";
    reply.body.assign(design.bytes.begin(), design.bytes.end());
    reply.headers.emplace_back("Content-Disposition", "attachment; filename=\"" + safeDownloadName(name) + ".dlX\"");
    return reply;
}

ApiReply StudioApi::install(const std::string& body) {
    const json request = parseBody(body);
    const json* nameValue = member(request, "name");
    if (!nameValue || !nameValue->is_string()) throw ApiError(400, "the body needs the plug-in's \"name\"");
    const std::string name = nameValue->get<std::string>();
    // The name becomes a file name in the plug-in folder. Without a slash it stays a single
    // component, and the ban on a leading '.' rules out ".." and hidden files. "Echo 2.1" passes,
    // "a/b" does not.
    const bool plain =
        !name.empty() && name.size() <= 64 && name[0] != '.' && std::all_of(name.begin(), name.end(), [](char c) {
            return std::isalnum(static_cast<unsigned char>(c)) || c == '-' || c == '_' || c == '.' || c == ' ';
        });
    if (!plain) {
        throw ApiError(400, "\"name\" must be 1 to 64 letters, digits, spaces, '.', '-' or '_', not starting with '.'");
    }
    const json* forceValue = member(request, "force");
    if (forceValue && !forceValue->is_boolean()) throw ApiError(400, "\"force\" must be true or false");
    const bool force = forceValue && forceValue->get<bool>();
    const json* formatValue = member(request, "format");
    if (formatValue && !formatValue->is_string())
        throw ApiError(400, "\"format\" must be \"vst\", \"lv2\" or \"clap\"");
    const std::string format = formatValue ? formatValue->get<std::string>() : "vst";
    if (format != "vst" && format != "lv2" && format != "clap")
        throw ApiError(400, "\"format\" must be \"vst\", \"lv2\" or \"clap\"");
    const DesignInput design = requireDesign(request);

    const fs::path& folder = format == "lv2" ? lv2Folder_ : format == "clap" ? clapFolder_ : installFolder_;
    if (folder.empty()) throw ApiError(500, "HOME is not set: start the studio with --install-dir");
    // Held from the look at the target to the end of the install, so two requests with the same
    // name cannot both find it free.
    std::lock_guard<std::mutex> lock(pluginMutex_);
    // What the install would replace: the page asks before it sends "force".
    const std::string file = name + (format == "lv2" ? ".lv2" : format == "clap" ? ".clap" : ".so");
    std::error_code ignored;
    // symlink_status looks at the link itself, so a link to nothing also counts as installed. A
    // lookup that fails for another reason than absence gives a type other than not_found, and the
    // page is asked then too.
    if (!force && fs::symlink_status(folder / file, ignored).type() != fs::file_type::not_found) {
        throw ApiError(409,
                       file + " is already installed in " + folder.string() + "; send \"force\": true to replace it");
    }
    ordered_json installed = ordered_json::array();
    std::vector<std::string> hints;
    std::vector<std::string> warnings;
    // The same installs as `dlx install --format`.
    try {
        if (format == "lv2") {
            const Lv2InstallResult result =
                installLv2Bundle(design, designPrograms(design), name, folder, findLv2Library(""), force);
            installed.push_back(result.bundle.string());
            warnings = result.warnings;
        } else {
            const bool clap = format == "clap";
            const InstallResult result = installDesign(design, name, folder, clap ? findClapLibrary("") : plugin_,
                                                       force, clap ? ".clap" : ".so");
            installed.push_back(result.library.string());
            installed.push_back(result.design.string());
            // The bank is listed only when the install wrote one; for LV2 the bundle folder stands
            // for all its files, and the hints stay empty.
            if (!result.bank.empty()) installed.push_back(result.bank.string());
            hints = result.hints;
            warnings = result.warnings;
        }
    } catch (const ToolError& error) {
        // Without "force" a failure is reported as a conflict, like the check above; once the page
        // has sent "force" there is nothing left to ask, and it becomes a 500.
        throw ApiError(force ? 500 : 409, oneLine(error.what()));
    }
    return jsonReply(
        {{"ok", true}, {"format", format}, {"installed", installed}, {"hints", hints}, {"warnings", warnings}});
}

}  // namespace morvane::dlx
