/*
 * Carries out the commands that convert designs between DLX and JSON, render audio, install
 * plug-ins and write program banks; failures are thrown as ToolError and remarks go to standard
 * error. A render passes from runRender, which gathers input and settings, to renderDesign, which
 * has preparePlugin load and set up a host and then feeds it in stretches between timed changes.
 * Banks and installs instead compute the named programs' values without a host. Text from the
 * command line and the changes file is UTF-8 and must become Windows-1252 before it is compared
 * with names in a design, and is turned back for messages.
 */
#include "dlx/commands.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <optional>

#include <nlohmann/json.hpp>

#include "dlx/design_file.h"
#include "dlx/design_json.h"
#include "dlx/design_rules.h"
#include "dlx/host.h"
#include "dlx/install.h"
#include "dlx/install_lv2.h"
#include "dlx/output_file.h"
#include "dlx/text_codec.h"
#include "dlx/tool_error.h"
#include "plugin/library.h"
#include "plugin/program_bank.h"
#include "values/value_text.h"

namespace morvane::dlx {

namespace fs = std::filesystem;

namespace {

// Standard error is used because standard output may be carrying the JSON of a dump or the audio
// of a render.
void note(const std::string& text) { std::fprintf(stderr, "dlx: %s\n", text.c_str()); }

// The file name a design gets beside the plug-in copy: its own stem, kept to
// characters every file system takes.
std::string pluginName(const std::string& designPath) {
    // For example "sounds/My Delay.json" gives "My_Delay". The replacement works byte by byte, so
    // in the C locale a character of two UTF-8 bytes becomes two underscores.
    std::string name = fs::path(designPath).stem().string();
    for (char& c : name) {
        // The cast is required: a char above 127 may be negative, and std::isalnum is undefined
        // for negative values other than EOF.
        if (!(std::isalnum(static_cast<unsigned char>(c)) || c == '-' || c == '_' || c == '.')) c = '_';
    }
    // A name with a leading dot would be a hidden file, so it is replaced as a whole, as an empty
    // one is.
    return name.empty() || name[0] == '.' ? "design" : name;
}

// Parameter index by name: exact first, then ignoring case.
int findParameter(PluginHost& host, const std::string& name) {
    // The name must already be in Windows-1252 like the plug-in's own, since bytes are compared.
    // The exact pass runs over all parameters first, so "gain" finds "gain" even when "Gain" has a
    // lower index. Among equal names the lowest index wins.
    const int count = host.parameterCount();
    for (int i = 0; i < count; ++i) {
        if (host.parameterName(i) == name) return i;
    }
    for (int i = 0; i < count; ++i) {
        std::string candidate = host.parameterName(i);
        // The sizes must be compared first: std::equal is given only the start of the second text
        // and would read past the end of a shorter one.
        if (candidate.size() == name.size() &&
            std::equal(candidate.begin(), candidate.end(), name.begin(), [](char a, char b) {
                return std::tolower(static_cast<unsigned char>(a)) == std::tolower(static_cast<unsigned char>(b));
            })) {
            return i;
        }
    }
    // No match is not an error here. Callers must test for -1 before they use the index, and they
    // word the message themselves.
    return -1;
}

// Used in error messages to show what could have been typed, hence the conversion to UTF-8.
std::string parameterList(PluginHost& host) {
    std::string list;
    for (int i = 0; i < host.parameterCount(); ++i) {
        list += (i ? ", " : "") + windows1252ToUtf8(host.parameterName(i));
    }
    return list;
}

// A character without a Windows-1252 code, such as a Greek omega, is refused rather than replaced,
// since a changed name or value could match something the user did not mean. The text in what
// opens the message and says where the value came from.
std::string encodeArgument(const std::string& text, const std::string& what) {
    auto bytes = utf8ToWindows1252(text);
    if (!bytes) throw ToolError(what + ": holds a character design texts cannot (Windows-1252)");
    return *bytes;
}

// Input and output are held whole while a render runs. Above this they are
// refused before anything is allocated: an hour of stereo at 48 kHz in and
// out needs 2.6 GiB and fits.
constexpr double RenderMemoryLimit = 4.0 * 1024 * 1024 * 1024;

// The sum is made in double so that huge frame counts from a file header or a long tail cannot
// wrap around to a small number. Two hours of stereo at 48 kHz in and out are 345,600,000 frames,
// times 4 channels, times 4 bytes: 5.1 GiB, which is refused.
void checkRenderMemory(std::size_t inputFrames, int inputChannels, std::size_t outputFrames, int outputs) {
    const double bytes = static_cast<double>(sizeof(float)) * (static_cast<double>(inputFrames) * inputChannels +
                                                               static_cast<double>(outputFrames) * outputs);
    if (bytes <= RenderMemoryLimit) return;
    char text[200];
    std::snprintf(text, sizeof text,
                  "the render would need %.1f GiB of memory for its audio, more than the limit of %.0f GiB: "
                  "shorten the input or --tail, or lower the rate",
                  bytes / (1024.0 * 1024 * 1024), RenderMemoryLimit / (1024.0 * 1024 * 1024));
    throw ToolError(text);
}

// The JSON's named programs as render restores them into a host: each
// starts from the parameters' loaded values, a list entry by name selects
// it, and typed text goes through the plug-in's own text entry. Empty when
// the design names no programs.
std::vector<NamedProgram> namedPrograms(const DesignInput& design) {
    // Works on the loaded design alone, without a host, so installs and banks can use it before
    // any file is written. preparePlugin does the matching work on a live host for a render.
    const Design& loaded = *design.checked.design;
    std::vector<float> defaults;
    // An empty parameter slot still gets a value, 0. Each position in this list must stay equal to
    // the parameter's index, which the assignment further down relies on.
    for (const auto& parameter : loaded.parameters) defaults.push_back(parameter ? parameter->value : 0.0f);
    std::vector<NamedProgram> programs;
    // Presets beyond the design's program count are left out; the plug-in has no place for them.
    for (std::size_t k = 0; k < design.presets.size() && k < loaded.header.programCount; ++k) {
        const ProgramPreset& preset = design.presets[k];
        // Each program begins with its own copy of the loaded values, so a parameter the preset
        // does not mention keeps its value from the design and not one from the program before.
        NamedProgram program{preset.name.empty() ? std::string("Default") : preset.name, defaults};
        for (const auto& value : preset.values) {
            const std::string what = "program " + std::to_string(k) + ", " + windows1252ToUtf8(value.parameter);
            // Names must match exactly here, unlike in findParameter, which also accepts another
            // case. The test of p passes over empty slots.
            auto found = std::find_if(loaded.parameters.begin(), loaded.parameters.end(),
                                      [&](const auto& p) { return p && value.parameter == p->name; });
            if (found == loaded.parameters.end()) throw ToolError(what + ": the plug-in has no such parameter");
            const Parameter& parameter = **found;
            float number = value.value;
            if (value.typed) {
                std::optional<int> entry;
                // An entry's name is tried before the text is parsed as a value, the same order as
                // in setTypedParameter, so a bank and a render read the same text alike.
                if (parameter.isList()) entry = listEntryByName(parameter.entries, value.text);
                if (entry) {
                    number = listEntryValue(*entry);
                } else {
                    // Gathers the messages the parser produces while this block runs; the error
                    // thrown below quotes the typed text instead.
                    MessageCapture capture;
                    if (!parseValue(value.text.c_str(), parameter.valueKind, number)) {
                        throw ToolError(what + ": the plug-in does not take \"" + windows1252ToUtf8(value.text) + "\"");
                    }
                }
            }
            // Numbers given directly and numbers obtained from text both pass this check. The
            // negated form refuses NaN as well.
            if (!(number >= LowestBankValue && number <= HighestBankValue)) {
                throw ToolError(what + ": " + std::to_string(number) +
                                " is outside -1 to 1, which a program bank cannot hold");
            }
            program.values[static_cast<std::size_t>(found - loaded.parameters.begin())] = number;
        }
        programs.push_back(std::move(program));
    }
    return programs;
}

// The plug-in as a host gets it: without the debugging symbols the build
// keeps (a sixth of the size), stripped by binutils' strip into a private
// folder. The build's own library stays as it is, for debuggers.
class StrippedLibrary {
public:
    // Failure to strip is not an error: path_ then stays empty and the caller copies the original
    // library. The object must live until that copy is made, because its destructor deletes the
    // folder that holds the stripped file.
    explicit StrippedLibrary(const fs::path& library) {
        std::string pattern = (fs::temp_directory_path() / "dlx-strip-XXXXXX").string();
        // mkdtemp writes the unique name over the X characters in place, so it needs a writable
        // string. On failure folder_ stays empty and the destructor has nothing to remove.
        if (!::mkdtemp(pattern.data())) return;
        // Stored before the program is started, so the folder is removed even when strip fails or
        // leaves half a file.
        folder_ = pattern;
        const std::string output = (folder_ / library.filename()).string();
        // The arguments reach the program directly and not through a shell, so spaces or quotes in
        // the library's path need no escaping. The first one is the program's own name by
        // convention.
        std::vector<std::string> arguments = {"strip", "--strip-unneeded", "-o", output, library.string()};
        std::vector<char*> argv;
        // These pointers refer into the strings of arguments, which must not be changed or
        // destroyed before the spawn. The list has to end with a null pointer.
        for (std::string& a : arguments) argv.push_back(a.data());
        argv.push_back(nullptr);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        // Whatever strip prints is discarded, as the caller gives its own warning when there is no
        // result.
        posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
        posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
        pid_t pid = 0;
        const int spawned = posix_spawnp(&pid, "strip", &actions, nullptr, argv.data(), environ);
        posix_spawn_file_actions_destroy(&actions);
        int status = 0;
        if (spawned == 0) {
            // A signal can interrupt the wait. It must then be repeated: status would still be 0,
            // which reads as a successful exit, while strip might still be writing the file.
            while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
            }
        }
        std::error_code error;
        // All three are required: the program started, it ended normally with status 0, and the
        // file exists. Otherwise path_ keeps its empty value.
        if (spawned == 0 && WIFEXITED(status) && WEXITSTATUS(status) == 0 && fs::is_regular_file(output, error))
            path_ = output;
    }
    ~StrippedLibrary() {
        // The overload with an error code is used because an exception must not leave a
        // destructor; a folder that cannot be removed is simply left.
        std::error_code ignored;
        if (!folder_.empty()) fs::remove_all(folder_, ignored);
    }
    // A copy would name the same folder, and whichever object was destroyed first would delete it
    // under the other.
    StrippedLibrary(const StrippedLibrary&) = delete;
    StrippedLibrary& operator=(const StrippedLibrary&) = delete;
    // Empty when strip is missing or failed: the library is then copied whole.
    const fs::path& path() const { return path_; }

private:
    fs::path folder_;
    fs::path path_;
};

// Draws one line on standard error and redraws it in place. It is ended by finish or by the
// destructor, so a render that throws still leaves the cursor on a new line for the error message.
class ProgressBar {
public:
    // A total of zero turns the bar off, which also protects the division in update. It is off too
    // when standard error is not a terminal, where the redrawn line would fill a log.
    ProgressBar(std::size_t total, bool enabled) : total_(total), enabled_(enabled && total > 0 && isatty(2)) {}
    ~ProgressBar() { finish(); }
    void finish() {
        // The newline is due only when something was drawn. Turning the bar off afterwards makes a
        // second call harmless, such as the destructor's after an explicit finish.
        if (enabled_ && shown_ >= 0) std::fprintf(stderr, "\n");
        enabled_ = false;
    }
    void update(std::size_t done) {
        if (!enabled_) return;
        int percent = static_cast<int>(done * 100 / total_);
        // Redraws only when the whole percentage changes. With rising counts that is at most 101
        // times, however small the blocks are.
        if (percent == shown_) return;
        shown_ = percent;
        constexpr int Width = 40;
        // At 37 percent this is 37 * 40 / 100 = 14 filled characters, followed by 26 spaces. Width
        // must not exceed the number of # characters in the literal below, from which the filled
        // part is cut.
        int filled = percent * Width / 100;
        std::fprintf(stderr, "\rrendering [%.*s%*s] %3d%%", filled, "########################################",
                     Width - filled, "", percent);
        std::fflush(stderr);
    }

private:
    std::size_t total_;
    bool enabled_;
    // -1 means that nothing has been drawn, so that 0 percent still counts as a change and is
    // shown.
    int shown_ = -1;
};

}  // namespace

// Sets a parameter from text as a user types it into a host. A list entry's
// name picks that entry; anything else goes through the plug-in's own text
// entry, checked here first so that a typo gives one clear message.
void setTypedParameter(PluginHost& host, const Design& design, int index, const std::string& text,
                       const std::string& what) {
    // The plug-in reads typed text up to its first NUL: "250\0x" would pass
    // for "250".
    if (text.find('\0') != std::string::npos) {
        throw ToolError(what + ": the text holds a NUL character (\\u0000); the plug-in would read it only up to it");
    }
    // The index must be one that findParameter returned for a host running this same design; it is
    // not checked here, and the slot must hold a parameter.
    const Parameter& parameter = *design.parameters[static_cast<std::size_t>(index)];
    if (parameter.isList()) {
        // An entry whose name happens to be a number is therefore chosen as an entry and not read
        // as a value.
        if (auto k = listEntryByName(parameter.entries, text)) {
            host.setParameter(index, listEntryValue(*k));
            return;
        }
    }
    // The parse is only a trial to see whether the text is accepted. Its number is dropped, and
    // the host parses the text again when it is really set.
    float ignored = 0.0f;
    std::vector<std::string> messages;
    bool parses;
    {
        // The capture is limited to this block, so it is over before the host is called. Its
        // messages must be copied out before it is destroyed.
        MessageCapture capture;
        parses = parseValue(text.c_str(), parameter.valueKind, ignored);
        messages = capture.messages;
    }
    if (!parses && parameter.isList()) {
        std::string entries;
        // A list whose count is 1 is shown with two entries.
        const int count = parameter.entryCount() == 1 ? 2 : parameter.entryCount();
        for (int k = 0; k < count; ++k) {
            std::string entry = windows1252ToUtf8(listEntryText(parameter, k));
            // Leading spaces are dropped so the list reads evenly. For an entry of spaces alone
            // the search returns npos, and erasing that many characters leaves an empty text
            // without an error.
            entry.erase(0, entry.find_first_not_of(' '));
            entries += (k ? ", " : "") + entry;
        }
        throw ToolError(what + ": \"" + windows1252ToUtf8(text) + "\" is not an entry of " +
                        windows1252ToUtf8(parameter.name) + "; its entries are " + entries);
    }
    if (!parses) {
        std::string message = joinMessages(messages);
        // The plug-in's messages can span several lines; they are quoted here inside a single
        // sentence.
        std::replace(message.begin(), message.end(), '\n', ' ');
        throw ToolError(what + ": the plug-in does not take \"" + windows1252ToUtf8(text) + "\" (" + message + ")");
    }
    // The trial parse does not settle the matter: the host can still refuse the text, and its
    // answer must not be lost.
    if (!host.string2parameter(index, text)) {
        throw ToolError(what + ": the plug-in refused \"" + windows1252ToUtf8(text) + "\"");
    }
}

// Text entry clamps a value to the parameter's range without a word. It was
// clamped when the value stored is a bound and, read back in the kind's own
// unit, is not the number typed ("200" percent stored as 100 %).
bool typedValueClamped(const Parameter& parameter, const std::string& text) {
    // Judges from the text and the parameter alone, without asking the host. The name of a list
    // entry is an exact choice and cannot be out of range.
    if (parameter.isList() && listEntryByName(parameter.entries, text)) return false;
    float stored = 0.0f;
    float typed = 0.0f;
    {
        MessageCapture quiet;
        if (!parseValue(text.c_str(), parameter.valueKind, stored)) return false;
    }
    // Clamping ends on a bound, so any other stored value means the text was taken as typed. A
    // bound alone proves nothing, since the user may have typed exactly that; the comparison below
    // decides.
    if (stored != 0.0f && stored != 1.0f && stored != -1.0f) return false;
    if (!parseNumber(text.c_str(), typed)) return false;
    float shown = 0.0f;
    if (!parseNumber(formatValue(stored, parameter.valueKind & 0x7F).c_str(), shown)) return false;
    // The tolerance grows with the number shown, so rounding in the display is not reported. With
    // 100 shown it is 0.1: typing 200 differs by 100 and counts as clamped, typing 100.05 does
    // not.
    return std::fabs(typed - shown) > 1e-3f * std::max(1.0f, std::fabs(shown));
}

// Puts the default output next to the input: "songs/echo.json" with ".wav" gives "songs/echo.wav".
std::string besideInput(const std::string& input, const std::string& extension) {
    fs::path output = fs::path(input).replace_extension(extension);
    // No name can be derived from standard input or from a path that ends in a slash. A result
    // equal to the input is refused because writing it would overwrite the file being read.
    if (input == "-" || output == fs::path(input) || fs::path(input).filename().empty()) {
        throw ToolError("'" + input + "': give the output file with -o");
    }
    return output.string();
}

void runDump(const DumpOptions& options) {
    std::vector<std::uint8_t> bytes = readFileBytes(options.design);
    // Asked before the design is checked, so that a JSON file gets advice on the right command
    // instead of messages about a damaged DLX file.
    if (!looksLikeDlx(bytes) && looksLikeJson(options.design, bytes)) {
        throw ToolError(options.design +
                        ": dump reads a DLX file; this is JSON (dlx build turns it into a DLX file, dlx info shows it)");
    }
    CheckedDesign checked = checkDesign(bytes);
    // A design that does not load cannot be dumped, and its messages become the error. One that
    // loads with messages is still dumped, and they are passed on as warnings.
    if (!checked.loaded) {
        std::string text = joinMessages(checked.messages);
        if (text.empty()) text = "the design does not compile: no path from IN or a free-running source reaches OUT";
        throw ToolError(options.design + ": " + text);
    }
    for (const auto& message : checked.messages) note("warning: the plug-in shows this when loading it:\n" + message);
    // Names and comments from the notes beside the file, when they belong to it.
    std::optional<DesignNotes> notes;
    const std::string notesFile = notesPath(options.design);
    std::error_code error;
    if (fs::is_regular_file(notesFile, error)) {
        std::vector<std::uint8_t> text = readFileBytes(notesFile);
        // The design's bytes are handed over so the notes can be matched with this very file.
        // Notes that do not belong give an empty result, and the dump goes on without them.
        notes = readNotes(std::string(text.begin(), text.end()), bytes);
        if (!notes) note("note: " + notesFile + " belongs to another version of the design; its names are left out");
    }
    bool exact = true;
    nlohmann::ordered_json json = dumpDesign(bytes, *checked.design, &exact, notes ? &*notes : nullptr);
    if (!exact) {
        note(
            "note: this file stores a text in a form the writer does not produce; building the JSON gives an "
            "equivalent file, not the same bytes");
    }
    std::string text = prettyJson(json);
    if (options.output.empty()) {
        std::fwrite(text.data(), 1, text.size(), stdout);
        // Output is buffered, so a full disk or a failed write may show only when the buffer is
        // flushed. Without this check a cut-off JSON would end with status 0.
        if (std::fflush(stdout) != 0 || std::ferror(stdout)) throw ToolError(fileError(errno, "standard output"));
    } else {
        writeFileBytes(options.output, std::vector<std::uint8_t>(text.begin(), text.end()));
    }
}

void runBuild(const BuildOptions& given) {
    BuildOptions options = given;
    if (options.output.empty()) options.output = besideInput(options.source, ".dlX");
    std::vector<std::uint8_t> source = readFileBytes(options.source);
    if (looksLikeDlx(source)) {
        throw ToolError(options.source +
                        ": build reads a design's JSON; this is a DLX file (dlx dump turns it into JSON)");
    }
    BuiltDesign built;
    // The builder knows only the text, so its errors are thrown again with the file's name in
    // front.
    try {
        built = buildDesignFromText(std::string(source.begin(), source.end()), options.check);
    } catch (const ToolError& error) {
        throw ToolError(options.source + ": " + error.what());
    }
    for (const auto& warning : built.warnings) note("warning: " + warning);
    // The design is written before its notes. The notes text is made from these same bytes, which
    // is how runDump can later tell whether the two belong together.
    writeFileBytes(options.output, built.bytes);
    // The notes go beside a regular file only (not /dev/null); stale notes go.
    std::error_code error;
    if (!fs::is_regular_file(options.output, error)) return;
    const std::string notesFile = notesPath(options.output);
    if (!built.notes.empty()) {
        const std::string text = notesText(built.notes, built.bytes);
        writeFileBytes(notesFile, std::vector<std::uint8_t>(text.begin(), text.end()));
    } else if (fs::is_regular_file(notesFile, error)) {
        // A failure to remove the old notes is ignored; the design itself has been written by
        // then.
        fs::remove(notesFile, error);
    }
}

namespace {

void readParameterChange(const nlohmann::json& item, const std::string& at, TimedChange& change) {
    auto parameter = item.find("parameter");
    if (parameter == item.end() || !parameter->is_string())
        throw ToolError(at + ": \"parameter\" must be the parameter's name");
    change.parameter = parameter->get<std::string>();
    auto value = item.find("value");
    auto typed = item.find("text");
    // The two sides are equal when both keys are missing or both are present, so exactly one of
    // them gets past this line.
    if ((value == item.end()) == (typed == item.end())) throw ToolError(at + ": give either \"value\" or \"text\"");
    if (value != item.end()) {
        // The type is tested first because reading a text or a list as a number would throw the
        // JSON library's own error, without the place in the list. This value is the host's
        // fraction from 0 to 1; a value in the parameter's unit has to come as "text".
        if (!value->is_number() || !(value->get<double>() >= 0.0 && value->get<double>() <= 1.0))
            throw ToolError(at + ": \"value\" must be a number from 0 to 1");
        change.value = static_cast<float>(value->get<double>());
    } else {
        if (!typed->is_string()) throw ToolError(at + ": \"text\" must be a text, e.g. \"250\"");
        change.typed = true;
        change.text = typed->get<std::string>();
    }
}

// A setting takes the design's fraction (0 to 1), a switch its position.
void readModuleChange(const nlohmann::json& item, const std::string& at, TimedChange& change) {
    // The caller has already found this key, so it is used without a test for its absence.
    auto module = item.find("module");
    // Negative numbers and numbers written with a fraction, even 3.0, do not count as unsigned
    // integers and are refused here.
    if (!module->is_number_unsigned() || module->get<std::uint64_t>() > 255)
        throw ToolError(at + ": \"module\" must be a module's number, 0 to 255");
    change.module = static_cast<int>(module->get<std::uint64_t>());
    auto setting = item.find("setting");
    auto position = item.find("switch");
    if ((setting == item.end()) == (position == item.end()))
        throw ToolError(at + ": give either \"setting\" or \"switch\" with \"module\"");
    const bool isSetting = setting != item.end();
    const auto& slot = isSetting ? *setting : *position;
    if (!slot.is_number_unsigned() || slot.get<std::uint64_t>() > 7)
        throw ToolError(at + (isSetting ? ": \"setting\"" : ": \"switch\"") + " must be a number from 0 to 7");
    // Settings and switches share one range: settings keep 0 to 7 and switches move to 8 to 15, so
    // switch 3 becomes slot 11. applyTimedChange tells them apart by the same boundary when it
    // words its error.
    change.slot = static_cast<int>(slot.get<std::uint64_t>()) + (isSetting ? 0 : 8);
    auto value = item.find("value");
    if (value == item.end() || !value->is_number()) throw ToolError(at + ": \"value\" must be a number");
    const double v = value->get<double>();
    if (isSetting && !(v >= 0.0 && v <= 1.0)) throw ToolError(at + ": a setting's \"value\" is from 0 to 1");
    // A switch position must be written as a whole number, so 2 is accepted and 2.0 is not. A
    // setting may be any number in its range.
    if (!isSetting && !(value->is_number_unsigned() && v <= 255))
        throw ToolError(at + ": a switch's \"value\" is a position from 0 to 255");
    change.value = static_cast<float>(v);
}

}  // namespace

// Turns the JSON list into changes in playing order. Names, and whether a module exists, are not
// checked here because that takes a loaded plug-in; everything about the form of an entry is. Both
// texts stay in UTF-8 until a change is applied.
std::vector<TimedChange> parseTimedChanges(const std::string& text, const std::string& what) {
    nlohmann::json list;
    try {
        list = nlohmann::json::parse(text);
    } catch (const nlohmann::json::exception& error) {
        throw ToolError(what + ": not valid JSON: " + error.what());
    }
    if (!list.is_array()) throw ToolError(what + ": expected an array of {\"frame\", \"parameter\", \"value\"}");
    std::vector<TimedChange> changes;
    for (std::size_t i = 0; i < list.size(); ++i) {
        const nlohmann::json& item = list[i];
        // Entries are counted from 0, as in the JSON array.
        const std::string at = what + ": change " + std::to_string(i);
        if (!item.is_object()) throw ToolError(at + ": expected an object");
        TimedChange change;
        auto frame = item.find("frame");
        if (frame == item.end() || !frame->is_number_unsigned())
            throw ToolError(at + ": \"frame\" must be a frame number");
        change.frame = frame->get<std::size_t>();
        // The presence of "module" alone decides how an entry is read; a "parameter" in the same
        // entry is then not looked at.
        if (auto module = item.find("module"); module != item.end()) {
            readModuleChange(item, at, change);
        } else {
            readParameterChange(item, at, change);
        }
        // Equal frames are allowed and keep their order in the list. An earlier frame must be
        // refused, since renderDesign walks through the list once and never goes back.
        if (!changes.empty() && change.frame < changes.back().frame)
            throw ToolError(at + ": the changes must be in frame order");
        changes.push_back(std::move(change));
    }
    return changes;
}

void applyTimedChange(PluginHost& host, const Design& design, const TimedChange& change) {
    // A module number of 0 or more marks a change to a module; a negative one marks a change to a
    // parameter by name.
    if (change.module >= 0) {
        if (!host.setModuleValue(change.module, change.slot, change.value)) {
            throw ToolError("the change at frame " + std::to_string(change.frame) + " to module " +
                            std::to_string(change.module) + ": the design has no such module, or that " +
                            (change.slot < 8 ? "setting" : "switch") + " cannot change while playing");
        }
        return;
    }
    const std::string what = "the change at frame " + std::to_string(change.frame) + " to " + change.parameter;
    const std::string name = encodeArgument(change.parameter, what);
    // The name is looked up when its frame is reached, so a wrong one stops the render midway. No
    // audio has been written by then, as runRender writes only a finished result.
    const int index = findParameter(host, name);
    if (index < 0) {
        throw ToolError(what + ": no parameter is named \"" + change.parameter +
                        "\"; the parameters are: " + parameterList(host));
    }
    if (change.typed)
        setTypedParameter(host, design, index, encodeArgument(change.text, what), what);
    else
        host.setParameter(index, change.value);
}

// Returns a host that is ready to render. The order matters: switch on at the host's rate and
// block size, fill the named programs, select one, apply the single settings to it, and start
// processing last. Anything that fails throws, and the owning pointer then destroys the host.
std::unique_ptr<PluginHost> preparePlugin(const DesignInput& design, const fs::path& library, const std::string& name,
                                          const RenderSetup& setup, const RenderReport& report) {
    auto owned = std::make_unique<PluginHost>(library, design.bytes, name);
    PluginHost& host = *owned;
    if (host.outputCount() < 1) throw ToolError("the design has no audio output");
    host.switchOn(static_cast<float>(setup.hostRate), setup.blockSize);

    // Named programs of the JSON, restored the way a host restores a bank.
    for (std::size_t k = 0; k < design.presets.size() && static_cast<int>(k) < host.programCount(); ++k) {
        const ProgramPreset& preset = design.presets[k];
        // Name and values go to the program that is selected, so each must be selected before it
        // is filled.
        host.setProgram(static_cast<int>(k));
        if (!preset.name.empty()) host.setProgramName(preset.name);
        for (const auto& value : preset.values) {
            int index = findParameter(host, value.parameter);
            std::string what = "program " + std::to_string(k) + ", " + windows1252ToUtf8(value.parameter);
            if (index < 0) throw ToolError(what + ": the plug-in has no such parameter");
            if (value.typed)
                setTypedParameter(host, *design.checked.design, index, value.text, what);
            else
                host.setParameter(index, value.value);
        }
    }
    // Selecting the program after switching on routes every parameter at the
    // host's rate.
    if (setup.programGiven && (setup.program < 0 || setup.program >= host.programCount())) {
        const int count = host.programCount();
        throw ToolError(setup.programLabel + " " + std::to_string(setup.program) + ": the design has " +
                        std::to_string(count) + " program(s), numbered " +
                        (count > 1 ? "0 to " + std::to_string(count - 1) : std::string("0")));
    }
    // Filling the named programs leaves the last of them selected, so this call is needed even
    // when the user chose no program. A design without programs has nothing to select.
    if (host.programCount() > 0) host.setProgram(setup.program);

    // Settings come after the selection so that they act on the program being rendered. When one
    // parameter is set twice, the later setting stands.
    for (const RenderSetup::Setting& setting : setup.settings) {
        const std::string what = setup.setLabel + " " + setting.name + "=" + setting.text;
        std::string parameterName = encodeArgument(setting.name, what);
        std::string text = encodeArgument(setting.text, what);
        int index = findParameter(host, parameterName);
        if (index < 0) {
            throw ToolError(setup.setLabel + ": no parameter is named \"" + setting.name +
                            "\"; the parameters are: " + parameterList(host));
        }
        setTypedParameter(host, *design.checked.design, index, text, what);
        const Parameter& parameter = *design.checked.design->parameters[static_cast<std::size_t>(index)];
        // An entry's name carries no unit, so only other text is examined. A problem with the unit
        // is reported as a warning and does not stop the render, as the value has already been
        // accepted.
        if (!(parameter.isList() && listEntryByName(parameter.entries, text))) {
            if (auto problem = typedUnitProblem(parameter.valueKind, text)) report(what + ": " + *problem, true);
        }
        // Read back from the host after setting, so the user sees what was stored and not what was
        // typed.
        const std::string shown =
            windows1252ToUtf8(host.parameterName(index)) + " = " + windows1252ToUtf8(host.parameterDisplay(index));
        if (typedValueClamped(parameter, text)) {
            report(what + ": out of range, the plug-in stored " + shown, true);
        } else {
            report(shown, false);
        }
    }

    host.startProcessing();
    return owned;
}

// Renders the input and the tail in one pass and returns the whole result in memory, at the rate
// of the input. The rate told to the plug-in may differ; it plays no part in the frame counts
// here.
Audio renderDesign(const DesignInput& design, const fs::path& library, const std::string& name, const Audio& input,
                   const RenderSetup& setup, const RenderReport& report) {
    std::unique_ptr<PluginHost> owned = preparePlugin(design, library, name, setup, report);
    PluginHost& host = *owned;
    const int outputs = host.outputCount();
    const std::size_t inputFrames = input.frames();
    // Counted at the audio's rate and rounded to the nearest frame: half a second at 44100 Hz is
    // 22050 frames.
    const auto tailFrames = static_cast<std::size_t>(std::llround(setup.tailSeconds * input.rate));
    const std::size_t totalFrames = inputFrames + tailFrames;

    Audio output;
    output.rate = input.rate;
    output.channels = outputs;
    output.format = setup.format;
    // Resizing fills the samples with zeros and fixes their place in memory, so the pointers given
    // to the host below stay valid for the whole loop.
    output.samples.resize(totalFrames * static_cast<std::size_t>(outputs));

    // The bar appears only from five seconds of audio on, which at 48000 Hz is 240,000 frames.
    ProgressBar progress(totalFrames, setup.progress && totalFrames >= static_cast<std::size_t>(5 * input.rate));
    // A mono file feeds every input; extra file channels are left out. A
    // timed change ends the stretch before it, so it lands on its frame; the
    // blocks then count from there, as a host splits its block at automation.
    const auto channels = static_cast<std::size_t>(input.channels);
    const auto outputChannels = static_cast<std::size_t>(outputs);
    std::size_t next = 0;
    std::size_t start = 0;
    // With 1000 frames and changes at 0, 300, 300 and 5000, the first is applied, frames 0 to 299
    // are rendered, both changes at 300 are applied in list order, and frames 300 to 999 follow.
    // The change at 5000 is never reached.
    while (start < totalFrames || next < setup.changes.size()) {
        while (next < setup.changes.size() && setup.changes[next].frame <= start) {
            applyTimedChange(host, *design.checked.design, setup.changes[next]);
            ++next;
        }
        // The test stands after the changes, so one that falls exactly on the end is still
        // applied, as is one at frame 0 of an empty render.
        if (start >= totalFrames) break;
        std::size_t end = totalFrames;
        // Changes at or before start are done by now, so the next one lies later. Each stretch
        // therefore has at least one frame and the loop always moves on.
        if (next < setup.changes.size()) end = std::min(end, setup.changes[next].frame);
        // In the tail the position is held at the end of the input and the count passed on is 0.
        // With 100 input frames and a start of 150, the pointer stands just behind the last sample
        // and is not to be read.
        const float* from = input.samples.data() + std::min(start, inputFrames) * channels;
        host.render(from, inputFrames - std::min(start, inputFrames), channels,
                    output.samples.data() + start * outputChannels, end - start,
                    static_cast<std::size_t>(setup.blockSize),
                    [&, start](std::size_t done) { progress.update(start + done); });
        start = end;
    }
    progress.finish();
    host.stop();
    return output;
}

void runRender(const RenderOptions& given) {
    RenderOptions options = given;
    if (options.output.empty()) options.output = besideInput(options.design, ".wav");
    DesignInput design = readDesignInput(options.design);
    const fs::path library = findPluginLibrary(options.plugin);
    const DesignHeader& header = design.checked.design->header;

    const int designOutputs = header.outputCount;
    // Uses the same rounding as renderDesign, so the memory that is checked matches what is later
    // allocated.
    const auto tailFramesAt = [&](int rate) {
        return static_cast<std::size_t>(std::llround(options.tailSeconds * rate));
    };
    Audio input;
    if (!options.input.empty()) {
        std::string warning;
        // This check sees the size in the file's header before the samples are read, so a file
        // that is too long is refused without allocating memory for it.
        input = readAudio(options.input, &warning, [&](std::size_t frames, int channels, int rate) {
            checkRenderMemory(frames, channels, frames + tailFramesAt(rate), designOutputs);
        });
        if (!warning.empty()) note("warning: " + warning + "; rendering those");
        // The plug-in has as many inputs as the design: the host feeds a mono
        // file to each and leaves extra channels out.
        const int inputs = header.inputCount;
        if (input.channels > inputs) {
            note("note: '" + options.input + "' has " + std::to_string(input.channels) +
                 " channels and the design takes " + std::to_string(inputs) + ": only " +
                 (inputs == 1 ? std::string("the first (left) is") : "the first " + std::to_string(inputs) + " are") +
                 " rendered, the others are left out");
        } else if (input.channels == 1 && inputs > 1) {
            note("note: '" + options.input + "' is mono and the design takes " + std::to_string(inputs) +
                 " channels: its one channel feeds each of them");
        }
    } else {
        GeneratedSignal spec = options.signal;
        // A design without inputs still gets one channel, which gives the render its length, and
        // one with more than two inputs gets two.
        if (!options.channelsGiven) spec.channels = std::clamp<int>(header.inputCount, 1, 2);
        const auto frames = static_cast<std::size_t>(std::llround(spec.seconds * spec.rate));
        checkRenderMemory(frames, spec.channels, frames + tailFramesAt(spec.rate), designOutputs);
        input = generateSignal(spec);
    }
    // An output no format can be written to is refused before the work.
    const SampleFormat outputSampleFormat = options.formatGiven ? options.signal.format : input.format;
    // A design without outputs would give zero channels. It is counted as one here and refused in
    // preparePlugin, with a message about the design rather than about the file format.
    const OutputFormat outputFormat = outputFormatFor(options.output, outputSampleFormat, options.formatGiven,
                                                      std::max(header.outputCount, std::uint16_t{1}));
    if (!outputFormat.note.empty()) note("note: " + outputFormat.note);
    // This rate goes to the plug-in only; the output file keeps the rate of the input.
    const int hostRate = options.rateGiven ? options.signal.rate : input.rate;

    RenderSetup setup;
    setup.hostRate = hostRate;
    setup.blockSize = options.blockSize;
    setup.programGiven = options.programGiven;
    setup.program = options.program;
    setup.tailSeconds = options.tailSeconds;
    setup.format = outputSampleFormat;
    setup.progress = !options.quiet;
    for (const std::string& setting : options.settings) {
        // Only the first = separates, so "Name=a=b" sets Name to "a=b". An empty value is passed
        // on for the plug-in to judge, but an empty name is refused.
        std::size_t equals = setting.find('=');
        if (equals == std::string::npos || equals == 0) {
            throw ToolError("--set \"" + setting + "\": expected NAME=VALUE, e.g. --set \"Time=250\"");
        }
        setup.settings.push_back({setting.substr(0, equals), setting.substr(equals + 1)});
    }
    if (!options.changes.empty()) {
        const std::vector<std::uint8_t> bytes = readFileBytes(options.changes);
        // The whole list is parsed before the plug-in is loaded, so a badly formed file costs no
        // rendering time.
        setup.changes = parseTimedChanges(std::string(bytes.begin(), bytes.end()), "--changes " + options.changes);
    }
    const bool toStdout = options.output == "-";
    Audio output = renderDesign(design, library, pluginName(options.design), input, setup,
                                [&](const std::string& text, bool warning) {
                                    if (warning) {
                                        note("warning: " + text);
                                    } else if (!options.quiet) {
                                        // Standard output may be carrying the audio.
                                        std::fprintf(toStdout ? stderr : stdout, "%s\n", text.c_str());
                                    }
                                });
    const std::size_t totalFrames = output.frames();

    // Reached only when the whole render has succeeded, so a failing change or setting leaves an
    // existing output file as it was.
    writeAudio(options.output, output, options.formatGiven);
    // Counts single samples, not frames: a stereo frame with both channels at full scale adds two.
    // The samples are examined as rendered, in float, before any conversion to the file's format.
    const auto fullScale =
        std::count_if(output.samples.begin(), output.samples.end(), [](float x) { return std::fabs(x) >= 1.0f; });
    if (fullScale > 0) note("note: " + std::to_string(fullScale) + " output samples reach full scale (clipped)");
    // The summary goes to standard output and would end up inside the audio when that is where the
    // audio was sent.
    if (!options.quiet && options.output != "-") {
        std::printf("%s: %zu frames, %d channel(s), %d Hz\n", options.output.c_str(), totalFrames, output.channels,
                    output.rate);
    }
}

// Checks everything it can, prepares all files, and only then gives them their names. With force
// set, existing files and a clash of ids no longer stop it, and the clash becomes a warning in the
// result.
InstallResult installDesign(const DesignInput& design, const std::string& name, const fs::path& folder,
                            const fs::path& library, bool force, const std::string& libraryExtension) {
    const bool clap = libraryExtension == ".clap";
    if (name.empty() || name.find('/') != std::string::npos || name == "." || name == "..") {
        throw ToolError("--name \"" + name + "\": a plain file name without a folder is needed");
    }
    std::error_code error;
    fs::create_directories(folder, error);
    if (error) throw ToolError("cannot create '" + folder.string() + "': " + error.message());
    const fs::path pluginCopy = folder / (name + libraryExtension);
    const fs::path designCopy = designPathFor(pluginCopy.string());
    const fs::path bankCopy = bankPathFor(designCopy.string());
    // Worked out before any file is prepared, so a bad value in a preset stops the install while
    // the folder's files are still untouched.
    const std::vector<NamedProgram> programs = namedPrograms(design);
    // A name is taken by whatever holds it, a link to nothing included.
    auto taken = [](const fs::path& p) {
        std::error_code ignored;
        return fs::symlink_status(p, ignored).type() != fs::file_type::not_found;
    };
    if (!force) {
        // The bank's name is checked even for a design without programs, because a bank found
        // there would be removed further down.
        for (const fs::path& p : {pluginCopy, designCopy, bankCopy}) {
            if (taken(p)) throw ToolError("'" + p.string() + "' already exists (use --force to replace it)");
        }
    }
    InstallResult result;
    // A host keeps one plug-in per unique id and drops the other. The files
    // this install replaces are not a clash.
    std::vector<fs::path> folders = clap ? knownClapFolders() : knownPluginFolders();
    // The target folder goes in front so that it is searched even when no host scans it by
    // default. The test for CLAP hints at the end depends on this position.
    folders.insert(folders.begin(), folder);
    const std::uint32_t id = design.checked.design->header.uniqueId;
    for (const InstalledPlugin& clash : pluginsWithId(id, folders, designCopy, libraryExtension)) {
        const std::string text = "unique id " + uniqueIdText(id) + " is already used by " + clash.library.string() +
                                 " (" + clash.effect + "); a host keeps only one of the two";
        if (!force) throw ToolError(text + ": give the design another uniqueId, or use --force");
        result.warnings.push_back(text);
    }
    // Every file is complete on disk before any takes its name, and the
    // library comes last: a host scanning the folder never finds it without
    // its design and bank. Renaming gives the new library a new inode, so a
    // host that has the old one loaded keeps running on it. A link of one
    // of these names is replaced, never written through: install writes
    // only inside its folder.
    std::unique_ptr<OutputFile> designFile =
        prepareFile(designCopy.string(), design.bytes.data(), design.bytes.size(), LinkTarget::Replace);
    std::unique_ptr<OutputFile> bankFile;
    if (!programs.empty()) {
        const std::vector<std::uint8_t> bank = writeProgramBank(design.checked.design->header.uniqueId, programs);
        bankFile = prepareFile(bankCopy.string(), bank.data(), bank.size(), LinkTarget::Replace);
    }
    // Must stay in scope until the copy below has been prepared, since its destructor deletes the
    // stripped file.
    const StrippedLibrary stripped(library);
    if (stripped.path().empty()) {
        result.warnings.push_back(
            "strip (binutils) is missing or failed: the plug-in is installed with its debugging symbols");
    }
    std::unique_ptr<OutputFile> pluginFile = prepareCopy((stripped.path().empty() ? library : stripped.path()).string(),
                                                         pluginCopy.string(), LinkTarget::Replace);
    designFile->commit();
    // A design without programs has no bank file, and the pointer stays null from here to the end.
    if (bankFile) {
        bankFile->commit();
    } else {
        // A bank left from an earlier design under this name would be read
        // by the new one.
        std::error_code ignored;
        // The status of the name itself is taken, so a link is removed and not the file it points
        // to. A folder of that name is left alone.
        const fs::file_type old = fs::symlink_status(bankCopy, ignored).type();
        if (old == fs::file_type::regular || old == fs::file_type::symlink) {
            fs::remove(bankCopy, error);
            if (error) throw ToolError("cannot remove the old bank '" + bankCopy.string() + "': " + error.message());
        }
    }
    pluginFile->commit();
    result.library = pluginCopy;
    result.design = designCopy;
    if (bankFile) result.bank = bankCopy;
    result.programs = programs.size();
    if (!clap) {
        result.hints = hostHints(folder);
    } else if (std::find(folders.begin() + 1, folders.end(), folder) == folders.end()) {
        // The search skips the first element, which is the target folder put there above; without
        // that it would always be found and this hint never given.
        result.hints.push_back("CLAP hosts search ~/.clap, /usr/lib/clap and the folders of CLAP_PATH: add " +
                               folder.string() + " to CLAP_PATH");
    }
    return result;
}

// The function it calls has internal linkage, so this is how code in other files gets the same
// values.
std::vector<NamedProgram> designPrograms(const DesignInput& design) { return namedPrograms(design); }

void runInstallLv2(const InstallOptions& options) {
    DesignInput design = readDesignInput(options.design);
    const fs::path library = findLv2Library(options.plugin);
    const fs::path folder = options.folder.empty() ? defaultLv2Folder() : fs::path(options.folder);
    // The programs come from the same function that fills a bank, so the bundle is given the
    // values an .fxb file would hold.
    const Lv2InstallResult result =
        installLv2Bundle(design, namedPrograms(design), options.name, folder, library, options.force);
    for (const std::string& warning : result.warnings) note("warning: " + warning);
    std::printf("installed the LV2 bundle %s as %s with %zu presets\n", result.bundle.c_str(), result.uri.c_str(),
                result.presets);
}

void runInstall(const InstallOptions& options) {
    // Checked here as well as in installDesign, since the LV2 path does not pass through that
    // function and the trial below already builds file names from it.
    if (options.name.empty() || options.name.find('/') != std::string::npos || options.name == "." ||
        options.name == "..") {
        throw ToolError("--name \"" + options.name + "\": a plain file name without a folder is needed");
    }
    if (options.format == "lv2") {
        runInstallLv2(options);
        return;
    }
    if (options.format != "vst" && options.format != "clap") {
        throw ToolError("--format \"" + options.format + "\": vst, lv2 or clap");
    }
    const bool clap = options.format == "clap";
    DesignInput design = readDesignInput(options.design);
    const fs::path library = clap ? findClapLibrary(options.plugin) : findPluginLibrary(options.plugin);
    fs::path folder = options.folder;
    if (folder.empty()) folder = clap ? defaultClapFolder() : defaultInstallFolder();
    for (const DesignWarning& warning : design.warnings) note("warning: " + warning.text());
    // The load a host will do, first: the library (by a link: the plug-in
    // finds its design beside the name it was loaded by) and the design side
    // by side in a private folder. The VST 2 library loads the design as
    // every format's does.
    if (!clap) {
        PluginHost::PrivateFolder trial;
        const fs::path copy = trial.path / (options.name + ".so");
        std::error_code linkError;
        // The target is made absolute because a relative link is resolved from the folder that
        // holds it, here the trial folder, and not from the current one.
        fs::create_symlink(fs::absolute(library), copy, linkError);
        if (linkError) throw ToolError("cannot link '" + copy.string() + "': " + linkError.message());
        writeFileBytes((trial.path / (options.name + ".sX")).string(), design.bytes);
        const LoadReport report = loadInChild(copy);
        // The install starts only after this point, so a design that fails the trial changes
        // nothing in the target folder.
        if (!report.loads)
            throw ToolError("a host would refuse this plug-in, so it is not installed:\n" + report.message);
    }
    const InstallResult result =
        installDesign(design, options.name, folder, library, options.force, clap ? ".clap" : ".so");
    for (const std::string& warning : result.warnings) note("warning: " + warning);
    std::printf("installed %s with its design %s\n", result.library.c_str(), result.design.c_str());
    // An empty path means that no bank was written because the design names no programs.
    if (!result.bank.empty()) std::printf("and its %zu named programs in %s\n", result.programs, result.bank.c_str());
    const std::vector<std::string> scanning = hostsScanning(folder);
    if (!scanning.empty()) {
        std::string list;
        for (const std::string& host : scanning) list += (list.empty() ? "" : ", ") + host;
        std::printf("hosts that find it there: %s\n", list.c_str());
    }
    if (!result.hints.empty()) {
        std::printf("hosts that do not look in %s by default, and the setting that makes them:\n", folder.c_str());
        for (const std::string& hint : result.hints) std::printf("  %s\n", hint.c_str());
    }
}

void runBank(const BankOptions& options) {
    DesignInput design = readDesignInput(options.design);
    const std::vector<NamedProgram> programs = namedPrograms(design);
    // Refused rather than written as an empty bank, which would give the plug-in nothing to read.
    if (programs.empty()) {
        throw ToolError(options.design + ": the design names no programs (a \"programs\" list in the JSON)");
    }
    const std::string output = options.output.empty() ? bankPathFor(options.design) : options.output;
    // The bank carries the design's unique id, and its values have passed the range check in
    // namedPrograms.
    writeFileBytes(output, writeProgramBank(design.checked.design->header.uniqueId, programs));
}

}  // namespace morvane::dlx
