// The worked examples of docs/modules.md ("How signals combine"), each
// rendered through the plug-in with the figures the text gives.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "tests/dlx/tool_harness.h"

namespace morvane::dlx::test {
namespace {

using nlohmann::json;

// One design and the constant signal sent through it. The modules and wires are JSON text, so a
// case reads as it would in a design file; each wire is a pair of [module, socket] ends, the
// source first. Both vectors hold one value per channel, so their length has to equal channels.
struct Example {
    const char* name;
    int channels;  // of the design and of its input
    const char* modules;  // after IN and OUT (OUT levels 0.25)
    const char* wires;
    std::vector<float> input;   // one frame, held
    std::vector<float> output;  // the frame that comes out
};

TEST(DlxReference, TheWorkedExamplesSoundAsWritten) {
    // The figures treat 0.25 as unity for the OUT level and the follower's gain: 0.5 comes out as
    // 0.5. Two branches of 0.2 add up to 0.4. With boost, 0.2 x 0.5 comes out four times as large,
    // 0.4. With invert-right, volume 0.25 gives the left 0.4 x 0.25 = 0.1 and the right 0.4 x 0.75
    // = 0.3.
    const std::vector<Example> examples = {
        {"IN outputs are branches", 1, "[]", R"([[["in", "0"], ["out", "1"]], [["in", "1"], ["out", "2"]]])", {0.2f},
         {0.4f}},
        {"VCA volume with boost", 1, R"([{"name": "amp", "type": "VCA", "settings": {"volume": 0.5}, "switches": {"boost": "on"}}])",
         R"([[["in", "0"], ["amp", "In"]], [["amp", "Out"], ["out", "1"]]])", {0.2f}, {0.4f}},
        {"VCA pan law", 2,
         R"([{"name": "amp", "type": "VCA", "settings": {"volume": 0.25}, "switches": {"invert-right": "on"}}])",
         R"([[["in", "0"], ["amp", "In"]], [["amp", "Out"], ["out", "1"]]])", {0.4f, 0.4f}, {0.1f, 0.3f}},
        {"follower at unity gain", 1,
         R"([{"name": "env", "type": "Env.Fol.", "settings": {"gain": 0.25, "attack": 0, "release": 0, "threshold": 0}}])",
         R"([[["in", "0"], ["env", "In"]], [["env", "Envelope"], ["out", "1"]]])", {0.5f}, {0.5f}},
        {"follower kept within 1", 1,
         R"([{"name": "env", "type": "Env.Fol.", "settings": {"gain": 0.5, "attack": 0, "release": 0, "threshold": 0}}])",
         R"([[["in", "0"], ["env", "In"]], [["env", "Envelope"], ["out", "1"]]])", {0.5f}, {1.0f}},
    };
    TempDir dir;
    for (const Example& e : examples) {
        SCOPED_TRACE(e.name);
        // The parameter repeats the 0.25 that level-1 already has, so whichever of the two the
        // tool applies last, the level is the same.
        json design = {{"effect", "Example"},
                       {"product", "Example"},
                       {"vendor", "Morvane"},
                       {"uniqueId", "MvEx"},
                       {"inputs", e.channels},
                       {"outputs", e.channels},
                       {"modules", json::array({{{"name", "in"}, {"type", "IN"}},
                                                {{"name", "out"},
                                                 {"type", "OUT"},
                                                 {"settings", {{"level-1", 0.25}, {"level-2", 0.25}}}}})},
                       {"wires", json::parse(e.wires)},
                       {"parameters", json::array({{{"name", "Level"},
                                                    {"kind", "Plain"},
                                                    {"value", 0.25},
                                                    {"targets", json::array({{{"module", "out"}, {"setting", "level-1"}}})}}})}};
        // Appended behind IN and OUT; the wires find modules by name, not by position.
        for (const json& module : json::parse(e.modules)) design["modules"].push_back(module);
        writeText(dir / "example.json", design.dump());
        Audio input;
        input.channels = e.channels;
        // Samples are interleaved, so appending the whole frame 64 times holds each channel at its
        // value.
        for (int frame = 0; frame < 64; ++frame) input.samples.insert(input.samples.end(), e.input.begin(), e.input.end());
        writeAudio((dir / "in.wav").string(), input);
        RunResult run = runDlx({"render", dir / "example.json", "-i", dir / "in.wav", "-o", dir / "out.wav", "-q"});
        ASSERT_EQ(run.status, 0) << run.err;
        const Audio out = readAudio((dir / "out.wav").string());
        ASSERT_EQ(out.channels, e.channels);
        ASSERT_EQ(out.frames(), 64u);
        // Frame 32 lies in the middle of the held signal. For two channels its samples are at 64
        // and 65.
        for (int c = 0; c < e.channels; ++c) EXPECT_FLOAT_EQ(out.samples[32 * e.channels + c], e.output[c]) << "channel " << c;
    }
}

}  // namespace
}  // namespace morvane::dlx::test
