// The delay line. Each frame reads the delayed sample at the read index,
// scales it to the output, and records the input plus the clipped (and maybe
// inverted) feedback at the write index, which sits the delay time ahead of
// the read index. A mono chain uses one word of the line per sample, a stereo
// chain two (left, right). Every record is stored three times, at the write
// position and the next two of the same channel, so that a delay time growing
// between samples still reads a fresh value; those extra stores may run past
// the end of the line into the spare words that follow it.
// With the external loop switch the line records what comes back on "Return"
// instead; the input plus feedback always leaves through "Send", which the
// send routine copies to its target after the "Out" branch has run.
#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>
#include <new>
#include <optional>
#include <utility>

#include "base/messages.h"
#include "modules/delay.h"
#include "modules/routines.h"
#include "modules/sample_rate.h"
#include "modules/signal_math.h"
#include "network/module_catalogue.h"

namespace morvane {
namespace {

struct Feedback {
    float gain;
    bool softClip;
    bool invert;
};

// A setting moved by its modulating input: by the input times the depth,
// downwards where the setting's invert switch is on.
inline float moved(float base, float depth, bool invert, float input) {
    const float m = times(depth, input);
    return invert ? minus(base, m) : plus(base, m);
}

// The words from a frame's read position to its write position. The time
// is clamped even without a modulating input, since a setting read from a
// file could otherwise put the write position off the line; a stereo chain
// keeps each frame's pair together.
inline std::uint32_t wordsAhead(std::uint32_t length, float time, bool stereo) {
    const std::uint32_t words = wordsOfTime(length, clampUnit(time));
    return stereo ? words & ~1u : words;
}

inline float processFeedback(float y, const Feedback& fb) {
    float f = y * fb.gain;
    if (fb.softClip) {
        float denominator = SoftClipCurve * f;
        denominator = denominator * f;
        denominator = denominator + 1.0f;
        f = softClipped(f, f / denominator);
    } else {
        f = clampAudio(f);
    }
    if (fb.invert) f = -f;
    return f;
}

// A NaN or infinity in the line would circle in the feedback for good (the
// soft clip turns an infinity into a NaN), so the line records zero instead.
inline void store3(float* line, std::uint32_t at, std::uint32_t stride, float value) {
    value = finiteOrZero(value);
    line[at] = value;
    line[at + stride] = value;
    line[at + 2 * stride] = value;
}

}  // namespace

std::int32_t delayRoutine(Module& module, Pin& target, std::int32_t, std::int32_t next) {
    auto& delay = static_cast<DelayModule&>(module);
    const bool stereo = module.registers->stereoSignal;
    const Pin& input = *module.pins[0];
    const float level = module.setting(4);
    const bool dry = module.switchValue(4) != 0;

    float* const line = delay.buffer;
    const std::uint32_t length = delay.bufferLength;
    if (line == nullptr) {
        // No line (no sample rate yet, a bad length, or its allocation
        // failed): behave as a line full of silence, so only the dry mix, if
        // chosen, comes out. A line of length 0 is a real line: its spare
        // words carry each sample to the next frame.
        target.value = dry ? input.value : 0.0f;
        if (stereo) target.valueRight = dry ? input.valueRight : 0.0f;
        return next;
    }

    float t = module.setting(0);
    if (module.linked(2)) t = moved(t, module.setting(1), module.switchValue(0) != 0, module.pins[2]->value);
    const std::uint32_t words = wordsAhead(length, t, stereo);

    std::uint32_t read = delay.readIndex;
    if (read >= length) read = 0;
    std::uint32_t write = read + words;
    if (write >= length) write -= length;

    Feedback fb{module.setting(2), module.switchValue(5) != 0, module.switchValue(3) != 0};
    if (module.linked(3))
        fb.gain = clampUnit(moved(fb.gain, module.setting(3), module.switchValue(1) != 0, module.pins[3]->value));
    const bool externalLoop = module.switchValue(2) != 0;
    const Pin& loopReturn = *module.pins[4];
    const std::uint32_t stride = stereo ? 2u : 1u;

    float y = line[read];
    float out = level * y;
    out = out * 4.0f;
    float x = input.value;
    if (dry) out = out + x;
    target.value = out;
    float u = x + processFeedback(y, fb);
    store3(line, write, stride, externalLoop ? loopReturn.value : u);
    delay.sendLeft = u;
    ++read;

    if (stereo) {
        ++write;
        y = line[read];
        out = level * y;
        out = out * 4.0f;
        x = input.valueRight;
        if (dry) out = out + x;
        target.valueRight = out;
        u = x + processFeedback(y, fb);
        store3(line, write, stride, externalLoop ? loopReturn.valueRight : u);
        ++read;
        delay.sendRight = u;
    }

    if (read >= length) read = 0;
    delay.readIndex = read;
    delay.writeIndex = write;
    return next;
}

namespace {

template <bool Stereo, bool TimeMoves, bool GainMoves>
void delayFrames(DelayModule& delay, const BlockIo& io, float timeBase, float timeDepth, bool timeInvert,
                 float gainBase, float gainDepth, bool gainInvert, Feedback fb, float level, bool dry,
                 bool externalLoop) {
    float* const line = delay.buffer;
    const std::uint32_t length = delay.bufferLength;
    const std::uint32_t stride = Stereo ? 2u : 1u;
    std::uint32_t read = delay.readIndex;
    std::uint32_t write = delay.writeIndex;
    float sendLeft = delay.sendLeft, sendRight = delay.sendRight;
    std::uint32_t fixedWords = 0;
    if constexpr (!TimeMoves) fixedWords = wordsAhead(length, timeBase, Stereo);
    const float* const in = io.left[0];
    const float* const inRight = io.right[0];
    const float* const loopLeft = io.left[4];
    const float* const loopRight = io.right[4];
    for (std::int32_t k = 0; k < io.frames; ++k) {
        std::uint32_t words = fixedWords;
        if constexpr (TimeMoves) words = wordsAhead(length, moved(timeBase, timeDepth, timeInvert, io.left[2][k]), Stereo);
        if (read >= length) read = 0;
        write = read + words;
        if (write >= length) write -= length;
        if constexpr (GainMoves) fb.gain = clampUnit(moved(gainBase, gainDepth, gainInvert, io.left[3][k]));

        float y = line[read];
        float out = level * y;
        out = out * 4.0f;
        float x = in[k];
        if (dry) out = out + x;
        io.outLeft[k] = out;
        float u = x + processFeedback(y, fb);
        store3(line, write, stride, externalLoop ? loopLeft[k] : u);
        sendLeft = u;
        ++read;

        if constexpr (Stereo) {
            ++write;
            y = line[read];
            out = level * y;
            out = out * 4.0f;
            x = inRight[k];
            if (dry) out = out + x;
            io.outRight[k] = out;
            u = x + processFeedback(y, fb);
            store3(line, write, stride, externalLoop ? loopRight[k] : u);
            ++read;
            sendRight = u;
        }
        if (read >= length) read = 0;
    }
    delay.readIndex = read;
    delay.writeIndex = write;
    delay.sendLeft = sendLeft;
    delay.sendRight = sendRight;
}

}  // namespace

namespace {

enum class GainMove { None, Add, Subtract };

// One mono frame of the delay without a branch, for the stretches below:
// the settings of a block, the frame's input, control and return values.
struct MonoFrame {
    float level;
    float gain;  // without modulation
    float gainDepth;
    std::uint32_t invert;  // sign mask
    bool externalLoop;

    template <GainMove G>
    float gainAt(float control) const {
        if constexpr (G == GainMove::None) {
            return gain;
        } else {
            const float m = timesPicked(gainDepth, control);
            return clampUnitPicked(G == GainMove::Subtract ? minusPicked(gain, m) : plusPicked(gain, m));
        }
    }

    // What goes back into the line: input plus processed feedback (u).
    template <GainMove G, bool SoftClip>
    float send(float x, float y, float control) const {
        float f = y * gainAt<G>(control);
        if constexpr (SoftClip) {
            float denominator = SoftClipCurve * f;
            denominator = denominator * f;
            denominator = denominator + 1.0f;
            f = softClipped(f, f / denominator);
        } else {
            f = clampAudioPicked(f);
        }
        f = std::bit_cast<float>(std::bit_cast<std::uint32_t>(f) ^ invert);
        return x + f;
    }

    template <bool Dry>
    float output(float x, float y) const {
        float out = level * y;
        out = out * 4.0f;
        if constexpr (Dry) out = out + x;
        return out;
    }

    // What the line records.
    template <GainMove G, bool SoftClip>
    float stored(float x, float y, float control, float back) const {
        return finiteOrZeroPicked(pick(externalLoop, back, send<G, SoftClip>(x, y, control)));
    }
    // ... where the line's kind of record is known: its own feedback, or
    // what comes back on "Return".
    template <GainMove G, bool SoftClip, bool ExternalLoop>
    float stored(float x, float y, float control, float back) const {
        if constexpr (ExternalLoop) {
            return finiteOrZeroPicked(back);
        } else {
            return finiteOrZeroPicked(send<G, SoftClip>(x, y, control));
        }
    }
};

// Fast path (the delay's vectorised stretches; BlockEngine's
// DelayLinesInStretchesKeepTheWalksLine and the random walk-against-block
// test hold it to the routine's samples). Frames whose reads (`source`) and
// writes (`target`) lie apart on the line and wrap nowhere: no frame reads what another writes, so the frames are
// independent; eight at a time in a loop of known trip count, which g++
// vectorises at -O2 too (its cheap cost model takes no remainder loop).
template <bool Dry, GainMove G, bool SoftClip, bool ExternalLoop>
void monoStretch(const MonoFrame& settings, const float* __restrict in, const float* __restrict control,
                 const float* __restrict back, float* __restrict out, const float* __restrict source,
                 float* __restrict target, std::uint32_t count) {
    const MonoFrame frame = settings;  // a copy no store can reach
    std::uint32_t i = 0;
    for (; i + 8 <= count; i += 8) {
        for (std::uint32_t l = i; l < i + 8; ++l) {
            out[l] = frame.output<Dry>(in[l], source[l]);
            target[l] = frame.stored<G, SoftClip, ExternalLoop>(in[l], source[l], control[l], back[l]);
        }
    }
    for (; i < count; ++i) {
        out[i] = frame.output<Dry>(in[i], source[i]);
        target[i] = frame.stored<G, SoftClip, ExternalLoop>(in[i], source[i], control[i], back[i]);
    }
}

template <bool Dry, GainMove G, bool SoftClip>
void monoStretch(const MonoFrame& frame, const float* in, const float* control, const float* back, float* out,
                 const float* source, float* target, std::uint32_t count) {
    if (frame.externalLoop) {
        monoStretch<Dry, G, SoftClip, true>(frame, in, control, back, out, source, target, count);
    } else {
        monoStretch<Dry, G, SoftClip, false>(frame, in, control, back, out, source, target, count);
    }
}

// A mono line whose time holds for the block: stretches as long as the line
// allows, one store per frame. Each record's two further copies are written
// over by the next two frames before any frame reads them, so they are
// stored only after the block's last frame, and where the write index wraps.
template <bool Dry, GainMove G, bool SoftClip>
void monoBlock(DelayModule& delay, const BlockIo& io, const MonoFrame& frame, std::uint32_t words) {
    float* const line = delay.buffer;
    const std::uint32_t length = delay.bufferLength;
    const float* const in = io.left[0];
    const float* const control = io.left[3];
    const float* const back = io.left[4];
    float* const out = io.outLeft;
    const auto count = static_cast<std::uint32_t>(io.frames);
    std::uint32_t read = delay.readIndex;
    if (read >= length) read = 0;
    std::uint32_t write = read + words;
    if (write >= length) write -= length;

    float lastRead = 0.0f;
    if (write == read || words + 1 == length) {
        // No delay (or all of it), or the write index one word behind the
        // read index: each frame reads a copy the frame before stored one or
        // two words ahead, so the frames run one by one with every copy.
        for (std::uint32_t k = 0; k < count; ++k) {
            lastRead = line[read];
            out[k] = frame.output<Dry>(in[k], lastRead);
            const float stored = frame.stored<G, SoftClip>(in[k], lastRead, control[k], back[k]);
            line[write] = stored;
            line[write + 1] = stored;
            line[write + 2] = stored;
            if (++read >= length) read = 0;
            if (k + 1 < count) {
                write = read + words;
                if (write >= length) write -= length;
            }
        }
    } else {
        std::uint32_t done = 0;
        while (done < count) {
            const std::uint32_t apart = write > read ? write - read : read - write;
            const std::uint32_t n = std::min({count - done, length - read, length - write, apart});
            monoStretch<Dry, G, SoftClip>(frame, in + done, control + done, back + done, out + done, line + read,
                                          line + write, n);
            done += n;
            read += n;
            write += n;
            if (read >= length) read = 0;
            if (write >= length) {
                // The copies past the end: a stereo read at the end of an
                // odd line reads the first spare word.
                line[length] = line[length - 1];
                line[length + 1] = line[length - 1];
                write = 0;
            }
        }
        // The stretch that read the last frame's word wrote elsewhere.
        lastRead = line[read == 0 ? length - 1 : read - 1];
        // The last frame's copies, where the routine leaves them.
        write = write == 0 ? length - 1 : write - 1;
        line[write + 1] = line[write];
        line[write + 2] = line[write];
    }
    const std::uint32_t k = count - 1;
    delay.sendLeft = frame.send<G, SoftClip>(in[k], lastRead, control[k]);
    delay.readIndex = read;
    delay.writeIndex = write;
}

// Stereo frames whose reads (two words each, `source`) lie apart from every
// word the frames write (`target`, two words each) and wrap nowhere.
template <bool Dry, GainMove G, bool SoftClip>
void stereoStretch(const MonoFrame& settings, const BlockIo& io, std::uint32_t first, const float* __restrict source,
                   float* __restrict target, std::uint32_t count) {
    const MonoFrame frame = settings;  // a copy no store can reach
    const float* __restrict in = io.left[0] + first;
    const float* __restrict inRight = io.right[0] + first;
    const float* __restrict control = io.left[3] + first;
    const float* __restrict back = io.left[4] + first;
    const float* __restrict backRight = io.right[4] + first;
    float* __restrict out = io.outLeft + first;
    float* __restrict outRight = io.outRight + first;
    for (std::uint32_t i = 0; i < count; ++i) {
        out[i] = frame.output<Dry>(in[i], source[2 * i]);
        target[2 * i] = frame.stored<G, SoftClip>(in[i], source[2 * i], control[i], back[i]);
        outRight[i] = frame.output<Dry>(inRight[i], source[2 * i + 1]);
        target[2 * i + 1] = frame.stored<G, SoftClip>(inRight[i], source[2 * i + 1], control[i], backRight[i]);
    }
}

// A stereo line whose time holds for the block, in stretches where the
// frames are independent, one store per word; after each stretch its last
// frame's further copies go where the routine leaves them. A frame no
// stretch can take runs as the routine does, left before right.
template <bool Dry, GainMove G, bool SoftClip>
void stereoBlock(DelayModule& delay, const BlockIo& io, const MonoFrame& frame, std::uint32_t words) {
    float* const line = delay.buffer;
    const std::uint32_t length = delay.bufferLength;
    const auto count = static_cast<std::uint32_t>(io.frames);
    std::uint32_t read = delay.readIndex;
    std::uint32_t write = delay.writeIndex;
    float sendLeft = 0.0f, sendRight = 0.0f;
    for (std::uint32_t k = 0; k < count;) {
        if (read >= length) read = 0;
        write = read + words;
        if (write >= length) write -= length;
        // Reads [read, read + 2n) must miss [write, write + 2n + 2): the
        // words the stretch writes and the copies the routine would have
        // left for its later frames.
        std::uint32_t n = 0;
        if (write > read) n = (write - read) / 2;
        if (write + 2 < read) n = (read - write - 2) / 2;
        n = std::min({n, count - k, (length - read + 1) / 2, (length - write + 1) / 2});
        if (n == 0) {
            const float x = io.left[0][k], xRight = io.right[0][k];
            float y = line[read];
            io.outLeft[k] = frame.output<Dry>(x, y);
            sendLeft = frame.send<G, SoftClip>(x, y, io.left[3][k]);
            float stored = frame.stored<G, SoftClip>(x, y, io.left[3][k], io.left[4][k]);
            line[write] = stored;
            line[write + 2] = stored;
            line[write + 4] = stored;
            y = line[read + 1];
            io.outRight[k] = frame.output<Dry>(xRight, y);
            sendRight = frame.send<G, SoftClip>(xRight, y, io.left[3][k]);
            stored = frame.stored<G, SoftClip>(xRight, y, io.left[3][k], io.right[4][k]);
            line[write + 1] = stored;
            line[write + 3] = stored;
            line[write + 5] = stored;
            read += 2;
            ++k;
            continue;
        }
        stereoStretch<Dry, G, SoftClip>(frame, io, k, line + read, line + write, n);
        k += n;
        read += 2 * n;
        write += 2 * (n - 1);
        // The last frame's inputs are still where it read them.
        const std::uint32_t last = k - 1;
        sendLeft = frame.send<G, SoftClip>(io.left[0][last], line[read - 2], io.left[3][last]);
        sendRight = frame.send<G, SoftClip>(io.right[0][last], line[read - 1], io.left[3][last]);
        line[write + 2] = line[write];
        line[write + 4] = line[write];
        line[write + 3] = line[write + 1];
        line[write + 5] = line[write + 1];
    }
    if (read >= length) read = 0;
    delay.readIndex = read;
    delay.writeIndex = write + 1;
    delay.sendLeft = sendLeft;
    delay.sendRight = sendRight;
}

}  // namespace

bool delayBlock(Module& module, Pin& target, const BlockIo& io) {
    auto& delay = static_cast<DelayModule&>(module);
    if (delay.buffer == nullptr || io.frames <= 0) return false;
    const float level = module.setting(4);
    const bool dry = module.switchValue(4) != 0;
    const bool gainMoves = module.linked(3);
    const Feedback fb{module.setting(2), module.switchValue(5) != 0, module.switchValue(3) != 0};
    const bool externalLoop = module.switchValue(2) != 0;
    const float timeBase = module.setting(0);
    // The depths and their directions count only with a modulating input.
    const float gainDepth = gainMoves ? module.setting(3) : 0.0f;
    const bool gainInvert = gainMoves && module.switchValue(1) != 0;
#define MORVANE_DELAY_FRAMES(S, T, G)                                                                                \
    delayFrames<S, T, G>(delay, io, timeBase, timeDepth, timeInvert, fb.gain, gainDepth, gainInvert, fb, level, dry, \
                         externalLoop)
    if (module.linked(2)) {
        const float timeDepth = module.setting(1);
        const bool timeInvert = module.switchValue(0) != 0;
        if (io.stereo) {
            gainMoves ? MORVANE_DELAY_FRAMES(true, true, true) : MORVANE_DELAY_FRAMES(true, true, false);
        } else {
            gainMoves ? MORVANE_DELAY_FRAMES(false, true, true) : MORVANE_DELAY_FRAMES(false, true, false);
        }
    } else {
        const MonoFrame frame{level, fb.gain, gainDepth, fb.invert ? 0x80000000u : 0u, externalLoop};
        const std::uint32_t words = wordsAhead(delay.bufferLength, timeBase, io.stereo);
        const GainMove g = !gainMoves ? GainMove::None : gainInvert ? GainMove::Subtract : GainMove::Add;
        using Run = void (*)(DelayModule&, const BlockIo&, const MonoFrame&, std::uint32_t);
        using enum GainMove;
        static constexpr Run mono[2][3][2] = {
            {{monoBlock<false, None, false>, monoBlock<false, None, true>},
             {monoBlock<false, Add, false>, monoBlock<false, Add, true>},
             {monoBlock<false, Subtract, false>, monoBlock<false, Subtract, true>}},
            {{monoBlock<true, None, false>, monoBlock<true, None, true>},
             {monoBlock<true, Add, false>, monoBlock<true, Add, true>},
             {monoBlock<true, Subtract, false>, monoBlock<true, Subtract, true>}},
        };
        static constexpr Run stereo[2][3][2] = {
            {{stereoBlock<false, None, false>, stereoBlock<false, None, true>},
             {stereoBlock<false, Add, false>, stereoBlock<false, Add, true>},
             {stereoBlock<false, Subtract, false>, stereoBlock<false, Subtract, true>}},
            {{stereoBlock<true, None, false>, stereoBlock<true, None, true>},
             {stereoBlock<true, Add, false>, stereoBlock<true, Add, true>},
             {stereoBlock<true, Subtract, false>, stereoBlock<true, Subtract, true>}},
        };
        (io.stereo ? stereo : mono)[dry ? 1 : 0][static_cast<int>(g)][fb.softClip ? 1 : 0](delay, io, frame, words);
    }
#undef MORVANE_DELAY_FRAMES
    target.value = io.outLeft[io.frames - 1];
    if (io.stereo) {
        target.valueRight = io.outRight[io.frames - 1];
    } else if (!io.leaveRight) {
        std::fill(io.outRight, io.outRight + io.frames, target.valueRight);
    }
    return true;
}

namespace {

template <bool Stereo>
std::int32_t sendFrames(DelayModule& delay, const BlockIo& io, float* sendLeft, float* sendRight) {
    const Module& module = delay;
    const float* const line = delay.buffer;
    const std::uint32_t length = delay.bufferLength;
    constexpr std::uint32_t stride = Stereo ? 2u : 1u;
    const bool timeMoves = module.linked(2), gainMoves = module.linked(3);
    const float timeBase = module.setting(0), timeDepth = module.setting(1);
    const bool timeInvert = module.switchValue(0) != 0;
    const float gainBase = module.setting(2), gainDepth = module.setting(3);
    const bool gainInvert = module.switchValue(1) != 0;
    const float level = module.setting(4);
    const bool dry = module.switchValue(4) != 0;
    Feedback fb{gainBase, module.switchValue(5) != 0, module.switchValue(3) != 0};
    const std::uint32_t fixedWords = wordsAhead(length, timeBase, Stereo);
    std::uint32_t read = delay.readIndex;
    auto limit = static_cast<std::uint32_t>(io.frames);
    std::uint32_t k = 0;
    for (; k < limit; ++k) {
        std::uint32_t words = fixedWords;
        if (timeMoves) words = wordsAhead(length, moved(timeBase, timeDepth, timeInvert, io.left[2][k]), Stereo);
        if (read >= length) read = 0;
        std::uint32_t write = read + words;
        if (write >= length) write -= length;
        // A stereo frame's right half reads after its left half records: where
        // it reads one of those words, the frame is left to the routine.
        if (Stereo && write <= read + 1 && read + 1 - write <= 4 && (read + 1 - write) % 2 == 0) break;
        if (gainMoves) fb.gain = clampUnit(moved(gainBase, gainDepth, gainInvert, io.left[3][k]));
        float y = line[read];
        float x = io.left[0][k];
        float out = level * y;
        out = out * 4.0f;
        io.outLeft[k] = dry ? out + x : out;
        sendLeft[k] = x + processFeedback(y, fb);
        if constexpr (Stereo) {
            y = line[read + 1];
            x = io.right[0][k];
            out = level * y;
            out = out * 4.0f;
            io.outRight[k] = dry ? out + x : out;
            sendRight[k] = x + processFeedback(y, fb);
        }
        // The frame records [write, write + 3 strides); the later frames read
        // upwards from `next` until the read index wraps, which ends the
        // stretch. The first of them to reach a recorded word must not be in it.
        const std::uint32_t next = read + stride;
        if (write + 3 * stride > next) {
            const std::uint32_t ahead = write > read ? (write - read) / stride : 0;
            limit = std::min(limit, k + std::max(ahead, 1u));
        }
        read = next;
        if (read >= length) limit = std::min(limit, k + 1);
    }
    if (!Stereo) std::fill(sendRight, sendRight + k, delay.sendRight);
    return static_cast<std::int32_t>(k);
}

// What the frames of a stretch record, their sends and outputs already out.
template <bool Stereo>
void recordFrames(DelayModule& delay, const BlockIo& io) {
    const Module& module = delay;
    float* const line = delay.buffer;
    const std::uint32_t length = delay.bufferLength;
    constexpr std::uint32_t stride = Stereo ? 2u : 1u;
    const bool timeMoves = module.linked(2);
    const float timeBase = module.setting(0), timeDepth = module.setting(1);
    const bool timeInvert = module.switchValue(0) != 0;
    const bool externalLoop = module.switchValue(2) != 0;
    const std::uint32_t fixedWords = wordsAhead(length, timeBase, Stereo);
    const float* const left = externalLoop ? io.left[4] : io.left[5];
    const float* const right = externalLoop ? io.right[4] : io.right[5];
    std::uint32_t read = delay.readIndex;
    std::uint32_t write = delay.writeIndex;
    for (std::int32_t k = 0; k < io.frames; ++k) {
        std::uint32_t words = fixedWords;
        if (timeMoves) words = wordsAhead(length, moved(timeBase, timeDepth, timeInvert, io.left[2][k]), Stereo);
        if (read >= length) read = 0;
        write = read + words;
        if (write >= length) write -= length;
        store3(line, write, stride, left[k]);
        read += stride;
        if constexpr (Stereo) store3(line, ++write, stride, right[k]);
        if (read >= length) read = 0;
    }
    delay.readIndex = read;
    delay.writeIndex = write;
    delay.sendLeft = io.left[5][io.frames - 1];
    if (Stereo) delay.sendRight = io.right[5][io.frames - 1];
}

}  // namespace

std::int32_t delaySendBlock(Module& module, Pin& target, const BlockIo& io, float* sendLeft, float* sendRight) {
    auto& delay = static_cast<DelayModule&>(module);
    if (delay.buffer == nullptr || io.frames <= 0) return 0;
    const std::int32_t frames = io.stereo ? sendFrames<true>(delay, io, sendLeft, sendRight)
                                          : sendFrames<false>(delay, io, sendLeft, sendRight);
    if (frames == 0) return 0;
    target.value = sendLeft[frames - 1];
    target.valueRight = sendRight[frames - 1];
    return frames;
}

std::int32_t delayHeldFrames(const Module& module, bool stereo) {
    const auto& delay = static_cast<const DelayModule&>(module);
    if (delay.buffer == nullptr) return 0;
    if (module.linked(2)) return -1;
    const std::uint32_t words = wordsAhead(delay.bufferLength, module.setting(0), stereo);
    return static_cast<std::int32_t>(stereo ? words / 2 : words);
}

bool delayRecordBlock(Module& module, Pin& target, const BlockIo& io) {
    auto& delay = static_cast<DelayModule&>(module);
    if (delay.buffer == nullptr || io.frames <= 0) return false;
    io.stereo ? recordFrames<true>(delay, io) : recordFrames<false>(delay, io);
    target.value = io.outLeft[io.frames - 1];
    if (io.stereo) {
        target.valueRight = io.outRight[io.frames - 1];
    } else if (!io.leaveRight) {
        std::fill(io.outRight, io.outRight + io.frames, target.valueRight);
    }
    return true;
}

std::int32_t delaySendRoutine(Module& module, Pin& target, std::int32_t, std::int32_t next) {
    const auto& delay = static_cast<const DelayModule&>(module);
    target.value = delay.sendLeft;
    target.valueRight = delay.sendRight;
    return next;
}

namespace {

const float DelayTimeLow = std::bit_cast<float>(0x3C23D70Au);   // 0.01
const float DelayTimeHigh = std::bit_cast<float>(0x3F7D70A4u);  // 0.99

// Samples in a stereo line of `milliseconds` at `sampleRate`, formed in 64
// bits so nothing wraps: a time that is negative or NaN gives no line, and a
// product beyond 32 bits gets the longest line a 32-bit product can express.
std::optional<std::uint32_t> delayLineLength(float milliseconds, std::uint32_t sampleRate) {
    if (!(milliseconds >= 0.0f)) return std::nullopt;
    // Any 2^31 ms already exceeds 32 bits at 1 Hz; capping there keeps the
    // product below 2^64.
    const auto wholeMs = static_cast<std::uint64_t>(std::min(milliseconds, 2147483648.0f));
    const std::uint64_t product = wholeMs * sampleRate * 2u;
    if (product > std::numeric_limits<std::uint32_t>::max()) return MaxDelayLineLength;
    return static_cast<std::uint32_t>(product / 1000u);
}

}  // namespace

// --- DelayModule -----------------------------------------------------------

DelayModule::~DelayModule() { delete[] buffer; }

float DelayModule::setValue(std::int32_t index, float value) {
    if (index == 0) {
        // Signed pattern comparisons: every negative value, -0.0 and a NaN
        // with the sign bit set are below the range.
        if (std::bit_cast<std::int32_t>(value) < std::bit_cast<std::int32_t>(DelayTimeLow)) value = DelayTimeLow;
        if (std::bit_cast<std::int32_t>(value) > std::bit_cast<std::int32_t>(DelayTimeHigh)) value = DelayTimeHigh;
    }
    return Module::setValue(index, value);
}

void DelayModule::reset() {
    Module::reset();
    const std::uint32_t rate = sampleRateOf(*this);
    if (rate == 0) return;
    const std::optional<std::uint32_t> length = delayLineLength(setting(7), rate);
    if (!length || *length != bufferLength || !buffer) {
        DelayLine line = makeLine(rate);
        reset(line);
        return;
    }
    // The spare words are cleared too: a line of length 0 (and a stereo read
    // at the end of an odd line) reads them.
    if (buffer) std::fill(buffer, buffer + std::size_t{bufferLength} + DelaySpareWords, 0.0f);
    readIndex = 0;
    sendLeft = 0.0f;
    sendRight = 0.0f;
}

DelayLine DelayModule::makeLine(std::uint32_t sampleRate) const {
    DelayLine line;
    const std::optional<std::uint32_t> length = delayLineLength(setting(7), sampleRate);
    if (!length) return line;
    // Value-initialised: the pages are touched here, not on the audio thread.
    line.buffer.reset(new (std::nothrow) float[std::size_t{*length} + DelaySpareWords]());
    if (line.buffer) {
        line.length = *length;
    } else {
        ReportSystemError(DelayLineAllocation);
    }
    return line;
}

void DelayModule::reset(DelayLine& line) {
    Module::reset();
    float* const old = buffer;
    buffer = line.buffer.release();
    line.buffer.reset(old);
    std::swap(bufferLength, line.length);
    readIndex = 0;
    sendLeft = 0.0f;
    sendRight = 0.0f;
}

}  // namespace morvane
