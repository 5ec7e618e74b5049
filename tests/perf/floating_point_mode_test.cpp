// The callbacks flush subnormals while they run, so a decaying tail costs no
// more than music, and hand the host its floating-point mode back.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "engine/executor.h"
#include "modules/module_classes.h"
#include "modules/output_stage.h"
#include "network/registers.h"
#include "tests/kit/designs.h"
#include "plugin/effect_object.h"

#if defined(__SSE__) || defined(_M_X64)
#include <xmmintrin.h>

namespace morvane::test {
namespace {

constexpr std::int32_t Block = 480;

std::int32_t subnormalsIn(const float* values, std::size_t count) {
    std::int32_t found = 0;
    for (std::size_t i = 0; i < count; ++i) found += std::fpclassify(values[i]) == FP_SUBNORMAL;
    return found;
}

class Tail {
public:
    Tail() : effect_(bench::loadBytes(bench::tailDesign().bytes())), in_(Block), out_(Block) {
        effect_.resume(48000.0f);
    }

    // A quarter second of full-scale noise, then `seconds` of silence; the
    // callback, or the bare frame loop in the thread's own mode.
    std::int32_t play(float seconds, bool callback) {
        bench::Noise noise(3);
        std::int32_t subnormalOutputs = 0;
        const auto frames = static_cast<std::int32_t>((0.25f + seconds) * 48000.0f);
        for (std::int32_t done = 0; done < frames; done += Block) {
            if (done < 12000) {
                noise.fill(in_.data(), in_.size());
            } else {
                std::fill(in_.begin(), in_.end(), 0.0f);
            }
            if (callback) {
                float* inputs[1] = {in_.data()};
                float* outputs[1] = {out_.data()};
                effect_.render(inputs, outputs, Block);
            } else {
                bareFrames();
            }
            subnormalOutputs += subnormalsIn(out_.data(), out_.size());
        }
        return subnormalOutputs;
    }

    std::int32_t subnormalsInLine() {
        const auto& delay = static_cast<const DelayModule&>(*effect_.design().module(3));
        return subnormalsIn(delay.buffer, delay.bufferLength);
    }

    EffectObject& effect() { return effect_; }

private:
    void bareFrames() {
        Design& design = effect_.design();
        auto* out = static_cast<OutModule*>(design.module(1));
        for (std::int32_t i = 0; i < Block; ++i) {
            design.registers.outputLeft = 0.0f;
            design.registers.inputLeft = in_[static_cast<std::size_t>(i)];
            runOperations(design.registers, design.operations);
            out_[static_cast<std::size_t>(i)] = OutputStage(out, design.registers.outputLeft);
        }
    }

    EffectObject effect_;
    std::vector<float> in_, out_;
};

TEST(FloatingPointMode, DecayingTailFlushesToZeroInTheCallbacks) {
    // The same tail without the callback's mode sinks into subnormals: the
    // case is real.
    Tail bare;
    bare.play(3.0f, false);
    EXPECT_GT(bare.subnormalsInLine(), 0);

    Tail flushed;
    EXPECT_EQ(flushed.play(3.0f, true), 0);
    EXPECT_EQ(flushed.subnormalsInLine(), 0);
}

TEST(FloatingPointMode, CallbacksGiveTheHostItsModeBack) {
    const unsigned original = _mm_getcsr();
    // The usual mode, a host that flushes already, and one that rounds
    // toward zero with a sticky flag raised.
    for (const unsigned host : {0x1F80u, 0x9FC0u, 0x7F81u}) {
        SCOPED_TRACE(host);
        Tail tail;
        std::vector<float> in(Block, 0.5f), out(Block, 0.0f);
        float* inputs[1] = {in.data()};
        float* outputs[1] = {out.data()};
        _mm_setcsr(host);
        tail.effect().render(inputs, outputs, Block);
        const unsigned afterReplacing = _mm_getcsr();
        tail.effect().renderAdding(inputs, outputs, Block);
        const unsigned afterProcess = _mm_getcsr();
        _mm_setcsr(original);
        EXPECT_EQ(afterReplacing, host);
        EXPECT_EQ(afterProcess, host);
    }
}

}  // namespace
}  // namespace morvane::test

#endif
