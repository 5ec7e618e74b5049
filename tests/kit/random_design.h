// Random designs of every module type, wired at random (feedback through
// delay returns and control inputs, muted branches, stereo splits): what
// the walk-against-block test plays and what dlx validate is run on in CI.
// The same seed gives the same design.
#pragma once

#include <cstddef>
#include <cstdint>

#include "tests/kit/design_builder.h"

namespace morvane::test {

class Random {
public:
    explicit Random(std::uint64_t seed) : state_(seed * 0x9E3779B97F4A7C15ull + 1) {}
    std::uint32_t next() {
        state_ ^= state_ << 13;
        state_ ^= state_ >> 7;
        state_ ^= state_ << 17;
        return static_cast<std::uint32_t>(state_ >> 16);
    }
    int below(int n) { return static_cast<int>(next() % static_cast<std::uint32_t>(n)); }
    bool chance(int percent) { return below(100) < percent; }
    float unit() { return static_cast<float>(next() & 0xFFFFFF) / 16777216.0f; }

private:
    std::uint64_t state_;
};

struct Generated {
    DesignBuilder builder;
    std::size_t parameters = 0;
};

// IN and OUT, then up to 24 modules of any type; each output is wired, most
// of the time, to a free input of the same kind anywhere in the design.
Generated generate(Random& random);

}  // namespace morvane::test
