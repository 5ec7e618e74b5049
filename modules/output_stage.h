// The OUT module's last step for every output sample: dither and 16-bit
// quantisation (switch 1), then the soft clip (switch 0) or the hard clip.
// The frame walk calls it once per output sample after the frame's pass
// (OutputStage); after the block engine's run, outputStageBlock takes a
// chunk of its sums to the host's channels, keeping the dither state in
// locals over the chunk, or one channel after the other without dither.
#pragma once

#include <bit>
#include <cstdint>
#include <limits>

#include "network/module.h"
#include "modules/signal_math.h"
#include "network/registers.h"

namespace morvane {

// Module 1: the output stage's dither generator and quantiser state.
class OutModule final : public Module {
public:
    explicit OutModule(EngineRegisters* registers);
    void reset() override;

    std::int32_t ditherState = 22222;
    std::int32_t ditherPrevious = 0;
    float errorCurrent = 0.0f;
    float errorPrevious = 0.0f;
    float quantiseScale = 0.0f;
    float quantiseLsb = 0.0f;
    float ditherGain = 0.0f;
    float ditherOffset = 0.0f;
    float lastUnquantised = 0.0f;
};

// The float nearest 1/32767: the scale of a quantised output sample.
inline constexpr float quantiseStep = std::bit_cast<float>(0x38000100u);
inline constexpr float softClipFactor = SoftClipCurve;  // 0.28, the routines' constant

// The step back, apart so that the compiler keeps the test before it a
// branch: predicted, it costs the dither's error feedback no wait.
[[gnu::noinline]] inline std::int32_t truncatedToward(long double scaled, std::int32_t whole) {
    if (scaled >= 0.0L) {
        if (static_cast<long double>(whole) > scaled) --whole;
    } else if (static_cast<long double>(whole) < scaled) {
        ++whole;
    }
    return whole;
}

// A scaled sample truncated toward zero, saturating to the open range of 32
// bits (so that q - 1 stays defined); 0 for a NaN. The same in every x87
// rounding mode and precision. A cast from long double would switch the x87
// rounding mode for every sample, and llrint is a call into the C library.
// Instead the value goes to a double, rounded in whatever mode the thread
// has set: every integer in range is a double, so the rounding lands on or
// between the two integers around the value. The SSE2 unit truncates that without any mode, and a
// comparison with the value, exact in long double at any x87 precision,
// steps back where the rounding went away from zero past an integer, which
// it can only have done by landing on one.
inline std::int32_t truncateSample(long double scaled) {
    if (scaled != scaled) return 0;
    if (scaled >= 2147483648.0L) return std::numeric_limits<std::int32_t>::max();
    if (scaled <= -2147483648.0L) return std::numeric_limits<std::int32_t>::min() + 1;
    double near = static_cast<double>(scaled);
    // A value just under 2^31 may round to it, beyond the 32-bit conversion.
    if (near > 2147483647.0) near = 2147483647.0;
    const std::int32_t whole = static_cast<std::int32_t>(near);
    if (static_cast<double>(whole) == near) [[unlikely]] {
        return truncatedToward(scaled, whole);
    }
    return whole;
}

// The dither's error feedback, (2 current - previous) / 2. While both are 0
// or between 2^-100 and 2^100 in size, the doubling and the halving are
// exact in any rounding mode and no result is subnormal, so current -
// previous / 2 rounds to the same float with one step less on the chain
// from one sample's error to the next (the halving of the previous error
// is done a sample ahead).
inline float ditherFeedback(float current, float previous) {
    const auto moderate = [](float v) {
        const std::uint32_t magnitude = std::bit_cast<std::uint32_t>(v) & 0x7fffffffu;
        return magnitude == 0 || magnitude - 0x0d800000u < 0x71800000u - 0x0d800000u;
    };
    if (moderate(current) && moderate(previous)) [[likely]] {
        return current - previous * 0.5f;
    }
    float feedback = 2.0f * current;
    feedback = feedback - previous;
    return feedback * 0.5f;
}

// Where the dither's guessed quantisation was wrong, the right one. Out of
// line and opaque, so that the compiler cannot take the guess's results from
// the extended sum after the check that they agree: the chain from one
// sample's error to the next then runs through the guess alone.
std::int32_t quantisedAfterAll(std::int32_t exact);

// The output stage over a run of samples whose switches hold still, the
// dither state in locals from construction until store().
class OutputStageRun {
public:
    explicit OutputStageRun(const OutModule* out)
        : dither_(out && out->switchValue(1) != 0), softClip_(out && out->switchValue(0) != 0) {
        if (!dither_) return;
        state_ = out->ditherState;
        previous_ = out->ditherPrevious;
        errorCurrent_ = out->errorCurrent;
        errorPrevious_ = out->errorPrevious;
        unquantised_ = out->lastUnquantised;
        gain_ = out->ditherGain;
        offset_ = out->ditherOffset;
        scale_ = out->quantiseScale;
        lsb_ = out->quantiseLsb;
    }

    void store(OutModule* out) const {
        if (!dither_) return;
        out->ditherState = state_;
        out->ditherPrevious = previous_;
        out->errorCurrent = errorCurrent_;
        out->errorPrevious = errorPrevious_;
        out->lastUnquantised = unquantised_;
    }

    float operator()(float x) {
        if (dither_) {
            previous_ = state_;
            // 32-bit wrapping step, then an arithmetic shift keeps 16 bits.
            const std::uint32_t mixed = static_cast<std::uint32_t>(state_) * 196314165u + 907633515u;
            state_ = static_cast<std::int32_t>(mixed) >> 16;
            const std::int32_t d = state_ - previous_;
            // The errors are kept finite, so the feedback is a number: a
            // NaN in t is x's.
            const float t = x + ditherFeedback(errorCurrent_, errorPrevious_);
            // Only this sum is kept in extended precision.
            long double u = static_cast<long double>(d) * gain_;
            u = u + offset_;
            u = u + t;
            // The same sum in doubles, without the trips to and from the
            // x87 unit, gives the same quantisation but for values within a
            // hair of a step: it carries the chain on, the extended sum
            // below confirms it (a predicted branch) or puts it right.
            double guessed = static_cast<double>(d) * gain_;
            guessed = guessed + offset_;
            guessed = guessed + t;
            double scaled = guessed * scale_;
            if (!(scaled > -2147483648.0 && scaled < 2147483648.0)) scaled = 0.0;  // NaN too: the check decides
            const std::int32_t q = static_cast<std::int32_t>(scaled) - (guessed < 0.0 ? 1 : 0);
            errorPrevious_ = errorCurrent_;
            x = quantised(q, t);
            unquantised_ = static_cast<float>(u);
            std::int32_t exact = truncateSample(u * scale_);
            if (unquantised_ < 0.0f) exact -= 1;
            if (q != exact) [[unlikely]] x = quantised(quantisedAfterAll(exact), t);
        }
        if (softClip_) return softClipSquareFirst(x);
        // Decided on the bit patterns, so NaNs and infinities clip by their sign.
        return clampAudio(x);
    }

private:
    // The output sample of quantisation step q, and the error it leaves
    // behind for the feedback.
    float quantised(std::int32_t q, float t) {
        // A NaN or infinite sample must not stay in the error feedback for good.
        errorCurrent_ = finiteOrZero(t - static_cast<float>(q) * lsb_);
        return static_cast<float>(q) * quantiseStep;
    }

    bool dither_;
    bool softClip_;
    std::int32_t state_ = 0, previous_ = 0;
    float errorCurrent_ = 0.0f, errorPrevious_ = 0.0f, unquantised_ = 0.0f;
    float gain_ = 0.0f, offset_ = 0.0f, scale_ = 0.0f, lsb_ = 0.0f;
};

// A sample into the host's buffer: written, or added to what is there.
template <bool Accumulate>
inline void emitSample(float& sample, float result) {
    if constexpr (Accumulate) {
        sample = sample + result;  // the result is clipped: a number
    } else {
        sample = result;
    }
}

namespace outputStageDetail {

// The output stage without dither keeps no state: one loop per channel, its
// clipping decided once.
template <bool SoftClip>
inline float stage(float x) {
    if constexpr (SoftClip) {
        return softClipSquareFirst(x);
    } else {
        return clampAudioPicked(x);
    }
}

template <bool Accumulate, bool SoftClip>
void stageChannel(const float* __restrict sums, float* __restrict samples, std::int32_t frames) {
    // Eight frames at a time in a loop of known trip count, which g++
    // vectorises at -O2 too (its cheap cost model takes no remainder loop).
    std::int32_t i = 0;
    for (; i + 8 <= frames; i += 8) {
        const float* __restrict x = sums + i;
        float* __restrict y = samples + i;
        for (int l = 0; l < 8; ++l) emitSample<Accumulate>(y[l], stage<SoftClip>(x[l]));
    }
    for (; i < frames; ++i) emitSample<Accumulate>(samples[i], stage<SoftClip>(sums[i]));
}

template <bool Accumulate>
void stageChannel(const float* sums, float* samples, std::int32_t frames, bool softClip) {
    if (softClip) {
        stageChannel<Accumulate, true>(sums, samples, frames);
    } else {
        stageChannel<Accumulate, false>(sums, samples, frames);
    }
}

// Left and right take turns through the one dither state. Out of line: its
// locals would otherwise weigh on every call of the caller's chunk loop,
// dither or not.
template <std::uint8_t Mode, bool Accumulate>
[[gnu::noinline]] void ditherBlock(OutModule* out, const float* sumLeft, const float* sumRight, float* outLeft,
                                   float* outRight, std::int32_t frames, EngineRegisters& r) {
    constexpr bool twoOutputs = (Mode & 0x0f) == 2;
    OutputStageRun stage(out);
    if constexpr (Mode == 0x12) {
        if (r.stereoSignal) {
            for (std::int32_t i = 0; i < frames; ++i) {
                emitSample<Accumulate>(outLeft[i], stage(sumLeft[i]));
                emitSample<Accumulate>(outRight[i], stage(sumRight[i]));
            }
        } else {
            float y = 0.0f;
            for (std::int32_t i = 0; i < frames; ++i) {
                y = stage(sumLeft[i]);
                emitSample<Accumulate>(outLeft[i], y);
                emitSample<Accumulate>(outRight[i], y);
            }
            r.outputLeft = y;  // as the frame walk leaves it
        }
    } else if constexpr (twoOutputs) {
        for (std::int32_t i = 0; i < frames; ++i) {
            emitSample<Accumulate>(outLeft[i], stage(sumLeft[i]));
            emitSample<Accumulate>(outRight[i], stage(sumRight[i]));
        }
    } else {
        for (std::int32_t i = 0; i < frames; ++i) emitSample<Accumulate>(outLeft[i], stage(sumLeft[i]));
    }
    stage.store(out);
}

}  // namespace outputStageDetail

// The output stage over a block of the engine's sums, into the host's
// channels as `Mode` lays them out (inputs x 16 + outputs; a mono signal on
// two outputs goes to both): the one entry after the engine's block run.
// `outRight` is null with one output. Leaves registers.outputLeft as the
// frame walk does where it copies a mono signal to both outputs.
template <std::uint8_t Mode, bool Accumulate>
void outputStageBlock(OutModule* out, const float* sumLeft, const float* sumRight, float* outLeft, float* outRight,
                      std::int32_t frames, EngineRegisters& r) {
    constexpr bool twoOutputs = (Mode & 0x0f) == 2;
    // Dither carries its state from sample to sample, left and right taking
    // turns: only without it may the channels run one after the other.
    const bool dither = out && out->switchValue(1) != 0;
    const bool softClip = out && out->switchValue(0) != 0;

    if (!dither) {
        outputStageDetail::stageChannel<Accumulate>(sumLeft, outLeft, frames, softClip);
        if constexpr (Mode == 0x12) {
            if (r.stereoSignal) {
                outputStageDetail::stageChannel<Accumulate>(sumRight, outRight, frames, softClip);
            } else {
                outputStageDetail::stageChannel<Accumulate>(sumLeft, outRight, frames, softClip);
                r.outputLeft = OutputStageRun(out)(sumLeft[frames - 1]);  // as the frame walk leaves it
            }
        } else if constexpr (twoOutputs) {
            outputStageDetail::stageChannel<Accumulate>(sumRight, outRight, frames, softClip);
        }
        return;
    }
    outputStageDetail::ditherBlock<Mode, Accumulate>(out, sumLeft, sumRight, outLeft, outRight, frames, r);
}

// One output sample through dither/quantisation and soft or hard clipping,
// as the OUT module's switches 0 (soft clip) and 1 (dither) ask. Without an
// OUT module (null) the sample is hard-clipped alone.
float OutputStage(OutModule* out, float x);

}  // namespace morvane
