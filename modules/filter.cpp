// The VCF: a four-stage ladder low-pass with a cubic limiter on the last
// stage. Cutoff and resonance are the module's settings, moved by the
// "Frequency" and "Q" control pins; the coefficients are worked out once per
// sample and shared by both channels. The audio on pin 0 runs through the
// left state (and, while a right channel flows, its right word through the
// right state), and the chosen tap of the ladder (low-, high-, band-pass or
// band-reject) goes into the pin the output is wired to. The cutoff in
// setting 0 is already scaled to the sample rate by VcfModule. The block
// engine may run VCFs that do not feed one another together, a ladder in
// each lane of a vector, with the very operations of one.
#include <algorithm>
#include <bit>
#include <cstdint>
#include <cstring>
#include <iterator>

#include "modules/filter.h"
#include "modules/routines.h"
#include "modules/sample_rate.h"
#include "modules/signal_math.h"

namespace morvane {
namespace {

inline float modulated(float base, float control, float depth, bool invert) {
    return modulateClamped<Operands::DepthFirst>(base, depth, control, invert);
}

constexpr float LimiterCubic = -0.166667f;  // -1/6 to six digits
static_assert(std::bit_cast<std::uint32_t>(LimiterCubic) == 0xbe2aaac1u);

enum : unsigned { ModeHighPass = 1, ModeBandPass = 2 };

// The ladder's arithmetic for one sample, on one float or on lanes of them
// (each lane then gets the very operations one float would). `state` holds
// the fed-back input of the last sample and the four stage outputs.
template <class T>
struct Stages {
    T x, s1, s2, s3, s4;
};

template <class T>
inline Stages<T> stages(const T* state, T in, T p, T k, T resonance) {
    T feedback = resonance * state[4];
    const T x = in - feedback;

    T sum = x + state[0];
    T damp = state[1] * k;
    const T s1 = sum * p - damp;

    sum = s1 + state[1];
    damp = state[2] * k;
    const T s2 = sum * p - damp;

    sum = s2 + state[2];
    damp = state[3] * k;
    const T s3 = sum * p - damp;

    sum = s3 + state[3];
    damp = state[4] * k;
    T s4 = sum * p - damp;

    T limit = s4 * s4;
    limit = limit * LimiterCubic;
    limit = 1.0f + limit;
    s4 = s4 * limit;
    return {x, s1, s2, s3, s4};
}

// A NaN or infinite input, or a loud one that the limiter cannot hold,
// would leave the ladder at infinity or NaN for good: it starts again from
// rest instead, and says nothing this sample. The tap counts too: two huge
// finite stages can overflow their difference (the band taps' 3 (s3 - s4),
// the notch's in - band) while every word stays finite. An addition,
// subtraction or multiplication with an infinite or NaN operand never
// gives a finite result, and every tap is worked out from s4, s4 from s3
// and so on back to x: the tap is finite exactly when the five words and
// the tap all are. Zero times a finite value is zero, times an infinity or
// a NaN a NaN: zero where the ladder may go on.
template <class T>
inline T probe(T tap) {
    return tap * 0.0f;
}

// One channel of the ladder. The right channel's high-pass taps the plain
// input rather than the input after the resonance feedback. Two NaNs may
// meet anywhere in the stages (a file's cutoff, the input), but the probe
// sends every NaN out as 0: what leaves is always a number.
inline float ladder(float* state, float in, float p, float k, float resonance, unsigned mode, bool highPassFromInput) {
    const Stages<float> s = stages(state, in, p, k, resonance);
    float tap = s.s4;
    if ((mode & ModeBandPass) != 0) {
        tap = s.s3 - s.s4;
        tap = 3.0f * tap;
        if ((mode & ModeHighPass) != 0) tap = in - tap;
    } else if ((mode & ModeHighPass) != 0) {
        tap = (highPassFromInput ? in : s.x) - s.s4;
    }
    if (!(probe(tap) == 0.0f)) {
        for (int i = 0; i < 5; ++i) state[i] = 0.0f;
        return 0.0f;
    }
    state[0] = s.x;
    state[1] = s.s1;
    state[2] = s.s2;
    state[3] = s.s3;
    state[4] = s.s4;
    return tap;
}

}  // namespace

namespace {

template <class T>
struct Coefficients {
    T p, k, resonance;
};

// p, k and the resonance gain of a cutoff; the gain times Q is the resonance.
template <class T>
inline Coefficients<T> atCutoff(T f) {
    const T q = 1.0f - f;

    T t = 0.8f * q;
    t = t + 1.0f;
    const T p = f * t;

    t = 2.0f * p;
    const T k = t - 1.0f;

    // Resonance gain, rising as the cutoff falls.
    t = 5.6f * q;
    t = t - 1.0f;
    t = t * q;
    t = t + 1.0f;
    t = t * q;
    t = t * 0.5f;
    t = t + 1.0f;
    return {p, k, t};
}

template <class T>
inline Coefficients<T> coefficients(T f, T r) {
    Coefficients<T> c = atCutoff(f);
    c.resonance = c.resonance * r;
    return c;
}

// Four floats of one kind side by side, with the operations of one float
// lane by lane.
using Lanes = float __attribute__((vector_size(16)));
using LaneMask = std::int32_t __attribute__((vector_size(16)));
constexpr int LaneCount = 4;

// Bit by bit: a where the mask is set, b elsewhere.
inline Lanes choose(LaneMask mask, Lanes a, Lanes b) {
    return reinterpret_cast<Lanes>((reinterpret_cast<LaneMask>(a) & mask) | (reinterpret_cast<LaneMask>(b) & ~mask));
}

inline Lanes loadLanes(const float* from) {
    Lanes v;
    std::memcpy(&v, from, sizeof v);
    return v;
}

inline void storeLanes(float* to, Lanes v) { std::memcpy(to, &v, sizeof v); }

// How a control pin moves a setting over a block: not at all, adding or
// subtracting depth x control.
enum class Move { None, Add, Subtract };

template <Move M>
inline float moved(float base, float control, float depth) {
    if constexpr (M == Move::None) {
        return base;
    } else {
        const float m = times(depth, control);
        return clampUnit(M == Move::Subtract ? minus(base, m) : plus(base, m));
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
    float step(float in, const Coefficients<float>& c, unsigned mode, bool highPassFromInput) {
        return ladder(s, in, c.p, c.k, c.resonance, mode, highPassFromInput);
    }
};

// moved<M> at frame i of `control`, which is not read where nothing moves.
template <Move M>
inline float movedAt(float base, const float* control, std::int32_t i, float depth) {
    if constexpr (M == Move::None) {
        return base;
    } else {
        return moved<M>(base, control[i], depth);
    }
}

// Fast path (the moved settings four frames at once; VcfLanes'
// LaddersSideBySideGiveTheRoutinesWordsAndState holds a VCF's block form
// alone to the routine too): moved<M> for four frames. Where no sum or
// difference is a NaN, neither it nor the product was, and the checked
// arithmetic gives the plain results; the clamp then decides on the bits as
// clampUnit does. A NaN, which only a broken control value brings, takes
// the four frames one by one.
template <Move M>
inline Lanes movedLanes(float base, const float* control, float depth) {
    if constexpr (M == Move::None) {
        return Lanes{} + base;
    } else {
        const Lanes m = depth * loadLanes(control);
        const Lanes value = M == Move::Subtract ? base - m : base + m;
        const LaneMask isNumber = value == value;
        if ((isNumber[0] & isNumber[1] & isNumber[2] & isNumber[3]) == 0) [[unlikely]] {
            return Lanes{moved<M>(base, control[0], depth), moved<M>(base, control[1], depth),
                         moved<M>(base, control[2], depth), moved<M>(base, control[3], depth)};
        }
        using Bits = std::uint32_t __attribute__((vector_size(16)));
        const LaneMask bits = reinterpret_cast<LaneMask>(value);
        const LaneMask above = bits > 0x3F800000;
        const LaneMask negative = reinterpret_cast<Bits>(value) > 0x80000000u;
        return choose(above, Lanes{} + 1.0f, choose(negative, Lanes{}, value));
    }
}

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
    const auto frame = [&](std::int32_t i, const Coefficients<float>& c) {
        const float x = in[i];
        const float xRight = Stereo ? inRight[i] : 0.0f;
        out[i] = left.step(x, c, Mode, false);
        if constexpr (Stereo) outRight[i] = right.step(xRight, c, Mode, true);
    };
    if constexpr (F == Move::None && R == Move::None) {
        const Coefficients<float> c = coefficients(f0, r0);
        for (std::int32_t i = 0; i < frames; ++i) frame(i, c);
    } else {
        // The coefficients of four frames at once, each lane with the
        // operations of one frame, beside the ladder's chain.
        std::int32_t i = 0;
        for (; i + LaneCount <= frames; i += LaneCount) {
            const Coefficients<Lanes> c =
                coefficients(movedLanes<F>(f0, fControl + i, fDepth), movedLanes<R>(r0, rControl + i, rDepth));
#pragma GCC unroll 4
            for (int n = 0; n < LaneCount; ++n) frame(i + n, Coefficients<float>{c.p[n], c.k[n], c.resonance[n]});
        }
        for (; i < frames; ++i) {
            frame(i, coefficients(movedAt<F>(f0, fControl, i, fDepth), movedAt<R>(r0, rControl, i, rDepth)));
        }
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

// Fast path (the ladder lanes; BlockEngine's
// IndependentFiltersRunSideBySideWithTheWalksSamples and the VcfLanes tests
// hold it to the routine's samples). Ladders side by side, one in each lane
// of a vector, for VCFs that do not feed one another: one ladder's chain of
// dependent operations keeps the core waiting, several in one vector cost
// about as much as one.

// Four rows of four words become four columns: four frames of one ladder
// each become one frame of four ladders, and back.
[[gnu::always_inline]] inline void transpose(Lanes (&v)[LaneCount]) {
    const Lanes low01 = __builtin_shufflevector(v[0], v[1], 0, 4, 1, 5);
    const Lanes high01 = __builtin_shufflevector(v[0], v[1], 2, 6, 3, 7);
    const Lanes low23 = __builtin_shufflevector(v[2], v[3], 0, 4, 1, 5);
    const Lanes high23 = __builtin_shufflevector(v[2], v[3], 2, 6, 3, 7);
    v[0] = __builtin_shufflevector(low01, low23, 0, 1, 4, 5);
    v[1] = __builtin_shufflevector(low01, low23, 2, 3, 6, 7);
    v[2] = __builtin_shufflevector(high01, high23, 0, 1, 4, 5);
    v[3] = __builtin_shufflevector(high01, high23, 2, 3, 6, 7);
}

// What one ladder of a group reads and writes: one channel of a VCF triple.
struct LadderLane {
    float* state;
    const float* in;
    float* out;
    // Cutoff and Q: the setting, and how a linked pin moves it.
    struct Setting {
        float base, depth;
        const float* control;  // null: not linked
        bool inverted;
        float at(std::int32_t i) const { return control ? modulated(base, control[i], depth, inverted) : base; }
    } cutoff, resonance;
    bool moves() const { return cutoff.control || resonance.control; }
    unsigned mode;
    bool highPassFromInput;
};

// Four ladders, ladder() lane by lane. The tap of each lane's mode is
// chosen by masks rather than branches: every tap is "from - subtracted"
// or "subtracted" alone, with from the input or x and subtracted the band
// or s4.
struct LadderLanes {
    Lanes state[5];
    LaneMask bandPass, highPass, fromInput;  // fromInput: the input is "from" (band taps, the right high-pass)

    void load(const LadderLane* lane) {
        for (int q = 0; q < LaneCount; ++q) {
            for (int w = 0; w < 5; ++w) state[w][q] = lane[q].state[w];
            const bool band = (lane[q].mode & ModeBandPass) != 0;
            bandPass[q] = band ? -1 : 0;
            highPass[q] = (lane[q].mode & ModeHighPass) != 0 ? -1 : 0;
            fromInput[q] = band || lane[q].highPassFromInput ? -1 : 0;
        }
    }
    [[gnu::always_inline]] Lanes tap(Lanes in, const Stages<Lanes>& s) const {
        Lanes band = s.s3 - s.s4;
        band = 3.0f * band;
        const Lanes subtracted = choose(bandPass, band, s.s4);
        return choose(highPass, choose(fromInput, in, s.x) - subtracted, subtracted);
    }
    // A frame that no lane starts again in: the probes are summed into
    // `probes` for the caller to test once for several frames. Inlined at
    // every optimisation level: called as a function, the state would go
    // through memory on the chains.
    [[gnu::always_inline]] Lanes run(Lanes in, const Coefficients<Lanes>& c, Lanes& probes) {
        const Stages<Lanes> s = stages(state, in, c.p, c.k, c.resonance);
        const Lanes t = tap(in, s);
        probes = probes + probe(t);
        state[0] = s.x, state[1] = s.s1, state[2] = s.s2, state[3] = s.s3, state[4] = s.s4;
        return t;
    }
    // A frame in which lanes may start again.
    Lanes step(Lanes in, const Coefficients<Lanes>& c) {
        const Stages<Lanes> s = stages(state, in, c.p, c.k, c.resonance);
        const Lanes t = tap(in, s);
        const LaneMask goesOn = probe(t) == 0.0f;
        const Lanes rest = {};
        state[0] = choose(goesOn, s.x, rest);
        state[1] = choose(goesOn, s.s1, rest);
        state[2] = choose(goesOn, s.s2, rest);
        state[3] = choose(goesOn, s.s3, rest);
        state[4] = choose(goesOn, s.s4, rest);
        return choose(goesOn, t, rest);
    }
};

// Each lane's probe is zero or a NaN, and so is their sum.
inline bool allGoOn(Lanes probes) { return (probes[0] + probes[1]) + (probes[2] + probes[3]) == 0.0f; }

// One or two vectors of four lanes; spare lanes repeat a ladder, writing the
// same words it writes, and their state goes nowhere. The frames go in
// fours: each lane's four inputs are one load, turned into four frames of
// the vector, and the outputs go back the same way, so that a frame moves
// no word between lanes and memory one at a time. Whether any lane starts
// again is tested once for the four frames: when one does, which the loud
// or broken input that causes it makes rare, the four run again from the
// state they started from, frame by frame. Every input of the four frames
// is read before any output is written, as frame by frame. The
// coefficients of the lanes that move are worked out a stretch of frames
// ahead, apart from the ladders' chains.
template <int Vectors, bool Moving>
void ladderFrames(const LadderLane* from, int count, std::int32_t frames) {
    LadderLane lanes[Vectors * LaneCount];  // local: the output stores cannot reach them
    std::copy(from, from + Vectors * LaneCount, lanes);
    // A whole number of fours, and short: the coefficients are stack lines
    // every call touches, 16 frames of them 1.5 KB for two vectors.
    constexpr std::int32_t Stretch = 16;
    LadderLanes ladders[Vectors];
    Coefficients<Lanes> c[Vectors][Moving ? Stretch : 1];
    for (int v = 0; v < Vectors; ++v) {
        const LadderLane* lane = lanes + v * LaneCount;
        ladders[v].load(lane);
        Lanes f, r;
        for (int q = 0; q < LaneCount; ++q) f[q] = lane[q].cutoff.base, r[q] = lane[q].resonance.base;
        std::fill(std::begin(c[v]), std::end(c[v]), coefficients(f, r));
    }
    const auto move = [&](int v, std::int32_t start, std::int32_t end) {
        for (int q = 0; q < LaneCount; ++q) {
            const LadderLane& lane = lanes[v * LaneCount + q];
            if (!lane.moves()) continue;
            const Coefficients<float> held = atCutoff(lane.cutoff.base);  // while only Q moves
            for (std::int32_t i = start; i < end; ++i) {
                Coefficients<float> co = held;
                if (lane.cutoff.control) {
                    co = coefficients(lane.cutoff.at(i), lane.resonance.at(i));
                } else {
                    co.resonance = held.resonance * lane.resonance.at(i);
                }
                Coefficients<Lanes>& to = c[v][i - start];
                to.p[q] = co.p;
                to.k[q] = co.k;
                to.resonance[q] = co.resonance;
            }
        }
    };
    const auto at = [&](int v, std::int32_t i) -> const Coefficients<Lanes>& { return c[v][Moving ? i : 0]; };
    const std::int32_t stretch = Moving ? Stretch : frames;
    for (std::int32_t start = 0; start < frames; start += stretch) {
        const std::int32_t end = std::min(frames, start + stretch);
        if constexpr (Moving) {
            for (int v = 0; v < Vectors; ++v) move(v, start, end);
        }
        std::int32_t i = start;
        for (; i + LaneCount <= end; i += LaneCount) {
            Lanes in[Vectors][LaneCount], out[Vectors][LaneCount];
            LadderLanes before[Vectors];
            Lanes probes = {};
            for (int v = 0; v < Vectors; ++v) {
                for (int q = 0; q < LaneCount; ++q) in[v][q] = loadLanes(lanes[v * LaneCount + q].in + i);
                transpose(in[v]);
                before[v] = ladders[v];
            }
            // Unrolled, so that the vectors' words stay in registers.
#pragma GCC unroll 4
            for (int n = 0; n < LaneCount; ++n) {
#pragma GCC unroll 2
                for (int v = 0; v < Vectors; ++v) out[v][n] = ladders[v].run(in[v][n], at(v, i - start + n), probes);
            }
            if (!allGoOn(probes)) [[unlikely]] {
                for (int v = 0; v < Vectors; ++v) {
                    ladders[v] = before[v];
                    for (int n = 0; n < LaneCount; ++n) out[v][n] = ladders[v].step(in[v][n], at(v, i - start + n));
                }
            }
            for (int v = 0; v < Vectors; ++v) {
                transpose(out[v]);
                for (int q = 0; q < LaneCount; ++q) storeLanes(lanes[v * LaneCount + q].out + i, out[v][q]);
            }
        }
        for (; i < end; ++i) {
            for (int v = 0; v < Vectors; ++v) {
                const LadderLane* lane = lanes + v * LaneCount;
                const Lanes in = {lane[0].in[i], lane[1].in[i], lane[2].in[i], lane[3].in[i]};
                const Lanes out = ladders[v].step(in, at(v, i - start));
                for (int q = 0; q < LaneCount; ++q) lane[q].out[i] = out[q];
            }
        }
    }
    for (int l = 0; l < count; ++l) {
        for (int w = 0; w < 5; ++w) lanes[l].state[w] = ladders[l / LaneCount].state[w][l % LaneCount];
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
    const Coefficients<float> c = coefficients(f, r);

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
    } else {
        vcfFramesInMode<false>(vcf, io, mode, move(2), move(3));
    }
    endBlock(target, io, io.stereo);
    return true;
}

bool vcfBlocks(Module* const* modules, Pin* const* targets, const BlockIo* const* ios, int count) {
    if (count < 1 || count > MaxVcfGroup) return false;
    for (int m = 0; m < count; ++m) {
        if (ios[m]->frames != ios[0]->frames || ios[m]->frames <= 0) return false;
    }
    LadderLane lanes[2 * MaxVcfGroup];
    int used = 0;
    bool moving = false;
    for (int m = 0; m < count; ++m) {
        auto& vcf = static_cast<VcfModule&>(*modules[m]);
        const BlockIo& io = *ios[m];
        const auto setting = [&](int slot) {
            return LadderLane::Setting{vcf.setting(slot - 2), vcf.setting(slot),
                                       vcf.linked(slot) ? io.left[slot] : nullptr, vcf.switchValue(slot) != 0};
        };
        LadderLane lane{vcf.leftState, io.left[0], io.outLeft, setting(2), setting(3), vcf.switchValue(4) & 3u, false};
        moving = moving || lane.moves();
        lanes[used++] = lane;
        if (io.stereo) {
            lane.state = vcf.rightState;
            lane.in = io.right[0];
            lane.out = io.outRight;
            lane.highPassFromInput = true;
            lanes[used++] = lane;
        }
    }
    const int vectors = (used + LaneCount - 1) / LaneCount;
    for (int l = used; l < vectors * LaneCount; ++l) lanes[l] = lanes[0];
    const std::int32_t frames = ios[0]->frames;
    if (vectors == 1) {
        moving ? ladderFrames<1, true>(lanes, used, frames) : ladderFrames<1, false>(lanes, used, frames);
    } else {
        moving ? ladderFrames<2, true>(lanes, used, frames) : ladderFrames<2, false>(lanes, used, frames);
    }
    for (int m = 0; m < count; ++m) endBlock(*targets[m], *ios[m], ios[m]->stereo);
    return true;
}

namespace {

// The VCF keeps its cutoff as a fraction of 44100 Hz; the filter wants it as
// a fraction of the running rate.
float rescaledCutoff(float given, std::uint32_t sampleRate) {
    // 0/0 would be a NaN of unspecified sign; a zero cutoff is simply zero.
    if (sampleRate == 0 && given == 0.0f) return 0.0f;
    long double x = static_cast<long double>(given) / static_cast<long double>(sampleRate);
    x = x * 44100.0L;
    if (x > 1.0L) x = 1.0L;
    return static_cast<float>(x);
}

}  // namespace

// --- VcfModule -------------------------------------------------------------

VcfModule::VcfModule(EngineRegisters* engineRegisters) : Module(engineRegisters) { reset(); }

float VcfModule::setValue(std::int32_t index, float value) {
    if (index != 0) return Module::setValue(index, value);
    storeSetting(7, value);
    storeRelaxed(cutoffGiven, true);
    Module::setValue(0, rescaledCutoff(value, sampleRateOf(*this)));
    return setting(7);
}

float VcfModule::getValue(std::int32_t index) const { return index == 0 ? setting(7) : Module::getValue(index); }

void VcfModule::reset() {
    Module::reset();
    std::fill(std::begin(leftState), std::end(leftState), 0.0f);
    std::fill(std::begin(rightState), std::end(rightState), 0.0f);
    // A cutoff given while the rate was still unknown follows the rate now.
    // One that only the design file gave stays as the file has it.
    const std::uint32_t rate = sampleRateOf(*this);
    if (loadRelaxed(cutoffGiven) && rate != 0) Module::setValue(0, rescaledCutoff(setting(7), rate));
}

}  // namespace morvane
