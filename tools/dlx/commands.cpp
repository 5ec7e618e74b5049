/*
 * Carries out the tool's commands: design to JSON and back, rendering audio through the plug-in,
 * installing a plug-in copy with its design, and writing a program bank. The run functions settle
 * options and file names, then hand over to renderDesign, installDesign and the design readers and
 * writers, which work on data already loaded. Failures are raised as ToolError, while notes and
 * warnings go to standard error because standard output may carry JSON or audio. Text is UTF-8 on
 * the command line and Windows-1252 inside designs, so it is converted on the way in and again for
 * messages.
 */
#include "dlx/commands.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <optional>

#include "dlx/design_file.h"
#include "dlx/design_json.h"
#include "dlx/host.h"
#include "dlx/install.h"
#include "dlx/output_file.h"
#include "dlx/text_codec.h"
#include "dlx/tool_error.h"
#include "shell/library.h"
#include "shell/program_bank.h"
#include "values/value_text.h"

namespace morvane::dlx {

namespace fs = std::filesystem;

namespace {

void note(const std::string& text) { std::fprintf(stderr, "dlx: %s\n", text.c_str()); }

// The file name a design gets beside the plug-in copy: its own stem, kept to
// characters every file system takes.
std::string pluginName(const std::string& designPath) {
    // "songs/My Echo.dlX" becomes "My_Echo". The loop works on bytes, so one character of several
    // bytes can become several underscores.
    std::string name = fs::path(designPath).stem().string();
    for (char& c : name) {
        if (!(std::isalnum(static_cast<unsigned char>(c)) || c == '-' || c == '_' || c == '.')) c = '_';
    }
    // A leading dot would make a hidden file, so such a name is replaced as a whole, like an empty
    // one.
    return name.empty() || name[0] == '.' ? "design" : name;
}

// Parameter index by name: exact first, then ignoring case.
int findParameter(PluginHost& host, const std::string& name) {
    const int count = host.parameterCount();
    for (int i = 0; i < count; ++i) {
        if (host.parameterName(i) == name) return i;
    }
    // A separate second pass lets an exact match further down win over an earlier near match: with
    // "GAIN" before "Gain", asking for "Gain" gives the second. Within a pass the first match
    // wins.
    for (int i = 0; i < count; ++i) {
        std::string candidate = host.parameterName(i);
        if (candidate.size() == name.size() &&
            std::equal(candidate.begin(), candidate.end(), name.begin(), [](char a, char b) {
                // The casts are needed because tolower is undefined for negative values, and
                // Windows-1252 letters above 127 are negative where char is signed.
                return std::tolower(static_cast<unsigned char>(a)) == std::tolower(static_cast<unsigned char>(b));
            })) {
            return i;
        }
    }
    return -1;
}

std::string parameterList(PluginHost& host) {
    std::string list;
    for (int i = 0; i < host.parameterCount(); ++i) {
        list += (i ? ", " : "") + windows1252ToUtf8(host.parameterName(i));
    }
    return list;
}

// Parameter names and entry texts are compared as Windows-1252 bytes, so an argument has to be
// converted before any lookup. The second argument names the culprit in the error.
std::string encodeArgument(const std::string& text, const std::string& what) {
    auto bytes = utf8ToWindows1252(text);
    if (!bytes) throw ToolError(what + ": holds a character design texts cannot (Windows-1252)");
    return *bytes;
}

// Input and output are held whole while a render runs. Above this they are
// refused before anything is allocated: an hour of stereo at 48 kHz in and
// out needs 2.6 GiB and fits.
constexpr double RenderMemoryLimit = 4.0 * 1024 * 1024 * 1024;

void checkRenderMemory(std::size_t inputFrames, int inputChannels, std::size_t outputFrames, int outputs) {
    // Computed in double, so that an enormous frame count from a header cannot wrap round to a
    // small size and pass. A minute of stereo at 48 kHz in and out is 4 * (2880000 * 2 + 2880000 *
    // 2) bytes, about 46 MB.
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
    // Works from the design alone, without running the plug-in, and needs a design that has
    // loaded.
    const Design& loaded = *design.checked.design;
    std::vector<float> defaults;
    // An empty parameter slot still gets a 0, so that a position in this list equals the
    // parameter's index; the assignment further down relies on that.
    for (const auto& parameter : loaded.parameters) defaults.push_back(parameter ? parameter->value : 0.0f);
    std::vector<NamedProgram> programs;
    // Presets beyond the header's program count are dropped.
    for (std::size_t k = 0; k < design.presets.size() && k < loaded.header.programCount; ++k) {
        const ProgramPreset& preset = design.presets[k];
        NamedProgram program{preset.name.empty() ? std::string("Default") : preset.name, defaults};
        for (const auto& value : preset.values) {
            const std::string what = "program " + std::to_string(k) + ", " + windows1252ToUtf8(value.parameter);
            // Empty slots are passed over before their name is looked at. The match is exact, case
            // included.
            auto found = std::find_if(loaded.parameters.begin(), loaded.parameters.end(),
                                      [&](const auto& p) { return p && value.parameter == p->name; });
            if (found == loaded.parameters.end()) throw ToolError(what + ": the plug-in has no such parameter");
            const Parameter& parameter = **found;
            float number = value.value;
            if (value.typed) {
                std::optional<int> entry;
                // A matching entry name wins. Other text, for a list as well, is read according to
                // the parameter's kind.
                if (parameter.isList()) entry = listEntryByName(parameter.entries, value.text);
                if (entry) {
                    number = listEntryValue(*entry);
                } else {
                    // Holds back the box parseValue raises for bad text, as the error thrown below
                    // reports it instead.
                    MessageCapture capture;
                    if (!parseValue(value.text.c_str(), parameter.valueKind, number)) {
                        throw ToolError(what + ": the plug-in does not take \"" + windows1252ToUtf8(value.text) + "\"");
                    }
                }
            }
            // Written as a negated range test so that NaN, which fails both comparisons, is
            // refused too.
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

class ProgressBar {
public:
    // Drawn only when standard error is a terminal, which keeps carriage returns out of logs. A
    // total of 0 switches the bar off, so update never divides by it.
    ProgressBar(std::size_t total, bool enabled) : total_(total), enabled_(enabled && total > 0 && isatty(2)) {}
    // Ends the bar's line even when a render leaves by an exception.
    ~ProgressBar() { finish(); }
    void finish() {
        // The line break is needed only if a bar was drawn. Switching the bar off makes a second
        // call, such as the destructor's after an explicit finish, do nothing.
        if (enabled_ && shown_ >= 0) std::fprintf(stderr, "\n");
        enabled_ = false;
    }
    void update(std::size_t done) {
        if (!enabled_) return;
        int percent = static_cast<int>(done * 100 / total_);
        // Draws only when the whole percent changes, however often the render reports.
        if (percent == shown_) return;
        shown_ = percent;
        constexpr int Width = 40;
        // At 37 percent, 37 * 40 / 100 gives 14 marks and 26 spaces of padding, so the closing
        // bracket stays in place.
        int filled = percent * Width / 100;
        std::fprintf(stderr, "\rrendering [%.*s%*s] %3d%%", filled, "########################################",
                     Width - filled, "", percent);
        std::fflush(stderr);
    }

private:
    std::size_t total_;
    bool enabled_;
    // -1 means nothing drawn yet, which lets 0 percent be drawn as a first step.
    int shown_ = -1;
};

}  // namespace

// Sets a parameter from text as a user types it into a host. A list entry's
// name picks that entry; anything else goes through the plug-in's own text
// entry, checked here first so that a typo gives one clear message.
void setTypedParameter(PluginHost& host, const Design& design, int index, const std::string& text,
                       const std::string& what) {
    // The index must name a filled slot of the design, as found by findParameter; it is
    // dereferenced at once.
    const Parameter& parameter = *design.parameters[static_cast<std::size_t>(index)];
    if (parameter.isList()) {
        if (auto k = listEntryByName(parameter.entries, text)) {
            host.setParameter(index, listEntryValue(*k));
            return;
        }
    }
    // Only whether the text parses matters here, since the host reads the text again for itself
    // below.
    float ignored = 0.0f;
    std::vector<std::string> messages;
    bool parses;
    {
        // The capture lasts just for this block, so the messages are copied out before it ends.
        MessageCapture capture;
        parses = parseValue(text.c_str(), parameter.valueKind, ignored);
        messages = capture.messages;
    }
    if (!parses) {
        std::string message = joinMessages(messages);
        // The plug-in's message may span lines; it is folded into one to fit inside the error.
        std::replace(message.begin(), message.end(), '\n', ' ');
        throw ToolError(what + ": the plug-in does not take \"" + windows1252ToUtf8(text) + "\" (" + message + ")");
    }
    // Text that parses can still be turned down by the plug-in, which gets an error of its own.
    if (!host.string2parameter(index, text)) {
        throw ToolError(what + ": the plug-in refused \"" + windows1252ToUtf8(text) + "\"");
    }
}

// Text entry clamps a value to the parameter's range without a word. It was
// clamped when the value stored is a bound and, read back in the kind's own
// unit, is not the number typed ("200" percent stored as 100 %).
bool typedValueClamped(const Parameter& parameter, const std::string& text) {
    // An entry picked by name was never a number, so there is nothing to clamp.
    if (parameter.isList() && listEntryByName(parameter.entries, text)) return false;
    float stored = 0.0f;
    float typed = 0.0f;
    {
        MessageCapture quiet;
        if (!parseValue(text.c_str(), parameter.valueKind, stored)) return false;
    }
    // Clamping can only end on 0, 1 or -1, so any other stored value was taken as typed.
    if (stored != 0.0f && stored != 1.0f && stored != -1.0f) return false;
    // Where either the typed or the displayed text holds no number there is nothing to compare,
    // and the value counts as not clamped.
    if (!parseNumber(text.c_str(), typed)) return false;
    float shown = 0.0f;
    if (!parseNumber(formatValue(stored, parameter.valueKind & 0x7F).c_str(), shown)) return false;
    // "200" percent is stored as 1 and shown as 100: a difference of 100 against a tolerance of
    // 0.1, so it was clamped. "100" differs by 0 and was not. The tolerance allows for rounding in
    // the displayed text and does not drop below 0.001 for small numbers.
    return std::fabs(typed - shown) > 1e-3f * std::max(1.0f, std::fabs(shown));
}

// "echo.json" with ".dlX" gives "echo.dlX" in the same folder. It refuses to choose when the input
// is standard input, when the result would overwrite the input itself, or when the path has no
// file name to build on.
std::string besideInput(const std::string& input, const std::string& extension) {
    fs::path output = fs::path(input).replace_extension(extension);
    if (input == "-" || output == fs::path(input) || fs::path(input).filename().empty()) {
        throw ToolError("'" + input + "': give the output file with -o");
    }
    return output.string();
}

void runDump(const DumpOptions& options) {
    std::vector<std::uint8_t> bytes = readFileBytes(options.design);
    CheckedDesign checked = checkDesign(bytes);
    if (!checked.loaded) {
        std::string text = joinMessages(checked.messages);
        // A design can fail to load without any message, and this text then names the cause.
        if (text.empty()) text = "the design does not compile: no path from IN or a free-running source reaches OUT";
        throw ToolError(options.design + ": " + text);
    }
    for (const auto& message : checked.messages) note("warning: the plug-in shows this when loading it:\n" + message);
    // Names and comments from the notes beside the file, when they belong to it.
    std::optional<DesignNotes> notes;
    const std::string notesFile = notesPath(options.design);
    std::error_code error;
    // The error code keeps a missing or unreadable path from throwing; it simply means there are
    // no notes.
    if (fs::is_regular_file(notesFile, error)) {
        std::vector<std::uint8_t> text = readFileBytes(notesFile);
        // The design's bytes go in along with the notes, since they decide whether the notes still
        // belong to it.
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
        // Standard output is buffered, so a full disk or another write error may show only at the
        // flush. Without this check a JSON cut short would pass for success.
        if (std::fflush(stdout) != 0 || std::ferror(stdout)) throw ToolError(fileError(errno, "standard output"));
    } else {
        writeFileBytes(options.output, std::vector<std::uint8_t>(text.begin(), text.end()));
    }
}

void runBuild(const BuildOptions& given) {
    // A copy, because the missing output name is filled in.
    BuildOptions options = given;
    if (options.output.empty()) options.output = besideInput(options.source, ".dlX");
    std::vector<std::uint8_t> source = readFileBytes(options.source);
    BuiltDesign built;
    try {
        built = buildDesignFromText(std::string(source.begin(), source.end()), options.check);
    } catch (const ToolError& error) {
        // The builder sees only text, so the file's name is added to its error here.
        throw ToolError(options.source + ": " + error.what());
    }
    for (const auto& warning : built.warnings) note("warning: " + warning);
    writeFileBytes(options.output, built.bytes);
    // The notes go beside a regular file only (not /dev/null); stale notes go.
    std::error_code error;
    // A path whose state cannot be read counts as not regular, and no notes are written.
    if (!fs::is_regular_file(options.output, error)) return;
    const std::string notesFile = notesPath(options.output);
    if (!built.notes.empty()) {
        // The notes are tied to the exact bytes just written, which is how runDump later tells
        // whether they match.
        const std::string text = notesText(built.notes, built.bytes);
        writeFileBytes(notesFile, std::vector<std::uint8_t>(text.begin(), text.end()));
    } else if (fs::is_regular_file(notesFile, error)) {
        // A failed removal goes unreported; runDump leaves out notes that do not match the
        // design's bytes.
        fs::remove(notesFile, error);
    }
}

// Runs the design in a host of its own and returns the input's length plus the tail. The memory
// limit is not checked here, so a caller that needs it checks first, as runRender does. The report
// callback gets one line for each setting, with true when the value was clamped.
Audio renderDesign(const DesignInput& design, const fs::path& library, const std::string& name, const Audio& input,
                   const RenderSetup& setup, const RenderReport& report) {
    PluginHost host(library, design.bytes, name);
    const int outputs = host.outputCount();
    if (outputs < 1) throw ToolError("the design has no audio output");
    // The plug-in is told hostRate, while the tail, the frame counts and the output's rate follow
    // input.rate. The two differ when the user gives a rate along with an input file.
    host.switchOn(static_cast<float>(setup.hostRate), setup.blockSize);

    // Named programs of the JSON, restored the way a host restores a bank.
    for (std::size_t k = 0; k < design.presets.size() && static_cast<int>(k) < host.programCount(); ++k) {
        const ProgramPreset& preset = design.presets[k];
        // The program has to be selected first, as the name and the values set after it go to the
        // current one.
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
    // A design without programs has nothing to select and keeps the values it has. The default
    // number is not checked above, so such a design still renders.
    if (host.programCount() > 0) host.setProgram(setup.program);

    // Settings follow the program selection, which would otherwise put the program's own values
    // over them. They are applied in the order given, so the last one for a parameter wins.
    for (const RenderSetup::Setting& setting : setup.settings) {
        const std::string what = setup.setLabel + " " + setting.name + "=" + setting.text;
        // Converted before the lookup, because the host's names are Windows-1252.
        std::string parameterName = encodeArgument(setting.name, what);
        std::string text = encodeArgument(setting.text, what);
        int index = findParameter(host, parameterName);
        if (index < 0) {
            throw ToolError(setup.setLabel + ": no parameter is named \"" + setting.name +
                            "\"; the parameters are: " + parameterList(host));
        }
        setTypedParameter(host, *design.checked.design, index, text, what);
        const Parameter& parameter = *design.checked.design->parameters[static_cast<std::size_t>(index)];
        // Read back from the host, so the report shows what was stored and not what was typed.
        const std::string shown =
            windows1252ToUtf8(host.parameterName(index)) + " = " + windows1252ToUtf8(host.parameterDisplay(index));
        if (typedValueClamped(parameter, text)) {
            report(what + ": out of range, the plug-in stored " + shown, true);
        } else {
            report(shown, false);
        }
    }

    const std::size_t inputFrames = input.frames();
    // Counted at the input's rate: 2 s at 44100 Hz add 88200 frames.
    const auto tailFrames = static_cast<std::size_t>(std::llround(setup.tailSeconds * input.rate));
    const std::size_t totalFrames = inputFrames + tailFrames;

    Audio output;
    output.rate = input.rate;
    output.channels = outputs;
    output.format = setup.format;
    // The host writes straight into this buffer, so it needs its full size, all frames times all
    // outputs, before the render starts.
    output.samples.resize(totalFrames * static_cast<std::size_t>(outputs));

    host.startProcessing();
    // Inputs and tails that together last less than five seconds get no bar.
    ProgressBar progress(totalFrames, setup.progress && totalFrames >= static_cast<std::size_t>(5 * input.rate));
    // A mono file feeds every input; extra file channels are left out.
    host.render(input.samples.data(), inputFrames, static_cast<std::size_t>(input.channels), output.samples.data(),
                totalFrames, static_cast<std::size_t>(setup.blockSize),
                [&](std::size_t done) { progress.update(done); });
    // Ends the bar's line now, so that messages printed later start on a fresh one.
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
    const auto tailFramesAt = [&](int rate) {
        // Rounds as renderDesign does, so the memory check counts the same tail that is allocated
        // later.
        return static_cast<std::size_t>(std::llround(options.tailSeconds * rate));
    };
    Audio input;
    if (!options.input.empty()) {
        std::string warning;
        // The check runs inside readAudio, once the header is known and before the samples are
        // allocated.
        input = readAudio(options.input, &warning, [&](std::size_t frames, int channels, int rate) {
            checkRenderMemory(frames, channels, frames + tailFramesAt(rate), designOutputs);
        });
        if (!warning.empty()) note("warning: " + warning + "; rendering those");
    } else {
        GeneratedSignal spec = options.signal;
        // Without a given count the signal follows the design's inputs, held to 1 or 2: a design
        // with no input still gets a mono signal, and one with six gets stereo.
        if (!options.channelsGiven) spec.channels = std::clamp<int>(header.inputCount, 1, 2);
        // The same rounding as in generateSignal, so the size checked is the size made.
        const auto frames = static_cast<std::size_t>(std::llround(spec.seconds * spec.rate));
        checkRenderMemory(frames, spec.channels, frames + tailFramesAt(spec.rate), designOutputs);
        input = generateSignal(spec);
    }
    // An output no format can be written to is refused before the work.
    const SampleFormat outputSampleFormat = options.formatGiven ? options.signal.format : input.format;
    // A design with no outputs is asked about as if it had one, and renderDesign then refuses it
    // with a clearer message.
    const OutputFormat outputFormat = outputFormatFor(options.output, outputSampleFormat, options.formatGiven,
                                                      std::max(header.outputCount, std::uint16_t{1}));
    if (!outputFormat.note.empty()) note("note: " + outputFormat.note);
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
        // Splits at the first equals sign, so the value may hold more of them: "Name=a=b" sets
        // Name to "a=b". An empty value is passed on, but an empty name is refused.
        std::size_t equals = setting.find('=');
        if (equals == std::string::npos || equals == 0) {
            throw ToolError("--set \"" + setting + "\": expected NAME=VALUE, e.g. --set \"Time=250\"");
        }
        setup.settings.push_back({setting.substr(0, equals), setting.substr(equals + 1)});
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

    writeAudio(options.output, output, options.formatGiven);
    // Counts samples, not frames, so one loud frame in stereo can count twice. A sample of exactly
    // 1.0 is included.
    const auto fullScale =
        std::count_if(output.samples.begin(), output.samples.end(), [](float x) { return std::fabs(x) >= 1.0f; });
    if (fullScale > 0) note("note: " + std::to_string(fullScale) + " output samples reach full scale (clipped)");
    // With "-" the audio itself is on standard output, where this line would end up in the middle
    // of it.
    if (!options.quiet && options.output != "-") {
        std::printf("%s: %zu frames, %d channel(s), %d Hz\n", options.output.c_str(), totalFrames, output.channels,
                    output.rate);
    }
}

// Puts the plug-in library, its design and, if programs are named, a bank side by side under one
// name. Without force, an existing file or a clash of unique ids stops it; with force, files are
// replaced and clashes come back as warnings.
InstallResult installDesign(const DesignInput& design, const std::string& name, const fs::path& folder,
                            const fs::path& library, bool force, const std::string& libraryExtension) {
    // The extension alone tells the two plug-in formats apart here, and it decides which folders
    // are searched and which hints are given.
    const bool clap = libraryExtension == ".clap";
    // Checked here too, because a caller need not come through runInstall. A slash or ".." would
    // lead out of the folder.
    if (name.empty() || name.find('/') != std::string::npos || name == "." || name == "..") {
        throw ToolError("--name \"" + name + "\": a plain file name without a folder is needed");
    }
    std::error_code error;
    fs::create_directories(folder, error);
    if (error) throw ToolError("cannot create '" + folder.string() + "': " + error.message());
    const fs::path pluginCopy = folder / (name + libraryExtension);
    // The design's path is derived from the library's and the bank's from the design's, so one
    // name ties the three together.
    const fs::path designCopy = designPathFor(pluginCopy.string());
    const fs::path bankCopy = bankPathFor(designCopy.string());
    // Done before any file is written, so a program value that cannot be stored stops the install
    // early.
    const std::vector<NamedProgram> programs = namedPrograms(design);
    // A name is taken by whatever holds it, a link to nothing included.
    auto taken = [](const fs::path& p) {
        std::error_code ignored;
        // Looks at the link itself. Following a link whose target is gone would report the name as
        // free.
        return fs::symlink_status(p, ignored).type() != fs::file_type::not_found;
    };
    if (!force) {
        // The bank's name is checked even when there are no programs, because a bank found there
        // is removed further down.
        for (const fs::path& p : {pluginCopy, designCopy, bankCopy}) {
            if (taken(p)) throw ToolError("'" + p.string() + "' already exists (use --force to replace it)");
        }
    }
    InstallResult result;
    // A host keeps one plug-in per unique id and drops the other. The files
    // this install replaces are not a clash.
    std::vector<fs::path> folders = clap ? knownClapFolders() : knownPluginFolders();
    // The target folder may not be among the known ones, so it is added for the search. It goes
    // first, and the CLAP hint below relies on that position.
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
    std::unique_ptr<OutputFile> pluginFile =
        prepareCopy(library.string(), pluginCopy.string(), LinkTarget::Replace);
    // Names start to change here. An error before this point leaves the files of an earlier
    // install as they were.
    designFile->commit();
    if (bankFile) {
        bankFile->commit();
    } else {
        // A bank left from an earlier design under this name would be read
        // by the new one.
        std::error_code ignored;
        const fs::file_type old = fs::symlink_status(bankCopy, ignored).type();
        // A link is removed as a link, without touching its target. Anything else under this name,
        // such as a directory, is left alone.
        if (old == fs::file_type::regular || old == fs::file_type::symlink) {
            fs::remove(bankCopy, error);
            if (error) throw ToolError("cannot remove the old bank '" + bankCopy.string() + "': " + error.message());
        }
    }
    pluginFile->commit();
    result.library = pluginCopy;
    result.design = designCopy;
    // Left empty when no bank was written, which runInstall uses to decide what to print.
    if (bankFile) result.bank = bankCopy;
    result.programs = programs.size();
    if (!clap) {
        // The search starts at the second entry, since the first is the target folder itself and
        // would always match.
        result.hints = hostHints(folder);
    } else if (std::find(folders.begin() + 1, folders.end(), folder) == folders.end()) {
        result.hints.push_back("CLAP hosts search ~/.clap, /usr/lib/clap and the folders of CLAP_PATH: add " +
                               folder.string() + " to CLAP_PATH");
    }
    return result;
}

void runInstall(const InstallOptions& options) {
    // Name and format are checked before the design is read or a library looked for, so a mistyped
    // option fails at once.
    if (options.name.empty() || options.name.find('/') != std::string::npos || options.name == "." ||
        options.name == "..") {
        throw ToolError("--name \"" + options.name + "\": a plain file name without a folder is needed");
    }
    if (options.format != "vst" && options.format != "clap") {
        throw ToolError("--format \"" + options.format + "\": vst or clap");
    }
    const bool clap = options.format == "clap";
    DesignInput design = readDesignInput(options.design);
    const fs::path library = clap ? findClapLibrary(options.plugin) : findPluginLibrary(options.plugin);
    fs::path folder = options.folder;
    if (folder.empty()) folder = clap ? defaultClapFolder() : defaultInstallFolder();
    // The extension has to fit the library found above, as installDesign judges the format by it
    // and not by the file.
    const InstallResult result =
        installDesign(design, options.name, folder, library, options.force, clap ? ".clap" : ".so");
    for (const std::string& warning : result.warnings) note("warning: " + warning);
    std::printf("installed %s with its design %s\n", result.library.c_str(), result.design.c_str());
    if (!result.bank.empty()) std::printf("and its %zu named programs in %s\n", result.programs, result.bank.c_str());
    if (!result.hints.empty()) {
        std::printf("hosts that do not look in %s by default, and the setting that makes them:\n", folder.c_str());
        for (const std::string& hint : result.hints) std::printf("  %s\n", hint.c_str());
    }
}

void runBank(const BankOptions& options) {
    DesignInput design = readDesignInput(options.design);
    const std::vector<NamedProgram> programs = namedPrograms(design);
    // Refused instead of writing a bank with nothing in it. A preset without a name still counts,
    // as namedPrograms calls it "Default".
    if (programs.empty()) {
        throw ToolError(options.design + ": the design names no programs (a \"programs\" list in the JSON)");
    }
    // The default is the name installDesign would derive for a bank beside this design.
    const std::string output = options.output.empty() ? bankPathFor(options.design) : options.output;
    // Built from the same id and programs as in installDesign, so both commands give the same bank
    // for the same design.
    writeFileBytes(output, writeProgramBank(design.checked.design->header.uniqueId, programs));
}

}  // namespace morvane::dlx
