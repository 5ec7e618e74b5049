// The hand-fused echo loop the benchmark compares the engine against must
// compute the engine's samples bit for bit, or the comparison means nothing.
#include <gtest/gtest.h>

#include <bit>
#include <cstring>
#include <string>
#include <vector>

#include "bench/designs.h"
#include "bench/fused_echo.h"
#include "shell/effect_object.h"
#include "tests/support/captured_messages.h"

namespace morvane::test {
namespace {

#if defined(MORVANE_EXAMPLE_DESIGNS)

std::vector<std::uint8_t> echoBytes() {
    for (bench::DesignFile& file : bench::designFilesIn(MORVANE_EXAMPLE_DESIGNS)) {
        if (file.name == "echo") return std::move(file.bytes);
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
    std::vector<Setting> before;  // applied after resume
    std::vector<Setting> halfway;  // applied between two blocks in the middle
};

TEST(FusedEcho, ComputesTheEngineSamplesBitForBit) {
    const std::vector<std::uint8_t> bytes = echoBytes();
    ASSERT_FALSE(bytes.empty()) << "the build did not produce echo.dlX";

    const std::vector<Case> cases = {
        {"as designed", {}, {}},
        // Full feedback on a full-scale input drives the feedback clip.
        {"full feedback", {{"Feedback", 1.0f}}, {}},
        {"dry off, loud echo", {{"Dry", 0.0f}, {"Echo Level", 1.0f}}, {}},
        {"shortest time", {{"Time", 0.0f}}, {}},
        {"changes while playing", {}, {{"Time", 0.9f}, {"Feedback", 0.8f}, {"Dry", 0.0f}}},
    };

    CapturedMessages messages;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::unique_ptr<Design> design = bench::loadBytes(bytes);
        ASSERT_NE(design, nullptr);
        EffectObject effect(std::move(design));
        effect.resume(44100.0f);
        ASSERT_TRUE(bench::FusedEcho::fits(effect.design()));
        for (const Setting& s : c.before) {
            const std::int32_t p = parameterNamed(effect, s.parameter);
            ASSERT_GE(p, 0) << s.parameter;
            effect.setParameter(p, s.value);
        }
        bench::FusedEcho hoisted(effect.design());
        bench::FusedEcho perFrame(effect.design());

        // Longer than the whole line, so reads wrap and meet their own
        // feedback several times.
        const auto& delay = static_cast<const DelayModule&>(*effect.design().module(2));
        const std::int32_t total = static_cast<std::int32_t>(delay.bufferLength) + 50000;
        bench::Noise noise(11);
        std::vector<float> in(1100), engineOut(1100), hoistedOut(1100), perFrameOut(1100);  // 1 to 1036 frames
        float* inputs[1] = {in.data()};
        float* outputs[1] = {engineOut.data()};
        bool changed = false;
        std::int32_t sounding = 0;
        std::int32_t mismatches[2] = {0, 0};
        std::int32_t firstMismatch[2] = {-1, -1};
        std::int32_t done = 0;
        for (std::int32_t block = 1; done < total; block = block % 1000 + 37) {
            if (!changed && done >= total / 2) {
                for (const Setting& s : c.halfway) effect.setParameter(parameterNamed(effect, s.parameter), s.value);
                changed = true;
            }
            noise.fill(in.data(), static_cast<std::size_t>(block));
            effect.render(inputs, outputs, block);
            hoisted.process(in.data(), hoistedOut.data(), block);
            perFrame.process(in.data(), perFrameOut.data(), block, bench::FusedEcho::Form::PerFrame);
            for (std::int32_t i = 0; i < block; ++i) {
                sounding += engineOut[i] != 0.0f;
                const float* fused[2] = {hoistedOut.data(), perFrameOut.data()};
                for (int f = 0; f < 2; ++f) {
                    if (std::bit_cast<std::uint32_t>(engineOut[i]) != std::bit_cast<std::uint32_t>(fused[f][i])) {
                        if (firstMismatch[f] < 0) firstMismatch[f] = done + i;
                        ++mismatches[f];
                    }
                }
            }
            done += block;
        }
        EXPECT_GT(sounding, total / 2);
        EXPECT_EQ(mismatches[0], 0) << "settings per block, first at frame " << firstMismatch[0];
        EXPECT_EQ(mismatches[1], 0) << "settings per frame, first at frame " << firstMismatch[1];
    }
    EXPECT_EQ(messages.size(), 0u);
}

#else

TEST(FusedEcho, ComputesTheEngineSamplesBitForBit) {
    GTEST_SKIP() << "this build has no dlx tool to build the echo example";
}

#endif

}  // namespace
}  // namespace morvane::test
