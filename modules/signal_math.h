// The small pieces of arithmetic every routine shares. The clamps decide on
// the float's bit pattern, so -0.0 passes unchanged and a NaN goes by its
// sign bit, exactly like the setting clamp of the parameter path.
#pragma once

#include <bit>
#include <cstdint>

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

// The soft-clip curve x / (0.28 x² + 1) of the VCA, the delay feedback and
// the output stage, with 0.28 as the nearest float.
inline constexpr float SoftClipCurve = 0.28f;
static_assert(std::bit_cast<std::uint32_t>(SoftClipCurve) == 0x3e8f5c29u);

}  // namespace morvane
