// Designs the benchmarks and the audio-path tests run: a large network that
// uses every module type, a resonant tail for the subnormal measurement, and
// the example designs the build turns into DLX files.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "design/design.h"
#include "tests/kit/design_builder.h"

namespace morvane::bench {

// About forty modules of all eighteen types, two inputs and two outputs,
// dither and soft clip on: the heaviest frame a realistic design asks for.
// Every type but User Text and VU Meter (which have no routine) gets at least
// one triple. Continuous parameters drive cutoff, resonance, feedback, gain
// and rate; one list parameter picks a filter mode.
test::DesignBuilder largeDesign();

// IN -> resonant low-pass VCF -> Delay with high feedback -> OUT, mono. After
// a burst its silence decays through the subnormal range.
test::DesignBuilder tailDesign();

struct DesignFile {
    std::string name;  // file name without extension
    std::vector<std::uint8_t> bytes;
};

// Every *.dlX file of a folder, sorted by name; empty when the folder is
// missing.
std::vector<DesignFile> designFilesIn(const std::string& folder);

// Loads a design from bytes; null when the loader refuses it.
std::unique_ptr<Design> loadBytes(const std::vector<std::uint8_t>& bytes);

// Uniform noise in [-amplitude, amplitude] from a fixed seed, so every run
// and every build feeds the same samples.
class Noise {
public:
    explicit Noise(std::uint32_t seed = 0x2545F491u) : state_(seed) {}
    float next(float amplitude = 1.0f);
    void fill(float* samples, std::size_t count, float amplitude = 1.0f);

private:
    std::uint32_t state_;
};

}  // namespace morvane::bench
