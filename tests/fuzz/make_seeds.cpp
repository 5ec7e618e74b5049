// Writes a handful of valid designs that between them use every module type,
// stereo paths, the delay's external loop and list parameters: the fuzzer's
// starting corpus. With a second folder it also writes the differential
// fuzzer's seeds there: each design, the test kit's large and tail designs
// among them, followed by a host script.
// Usage: make_fuzz_seeds <folder> [<differential folder>]
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "design/design.h"
#include "design/loader.h"
#include "tests/kit/design_builder.h"
#include "tests/kit/designs.h"

namespace {

using morvane::ModuleType;
using morvane::test::DesignBuilder;
using enum ModuleType;

// Level starts at 0.25, the value setting 0 of OUT already holds, so applying the parameter leaves
// the design as wired.
DesignBuilder passThrough() {
    DesignBuilder b;
    const auto in = b.module(In), out = b.module(Out);
    b.wire(in, 0, out, 0).setting(out, 0, 0.25f);
    b.target(b.parameter("Level", 0.25f), out, 0);
    return b;
}

// IN runs through the VCA to OUT while the LFO modulates the VCA on pin 2. Rate drives a setting
// and Wave a switch, so both kinds of target are present.
DesignBuilder vcaWithLfo() {
    DesignBuilder b;
    const auto in = b.module(In), out = b.module(Out), vca = b.module(Vca), lfo = b.module(Lfo);
    b.wire(in, 0, vca, 0).wire(vca, 1, out, 0).wire(lfo, 3, vca, 2);
    b.setting(out, 0, 0.25f).setting(vca, 0, 0.5f).setting(vca, 1, 0.5f).setting(lfo, 0, 0.3f);
    b.switchValue(lfo, 5, 2).switchValue(out, 1, 1);
    const auto rate = b.parameter("Rate", 0.3f);
    b.target(rate, lfo, 0);
    const auto wave = b.parameter("Wave", 0.0f);
    // Target indices 0 to 7 are settings and 8 to 15 switches, so 13 is 8 + 5: the LFO's switch 5,
    // set to 2 above.
    b.target(wave, lfo, 13);
    b.param(wave).mode = 3;
    b.param(wave).invertMask = 4;
    b.param(wave).entries = "Sine,Ramp,Pulse,Random";
    // One byte for each name in entries, in the same order: switch value 2 belongs to Pulse.
    b.param(wave).setListBytes({0, 1, 2, 3});
    return b;
}

// The feedback leaves the delay on pin 5, passes the VCA and returns on pin 4, which closes a
// cycle in the network. Switch 2 puts the delay on this external loop.
DesignBuilder delayLoop() {
    DesignBuilder b;
    const auto in = b.module(In), out = b.module(Out), delay = b.module(Delay), vca = b.module(Vca);
    b.wire(in, 0, delay, 0).wire(delay, 1, out, 0).wire(delay, 5, vca, 0).wire(vca, 1, delay, 4);
    b.setting(out, 0, 0.25f).setting(delay, 0, 0.3f).setting(delay, 2, 0.5f).setting(delay, 4, 0.25f);
    b.setting(delay, 7, 20.0f).switchValue(delay, 2, 1).switchValue(delay, 4, 1).setting(vca, 0, 0.4f);
    b.target(b.parameter("Feedback", 0.5f), delay, 2);
    return b;
}

// The input itself moves the filter: one splitter output carries the sound to it, the other feeds
// the follower, whose control signal is split again. One copy goes straight to filter pin 2, the
// other reaches pin 3 through glide, adjuster and meter in series.
DesignBuilder controlChain() {
    DesignBuilder b;
    const auto in = b.module(In), out = b.module(Out), audio = b.module(ALSplit), vcf = b.module(Vcf),
               follower = b.module(EnvFol), control = b.module(CLSplit), glide = b.module(CGlide),
               adjust = b.module(CAdjust), meter = b.module(VuMeter);
    b.wire(in, 0, audio, 0).wire(audio, 1, vcf, 0).wire(vcf, 1, out, 0);
    b.wire(audio, 2, follower, 0).wire(follower, 1, control, 0).wire(control, 1, vcf, 2);
    b.wire(control, 2, glide, 0).wire(glide, 1, adjust, 0).wire(adjust, 1, meter, 0).wire(meter, 1, vcf, 3);
    b.setting(out, 0, 0.25f).setting(vcf, 0, 0.2f).setting(vcf, 1, 0.6f).setting(vcf, 2, 0.5f);
    b.setting(follower, 1, 0.01f).setting(follower, 2, 0.2f).setting(follower, 5, 0.25f);
    b.setting(glide, 1, 0.05f).setting(glide, 2, 0.1f).setting(adjust, 1, 0.125f).switchValue(vcf, 4, 2);
    b.target(b.parameter("Cutoff", 0.2f), vcf, 0);
    b.switchValue(audio, 2, 0).switchValue(control, 2, 0);
    return b;
}

// The channels cross on the way: split output 2 feeds join input 0 and output 1 feeds input 1,
// where largeDesign keeps them straight.
DesignBuilder stereoSwap() {
    DesignBuilder b;
    const auto in = b.module(In), out = b.module(Out), split = b.module(StSplit), join = b.module(StReunify);
    b.wire(in, 0, split, 0).wire(split, 2, join, 0).wire(split, 1, join, 1).wire(join, 2, out, 0);
    b.setting(out, 0, 0.25f).switchValue(out, 0, 1);
    // The builder starts with one input and one output; the loader fuzzer feeds a design as stereo
    // only when its input count is 2.
    b.design().inputCount = 2;
    b.design().outputCount = 2;
    b.target(b.parameter("Level", 0.25f), out, 0);
    return b;
}

// Three outputs of IN are in use: 0 drives the first ADSR, 1 goes through the converter to the LFO
// and the VCA, 2 is the sound the VCA shapes. The mixer joins envelope and LFO into one control
// signal for VCA pin 2.
DesignBuilder envelopes() {
    DesignBuilder b;
    const auto in = b.module(In), out = b.module(Out), adsr = b.module(Adsr), mixer = b.module(CMixer),
               lfo = b.module(Lfo), vca = b.module(Vca), convert = b.module(Convert), looping = b.module(Adsr),
               note = b.module(UserText);
    b.wire(in, 0, adsr, 0).wire(adsr, 1, mixer, 0).wire(lfo, 3, mixer, 1).wire(mixer, 7, vca, 2);
    b.wire(in, 1, convert, 0).wire(convert, 1, lfo, 0).wire(convert, 2, vca, 3);
    // No wire leads into looping: its switches 0 and 3, set below, make it loop on a manual gate.
    b.wire(in, 2, vca, 0).wire(vca, 1, out, 0).wire(looping, 1, out, 1);
    b.setting(out, 0, 0.25f).setting(out, 1, 0.1f).setting(adsr, 0, 0.5f).setting(adsr, 1, 0.5f);
    b.setting(adsr, 2, 0.01f).setting(adsr, 3, 0.1f).setting(adsr, 4, 0.2f).setting(mixer, 7, 0.125f);
    b.setting(mixer, 0, 0.5f).setting(mixer, 1, 0.5f).switchValue(looping, 0, 1).switchValue(looping, 3, 1);
    b.setting(looping, 0, 0.5f).switchValue(lfo, 0, 1).switchValue(vca, 4, 1);
    b.record(note).text1 = "Envelope demo";
    b.record(note).text2 = "Not read by the run-time";
    const auto attack = b.parameter("Attack", 0.01f);
    // The value 0.01 reaches looping through this target alone, as its setting 2 is not written
    // above.
    b.target(attack, adsr, 2).target(attack, looping, 2);
    b.param(attack).valueKind = 3;
    return b;
}

}  // namespace

// A host script in the differential fuzzer's form: a few calls of noise of
// different lengths with a parameter move and a rate change between them.
std::vector<std::uint8_t> script() {
    // Frame counts are stored low byte first and one less than meant: 0xFF, 0x01 is 511, so 512
    // frames. The parameter value is low byte first too: 0x00, 0x80 is 32768, half of 65536.
    return {
        0, 0xFF, 0x01, 1,    0,    1, 2, 3, 4,  // 512 frames of noise
        3, 0,    0,    0x00, 0x80,              // parameter 0 to one half
        1, 15,   0,    1,    1,    9, 9, 9, 9,  // 16 frames, loud
        5, 5,    1,                             // 192 kHz while on
        2, 63,   0,    1,    3,    1, 2, 3, 4,  // 64 frames, a NaN or infinity now and then
        0, 0xFF, 0x0F, 1,    2,    5, 6, 7, 8,  // 4096 frames, subnormal
    };
}

// Each design is built, loaded back and written before the next one starts, so the first failure
// ends the run with 1 and leaves the earlier seeds in place.
int main(int argc, char** argv) {
    if (argc != 2 && argc != 3) {
        std::fprintf(stderr, "usage: %s <folder> [<differential folder>]\n", argv[0]);
        return 2;
    }
    const std::filesystem::path folder = argv[1];
    std::filesystem::create_directories(folder);
    // The name becomes part of the file name: seed-tail.dlX in the first folder, seed-tail in the
    // second.
    const std::vector<std::pair<const char*, std::function<DesignBuilder()>>> seeds = {
        {"pass-through", passThrough},
        {"vca-lfo", vcaWithLfo},
        {"delay-loop", delayLoop},
        {"control-chain", controlChain},
        {"stereo-swap", stereoSwap},
        {"envelopes", envelopes},
        {"large", morvane::bench::largeDesign},
        {"tail", morvane::bench::tailDesign},
    };
    for (const auto& [name, build] : seeds) {
        const auto bytes = build().bytes();
        // A seed that does not load would only teach the fuzzer the error paths.
        morvane::Design check;
        if (!morvane::loadDesign(bytes.data(), bytes.size(), check)) {
            std::fprintf(stderr, "seed %s does not load\n", name);
            return 1;
        }
        std::ofstream file(folder / (std::string("seed-") + name + ".dlX"), std::ios::binary);
        file.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
        if (!file) {
            std::fprintf(stderr, "cannot write %s\n", name);
            return 1;
        }
        if (argc == 3) {
            const std::filesystem::path differential = argv[2];
            std::filesystem::create_directories(differential);
            // The design's length leads in two bytes, low byte first, and marks where the script
            // starts: 4660 bytes (0x1234) give 0x34, 0x12. Two bytes hold at most 65535, so a
            // design must not be longer than that.
            std::vector<std::uint8_t> seed = {static_cast<std::uint8_t>(bytes.size() & 0xFF),
                                              static_cast<std::uint8_t>(bytes.size() >> 8)};
            seed.insert(seed.end(), bytes.begin(), bytes.end());
            const std::vector<std::uint8_t> moves = script();
            seed.insert(seed.end(), moves.begin(), moves.end());
            std::ofstream out(differential / (std::string("seed-") + name), std::ios::binary);
            out.write(reinterpret_cast<const char*>(seed.data()), static_cast<std::streamsize>(seed.size()));
            if (!out) {
                std::fprintf(stderr, "cannot write the differential seed %s\n", name);
                return 1;
            }
        }
    }
    return 0;
}
