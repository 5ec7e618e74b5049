// The auto-wah example written out by hand: IN -> envelope follower, whose
// level moves the cutoff of a ladder filter on the same input -> OUT, as one
// loop with the settings read once per block. The follower runs before the
// filter in each frame, as the operation list has it, so the filter sees
// this frame's envelope. The single-precision steps are those of the
// follower, the filter, OUT and the output stage, one for one; its samples
// must equal the engine's bit for bit.
#pragma once

#include <bit>
#include <cmath>
#include <cstdint>

#if defined(__SSE__) || defined(_M_X64)
#include <xmmintrin.h>
#endif

#include "design/design.h"
#include "modules/signal_math.h"
#include "network/module_catalogue.h"
#include "modules/module_classes.h"

namespace morvane::bench {

class FusedAutowah {
public:
    // The shape the loop is written for: IN output 1 into a follower whose
    // envelope drives the Frequency input of a VCF fed from IN output 0,
    // whose output feeds an OUT input; no Q modulation, no muted IN output,
    // no dither or soft clip on OUT; one input, one output.
    static bool fits(const Design& design) {
        const Module* in = design.module(0);
        const Module* out = design.module(1);
        const Module* filter = design.module(2);
        const Module* follower = design.module(3);
        if (design.moduleCount() != 4 || !in || !out || !filter || !follower) return false;
        if (in->type != static_cast<std::int8_t>(ModuleType::In) ||
            out->type != static_cast<std::int8_t>(ModuleType::Out) ||
            filter->type != static_cast<std::int8_t>(ModuleType::Vcf) ||
            follower->type != static_cast<std::int8_t>(ModuleType::EnvFol)) {
            return false;
        }
        if (design.header.inputCount != 1 || design.header.outputCount != 1) return false;
        for (int n = 2; n < 8; ++n) {
            if (in->linked(n)) return false;
        }
        if (!in->linked(0) || in->pin(0)->link != filter->pin(0)) return false;
        if (!in->linked(1) || in->pin(1)->link != follower->pin(0)) return false;
        if (!follower->linked(1) || follower->pin(1)->link != filter->pin(2)) return false;
        if (!filter->linked(1) || filter->pin(1)->link->owner != out || filter->linked(3)) return false;
        if (out->switchValue(0) || out->switchValue(1)) return false;
        return in->switchValue(0) == 0 && in->switchValue(1) == 0;
    }

    // Starts from rest, as the modules do after resume.
    explicit FusedAutowah(const Design& design)
        : out_(*design.module(1)),
          filter_(*design.module(2)),
          follower_(*design.module(3)),
          outInput_(filter_.pin(1)->linkPin) {}

    void process(const float* in, float* out, std::int32_t frames) {
        [[maybe_unused]] const FlushSubnormals flush{};
        switch (filter_.switchValue(4) & 3u) {
        case 0:
            run<0>(in, out, frames);
            break;
        case 1:
            run<1>(in, out, frames);
            break;
        case 2:
            run<2>(in, out, frames);
            break;
        default:
            run<3>(in, out, frames);
            break;
        }
    }

private:
    class FlushSubnormals {
    public:
#if defined(__SSE__) || defined(_M_X64)
        FlushSubnormals() : saved_(_mm_getcsr()) { _mm_setcsr(saved_ | 0x8040u); }
        ~FlushSubnormals() { _mm_setcsr(saved_); }

    private:
        unsigned saved_;
#endif
    };

    static constexpr float LevelFloor = 1e-05f;
    static constexpr float LimiterCubic = -0.166667f;

    template <unsigned Mode>
    void run(const float* in, float* out, std::int32_t frames) {
        const float threshold = follower_.setting(0);
        const float attack = follower_.setting(3);
        const float release = follower_.setting(4);
        const float gain = follower_.setting(5) * 4.0f;
        const float base = filter_.setting(0);
        const float depth = filter_.setting(2);
        const bool invert = filter_.switchValue(2) != 0;
        const float r = filter_.setting(1);
        const int input = outInput_ < 8 ? outInput_ : 0;
        const bool muted = input > 1 && out_.switchValue(input) != 0;
        const float outLevel = out_.setting(input);

        float level = level_;
        float s0 = state_[0], s1 = state_[1], s2 = state_[2], s3 = state_[3], s4 = state_[4];

        for (std::int32_t i = 0; i < frames; ++i) {
            const float x = in[i];

            // Follower.
            float a = gain * x;
            if (a > 1.0f) a = 1.0f;
            if (a < -1.0f) a = -1.0f;
            a = std::fabs(a);
            // Noise flips between attack and release at random: selects,
            // not branches.
            const float multiplier = pick(level < a, attack, release);
            float distance = level - a;
            distance = distance * multiplier;
            const float chased = distance + a;
            const float released = level * release;
            level = pick(a > threshold, chased, released);
            level = pick(std::bit_cast<std::int32_t>(level) < std::bit_cast<std::int32_t>(LevelFloor), 0.0f, level);

            // Coefficients from the modulated cutoff.
            const float m = times(depth, level);
            const float f = clampUnit(invert ? minus(base, m) : plus(base, m));
            const float q = 1.0f - f;
            float t = 0.8f * q;
            t = t + 1.0f;
            const float p = f * t;
            t = 2.0f * p;
            const float k = t - 1.0f;
            t = 5.6f * q;
            t = t - 1.0f;
            t = t * q;
            t = t + 1.0f;
            t = t * q;
            t = t * 0.5f;
            t = t + 1.0f;
            const float resonance = t * r;

            // Ladder.
            const float feedback = resonance * s4;
            const float u = x - feedback;
            float sum = u + s0;
            float damp = s1 * k;
            const float n1 = sum * p - damp;
            sum = n1 + s1;
            damp = s2 * k;
            const float n2 = sum * p - damp;
            sum = n2 + s2;
            damp = s3 * k;
            const float n3 = sum * p - damp;
            sum = n3 + s3;
            damp = s4 * k;
            float n4 = sum * p - damp;
            float limit = n4 * n4;
            limit = limit * LimiterCubic;
            limit = 1.0f + limit;
            n4 = n4 * limit;

            float y;
            if constexpr ((Mode & 2u) != 0) {
                y = n3 - n4;
                y = 3.0f * y;
                if constexpr ((Mode & 1u) != 0) y = x - y;
            } else if constexpr ((Mode & 1u) != 0) {
                y = u - n4;
            } else {
                y = n4;
            }
            // The engine's ladder restarts on an overflowing tap too.
            float probe = u * 0.0f;
            probe = probe + n1 * 0.0f;
            probe = probe + n2 * 0.0f;
            probe = probe + n3 * 0.0f;
            probe = probe + n4 * 0.0f;
            probe = probe + y * 0.0f;
            if (!(probe == 0.0f)) {
                s0 = s1 = s2 = s3 = s4 = 0.0f;
                y = 0.0f;
            } else {
                s0 = u;
                s1 = n1;
                s2 = n2;
                s3 = n3;
                s4 = n4;
            }

            // OUT and the output stage.
            float total = 0.0f;
            if (!muted) {
                float scaled = y * outLevel;
                scaled = scaled * 4.0f;
                total = total + scaled;
            }
            out[i] = clampAudio(total);
        }

        level_ = level;
        state_[0] = s0;
        state_[1] = s1;
        state_[2] = s2;
        state_[3] = s3;
        state_[4] = s4;
    }

    const Module& out_;
    const Module& filter_;
    const Module& follower_;
    std::uint8_t outInput_;
    float level_ = 0.0f;
    float state_[5] = {};
};

}  // namespace morvane::bench
