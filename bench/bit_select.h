// Selects on bit patterns for the hand-fused loops. While floating-point
// traps count (no -fno-trapping-math here), the compiler will not turn a
// float select into a branch-free blend, so a loop holding the routines'
// clamps keeps its branches and does not vectorise; these give the same
// results as the clamps of the routines with integer masks only.
#pragma once

#include <bit>
#include <cstdint>

namespace morvane::bench {

// condition ? a : b.
inline float pick(bool condition, float a, float b) {
    const std::uint32_t mask = 0u - static_cast<std::uint32_t>(condition);
    return std::bit_cast<float>((std::bit_cast<std::uint32_t>(a) & mask) | (std::bit_cast<std::uint32_t>(b) & ~mask));
}

// Above 1 gives 1, below -1 gives -1, decided on the bits like clampAudio.
inline float clampAudioPicked(float value) {
    const auto bits = std::bit_cast<std::int32_t>(value);
    const float high = pick(bits > 0x3F800000, 1.0f, value);
    return pick(static_cast<std::uint32_t>(bits) > 0xBF800000u, -1.0f, high);
}

// The value when finite, else 0, like finiteOrZero.
inline float finiteOrZeroPicked(float value) {
    return pick((std::bit_cast<std::uint32_t>(value) & 0x7F800000u) != 0x7F800000u, value, 0.0f);
}

}  // namespace morvane::bench
