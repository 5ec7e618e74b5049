// A host that loads the built plug-in library the way a host application
// does and calls processReplacing in blocks of one size, for the tools that
// watch a process from outside: callgrind counts the instructions of the
// calls made inside `morvane_probe_measured`, and lackey's memory trace
// between the two stores to `morvane_probe_marker` gives the bytes one block
// touches. bench/callgrind.sh and bench/touched.sh run it.
//
//   morvane_probe PLUGIN.so BLOCK WARMUP_CALLS MEASURED_CALLS
//   morvane_probe --write-large FILE.dlX   # the test kit's 40-module design
//
// The design is the one beside the library, as for any host. The marker's
// address is printed first, so a trace can be cut at it.
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <fstream>
#include <vector>

#include "tests/kit/designs.h"
#include "hosts/vst_host.h"

namespace {

std::intptr_t MORVANE_VST_CALL hostCallback(morvane::AEffect*, std::int32_t opcode, std::int32_t, std::intptr_t, void*,
                                            float) {
    return opcode == morvane::audioMasterVersion ? 2400 : 0;
}

struct Block {
    Block(int channels, int frames) : samples(static_cast<std::size_t>(channels) * frames), pointers(channels) {
        for (int c = 0; c < channels; ++c) pointers[c] = samples.data() + static_cast<std::size_t>(c) * frames;
    }
    std::vector<float> samples;
    std::vector<float*> pointers;
};

void fillNoise(Block& block, std::uint32_t& seed) {
    for (float& sample : block.samples) {
        seed = seed * 1664525u + 1013904223u;
        sample = static_cast<float>(static_cast<std::int32_t>(seed)) * (0.5f / 2147483648.0f);
    }
}

}  // namespace

extern "C" {
volatile int morvane_probe_marker = 0;

// Kept out of line so that callgrind can count exactly these calls.
__attribute__((noinline)) void morvane_probe_measured(morvane::host::Plugin* plugin, float** in, float** out,
                                                      int frames, int calls) {
    for (int i = 0; i < calls; ++i) plugin->process(in, out, frames);
}
}

int main(int argc, char** argv) {
    if (argc == 3 && std::string(argv[1]) == "--write-large") {
        const std::vector<std::uint8_t> bytes = morvane::bench::largeDesign().bytes();
        std::ofstream file(argv[2], std::ios::binary);
        file.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
        return file ? 0 : 1;
    }
    if (argc != 5) {
        std::fprintf(stderr, "usage: %s PLUGIN.so BLOCK WARMUP_CALLS MEASURED_CALLS\n", argv[0]);
        return 2;
    }
    const int frames = std::atoi(argv[2]), warmUp = std::atoi(argv[3]), calls = std::atoi(argv[4]);
    try {
        morvane::host::Plugin plugin(argv[1], hostCallback);
        Block in(std::max(plugin.inputCount(), 1), frames), out(std::max(plugin.outputCount(), 1), frames);
        std::uint32_t seed = 1;
        fillNoise(in, seed);
        plugin.switchOn(48000.0f, frames);
        plugin.startProcessing();
        std::printf("marker %p\n", static_cast<void*>(const_cast<int*>(&morvane_probe_marker)));
        std::fflush(stdout);
        for (int i = 0; i < warmUp; ++i) {
            fillNoise(in, seed);
            plugin.process(in.pointers.data(), out.pointers.data(), frames);
        }
        morvane_probe_marker = 1;
        morvane_probe_measured(&plugin, in.pointers.data(), out.pointers.data(), frames, calls);
        morvane_probe_marker = 2;
        std::printf("last sample %g\n", static_cast<double>(out.samples.back()));
    } catch (const std::exception& e) {
        std::fprintf(stderr, "%s\n", e.what());
        return 1;
    }
    return 0;
}
