// dump, build and install as processes, with their error paths.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <numeric>

#include "design/dlx_records.h"
#include "formats/vst2/vst2.h"
#include "hosts/vst_host.h"
#include "tests/dlx/tool_harness.h"

namespace morvane::dlx::test {
namespace {

using nlohmann::json;

// Counts newline characters, so a text that does not end its last line gives one less: "a\nb"
// counts 1 and a bare "a" counts 0. A test that expects 1 therefore also fails on a message
// without a line end.
int lineCount(const std::string& text) { return static_cast<int>(std::count(text.begin(), text.end(), '\n')); }

// The bytes of two builds are compared, not the JSON texts, because a dump may word a design
// differently from the hand-written example. The first build sets the reference, and the second
// must reach it from the dump alone.
TEST(DlxBuild, DumpOfEveryExampleBuildsBackToTheSameBytes) {
    TempDir dir;
    for (const std::string& name : exampleNames()) {
        SCOPED_TRACE(name);
        const auto first = dir / (name + ".dlX");
        const auto dumped = dir / (name + ".dump.json");
        const auto second = dir / (name + ".again.dlX");
        ASSERT_EQ(runDlx({"build", example(name), "-o", first}).status, 0);
        RunResult dump = runDlx({"dump", first, "-o", dumped});
        ASSERT_EQ(dump.status, 0) << dump.err;
        EXPECT_EQ(dump.err, "");
        ASSERT_EQ(runDlx({"build", dumped, "-o", second}).status, 0);
        EXPECT_EQ(readBytes(first), readBytes(second));
    }
}

// Without -o the dump goes to standard output, so the whole of it must parse as one JSON value.
// The expected values are those of the echo example after a trip through the binary file.
TEST(DlxDump, ShowsModulesWiresAndParametersAsTheHostSeesThem) {
    TempDir dir;
    ASSERT_EQ(runDlx({"build", example("echo"), "-o", dir / "echo.dlX"}).status, 0);
    RunResult dump = runDlx({"dump", dir / "echo.dlX"});
    ASSERT_EQ(dump.status, 0) << dump.err;
    json d = json::parse(dump.out);

    EXPECT_EQ(d["effect"], "Morvane Echo");
    EXPECT_EQ(d["uniqueId"], "MvEc");
    EXPECT_EQ(d["modules"][2]["type"], "Delay");
    EXPECT_EQ(d["modules"][2]["name"], "echo");
    EXPECT_EQ(d["modules"][2]["settings"]["max-time"], 4000.0);
    EXPECT_EQ(d["modules"][2]["switches"]["dry"], "on");
    // A wire is a pair of ends, source first, and each end is a module name with a pin name. The
    // sound runs from "in" through "echo" to "out".
    EXPECT_EQ(d["wires"], json::parse(R"([[["in", "0"], ["echo", "In"]], [["echo", "Out"], ["out", "1"]]])"));

    const json& time = d["parameters"][0];
    EXPECT_EQ(time["name"], "Time");
    EXPECT_EQ(time["kind"], "DelayTime");
    EXPECT_EQ(time["display"], "350.0 ms");
    // A target gives the module by name and also its type and id. Here id 2 is the place of "echo"
    // in the modules list, the one checked above.
    EXPECT_EQ(time["targets"], json::parse(R"([{"module": "echo", "type": "Delay", "id": 2, "setting": "time"}])"));

    const json& dry = d["parameters"][3];
    EXPECT_EQ(dry["mode"], 3);
    EXPECT_EQ(dry["display"], "On");
    EXPECT_EQ(dry["entries"], json::parse(R"(["Off", "On"])"));
    EXPECT_EQ(dry["table"], json::parse("[[0, 1]]"));
    // A target that is a switch is listed under "switch", where the Time parameter's target has
    // "setting".
    EXPECT_EQ(dry["targets"][0]["switch"], "dry");
}

// Fields the examples never use: reserved header words, a module rectangle,
// a user text, a target triple beyond the count, the unused floats of a
// parameter, the two ends of a wire disagreeing, bytes after the records.
TEST(DlxDump, KeepsEveryFieldOfAnUnusualFile) {
    TempDir dir;
    ASSERT_EQ(runDlx({"build", example("echo"), "-o", dir / "echo.dlX"}).status, 0);
    std::vector<std::uint8_t> bytes = readBytes(dir / "echo.dlX");
    DlxDesign design;
    // The file is read into records so that single fields can be changed below. The assertion
    // stops the test if this fails, since the changes index into modules and parameters that must
    // exist.
    ASSERT_TRUE(readDlx(bytes.data(), bytes.size(), design, nullptr));
    design.reservedBytes[1] = 7;
    design.reservedWords[0] = 0xDEADBEEF;
    design.modules[2].rect[0] = -40;
    design.modules[2].rect[3] = 90;
    // Only this end of the link is set and module 9 does not exist, so no entry of the wire list
    // could express it. The dump has to carry it in a separate "links" member, which is checked
    // further down.
    design.modules[2].linkModule[3] = 9;  // unwired "Feedback" pin naming a module all the same
    DlxModuleRecord note;
    note.type = DlxUserTextType;
    note.id = 300;
    note.switches[0] = 1;
    // The byte E9 is not valid UTF-8 on its own, so the dump has to convert it to put it in JSON,
    // and the build has to convert it back to the same single byte.
    note.text1 = "Caf\xe9";  // Windows-1252
    note.text2 = "second";
    design.modules.push_back(note);
    design.moduleCount.reset();  // counted from the records again
    design.parameters[0].reserved0 = 0.5f;
    // Time has one target, so slots 2 and 3 of these arrays lie beyond its count. A dump that
    // stopped at the count would lose both values.
    design.parameters[0].targetType[2] = 12;
    design.parameters[0].targetIndex[3] = 5;
    // 0x21 sets bits 0 and 5: bit 0 belongs to the single target, bit 5 to none.
    design.parameters[1].invertMask = 0x21;  // a bit beyond its one target
    design.trailing = {1, 2, 3};
    // From here on these bytes are the reference, replacing those of the plain echo file. The
    // rebuilt file is compared with them at the end.
    bytes = writeDlx(design);
    // The stream is a temporary, destroyed at the end of this statement, which flushes and closes
    // the file before dlx opens it.
    std::ofstream(dir / "odd.dlX", std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));

    RunResult dump = runDlx({"dump", dir / "odd.dlX", "-o", dir / "odd.json"});
    ASSERT_EQ(dump.status, 0) << dump.err;
    json d = json::parse(readText(dir / "odd.json"));
    EXPECT_EQ(d["modules"][3]["text1"], "Caf\u00e9");
    EXPECT_TRUE(d["modules"][2].contains("links"));
    ASSERT_EQ(runDlx({"build", dir / "odd.json", "-o", dir / "odd2.dlX", "--no-check"}).status, 0);
    // Byte equality covers every field changed above at once, including those with no check of
    // their own on the JSON.
    EXPECT_EQ(readBytes(dir / "odd2.dlX"), bytes);
}

// One change to the echo example that the build must refuse. The pointer and the path differ where
// the fault lies deeper than the value replaced: a new "/programs" list is faulted at
// "/programs/0/name".
struct SchemaFault {
    const char* pointer;  // where the example is changed
    const char* value;    // the JSON put there
    const char* path;     // the path the message must name
};

// Adds no state to the parameterized base; each case makes its own folder and its own copy of the
// design.
class DlxBuildSchema : public ::testing::TestWithParam<SchemaFault> {};

// ctest lists a case by what it changes, not by its bytes.
void PrintTo(const SchemaFault& fault, std::ostream* out) { *out << fault.pointer << " = " << fault.value; }

TEST_P(DlxBuildSchema, NamesTheJsonPathOfTheFault) {
    const SchemaFault& fault = GetParam();
    TempDir dir;
    json design = json::parse(readText(example("echo")));
    // Indexing with a JSON pointer creates an object member that is missing, so a case can add
    // "/programs" or the setting "9" as well as replace a value that is there.
    design[json::json_pointer(fault.pointer)] = json::parse(fault.value);
    writeText(dir / "bad.json", design.dump());

    RunResult run = runDlx({"build", dir / "bad.json", "-o", dir / "bad.dlX"});
    EXPECT_NE(run.status, 0);
    // The colon and space close the path, so a message about a deeper or longer one does not pass:
    // "/parameters/3/table/0/2: " does not match "/parameters/3/table/0: ".
    EXPECT_NE(run.err.find(std::string(fault.path) + ": "), std::string::npos) << run.err;
    EXPECT_EQ(lineCount(run.err), 1) << run.err;
    // A refused design must leave no output file behind, not even a partial one.
    EXPECT_FALSE(fs::exists(dir / "bad.dlX"));
}

INSTANTIATE_TEST_SUITE_P(
    Faults, DlxBuildSchema,
    ::testing::Values(SchemaFault{"/modules/2/settings/9", "0.5", "/modules/2/settings/9"},
                      SchemaFault{"/modules/2/type", "\"Delai\"", "/modules/2/type"},
                      SchemaFault{"/modules/0/type", "\"OUT\"", "/modules/0/type"},
                      SchemaFault{"/wires/0/1/1", "\"Inn\"", "/wires/0/1/1"},
                      SchemaFault{"/wires/1/0", "[\"in\", \"0\"]", "/wires/1/0"},
                      SchemaFault{"/wires/1/1", "[\"echo\", \"In\"]", "/wires/1/1"},
                      SchemaFault{"/effect", "\"An effect name of 24 chr\"", "/effect"},
                      SchemaFault{"/parameters/0/kind", "\"Seconds\"", "/parameters/0/kind"},
                      SchemaFault{"/parameters/1/value", "\"lots\"", "/parameters/1/value"},
                      SchemaFault{"/parameters/0/targets/0/module", "\"ekko\"", "/parameters/0/targets/0/module"},
                      SchemaFault{"/parameters/3/table/0", "[0, 1, 2]", "/parameters/3/table/0"},
                      SchemaFault{"/parameters/3/divisor", "2", "/parameters/3/divisor"},
                      // A NUL would end the text early in the plug-in or the host.
                      SchemaFault{"/effect", "\"Echo\\u0000Two\"", "/effect"},
                      SchemaFault{"/parameters/0/name", "\"Ti\\u0000me\"", "/parameters/0/name"},
                      SchemaFault{"/parameters/3/entries/1", "\"O\\u0000n\"", "/parameters/3/entries/1"},
                      SchemaFault{"/parameters/0/value", "\"35\\u00000\"", "/parameters/0/value"},
                      SchemaFault{"/programs", "[{\"name\": \"A\\u0000B\"}]", "/programs/0/name"},
                      SchemaFault{"/programs", "[{\"values\": {\"Ti\\u0000me\": \"100\"}}]",
                                  "/programs/0/values/Ti\\x00me"}),
    [](const ::testing::TestParamInfo<SchemaFault>& test) { return caseName(test.index, test.param.pointer); });

// What the JSON parser cannot hold, and texts the messages quote, reach
// the user whole: a number past the range of a double is a fault of its
// value, named by file and path like any other, and a NUL in a quoted name
// is shown, not the end of the message. Each command that reads a JSON.
TEST(DlxBuild, AnyFaultOfTheJsonIsNamedByItsFileAndPathInFull) {
    // The replacement is kept as raw text because a number such as 1e400 cannot pass through the
    // test's own JSON parser, which throws on it.
    struct Case {
        const char* command;
        const char* pointer;
        const char* raw;      // the JSON text put there
        const char* message;  // after "bad.json: "
    };
    // The largest double is about 1.8e308, so -2e308 is just past the range. In the render case
    // the pointer's ~0 stands for a tilde and ~1 for a slash: the key is "a~b/c", and the message
    // must show it escaped again.
    const std::vector<Case> cases = {
        {"check", "/programs", "1e400", "/programs: 1e400 is beyond the range of any number"},
        {"build", "/parameters/0/targets/0/setting", "-2e308",
         "/parameters/0/targets/0/setting: -2e308 is beyond the range"},
        {"render", "/modules/2/settings/a~0b~1c", "1e999", "/modules/2/settings/a~0b~1c: 1e999 is beyond the range"},
        {"build", "/modules/2/type", "\"Fl\\u0000anger\"",
         "/modules/2/type: unknown module type \"Fl\\x00anger\"; the types"},
        // The loose match of names ignores spaces and case, not a NUL.
        {"build", "/modules/2/type", "\"De\\u0000lay\"",
         "/modules/2/type: unknown module type \"De\\x00lay\"; the types"},
        {"check", "/parameters/0/kind", "\"Milli\\u0000seconds\"",
         "/parameters/0/kind: unknown value kind \"Milli\\x00seconds\"; the kinds"},
        {"info", "/wires/0/1/0", "\"ec\\u0000ho\"", "/wires/0/1/0: no module is named \"ec\\x00ho\""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.command) + " " + c.raw);
        TempDir dir;
        json design = json::parse(readText(example("echo")));
        design[json::json_pointer(c.pointer)] = "@marker@";
        std::string text = design.dump();
        // The marker is written as a JSON string, so its quotes are replaced with it: 8 characters
        // and 2 quotes make the 10. Left in place, the quotes would turn 1e400 into a harmless
        // string.
        text.replace(text.find("\"@marker@\""), 10, c.raw);
        writeText(dir / "bad.json", text);
        std::vector<std::string> arguments = {c.command, dir / "bad.json"};
        // Only the commands here that write a file are given an output path.
        if (std::string(c.command) == "build" || std::string(c.command) == "render") {
            arguments.insert(arguments.end(), {"-o", dir / "bad.out"});
        }
        const RunResult run = runDlx(arguments);
        EXPECT_EQ(run.status, 1);
        EXPECT_NE(run.err.find("bad.json: " + std::string(c.message)), std::string::npos) << run.err;
        // The JSON library starts its exception texts with this prefix; finding it would mean a
        // raw exception reached the user in place of the tool's own message.
        EXPECT_EQ(run.err.find("json.exception"), std::string::npos) << run.err;
        EXPECT_EQ(lineCount(run.err), 1) << run.err;
    }
}

TEST(DlxDump, AnInvalidFileGivesThePluginsMessage) {
    TempDir dir;
    ASSERT_EQ(runDlx({"build", example("echo"), "-o", dir / "echo.dlX"}).status, 0);
    std::vector<std::uint8_t> bytes = readBytes(dir / "echo.dlX");
    // The version is stored low byte first, so changing the byte at offset 4 alters only its
    // lowest part and leaves the rest of the file intact.
    bytes[4] = 0x03;  // version 0x00010003
    std::ofstream(dir / "bad.dlX", std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    for (const auto& command : {std::vector<std::string>{"dump", dir / "bad.dlX"},
                                std::vector<std::string>{"render", dir / "bad.dlX", "-o", dir / "out.wav"}}) {
        RunResult run = runDlx(command);
        EXPECT_NE(run.status, 0);
        EXPECT_NE(run.err.find("This is not a valid DLX-file !"), std::string::npos) << run.err;
        // A dump without -o writes its JSON to standard output, so an invalid file must be refused
        // before any of it is printed.
        EXPECT_EQ(run.out, "");
    }
    EXPECT_FALSE(fs::exists(dir / "out.wav"));
}

TEST(Dlx, AMissingFileIsOneMessageAndAFailure) {
    TempDir dir;
    const std::string missing = (dir / "missing.json").string();
    const std::vector<std::vector<std::string>> commands = {
        {"dump", missing},
        {"build", missing, "-o", dir / "x.dlX"},
        {"render", missing, "-o", dir / "x.wav"},
        {"install", missing, "--name", "x", "--dir", dir / "vst"},
        {"bank", missing},
    };
    for (const auto& command : commands) {
        SCOPED_TRACE(command[0]);
        RunResult run = runDlx(command);
        EXPECT_EQ(run.status, 1);
        EXPECT_EQ(lineCount(run.err), 1) << run.err;
        EXPECT_NE(run.err.find(missing), std::string::npos) << run.err;
    }
    // The install has to read the design before it creates its target folder, or a failed run
    // would leave an empty one.
    EXPECT_FALSE(fs::exists(dir / "vst"));
}

TEST(Dlx, AFolderWhereAFileBelongsIsNamed) {
    TempDir dir;
    const std::string folder = dir.path().string();
    ASSERT_EQ(runDlx({"build", example("echo"), "-o", dir / "echo.dlX"}).status, 0);
    // The first five commands are given the folder as an input, the last four as the output with
    // inputs that exist. Both must end in the same message.
    const std::vector<std::vector<std::string>> commands = {
        {"dump", folder},
        {"build", folder, "-o", dir / "x.dlX"},
        {"render", folder, "-o", dir / "x.wav"},
        {"render", example("echo"), "-i", folder, "-o", dir / "x.wav"},
        {"install", folder, "--name", "x", "--dir", dir / "vst"},
        {"build", example("echo"), "-o", folder},
        {"dump", dir / "echo.dlX", "-o", folder},
        {"render", example("echo"), "-o", folder, "--length", "0.1"},
        {"bank", example("programs"), "-o", folder},
    };
    for (const auto& command : commands) {
        // Several cases share a subcommand, so the trace joins all the arguments to tell them
        // apart.
        SCOPED_TRACE(std::accumulate(command.begin(), command.end(), std::string(),
                                     [](std::string all, const std::string& a) { return all + " " + a; }));
        RunResult run = runDlx(command);
        EXPECT_EQ(run.status, 1);
        // The comparison is exact, so warnings about the example design are taken out first; what
        // remains must be this single line.
        EXPECT_EQ(withoutDesignWarnings(run.err), "dlx: is a directory: " + folder + "\n");
    }
}

TEST(Dlx, EverySubcommandHasHelp) {
    for (const char* command : {"dump", "build", "render", "install", "info", "check", "graph", "modules", "bank"}) {
        RunResult run = runDlx({command, "--help"});
        EXPECT_EQ(run.status, 0) << command;
        EXPECT_NE(run.out.find("Usage"), std::string::npos) << command;
    }
    // A call without any subcommand is an error, unlike a request for help.
    EXPECT_NE(runDlx({}).status, 0);
}

TEST(DlxInstall, PlacesALibraryAHostLoadsWithItsDesign) {
    TempDir dir;
    const fs::path folder = dir / "plugins";
    RunResult run = runDlx({"install", example("echo"), "--name", "My Echo", "--dir", folder});
    ASSERT_EQ(run.status, 0) << run.err;
    ASSERT_EQ(runDlx({"build", example("echo"), "-o", dir / "echo.dlX"}).status, 0);
    // The design installed beside the library must be byte for byte what a build writes, under the
    // library's name with another extension.
    EXPECT_EQ(readBytes(folder / "My Echo.sX"), readBytes(dir / "echo.dlX"));
    // The build's library, stripped of its debugging symbols.
    EXPECT_LT(fs::file_size(folder / "My Echo.so"), fs::file_size(MORVANE_PLUGIN_PATH));

    RunResult again = runDlx({"install", example("echo"), "--name", "My Echo", "--dir", folder});
    EXPECT_NE(again.status, 0);
    EXPECT_NE(again.err.find("already exists"), std::string::npos) << again.err;
    // The forced install uses a different design, so the load below can tell whether the old one
    // was really replaced.
    EXPECT_EQ(runDlx({"install", example("tremolo"), "--name", "My Echo", "--dir", folder, "--force"}).status, 0);

    // The copy reads the design beside it under its own name.
    host::Plugin plugin((folder / "My Echo.so").string(), vstHost, {"VSTPluginMain"});
    // The effect name comes from the design, not from the file name "My Echo", and it is the
    // tremolo's, which shows that the second design is the one loaded.
    EXPECT_EQ(plugin.text(effGetEffectName, 0, 64), "Morvane Tremolo");
}

}  // namespace
}  // namespace morvane::dlx::test
