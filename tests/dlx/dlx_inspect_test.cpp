// info, check and graph: what a design holds, shown without writing it.
#include <algorithm>

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "tests/dlx/tool_harness.h"

namespace morvane::dlx::test {
namespace {

using nlohmann::json;

// The line of `text` that mentions `key` surrounded by blanks (a table row).
std::string row(const std::string& text, const std::string& key) {
    std::size_t start = 0;
    while (start < text.size()) {
        // The last line may have no newline; find then gives npos, which min turns into the end of
        // the text.
        const std::size_t end = std::min(text.find('\n', start), text.size());
        const std::string line = text.substr(start, end - start);
        // Blanks are added at both ends so that a key at the start or end of the line matches too.
        // The key has to stand alone: "Time" is not found in "DelayTime".
        if ((" " + line + " ").find(" " + key + " ") != std::string::npos) return line;
        start = end + 1;
    }
    // An empty string means that no line matched; when several do, the first one wins.
    return {};
}

// Directory iteration has no fixed order, so the names are sorted to let two listings be compared
// with ==.
std::vector<std::string> files(const fs::path& folder) {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder)) names.push_back(entry.path().filename());
    std::sort(names.begin(), names.end());
    return names;
}

// Echo with an LFO that nothing connects: it loads, but the compiler never
// reaches the LFO.
void writeEchoWithIdleModule(const fs::path& path) {
    json design = json::parse(readText(example("echo")));
    design["modules"].push_back({{"name", "idle"}, {"type", "LFO"}});
    writeText(path, design.dump());
}

TEST(DlxInfo, ShowsEachParameterWithItsRangeAndDisplayText) {
    TempDir dir;
    // The built file joins the table so that Time is checked from both kinds of input.
    ASSERT_EQ(runDlx({"build", example("echo"), "-o", dir / "echo.dlX"}).status, 0);
    struct Case {
        std::string design;
        const char* parameter;
        std::vector<std::string> shown;
    };
    const std::vector<Case> cases = {
        {example("echo"), "Time", {"DelayTime", " ms ", "0.0 ms to 8000.0 ms", "350.0 ms"}},
        {example("echo"), "Feedback", {"Percent", "0.000 % to 100.000 %", "45.000 %"}},
        {example("echo"), "Dry", {"list", "Off, On", "On"}},
        {dir / "echo.dlX", "Time", {"DelayTime", "0.0 ms to 8000.0 ms", "350.0 ms"}},
        {example("programs"), "Mode", {"list", "Low-pass, High-pass, Band-pass, Notch", "Low-pass"}},
        {example("programs"), "Cutoff", {"Frequency", "0.0 hz to 22050.0 hz", "1100.0 hz"}},
        {example("programs"), "Level", {"Attenuation", "-- db to 0.0 db", "0.0 db"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.design + " " + c.parameter);
        RunResult run = runDlx({"info", c.design});
        ASSERT_EQ(run.status, 0) << run.err;
        const std::string line = row(run.out, c.parameter);
        // A missing row comes back empty and stops the test here, with the whole output shown.
        ASSERT_FALSE(line.empty()) << run.out;
        std::size_t at = 0;
        for (const std::string& text : c.shown) {
            // Each search resumes where the last text began, which enforces the order. If the unit
            // column were missing, " ms " would first be found inside "0.0 ms to 8000.0 ms", and
            // the search for that range, starting past its beginning, would fail.
            at = line.find(text, at);
            EXPECT_NE(at, std::string::npos) << "\"" << text << "\" (in this order) in: " << line;
            // Going on with npos as the start would make each later search fail as well and bury
            // the first miss.
            if (at == std::string::npos) break;
        }
    }
}

TEST(DlxInfo, ShowsIdentityChannelsAndModules) {
    TempDir dir;
    ASSERT_EQ(runDlx({"build", example("stereo"), "-o", dir / "stereo.dlX"}).status, 0);
    // The expected values are read from the example itself, so its names and modules can change
    // without touching this test.
    const json design = json::parse(readText(example("stereo")));
    for (const std::string& input : {example("stereo"), (dir / "stereo.dlX").string()}) {
        SCOPED_TRACE(input);
        RunResult run = runDlx({"info", input});
        ASSERT_EQ(run.status, 0) << run.err;
        EXPECT_NE(row(run.out, "effect").find(design["effect"].get<std::string>()), std::string::npos) << run.out;
        EXPECT_NE(row(run.out, "unique").find("'" + design["uniqueId"].get<std::string>() + "'"), std::string::npos);
        EXPECT_NE(row(run.out, "channels").find("2 in, 2 out"), std::string::npos) << run.out;
        // Module names come from the JSON; a DLX file has none.
        const bool named = input.ends_with(".json");
        for (std::size_t i = 0; i < design["modules"].size(); ++i) {
            const std::string type = design["modules"][i]["type"];
            // The search for a module's number has to start at this heading, because a row further
            // up can hold the same number: "2 in, 2 out" in the channels row would match module 2.
            const std::string modules = run.out.substr(run.out.find("\nmodules\n"));
            const std::string line = row(modules, std::to_string(i));
            EXPECT_NE(line.find(type), std::string::npos) << line;
            if (named) {
                EXPECT_NE(line.find(design["modules"][i]["name"].get<std::string>()), std::string::npos) << line;
            }
        }
    }
}

// Echo whose line records its Return, fed from Send through a VCA: the
// delay, its send and the VCA feed one another from frame to frame.
void writeEchoWithExternalLoop(const fs::path& path) {
    json design = json::parse(readText(example("echo")));
    // The module is picked by its place in the example's list, so reordering the modules in
    // echo.json would change what this switch is set on.
    design["modules"][2]["switches"]["external-loop"] = "on";
    design["modules"].push_back({{"name", "loop"}, {"type", "VCA"}, {"settings", {{"volume", 0.5}}}});
    const auto wire = [](const char* from, const char* out, const char* to, const char* in) {
        // The arrays are spelled out because nlohmann::json reads a braced list of pairs that
        // begin with strings as an object: {{"echo", "Send"}, {"loop", "In"}} would become two
        // keys instead of two ends of a wire.
        return json::array({json::array({from, out}), json::array({to, in})});
    };
    // These two wires close the circle: Send goes into the VCA, and the VCA's output comes back at
    // Return.
    design["wires"].push_back(wire("echo", "Send", "loop", "In"));
    design["wires"].push_back(wire("loop", "Out", "echo", "Return"));
    writeText(path, design.dump());
}

// Which modules run a block at a time and which frame by frame.
TEST(DlxInfo, ShowsHowTheEngineRunsEachModule) {
    TempDir dir;
    writeEchoWithExternalLoop(dir / "loop.json");
    struct Case {
        std::string design;
        std::vector<std::string> rows;  // each row's text, in order
    };
    // In plain echo all three modules share one row. The loop splits that row: IN can still run
    // ahead in blocks, the delay and VCA go together in stretches, and OUT follows in blocks.
    const std::vector<Case> cases = {
        {example("echo"), {"a block at a time  in (IN), echo (Delay), out (OUT)"}},
        {dir / "loop.json",
         {"a block at a time  in (IN)", "in stretches (delay loop)  echo (Delay), loop (VCA)",
          "a block at a time  out (OUT)"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.design);
        RunResult run = runDlx({"info", c.design});
        ASSERT_EQ(run.status, 0) << run.err;
        const std::size_t section = run.out.find("\nhow it runs\n");
        ASSERT_NE(section, std::string::npos) << run.out;
        // Compared with the table's padding squeezed to one blank.
        const auto squeezed = [](std::string text) {
            // The predicate holds only for two neighbouring blanks, so runs of blanks shrink to
            // one while the double letters in "loop" stay.
            text.erase(std::unique(text.begin(), text.end(), [](char a, char b) { return a == ' ' && b == ' '; }),
                       text.end());
            return text;
        };
        std::string expected = "\nhow it runs\n";
        for (const std::string& text : c.rows) expected += " " + squeezed(text) + "\n";
        // The comparison runs to the end of the output, so this section has to come last and hold
        // no rows beyond the expected ones.
        EXPECT_EQ(squeezed(run.out.substr(section)), expected);
    }
}

TEST(DlxCheck, PassesEveryExampleAndWritesNothing) {
    TempDir dir;
    for (const std::string& name : exampleNames()) {
        // All the DLX files are built before the folder is listed, so that anything new afterwards
        // comes from check.
        ASSERT_EQ(runDlx({"build", example(name), "-o", dir / (name + ".dlX")}).status, 0);
    }
    const auto before = files(dir.path());
    for (const std::string& name : exampleNames()) {
        for (const std::string& input : {example(name), (dir / (name + ".dlX")).string()}) {
            SCOPED_TRACE(input);
            RunResult run = runDlx({"check", input});
            EXPECT_EQ(run.status, 0) << run.err;
            // Only what withoutDesignWarnings leaves over has to be empty, so an example may cause
            // the warnings it takes out.
            EXPECT_EQ(withoutDesignWarnings(run.err), "");
            EXPECT_TRUE(run.out.starts_with(input + ": ok")) << run.out;
        }
    }
    // The listings hold names only: this shows that no file was added or removed.
    EXPECT_EQ(files(dir.path()), before);
}

TEST(DlxCheck, GivesEachFaultOnOneLine) {
    TempDir dir;
    ASSERT_EQ(runDlx({"build", example("echo"), "-o", dir / "echo.dlX"}).status, 0);
    std::vector<std::uint8_t> bytes = readBytes(dir / "echo.dlX");
    bytes[4] = 0x03;  // an unknown version
    writeText(dir / "version.dlX", std::string(bytes.begin(), bytes.end()));
    json design = json::parse(readText(example("echo")));
    // The key 9 lies beyond the last setting, 7, and the expected message gives the path to it,
    // /modules/2/settings/9.
    design["modules"][2]["settings"]["9"] = 1;
    writeText(dir / "setting.json", design.dump());
    // The design is parsed afresh so that the bad setting is not carried over; each file has a
    // single fault.
    design = json::parse(readText(example("echo")));
    design["wires"].erase(1);  // nothing reaches OUT
    writeText(dir / "unreached.json", design.dump());
    writeText(dir / "text.json", "{ not json");

    // The file missing.json is deliberately not written above. For text.json only the file's name
    // is expected, which leaves the JSON parser's wording free.
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"version.dlX", "This is not a valid DLX-file !"},
        {"setting.json", "/modules/2/settings/9: a module has settings 0 to 7"},
        {"unreached.json", "reaches OUT"},
        {"text.json", "text.json"},
        {"missing.json", "no such file or directory"},
    };
    for (const auto& [file, message] : cases) {
        SCOPED_TRACE(file);
        RunResult run = runDlx({"check", dir / file});
        EXPECT_EQ(run.status, 1);
        // Nothing may appear on standard output, in particular no "ok" line before the fault is
        // found.
        EXPECT_EQ(run.out, "");
        EXPECT_TRUE(run.err.starts_with("dlx: ")) << run.err;
        EXPECT_EQ(std::count(run.err.begin(), run.err.end(), '\n'), 1) << run.err;
        EXPECT_NE(run.err.find(message), std::string::npos) << run.err;
    }
}

TEST(DlxGraph, DrawsEveryModuleAndTellsWiresApart) {
    TempDir dir;
    for (const std::string& name : exampleNames()) {
        SCOPED_TRACE(name);
        const fs::path svg = dir / (name + ".svg");
        RunResult run = runDlx({"graph", example(name), "-o", svg});
        ASSERT_EQ(run.status, 0) << run.err;
        const std::string text = readText(svg);
        EXPECT_NE(text.find("<svg"), std::string::npos);
        // The closing tag at the very end shows that the drawing was written out in full.
        EXPECT_TRUE(text.ends_with("</svg>\n"));
        const json design = json::parse(readText(example(name)));
        for (const json& module : design["modules"]) {
            // The angle brackets make the name the whole text of an element, so a longer label
            // that merely contains it does not count.
            EXPECT_NE(text.find(">" + module["name"].get<std::string>() + "<"), std::string::npos) << module;
            EXPECT_NE(text.find(">" + module["type"].get<std::string>() + "<"), std::string::npos) << module;
        }
        // One edge per wire.
        std::size_t edges = 0;
        for (std::size_t at = text.find("class=\"edge\""); at != std::string::npos;
             at = text.find("class=\"edge\"", at + 1)) {
            ++edges;
        }
        // This relies on the drawing using the edge class once for each wire and nowhere else.
        EXPECT_EQ(edges, design["wires"].size());
    }
    // Tremolo: the LFO's control wire is dashed, the two audio wires are not.
    const std::string tremolo = readText(dir / "tremolo.svg");
    // The file read above was left by the loop, so the examples must include tremolo.
    std::size_t dashed = 0;
    for (std::size_t at = tremolo.find("stroke-dasharray"); at != std::string::npos;
         at = tremolo.find("stroke-dasharray", at + 1)) {
        ++dashed;
    }
    EXPECT_EQ(dashed, 1u);
    EXPECT_NE(tremolo.find(">Vol.Left/Both<"), std::string::npos);
}

TEST(DlxGraph, MarksAModuleTheNetworkNeverReaches) {
    TempDir dir;
    writeEchoWithIdleModule(dir / "idle.json");
    ASSERT_EQ(runDlx({"graph", dir / "idle.json", "-o", dir / "idle.svg"}).status, 0);
    ASSERT_EQ(runDlx({"graph", example("echo"), "-o", dir / "echo.svg"}).status, 0);
    EXPECT_NE(readText(dir / "idle.svg").find(">not reached<"), std::string::npos);
    // The plain echo is the counterpart: without it, a drawing that marked every module would
    // pass. Leaving out the brackets also rules out the words inside a longer text.
    EXPECT_EQ(readText(dir / "echo.svg").find("not reached"), std::string::npos);
}

// A User Text module is a note with its texts, not a label's markup.
TEST(DlxGraph, DrawsAUserTextWithItsText) {
    TempDir dir;
    json design = json::parse(readText(example("echo")));
    // The first text holds a character that SVG must escape, the second a line break. The checks
    // expect "&lt;=" for the one and two separate elements, "two" and "lines", for the other.
    design["modules"].push_back({{"name", "note"}, {"type", "User Text"}, {"text1", "Feedback <= 45 %"}, {"text2", "two\nlines"}});
    writeText(dir / "note.json", design.dump());
    ASSERT_EQ(runDlx({"graph", dir / "note.json", "-o", dir / "note.svg"}).status, 0);
    const std::string svg = readText(dir / "note.svg");
    for (const char* shown : {">note<", ">Feedback &lt;= 45 %<", ">two<", ">lines<"}) {
        EXPECT_NE(svg.find(shown), std::string::npos) << shown << " in:\n" << svg;
    }
    // An escaped italic tag would appear in the picture as literal characters.
    EXPECT_EQ(svg.find("&lt;i&gt;"), std::string::npos);
}

TEST(DlxGraph, WritesDotForADotFile) {
    TempDir dir;
    // Tremolo is used because its control wire gives the dashed style something to apply to.
    RunResult run = runDlx({"graph", example("tremolo"), "-o", dir / "tremolo.dot"});
    ASSERT_EQ(run.status, 0) << run.err;
    const std::string text = readText(dir / "tremolo.dot");
    EXPECT_TRUE(text.starts_with("digraph")) << text.substr(0, 40);
    EXPECT_NE(text.find("style=dashed"), std::string::npos);
}

// docs/graphs holds the picture of every example; regenerate it with
// `dlx graph examples/NAME.json -o docs/graphs/NAME.svg`.
TEST(DlxGraph, TheDocumentedPicturesAreCurrent) {
    TempDir dir;
    // The docs folder is found as a neighbour of the examples folder. This needs
    // MORVANE_EXAMPLES_DIR without a trailing slash, since parent_path would then remove only the
    // slash.
    const fs::path docs = fs::path(MORVANE_EXAMPLES_DIR).parent_path() / "docs" / "graphs";
    for (const std::string& name : exampleNames()) {
        SCOPED_TRACE(name);
        ASSERT_EQ(runDlx({"graph", example(name), "-o", dir / (name + ".svg")}).status, 0);
        // The files are compared in full, so graph has to give the same text on every run, and any
        // change to the drawing means regenerating the pictures. The check does not stop the loop,
        // so one run lists each stale picture with its command.
        EXPECT_EQ(readText(dir / (name + ".svg")), readText(docs / (name + ".svg")))
            << "run: dlx graph examples/" << name << ".json -o docs/graphs/" << name << ".svg";
    }
}

}  // namespace
}  // namespace morvane::dlx::test
