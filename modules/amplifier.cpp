// Gain stages. The VCA multiplies the audio on its input pin by a base gain
// that "Vol.Left/Both" and "Vol.Right" can push up or down, boosts and clips
// the result and writes it into the pin its output is wired to; with a right
// channel flowing it does the same for the right word, optionally panning
// against the left gain or splitting a mono input into two equal channels.
// The C.Mixer sums (or partly multiplies) up to seven control inputs and the
// C.Adjust scales and offsets one; both keep their output in [0, 1].
// Nothing here keeps state: each call reads the pins, settings and switches
// of the moment and writes the target.
// Each family's frame is written once, over what it reads, and both the
// routine and the block form call it: the routine with the module's words
// and the checked arithmetic that branches (ByBranch), the block form with
// its block's buffers, its switches as template arguments and the branch-
// free arithmetic (ByPick), so that its loops vectorise.
#include <algorithm>
#include <bit>
#include <cstdint>

#include "modules/routines.h"
#include "modules/signal_math.h"

namespace morvane {
namespace {

// ---- VCA ----

// Plain arithmetic, for a block whose settings and controls are all finite:
// there the audio is the only operand that may be a NaN, no operation has
// two, and the hardware's NaN is the one the checks of ByPick would give.
struct FiniteOps {
    static float minus(float a, float b) { return a - b; }
    static float times(float a, float b) { return a * b; }
    static float select(bool condition, float a, float b) { return pick(condition, a, b); }
    static float clampAudio(float value) { return clampAudioPicked(value); }
    template <Operands Order>
    static float modulateClamped(float base, float depth, float control, bool invert) {
        return clampUnitPicked(base + negatedWhere(invert, control * depth));
    }
};

// What a VCA frame reads: the module itself, frame by frame.
struct VcaLive {
    using Ops = ByBranch;
    const Module& module;
    float base() const { return module.setting(0); }
    float depth() const { return module.setting(1); }
    bool invertLeft() const { return module.switchValue(0) != 0; }
    bool boost() const { return module.switchValue(1) != 0; }
    bool softClip() const { return module.switchValue(2) != 0; }
    bool invertRight() const { return module.switchValue(3) != 0; }
    bool leftMoves() const { return module.linked(2); }
    bool rightMoves() const { return module.linked(3); }
    bool stereo() const { return module.registers->stereoSignal; }
    float input() const { return module.pins[0]->value; }
    float inputRight() const { return module.pins[0]->valueRight; }
    float control() const { return module.pins[2]->value; }
    float controlRight() const { return module.pins[3]->value; }
};

// Or the values a block took once and the frame it is at. The two block
// readers differ only in their arithmetic and in how they hold the switches.
struct VcaBlockValues {
    float baseValue, depthValue;
    bool invertLeftValue, invertRightValue;
    const float* in;
    const float* inRight;
    const float* controls;
    const float* controlsRight;
    std::int32_t frame = 0;
    float base() const { return baseValue; }
    float depth() const { return depthValue; }
    bool invertLeft() const { return invertLeftValue; }
    bool invertRight() const { return invertRightValue; }
    float input() const { return in[frame]; }
    float inputRight() const { return inRight[frame]; }
    float control() const { return controls[frame]; }
    float controlRight() const { return controlsRight[frame]; }
};

// Its switches decided, as template arguments.
template <bool Stereo, bool Boost, bool SoftClip, bool LeftMoves, bool RightMoves>
struct VcaBlockReads : VcaBlockValues {
    using Ops = FiniteOps;
    static constexpr bool boost() { return Boost; }
    static constexpr bool softClip() { return SoftClip; }
    static constexpr bool leftMoves() { return LeftMoves; }
    static constexpr bool rightMoves() { return RightMoves; }
    static constexpr bool stereo() { return Stereo; }
};

// Or, for the rare block that needs the checked arithmetic, its switches
// read as they come: one loop for all of them, kept small.
struct VcaCarefulReads : VcaBlockValues {
    using Ops = ByPick;
    bool boostOn, softClipOn, leftLinked, rightLinked, stereoOn;
    bool boost() const { return boostOn; }
    bool softClip() const { return softClipOn; }
    bool leftMoves() const { return leftLinked; }
    bool rightMoves() const { return rightLinked; }
    bool stereo() const { return stereoOn; }
};

// One NaN at most: 4 is a number, and the soft clip makes any NaN +0.
template <class Reads>
inline float vcaShaped(const Reads& in, float y) {
    if (in.boost()) y = y * 4.0f;
    if (in.softClip()) return softClipCurveFirst(y);
    return Reads::Ops::clampAudio(y);
}

// Base gain moved by a control input, kept in [0, 1], in the walk's order
// of operands (control x depth, m + base).
template <class Reads>
inline float vcaGain(const Reads& in, float control, bool invert) {
    return Reads::Ops::template modulateClamped<Operands::ControlFirst>(in.base(), in.depth(), control, invert);
}

// One frame: the left word, then the right one where a right channel flows
// (else `right` is left alone). The left is written before the right's
// control is read, as a pin wired back to the VCA's own input sees it.
template <class Reads>
inline void vcaFrame(const Reads& in, float& left, float& right) {
    using Ops = typename Reads::Ops;
    const float gainLeft = in.leftMoves() ? vcaGain(in, in.control(), in.invertLeft()) : in.base();
    left = vcaShaped(in, Ops::times(in.input(), gainLeft));
    if (!in.stereo()) return;
    const bool invertRight = in.invertRight();
    float gainRight;
    if (in.rightMoves()) {
        gainRight = vcaGain(in, in.controlRight(), invertRight);
    } else {
        gainRight = Ops::select(invertRight, Ops::minus(1.0f, gainLeft), gainLeft);  // panning against the left
    }
    right = vcaShaped(in, Ops::times(in.inputRight(), gainRight));
}

// The block's frames, one by one, through one reader.
template <class Reads>
inline void vcaFrames(Reads in, const BlockIo& io) {
    for (std::int32_t i = 0; i < io.frames; ++i) {
        in.frame = i;
        vcaFrame(in, io.outLeft[i], io.outRight[i]);
    }
}

// Whether every one of `frames` values is finite.
inline bool allFinite(const float* values, std::int32_t frames) {
    std::uint32_t infinite = 0;
    for (std::int32_t i = 0; i < frames; ++i) infinite |= static_cast<std::uint32_t>(!isFinite(values[i]));
    return infinite == 0;
}

}  // namespace

std::int32_t vcaRoutine(Module& module, Pin& target, std::int32_t, std::int32_t next) {
    if (module.switchValue(4) != 0) {
        module.registers->stereoSignal = true;
        module.pins[0]->valueRight = module.pins[0]->value;
    }
    vcaFrame(VcaLive{module}, target.value, target.valueRight);
    return next;
}

// A NaN in a setting or control needs the checked arithmetic; a block whose
// settings and controls are all finite can make no NaN that it would decide
// otherwise, and takes the plain one.
bool vcaBlock(Module& module, Pin& target, const BlockIo& io) {
    if (io.frames <= 0) return false;
    const bool copyLeft = module.switchValue(4) != 0;
    const bool stereo = io.stereo || copyLeft;
    const bool leftMoves = module.linked(2), rightMoves = stereo && module.linked(3);
    // Read once: the loop must use the values it was chosen for.
    const float base = module.setting(0), depth = module.setting(1);
    const bool invertLeft = module.switchValue(0) != 0, invertRight = module.switchValue(3) != 0;
    const bool careful = !isFinite(base) || !isFinite(depth) || (leftMoves && !allFinite(io.left[2], io.frames)) ||
                         (rightMoves && !allFinite(io.left[3], io.frames));
    const float* const inRight = copyLeft ? io.left[0] : io.right[0];
    const bool boost = module.switchValue(1) != 0, softClip = module.switchValue(2) != 0;
    const VcaBlockValues values{base, depth, invertLeft, invertRight, io.left[0], inRight, io.left[2], io.left[3]};
    if (careful) {
        vcaFrames(VcaCarefulReads{values, boost, softClip, leftMoves, rightMoves, stereo}, io);
    } else {
        withSwitches(
            [&]<bool Stereo, bool Boost, bool SoftClip, bool LeftMoves, bool RightMoves>() {
                vcaFrames(VcaBlockReads<Stereo, Boost, SoftClip, LeftMoves, RightMoves>{values}, io);
            },
            stereo, boost, softClip, leftMoves, rightMoves);
    }
    // The routine splits a mono input by writing its right word.
    if (copyLeft) module.pins[0]->valueRight = module.pins[0]->value;
    endBlock(target, io, stereo);
    return true;
}

// ---- C.Mixer ----

namespace {

// How an input's term goes in: added to the sum, starting the product
// ("In 3" in multiply mode) or multiplying it.
enum class MixerRole { Add, Start, Multiply };

// Multiply mode starts its product at "In 3": without that input the
// product stays 0 whatever the other two carry.
inline MixerRole mixerRole(int slot, bool multiply) {
    if (!multiply || slot > 2) return MixerRole::Add;
    return slot == 2 ? MixerRole::Start : MixerRole::Multiply;
}

// One linked input of a frame: its term, input x level (level minus that
// where inverted), folded into the sum or the product.
template <class Ops>
inline void mixerStep(float x, float level, bool invert, MixerRole role, float& sum, float& product) {
    float term = Ops::times(x, level);
    if (invert) term = Ops::minus(level, term);
    if (role == MixerRole::Add) {
        sum = Ops::plus(sum, term);
    } else if (role == MixerRole::Start) {
        product = term;
    } else {
        product = Ops::times(product, term);
    }
}

// The frame's output once every input is in.
template <class Ops>
inline float mixerOutput(float sum, float product, float gain) {
    return Ops::clampUnit(Ops::times(Ops::plus(sum, product), gain));
}

inline float mixerGain(const Module& module) { return times(module.setting(7), 8.0f); }

// One input over the block.
template <MixerRole Role, bool Invert>
void mixerInput(const float* in, float level, float* sum, float* product, std::int32_t frames) {
    for (std::int32_t i = 0; i < frames; ++i) mixerStep<ByPick>(in[i], level, Invert, Role, sum[i], product[i]);
}

}  // namespace

std::int32_t controlMixerRoutine(Module& module, Pin& target, std::int32_t, std::int32_t next) {
    float sum = 0.0f;
    float product = 0.0f;
    const bool multiply = module.switchValue(7) != 0;
    for (int i = 6; i >= 0; --i) {
        if (!module.linked(i)) continue;
        mixerStep<ByBranch>(module.pins[i]->value, module.setting(i), module.switchValue(i) != 0,
                            mixerRole(i, multiply), sum, product);
    }
    target.value = mixerOutput<ByBranch>(sum, product, mixerGain(module));
    return next;
}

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
        const float* const in = io.left[i];
        const bool invert = module.switchValue(i) != 0;
        switch (mixerRole(i, multiply)) {
        case MixerRole::Add:
            invert ? mixerInput<MixerRole::Add, true>(in, level, sum, product, n)
                   : mixerInput<MixerRole::Add, false>(in, level, sum, product, n);
            break;
        case MixerRole::Start:
            invert ? mixerInput<MixerRole::Start, true>(in, level, sum, product, n)
                   : mixerInput<MixerRole::Start, false>(in, level, sum, product, n);
            break;
        case MixerRole::Multiply:
            invert ? mixerInput<MixerRole::Multiply, true>(in, level, sum, product, n)
                   : mixerInput<MixerRole::Multiply, false>(in, level, sum, product, n);
            break;
        }
    }
    const float gain = mixerGain(module);
    for (std::int32_t i = 0; i < n; ++i) sum[i] = mixerOutput<ByPick>(sum[i], product[i], gain);
    endBlock(target, io, false);
    return true;
}

// ---- C.Adjust ----

namespace {

template <class Ops>
inline float controlAdjustFrame(float x, float depth, float offset, bool subtract) {
    float y = Ops::times(depth, x);
    y = Ops::times(y, 8.0f);
    return Ops::clampUnit(Ops::plusOrMinus(y, offset, subtract));
}

}  // namespace

std::int32_t controlAdjustRoutine(Module& module, Pin& target, std::int32_t, std::int32_t next) {
    target.value = controlAdjustFrame<ByBranch>(module.pins[0]->value, module.setting(1), module.setting(0),
                                                module.switchValue(0) != 0);
    return next;
}

bool controlAdjustBlock(Module& module, Pin& target, const BlockIo& io) {
    if (io.frames <= 0) return false;
    const float depth = module.setting(1);
    const float offset = module.setting(0);
    const bool subtract = module.switchValue(0) != 0;
    const float* const in = io.left[0];
    for (std::int32_t i = 0; i < io.frames; ++i)
        io.outLeft[i] = controlAdjustFrame<ByPick>(in[i], depth, offset, subtract);
    endBlock(target, io, false);
    return true;
}

}  // namespace morvane
