// The design vocabulary from the module catalogue: `dlx modules`, settings,
// switches and targets by name in the JSON, the notes that give dump back
// module names and comments, and the warning on wires that mix audio and
// control.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "tests/dlx/tool_harness.h"

namespace morvane::dlx::test {
namespace {

using nlohmann::json;

// Counts line ends, not lines: "a\nb" gives 1, and a text without a final newline counts one fewer
// than it shows.
int lineCount(const std::string& text) { return static_cast<int>(std::count(text.begin(), text.end(), '\n')); }

TEST(DlxModules, DocsModulesIsWhatTheCatalogueSays) {
    // The document is reached from the examples directory, so docs must stay its sibling in the
    // source tree.
    const fs::path doc = fs::path(MORVANE_EXAMPLES_DIR) / ".." / "docs" / "modules.md";
    RunResult run = runDlx({"modules", "--markdown"});
    ASSERT_EQ(run.status, 0) << run.err;
    // Compared byte for byte, final newline included. EXPECT_TRUE on the comparison keeps a
    // mismatch from printing both whole texts and leaves the command that regenerates the file in
    // view.
    EXPECT_TRUE(run.out == readText(doc)) << "docs/modules.md is out of date; regenerate it with: build/ci/dlx/dlx "
                                             "modules --markdown > docs/modules.md";
}

TEST(DlxModules, ListsTypesAndDescribesOneByAnyFormOfItsName) {
    RunResult list = runDlx({"modules"});
    ASSERT_EQ(list.status, 0) << list.err;
    EXPECT_NE(list.out.find("17  C.Adjust"), std::string::npos) << list.out;

    // The name as listed, the name in lower case and the type number must all lead to the same
    // entry.
    for (const char* name : {"VCF", "vcf", "2"}) {
        RunResult one = runDlx({"modules", name});
        ASSERT_EQ(one.status, 0) << one.err;
        EXPECT_NE(one.out.find("VCF (type 2)"), std::string::npos) << one.out;
        EXPECT_NE(one.out.find("  2  Frequency  control in"), std::string::npos) << one.out;
        EXPECT_NE(one.out.find("low-pass (0), high-pass (1), band-pass (2), band-reject (3)"), std::string::npos);
    }
    // The dots of "Env.Fol." may be left out as well as the capitals.
    RunResult envelope = runDlx({"modules", "envfol"});
    EXPECT_NE(envelope.out.find("Env.Fol. (type 3)"), std::string::npos) << envelope.out;

    RunResult unknown = runDlx({"modules", "Wah"});
    EXPECT_EQ(unknown.status, 1);
    // The list of valid types has to fit on the one error line, so that a script reading errors by
    // line gets the whole message.
    EXPECT_EQ(lineCount(unknown.err), 1) << unknown.err;
    EXPECT_NE(unknown.err.find("dlx: no module type \"Wah\"; the types are IN, OUT, VCF"), std::string::npos);
}

// IN, OUT and the module under test ("fx") wired between them.
json designWith(const json& module) {
    // The wires refer to the module by name, so the caller's module must be called "fx". The
    // parameter drives setting 1, which is resonance when the module is a VCF.
    json design = json::parse(R"({
        "effect": "Test", "product": "Test", "vendor": "Test", "uniqueId": "MvTs",
        "modules": [{"name": "in", "type": "IN"}, {"name": "out", "type": "OUT", "settings": [0.25]}],
        "wires": [[["in", "0"], ["fx", "In"]], [["fx", "Out"], ["out", "1"]]],
        "parameters": [{"name": "P", "kind": "Percent", "value": "50", "targets": [{"module": "fx", "setting": 1}]}]
    })");
    // Appending puts the module at index 2, after "in" at 0 and "out" at 1. Tests below rely on
    // that index in modules[2] and in paths such as /modules/2/settings.
    design["modules"].push_back(module);
    return design;
}

// Writes NAME.json, builds NAME.dlX beside it and returns its bytes. Builds that share a folder
// need different names, or the later one replaces the files of the earlier. A failed build is
// recorded by EXPECT, as the function returns a value.
std::vector<std::uint8_t> build(const TempDir& dir, const json& design, const std::string& name) {
    writeText(dir / (name + ".json"), design.dump());
    RunResult run = runDlx({"build", dir / (name + ".json"), "-o", dir / (name + ".dlX")});
    EXPECT_EQ(run.status, 0) << run.err;
    return readBytes(dir / (name + ".dlX"));
}

// Two spellings of the same module. Both must describe the same slots with the same values, since
// the test demands identical bytes from them.
struct Spelling {
    const char* type;
    const char* byName;   // "settings" and "switches" of the module
    const char* byIndex;  // the same slots by index
};

// Names and indices give the same file, and dump writes the names back.
TEST(DlxVocabulary, NamesAndIndicesBuildTheSameFile) {
    // For VCF, cutoff is slot 0, resonance slot 1 and cutoff-as-set slot 7, and band-pass is
    // position 2 of switch 4. The other cases add an index used as a key among names, true for
    // "on", and an array that mixes position names with numbers.
    const Spelling cases[] = {
        {"VCF",
         R"({"settings": {"cutoff": 0.3, "resonance": 0.6, "cutoff-as-set": 0.3}, "switches": {"mode": "band-pass"}})",
         R"({"settings": [0.3, 0.6, 0, 0, 0, 0, 0, 0.3], "switches": {"4": 2}})"},
        {"Delay",
         R"({"settings": {"time": 0.5, "max-time": 250, "2": 0.25}, "switches": {"dry": "on", "soft-clip": true}})",
         R"({"settings": {"0": 0.5, "2": 0.25, "7": 250}, "switches": [0, 0, 0, 0, 1, 1]})"},
        {"VCA", R"({"settings": {"volume": 1, "volume-depth": 0.5}, "switches": ["off", "on", 0, "on"]})",
         R"({"settings": [1, 0.5], "switches": {"1": 1, "3": 1}})"},
    };
    for (const Spelling& c : cases) {
        SCOPED_TRACE(c.type);
        TempDir dir;
        json named = json::parse(c.byName);
        named["name"] = "fx";
        named["type"] = c.type;
        json indexed = json::parse(c.byIndex);
        indexed["name"] = "fx";
        indexed["type"] = c.type;
        const auto a = build(dir, designWith(named), "named");
        const auto b = build(dir, designWith(indexed), "indexed");
        EXPECT_EQ(a, b);

        // The file built from indices is dumped, so setting names found in the result cannot have
        // come from the source design.
        RunResult dump = runDlx({"dump", dir / "indexed.dlX", "-o", dir / "dump.json"});
        ASSERT_EQ(dump.status, 0) << dump.err;
        json dumped = json::parse(readText(dir / "dump.json"));
        const json& module = dumped["modules"][2];
        // The key "2" in the Delay case is an index, not a name, and is left out of this lookup;
        // its value is still covered by the rebuild below.
        for (const auto& [key, value] : named["settings"].items()) {
            if (key != "2") {
                EXPECT_EQ(module["settings"][key], value) << key;
            }
        }
        // Closes the round trip: the dumped design, with names in place of indices, must build to
        // the same bytes. The name "again" keeps the earlier files intact.
        EXPECT_EQ(build(dir, dumped, "again"), b);
    }
    TempDir dir;
    // Switch 0 has no named positions, so it takes a bare number and must come back from dump
    // under its index.
    json vcf = json::parse(R"({"name": "fx", "type": "VCF", "switches": {"mode": "band-pass", "0": 7}})");
    build(dir, designWith(vcf), "vcf");
    RunResult dump = runDlx({"dump", dir / "vcf.dlX"});
    json module = json::parse(dump.out)["modules"][2];
    // The design never set the two invert switches; dump writes them out all the same, as "off".
    // The whole object is compared, so an extra or missing switch fails too.
    EXPECT_EQ(module["switches"],
              json::parse(R"({"0": 7, "invert-frequency": "off", "invert-q": "off", "mode": "band-pass"})"));
    // designWith() gave this target as setting 1; dump returns the name that slot has in a VCF.
    EXPECT_EQ(json::parse(dump.out)["parameters"][0]["targets"][0]["setting"], "resonance");
}

// One change that makes a valid design wrong, with the error it must cause. The value is JSON
// text, so a string needs its own quotes inside the literal.
struct NameFault {
    const char* pointer;  // where the design is changed
    const char* value;
    const char* message;  // the whole line after "dlx: FILE: "
};

class DlxVocabularyFault : public ::testing::TestWithParam<NameFault> {};

// ctest lists a case by what it changes, not by its bytes.
void PrintTo(const NameFault& fault, std::ostream* out) { *out << fault.pointer << " = " << fault.value; }

TEST_P(DlxVocabularyFault, NamesThePathAndTheValidNames) {
    const NameFault& fault = GetParam();
    TempDir dir;
    // The base design is valid, so whatever the build complains about comes from the change made
    // on the next line.
    json design = designWith(json::parse(R"({"name": "fx", "type": "VCF"})"));
    // On a non-const object a json_pointer creates the last key if it is absent:
    // "/modules/2/settings" is added to the bare module, while "/parameters/0/targets/0/setting"
    // replaces the 1 already there.
    design[json::json_pointer(fault.pointer)] = json::parse(fault.value);
    writeText(dir / "bad.json", design.dump());
    RunResult run = runDlx({"build", dir / "bad.json", "-o", dir / "bad.dlX"});
    EXPECT_EQ(run.status, 1);
    // The whole error output is compared, so a second message or a stray warning fails the case as
    // well.
    EXPECT_EQ(run.err, "dlx: " + (dir / "bad.json").string() + ": " + fault.message + "\n");
    // A refused design must not leave an output file that could be mistaken for a good build.
    EXPECT_FALSE(fs::exists(dir / "bad.dlX"));
}

// In the case that gives slot 0 twice, the JSON library keeps object keys sorted, so "0" is
// written before "cutoff" and the error falls on "cutoff". Pointers repeat among the cases, which
// is why the case name is made from the index as well.
INSTANTIATE_TEST_SUITE_P(
    Faults, DlxVocabularyFault,
    ::testing::Values(
        NameFault{"/modules/2/settings", R"({"cutof": 0.3})",
                  "/modules/2/settings/cutof: VCF has no setting \"cutof\"; its settings are cutoff, resonance, "
                  "frequency-depth, q-depth, cutoff-as-set (or an index 0..7)"},
        NameFault{"/modules/2/switches", R"({"mode": "notch"})",
                  "/modules/2/switches/mode: \"notch\" is not a position of mode; its positions are low-pass, "
                  "high-pass, band-pass, band-reject"},
        NameFault{"/modules/2/switches", R"({"0": "on"})",
                  "/modules/2/switches/0: expected a number or true/false; this switch has no named positions"},
        NameFault{"/modules/2/settings", R"({"0": 0.1, "cutoff": 0.2})",
                  "/modules/2/settings/cutoff: slot 0 is already given as \"0\""},
        NameFault{"/modules/2/settings", R"({"8": 0.1})", "/modules/2/settings/8: a module has settings 0 to 7"},
        NameFault{"/parameters/0/targets/0/setting", R"("Q")",
                  "/parameters/0/targets/0/setting: VCF has no setting \"Q\"; its settings are cutoff, resonance, "
                  "frequency-depth, q-depth, cutoff-as-set (or an index 0..7)"}),
    [](const ::testing::TestParamInfo<NameFault>& test) { return caseName(test.index, test.param.pointer); });

// A module type without named settings says so.
TEST(DlxVocabulary, ATypeWithoutNamedSlotsAsksForAnIndex) {
    TempDir dir;
    json design = designWith(json::parse(R"({"name": "fx", "type": "St.Split", "settings": {"gain": 1}})"));
    writeText(dir / "bad.json", design.dump());
    RunResult run = runDlx({"build", dir / "bad.json", "-o", dir / "bad.dlX"});
    EXPECT_EQ(run.status, 1);
    // The wording differs from that for a VCF: with no names to list, the message goes straight to
    // the index range.
    EXPECT_NE(run.err.find("/modules/2/settings/gain: St.Split has no setting \"gain\"; it names no settings, give an "
                           "index 0..7"),
              std::string::npos)
        << run.err;
}

TEST(DlxDump, GivesBackModuleNamesAndCommentsWhileTheNotesMatch) {
    TempDir dir;
    // This path is used for three builds in turn, so each step starts from the files the one
    // before left behind. The order of the steps is part of the test.
    const fs::path dlx = dir / "autowah.dlX";
    ASSERT_EQ(runDlx({"build", example("autowah"), "-o", dlx}).status, 0);
    const json source = json::parse(readText(example("autowah")));

    RunResult dump = runDlx({"dump", dlx});
    ASSERT_EQ(dump.status, 0) << dump.err;
    // Matching notes are used without a word; the note on the error output is kept for those that
    // do not match.
    EXPECT_EQ(dump.err, "");
    json d = json::parse(dump.out);
    EXPECT_EQ(d["description"], source["description"]);
    EXPECT_EQ(d["modules"][2]["name"], "filter");
    EXPECT_EQ(d["modules"][2]["comment"], source["modules"][2]["comment"]);
    // Names must come back wherever a module is referred to, in wires and in parameter targets,
    // not just in the module list.
    EXPECT_EQ(d["wires"][0], json::parse(R"([["in", "0"], ["filter", "In"]])"));
    EXPECT_EQ(d["parameters"][0]["targets"][0]["module"], "follower");

    // Notes of other bytes are left out with a note; no notes, no names.
    const std::string notes = readText(dir / "autowah.dlX.notes");
    // Another design is built over the first, and the old notes are put back afterwards. The other
    // way round, the build would replace them with its own and nothing would be stale.
    ASSERT_EQ(runDlx({"build", example("echo"), "-o", dlx}).status, 0);
    writeText(dir / "autowah.dlX.notes", notes);
    RunResult stale = runDlx({"dump", dlx});
    ASSERT_EQ(stale.status, 0) << stale.err;
    EXPECT_EQ(stale.err, "dlx: note: " + (dir / "autowah.dlX.notes").string() +
                             " belongs to another version of the design; its names are left out\n");
    // Without usable notes the module has no name at all, and the wires fall back to indices: "in"
    // becomes 0 and the effect module 2. The dump still succeeds.
    EXPECT_FALSE(json::parse(stale.out)["modules"][2].contains("name"));
    EXPECT_EQ(json::parse(stale.out)["wires"][0], json::parse(R"([[0, "0"], [2, "In"]])"));

    // A design without names or comments leaves no notes behind.
    json bare = json::parse(readText(example("echo")));
    // Description, comments and names all have to go, since any one of them is a reason to keep
    // notes.
    bare.erase("description");
    for (auto& module : bare["modules"]) module.erase("comment");
    for (auto& module : bare["modules"]) module.erase("name");
    // Once the names are erased, references to them would point nowhere, so each wire end gets its
    // index: "in" is 0, "out" is 1 and any other name is taken as 2. This suits the echo example
    // and would not suit a design with more modules.
    for (auto& wire : bare["wires"]) {
        for (auto& end : wire) end[0] = end[0] == "in" ? 0 : end[0] == "out" ? 1 : 2;
    }
    for (auto& parameter : bare["parameters"]) parameter["targets"][0]["module"] = 2;
    writeText(dir / "bare.json", bare.dump());
    ASSERT_EQ(runDlx({"build", dir / "bare.json", "-o", dlx}).status, 0);
    // The stale notes written above were still here before this build, so the check holds only if
    // the build removes old notes and not merely skips writing new ones.
    EXPECT_FALSE(fs::exists(dir / "autowah.dlX.notes"));
}

// A set of modules and wires with the warning expected from them. The modules are added after IN
// and OUT, so the first one here has index 2 and the second index 3.
struct KindMix {
    const char* name;
    const char* modules;  // after IN and OUT
    const char* wires;
    const char* warning;  // empty: none
};

class DlxBuildWarning : public ::testing::TestWithParam<KindMix> {};

void PrintTo(const KindMix& mix, std::ostream* out) { *out << mix.name; }

TEST_P(DlxBuildWarning, AudioAndControlMixedUpIsWarnedAboutNotRefused) {
    const KindMix& mix = GetParam();
    TempDir dir;
    // The parameter names its target by index because the module at 2 is called something else in
    // each case, and in one has no name.
    json design = json::parse(R"({
        "effect": "Test", "product": "Test", "vendor": "Test", "uniqueId": "MvTs",
        "modules": [{"name": "in", "type": "IN"}, {"name": "out", "type": "OUT", "settings": [0.25]}],
        "parameters": [{"name": "P", "kind": "Percent", "value": "50", "targets": [{"module": 2, "setting": 0}]}]
    })");
    for (const auto& module : json::parse(mix.modules)) design["modules"].push_back(module);
    design["wires"] = json::parse(mix.wires);
    writeText(dir / "mix.json", design.dump());
    RunResult run = runDlx({"build", dir / "mix.json", "-o", dir / "mix.dlX"});
    EXPECT_EQ(run.status, 0) << run.err;
    // The wire's warning is among the design rules' (an overwritten setting,
    // say); no other wire is warned about.
    if (*mix.warning) {
        EXPECT_NE(run.err.find(std::string("dlx: warning: /wires/")), std::string::npos) << run.err;
        // The colons on both sides pin the warning to a whole part of the line, so extra words
        // before or after the expected text would fail.
        EXPECT_NE(run.err.find(std::string(": ") + mix.warning + ": "), std::string::npos) << run.err;
    } else {
        // The word "feeds" belongs to the warnings about mixed wires, so its absence rules them
        // out while leaving room for warnings from other design rules.
        EXPECT_EQ(run.err.find(" feeds "), std::string::npos) << run.err;
    }
    EXPECT_TRUE(fs::exists(dir / "mix.dlX"));
}

// What a port carries can depend on a switch. An LFO output counts as control until "bipolar" is
// on, then as audio; the ADSR input takes audio until "control-input" is on. Each warned case has
// a partner or a contrast that differs by that switch. A module without a name is described by its
// type alone, as in "module 2 (LFO)".
INSTANTIATE_TEST_SUITE_P(
    Wires, DlxBuildWarning,
    ::testing::Values(
        KindMix{
            "UnipolarLfoIntoAudio", R"([{"name": "lfo", "type": "LFO", "settings": {"frequency": 0.005}}])",
            R"([[["lfo", "Output"], ["out", "1"]]])",
            "control output \"Output\" of module 2 (\"lfo\", LFO) feeds audio input \"1\" of module 1 (\"out\", OUT)"},
        KindMix{"BipolarLfoIntoAudio",
                R"([{"name": "lfo", "type": "LFO", "settings": {"frequency": 0.005}, "switches": {"bipolar": "on"}}])",
                R"([[["lfo", "Output"], ["out", "1"]]])", ""},
        KindMix{
            "BipolarLfoIntoControl",
            R"([{"type": "LFO", "switches": {"bipolar": "on"}}, {"name": "amp", "type": "VCA"}])",
            R"([[["in", "0"], ["amp", "In"]], [["amp", "Out"], ["out", "1"]], [[2, "Output"], ["amp", "Vol.Right"]]])",
            "audio output \"Output\" of module 2 (LFO) feeds control input \"Vol.Right\" of module 3 (\"amp\", VCA)"},
        KindMix{
            "AudioIntoAdsrTakingControl",
            R"([{"name": "env", "type": "ADSR", "switches": {"control-input": "on"}}, {"name": "amp", "type": "VCA"}])",
            R"([[["in", "0"], ["amp", "In"]], [["in", "1"], ["env", "In"]], [["amp", "Out"], ["out", "1"]],
                    [["env", "Envelope"], ["amp", "Vol.Left/Both"]]])",
            "audio output \"1\" of module 0 (\"in\", IN) feeds control input \"In\" of module 2 (\"env\", ADSR)"},
        KindMix{"AudioIntoAdsr", R"([{"name": "env", "type": "ADSR"}, {"name": "amp", "type": "VCA"}])",
                R"([[["in", "0"], ["amp", "In"]], [["in", "1"], ["env", "In"]], [["amp", "Out"], ["out", "1"]],
                    [["env", "Envelope"], ["amp", "Vol.Left/Both"]]])",
                ""}),
    [](const ::testing::TestParamInfo<KindMix>& param) { return std::string(param.param.name); });

}  // namespace
}  // namespace morvane::dlx::test
