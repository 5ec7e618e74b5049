// The hand-fused loops the benchmark compares the engine against (the echo
// and the auto-wah examples) must compute the engine's samples bit for bit,
// or the comparison means nothing.
#include <gtest/gtest.h>

#include <bit>
#include <cstring>
#include <functional>
#include <limits>
#include <string>
#include <utility>
#include <vector>

#include "bench/fused_autowah.h"
#include "tests/kit/designs.h"
#include "bench/fused_echo.h"
#include "plugin/effect_object.h"
#include "tests/kit/captured_messages.h"

namespace morvane::test {
namespace {

#if defined(MORVANE_EXAMPLE_DESIGNS)

std::vector<std::uint8_t> exampleBytes(const char* name) {
    for (bench::DesignFile& file : bench::designFilesIn(MORVANE_EXAMPLE_DESIGNS)) {
        if (file.name == name) return std::move(file.bytes);
    }
    return {};
}

std::int32_t parameterNamed(const EffectObject& effect, const char* name) {
    for (std::int32_t p = 0; p < effect.parameterCount(); ++p) {
        char text[64] = {};
        effect.getParameterName(p, text, sizeof text);
        if (std::strcmp(text, name) == 0) return p;
    }
    return -1;
}

struct Setting {
    const char* parameter;
    float value;
};

struct Case {
    const char* name;
    std::vector<Setting> before;   // applied after resume
    std::vector<Setting> halfway;  // applied between two blocks in the middle
    // Settings (0..7) and switches (8..15) of module 2, the delay or the
    // filter, stored as a file may hold them, past the parameters' ranges.
    std::vector<std::pair<int, float>> stored = {};
    bool infinity = false;  // one infinite input sample early on
};

// A fused loop under test: made from the playing design, then fed block by
// block alongside it.
using Process = std::function<void(const float*, float*, std::int32_t)>;
using MakeFused = std::function<std::vector<Process>(const Design&)>;

// Runs the engine and every fused form over `total` frames in blocks of
// 1 to 1036 frames, changing parameters halfway, and expects equal bits.
void expectSameSamples(const std::vector<std::uint8_t>& bytes, const Case& c, std::int32_t total,
                       bool (*fits)(const Design&), const MakeFused& make) {
    std::unique_ptr<Design> design = bench::loadBytes(bytes);
    ASSERT_NE(design, nullptr);
    EffectObject effect(std::move(design));
    effect.resume(44100.0f);
    ASSERT_TRUE(fits(effect.design()));
    for (const Setting& s : c.before) {
        const std::int32_t p = parameterNamed(effect, s.parameter);
        ASSERT_GE(p, 0) << s.parameter;
        effect.setParameter(p, s.value);
    }
    for (const auto& [index, value] : c.stored) {
        Module& module = *effect.design().module(2);
        if (index < 8) {
            module.storeSetting(index, value);
        } else {
            module.storeSwitch(index - 8, static_cast<std::uint8_t>(value));
        }
    }
    std::vector<Process> fused = make(effect.design());

    bench::Noise noise(11);
    std::vector<float> in(1100), engineOut(1100);
    std::vector<std::vector<float>> fusedOut(fused.size(), std::vector<float>(1100));
    float* inputs[1] = {in.data()};
    float* outputs[1] = {engineOut.data()};
    bool changed = false;
    std::int32_t sounding = 0;
    std::vector<std::int32_t> mismatches(fused.size(), 0), firstMismatch(fused.size(), -1);
    std::int32_t done = 0;
    for (std::int32_t block = 1; done < total; block = block % 1000 + 37) {
        if (!changed && done >= total / 2) {
            for (const Setting& s : c.halfway) effect.setParameter(parameterNamed(effect, s.parameter), s.value);
            changed = true;
        }
        noise.fill(in.data(), static_cast<std::size_t>(block));
        if (c.infinity && done == 1) in[0] = std::numeric_limits<float>::infinity();
        effect.render(inputs, outputs, block);
        for (std::size_t f = 0; f < fused.size(); ++f) fused[f](in.data(), fusedOut[f].data(), block);
        for (std::int32_t i = 0; i < block; ++i) {
            sounding += engineOut[i] != 0.0f;
            for (std::size_t f = 0; f < fused.size(); ++f) {
                if (std::bit_cast<std::uint32_t>(engineOut[i]) != std::bit_cast<std::uint32_t>(fusedOut[f][i])) {
                    if (firstMismatch[f] < 0) firstMismatch[f] = done + i;
                    ++mismatches[f];
                }
            }
        }
        done += block;
    }
    EXPECT_GT(sounding, total / 2);
    for (std::size_t f = 0; f < fused.size(); ++f) {
        EXPECT_EQ(mismatches[f], 0) << "form " << f << ", first at frame " << firstMismatch[f];
    }
}

TEST(FusedLoops, EchoComputesTheEngineSamplesBitForBit) {
    const std::vector<std::uint8_t> bytes = exampleBytes("echo");
    ASSERT_FALSE(bytes.empty()) << "the build did not produce echo.dlX";

    const std::vector<Case> cases = {
        {"as designed", {}, {}},
        // Full feedback on a full-scale input drives the feedback clip.
        {"full feedback", {{"Feedback", 1.0f}}, {}},
        {"dry off, loud echo", {{"Dry", 0.0f}, {"Echo Level", 1.0f}}, {}},
        {"shortest time", {{"Time", 0.0f}}, {}},
        // No delay at all, and the whole line: each frame reads what the
        // frame before stored one word ahead.
        {"no delay", {}, {}, {{0, 0.0f}}},
        {"the whole line", {}, {}, {{0, 1.0f}}},
        // A shorter time reads the copies stored past the write position.
        {"changes while playing", {}, {{"Time", 0.9f}, {"Feedback", 0.8f}, {"Dry", 0.0f}}},
        {"shorter while playing", {}, {{"Time", 0.02f}}},
        {"an infinite input sample", {{"Feedback", 1.0f}}, {}, {}, true},
    };

    CapturedMessages messages;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Form 0 reads the settings per block, form 1 per frame.
        const auto make = [](const Design& design) {
            auto hoisted = std::make_shared<bench::FusedEcho>(design);
            auto perFrame = std::make_shared<bench::FusedEcho>(design);
            return std::vector<Process>{
                [hoisted](const float* in, float* out, std::int32_t n) { hoisted->process(in, out, n); },
                [perFrame](const float* in, float* out, std::int32_t n) {
                    perFrame->process(in, out, n, bench::FusedEcho::Form::PerFrame);
                }};
        };
        // Longer than the whole line, so reads wrap and meet their own
        // feedback several times.
        std::unique_ptr<Design> probe = bench::loadBytes(bytes);
        ASSERT_NE(probe, nullptr);
        EffectObject sized(std::move(probe));
        sized.resume(44100.0f);
        const auto& delay = static_cast<const DelayModule&>(*sized.design().module(2));
        const std::int32_t total = static_cast<std::int32_t>(delay.bufferLength) + 50000;
        expectSameSamples(bytes, c, total, bench::FusedEcho::fits, make);
    }
    EXPECT_EQ(messages.size(), 0u);
}

TEST(FusedLoops, AutowahComputesTheEngineSamplesBitForBit) {
    const std::vector<std::uint8_t> bytes = exampleBytes("autowah");
    ASSERT_FALSE(bytes.empty()) << "the build did not produce autowah.dlX";

    const std::vector<Case> cases = {
        {"as designed", {}, {}},
        // Full sensitivity and range sweep the cutoff to the top; full
        // resonance on loud noise leans on the limiter.
        {"wide open", {{"Sensitivity", 1.0f}, {"Range", 1.0f}, {"Resonance", 1.0f}}, {}},
        {"no modulation", {{"Range", 0.0f}}, {}},
        {"high-pass", {}, {}, {{12, 1.0f}}},
        {"band-pass", {}, {}, {{12, 2.0f}}},
        {"band-reject", {{"Resonance", 0.9f}}, {}, {{12, 3.0f}}},
        {"cutoff falls with the envelope", {{"Range", 0.5f}}, {}, {{0, 0.6f}, {10, 1.0f}}},
        {"changes while playing", {}, {{"Attack", 0.9f}, {"Release", 0.01f}, {"Resonance", 0.2f}}},
        // The ladder starts again from rest.
        {"an infinite input sample", {}, {}, {}, true},
    };

    CapturedMessages messages;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto make = [](const Design& design) {
            auto fused = std::make_shared<bench::FusedAutowah>(design);
            return std::vector<Process>{
                [fused](const float* in, float* out, std::int32_t n) { fused->process(in, out, n); }};
        };
        expectSameSamples(bytes, c, 100000, bench::FusedAutowah::fits, make);
    }
    EXPECT_EQ(messages.size(), 0u);
}

#else

TEST(FusedLoops, EchoComputesTheEngineSamplesBitForBit) {
    GTEST_SKIP() << "this build has no dlx tool to build the example designs";
}

#endif

}  // namespace
}  // namespace morvane::test
