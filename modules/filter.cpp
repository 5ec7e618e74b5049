// The VCF: a four-stage ladder low-pass with a cubic limiter on the last
// stage. Cutoff and resonance are the module's settings, moved by the
// "Frequency" and "Q" control pins; the coefficients are worked out once per
// sample and shared by both channels. The audio on pin 0 runs through the
// left state (and, while a right channel flows, its right word through the
// right state), and the chosen tap of the ladder (low-, high-, band-pass or
// band-reject) goes into the pin the output is wired to. The cutoff in
// setting 0 is already scaled to the sample rate by VcfModule.
#include <algorithm>
#include <bit>
#include <cstdint>

#include "modules/routines.h"
#include "modules/signal_math.h"
#include "modules/module_classes.h"

namespace morvane {
namespace {

inline float modulated(float base, float control, float depth, bool invert) {
    const float m = depth * control;
    const float value = invert ? base - m : base + m;
    return clampUnit(value);
}

constexpr float LimiterCubic = -0.166667f;  // -1/6 to six digits
static_assert(std::bit_cast<std::uint32_t>(LimiterCubic) == 0xbe2aaac1u);

enum : unsigned { ModeHighPass = 1, ModeBandPass = 2 };

// One channel of the ladder. `state` holds the fed-back input of the last
// sample and the four stage outputs. The right channel's high-pass taps the
// plain input rather than the input after the resonance feedback.
inline float ladder(float* state, float in, float p, float k, float resonance, unsigned mode, bool highPassFromInput) {
    float feedback = resonance * state[4];
    const float x = in - feedback;

    float sum = x + state[0];
    float damp = state[1] * k;
    const float s1 = sum * p - damp;

    sum = s1 + state[1];
    damp = state[2] * k;
    const float s2 = sum * p - damp;

    sum = s2 + state[2];
    damp = state[3] * k;
    const float s3 = sum * p - damp;

    sum = s3 + state[3];
    damp = state[4] * k;
    float s4 = sum * p - damp;

    float limit = s4 * s4;
    limit = limit * LimiterCubic;
    limit = 1.0f + limit;
    s4 = s4 * limit;

    // A NaN or infinite input, or a loud one that the limiter cannot hold,
    // would leave the ladder at infinity or NaN for good: it starts again
    // from rest instead, and says nothing this sample.
    // Zero times a finite value is zero, times an infinity or a NaN a NaN:
    // one test for all five words, exact for every finite value.
    float probe = x * 0.0f;
    probe = probe + s1 * 0.0f;
    probe = probe + s2 * 0.0f;
    probe = probe + s3 * 0.0f;
    probe = probe + s4 * 0.0f;
    if (!(probe == 0.0f)) {
        for (int i = 0; i < 5; ++i) state[i] = 0.0f;
        return 0.0f;
    }
    state[0] = x;
    state[1] = s1;
    state[2] = s2;
    state[3] = s3;
    state[4] = s4;

    if ((mode & ModeBandPass) != 0) {
        float y = s3 - s4;
        y = 3.0f * y;
        if ((mode & ModeHighPass) != 0) y = in - y;
        return y;
    }
    if ((mode & ModeHighPass) != 0) return (highPassFromInput ? in : x) - s4;
    return s4;
}

}  // namespace

namespace {

struct Coefficients {
    float p, k, resonance;
};

inline Coefficients coefficients(float f, float r) {
    const float q = 1.0f - f;

    float t = 0.8f * q;
    t = t + 1.0f;
    const float p = f * t;

    t = 2.0f * p;
    const float k = t - 1.0f;

    // Resonance gain, rising as the cutoff falls.
    t = 5.6f * q;
    t = t - 1.0f;
    t = t * q;
    t = t + 1.0f;
    t = t * q;
    t = t * 0.5f;
    t = t + 1.0f;
    return {p, k, t * r};
}

// How a control pin moves a setting over a block: not at all, adding or
// subtracting depth x control.
enum class Move { None, Add, Subtract };

template <Move M>
inline float moved(float base, float control, float depth) {
    if constexpr (M == Move::None) {
        return base;
    } else {
        const float m = depth * control;
        return clampUnit(M == Move::Subtract ? base - m : base + m);
    }
}

// The ladder of one channel with its state in locals for the block, so that
// the stores of the output cannot alias it and the loop body is arithmetic.
struct LadderState {
    float s[5];
    explicit LadderState(const float* from) : s{from[0], from[1], from[2], from[3], from[4]} {}
    void store(float* to) const {
        for (int i = 0; i < 5; ++i) to[i] = s[i];
    }
    float step(float in, const Coefficients& c, unsigned mode, bool highPassFromInput) {
        return ladder(s, in, c.p, c.k, c.resonance, mode, highPassFromInput);
    }
};

template <unsigned Mode, bool Stereo, Move F, Move R>
void vcfFrames(VcfModule& vcf, const BlockIo& io) {
    const float f0 = vcf.setting(0), r0 = vcf.setting(1);
    const float fDepth = vcf.setting(2), rDepth = vcf.setting(3);
    const float* const in = io.left[0];
    const float* const inRight = io.right[0];
    const float* const fControl = io.left[2];
    const float* const rControl = io.left[3];
    float* const out = io.outLeft;
    float* const outRight = io.outRight;
    const std::int32_t frames = io.frames;
    LadderState left(vcf.leftState);
    LadderState right(vcf.rightState);
    Coefficients c = coefficients(f0, r0);
    for (std::int32_t i = 0; i < frames; ++i) {
        if constexpr (F != Move::None || R != Move::None) {
            c = coefficients(moved<F>(f0, fControl[i], fDepth), moved<R>(r0, rControl[i], rDepth));
        }
        const float x = in[i];
        const float xRight = Stereo ? inRight[i] : 0.0f;
        out[i] = left.step(x, c, Mode, false);
        if constexpr (Stereo) outRight[i] = right.step(xRight, c, Mode, true);
    }
    left.store(vcf.leftState);
    if constexpr (Stereo) right.store(vcf.rightState);
}

template <unsigned Mode, bool Stereo>
void vcfFramesMoving(VcfModule& vcf, const BlockIo& io, Move f, Move r) {
    using enum Move;
    using Run = void (*)(VcfModule&, const BlockIo&);
    static constexpr Run runs[3][3] = {
        {vcfFrames<Mode, Stereo, None, None>, vcfFrames<Mode, Stereo, None, Add>,
         vcfFrames<Mode, Stereo, None, Subtract>},
        {vcfFrames<Mode, Stereo, Add, None>, vcfFrames<Mode, Stereo, Add, Add>, vcfFrames<Mode, Stereo, Add, Subtract>},
        {vcfFrames<Mode, Stereo, Subtract, None>, vcfFrames<Mode, Stereo, Subtract, Add>,
         vcfFrames<Mode, Stereo, Subtract, Subtract>},
    };
    runs[static_cast<int>(f)][static_cast<int>(r)](vcf, io);
}

template <bool Stereo>
void vcfFramesInMode(VcfModule& vcf, const BlockIo& io, unsigned mode, Move f, Move r) {
    switch (mode) {
    case 0:
        return vcfFramesMoving<0, Stereo>(vcf, io, f, r);
    case 1:
        return vcfFramesMoving<1, Stereo>(vcf, io, f, r);
    case 2:
        return vcfFramesMoving<2, Stereo>(vcf, io, f, r);
    default:
        return vcfFramesMoving<3, Stereo>(vcf, io, f, r);
    }
}

}  // namespace

std::int32_t vcfRoutine(Module& module, Pin& target, std::int32_t, std::int32_t next) {
    auto& vcf = static_cast<VcfModule&>(module);
    const Pin& input = *module.pins[0];

    float f = module.setting(0);
    if (module.linked(2)) f = modulated(f, module.pins[2]->value, module.setting(2), module.switchValue(2) != 0);
    float r = module.setting(1);
    if (module.linked(3)) r = modulated(r, module.pins[3]->value, module.setting(3), module.switchValue(3) != 0);
    const Coefficients c = coefficients(f, r);

    const unsigned mode = module.switchValue(4) & 3u;
    target.value = ladder(vcf.leftState, input.value, c.p, c.k, c.resonance, mode, false);
    if (module.registers->stereoSignal) {
        target.valueRight = ladder(vcf.rightState, input.valueRight, c.p, c.k, c.resonance, mode, true);
    }
    return next;
}

bool vcfBlock(Module& module, Pin& target, const BlockIo& io) {
    auto& vcf = static_cast<VcfModule&>(module);
    if (io.frames <= 0) return false;
    const unsigned mode = module.switchValue(4) & 3u;
    const auto move = [&](int slot) {
        if (!module.linked(slot)) return Move::None;
        return module.switchValue(slot) != 0 ? Move::Subtract : Move::Add;
    };
    if (io.stereo) {
        vcfFramesInMode<true>(vcf, io, mode, move(2), move(3));
        target.valueRight = io.outRight[io.frames - 1];
    } else {
        vcfFramesInMode<false>(vcf, io, mode, move(2), move(3));
        std::fill(io.outRight, io.outRight + io.frames, target.valueRight);
    }
    target.value = io.outLeft[io.frames - 1];
    return true;
}

}  // namespace morvane
