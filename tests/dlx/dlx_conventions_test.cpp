// What every command shares: one line and exit 1 for any failure, outputs
// beside the input when -o is left out, audio formats by extension, and
// audio on standard output.
#include <gtest/gtest.h>
#include <sndfile.h>

#include <numeric>

#include "tests/dlx/tool_harness.h"

namespace morvane::dlx::test {
namespace {

// Drives the dlx tool through runDlx and judges each run by its exit status, its two captured
// output streams and the files it leaves. Each test works in a TempDir of its own, and files a
// test derives, such as a built or damaged DLX file, have to exist before the runs that name them.
// Most tests walk a table of cases, with a trace that names the failing row; joined gives that
// trace where a row is a whole command line. Audio is checked at two levels: through libsndfile
// for format and samples, and byte by byte for headers.
std::string joined(const std::vector<std::string>& arguments) {
    // Starting from "dlx" gives the command as typed: {"build", "a.json"} becomes "dlx build
    // a.json", and an empty list just "dlx".
    return std::accumulate(arguments.begin(), arguments.end(), std::string("dlx"),
                           [](std::string all, const std::string& a) { return all + " " + a; });
}

TEST(DlxConventions, EveryFailureIsOneLineAndExitOne) {
    TempDir dir;
    // A real DLX file is needed twice: as the source of the damaged copy and as the wrong input
    // for build. The assertion stops the test here because the byte change below needs a file that
    // was read.
    ASSERT_EQ(runDlx({"build", example("echo"), "-o", dir / "echo.dlX"}).status, 0);
    std::vector<std::uint8_t> bytes = readBytes(dir / "echo.dlX");
    bytes[4] = 0x03;  // the plug-in's message for it has the file on a line of its own
    writeText(dir / "bad.dlX", std::string(bytes.begin(), bytes.end()));
    struct Case {
        std::vector<std::string> arguments;
        const char* message;
        const char* absent;  // a file the failure must not leave
    };
    // Each message is a fragment looked up anywhere in standard error, so the wording around it
    // may change. The rows share one folder, so a file wrongly left by one row also fails later
    // rows that list it as absent.
    const std::vector<Case> cases = {
        {{}, "A subcommand is required", nullptr},
        {{"frobnicate"}, "no command is named \"frobnicate\"; the commands are dump, build, render", nullptr},
        {{"build"}, "source is required", nullptr},
        {{"render", example("echo"), "--length"}, "--length", nullptr},
        {{"render", example("echo"), "-o", dir / "out.xyz"},
         "no audio format is known by the extension .xyz",
         "out.xyz"},
        {{"render", example("echo"), "--format", "float", "-o", dir / "out.flac"},
         "cannot hold 32 bit float",
         "out.flac"},
        {{"render", example("echo"), "--set", "Nope=1", "-o", dir / "out.wav"}, "no parameter is named", "out.wav"},
        {{"graph", example("echo"), "-o", dir / "echo.pdf"}, "graph writes .svg, .png or .dot", "echo.pdf"},
        {{"dump", dir / "bad.dlX"}, "This is not a valid DLX-file !", nullptr},
        {{"render", dir / "bad.dlX", "-o", dir / "out.wav"}, "This is not a valid DLX-file !", "out.wav"},
        {{"install", example("echo"), "--name", "a/b", "--dir", dir / "vst"}, "a plain file name", "vst"},
        // Each command says when it was given the other's input.
        {{"dump", example("echo")}, "dump reads a DLX file; this is JSON (dlx build turns it into a DLX file", nullptr},
        {{"build", dir / "echo.dlX", "-o", dir / "copy.dlX"},
         "build reads a design's JSON; this is a DLX file (dlx dump turns it into JSON)",
         "copy.dlX"},
        {{"render", example("echo"), "--set", "Dry=Maybe", "-o", dir / "out.wav"},
         "--set Dry=Maybe: \"Maybe\" is not an entry of Dry; its entries are Off, On",
         "out.wav"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(joined(c.arguments));
        RunResult run = runDlx(c.arguments);
        EXPECT_EQ(run.status, 1);
        EXPECT_TRUE(run.err.starts_with("dlx: ")) << run.err;
        // Exactly one newline means that a message of several lines, as the plug-in gives for
        // bad.dlX, must arrive folded into one.
        EXPECT_EQ(std::count(run.err.begin(), run.err.end(), '\n'), 1) << run.err;
        EXPECT_NE(run.err.find(c.message), std::string::npos) << run.err;
        // For install the absent name is the target folder itself, so a bad --name must be refused
        // before that folder is created.
        if (c.absent) {
            EXPECT_FALSE(fs::exists(dir / c.absent));
        }
    }
}

TEST(DlxConventions, OutputGoesBesideTheInputWhenNotGiven) {
    TempDir dir;
    // The design is copied first because the default output lands beside its input, which would
    // otherwise be the examples folder.
    fs::copy_file(example("echo"), dir / "echo.json");
    // The reference bytes, built with an explicit -o, serve twice: to check the default output
    // and, at the end, to show that a refused build left its input alone.
    ASSERT_EQ(runDlx({"build", example("echo"), "-o", dir / "expected.dlX"}).status, 0);

    EXPECT_EQ(runDlx({"build", dir / "echo.json"}).status, 0);
    EXPECT_EQ(readBytes(dir / "echo.dlX"), readBytes(dir / "expected.dlX"));

    RunResult render = runDlx({"render", dir / "echo.json", "--length", "0.1"});
    EXPECT_EQ(render.status, 0) << render.err;
    // 4800 frames for a length of 0.1 come to 48000 frames a second, with nothing added after the
    // requested length.
    EXPECT_EQ(readAudio((dir / "echo.wav").string()).frames(), 4800u);

    // graph draws into the current folder, not beside a design that may
    // live in the source tree.
    fs::create_directory(dir / "here");
    // The last argument makes dir/here the current folder. It differs from the design's folder, so
    // the two checks that follow can tell which of them graph chose.
    EXPECT_EQ(runDlx({"graph", dir / "echo.dlX"}, RLIM_INFINITY, {}, dir / "here").status, 0);
    EXPECT_NE(readText(dir / "here" / "echo.svg").find("<svg"), std::string::npos);
    EXPECT_FALSE(fs::exists(dir / "echo.svg"));

    // dump prints: a viewer, not a converter.
    RunResult dump = runDlx({"dump", dir / "echo.dlX"});
    EXPECT_EQ(dump.status, 0);
    EXPECT_TRUE(dump.out.starts_with("{")) << dump.out.substr(0, 40);
    EXPECT_FALSE(fs::exists(dir / "echo.dump.json"));

    // An input that already has the output's extension is not overwritten.
    RunResult same = runDlx({"build", dir / "echo.dlX"});
    EXPECT_EQ(same.status, 1);
    EXPECT_NE(same.err.find("give the output file with -o"), std::string::npos) << same.err;
    EXPECT_EQ(readBytes(dir / "echo.dlX"), readBytes(dir / "expected.dlX"));
}

// The container and sample encoding libsndfile reads back from a file.
int fileFormat(const fs::path& path) {
    // libsndfile wants the format field to be zero when it opens a file for reading, hence the
    // empty braces.
    SF_INFO info{};
    SNDFILE* file = sf_open(path.c_str(), SFM_READ, &info);
    // No case expects 0, so a file that cannot be opened shows up as a format mismatch.
    if (!file) return 0;
    sf_close(file);
    return info.format;
}

TEST(DlxConventions, TheExtensionChoosesTheAudioFormat) {
    TempDir dir;
    struct Case {
        const char* file;
        std::vector<std::string> options;
        int format;
        const char* note;  // on standard error, or "" for none
    };
    // Without --format the samples are float where the container can hold them. FLAC cannot, so it
    // falls back to 24 bit with a note, whereas asking for float in a FLAC file outright is a
    // failure in the first test.
    const std::vector<Case> cases = {
        {"float.wav", {}, SF_FORMAT_WAVEX | SF_FORMAT_FLOAT, ""},
        {"pcm16.wav", {"--format", "16"}, SF_FORMAT_WAV | SF_FORMAT_PCM_16, ""},
        {"upper.WAV", {}, SF_FORMAT_WAVEX | SF_FORMAT_FLOAT, ""},
        {"float.aiff", {}, SF_FORMAT_AIFF | SF_FORMAT_FLOAT, ""},
        {"float.au", {}, SF_FORMAT_AU | SF_FORMAT_FLOAT, ""},
        {"pcm24.flac", {"--format", "24"}, SF_FORMAT_FLAC | SF_FORMAT_PCM_24, ""},
        {"nofloat.flac", {}, SF_FORMAT_FLAC | SF_FORMAT_PCM_24, "written as Signed 24 bit PCM"},
        {"lossy.ogg", {}, SF_FORMAT_OGG | SF_FORMAT_VORBIS, "written as Vorbis (lossy)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        // With -q the usual report is gone, so standard error can be compared with an empty
        // string; the notes on a changed encoding must still come through.
        std::vector<std::string> arguments = {"render", example("echo"), "-q", "--length", "0.1", "-o", dir / c.file};
        arguments.insert(arguments.end(), c.options.begin(), c.options.end());
        RunResult run = runDlx(arguments);
        ASSERT_EQ(run.status, 0) << run.err;
        EXPECT_EQ(fileFormat(dir / c.file), c.format);
        if (*c.note) {
            EXPECT_NE(run.err.find(c.note), std::string::npos) << run.err;
        } else {
            EXPECT_EQ(run.err, "");
        }
    }
}

// Readers that insist on it need WAVE_FORMAT_EXTENSIBLE (0xFFFE) for float,
// with the float sub-format (3); 16-bit PCM keeps the plain tag (1).
TEST(DlxConventions, FloatWavHasTheExtensibleHeader) {
    TempDir dir;
    ASSERT_EQ(runDlx({"render", example("echo"), "-q", "--length", "0.1", "-o", dir / "float.wav"}).status, 0);
    ASSERT_EQ(
        runDlx({"render", example("echo"), "-q", "--length", "0.1", "-o", dir / "pcm.wav", "--format", "16"}).status,
        0);
    const std::vector<std::uint8_t> f = readBytes(dir / "float.wav");
    const std::vector<std::uint8_t> p = readBytes(dir / "pcm.wav");
    // The highest byte read from the float file is 45, so 48 bytes cover every access below.
    ASSERT_GE(f.size(), 48u);
    // The RIFF header takes bytes 0 to 11. The chunk's name is at 12 and its size at 16, so its
    // contents, which begin with the format tag, start at 20.
    EXPECT_EQ(std::string(f.begin() + 12, f.begin() + 16), "fmt ");
    // WAV numbers are little-endian: the bytes FE FF give 0xFE | 0xFF << 8 = 0xFFFE, the shift
    // being done before the or.
    EXPECT_EQ(f[20] | f[21] << 8, 0xFFFE);
    EXPECT_EQ(f[36] | f[37] << 8, 22);  // the extension's size
    // The extension's size at 36 is followed by two bytes of valid bits and four of channel mask,
    // so the sub-format starts at 36 + 2 + 2 + 4 = 44.
    EXPECT_EQ(f[44] | f[45] << 8, 3);   // IEEE float
    EXPECT_EQ(p[20] | p[21] << 8, 1);
}

TEST(DlxConventions, DashWritesAuToStandardOutput) {
    TempDir dir;
    // Both runs start from the same arguments, so only where the audio goes can make their samples
    // differ.
    const std::vector<std::string> render = {"render", example("echo"), "--length", "0.2", "--set", "Time=100"};
    std::vector<std::string> toFile = render;
    toFile.insert(toFile.end(), {"-q", "-o", dir / "file.wav"});
    ASSERT_EQ(runDlx(toFile).status, 0);
    std::vector<std::string> toPipe = render;
    // There is no -q here, because the test needs render to say something in order to see which
    // stream it goes to.
    toPipe.insert(toPipe.end(), {"-o", "-"});
    RunResult run = runDlx(toPipe);
    ASSERT_EQ(run.status, 0) << run.err;
    // Nothing but the audio on standard output; what render says goes to
    // standard error.
    ASSERT_TRUE(run.out.starts_with(".snd")) << run.out.substr(0, 16);
    EXPECT_NE(run.err.find("Time = 100.0 ms"), std::string::npos) << run.err;
    // A 28-byte header (with the annotation field sox expects).
    EXPECT_EQ(std::string(run.out.begin() + 4, run.out.begin() + 8), std::string("\0\0\0\x1c", 4));
    // readAudio takes a path, so the captured bytes go to a file first.
    writeText(dir / "pipe.au", run.out);
    const Audio piped = readAudio((dir / "pipe.au").string());
    const Audio file = readAudio((dir / "file.wav").string());
    EXPECT_EQ(piped.rate, file.rate);
    EXPECT_EQ(piped.channels, file.channels);
    // The samples are compared without a tolerance, so a pipe that rounded or dropped even one
    // would fail.
    EXPECT_EQ(piped.samples, file.samples);
}

TEST(DlxRender, SaysWhatEachSetStoredAndWarnsWhenClamped) {
    struct Case {
        const char* set;
        const char* shown;  // as the plug-in displays it
        bool clamped;
    };
    // Feedback=100 sits exactly on the upper limit and must pass without a warning, while 200 and
    // -5 are pulled to 100 and 0.
    const std::vector<Case> cases = {
        {"Time=250", "Time = 250.0 ms", false},
        {"Feedback=100", "Feedback = 100.000 %", false},
        {"Feedback=200", "Feedback = 100.000 %", true},
        {"Feedback=-5", "Feedback = 0.000 %", true},
        {"Echo Level=+20", "Echo Level = 12.0 db", true},
        {"Echo Level=-6", "Echo Level = -6.0 db", false},
        {"Dry=Off", "Dry = Off", false},
    };
    TempDir dir;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.set);
        RunResult run = runDlx({"render", example("echo"), "--length", "0.05", "--set", c.set, "-o", dir / "o.wav"});
        ASSERT_EQ(run.status, 0) << run.err;
        if (c.clamped) {
            // The whole stream is compared. For Feedback=200 it is "dlx: warning: --set
            // Feedback=200: out of range, the plug-in stored Feedback = 100.000 %" and a newline,
            // so a clamped value is told once and not repeated on standard output.
            EXPECT_EQ(run.err, std::string("dlx: warning: --set ") + c.set + ": out of range, the plug-in stored " +
                                   c.shown + "\n");
            EXPECT_EQ(run.out.find(c.shown), std::string::npos) << run.out;
        } else {
            EXPECT_EQ(run.err, "");
            EXPECT_TRUE(run.out.starts_with(std::string(c.shown) + "\n")) << run.out;
        }
    }
}

}  // namespace
}  // namespace morvane::dlx::test
