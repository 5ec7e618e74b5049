// A 64-bit FNV-1a fingerprint of some bytes: tells one design file from
// another where a saved state must not cross designs. Not a guard against
// anyone forging bytes, only against mixing them up.
#pragma once

#include <cstddef>
#include <cstdint>

namespace morvane {

inline std::uint64_t fingerprint(const std::uint8_t* bytes, std::size_t size) {
    std::uint64_t hash = 0xcbf29ce484222325ull;
    for (std::size_t i = 0; i < size; ++i) {
        hash ^= bytes[i];
        hash *= 0x100000001b3ull;
    }
    return hash;
}

}  // namespace morvane
