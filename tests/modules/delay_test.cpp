// Delay: one module whose line is sized by its class reset, its inputs wired
// by hand and its routine run frame by frame. A short line (10 words: 5 ms
// at 1000 Hz) makes the recirculation easy to follow; the long one is the
// common 1000 ms line at 44100 Hz.
#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cstdint>
#include <cmath>
#include <limits>
#include <vector>

#include "modules/routines.h"
#include "modules/signal_math.h"
#include "network/module_catalogue.h"
#include "modules/module_classes.h"

namespace morvane {
namespace {

constexpr float Untouched = 123.0f;

struct DelayRig {
    // Output level 0.25 (unity), no feedback.
    DelayRig(std::uint32_t rate, float milliseconds, float time) : delay(&registers) {
        registers.sampleRate = rate;
        delay.initialise(static_cast<std::int8_t>(ModuleType::Delay), 0);
        delay.storeSetting(7, milliseconds);
        delay.setValue(0, time);
        delay.setValue(4, 0.25f);
        delay.reset();
        target.value = Untouched;
        target.valueRight = Untouched;
    }
    static DelayRig shortLine(float time) { return DelayRig(1000, 5.0f, time); }

    void feed(int slot, float value) {
        delay.pins[slot]->link = &source;
        delay.pins[slot]->value = value;
    }
    float run(float left, float right = 0.0f) {
        delay.pins[0]->value = left;
        delay.pins[0]->valueRight = right;
        EXPECT_EQ(delayRoutine(delay, target, 0, 3), 3);
        return target.value;
    }
    // Output for an impulse of `height` at frame 0 followed by silence.
    std::vector<float> impulse(float height, int frames) {
        std::vector<float> out(frames);
        for (int i = 0; i < frames; ++i) out[i] = run(i == 0 ? height : 0.0f);
        return out;
    }

    EngineRegisters registers;
    DelayModule delay;
    Pin source{nullptr, PinKind::ControlOut};
    Pin target{nullptr, PinKind::AudioIn};
};

TEST(Delay, HalfTheLineIsOneSecondMonoAndHalfASecondStereo) {
    struct Case {
        bool stereo;
        int frames;
    };
    const Case cases[] = {{false, 44100}, {true, 22050}};
    for (const Case& c : cases) {
        DelayRig rig(44100, 1000.0f, 0.5f);
        ASSERT_EQ(rig.delay.bufferLength, 88200u);
        rig.registers.stereoSignal = c.stereo;
        for (int i = 0; i <= 44100; ++i) {
            const float in = i == 0 ? 1.0f : 0.0f;
            const float out = rig.run(in, in * 0.5f);
            ASSERT_EQ(out, i == c.frames ? 1.0f : 0.0f) << i;
            if (c.stereo) {
                ASSERT_EQ(rig.target.valueRight, i == c.frames ? 0.5f : 0.0f) << i;
            } else {
                ASSERT_EQ(rig.target.valueRight, Untouched) << i;
            }
        }
    }
}

TEST(Delay, TimeInputMovesTheDelay) {
    struct Case {
        float time;
        bool linked;
        float in, depth;
        std::uint8_t invert;
        int frames;
    };
    const Case cases[] = {
        {0.5f, false, 0, 0, 0, 5},
        {0.5f, true, 0.5f, 0.5f, 0, 7},  // 0.75 of 10 words
        {0.5f, true, 0.5f, 0.5f, 1, 2},  // 0.25
        {0.3f, true, 1.0f, 1.0f, 1, 1},  // pushed below 0: clamped to a time of 0
    };
    for (const Case& c : cases) {
        DelayRig rig = DelayRig::shortLine(c.time);
        if (c.linked) {
            rig.feed(2, c.in);
            rig.delay.setValue(1, c.depth);
            rig.delay.setValue(8, c.invert);
        }
        const std::vector<float> out = rig.impulse(1.0f, 10);
        for (int i = 0; i < 10; ++i) EXPECT_EQ(out[i], i == c.frames ? 1.0f : 0.0f) << c.time << " " << i;
    }
}

TEST(Delay, TimeTruncatedToZeroWritesAtTheReadPosition) {
    // t = 0.01 of 10 words truncates to 0, so the write position is the read
    // position: the record of a frame replaces the word just read there. The
    // two copies stored ahead of it are what the next frame reads, so the
    // echo comes one frame later; only across the end of the line, where
    // those copies land in the spare words, is the word read the one written
    // a whole line earlier.
    DelayRig rig = DelayRig::shortLine(0.01f);
    std::vector<float> in(30), out(30);
    for (int i = 0; i < 30; ++i) {
        in[i] = static_cast<float>(i + 1) / 64.0f;
        const std::uint32_t read = rig.delay.readIndex;
        out[i] = rig.run(in[i]);
        ASSERT_EQ(rig.delay.writeIndex, read);
        ASSERT_EQ(rig.delay.buffer[read], in[i]);
    }
    for (int i = 1; i < 30; ++i) {
        EXPECT_EQ(out[i], i % 10 == 0 ? in[i - 10] : in[i - 1]) << i;
    }
    // The spare words past the line took the copies; they are never read.
    EXPECT_EQ(rig.delay.buffer[10], in[29]);
    EXPECT_EQ(rig.delay.buffer[11], in[29]);
}

TEST(Delay, FeedbackIsScaledClippedAndMaybeInverted) {
    // An impulse comes out after 5 frames, its processed feedback after 10
    // and that processed once more after 15.
    struct Case {
        float height, gain;
        std::uint8_t soft, invert;
        float second, third;
    };
    const Case cases[] = {
        {1.6f, 1.0f, 0, 0, 1.0f, 1.0f},     // hard clip to 1
        {-3.0f, 1.0f, 0, 0, -1.0f, -1.0f},  // and to -1
        {0.5f, 0.5f, 0, 0, 0.25f, 0.125f},
        {0.5f, 1.0f, 0, 1, -0.5f, 0.5f},             // each pass inverts
        {1.6f, 1.0f, 1, 0, 0.9319665f, 0.7496530f},  // f / (0.28 f^2 + 1)
    };
    for (const Case& c : cases) {
        DelayRig rig = DelayRig::shortLine(0.5f);
        rig.delay.setValue(2, c.gain);
        rig.delay.setValue(13, c.soft);
        rig.delay.setValue(11, c.invert);
        const std::vector<float> out = rig.impulse(c.height, 16);
        EXPECT_EQ(out[5], c.height) << c.height;
        EXPECT_NEAR(out[10], c.second, 1e-6f) << c.height;
        EXPECT_NEAR(out[15], c.third, 1e-6f) << c.height;
        for (int i : {0, 4, 6, 9, 11, 14}) EXPECT_EQ(out[i], 0.0f) << c.height << " " << i;
    }
}

TEST(Delay, FullFeedbackHoldsInputPlusAtMostOne) {
    DelayRig rig = DelayRig::shortLine(0.5f);
    rig.delay.setValue(2, 1.0f);
    float out = 0.0f;
    for (int i = 0; i < 100; ++i) out = rig.run(0.8f);
    EXPECT_EQ(out, 0.8f + 1.0f);
    EXPECT_EQ(rig.delay.sendLeft, 0.8f + 1.0f);
}

// A gain only a file can hold makes the feedback infinite: the soft clip
// gives its limit, ±0, so the send carries the input alone.
TEST(Delay, SoftClippedInfiniteFeedbackIsTheCurvesLimit) {
    for (const float height : {10.0f, -10.0f}) {
        DelayRig rig = DelayRig::shortLine(0.5f);
        rig.delay.storeSetting(2, 3e38f);
        rig.delay.setValue(13, 1);
        rig.run(height);
        for (int i = 1; i < 5; ++i) rig.run(0.0f);
        EXPECT_EQ(rig.run(0.5f), height);
        EXPECT_EQ(std::bit_cast<std::uint32_t>(rig.delay.sendLeft), std::bit_cast<std::uint32_t>(0.5f)) << height;
    }
}

TEST(Delay, FeedbackInputMovesTheGain) {
    // An impulse of 0.5 comes back after 10 frames scaled by the gain.
    struct Case {
        float gain, in, depth;
        std::uint8_t invert;
        float second;
    };
    const Case cases[] = {
        {0.25f, 0.5f, 0.5f, 0, 0.25f},  // 0.25 + 0.25
        {0.25f, 0.5f, 0.5f, 1, 0.0f},   // 0.25 - 0.25
        {0.75f, 1.0f, 1.0f, 0, 0.5f},   // 1.75 clamped to 1
    };
    for (const Case& c : cases) {
        DelayRig rig = DelayRig::shortLine(0.5f);
        rig.delay.setValue(2, c.gain);
        rig.feed(3, c.in);
        rig.delay.setValue(3, c.depth);
        rig.delay.setValue(9, c.invert);
        const std::vector<float> out = rig.impulse(0.5f, 11);
        EXPECT_EQ(out[10], c.second) << c.gain << " " << int(c.invert);
    }
}

TEST(Delay, LevelAndDryMix) {
    struct Case {
        float level;
        std::uint8_t dry;
        float atOnce, delayed;
    };
    const Case cases[] = {
        {0.25f, 0, 0.0f, 1.0f}, {0.25f, 1, 1.0f, 1.0f}, {0.125f, 1, 1.0f, 0.5f}, {0.5f, 0, 0.0f, 2.0f}};
    for (const Case& c : cases) {
        DelayRig rig = DelayRig::shortLine(0.5f);
        rig.delay.setValue(4, c.level);
        rig.delay.setValue(12, c.dry);
        const std::vector<float> out = rig.impulse(1.0f, 6);
        EXPECT_EQ(out[0], c.atOnce);
        EXPECT_EQ(out[5], c.delayed);
    }
}

TEST(Delay, ExternalLoopRecordsTheReturn) {
    // Send -> halving stage -> Return, as a VCA in the loop would be wired:
    // what comes back is recorded one frame after it was sent.
    DelayRig rig = DelayRig::shortLine(0.5f);
    rig.delay.setValue(2, 0.5f);
    rig.delay.setValue(10, 1);
    rig.feed(4, 0.0f);
    Pin sendTarget{nullptr, PinKind::AudioIn};
    std::vector<float> in(40), out(40), sent(40), returned(40);
    for (int i = 0; i < 40; ++i) {
        in[i] = (i % 7 == 0) ? 0.5f : 0.0f;
        returned[i] = rig.delay.pins[4]->value;
        out[i] = rig.run(in[i]);
        EXPECT_EQ(delaySendRoutine(rig.delay, sendTarget, 0, 3), 3);
        sent[i] = sendTarget.value;
        rig.delay.pins[4]->value = sendTarget.value * 0.5f;
    }
    for (int i = 0; i < 40; ++i) {
        EXPECT_EQ(sent[i], in[i] + out[i] * 0.5f) << i;  // input plus processed feedback
        if (i >= 5) {
            EXPECT_EQ(out[i], returned[i - 5]) << i;
        }
    }
    EXPECT_EQ(out[6], 0.25f);  // the first impulse, sent at 0 and returned halved at 1
}

TEST(Delay, SendRoutineWritesBothWords) {
    DelayRig rig = DelayRig::shortLine(0.5f);
    Pin sendTarget{nullptr, PinKind::AudioIn};
    rig.registers.stereoSignal = true;
    rig.run(0.25f, -0.5f);
    delaySendRoutine(rig.delay, sendTarget, 0, 3);
    EXPECT_EQ(sendTarget.value, 0.25f);
    EXPECT_EQ(sendTarget.valueRight, -0.5f);

    // A mono frame leaves the right send as the last stereo frame set it.
    rig.registers.stereoSignal = false;
    rig.run(0.75f);
    sendTarget.valueRight = Untouched;
    delaySendRoutine(rig.delay, sendTarget, 0, 3);
    EXPECT_EQ(sendTarget.value, 0.75f);
    EXPECT_EQ(sendTarget.valueRight, -0.5f);
}

// A time under a millisecond makes a line of length 0: the spare words carry
// each sample to the next frame, on a mono and on a stereo chain.
TEST(Delay, ALineOfLengthZeroDelaysByOneFrame) {
    for (const bool stereo : {false, true}) {
        DelayRig rig(44100, 0.5f, 0.5f);
        ASSERT_NE(rig.delay.buffer, nullptr);
        ASSERT_EQ(rig.delay.bufferLength, 0u);
        rig.registers.stereoSignal = stereo;
        float previousLeft = 0.0f, previousRight = 0.0f;
        for (int i = 1; i <= 6; ++i) {
            const float left = 0.125f * static_cast<float>(i), right = -0.0625f * static_cast<float>(i);
            EXPECT_EQ(rig.run(left, right), previousLeft) << i;
            if (stereo) {
                EXPECT_EQ(rig.target.valueRight, previousRight) << i;
            }
            previousLeft = left;
            previousRight = right;
        }
    }
}

TEST(Delay, WithoutALineOnlyTheDryMixComesOut) {
    struct Case {
        std::uint8_t dry;
        bool stereo;
        float left, right;
    };
    const Case cases[] = {
        {0, false, 0.0f, Untouched}, {1, false, 0.5f, Untouched}, {0, true, 0.0f, 0.0f}, {1, true, 0.5f, -0.25f}};
    for (const Case& c : cases) {
        DelayRig rig(0, 1000.0f, 0.5f);  // no sample rate yet: no line
        ASSERT_EQ(rig.delay.buffer, nullptr);
        rig.delay.setValue(12, c.dry);
        rig.delay.setValue(2, 1.0f);
        rig.registers.stereoSignal = c.stereo;
        rig.delay.sendLeft = 0.125f;
        rig.delay.sendRight = 0.375f;
        for (int i = 0; i < 3; ++i) {
            EXPECT_EQ(rig.run(0.5f, -0.25f), c.left);
            EXPECT_EQ(rig.target.valueRight, c.right);
        }
        EXPECT_EQ(rig.delay.sendLeft, 0.125f);
        EXPECT_EQ(rig.delay.sendRight, 0.375f);
        EXPECT_EQ(rig.delay.readIndex, 0u);
    }
}

// The block forms against the walk's routine, on lines short enough that
// every block crosses their ends: two copies of one delay, one run frame by
// frame, the other a block at a time (the whole block form, or the two
// halves of a loop closed through Return: the sends, then the records),
// must give the same words out, the same sends and the same line, spare
// words included, after every call, with settings moved between calls (the
// depths and their directions too, which count only with their input).
// Every switch, with and without modulating inputs, mono and stereo; the
// inputs include an infinity and NaNs of either sign, whose patterns must
// come through as the walk's.
struct BlockCase {
    std::uint32_t rate;
    float milliseconds;
    float time;  // stored as a file may hold it: 1.0 is the whole line
    bool stereo;
    unsigned flags;
};
enum : unsigned { TimeMoves = 1, GainMoves = 2, GainDown = 4, SoftClip = 8, Dry = 16, External = 32, AllFlags = 64 };

struct BlockRig {
    explicit BlockRig(const BlockCase& c) : rig(c.rate, c.milliseconds, 0.5f) {
        DelayModule& d = rig.delay;
        rig.registers.stereoSignal = c.stereo;
        d.storeSetting(0, c.time);
        d.setValue(1, 0.3f);
        d.setValue(2, 0.8f);
        d.setValue(3, 0.4f);
        d.setValue(4, 0.3f);
        d.setValue(8, 1);  // time moves downwards
        d.setValue(9, (c.flags & GainDown) ? 1 : 0);
        d.setValue(10, (c.flags & External) ? 1 : 0);
        d.setValue(11, 1);  // feedback inverted
        d.setValue(12, (c.flags & Dry) ? 1 : 0);
        d.setValue(13, (c.flags & SoftClip) ? 1 : 0);
        if (c.flags & TimeMoves) d.pins[2]->link = &rig.source;
        if (c.flags & GainMoves) d.pins[3]->link = &rig.source;
    }
    DelayRig rig;
};

float testSignal(std::uint32_t& state, int i) {
    switch (i % 97) {
    case 11: return std::numeric_limits<float>::infinity();
    case 42: return std::bit_cast<float>(0xFFC00001u);  // a negative NaN
    case 71: return std::bit_cast<float>(0x7FA00000u);  // a positive signalling NaN
    default:
        state = state * 1664525u + 1013904223u;
        return static_cast<float>(static_cast<std::int32_t>(state)) * 0x1p-30f;
    }
}

void expectSameWords(float a, float b, const char* what, int frame) {
    EXPECT_EQ(std::bit_cast<std::uint32_t>(a), std::bit_cast<std::uint32_t>(b)) << what << " at frame " << frame;
}

TEST(DelayBlockForms, GiveTheWalksWordsSendsAndLine) {
    struct Line {
        std::uint32_t rate;
        float milliseconds;
    };
    const Line lines[] = {{1000, 5.0f}, {1500, 3.0f}, {1000, 0.5f}, {3000, 4.0f}};  // 10, 9, 0 and 24 words
    const float times[] = {0.0f, 0.01f, 0.45f, 0.8f, 0.99f, 1.0f};
    const std::int32_t sizes[] = {1, 5, 16, 3, 40, 8, 2, 23};
    constexpr int Frames = 300;
    for (const bool halves : {false, true}) {
        for (const Line& l : lines) {
            for (const float time : times) {
                for (const bool stereo : {false, true}) {
                    for (unsigned flags = 0; flags < AllFlags; ++flags) {
                        if ((flags & GainDown) && !(flags & GainMoves)) continue;
                        const BlockCase c{l.rate, l.milliseconds, time, stereo, flags};
                        SCOPED_TRACE(testing::Message() << (halves ? "halves" : "block") << ", line of "
                                                        << l.milliseconds << " ms at " << l.rate << ", time " << time
                                                        << (stereo ? ", stereo" : ", mono") << ", flags " << flags);
                        BlockRig walk(c), block(c);
                        DelayModule& w = walk.rig.delay;
                        DelayModule& b = block.rig.delay;
                        ASSERT_NE(b.buffer, nullptr);
                        const std::uint32_t words = b.bufferLength + DelaySpareWords;
                        std::vector<float> in(Frames), inRight(Frames), control(Frames), back(Frames),
                            backRight(Frames);
                        std::uint32_t state = 99;
                        for (int i = 0; i < Frames; ++i) {
                            in[i] = testSignal(state, i);
                            inRight[i] = testSignal(state, i + 50);
                            control[i] = 0.5f + 0.5f * std::sin(static_cast<float>(i) * 0.05f);
                            back[i] = testSignal(state, i + 20);
                            backRight[i] = testSignal(state, i + 30);
                        }
                        std::vector<float> outLeft(Frames), outRight(Frames), sendLeft(Frames), sendRight(Frames);
                        // Settings and switches moved between calls, as a host moves them.
                        const auto change = [&](DelayModule& d, int call) {
                            if (call == 4) d.setValue(12, (flags & Dry) ? 0 : 1);
                            if (call == 5) d.setValue(1, 0.7f);
                            if (call == 6) d.setValue(8, 0);
                            if (call == 8) d.setValue(3, 0.9f);
                            if (call == 10) d.setValue(9, (flags & GainDown) ? 0 : 1);
                            if (call == 7) d.storeSetting(0, 1.0f - time);
                            if (call == 9) d.setValue(13, (flags & SoftClip) ? 0 : 1);
                            if (call == 11) d.setValue(4, 0.6f);
                            if (call == 13) d.setValue(2, 0.25f);
                            if (call == 15) d.setValue(10, (flags & External) ? 0 : 1);
                        };
                        for (int first = 0, call = 0; first < Frames; ++call) {
                            change(w, call);
                            change(b, call);
                            const std::int32_t frames = std::min(sizes[call % 8], Frames - first);
                            BlockIo io{};
                            for (int slot = 0; slot < 8; ++slot) io.left[slot] = io.right[slot] = control.data() + first;
                            io.left[0] = in.data() + first;
                            io.right[0] = inRight.data() + first;
                            io.left[4] = back.data() + first;
                            io.right[4] = backRight.data() + first;
                            io.left[5] = sendLeft.data() + first;
                            io.right[5] = sendRight.data() + first;
                            io.outLeft = outLeft.data() + first;
                            io.outRight = outRight.data() + first;
                            io.frames = frames;
                            io.stereo = stereo;
                            io.leaveRight = true;
                            std::int32_t done = frames;
                            bool sent = halves;
                            if (halves) {
                                Pin sendTarget{nullptr, PinKind::AudioIn};
                                done = delaySendBlock(b, sendTarget, io, sendLeft.data() + first, sendRight.data() + first);
                                if (done > 0) {
                                    io.frames = done;
                                    ASSERT_TRUE(delayRecordBlock(b, block.rig.target, io));
                                } else {
                                    // Only the routine serves this frame.
                                    done = 1;
                                    sent = false;
                                    block.rig.delay.pins[2]->value = control[first];
                                    block.rig.delay.pins[3]->value = control[first];
                                    block.rig.delay.pins[4]->value = back[first];
                                    block.rig.delay.pins[4]->valueRight = backRight[first];
                                    block.rig.run(in[first], inRight[first]);
                                    outLeft[first] = block.rig.target.value;
                                    outRight[first] = block.rig.target.valueRight;
                                }
                            } else {
                                ASSERT_TRUE(delayBlock(b, block.rig.target, io));
                            }
                            for (int i = first; i < first + done; ++i) {
                                w.pins[2]->value = control[i];
                                w.pins[3]->value = control[i];
                                w.pins[4]->value = back[i];
                                w.pins[4]->valueRight = backRight[i];
                                walk.rig.run(in[i], inRight[i]);
                                expectSameWords(outLeft[i], walk.rig.target.value, "left output", i);
                                if (stereo) expectSameWords(outRight[i], walk.rig.target.valueRight, "right output", i);
                                if (sent) {
                                    expectSameWords(sendLeft[i], w.sendLeft, "left send", i);
                                    if (stereo) expectSameWords(sendRight[i], w.sendRight, "right send", i);
                                }
                            }
                            first += done;
                            for (std::uint32_t k = 0; k < words; ++k)
                                expectSameWords(b.buffer[k], w.buffer[k], "line word", first);
                            ASSERT_EQ(b.readIndex, w.readIndex) << first;
                            ASSERT_EQ(b.writeIndex, w.writeIndex) << first;
                            expectSameWords(b.sendLeft, w.sendLeft, "left send", first);
                            expectSameWords(b.sendRight, w.sendRight, "right send", first);
                            if (testing::Test::HasFailure()) return;
                        }
                    }
                }
            }
        }
    }
}

}  // namespace
}  // namespace morvane

namespace morvane {
namespace {

// The delay in words must be exactly the truncated product a long double
// gives, for every length and every time the clamp lets through.
TEST(DelayWords, IntegerProductEqualsTheExtendedPrecisionProduct) {
    const std::uint32_t lengths[] = {0u, 1u, 2u, 3u, 88200u, 96000u, 96001u, 4294967u, 0xFFFFFFFFu};
    std::vector<float> times = {0.0f,
                                -0.0f,
                                1.0f,
                                0.5f,
                                0.01f,
                                0.99f,
                                1e-30f,
                                std::numeric_limits<float>::denorm_min(),
                                std::nextafter(1.0f, 0.0f),
                                1.0f / 3.0f};
    std::uint32_t state = 12345;
    for (int i = 0; i < 20000; ++i) {
        state = state * 196314165u + 907633515u;
        times.push_back(static_cast<float>(state >> 8) / 16777216.0f);
    }
    for (std::uint32_t length : lengths) {
        for (float t : times) {
            const auto expected = static_cast<std::uint32_t>(static_cast<long double>(length) * t);
            ASSERT_EQ(wordsOfTime(length, t), expected) << length << " x " << t;
        }
    }
}

}  // namespace
}  // namespace morvane
