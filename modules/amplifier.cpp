// Gain stages. The VCA multiplies the audio on its input pin by a base gain
// that "Vol.Left/Both" and "Vol.Right" can push up or down, boosts and clips
// the result and writes it into the pin its output is wired to; with a right
// channel flowing it does the same for the right word, optionally panning
// against the left gain or splitting a mono input into two equal channels.
// The C.Mixer sums (or partly multiplies) up to seven control inputs and the
// C.Adjust scales and offsets one; both keep their output in [0, 1].
// Nothing here keeps state: each call reads the pins, settings and switches
// of the moment and writes the target.
#include <algorithm>
#include <bit>
#include <cstdint>

#include "modules/routines.h"
#include "modules/signal_math.h"

namespace morvane {
namespace {

inline float shapeOutput(float y, bool boost, bool softClip) {
    if (boost) y = y * 4.0f;
    if (softClip) {
        float denominator = SoftClipCurve * y;
        denominator = denominator * y;
        denominator = denominator + 1.0f;
        return softClipped(y, y / denominator);
    }
    return clampAudio(y);
}

// Base gain moved by a control input, kept in [0, 1].
inline float modulatedGain(float base, float control, float depth, bool invert) {
    const float m = times(control, depth);
    const float gain = invert ? minus(base, m) : plus(m, base);
    return clampUnit(gain);
}

}  // namespace

std::int32_t vcaRoutine(Module& module, Pin& target, std::int32_t, std::int32_t next) {
    EngineRegisters& registers = *module.registers;
    Pin& input = *module.pins[0];

    if (module.switchValue(4) != 0) {
        registers.stereoSignal = true;
        input.valueRight = input.value;
    }

    const float base = module.setting(0);
    const float depth = module.setting(1);
    const bool boost = module.switchValue(1) != 0;
    const bool softClip = module.switchValue(2) != 0;

    float gainLeft = base;
    if (module.linked(2)) gainLeft = modulatedGain(base, module.pins[2]->value, depth, module.switchValue(0) != 0);

    float y = input.value * gainLeft;
    target.value = shapeOutput(y, boost, softClip);

    if (!registers.stereoSignal) return next;

    const bool invertRight = module.switchValue(3) != 0;
    float gainRight;
    if (module.linked(3)) {
        gainRight = modulatedGain(base, module.pins[3]->value, depth, invertRight);
    } else {
        gainRight = invertRight ? 1.0f - gainLeft : gainLeft;  // panning against the left gain
    }

    y = input.valueRight * gainRight;
    target.valueRight = shapeOutput(y, boost, softClip);
    return next;
}

namespace {

template <bool Stereo>
void vcaFrames(Module& module, const BlockIo& io, bool copyLeft) {
    const float base = module.setting(0);
    const float depth = module.setting(1);
    const bool boost = module.switchValue(1) != 0;
    const bool softClip = module.switchValue(2) != 0;
    const bool leftMoves = module.linked(2), rightMoves = module.linked(3);
    const bool invertLeft = module.switchValue(0) != 0, invertRight = module.switchValue(3) != 0;
    const float* const in = io.left[0];
    const float* const inRight = copyLeft ? io.left[0] : io.right[0];
    for (std::int32_t i = 0; i < io.frames; ++i) {
        float gainLeft = base;
        if (leftMoves) gainLeft = modulatedGain(base, io.left[2][i], depth, invertLeft);
        io.outLeft[i] = shapeOutput(in[i] * gainLeft, boost, softClip);
        if constexpr (Stereo) {
            float gainRight;
            if (rightMoves) {
                gainRight = modulatedGain(base, io.left[3][i], depth, invertRight);
            } else {
                gainRight = invertRight ? 1.0f - gainLeft : gainLeft;
            }
            io.outRight[i] = shapeOutput(inRight[i] * gainRight, boost, softClip);
        }
    }
}

}  // namespace

bool vcaBlock(Module& module, Pin& target, const BlockIo& io) {
    if (io.frames <= 0) return false;
    const bool copyLeft = module.switchValue(4) != 0;
    if (io.stereo || copyLeft) {
        vcaFrames<true>(module, io, copyLeft);
        target.valueRight = io.outRight[io.frames - 1];
    } else {
        vcaFrames<false>(module, io, false);
        std::fill(io.outRight, io.outRight + io.frames, target.valueRight);
    }
    // The routine splits a mono input by writing its right word.
    if (copyLeft) module.pins[0]->valueRight = module.pins[0]->value;
    target.value = io.outLeft[io.frames - 1];
    return true;
}

std::int32_t controlMixerRoutine(Module& module, Pin& target, std::int32_t, std::int32_t next) {
    float sum = 0.0f;
    float product = 0.0f;

    for (int i = 6; i >= 3; --i) {
        if (!module.linked(i)) continue;
        const float level = module.setting(i);
        float term = times(module.pins[i]->value, level);
        if (module.switchValue(i) != 0) term = minus(level, term);
        sum = plus(sum, term);
    }

    // Multiply mode starts its product at "In 3": without that input the
    // product stays 0 whatever the other two carry.
    const bool multiply = module.switchValue(7) != 0;
    for (int i = 2; i >= 0; --i) {
        if (!module.linked(i)) continue;
        const float level = module.setting(i);
        float term = times(module.pins[i]->value, level);
        if (module.switchValue(i) != 0) term = minus(level, term);
        if (!multiply) {
            sum = plus(sum, term);
        } else if (i == 2) {
            product = term;
        } else {
            product = times(product, term);
        }
    }

    const float gain = times(module.setting(7), 8.0f);
    const float mixed = plus(sum, product);
    target.value = clampUnit(times(mixed, gain));
    return next;
}

namespace {

enum class MixerRole { Add, Start, Multiply };

// One input's term over the block, folded into the sum or the product.
template <MixerRole Role, bool Invert>
void mixerTerm(const float* in, float level, float* into, std::int32_t frames) {
    for (std::int32_t i = 0; i < frames; ++i) {
        float term = times(in[i], level);
        if constexpr (Invert) term = minus(level, term);
        if constexpr (Role == MixerRole::Add) {
            into[i] = plus(into[i], term);
        } else if constexpr (Role == MixerRole::Start) {
            into[i] = term;
        } else {
            into[i] = times(into[i], term);
        }
    }
}

template <MixerRole Role>
void mixerTerm(bool invert, const float* in, float level, float* into, std::int32_t frames) {
    if (invert) {
        mixerTerm<Role, true>(in, level, into, frames);
    } else {
        mixerTerm<Role, false>(in, level, into, frames);
    }
}

}  // namespace

// Input by input over the block, in the routine's order, so each frame sees
// the same additions and products as the routine's.
bool controlMixerBlock(Module& module, Pin& target, const BlockIo& io) {
    if (io.frames <= 0) return false;
    const std::int32_t n = io.frames;
    float* const sum = io.outLeft;
    float* const product = io.outRight;  // scratch until the end
    std::fill(sum, sum + n, 0.0f);
    std::fill(product, product + n, 0.0f);
    const bool multiply = module.switchValue(7) != 0;
    for (int i = 6; i >= 0; --i) {
        if (!module.linked(i)) continue;
        const float level = module.setting(i);
        const bool invert = module.switchValue(i) != 0;
        if (!multiply || i > 2) {
            mixerTerm<MixerRole::Add>(invert, io.left[i], level, sum, n);
        } else if (i == 2) {
            mixerTerm<MixerRole::Start>(invert, io.left[i], level, product, n);
        } else {
            mixerTerm<MixerRole::Multiply>(invert, io.left[i], level, product, n);
        }
    }
    const float gain = times(module.setting(7), 8.0f);
    for (std::int32_t i = 0; i < n; ++i) {
        const float mixed = plus(sum[i], product[i]);
        sum[i] = clampUnit(times(mixed, gain));
    }
    target.value = sum[n - 1];
    std::fill(product, product + n, target.valueRight);
    return true;
}

std::int32_t controlAdjustRoutine(Module& module, Pin& target, std::int32_t, std::int32_t next) {
    float y = times(module.setting(1), module.pins[0]->value);
    y = times(y, 8.0f);
    const float offset = module.setting(0);
    y = module.switchValue(0) != 0 ? minus(y, offset) : plus(y, offset);
    target.value = clampUnit(y);
    return next;
}

bool controlAdjustBlock(Module& module, Pin& target, const BlockIo& io) {
    if (io.frames <= 0) return false;
    const float depth = module.setting(1);
    const float offset = module.setting(0);
    const bool subtract = module.switchValue(0) != 0;
    const float* const in = io.left[0];
    for (std::int32_t i = 0; i < io.frames; ++i) {
        float y = times(depth, in[i]);
        y = times(y, 8.0f);
        y = subtract ? minus(y, offset) : plus(y, offset);
        io.outLeft[i] = clampUnit(y);
    }
    target.value = io.outLeft[io.frames - 1];
    std::fill(io.outRight, io.outRight + io.frames, target.valueRight);
    return true;
}

}  // namespace morvane
