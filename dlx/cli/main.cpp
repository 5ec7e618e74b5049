// dlx: build, check, dump, inspect, draw, render and install Morvane designs,
// and serve the studio that does it in the browser.
#include <CLI/CLI.hpp>

#include <cstdio>
#include <new>
#include <string>

#include "dlx/commands.h"
#include "dlx/doctor.h"
#include "dlx/module_reference.h"
#include "dlx/tool_error.h"
#include "dlx/validate.h"
#include "dlx/studio/studio.h"

using namespace morvane::dlx;

namespace {

// CLI::Range prints its bounds with six decimals (a bound of the largest
// double in full); this says them as a user would write them.
CLI::Validator range(double low, double high) {
    // Fifteen significant digits without trailing zeros give 1e6 as "1000000" and 0.001 as
    // "0.001". The longest such text, with sign, point and exponent, stays well under the 32
    // characters of the buffer.
    auto number = [](double x) {
        char text[32];
        std::snprintf(text, sizeof text, "%.15g", x);
        return std::string(text);
    };
    // The lambda copies low, high and number, because the validator is called during parsing, long
    // after this function has returned. An empty string returned to CLI11 means accepted; any
    // other text becomes the error. The second argument is the description that the help shows.
    return CLI::Validator(
        [=](std::string& text) -> std::string {
            double value = 0.0;
            // The check is made in double for integer options too. Whether the text is a whole
            // number is left to the conversion into the bound variable that follows.
            if (!CLI::detail::lexical_cast(text, value)) return "expected a number, not \"" + text + "\"";
            // Both bounds are allowed. The negated form also refuses NaN, for which every
            // comparison is false; "value < low || value > high" would let it through.
            if (!(value >= low && value <= high))
                return "must be from " + number(low) + " to " + number(high) + ", not " + text;
            return {};
        },
        "from " + number(low) + " to " + number(high));
}


// Gives each failure the same form, one line on standard error, and returns the exit status so
// that callers in main can write "return fail(...)". Standard output is left to the data a command
// prints.
int fail(const std::string& text) {
    std::fprintf(stderr, "dlx: %s\n", oneLine(text).c_str());
    return 1;
}

}  // namespace

// Declares every command with its options, looks up the command name, parses, and then calls the
// one run function chosen. The status is 0 on success, 1 after a failure, or whatever the doctor
// and validate commands return.
int main(int argc, char** argv) {
    CLI::App app{
        "dlx: build, check, dump, inspect, draw, render and install Morvane designs (DLX files and their "
        "JSON form)"};
    // Exactly one command must be given, so at most one branch of the dispatch below has work to
    // do.
    app.require_subcommand(1);

    // CLI11 keeps references to the variables bound here and writes to them while parsing. The
    // option structs must therefore live in main until the command has run, and a default shown by
    // capture_default_str is the value the field holds when that call is made.
    DumpOptions dump;
    auto* dumpCommand = app.add_subcommand("dump", "Print a DLX design as JSON");
    dumpCommand->add_option("design", dump.design, "The DLX file")->required();
    dumpCommand->add_option("-o,--output", dump.output, "Write the JSON here instead of to standard output");

    BuildOptions build;
    auto* buildCommand = app.add_subcommand("build", "Build a DLX design from its JSON form");
    buildCommand->add_option("source", build.source, "The JSON design")->required();
    buildCommand->add_option("-o,--output", build.output, "The DLX file to write (default: NAME.dlX beside the JSON)");
    // The leading ! makes CLI11 store false when the flag is given, so --no-check clears
    // build.check, which runBuild passes on to the builder.
    buildCommand->add_flag("!--no-check", build.check,
                           "Write the file even when the plug-in would refuse it (for test files)");

    RenderOptions render;
    // Shape and format are bound as text and turned into enum values only in the render branch,
    // after IsMember has limited what they can hold. An empty format means that the option was not
    // given.
    std::string shape = "sine";
    std::string format;
    auto* renderCommand = app.add_subcommand("render", "Run audio through the plug-in with a design");
    renderCommand->add_option("design", render.design, "The design, JSON or DLX")->required();
    renderCommand->add_option("-o,--output", render.output,
                              "The audio file to write: .wav, another extension libsndfile writes, or - for AU on "
                              "standard output (default: NAME.wav beside the design)");
    // With an input file the options that shape the generated signal have no effect, except --rate
    // and --format: those share fields of render.signal but also apply to the plug-in and to the
    // output.
    renderCommand->add_option("-i,--input", render.input, "Input audio file; without it a test signal is generated");
    renderCommand->add_option("--signal", shape, "Generated signal: impulse, sine, sweep or noise")
        ->check(CLI::IsMember({"impulse", "sine", "sweep", "noise"}))
        ->capture_default_str();
    renderCommand->add_option("--length", render.signal.seconds, "Length of the generated signal in seconds")
        ->check(range(0.0, 3600.0))
        ->capture_default_str();
    renderCommand->add_option("--freq", render.signal.frequency, "Sine frequency, or where the sweep starts, in Hz")
        ->check(range(0.001, 1e6))
        ->capture_default_str();
    renderCommand->add_option("--freq-end", render.signal.endFrequency, "Where the sweep ends, in Hz")
        ->check(range(0.001, 1e6))
        ->capture_default_str();
    // The level is relative to full scale, so 0 dBFS is a peak of 1.0 and nothing louder can be
    // asked for.
    renderCommand->add_option("--level", render.signal.levelDb, "Peak level of the generated signal in dBFS")
        ->check(range(-200.0, 0.0))
        ->capture_default_str();
    renderCommand->add_option("--seed", render.signal.seed, "Seed of the generated noise")->capture_default_str();
    // The option is kept to ask later whether it was given. The value alone cannot tell, since
    // without it the channel count comes from the design, which is not loaded yet.
    auto* channelsOption = renderCommand
                               ->add_option("--channels", render.signal.channels,
                                            "Channels of the generated signal (default: the plug-in's inputs)")
                               ->check(range(1, 2));
    // With an input file this changes only the rate the plug-in is told. Nothing is resampled: a
    // 44100 Hz file rendered with --rate 96000 is still written as 44100 Hz.
    auto* rateOption =
        renderCommand
            ->add_option(
                "-r,--rate", render.signal.rate,
                "Sample rate told to the plug-in; also the rate of a generated signal (default 48000, or the input's)")
            ->check(range(1, 1000000));
    auto* formatOption =
        renderCommand
            ->add_option("--format", format, "Output sample format: float or 16 (default: the input's, else float)")
            ->check(CLI::IsMember({"float", "16", "pcm16", "24", "pcm24"}));
    renderCommand->add_option("-b,--block", render.blockSize, "Frames per processing call")
        ->check(range(1, 1 << 20))
        ->capture_default_str();
    // The range is the design's: checked once it is loaded.
    auto* programOption =
        renderCommand->add_option("-p,--program", render.program, "Program to select before rendering (from 0)");
    renderCommand->add_option("--tail", render.tailSeconds, "Seconds of silence to render after the input")
        ->check(range(0.0, 3600.0))
        ->capture_default_str();
    // May be given several times, and the settings are applied in the order given. Each is split
    // at its first = in runRender, which also refuses one without a name.
    renderCommand->add_option("-s,--set", render.settings,
                              "Set a parameter by name as a user types it, e.g. --set \"Time=250\"");
    renderCommand->add_option("--changes", render.changes,
                              "A JSON file of timed parameter changes: [{\"frame\": 24576, \"parameter\": "
                              "\"Feedback\", \"value\": 0.7 or \"text\": \"70\"}, ...] in frame order");
    renderCommand->add_option("--plugin", render.plugin, "The plug-in library to use (morvane.so)");
    renderCommand->add_flag("-q,--quiet", render.quiet, "No progress bar");

    InstallOptions install;
    auto* installCommand =
        app.add_subcommand("install", "Install the plug-in with a design so that a host finds it as NAME.so");
    installCommand->add_option("design", install.design, "The design, JSON or DLX")->required();
    installCommand->add_option("-n,--name", install.name, "Name of the plug-in file, without extension")->required();
    installCommand->add_option("-d,--dir", install.folder,
                               "Folder to install into (default ~/.vst, ~/.lv2 for LV2, ~/.clap for CLAP)");
    installCommand->add_option("--plugin", install.plugin,
                               "The plug-in library to use (morvane.so, morvane_lv2.so or morvane.clap)");
    // Any text passes the parser here; runInstall compares it with the three known formats and
    // refuses the rest before it reads the design.
    installCommand->add_option("--format", install.format,
                               "vst (NAME.so in ~/.vst), lv2 (NAME.lv2/ in ~/.lv2) or clap (NAME.clap in ~/.clap)");
    installCommand->add_flag("-f,--force", install.force,
                             "Replace files already there; install even when another plug-in has the unique id");

    InspectOptions info;
    auto* infoCommand =
        app.add_subcommand("info", "Show a design's identity, modules and parameters as a host sees them");
    infoCommand->add_option("design", info.design, "The design, JSON or DLX")->required();

    // The info, check and graph commands share one options type but each has its own instance, so
    // an option bound for one cannot leak into another.
    InspectOptions check;
    auto* checkCommand = app.add_subcommand("check", "Check that the plug-in loads a design, writing nothing");
    checkCommand->add_option("design", check.design, "The design, JSON or DLX")->required();
    checkCommand->add_flag("--strict", check.strict, "Fail (exit 1) on any warning, for scripts");

    InspectOptions graph;
    auto* graphCommand = app.add_subcommand("graph", "Draw a design's network (SVG or PNG; DOT for .dot)");
    graphCommand->add_option("design", graph.design, "The design, JSON or DLX")->required();
    graphCommand->add_option("-o,--output", graph.output,
                             "The .svg, .png or .dot file to write (default: NAME.svg in the current folder)");

    BankOptions bank;
    auto* bankCommand = app.add_subcommand(
        "bank", "Write the named programs of a JSON design as the program bank (.fxb) the plug-in reads beside it");
    bankCommand->add_option("design", bank.design, "The JSON design")->required();
    bankCommand->add_option("-o,--output", bank.output, "The bank to write (default: the design's name with .fxb)");

    ModulesOptions modules;
    auto* modulesCommand =
        app.add_subcommand("modules", "Describe the module types: pins, settings and switches by name");
    modulesCommand->add_option("type", modules.type, "One type, by name (\"VCF\", \"envfol\") or code");
    modulesCommand->add_flag("--markdown", modules.markdown, "Markdown, as in docs/modules.md");

    StudioOptions studio;
    auto* studioCommand =
        app.add_subcommand("studio", "Serve the studio: draw, hear, save and install a design in the browser");
    studioCommand->add_option("design", studio.design,
                              "The JSON design to open; its folder is the one the studio reads and writes (default: "
                              "a new design, untitled.json in the current folder)");
    studioCommand->add_option("--port", studio.port, "Port to listen on (0: a free one)")
        ->check(range(0, 65535))
        ->capture_default_str();
    studioCommand
        ->add_option("--listen", studio.listen, "Address to listen on; anything but loopback lets other computers in")
        ->capture_default_str();
    studioCommand->add_option("--install-dir", studio.installDir, "Folder Install puts plug-ins in (default ~/.vst)");
    studioCommand->add_option("--plugin", studio.plugin, "The plug-in library to use (morvane.so)");

    DoctorOptions doctor;
    auto* doctorCommand = app.add_subcommand(
        "doctor", "List the Morvane plug-ins in the folders hosts scan, and why a host would refuse one");
    doctorCommand->add_option("-d,--dir", doctor.folders, "Look in this folder instead (may be repeated)");

    ValidateOptions validate;
    auto* validateCommand = app.add_subcommand(
        "validate", "Run the checks plug-in validators make on an installed plug-in (NAME.so, NAME.clap or NAME.lv2)");
    validateCommand->add_option("plugin", validate.path, "The installed plug-in, its design beside it")->required();
    validateCommand->add_option("--strictness", validate.strictness, "1 quick, 5 the usual, 10 everything")
        ->check(range(1, 10))
        ->capture_default_str();
    validateCommand
        ->add_option("--time-limit", validate.timeLimit,
                     "Seconds a group of checks may take before it counts as hung (default 120, 1200 at 10)")
        ->check(range(1, 86400));

    // CLI11 would only say that a command is required.
    if (argc > 1 && argv[1][0] != '-') {
        // The first argument is looked up before parsing, so "dlx rendr" is answered with the list
        // of commands. An argument that starts with a dash, such as --help, goes straight to the
        // parser.
        std::string names;
        bool known = false;
        // The filter that accepts everything is needed: without one CLI11 returns only the
        // commands already parsed, and at this point there are none.
        for (const CLI::App* command : app.get_subcommands([](CLI::App*) { return true; })) {
            names += (names.empty() ? "" : ", ") + command->get_name();
            known = known || command->get_name() == argv[1];
        }
        if (!known) return fail(std::string("no command is named \"") + argv[1] + "\"; the commands are " + names);
    }

    // Parsing has its own try block so that only mistakes on the command line get the hint to see
    // --help; failures of a command are reported without it.
    try {
        app.parse(argc, argv);
    } catch (const CLI::ParseError& error) {
        // --help prints and succeeds; a mistake is one line like every other.
        if (error.get_exit_code() == 0) return app.exit(error);
        return fail(std::string(error.what()) + " (see --help)");
    }

    try {
        // A CLI::App converts to true when its command was parsed. A new command needs a branch
        // here as well as its declaration above, or it would be accepted and do nothing.
        if (*dumpCommand) {
            runDump(dump);
        } else if (*buildCommand) {
            runBuild(build);
        } else if (*renderCommand) {
            // The result is not looked at, because IsMember has already limited the text to the
            // four shapes. The same holds for the format two lines below.
            parseSignalShape(shape, render.signal.shape);
            render.formatGiven = !format.empty();
            if (render.formatGiven) parseSampleFormat(format, render.signal.format);
            // The counts separate a value the user typed from a default. When they are zero,
            // runRender takes the rate from the input and the channels from the design, and the
            // program number is not checked against the design's range.
            render.rateGiven = rateOption->count() > 0;
            render.channelsGiven = channelsOption->count() > 0;
            render.programGiven = programOption->count() > 0;
            (void)formatOption;
            runRender(render);
        } else if (*installCommand) {
            runInstall(install);
        } else if (*bankCommand) {
            runBank(bank);
        } else if (*modulesCommand) {
            runModules(modules);
        } else if (*infoCommand) {
            runInfo(info);
        } else if (*checkCommand) {
            runCheck(check);
        } else if (*graphCommand) {
            runGraph(graph);
        } else if (*doctorCommand) {
            // This command and validate report their findings through their own exit status. The
            // other branches return nothing: they either throw or fall through to the 0 at the
            // end.
            return runDoctor(doctor);
        } else if (*validateCommand) {
            return runValidate(validate);
        } else if (*studioCommand) {
            runStudio(studio);
        }
    } catch (const ToolError& error) {
        return fail(error.what());
    } catch (const std::bad_alloc&) {
        // This handler must stand before the one for std::exception, which is its base class and
        // would otherwise take the error and print the library's own text for it.
        return fail("out of memory");
    } catch (const std::exception& error) {
        // Catches what the standard library and the JSON library throw themselves, such as a
        // filesystem error, so that it ends in one line and status 1 instead of terminating the
        // process.
        return fail(error.what());
    }
    return 0;
}
