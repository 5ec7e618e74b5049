// The output stage's hard clip, like every clamp, decides a NaN by its sign
// bit. Where two NaNs meet in the arithmetic before it (audio times a level
// or gain that a file gives as a NaN, an LFO's amplitude input times its
// depth, a delay's echo at such a level plus its dry input), the one that
// wins must be the operand the walk names first, not whichever the
// compiler put first in a vectorised loop: so the walk and the block
// engine, built by g++ or by clang -O3, give the very samples worked out
// here by hand.
#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cstdint>
#include <memory>
#include <utility>
#include <vector>

#include "design/design.h"
#include "design/loader.h"
#include "network/module_catalogue.h"
#include "plugin/effect_object.h"
#include "tests/kit/design_builder.h"

namespace morvane {
namespace {

using enum ModuleType;

bool negative(float value) { return (std::bit_cast<std::uint32_t>(value) >> 31) != 0; }
bool nan(float value) { return (std::bit_cast<std::uint32_t>(value) & 0x7FFFFFFFu) > 0x7F800000u; }

std::unique_ptr<EffectObject> play(const std::vector<std::uint8_t>& bytes, EngineMode mode) {
    auto design = std::make_unique<Design>();
    if (!loadDesign(bytes.data(), bytes.size(), *design)) return nullptr;
    auto effect = std::make_unique<EffectObject>(std::move(design));
    effect->setEngineMode(mode);
    effect->resume(44100.0f);
    return effect;
}

TEST(BlockEngine, NaNsMeetingBeforeTheHardClipDecideByTheWalksFirstOperand) {
    // IN (stereo) into OUT, directly or through a VCA at unity (boost off,
    // hard clip): every sample leaves at ±1 by the sign of the NaN that
    // wins, the audio's where it is a NaN (x before level, input before
    // gain), else the setting's.
    struct Case {
        const char* name;
        bool throughVca;
        bool pan;  // the VCA's right gain 1 - left
    };
    const Case cases[] = {
        {"OUT level", false, false},
        {"VCA volume", true, false},
        {"VCA volume, panned", true, true},
    };
    const std::uint32_t settings[] = {0x7FC00000u, 0xFFC00000u, 0x7F800001u, 0xFFA00000u};
    const std::uint32_t audio[] = {0xFFC00000u, 0x7FC00000u, 0xFFA00000u, 0x7FA00000u, 0xFF800001u};
    std::vector<float> input[2];
    for (int c = 0; c < 2; ++c) {
        input[c].resize(2000);
        for (std::size_t i = 0; i < input[c].size(); ++i) {
            const float finite = static_cast<float>((i * 37 + static_cast<std::size_t>(c) * 11) % 200) / 100.0f - 1.0f;
            const bool isNaN = (i + static_cast<std::size_t>(c)) % 3 != 0;  // two NaNs in three, runs and gaps
            input[c][i] =
                isNaN ? std::bit_cast<float>(audio[(i / 3 + static_cast<std::size_t>(c)) % std::size(audio)]) : finite;
        }
    }
    for (const Case& c : cases) {
        for (const std::uint32_t pattern : settings) {
            const float setting = std::bit_cast<float>(pattern);
            test::DesignBuilder b;
            b.design().inputCount = 2;
            b.design().outputCount = 2;
            const auto in = b.module(In), out = b.module(Out);
            if (c.throughVca) {
                const auto vca = b.module(Vca);
                b.wire(in, 0, vca, 0).wire(vca, 1, out, 0);
                b.setting(vca, 0, setting).switchValue(vca, 3, c.pan ? 1 : 0);
                b.setting(out, 0, 0.25f);
            } else {
                b.wire(in, 0, out, 0);
                b.setting(out, 0, setting);
            }
            b.target(b.parameter("Spare", 0.0f), out, 7);  // a design has a parameter; this one moves nothing heard
            const std::vector<std::uint8_t> bytes = b.bytes();
            for (const EngineMode mode : {EngineMode::Frame, EngineMode::Block}) {
                auto effect = play(bytes, mode);
                ASSERT_TRUE(effect) << c.name;
                std::vector<float> output[2] = {std::vector<float>(input[0].size()),
                                                std::vector<float>(input[1].size())};
                std::size_t done = 0;
                for (int call = 0; done < input[0].size(); ++call) {
                    static constexpr std::size_t Sizes[] = {64, 1, 300, 256, 1000, 7};
                    const std::size_t frames =
                        std::min(Sizes[static_cast<std::size_t>(call) % std::size(Sizes)], input[0].size() - done);
                    const float* ins[2] = {input[0].data() + done, input[1].data() + done};
                    float* outs[2] = {output[0].data() + done, output[1].data() + done};
                    effect->render(ins, outs, static_cast<std::int32_t>(frames));
                    done += frames;
                }
                int wrong = 0;
                for (int k = 0; k < 2; ++k) {
                    for (std::size_t i = 0; i < input[k].size() && wrong < 3; ++i) {
                        const float x = input[k][i];
                        const float expected = negative(nan(x) ? x : setting) ? -1.0f : 1.0f;
                        if (std::bit_cast<std::uint32_t>(output[k][i]) == std::bit_cast<std::uint32_t>(expected))
                            continue;
                        ++wrong;
                        ADD_FAILURE() << c.name << ", setting " << std::hex << pattern << ", input "
                                      << std::bit_cast<std::uint32_t>(x) << std::dec << ", "
                                      << (mode == EngineMode::Block ? "block" : "walk") << ", channel " << k
                                      << ", frame " << i << ": " << output[k][i] << ", not " << expected;
                    }
                }
            }
        }
    }
}

TEST(BlockEngine, NaNsMeetingInTheLfosAmplitudeDecideByTheWalksFirstOperand) {
    // IN into a bipolar LFO's "Amplitude" input (frequency 0, so a finite
    // wave), its depth a NaN from the file, into OUT's hard clip: every
    // sample leaves at ±1 by the NaN of control x depth, the control's
    // where it is one, else the depth's; inverting (1 minus the term) and
    // the wave's product keep it.
    const std::uint32_t depths[] = {0x7FC00000u, 0xFFC00000u, 0x7F800001u, 0xFFA00000u};
    const std::uint32_t controls[] = {0xFFC00000u, 0x7FC00000u, 0xFFA00000u, 0x7FA00000u, 0xFF800001u};
    std::vector<float> input(2000);
    for (std::size_t i = 0; i < input.size(); ++i) {
        const float finite = static_cast<float>((i * 37) % 200) / 100.0f - 1.0f;
        input[i] = i % 3 != 0 ? std::bit_cast<float>(controls[(i / 3) % std::size(controls)]) : finite;
    }
    for (const bool invert : {false, true}) {
        for (const std::uint32_t pattern : depths) {
            const float depth = std::bit_cast<float>(pattern);
            test::DesignBuilder b;
            const auto in = b.module(In), out = b.module(Out), lfo = b.module(Lfo);
            b.wire(in, 0, lfo, 2).wire(lfo, 3, out, 0);
            b.setting(lfo, 4, depth).switchValue(lfo, 0, 1).switchValue(lfo, 4, invert ? 1 : 0);
            b.setting(out, 0, 0.25f);
            b.target(b.parameter("Spare", 0.0f), out, 7);
            const std::vector<std::uint8_t> bytes = b.bytes();
            for (const EngineMode mode : {EngineMode::Frame, EngineMode::Block}) {
                auto effect = play(bytes, mode);
                ASSERT_TRUE(effect);
                std::vector<float> output(input.size());
                std::size_t done = 0;
                for (int call = 0; done < input.size(); ++call) {
                    static constexpr std::size_t Sizes[] = {64, 1, 300, 256, 1000, 7};
                    const std::size_t frames =
                        std::min(Sizes[static_cast<std::size_t>(call) % std::size(Sizes)], input.size() - done);
                    const float* ins[1] = {input.data() + done};
                    float* outs[1] = {output.data() + done};
                    effect->render(ins, outs, static_cast<std::int32_t>(frames));
                    done += frames;
                }
                int wrong = 0;
                for (std::size_t i = 0; i < input.size() && wrong < 3; ++i) {
                    const float x = input[i];
                    const float expected = negative(nan(x) ? x : depth) ? -1.0f : 1.0f;
                    if (std::bit_cast<std::uint32_t>(output[i]) == std::bit_cast<std::uint32_t>(expected)) continue;
                    ++wrong;
                    ADD_FAILURE() << (invert ? "inverted" : "plain") << ", depth " << std::hex << pattern
                                  << ", control " << std::bit_cast<std::uint32_t>(x) << std::dec << ", "
                                  << (mode == EngineMode::Block ? "block" : "walk") << ", frame " << i << ": "
                                  << output[i] << ", not " << expected;
                }
            }
        }
    }
}

// Every sample of `input` (one vector per channel) through the effect, in
// calls of varied sizes.
std::vector<std::vector<float>> rendered(EffectObject& effect, const std::vector<std::vector<float>>& input) {
    std::vector<std::vector<float>> output(input.size(), std::vector<float>(input[0].size()));
    std::size_t done = 0;
    for (int call = 0; done < input[0].size(); ++call) {
        static constexpr std::size_t Sizes[] = {64, 1, 300, 256, 1000, 7};
        const std::size_t frames =
            std::min(Sizes[static_cast<std::size_t>(call) % std::size(Sizes)], input[0].size() - done);
        const float* ins[2] = {};
        float* outs[2] = {};
        for (std::size_t c = 0; c < input.size(); ++c) {
            ins[c] = input[c].data() + done;
            outs[c] = output[c].data() + done;
        }
        effect.render(ins, outs, static_cast<std::int32_t>(frames));
        done += frames;
    }
    return output;
}

TEST(BlockEngine, NaNsMeetingInTheDelayDecideByTheWalksFirstOperand) {
    // IN into a Delay (feedback 0) into OUT's hard clip, the input NaNs of
    // either sign between zeros, so the line only ever holds zeros (it
    // records no NaN) and y = +0.
    //  - Echo with the dry mix: level x y is a NaN for a level that is not a
    //    number (its own NaN), or an infinity (inf x 0, the default NaN,
    //    negative); out + x then meets the input's NaN, and out's wins:
    //    every sample is ±1 by the level's NaN alone.
    //  - Send under the soft clip: y x feedback is 0 or a NaN (a NaN
    //    feedback), which the soft clip makes +0, then ±0 inverted; x + f
    //    is the input's NaN, else +0 (the echo, silent, goes to a muted
    //    input of OUT).
    struct Case {
        const char* name;
        std::uint32_t level, feedback;
        bool send, invert;
        int echoSign;  // the sign of every echo sample; 0 for a send
    };
    const Case cases[] = {
        {"echo, level -inf", 0xFF800000u, 0, false, false, -1},
        {"echo, level +inf", 0x7F800000u, 0, false, false, -1},
        {"echo, level +NaN", 0x7FC00000u, 0, false, false, +1},
        {"echo, level +NaN signalling", 0x7F800001u, 0, false, false, +1},
        {"echo, level -NaN", 0xFFA00000u, 0, false, false, -1},
        {"send, feedback -NaN", 0x3E800000u, 0xFFC00000u, true, false, 0},
        {"send, feedback +NaN, inverted", 0x3E800000u, 0x7FC00000u, true, true, 0},
        {"send, feedback 0.5, inverted", 0x3E800000u, 0x3F000000u, true, true, 0},
    };
    const std::uint32_t audio[] = {0x7FC00000u, 0xFFC00000u, 0x7FA00000u, 0xFF800001u, 0x7F800001u};
    for (const bool stereo : {false, true}) {
        std::vector<std::vector<float>> input(stereo ? 2 : 1, std::vector<float>(2000));
        for (std::size_t c = 0; c < input.size(); ++c) {
            for (std::size_t i = 0; i < input[c].size(); ++i) {
                const bool isNaN = (i + c) % 3 != 0;
                input[c][i] = isNaN ? std::bit_cast<float>(audio[(i / 3 + c) % std::size(audio)]) : 0.0f;
            }
        }
        for (const Case& c : cases) {
            test::DesignBuilder b;
            b.design().inputCount = stereo ? 2 : 1;
            b.design().outputCount = stereo ? 2 : 1;
            const auto in = b.module(In), out = b.module(Out), delay = b.module(Delay);
            b.wire(in, 0, delay, 0).wire(delay, c.send ? 5 : 1, out, 0);
            if (c.send) b.wire(delay, 1, out, 1).setting(out, 1, 0.0f);  // the line runs only for its echo
            b.setting(delay, 0, 0.01f).setting(delay, 7, 5.0f);
            b.setting(delay, 4, std::bit_cast<float>(c.level)).setting(delay, 2, std::bit_cast<float>(c.feedback));
            b.switchValue(delay, 4, c.send ? 0 : 1).switchValue(delay, 5, c.send ? 1 : 0);
            b.switchValue(delay, 3, c.invert ? 1 : 0);
            b.setting(out, 0, 0.25f);
            b.target(b.parameter("Spare", 0.0f), out, 7);
            const std::vector<std::uint8_t> bytes = b.bytes();
            for (const EngineMode mode : {EngineMode::Frame, EngineMode::Block}) {
                auto effect = play(bytes, mode);
                ASSERT_TRUE(effect) << c.name;
                const std::vector<std::vector<float>> output = rendered(*effect, input);
                int wrong = 0;
                for (std::size_t k = 0; k < input.size(); ++k) {
                    for (std::size_t i = 0; i < input[k].size() && wrong < 3; ++i) {
                        const float x = input[k][i];
                        float expected = c.echoSign < 0 ? -1.0f : 1.0f;
                        if (c.send) expected = nan(x) ? (negative(x) ? -1.0f : 1.0f) : 0.0f;
                        if (std::bit_cast<std::uint32_t>(output[k][i]) == std::bit_cast<std::uint32_t>(expected))
                            continue;
                        ++wrong;
                        ADD_FAILURE() << c.name << (stereo ? ", stereo" : ", mono") << ", input " << std::hex
                                      << std::bit_cast<std::uint32_t>(x) << std::dec << ", "
                                      << (mode == EngineMode::Block ? "block" : "walk") << ", channel " << k
                                      << ", frame " << i << ": " << output[k][i] << ", not " << expected;
                    }
                }
            }
        }
    }
}

}  // namespace
}  // namespace morvane
