// The small pieces of arithmetic every routine shares. The clamps decide on
// the float's bit pattern, so -0.0 passes unchanged and a NaN goes by its
// sign bit, exactly like the setting clamp of the parameter path; where a
// NaN may come out of arithmetic, plus, minus and times below give it the
// sign SSE2 gives, whatever the compiler made of the expression.
//
// What the build guarantees for every sample, on every target (g++ and
// clang++ on x86-64 Linux, mingw-w64 g++ for 64 and 32-bit Windows): each
// float and double operation is one IEEE operation rounded to its own type,
// in SSE2 registers, 32-bit x86 included (-msse2 -mfpmath=sse there, as the
// x87 unit would keep floats at a wider precision); no multiply is fused
// with an add (-ffp-contract=off project-wide), and no fast-math. So a build
// for a newer CPU sounds bit for bit like the baseline one. Only exp, log
// and the like come from each system's C library and may differ in the last
// bit between Linux and Windows.
//
// long double is the x87 80-bit extended type (64-bit mantissa) on all of
// them: x86-64 Linux, 64-bit and 32-bit mingw-w64 alike. Its operations are
// rounded to the precision set in the x87 control word, which belongs to
// the host's thread: 64 bits under Linux and mingw-built hosts, 53 bits
// under hosts built with Microsoft's compiler (the Windows default, and
// their own long double is a double). Code using long double must give the
// same result at 53 and 64 bits.
#pragma once

#include <bit>
#include <cfloat>
#include <cstdint>

#if defined(__FAST_MATH__)
#error "fast-math changes results; the build must not use it"
#endif
static_assert(FLT_EVAL_METHOD == 0, "float arithmetic must round to float at each operation (SSE2, not x87)");

namespace morvane {

// Above 1 gives 1, then any negative pattern gives 0.
inline float clampUnit(float value) {
    const auto bits = std::bit_cast<std::uint32_t>(value);
    if (static_cast<std::int32_t>(bits) > 0x3F800000) return 1.0f;
    if (bits > 0x80000000u) return 0.0f;
    return value;
}

// Above 1 gives 1, below -1 gives -1.
inline float clampAudio(float value) {
    const auto bits = std::bit_cast<std::uint32_t>(value);
    if (static_cast<std::int32_t>(bits) > 0x3F800000) return 1.0f;
    if (bits > 0xBF800000u) return -1.0f;
    return value;
}

// floor(length x t) for t in [0, 1], exactly: t is its 24-bit mantissa times
// a power of two, so the product fits 56 bits of an integer. The same number
// a long double product gives, without switching the x87 unit every sample.
inline std::uint32_t wordsOfTime(std::uint32_t length, float t) {
    const auto bits = std::bit_cast<std::uint32_t>(t);
    const std::uint32_t exponent = (bits >> 23) & 0xFFu;
    if (exponent == 0) return 0;  // zero (also -0.0) or subnormal: below one word
    const std::uint64_t mantissa = (bits & 0x7FFFFFu) | 0x800000u;
    const std::uint32_t shift = 150u - exponent;  // t <= 1 keeps this at 23 or more
    if (shift >= 64) return 0;
    return static_cast<std::uint32_t>((std::uint64_t{length} * mantissa) >> shift);
}

// Every float but the infinities and NaNs, decided on the exponent bits.
inline bool isFinite(float value) { return (std::bit_cast<std::uint32_t>(value) & 0x7F800000u) != 0x7F800000u; }

// Recursive state that has run off to an infinity or a NaN never comes back
// by itself (a stuck full-scale output until the host switches the effect
// off and on), so it starts again from zero. A finite value passes as it is.
inline float finiteOrZero(float value) { return isFinite(value) ? value : 0.0f; }

// Selects on bit patterns. While floating-point traps count (no
// -fno-trapping-math), the compiler will not turn a float select into a
// branch-free blend, so a loop holding the clamps above keeps its branches
// and does not vectorise; these give the same results with integer masks.

// condition ? a : b.
inline float pick(bool condition, float a, float b) {
    const std::uint32_t mask = 0u - static_cast<std::uint32_t>(condition);
    return std::bit_cast<float>((std::bit_cast<std::uint32_t>(a) & mask) | (std::bit_cast<std::uint32_t>(b) & ~mask));
}

// clampUnit without branches.
inline float clampUnitPicked(float value) {
    const auto bits = std::bit_cast<std::int32_t>(value);
    const float high = pick(bits > 0x3F800000, 1.0f, value);
    return pick(static_cast<std::uint32_t>(bits) > 0x80000000u, 0.0f, high);
}

// clampAudio without branches, with one comparison: a magnitude above 1
// (infinities and NaNs among them) becomes 1 with the value's sign, which
// flipping the magnitude's bits to 1's gives while the sign bit stays.
inline float clampAudioPicked(float value) {
    const auto bits = std::bit_cast<std::uint32_t>(value);
    const std::uint32_t magnitude = bits & 0x7FFFFFFFu;
    const std::uint32_t over = 0u - static_cast<std::uint32_t>(static_cast<std::int32_t>(magnitude) > 0x3F800000);
    return std::bit_cast<float>(bits ^ ((magnitude ^ 0x3F800000u) & over));
}

// finiteOrZero without branches.
inline float finiteOrZeroPicked(float value) { return pick(isFinite(value), value, 0.0f); }

// Additions, subtractions and products whose NaN carries the sign SSE2
// gives it, for what a clamp above decides: a NaN result may get any sign
// from the compiler (clang -O3 turns base - m into base + (-m), flipping
// it), so these take it from the operands as one SSE2 instruction does: a's
// NaN if a is one, else b's, else (inf - inf, 0 x inf) the default NaN,
// which is negative; quietened. Any other result is the operation's own.
// The NaN is worked out on a branch the predictor gets right; the Picked
// forms use integer selects instead, for loops that vectorise.
inline bool isNaN(float value) { return (std::bit_cast<std::uint32_t>(value) & 0x7FFFFFFFu) > 0x7F800000u; }

inline float nanOf(float a, float b) {
    const std::uint32_t x = std::bit_cast<std::uint32_t>(a), y = std::bit_cast<std::uint32_t>(b);
    const std::uint32_t fromA = 0u - static_cast<std::uint32_t>(isNaN(a));
    const std::uint32_t fromB = ~fromA & (0u - static_cast<std::uint32_t>(isNaN(b)));
    const std::uint32_t chosen = (x & fromA) | (y & fromB) | (0xFFC00000u & ~(fromA | fromB));
    return std::bit_cast<float>(chosen | 0x00400000u);
}

inline float plus(float a, float b) {
    const float value = a + b;
    if (value != value) [[unlikely]]
        return nanOf(a, b);
    return value;
}

inline float minus(float a, float b) {
    const float value = a - b;
    if (value != value) [[unlikely]]
        return nanOf(a, b);
    return value;
}

inline float times(float a, float b) {
    const float value = a * b;
    if (value != value) [[unlikely]]
        return nanOf(a, b);
    return value;
}

// a's NaN, quietened, if a is one; otherwise the sum's NaN can come only
// from b or be the default one, whatever order the compiler adds in.
inline float quietened(float a) { return std::bit_cast<float>(std::bit_cast<std::uint32_t>(a) | 0x00400000u); }

inline float plusPicked(float a, float b) { return pick(isNaN(a), quietened(a), a + b); }

inline float minusPicked(float a, float b) {
    const float value = a - b;
    return pick(value == value, value, nanOf(a, b));
}

// As plusPicked: with a a number, no order of the operands changes the NaN.
inline float timesPicked(float a, float b) { return pick(isNaN(a), quietened(a), a * b); }

// b flipped where `negative`, as a bit pattern.
inline float negatedWhere(bool negative, float b) {
    return std::bit_cast<float>(std::bit_cast<std::uint32_t>(b) ^ (static_cast<std::uint32_t>(negative) << 31));
}

// a - b where `subtract`, else a + b, for a switch held over a loop: one
// addition, a - b being a + (-b) for every number, so the loop has no
// branch to keep it from vectorising; a NaN as plusPicked or minusPicked
// gives it.
inline float plusOrMinusPicked(float a, float b, bool subtract) {
    const float value = a + negatedWhere(subtract, b);
    return pick(value == value, value, nanOf(a, b));
}

// A setting moved by its modulating input: by depth times control,
// downwards where its invert switch is on. A NaN takes its sign from the
// operands in the order written (see plus, minus and times above), and the
// families have always written theirs three ways; each keeps its own, so
// that no NaN pattern changes what it decides:
//  - DepthFirst: depth x control, then base ± m (the VCF, the delay);
//  - ControlFirst: control x depth, then m + base or base - m (the VCA);
//  - ProductControlFirst: control x depth, then base ± m (the LFO's rate).
enum class Operands { DepthFirst, ControlFirst, ProductControlFirst };

template <Operands Order = Operands::DepthFirst>
inline float modulate(float base, float depth, float control, bool invert) {
    if constexpr (Order == Operands::DepthFirst) {
        const float m = times(depth, control);
        return invert ? minus(base, m) : plus(base, m);
    } else if constexpr (Order == Operands::ControlFirst) {
        const float m = times(control, depth);
        return invert ? minus(base, m) : plus(m, base);
    } else {
        const float m = times(control, depth);
        return invert ? minus(base, m) : plus(base, m);
    }
}

// The same, kept in [0, 1].
template <Operands Order = Operands::DepthFirst>
inline float modulateClamped(float base, float depth, float control, bool invert) {
    return clampUnit(modulate<Order>(base, depth, control, invert));
}

// modulate without branches, for a switch held over a loop: one addition
// of m or -m, the NaN as the order above picks it.
template <Operands Order = Operands::DepthFirst>
inline float modulatePicked(float base, float depth, float control, bool invert) {
    const float m = Order == Operands::DepthFirst ? timesPicked(depth, control) : timesPicked(control, depth);
    const float value = base + negatedWhere(invert, m);
    const float nan = Order == Operands::ControlFirst ? pick(invert, nanOf(base, m), nanOf(m, base)) : nanOf(base, m);
    return pick(value == value, value, nan);
}

template <Operands Order = Operands::DepthFirst>
inline float modulateClampedPicked(float base, float depth, float control, bool invert) {
    return clampUnitPicked(modulatePicked<Order>(base, depth, control, invert));
}

// The checked arithmetic above as one family a frame function is written
// over, so that the walk and a block form share it: ByBranch for a frame at
// a time, ByPick for loops that vectorise. Both give the same results.
struct ByBranch {
    static float plus(float a, float b) { return morvane::plus(a, b); }
    static float minus(float a, float b) { return morvane::minus(a, b); }
    static float times(float a, float b) { return morvane::times(a, b); }
    static float plusOrMinus(float a, float b, bool subtract) {
        return subtract ? morvane::minus(a, b) : morvane::plus(a, b);
    }
    static float select(bool condition, float a, float b) { return condition ? a : b; }
    static float clampUnit(float value) { return morvane::clampUnit(value); }
    static float clampAudio(float value) { return morvane::clampAudio(value); }
    static float finiteOrZero(float value) { return morvane::finiteOrZero(value); }
    template <Operands Order>
    static float modulateClamped(float base, float depth, float control, bool invert) {
        return morvane::modulateClamped<Order>(base, depth, control, invert);
    }
};

struct ByPick {
    static float plus(float a, float b) { return plusPicked(a, b); }
    static float minus(float a, float b) { return minusPicked(a, b); }
    static float times(float a, float b) { return timesPicked(a, b); }
    static float plusOrMinus(float a, float b, bool subtract) { return plusOrMinusPicked(a, b, subtract); }
    static float select(bool condition, float a, float b) { return pick(condition, a, b); }
    static float clampUnit(float value) { return clampUnitPicked(value); }
    static float clampAudio(float value) { return clampAudioPicked(value); }
    static float finiteOrZero(float value) { return finiteOrZeroPicked(value); }
    template <Operands Order>
    static float modulateClamped(float base, float depth, float control, bool invert) {
        return modulateClampedPicked<Order>(base, depth, control, invert);
    }
};

// The soft-clip curve x / (0.28 x² + 1) of the VCA, the delay feedback and
// the output stage, with 0.28 as the nearest float.
inline constexpr float SoftClipCurve = 0.28f;
static_assert(std::bit_cast<std::uint32_t>(SoftClipCurve) == 0x3e8f5c29u);

// The soft clip's result for x, given the curve's quotient y worked out by
// the caller. Every finite x gives a finite y (past 1.8e19 the square
// overflows and y is ±0), kept as it is; an infinity gives inf / inf, a
// NaN, so it gets the curve's limit, ±0, instead; a NaN gives +0, whatever
// its sign. Without branches, so the loops holding it still vectorise.
inline float softClipped(float x, float y) {
    const auto bits = std::bit_cast<std::uint32_t>(x);
    const std::uint32_t infinite = 0u - static_cast<std::uint32_t>((bits & 0x7FFFFFFFu) == 0x7F800000u);
    return pick(isFinite(y), y, std::bit_cast<float>(bits & 0x80000000u & infinite));
}

// The soft clip in the two roundings in use, which differ in the last bit
// now and then: the routines (the VCA, the delay feedback) multiply the
// curve by x first, the output stage squares x first.
inline float softClipCurveFirst(float x) {
    float denominator = SoftClipCurve * x;
    denominator = denominator * x;
    denominator = denominator + 1.0f;
    return softClipped(x, x / denominator);
}

inline float softClipSquareFirst(float x) {
    float denominator = x * x;
    denominator = SoftClipCurve * denominator;
    denominator = 1.0f + denominator;
    return softClipped(x, x / denominator);
}

}  // namespace morvane
