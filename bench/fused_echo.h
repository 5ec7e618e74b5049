// The echo example written out by hand: IN -> Delay -> OUT as one loop, with
// the same single-precision steps as the delay and OUT routines and the
// output stage, but no operation list and no indirect calls. Its cost
// against the engine's is the engine's dispatch overhead; its samples must
// equal the engine's bit for bit.
//
// Two forms: the plain one reads the settings and derives the delay in
// words once per block, as a hand-written effect would; the per-frame one
// reads and derives them every frame, as the routines do, so that the
// difference between the two is the routines' own per-frame work and what
// is left against the engine is the list walk itself.
#pragma once

#include <bit>
#include <cstdint>
#include <vector>

#if defined(__SSE__) || defined(_M_X64)
#include <xmmintrin.h>
#endif

#include "design/design.h"
#include "network/module_catalogue.h"
#include "network/module_classes.h"

namespace morvane::bench {

class FusedEcho {
public:
    // The shape the loop is written for: IN output 0 into a mono Delay whose
    // Out feeds an OUT input; no modulation, no external loop, soft clip or
    // inverted feedback on the Delay; no dither or soft clip on OUT.
    static bool fits(const Design& design) {
        const Module* in = design.module(0);
        const Module* out = design.module(1);
        const Module* delay = design.module(2);
        if (design.moduleCount() != 3 || !in || !out || !delay) return false;
        if (in->type != static_cast<std::int8_t>(ModuleType::In) ||
            out->type != static_cast<std::int8_t>(ModuleType::Out) ||
            delay->type != static_cast<std::int8_t>(ModuleType::Delay)) {
            return false;
        }
        if (design.header.inputCount != 1 || design.header.outputCount != 1) return false;
        for (int n = 1; n < 8; ++n) {
            if (in->linked(n)) return false;
        }
        if (!in->linked(0) || in->pin(0)->link != delay->pin(0)) return false;
        if (!delay->linked(1) || delay->pin(1)->link->owner != out || delay->linked(5)) return false;
        if (delay->linked(2) || delay->linked(3)) return false;
        if (delay->switchValue(2) || delay->switchValue(3) || delay->switchValue(5)) return false;
        if (out->switchValue(0) || out->switchValue(1)) return false;
        return in->switchValue(0) == 0;
    }

    // Takes the line length from the design's Delay after resume and starts
    // from the same cleared line.
    explicit FusedEcho(const Design& design)
        : delay_(*design.module(2)),
          out_(*design.module(1)),
          outInput_(delay_.pin(1)->linkPin),
          length_(static_cast<const DelayModule&>(delay_).bufferLength),
          line_(std::size_t{length_} + DelaySpareWords, 0.0f) {}

    enum class Form { Hoisted, PerFrame };

    void process(const float* in, float* out, std::int32_t frames, Form form = Form::Hoisted) {
        if (length_ == 0) return;
        // The callbacks' floating-point mode, so subnormals flush alike.
        [[maybe_unused]] const FlushSubnormals flush{};
        if (form == Form::PerFrame) {
            runPerFrame(in, out, frames);
        } else if (delay_.switchValue(4) != 0) {
            run<true>(in, out, frames);
        } else {
            run<false>(in, out, frames);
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

    static float clampUnit(float value) {
        const auto bits = std::bit_cast<std::uint32_t>(value);
        if (static_cast<std::int32_t>(bits) > 0x3F800000) return 1.0f;
        if (bits > 0x80000000u) return 0.0f;
        return value;
    }

    static float clampAudio(float value) {
        const auto bits = std::bit_cast<std::uint32_t>(value);
        if (static_cast<std::int32_t>(bits) > 0x3F800000) return 1.0f;
        if (bits > 0xBF800000u) return -1.0f;
        return value;
    }

    template <bool Dry>
    void run(const float* in, float* out, std::int32_t frames) {
        // Settings are read once per block, as a hand-written effect would.
        const float time = clampUnit(delay_.setting(0));
        const auto words = static_cast<std::uint32_t>(static_cast<long double>(length_) * time);
        const float gain = delay_.setting(2);
        const float level = delay_.setting(4);
        const int input = outInput_ < 8 ? outInput_ : 0;
        const bool muted = input > 1 && out_.switchValue(input) != 0;
        const float outLevel = out_.setting(input);
        float* const line = line_.data();
        const std::uint32_t length = length_;
        std::uint32_t read = read_;

        for (std::int32_t i = 0; i < frames; ++i) {
            std::uint32_t write = read + words;
            if (write >= length) write -= length;
            const float x = in[i];
            const float y = line[read];
            float wet = level * y;
            wet = wet * 4.0f;
            if constexpr (Dry) wet = wet + x;
            float feedback = y * gain;
            feedback = clampAudio(feedback);
            const float u = x + feedback;
            line[write] = u;
            line[write + 1] = u;
            line[write + 2] = u;
            ++read;
            if (read >= length) read = 0;

            float sum = 0.0f;
            if (!muted) {
                float scaled = wet * outLevel;
                scaled = scaled * 4.0f;
                sum = sum + scaled;
            }
            out[i] = clampAudio(sum);
        }
        read_ = read;
    }

    void runPerFrame(const float* in, float* out, std::int32_t frames) {
        float* const line = line_.data();
        const std::uint32_t length = length_;
        const int input = outInput_ < 8 ? outInput_ : 0;
        std::uint32_t read = read_;

        for (std::int32_t i = 0; i < frames; ++i) {
            const float time = clampUnit(delay_.setting(0));
            const auto words = static_cast<std::uint32_t>(static_cast<long double>(length) * time);
            std::uint32_t write = read + words;
            if (write >= length) write -= length;
            const float x = in[i];
            const float y = line[read];
            float wet = delay_.setting(4) * y;
            wet = wet * 4.0f;
            if (delay_.switchValue(4) != 0) wet = wet + x;
            float feedback = y * delay_.setting(2);
            feedback = clampAudio(feedback);
            const float u = x + feedback;
            line[write] = u;
            line[write + 1] = u;
            line[write + 2] = u;
            ++read;
            if (read >= length) read = 0;

            float sum = 0.0f;
            if (!(input > 1 && out_.switchValue(input) != 0)) {
                float scaled = wet * out_.setting(input);
                scaled = scaled * 4.0f;
                sum = sum + scaled;
            }
            out[i] = clampAudio(sum);
        }
        read_ = read;
    }

    const Module& delay_;
    const Module& out_;
    std::uint8_t outInput_;
    std::uint32_t length_;
    std::uint32_t read_ = 0;
    std::vector<float> line_;
};

}  // namespace morvane::bench
