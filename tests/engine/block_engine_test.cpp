// The block engine against the frame-by-frame walk: random designs of every
// module type, wired at random (feedback through delay returns and control
// inputs, muted branches, stereo splits), played by two effect objects from
// the same file with the same input, the same block sizes and the same
// parameter moves between blocks. Every output sample must match bit for
// bit. MORVANE_BLOCK_SEED picks another run of designs and
// MORVANE_BLOCK_DESIGNS how many, for longer runs by hand.
#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <initializer_list>
#include <limits>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "design/design.h"
#include "design/loader.h"
#include "modules/routine_table.h"
#include "network/module_catalogue.h"
#include "plugin/effect_object.h"
#include "tests/kit/network_fixture.h"
#include "tests/kit/design_builder.h"
#include "tests/kit/random_design.h"

namespace morvane {
namespace {

using enum ModuleType;

using test::generate;
using test::Generated;
using test::Random;

// `largestBlock`: the host's announced block, which the block engine's
// chunk becomes (0: none announced).
std::unique_ptr<EffectObject> play(const std::vector<std::uint8_t>& bytes, EngineMode mode,
                                   std::int32_t largestBlock = 0) {
    auto design = std::make_unique<Design>();
    if (!loadDesign(bytes.data(), bytes.size(), *design)) return nullptr;
    auto effect = std::make_unique<EffectObject>(std::move(design));
    effect->setEngineMode(mode);
    if (largestBlock != 0) effect->setBlockSize(largestBlock);
    effect->resume(44100.0f);
    return effect;
}

struct Coverage {
    int played = 0;
    int withIsland = 0;
    int withBlockSegment = 0;
    int withBoth = 0;
    int withLateReader = 0;   // a block run reading a pin a later triple writes
    int withFilterGroup = 0;  // VCFs running side by side (rare here: see the test of its own)
    int withDelayLoop = 0;    // a delay's loop run in stretches
    int withSharedRoom = 0;   // pin buffers sharing room in the arena
};

// Plays one design both ways, in calls of random sizes with random
// parameter moves between them; false (after a failure) on the first sample
// that differs.
bool compareBoth(EffectObject& frameWalk, EffectObject& blockRun, Random& random, std::size_t parameters,
                 std::uint64_t seed) {
    EffectObject* const frame = &frameWalk;
    EffectObject* const block = &blockRun;

    static constexpr std::int32_t Sizes[] = {1, 2, 3, 7, 64, 255, 256, 257, 511, 1000, 4096};
    std::vector<float> input[2], outFrame[2], outBlock[2];
    std::int32_t played = 0;
    for (int call = 0; played < 6000 && call < 40; ++call) {
        const std::int32_t frames = Sizes[random.below(static_cast<int>(std::size(Sizes)))];
        for (int c = 0; c < 2; ++c) {
            input[c].resize(static_cast<std::size_t>(frames));
            for (float& x : input[c]) x = random.unit() * 2.0f - 1.0f;
            if (random.chance(5)) input[c][0] = 40.0f;  // now and then a level no stage is made for
            const float start = random.unit() * 0.5f;   // what process() adds to
            outFrame[c].assign(static_cast<std::size_t>(frames), start);
            outBlock[c].assign(static_cast<std::size_t>(frames), start);
        }
        float* ins[2] = {input[0].data(), input[1].data()};
        float* framesOut[2] = {outFrame[0].data(), outFrame[1].data()};
        float* blockOut[2] = {outBlock[0].data(), outBlock[1].data()};
        if (random.chance(50)) {
            frame->render(ins, framesOut, frames);
            block->render(ins, blockOut, frames);
        } else {
            frame->renderAdding(ins, framesOut, frames);
            block->renderAdding(ins, blockOut, frames);
        }
        for (int c = 0; c < 2; ++c) {
            for (std::int32_t i = 0; i < frames; ++i) {
                const auto expected = std::bit_cast<std::uint32_t>(outFrame[c][static_cast<std::size_t>(i)]);
                const auto got = std::bit_cast<std::uint32_t>(outBlock[c][static_cast<std::size_t>(i)]);
                if (expected == got) continue;
                ADD_FAILURE() << "seed " << seed << ", call " << call << " of " << frames << " frames, channel " << c
                              << ", frame " << played + i << ": walk " << outFrame[c][static_cast<std::size_t>(i)]
                              << ", block " << outBlock[c][static_cast<std::size_t>(i)];
                return false;
            }
        }
        played += frames;
        // Parameters move between calls, on both alike.
        while (parameters > 0 && random.chance(40)) {
            const auto index = static_cast<std::int32_t>(random.below(static_cast<int>(parameters)));
            // 1 turns a switch on; anything below truncates to off.
            const float value = random.chance(25) ? 1.0f : random.unit();
            frame->setParameter(index, value);
            block->setParameter(index, value);
        }
    }
    return true;
}

bool compareOne(std::uint64_t seed, Coverage& coverage) {
    Random random(seed);
    Generated g = generate(random);
    const std::vector<std::uint8_t> bytes = g.builder.bytes();
    // Chunks shorter and longer than the calls, and the default.
    static constexpr std::int32_t Announced[] = {0, 1, 16, 100, 256, 1000};
    auto frame = play(bytes, EngineMode::Frame);
    auto block = play(bytes, EngineMode::Block, Announced[random.below(static_cast<int>(std::size(Announced)))]);
    if (!frame || !block) return true;  // a file the loader refuses has nothing to play
    ++coverage.played;
    coverage.withSharedRoom += block->blockEngine().bufferRooms() < block->blockEngine().pinBuffers() ? 1 : 0;
    bool island = false, whole = false, stretched = false;
    for (const BlockEngine::Segment& s : block->blockEngine().segments()) {
        (s.perFrame ? island : whole) = true;
        stretched = stretched || s.stretched;
    }
    coverage.withDelayLoop += stretched ? 1 : 0;
    coverage.withIsland += island ? 1 : 0;
    coverage.withBlockSegment += whole ? 1 : 0;
    coverage.withBoth += island && whole ? 1 : 0;
    coverage.withLateReader += block->blockEngine().lateReaders() > 0 ? 1 : 0;
    coverage.withFilterGroup += block->blockEngine().filterGroups() > 0 ? 1 : 0;
    // A failure names the list it came from.
    std::string list = "the list:";
    const OperationList& operations = block->design().operations;
    for (std::int32_t t = 0; t < block->design().registers.operationCount / 3; ++t)
        list += std::string(" ") + routineRow(operations.triples[static_cast<std::size_t>(t)].routine).label;
    SCOPED_TRACE(list);
    return compareBoth(*frame, *block, random, g.parameters, seed);
}

// Plays a long input through both from where they stand, in calls whose
// sizes cycle through `sizes`, with `between(call)` after each call (to move
// parameters on both alike); false, after a failure naming `what`, on the
// first output sample that differs.
template <typename Between>
bool playAlike(EffectObject& frame, EffectObject& block, const std::vector<float>& left,
               const std::vector<float>& right, std::initializer_list<std::int32_t> sizes, const std::string& what,
               Between between) {
    std::vector<float> walked[2], blocked[2];
    std::int32_t done = 0;
    const auto total = static_cast<std::int32_t>(left.size());
    for (int call = 0; done < total; ++call) {
        const std::int32_t frames =
            std::min(sizes.begin()[static_cast<std::size_t>(call) % sizes.size()], total - done);
        for (int k = 0; k < 2; ++k) {
            walked[k].assign(static_cast<std::size_t>(frames), 0.0f);
            blocked[k].assign(static_cast<std::size_t>(frames), 0.0f);
        }
        float* ins[2] = {const_cast<float*>(left.data()) + done, const_cast<float*>(right.data()) + done};
        float* walkOut[2] = {walked[0].data(), walked[1].data()};
        float* blockOut[2] = {blocked[0].data(), blocked[1].data()};
        frame.render(ins, walkOut, frames);
        block.render(ins, blockOut, frames);
        for (int k = 0; k < 2; ++k) {
            for (std::int32_t i = 0; i < frames; ++i) {
                const float expected = walked[k][static_cast<std::size_t>(i)];
                const float got = blocked[k][static_cast<std::size_t>(i)];
                if (std::bit_cast<std::uint32_t>(expected) == std::bit_cast<std::uint32_t>(got)) continue;
                ADD_FAILURE() << what << ": call " << call << ", channel " << k << ", frame " << done + i << ": walk "
                              << expected << ", block " << got;
                return false;
            }
        }
        done += frames;
        between(call);
    }
    return true;
}

bool playAlike(EffectObject& frame, EffectObject& block, const std::vector<float>& left,
               const std::vector<float>& right, std::initializer_list<std::int32_t> sizes, const std::string& what) {
    return playAlike(frame, block, left, right, sizes, what, [](int) {});
}

std::uint64_t fromEnvironment(const char* name, std::uint64_t fallback) {
    const char* text = std::getenv(name);
    return text && *text ? std::strtoull(text, nullptr, 10) : fallback;
}

// Only triples on a cycle run frame by frame, and nothing else with them;
// a triple fed from later in the list runs a block after its writer.
TEST(BlockEngine, OnlyCyclesRunFrameByFrame) {
    using test::Network;
    struct Case {
        const char* name;
        std::vector<BlockEngine::Segment> segments;
    };
    const auto build = [](Network& net, int which) {
        const auto in = net.add(In), out = net.add(Out);
        if (which == 0) {
            net.wire(in, 0, out, 0);
            return;
        }
        const auto delay = net.add(Delay), vca = net.add(Vca);
        net.wire(in, 0, delay, 0);
        net.wire(delay, 1, out, 0);
        if (which == 1) {  // Send through the VCA back into Return
            net.wire(delay, 5, vca, 0);
            net.wire(vca, 1, delay, 4);
        } else if (which == 2) {  // Send straight out: only the delay's own state ties its triples
            net.wire(delay, 5, vca, 0);
            net.wire(vca, 1, out, 1);
        }
    };
    // IN's second output through a VCA whose volume an envelope follower on
    // IN's first output sets: the follower comes later in the list, on no cycle.
    const auto buildFedFromLater = [](Network& net) {
        const auto in = net.add(In), out = net.add(Out), vca = net.add(Vca), follower = net.add(EnvFol);
        net.wire(in, 1, vca, 0);
        net.wire(vca, 1, out, 0);
        net.wire(in, 0, follower, 0);
        net.wire(follower, 1, vca, 2);
    };
    const Case cases[] = {
        {"in to out", {{{0, 1}, false}}},
        // IN, delay, OUT, send, VCA: the loop closes through Return, so it
        // runs in stretches, send, VCA, delay
        {"delay loop", {{{0}, false}, {{3, 4, 1}, false, true}, {{2}, false}}},
        // IN, delay, OUT, send, VCA, OUT: the send, then the delay, in stretches
        {"delay send out", {{{0}, false}, {{3, 1}, false, true}, {{2, 4, 5}, false}}},
        // IN, VCA, OUT, IN, follower: the follower runs before the VCA
        {"fed from later", {{{0, 3, 4, 1, 2}, false}}},
    };
    for (int which = 0; which < 4; ++which) {
        Network net;
        if (which < 3) {
            build(net, which);
        } else {
            buildFedFromLater(net);
        }
        ASSERT_TRUE(net.compile());
        BlockEngine engine;
        engine.prepare(net.design.registers, net.design.operations, 16);
        const auto& got = engine.segments();
        const auto& want = cases[which].segments;
        ASSERT_EQ(got.size(), want.size()) << cases[which].name;
        for (std::size_t s = 0; s < want.size(); ++s) {
            EXPECT_EQ(got[s].triples, want[s].triples) << cases[which].name << " segment " << s;
            EXPECT_EQ(got[s].perFrame, want[s].perFrame) << cases[which].name << " segment " << s;
            EXPECT_EQ(got[s].stretched, want[s].stretched) << cases[which].name << " segment " << s;
        }
    }
}

// A free-running LFO comes before IN in the list, so in the first frame it
// sees the mono flag the frame before left, and from then on IN's stereo one.
TEST(BlockEngine, TriplesBeforeInSeeLastFramesStereoFlag) {
    test::DesignBuilder b;
    b.design().inputCount = 2;
    b.design().outputCount = 2;
    const auto in = b.module(In), out = b.module(Out), lfo = b.module(Lfo), vca = b.module(Vca);
    b.wire(lfo, 3, vca, 0).wire(vca, 1, out, 0).wire(in, 0, out, 1);
    b.switchValue(lfo, 0, 1);  // bipolar: the LFO writes the right word of a stereo chain
    b.setting(lfo, 0, 0.3f);
    b.setting(vca, 0, 0.5f);
    b.setting(out, 0, 0.25f);
    b.setting(out, 1, 0.25f);
    const std::size_t level = b.parameter("Level", 0.5f);
    b.target(level, vca, 0);
    // The VCA's split switch turns the flag on before IN does.
    b.target(b.parameter("Split", 0.0f), vca, 12);
    const std::vector<std::uint8_t> bytes = b.bytes();
    for (std::uint64_t seed = 1; seed <= 8; ++seed) {
        auto frame = play(bytes, EngineMode::Frame);
        auto block = play(bytes, EngineMode::Block);
        ASSERT_TRUE(frame && block);
        Random random(seed);
        if (!compareBoth(*frame, *block, random, 2, seed)) break;
    }
}

// A stereo chain straight to OUT that a switch mutes now and then, beside a
// mono one through a stereo splitter: the blocks without the stereo chain
// must leave silence in the right sums, not the last stereo block's.
TEST(BlockEngine, MutingTheStereoChainSilencesTheRightChannel) {
    test::DesignBuilder b;
    b.design().inputCount = 2;
    b.design().outputCount = 2;
    const auto in = b.module(In), out = b.module(Out), split = b.module(StSplit);
    b.wire(in, 0, out, 0).wire(in, 1, split, 0).wire(split, 1, out, 1);
    b.setting(out, 0, 0.25f).setting(out, 1, 0.25f);
    b.target(b.parameter("Mute", 0.0f), in, 8);
    const std::vector<std::uint8_t> bytes = b.bytes();
    for (std::uint64_t seed = 1; seed <= 8; ++seed) {
        auto frame = play(bytes, EngineMode::Frame);
        auto block = play(bytes, EngineMode::Block);
        ASSERT_TRUE(frame && block);
        Random random(seed);
        if (!compareBoth(*frame, *block, random, 1, seed)) break;
    }
}

// The OUT that starts a block's sums starts them from +0.0 as the walk does:
// a negative input scaled to zero (level 0, or a product flushed to zero)
// comes out +0.0.
TEST(BlockEngine, OutSumsStartFromPositiveZero) {
    for (const float level : {0.0f, 1e-38f, 0.3f}) {
        test::DesignBuilder b;
        b.design().inputCount = 1;
        b.design().outputCount = 1;
        const auto in = b.module(In), out = b.module(Out);
        b.wire(in, 0, out, 2);
        b.setting(out, 2, level);
        b.target(b.parameter("Level", level), out, 2);  // a design has at least one parameter
        const std::vector<std::uint8_t> bytes = b.bytes();
        auto frame = play(bytes, EngineMode::Frame);
        auto block = play(bytes, EngineMode::Block);
        ASSERT_TRUE(frame && block);
        std::vector<float> input(64, -0.0f);
        for (std::size_t i = 0; i < input.size(); i += 2) input[i] = -0.5f;
        playAlike(*frame, *block, input, input, {64}, "level " + std::to_string(level));
    }
}

// A delay whose Send comes back on Return through a VCA runs in stretches,
// after a branch whose VCA makes the signal stereo. Muting that branch
// between calls changes the flag the island's members see, which the
// island's next block must follow.
TEST(BlockEngine, MutingABranchBeforeAnIslandChangesItsStereoFlag) {
    test::DesignBuilder b;
    b.design().outputCount = 2;
    const auto in = b.module(In), out = b.module(Out), split = b.module(ALSplit), widen = b.module(Vca),
               delay = b.module(Delay), loop = b.module(Vca);
    b.wire(in, 0, split, 0).wire(split, 2, widen, 0).wire(widen, 1, out, 1);
    b.wire(split, 1, delay, 0).wire(delay, 1, out, 0).wire(delay, 5, loop, 0).wire(loop, 1, delay, 4);
    b.setting(out, 0, 0.25f).setting(out, 1, 0.25f).setting(widen, 0, 0.5f).switchValue(widen, 4, 1);
    b.setting(delay, 0, 0.001f).setting(delay, 2, 0.5f).setting(delay, 4, 0.5f).switchValue(delay, 4, 1);
    b.setting(loop, 0, 0.7f);
    b.target(b.parameter("Mute", 0.0f), split, 10);
    const std::vector<std::uint8_t> bytes = b.bytes();
    for (std::uint64_t seed = 1; seed <= 8; ++seed) {
        auto frame = play(bytes, EngineMode::Frame);
        auto block = play(bytes, EngineMode::Block);
        ASSERT_TRUE(frame && block);
        ASSERT_TRUE(std::any_of(block->blockEngine().segments().begin(), block->blockEngine().segments().end(),
                                [](const BlockEngine::Segment& s) { return s.stretched; }));
        Random random(seed);
        if (!compareBoth(*frame, *block, random, 1, seed)) break;
    }
}

// Oscillators, envelopes and mixers whose inputs all come from earlier in
// the list run a block at a time; with every wave and their switches flipped
// between calls they must still give the walk's samples. Cases: the wave of
// the LFO whose frequency an ADSR driven by IN moves through a mixer.
TEST(BlockEngine, ModulatedOscillatorsEnvelopesAndMixersRunABlockAtATime) {
    for (std::uint8_t wave = 0; wave < 4; ++wave) {
        test::DesignBuilder b;
        b.design().inputCount = 2;
        b.design().outputCount = 2;
        const auto in = b.module(In), out = b.module(Out), adsr = b.module(Adsr), mixer = b.module(CMixer),
                   lfo = b.module(Lfo);
        b.wire(in, 0, adsr, 0).wire(adsr, 1, mixer, 2).wire(mixer, 7, lfo, 0).wire(lfo, 3, out, 1);
        b.wire(in, 1, out, 0);
        b.setting(lfo, 0, 0.02f).setting(lfo, 1, 0.5f).setting(lfo, 2, 0.4f).setting(lfo, 3, 0.7f);
        b.setting(lfo, 4, 0.8f).switchValue(lfo, 5, wave);
        for (int k = 0; k < 8; ++k) b.setting(mixer, k, 0.2f + 0.1f * static_cast<float>(k));
        b.setting(adsr, 0, 0.6f).setting(adsr, 1, 0.3f).setting(adsr, 2, 0.05f).setting(adsr, 3, 0.1f);
        b.setting(adsr, 4, 0.08f).setting(adsr, 5, 0.2f).setting(adsr, 6, 0.01f);
        b.setting(out, 0, 0.25f).setting(out, 1, 0.25f);
        // Switches moved between calls (a parameter of 1 turns one on).
        const std::pair<std::size_t, int> switches[] = {{lfo, 0},  {lfo, 1},  {lfo, 6},   {adsr, 0},  {adsr, 1},
                                                        {adsr, 2}, {adsr, 3}, {mixer, 2}, {mixer, 7}, {in, 0}};
        for (const auto& [module, k] : switches) {
            b.target(b.parameter("S" + std::to_string(module) + "." + std::to_string(k)), module,
                     static_cast<std::uint8_t>(8 + k));
        }
        b.target(b.parameter("Frequency", 0.02f), lfo, 0);
        b.target(b.parameter("Gate", 0.6f), adsr, 0);
        const std::vector<std::uint8_t> bytes = b.bytes();
        for (std::uint64_t seed = 1; seed <= 6; ++seed) {
            auto frame = play(bytes, EngineMode::Frame);
            auto block = play(bytes, EngineMode::Block);
            ASSERT_TRUE(frame && block);
            for (const BlockEngine::Segment& segment : block->blockEngine().segments())
                ASSERT_FALSE(segment.perFrame) << "wave " << int{wave};
            Random random(seed * 4 + wave);
            if (!compareBoth(*frame, *block, random, std::size(switches) + 2, seed)) break;
        }
    }
}

// A delay line whose time holds for a block runs in stretches that wrap
// nowhere; whatever the stretches, the line must hold the walk's words
// wherever they are read again. A VCA before it splits the chain into
// stereo and back, so an odd line is also read at its end, where a stereo
// read reaches the first spare word. Time, feedback, its modulation from IN
// and every switch move between calls. Cases: the time at the start and
// the line's length.
TEST(BlockEngine, DelayLinesInStretchesKeepTheWalksLine) {
    struct Case {
        float time;
        float milliseconds;
        const char* name;
        bool timeParameter = true;  // a parameter moves the time (and holds it to 0.01..0.99)
    };
    const Case cases[] = {
        {0.01f, 1.0f, "88 words, no delay"},
        {0.01f, 5.0f, "441 words, 4 of delay: stretches shorter than a vector"},
        {0.3f, 5.0f, "132 of 441: the write index ahead"},
        {0.99f, 5.0f, "436 of 441: the write index behind, 5 words apart"},
        // Only a file holds a time past 0.99.
        {0.9932f, 5.0f, "438 of 441: 3 words apart, a stereo frame reads the copy its left half stored", false},
        {0.998f, 5.0f, "440 of 441: the write index one word behind the read", false},
        {1.0f, 5.0f, "441 of 441: all of the line", false},
        {0.5f, 0.0f, "a line of length 0"},
    };
    for (const Case& c : cases) {
        test::DesignBuilder b;
        b.design().outputCount = 2;
        const auto in = b.module(In), out = b.module(Out), vca = b.module(Vca), delay = b.module(Delay);
        b.wire(in, 0, vca, 0).wire(vca, 1, delay, 0).wire(delay, 1, out, 0);
        b.wire(in, 1, delay, 3).wire(in, 2, delay, 4);
        b.setting(vca, 0, 0.25f).setting(out, 0, 0.25f);
        b.setting(delay, 0, c.time).setting(delay, 2, 0.9f).setting(delay, 3, 0.5f).setting(delay, 4, 0.3f);
        b.setting(delay, 7, c.milliseconds);
        b.target(b.parameter("Time", c.time), delay, c.timeParameter ? 0 : 1);
        b.target(b.parameter("Feedback", 0.9f), delay, 2);
        b.target(b.parameter("Split", 0.0f), vca, 12);
        for (int k = 1; k < 6; ++k)
            b.target(b.parameter("S" + std::to_string(k)), delay, static_cast<std::uint8_t>(8 + k));
        const std::vector<std::uint8_t> bytes = b.bytes();
        for (std::uint64_t seed = 1; seed <= 6; ++seed) {
            auto frame = play(bytes, EngineMode::Frame);
            auto block = play(bytes, EngineMode::Block);
            ASSERT_TRUE(frame && block);
            Random random(seed * 8 + static_cast<std::uint64_t>(&c - cases));
            if (!compareBoth(*frame, *block, random, 8, seed)) {
                ADD_FAILURE() << c.name;
                break;
            }
        }
        // Mono up to the line's last word, the write index wrapping on the
        // way, then stereo: its first frame reads that word and the first
        // spare word after it.
        auto frame = play(bytes, EngineMode::Frame);
        auto block = play(bytes, EngineMode::Block);
        std::vector<float> input(448, 0.5f);
        playAlike(*frame, *block, input, input, {440, 8}, std::string(c.name) + ", mono then stereo", [&](int) {
            frame->setParameter(2, 1.0f);  // Split
            block->setParameter(2, 1.0f);
        });
        // The external loop records the return, which the line keeps
        // finite: an infinity and a NaN come back on it.
        frame = play(bytes, EngineMode::Frame);
        block = play(bytes, EngineMode::Block);
        frame->setParameter(4, 1.0f);  // S2: the external loop
        block->setParameter(4, 1.0f);
        input.assign(3 * 440, 0.5f);
        for (std::size_t call = 0; call < 3; ++call) {
            input[call * 440 + 100] = std::numeric_limits<float>::infinity();
            input[call * 440 + 300] = std::numeric_limits<float>::quiet_NaN();
        }
        playAlike(*frame, *block, input, input, {440}, std::string(c.name) + ", external loop");
    }
}

// Without a sample rate the delay has no line and its block form declines:
// the triple runs frame by frame instead, as the walk runs it.
TEST(BlockEngine, DelayWithoutALineRunsAsTheWalk) {
    test::DesignBuilder b;
    const auto in = b.module(In), out = b.module(Out), delay = b.module(Delay);
    b.wire(in, 0, delay, 0).wire(delay, 1, out, 0);
    b.setting(out, 0, 0.25f).setting(delay, 0, 0.3f).setting(delay, 4, 0.5f);
    b.target(b.parameter("Dry", 1.0f), delay, 12);
    const std::vector<std::uint8_t> bytes = b.bytes();
    std::unique_ptr<EffectObject> effects[2];
    for (const EngineMode mode : {EngineMode::Frame, EngineMode::Block}) {
        auto design = std::make_unique<Design>();
        ASSERT_TRUE(loadDesign(bytes.data(), bytes.size(), *design));
        auto& effect = effects[mode == EngineMode::Block ? 1 : 0];
        effect = std::make_unique<EffectObject>(std::move(design));
        effect->setEngineMode(mode);
        effect->resume(0.0f);
    }
    auto& frame = effects[0];
    auto& block = effects[1];
    Random random(3);
    EXPECT_TRUE(compareBoth(*frame, *block, random, 1, 3));
}

// The envelope follower from rest and back: bursts of noise, a loud and a
// non-finite sample, and silence long enough for the level to fall under
// its floor and snap to 0 before the next burst; or a release so fast that
// the level snaps to 0 between two loud frames. Its level goes out as it
// is. Cases: mono or stereo input, threshold, attack and release times.
TEST(BlockEngine, EnvelopeFollowerRisesAndFallsThroughItsFloor) {
    struct Case {
        std::uint8_t inputs;
        float threshold, attack, release;
    };
    const Case cases[] = {{1, 0.0f, 0.001f, 0.01f},
                          {1, 0.3f, 0.05f, 0.002f},
                          {2, 0.1f, 0.0f, 0.01f},
                          // A release fast enough to fall under the floor in one frame, just
                          // before the input rises over the threshold again.
                          {1, 0.3f, 0.01f, 0.000009f}};
    std::vector<float> input(20000);
    Random random(7);
    for (std::size_t i = 0; i < input.size(); ++i) {
        const std::size_t phase = i % 5000;
        const float level = phase < 400 ? 1.0f : phase < 800 ? 0.05f : 0.0f;
        input[i] = (random.unit() * 2.0f - 1.0f) * level;
    }
    input[100] = 40.0f;
    input[5100] = std::numeric_limits<float>::quiet_NaN();
    input[10100] = std::numeric_limits<float>::infinity();
    for (const Case& c : cases) {
        test::DesignBuilder b;
        b.design().inputCount = c.inputs;
        b.design().outputCount = 2;
        const auto in = b.module(In), out = b.module(Out), follower = b.module(EnvFol);
        b.wire(in, 0, follower, 0).wire(follower, 1, out, 0);
        b.setting(follower, 0, c.threshold).setting(follower, 1, c.attack).setting(follower, 2, c.release);
        b.setting(follower, 5, 0.5f).setting(out, 0, 0.25f);
        b.target(b.parameter("Threshold", c.threshold), follower, 0);
        auto frame = play(b.bytes(), EngineMode::Frame);
        auto block = play(b.bytes(), EngineMode::Block);
        ASSERT_TRUE(frame && block);
        playAlike(*frame, *block, input, input, {64, 1, 300, 256, 1000, 7}, "case " + std::to_string(&c - cases));
    }
}

// VCFs on separate branches of IN run side by side as one group: stereo
// ladders and mono ones behind stereo splitters (one made stereo by a VCA
// now and then), every mode, cutoff and Q held or moved by an LFO (Q
// inverted), branches muted now and then so that the members run one by
// one, modes switched between calls. A NaN on the right input resets the
// ladders that hear it, the others go on; a loud left sample resets the
// resonant ones. Five VCFs: a group of four and one on its own.
TEST(BlockEngine, IndependentFiltersRunSideBySideWithTheWalksSamples) {
    test::DesignBuilder b;
    b.design().inputCount = 2;
    b.design().outputCount = 2;
    const auto in = b.module(In), out = b.module(Out), lfo = b.module(Lfo), split = b.module(CLSplit);
    b.wire(lfo, 3, split, 0);
    b.setting(lfo, 0, 0.01f).setting(lfo, 1, 0.5f).setting(lfo, 2, 0.5f);
    std::vector<std::size_t> filters;
    std::size_t splitter = 0;
    for (std::uint8_t k = 0; k < 5; ++k) {
        const auto vcf = b.module(Vcf);
        filters.push_back(vcf);
        if (k == 1) {  // mono: the right channel alone
            const auto stereoSplit = b.module(StSplit);
            b.wire(in, k, stereoSplit, 0).wire(stereoSplit, 2, vcf, 0);
        } else if (k == 4) {  // the left channel, made stereo again while a switch says so
            const auto stereoSplit = b.module(StSplit), vca = b.module(Vca);
            b.wire(in, k, stereoSplit, 0).wire(stereoSplit, 1, vca, 0).wire(vca, 1, vcf, 0);
            b.setting(vca, 0, 0.5f);
            splitter = vca;
        } else {
            b.wire(in, k, vcf, 0);
        }
        b.wire(vcf, 1, out, k);
        b.setting(vcf, 0, 0.1f + 0.15f * k).setting(vcf, 1, 0.95f - 0.2f * k);
        b.setting(vcf, 2, 0.4f).setting(vcf, 3, 0.5f).switchValue(vcf, 4, static_cast<std::uint8_t>(k & 3));
        b.setting(out, k, 0.1f);
        b.target(b.parameter("Mute" + std::to_string(k)), in, static_cast<std::uint8_t>(8 + k));
        b.target(b.parameter("Mode" + std::to_string(k)), vcf, 8 + 4);
    }
    b.wire(split, 1, filters[1], 2).wire(split, 2, filters[2], 3).wire(split, 3, filters[3], 2);
    b.switchValue(filters[2], 3, 1);
    b.target(b.parameter("Cutoff", 0.1f), filters[0], 0);
    b.target(b.parameter("Split"), splitter, 8 + 4);
    const std::vector<std::uint8_t> bytes = b.bytes();
    auto frame = play(bytes, EngineMode::Frame);
    auto block = play(bytes, EngineMode::Block);
    ASSERT_TRUE(frame && block);
    ASSERT_EQ(block->blockEngine().filterGroups(), 1);

    std::vector<float> input[2];
    Random random(11);
    for (std::vector<float>& channel : input) {
        channel.resize(12000);
        for (float& x : channel) x = random.unit() * 2.0f - 1.0f;
    }
    input[1][777] = std::numeric_limits<float>::quiet_NaN();
    input[1][5000] = std::numeric_limits<float>::quiet_NaN();
    input[0][3000] = 40.0f;
    playAlike(*frame, *block, input[0], input[1], {64, 1, 300, 256, 1000, 7, 255}, "filters", [&](int) {
        for (std::int32_t p = 0; p < 12; ++p) {
            if (!random.chance(20)) continue;
            float value = random.chance(50) ? 1.0f : random.unit();
            // Mutes mostly off, so that the group runs whole most of the time.
            if (p < 10 && p % 2 == 0 && random.chance(70)) value = 0.0f;
            frame->setParameter(p, value);
            block->setParameter(p, value);
        }
    });
}

// At resonance 1 loud noise makes the ladders overflow, in a stage or in
// the tap alone, and start again from rest hundreds of times a second: in
// a group and on their own, they must do so where the walk's do. Cases:
// four VCFs side by side, one in each mode, the first two with Q moved by
// the audio; and each mode alone.
TEST(BlockEngine, OverflowingFiltersStartAgainWhereTheWalksDo) {
    for (int alone = -1; alone < 4; ++alone) {
        test::DesignBuilder b;
        b.design().inputCount = 2;
        b.design().outputCount = 2;
        const auto in = b.module(In), out = b.module(Out);
        for (std::uint8_t k = 0; k < 4; ++k) {
            if (alone >= 0 && k != alone) continue;
            const auto vcf = b.module(Vcf);
            b.wire(in, alone >= 0 ? 0 : k, vcf, 0).wire(vcf, 1, out, k);
            b.setting(vcf, 0, 0.5f).setting(vcf, 1, 1.0f).switchValue(vcf, 4, k);
            if (k < 2) b.wire(in, alone >= 0 ? 1 : 4 + k, vcf, 3).setting(vcf, 3, 0.3f);
            b.setting(out, k, 0.25f);
        }
        b.target(b.parameter("Level", 0.25f), out, 0);
        const std::vector<std::uint8_t> bytes = b.bytes();
        auto frame = play(bytes, EngineMode::Frame);
        auto block = play(bytes, EngineMode::Block);
        ASSERT_TRUE(frame && block);
        EXPECT_EQ(block->blockEngine().filterGroups(), alone < 0 ? 1 : 0);
        std::vector<float> input[2];
        Random random(13);
        for (std::vector<float>& channel : input) {
            channel.resize(20000);
            for (float& x : channel) x = (random.unit() * 2.0f - 1.0f) * 3.0f;
        }
        playAlike(*frame, *block, input[0], input[1], {64, 1, 300, 256, 1000, 7, 255}, "mode " + std::to_string(alone));
    }
}

// A delay whose Send comes back on Return through a VCA (or a splitter and
// a VCA whose other side goes out) runs in stretches no longer than the
// delay. With calls longer and shorter than the delay, the time fixed or
// swept by an LFO (down to no delay), the feedback moved by another, the
// chain made stereo and mono, the external loop and the modulation switched
// between calls, it must give the walk's samples. Cases: the time, the
// line's length, what moves the time and what the loop goes through.
TEST(BlockEngine, DelayLoopsInStretchesGiveTheWalksSamples) {
    struct Case {
        float time;
        float milliseconds;
        bool lfoOnTime;
        bool throughSplitter;
        const char* name;
    };
    const Case cases[] = {
        {0.3f, 5.0f, false, false, "132 words held: calls longer and shorter than the delay"},
        {0.02f, 5.0f, false, true, "8 words held, the loop heard outside"},
        {0.3f, 5.0f, true, false, "swept by an LFO"},
        {0.03f, 2.0f, true, true, "swept down to no delay"},
        {0.99f, 5.0f, true, false, "swept near the whole line: the write index behind"},
        // Only a file holds a time past 0.99.
        {0.998f, 5.0f, false, false, "440 of 441: a stereo frame reads the record its left half made"},
        {0.9932f, 5.0f, false, true, "438 of 441: ... or the first copy of it"},
        {0.5f, 0.0f, false, false, "a line of length 0"},
    };
    for (const Case& c : cases) {
        test::DesignBuilder b;
        b.design().outputCount = 2;
        const auto in = b.module(In), out = b.module(Out), widen = b.module(Vca), delay = b.module(Delay),
                   loop = b.module(Vca), lfo = b.module(Lfo), gain = b.module(Lfo);
        b.wire(in, 0, widen, 0).wire(widen, 1, delay, 0).wire(delay, 1, out, 0);
        if (c.throughSplitter) {
            const auto split = b.module(ALSplit);
            b.wire(delay, 5, split, 0).wire(split, 1, loop, 0).wire(split, 2, out, 1);
        } else {
            b.wire(delay, 5, loop, 0);
        }
        b.wire(loop, 1, delay, 4).wire(gain, 3, delay, 3);
        if (c.lfoOnTime) b.wire(lfo, 3, delay, 2);
        b.setting(widen, 0, 0.5f).setting(loop, 0, 0.7f).setting(out, 0, 0.25f).setting(out, 1, 0.25f);
        b.setting(delay, 0, c.time).setting(delay, 1, 0.05f).setting(delay, 2, 0.5f).setting(delay, 3, 0.3f);
        b.setting(delay, 4, 0.5f).setting(delay, 7, c.milliseconds).switchValue(delay, 2, 1);
        b.setting(lfo, 0, 0.05f).setting(gain, 0, 0.01f);
        b.target(b.parameter("Split", 0.0f), widen, 12);
        b.target(b.parameter("External", 1.0f), delay, 10);
        b.target(b.parameter("Depth", 0.05f), delay, 1);
        b.target(b.parameter("Invert", 0.0f), delay, 8);
        b.target(b.parameter("Soft", 0.0f), delay, 13);
        const std::vector<std::uint8_t> bytes = b.bytes();
        for (std::uint64_t seed = 1; seed <= 4; ++seed) {
            auto frame = play(bytes, EngineMode::Frame);
            auto block = play(bytes, EngineMode::Block);
            ASSERT_TRUE(frame && block);
            const auto& segments = block->blockEngine().segments();
            ASSERT_TRUE(std::any_of(segments.begin(), segments.end(), [](const BlockEngine::Segment& s) {
                return s.stretched;
            })) << c.name;
            Random random(seed * 16 + static_cast<std::uint64_t>(&c - cases));
            if (!compareBoth(*frame, *block, random, 5, seed)) {
                ADD_FAILURE() << c.name;
                break;
            }
        }
    }
}

// A setting a file gives as a NaN (either sign, quiet or signalling) where
// a control input moves a setting, up or down: the block forms must decide
// it as the walk does, whatever the compiler makes of base - depth x
// control (clang -O3 vectorises it as base + (-m), flipping the NaN's sign).
// The control is IN's audio, now and then a NaN of either sign too, so two
// NaNs meet. Cases: the module, the slot given the NaN, the pin moved and
// the switch that turns the move downwards; a control output goes to a
// VCA's volume, a bipolar LFO's straight out.
TEST(BlockEngine, NaNSettingsDecideAsTheWalkDoes) {
    enum Role { Audio, Oscillator, Control };
    struct Case {
        ModuleType type;
        const char* name;
        int slot;
        std::uint8_t pin;
        int invert;
        Role role = Audio;
    };
    const Case cases[] = {
        {Vca, "VCA volume depth", 1, 2, 0},
        {Vca, "VCA volume", 0, 2, 0},
        {Vca, "VCA right volume", 1, 3, 3},
        {Vcf, "VCF cutoff depth", 2, 2, 2},
        {Vcf, "VCF cutoff", 0, 2, 2},
        {Vcf, "VCF Q depth", 3, 3, 3},
        {Vcf, "VCF Q", 1, 3, 3},
        {Delay, "delay feedback depth", 3, 3, 1},
        {Delay, "delay feedback", 2, 3, 1},
        {Delay, "delay time depth", 1, 2, 0},
        {Lfo, "LFO frequency depth", 1, 0, 1, Oscillator},
        {Lfo, "LFO frequency", 0, 0, 1, Oscillator},
        {Lfo, "LFO duty depth", 3, 1, 3, Oscillator},
        {CAdjust, "C.Adjust offset", 0, 0, 0, Control},
        {CAdjust, "C.Adjust depth", 1, 0, 0, Control},
        {CMixer, "C.Mixer level", 3, 3, 3, Control},
        {CMixer, "C.Mixer output level", 7, 3, 3, Control},
    };
    const std::uint32_t patterns[] = {0x7FC00000u, 0xFFC00000u, 0x7F800001u, 0xFFA00000u};
    std::vector<float> input[2];
    Random random(17);
    for (std::vector<float>& channel : input) {
        channel.resize(3000);
        for (float& x : channel) x = random.unit() * 2.0f - 1.0f;
    }
    input[0][500] = std::numeric_limits<float>::quiet_NaN();
    input[0][1500] = -std::numeric_limits<float>::quiet_NaN();
    input[0][2500] = std::bit_cast<float>(0x7FA00000u);
    for (const Case& c : cases) {
        for (const std::uint32_t pattern : patterns) {
            for (std::uint8_t invert = 0; invert < 2; ++invert) {
                test::DesignBuilder b;
                b.design().inputCount = 2;
                b.design().outputCount = 2;
                const auto in = b.module(In), out = b.module(Out), m = b.module(c.type);
                for (int k = 0; k < 8; ++k) b.setting(m, k, 0.5f);
                b.wire(in, 1, m, c.pin);
                if (c.role == Audio) {
                    b.wire(in, 0, m, 0).wire(m, 1, out, 0);
                } else if (c.role == Oscillator) {
                    b.wire(m, 3, out, 0).switchValue(m, 0, 1).setting(m, 0, 0.05f);
                } else {
                    const auto vca = b.module(Vca);
                    b.wire(m, c.type == CMixer ? 7 : 1, vca, 2).wire(in, 0, vca, 0).wire(vca, 1, out, 0);
                    b.setting(vca, 0, 0.0f).setting(vca, 1, 1.0f);
                    if (c.type == CMixer) b.wire(in, 2, m, 4).setting(m, 4, 0.25f).switchValue(m, 4, 1);
                }
                if (c.type == Delay) b.setting(m, 0, 0.01f).setting(m, 7, 5.0f).switchValue(m, 5, 1);
                if (c.type == Vca) b.switchValue(m, 1, 1).switchValue(m, 4, c.pin == 3 ? 1 : 0);
                b.setting(m, c.slot, std::bit_cast<float>(pattern)).switchValue(m, c.invert, invert);
                b.setting(out, 0, 0.25f);
                b.target(b.parameter("Level", 0.25f), out, 0);
                const std::vector<std::uint8_t> bytes = b.bytes();
                auto frame = play(bytes, EngineMode::Frame);
                auto block = play(bytes, EngineMode::Block);
                ASSERT_TRUE(frame && block) << c.name;
                char what[96];
                std::snprintf(what, sizeof what, "%s %08X%s", c.name, pattern, invert ? ", inverted" : "");
                playAlike(*frame, *block, input[0], input[1], {64, 1, 300, 256, 1000, 7}, what);
            }
        }
    }
}

// Down a chain each buffer is dead once the next stage has read it: two
// rooms serve the five pin buffers, taking turns, with the walk's samples.
TEST(BlockEngine, AChainsBuffersTakeTurnsInTwoRooms) {
    test::DesignBuilder b;
    const auto in = b.module(In), out = b.module(Out);
    auto previous = in;
    for (int k = 0; k < 4; ++k) {
        const auto vca = b.module(Vca);
        b.wire(previous, previous == in ? 0 : 1, vca, 0);
        b.setting(vca, 0, 0.9f);
        previous = vca;
    }
    b.wire(previous, 1, out, 0);
    b.setting(out, 0, 0.25f);
    b.target(b.parameter("Level", 0.25f), out, 0);
    const std::vector<std::uint8_t> bytes = b.bytes();
    auto frame = play(bytes, EngineMode::Frame);
    auto block = play(bytes, EngineMode::Block, 64);
    ASSERT_TRUE(frame && block);
    EXPECT_EQ(block->blockEngine().pinBuffers(), 5);
    EXPECT_EQ(block->blockEngine().bufferRooms(), 2);
    Random random(3);
    compareBoth(*frame, *block, random, 1, 3);
}

// The chunk is the host's largest block as a resume finds it, within
// bounds; calls longer than the chunk run in chunks, and a chunk resized at
// a later resume plays on alike.
TEST(BlockEngine, TheChunkIsTheHostsLargestBlockAndLongerCallsRunInChunks) {
    struct Case {
        const char* name;
        std::int32_t announced;  // 0: the host says nothing
        std::int32_t chunk;
    } const cases[] = {
        {"one frame", 1, 1},
        {"sixteen", 16, 16},
        {"not a power of two", 100, 100},
        {"none announced (1024 assumed)", 0, 1024},
        {"negative", -5, BlockEngine::DefaultCapacity},
        {"far too large", 1 << 30, EffectObject::LargestChunk},
    };
    Random noise(5);
    std::vector<float> input[2];
    for (auto& channel : input) {
        channel.resize(9000);
        for (float& x : channel) x = noise.unit() * 2.0f - 1.0f;
    }
    for (const Case& c : cases) {
        for (std::uint64_t seed = 11; seed < 14; ++seed) {
            Random random(seed);
            const std::vector<std::uint8_t> bytes = generate(random).builder.bytes();
            auto frame = play(bytes, EngineMode::Frame);
            auto block = play(bytes, EngineMode::Block, c.announced);
            if (!frame || !block) continue;
            const std::string what = std::string(c.name) + ", seed " + std::to_string(seed);
            EXPECT_EQ(block->blockEngine().capacity(), c.chunk) << what;
            if (!playAlike(*frame, *block, input[0], input[1], {5000, 7, 300}, what)) return;
            block->setBlockSize(48);
            for (EffectObject* effect : {frame.get(), block.get()}) {
                effect->suspend();
                effect->resume(44100.0f);
            }
            EXPECT_EQ(block->blockEngine().capacity(), 48) << what;
            if (!playAlike(*frame, *block, input[0], input[1], {1000, 48, 3}, what + ", resized")) return;
        }
    }
}

TEST(BlockEngine, RandomDesignsGiveTheWalksSamplesBitForBit) {
    const std::uint64_t first = fromEnvironment("MORVANE_BLOCK_SEED", 1);
    const std::uint64_t count = fromEnvironment("MORVANE_BLOCK_DESIGNS", 1000);
    Coverage coverage;
    for (std::uint64_t seed = first; seed < first + count; ++seed) {
        if (!compareOne(seed, coverage)) break;
    }
    // The generator must reach both kinds of segment, or the comparison proves little.
    EXPECT_GT(coverage.played, static_cast<int>(count / 2));
    EXPECT_GT(coverage.withIsland, coverage.played / 10);
    EXPECT_GT(coverage.withBlockSegment, coverage.played / 2);
    EXPECT_GT(coverage.withBoth, coverage.played / 10);
    EXPECT_GT(coverage.withLateReader, coverage.played / 10);
    EXPECT_GT(coverage.withSharedRoom, coverage.played / 4);
    std::printf(
        "%d designs played: %d with an island, %d with blocks, %d with both, %d with a late reader, %d with a "
        "filter group, %d with a delay loop in stretches, %d with pin buffers sharing room\n",
        coverage.played, coverage.withIsland, coverage.withBlockSegment, coverage.withBoth, coverage.withLateReader,
        coverage.withFilterGroup, coverage.withDelayLoop, coverage.withSharedRoom);
}

}  // namespace
}  // namespace morvane
