// The LV2 plug-in in real LV2 hosts: every example's bundle from dlx install
// validates, and lv2apply plays it bit for bit as the VST 2 plug-in plays in
// dlx render, at the defaults, at numbers set on its ports and at every
// preset; lv2info shows what a host lists; a bundle that cannot load says
// why. The tools come from Debian's lv2-dev, sordi and lilv-utils.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <random>
#include <sstream>

#include <nlohmann/json.hpp>

#include "formats/lv2/lv2_description.h"
#include "plugin/library.h"
#include "tests/dlx/tool_harness.h"
#include "values/value_text.h"

namespace morvane::dlx::test {
namespace {

// Puts text in single quotes so the shell takes it literally. A quote inside ends the string, adds
// an escaped quote and opens the string again: it's becomes 'it'\''s'. Empty text becomes '',
// which still counts as a word.
std::string quote(const std::string& text) {
    std::string out = "'";
    for (char c : text) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return out + "'";
}

// A host program run with LV2_PATH set to `lv2Path`.
RunResult runHost(const std::vector<std::string>& command, const fs::path& lv2Path) {
    // Holds the two output files, and goes away with them on return, so both are read into the
    // result before that.
    TempDir capture;
    // An assignment in front of the command changes the variable for that command alone; the test
    // process keeps its own LV2_PATH.
    std::string line = "LV2_PATH=" + quote(lv2Path.string());
    for (const std::string& word : command) line += " " + quote(word);
    // Standard input comes from /dev/null, so a host that reads it meets the end of the file
    // instead of waiting on a terminal.
    line += " >" + quote((capture / "out").string()) + " 2>" + quote((capture / "err").string()) + " </dev/null";
    const int status = std::system(line.c_str());
    RunResult result;
    // A host killed by a signal shows up as a non-zero status either way: as -1 if the signal
    // ended the process that system() waited for, or as the shell's 128 plus the signal number,
    // such as 139 for SIGSEGV.
    result.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    result.out = readText(capture / "out");
    result.err = readText(capture / "err");
    return result;
}

// The shell looks each tool up on the PATH, and the && chain gives 0 when all four are found.
bool haveHosts() {
    return std::system(
               "command -v lv2apply >/dev/null && command -v lv2_validate >/dev/null && "
               "command -v lv2info >/dev/null && command -v sordi >/dev/null") == 0;
}

nlohmann::json readJson(const std::string& path) { return nlohmann::json::parse(readText(path)); }

// Noise in the design's input channels, a second at 48 kHz.
fs::path writeNoise(const fs::path& path, int channels) {
    Audio audio;
    audio.rate = 48000;
    audio.channels = channels;
    // The seed depends on the channel count alone (1 gives 20, 2 gives 37), so repeated runs play
    // the same noise and a difference can be reproduced.
    std::mt19937 random(static_cast<unsigned>(channels * 17 + 3));
    std::uniform_real_distribution<float> sample(-0.5f, 0.5f);
    audio.samples.resize(48000u * static_cast<unsigned>(channels));
    for (float& x : audio.samples) x = sample(random);
    writeAudio(path.string(), audio);
    return path;
}

// Returns an empty string when the files agree and otherwise a description, so that an EXPECT_EQ
// with "" prints where they part.
std::string sameSamples(const fs::path& a, const fs::path& b) {
    const Audio x = readAudio(a.string());
    const Audio y = readAudio(b.string());
    // The sample count is not enough: 1 channel of 96000 frames and 2 channels of 48000 hold
    // equally many samples.
    if (x.channels != y.channels || x.samples.size() != y.samples.size()) {
        return "shapes differ: " + std::to_string(x.channels) + "x" + std::to_string(x.frames()) + " and " +
               std::to_string(y.channels) + "x" + std::to_string(y.frames());
    }
    for (std::size_t i = 0; i < x.samples.size(); ++i) {
        // Compares the bytes, not the values: == would take 0.0 and -0.0 for the same, and would
        // call two identical NaNs different.
        if (std::memcmp(&x.samples[i], &y.samples[i], sizeof(float)) != 0) {
            return "first difference at sample " + std::to_string(i) + ": " + std::to_string(x.samples[i]) + " and " +
                   std::to_string(y.samples[i]);
        }
    }
    return {};
}

// The ports as the installed plug-in describes them.
Lv2Ports portsOf(const fs::path& bundle, const std::string& name) {
    PluginLibrary library;
    // EXPECT rather than ASSERT, because ASSERT returns without a value and this function has one
    // to return.
    EXPECT_TRUE(library.attach((bundle / (name + ".so")).string()));
    return describeLv2Ports(*library.newEffect());
}

// Each preset's port numbers as a host reads them: the triples of
// presets.ttl, through sordi.
std::map<std::string, std::vector<std::pair<std::string, std::string>>> presetValues(const fs::path& bundle,
                                                                                     const fs::path& lv2Path) {
    const RunResult triples = runHost({"sordi", (bundle / "presets.ttl").string()}, lv2Path);
    EXPECT_EQ(triples.status, 0) << triples.err;
    // A port's preset, symbol and value arrive as separate triples in whatever order sordi prints
    // them, so each goes into its own map under the blank node and they are joined after the loop.
    std::map<std::string, std::string> portOf, symbolOf, valueOf;  // blank node -> preset, symbol, value
    std::istringstream lines(triples.out);
    for (std::string line; std::getline(lines, line);) {
        std::istringstream words(line);
        std::string subject, predicate, object;
        // Reading by words keeps the object up to its first space, which is enough for symbols and
        // numbers.
        words >> subject >> predicate >> object;
        if (predicate == "<http://lv2plug.in/ns/lv2core#port>") portOf[object] = subject;
        const std::size_t close = object.find('"', 1);
        // Takes the text between the quotes and drops a datatype behind them: for "350"^^<type>
        // the closing quote is at 4, so three characters from 1 give 350. The size check keeps
        // substr from throwing on a line with no object.
        const std::string literal = object.size() > 1 ? object.substr(1, close - 1) : "";
        if (predicate == "<http://lv2plug.in/ns/lv2core#symbol>") symbolOf[subject] = literal;
        if (predicate == "<http://lv2plug.in/ns/ext/presets#value>") valueOf[subject] = literal;
    }
    std::map<std::string, std::vector<std::pair<std::string, std::string>>> presets;
    // The pairs come out in the order of the blank nodes' names, not of the ports, which is why
    // each value travels with its symbol.
    for (const auto& [node, preset] : portOf) presets[preset].emplace_back(symbolOf[node], valueOf[node]);
    return presets;
}

// Installs the example bundles once for the whole suite, since the tests read them without
// changing them. A null folder_ means nothing was installed, and SetUp then skips the test before
// bundle() or lv2Path() can dereference it.
class Lv2Hosts : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
#ifdef MORVANE_SANITIZED
        return;
#endif
        if (!haveHosts()) return;
        folder_ = new TempDir;
        for (const std::string& name : exampleNames()) {
            const RunResult run =
                runDlx({"install", example(name), "--name", name, "--format", "lv2", "--dir", folder_->path()});
            ASSERT_EQ(run.status, 0) << name << ": " << run.err;
        }
    }
    static void TearDownTestSuite() {
        delete folder_;
        folder_ = nullptr;
    }
    void SetUp() override {
#ifdef MORVANE_SANITIZED
        GTEST_SKIP() << "the hosts load the plug-in without the sanitizers' runtime";
#endif
        if (!folder_) GTEST_SKIP() << "lv2apply, lv2_validate, lv2info or sordi is missing (scripts/setup.sh)";
    }
    static fs::path bundle(const std::string& name) { return folder_->path() / (name + ".lv2"); }
    static const fs::path& lv2Path() { return folder_->path(); }

    static TempDir* folder_;
};

TempDir* Lv2Hosts::folder_ = nullptr;

TEST_F(Lv2Hosts, EveryExampleBundleValidates) {
    for (const std::string& name : exampleNames()) {
        std::vector<std::string> command = {"lv2_validate"};
        for (const char* file : {"manifest.ttl", "presets.ttl"}) command.push_back((bundle(name) / file).string());
        command.push_back((bundle(name) / (name + ".ttl")).string());
        const RunResult run = runHost(command, lv2Path());
        EXPECT_EQ(run.status, 0) << name << ":\n" << run.out << run.err;
        EXPECT_NE((run.out + run.err).find("Found 0 errors"), std::string::npos) << name << ":\n" << run.out << run.err;
        EXPECT_EQ((run.out + run.err).find("warning"), std::string::npos) << name << ":\n" << run.out << run.err;
    }
}

// A number set in the middle third of each port's range (a whole number
// where the range is wide), or a list's last entry by name for VST 2.
struct SetValue {
    // One setting in the form each side takes: symbol and number go to lv2apply, typed goes to dlx
    // --set. For a list, number is the entry's index and typed its name; otherwise both are the
    // same text.
    std::string symbol, number, typed;
};

// Gives one value per control port in the order of ports.controls; the caller pairs the two by
// index, so no port may be left out here.
std::vector<SetValue> valuesToSet(const Lv2Ports& ports) {
    std::vector<SetValue> values;
    for (const Lv2ControlPort& port : ports.controls) {
        SetValue v;
        v.symbol = port.symbol;
        if (port.info.list) {
            const std::size_t last = port.info.entries.size() - 1;
            v.number = std::to_string(last);
            v.typed = port.info.entries[last];
        } else {
            const double span = port.maximum - port.minimum;
            double n = port.minimum + span * 0.35;
            // A range of 20 to 1000 gives 20 + 343 = 363, a whole number; a range of -1 to 1 gives
            // -1 + 0.7 = -0.3, kept to one decimal. Short numbers pass through %g and its six
            // digits unchanged.
            n = span > 10 ? std::round(n) : std::round(n * 10) / 10;
            char text[32];
            std::snprintf(text, sizeof text, "%g", n);
            v.number = v.typed = text;
            // The same float typed and read by the host, so the comparison is fair.
            float typed = 0.0f;
            EXPECT_TRUE(parseNumber(text, typed));
            EXPECT_EQ(typed, std::strtof(text, nullptr)) << text;
        }
        values.push_back(v);
    }
    return values;
}

TEST_F(Lv2Hosts, PlaysBitForBitLikeVst2AtDefaultsSetValuesAndPresets) {
    TempDir work;
    for (const std::string& name : exampleNames()) {
        const nlohmann::json json = readJson(example(name));
        // A design that does not state its inputs gets one channel of noise.
        const fs::path input = writeNoise(work / (name + "-in.wav"), json.value("inputs", 1));
        const Lv2Ports ports = portsOf(bundle(name), name);
        const std::string uri = lv2PluginUri(ports.uniqueId);
        // Renders the same input through both plug-ins and compares the files. An ASSERT in here
        // leaves the lambda, not the test, so the remaining comparisons still run. The name in
        // `what` goes into the file names and must differ between calls for one example.
        auto compare = [&](const std::string& what, std::vector<std::string> lv2Extra,
                           std::vector<std::string> vstExtra) {
            const fs::path lv2 = work / (name + "-" + what + "-lv2.wav");
            const fs::path vst = work / (name + "-" + what + "-vst.wav");
            std::vector<std::string> apply = {"lv2apply", "-i", input.string(), "-o", lv2.string()};
            apply.insert(apply.end(), lv2Extra.begin(), lv2Extra.end());
            apply.push_back(uri);
            const RunResult played = runHost(apply, lv2Path());
            ASSERT_EQ(played.status, 0) << name << " " << what << ": " << played.err;
            std::vector<std::string> render = {"render", example(name), "-i", input.string(), "-o", vst.string(), "-q"};
            render.insert(render.end(), vstExtra.begin(), vstExtra.end());
            const RunResult rendered = runDlx(render);
            ASSERT_EQ(rendered.status, 0) << name << " " << what << ": " << rendered.err;
            EXPECT_EQ(sameSamples(lv2, vst), "") << name << " " << what;
        };
        compare("defaults", {}, {});

        std::vector<std::string> lv2Set, vstSet;
        const std::vector<SetValue> values = valuesToSet(ports);
        for (std::size_t i = 0; i < values.size(); ++i) {
            lv2Set.insert(lv2Set.end(), {"-c", values[i].symbol, values[i].number});
            vstSet.insert(vstSet.end(), {"--set", ports.controls[i].info.name + "=" + values[i].typed});
        }
        compare("set", lv2Set, vstSet);
        // Two plug-ins that both ignored their settings would still agree, so the set values must
        // also change the sound against the defaults.
        EXPECT_NE(sameSamples(work / (name + "-defaults-vst.wav"), work / (name + "-set-vst.wav")), "")
            << name << ": the numbers set changed nothing";

        const auto presets = presetValues(bundle(name), lv2Path());
        ASSERT_EQ(presets.size(), ports.programNames.size()) << name;
        for (std::size_t k = 0; k < ports.programNames.size(); ++k) {
            // The keys are subjects as sordi printed them, with angle brackets around the URI.
            const auto found = presets.find("<" + lv2PresetUri(ports, k) + ">");
            ASSERT_NE(found, presets.end()) << name << " preset " << k;
            // A preset must give a number for each control port; one left out would play at its
            // default in lv2apply.
            ASSERT_EQ(found->second.size(), ports.controls.size()) << name << " preset " << k;
            std::vector<std::string> lv2Preset;
            for (const auto& [symbol, value] : found->second) lv2Preset.insert(lv2Preset.end(), {"-c", symbol, value});
            // The index k counts from 0 and names the same program on both sides: by its URI for
            // LV2, by -p for dlx render.
            compare("preset" + std::to_string(k), lv2Preset, {"-p", std::to_string(k)});
        }
    }
}

TEST_F(Lv2Hosts, InfoListsPortsWithUnitsScalePointsAndEveryProgramAsAPreset) {
    const RunResult info = runHost({"lv2info", "urn:morvane:effect:4d764662"}, lv2Path());
    ASSERT_EQ(info.status, 0) << info.err;
    // These are matched as plain text, so the runs of spaces must be those of lv2info's own
    // columns.
    for (const char* shown : {"Name:              Morvane Filter Bank", "Warm Low", "Thin High", "Telephone", "Notch",
                              "0 = \"Low-pass\"", "3 = \"Notch\"", "2 = \"Hot\"", "Symbol:      Cutoff",
                              "Maximum:     22050.000000", "Default:     600.000000", "lv2core#enumeration"}) {
        EXPECT_NE(info.out.find(shown), std::string::npos) << shown << " in:\n" << info.out;
    }
    // lv2info prints no units; the triples a host reads them from:
    const RunResult triples = runHost({"sordi", (bundle("programs") / "programs.ttl").string()}, lv2Path());
    for (const char* unit : {"units#hz", "units#pc", "units#db"}) {
        EXPECT_NE(triples.out.find(std::string("<http://lv2plug.in/ns/extensions/") + unit + ">"), std::string::npos)
            << unit;
    }
}

TEST_F(Lv2Hosts, LoadFailuresInAHostShowTheirMessage) {
    TempDir alone;
    const fs::path spoilt = alone / "echo.lv2";
    // Works on a copy, because the installed bundle is shared with the other tests.
    fs::copy(bundle("echo"), spoilt);
    // Replaces the design alone; echo.ttl still describes the ports of the old one, and that
    // mismatch is what the plug-in must report.
    const RunResult built = runDlx({"build", std::string(MORVANE_FIXTURES_DIR) + "/lv2/echo-feedback-plain.json", "-o",
                                    (spoilt / "echo.sX").string()});
    ASSERT_EQ(built.status, 0) << built.err;
    const fs::path input = writeNoise(alone / "in.wav", 1);
    RunResult run =
        runHost({"lv2apply", "-i", input.string(), "-o", (alone / "out.wav").string(), "urn:morvane:effect:4d764563"},
                alone.path());
    // lv2apply goes on with the null instance it was given and ends badly:
    // its own fault; ours is the message before it.
    EXPECT_NE(run.status, 0);
    EXPECT_NE(run.err.find("its design echo.sX no longer fits echo.ttl: port 1 is Feedback (a number, percent)"),
              std::string::npos)
        << run.err;

    // Second case: with the design gone altogether, the message is the one for a file that cannot
    // be opened, followed by its full path.
    fs::remove(spoilt / "echo.sX");
    run = runHost({"lv2apply", "-i", input.string(), "-o", (alone / "out.wav").string(), "urn:morvane:effect:4d764563"},
                  alone.path());
    EXPECT_NE(run.status, 0);
    EXPECT_NE(run.err.find("Can't open file\n" + (spoilt / "echo.sX").string()), std::string::npos) << run.err;
}

}  // namespace
}  // namespace morvane::dlx::test
