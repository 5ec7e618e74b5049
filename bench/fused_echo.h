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

#include <algorithm>
#include <bit>
#include <cstdint>
#include <vector>

#if defined(__SSE__) || defined(_M_X64)
#include <xmmintrin.h>
#endif

#include "design/design.h"
#include "modules/signal_math.h"
#include "network/module_catalogue.h"
#include "modules/module_classes.h"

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
        if (length_ == 0 || frames <= 0) return;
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

    // One frame as the delay routine, OUT and the output stage compute it,
    // without a branch, so that a loop of frames vectorises.
    struct Step {
        float level, gain, outLevel;
        bool muted;

        template <bool Dry>
        float frame(float x, float y, float& stored) const {
            float wet = level * y;
            wet = wet * 4.0f;
            if constexpr (Dry) wet = wet + x;
            float feedback = y * gain;
            feedback = clampAudioPicked(feedback);
            stored = finiteOrZeroPicked(x + feedback);
            float scaled = wet * outLevel;
            scaled = scaled * 4.0f;
            const float sum = 0.0f + scaled;
            return clampAudioPicked(pick(muted, 0.0f, sum));
        }
    };

    // A stretch where neither index wraps and the frames read are disjoint
    // from the frames written: no frame reads what another frame of the
    // stretch writes, so the loop has no carried dependency and vectorises.
    template <bool Dry>
    static void stretch(const Step& step, const float* __restrict in, float* __restrict out,
                        const float* __restrict source, float* __restrict target, std::uint32_t count) {
        for (std::uint32_t i = 0; i < count; ++i) out[i] = step.frame<Dry>(in[i], source[i], target[i]);
    }

    template <bool Dry>
    void run(const float* in, float* out, std::int32_t frames) {
        // Settings are read once per block, as a hand-written effect would.
        const int input = outInput_ < 8 ? outInput_ : 0;
        const Step step{delay_.setting(4), delay_.setting(2), out_.setting(input),
                        input > 1 && out_.switchValue(input) != 0};
        const std::uint32_t length = length_;
        const std::uint32_t words = wordsOfTime(length, clampUnit(delay_.setting(0)));
        float* const line = line_.data();
        std::uint32_t read = read_ < length ? read_ : 0;
        std::uint32_t write = read + words;
        if (write >= length) write -= length;
        const auto count = static_cast<std::uint32_t>(frames);
        std::uint32_t done = 0;

        if (write == read || words + 1 == length) {
            // No delay at all, or the write index one word behind the read
            // index: each frame reads a copy the frame before stored one or
            // two words ahead, so the three stores are the signal.
            for (; done < count; ++done) {
                float u;
                out[done] = step.frame<Dry>(in[done], line[read], u);
                line[write] = u;
                line[write + 1] = u;
                line[write + 2] = u;
                if (++read >= length) read = 0;
                write = read + words;
                if (write >= length) write -= length;
            }
            read_ = read;
            return;
        }

        // One store per frame is enough here: the two further copies of a
        // frame are overwritten by the next two frames before any frame
        // reads them, so only the block's last frame needs them.
        float last = 0.0f;
        while (done < count) {
            const std::uint32_t apart = write > read ? write - read : read - write;
            std::uint32_t n = count - done;
            n = std::min({n, length - read, length - write, apart});
            stretch<Dry>(step, in + done, out + done, line + read, line + write, n);
            last = line[write + n - 1];
            done += n;
            read += n;
            write += n;
            if (read >= length) read = 0;
            if (write >= length) write = 0;
        }
        // The copies after the last frame's word, where the routine leaves
        // them (past the line's end into the spare words when it wrapped).
        const std::uint32_t end = write == 0 ? length : write;
        line[end] = last;
        line[end + 1] = last;
        read_ = read;
    }

    void runPerFrame(const float* in, float* out, std::int32_t frames) {
        float* const line = line_.data();
        const std::uint32_t length = length_;
        const int input = outInput_ < 8 ? outInput_ : 0;
        std::uint32_t read = read_;

        for (std::int32_t i = 0; i < frames; ++i) {
            const float time = clampUnit(delay_.setting(0));
            const std::uint32_t words = wordsOfTime(length, time);
            std::uint32_t write = read + words;
            if (write >= length) write -= length;
            const float x = in[i];
            const float y = line[read];
            float wet = delay_.setting(4) * y;
            wet = wet * 4.0f;
            if (delay_.switchValue(4) != 0) wet = wet + x;
            float feedback = y * delay_.setting(2);
            feedback = clampAudio(feedback);
            const float u = finiteOrZero(x + feedback);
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
