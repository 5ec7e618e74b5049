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
//
// That frame is written once, delayFrame, over what it reads: the module
// itself for the walk's routine, a block's settings and buffers for the
// generic block form. The rest of the block forms are fast paths for a time
// that holds over the block, where the frames' places on the line are known
// before the loop: vectorised stretches of independent frames, and the two
// halves of a loop closed through Return. The block engine's tests (and the
// random walk-against-block test) hold them to the routine's samples.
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

// --- One frame ---------------------------------------------------------------

// The words from a frame's read position to its write position. The time
// is clamped even without a modulating input, since a setting read from a
// file could otherwise put the write position off the line; a stereo chain
// keeps each frame's pair together.
inline std::uint32_t wordsAhead(std::uint32_t length, float time, bool stereo) {
    const std::uint32_t words = wordsOfTime(length, clampUnit(time));
    return stereo ? words & ~1u : words;
}

// A frame's read position, back at the start once it has run off the line,
// and its write position `words` ahead of it, wrapped.
struct Place {
    std::uint32_t read;
    std::uint32_t write;
};

inline Place placeOf(std::uint32_t read, std::uint32_t words, std::uint32_t length) {
    if (read >= length) read = 0;
    std::uint32_t write = read + words;
    if (write >= length) write -= length;
    return {read, write};
}

struct Feedback {
    float gain;
    bool softClip;
    bool invert;
};

// One channel's output from its delayed word y: at the level (0.25 is
// unity), plus the input with the dry mix.
inline float echoOf(float level, bool dry, float x, float y) {
    float out = level * y;
    out = out * 4.0f;
    if (dry) out = plus(out, x);  // two NaNs meet here: out's goes on
    return out;
}

// One channel's send: the input plus the feedback, scaled, clipped and
// maybe inverted. The line records it, unless the loop is external.
inline float sendOf(float x, float y, const Feedback& fb) {
    float f = y * fb.gain;
    f = fb.softClip ? softClipCurveFirst(f) : clampAudio(f);
    if (fb.invert) f = -f;
    return x + f;  // either clip gives a number: only x can bring a NaN
}

// A NaN or infinity in the line would circle in the feedback for good (the
// soft clip turns an infinity into a NaN), so the line records zero instead.
inline void store3(float* line, std::uint32_t at, std::uint32_t stride, float value) {
    value = finiteOrZero(value);
    line[at] = value;
    line[at + stride] = value;
    line[at + 2 * stride] = value;
}

// One frame. `State` has the module's running words (buffer, bufferLength,
// readIndex, writeIndex, sendLeft, sendRight): the module itself, or a
// block's copy of them. `Reads` gives the frame's settings and inputs. The
// target's words are written before the frame reads what comes back on
// Return, as the walk has always done (a delay may be wired to itself).
template <class State, class Reads>
inline void delayFrame(State& delay, const Reads& in, float& out, float& outRight) {
    const bool stereo = in.stereo();
    const std::uint32_t stride = stereo ? 2u : 1u;
    float* const line = delay.buffer;
    const std::uint32_t length = delay.bufferLength;
    const float level = in.level();
    const bool dry = in.dry();
    const bool externalLoop = in.externalLoop();
    auto [read, write] = placeOf(delay.readIndex, in.words(length), length);
    const Feedback fb = in.feedback();

    float y = line[read];
    float x = in.input();
    out = echoOf(level, dry, x, y);
    float u = sendOf(x, y, fb);
    store3(line, write, stride, externalLoop ? in.loopReturn() : u);
    delay.sendLeft = u;
    ++read;

    if (stereo) {
        ++write;
        y = line[read];
        x = in.inputRight();
        outRight = echoOf(level, dry, x, y);
        u = sendOf(x, y, fb);
        store3(line, write, stride, externalLoop ? in.loopReturnRight() : u);
        delay.sendRight = u;
        ++read;
    }

    if (read >= length) read = 0;
    delay.readIndex = read;
    delay.writeIndex = write;
}

// What the walk's frame reads: the module itself.
struct DelayLive {
    const Module& module;
    bool stereo() const { return module.registers->stereoSignal; }
    float level() const { return module.setting(4); }
    bool dry() const { return module.switchValue(4) != 0; }
    bool externalLoop() const { return module.switchValue(2) != 0; }
    std::uint32_t words(std::uint32_t length) const {
        float t = module.setting(0);
        if (module.linked(2)) t = modulate(t, module.setting(1), module.pins[2]->value, module.switchValue(0) != 0);
        return wordsAhead(length, t, stereo());
    }
    Feedback feedback() const {
        Feedback fb{module.setting(2), module.switchValue(5) != 0, module.switchValue(3) != 0};
        if (module.linked(3))
            fb.gain = modulateClamped(fb.gain, module.setting(3), module.pins[3]->value, module.switchValue(1) != 0);
        return fb;
    }
    float input() const { return module.pins[0]->value; }
    float inputRight() const { return module.pins[0]->valueRight; }
    float loopReturn() const { return module.pins[4]->value; }
    float loopReturnRight() const { return module.pins[4]->valueRight; }
};

}  // namespace

std::int32_t delayRoutine(Module& module, Pin& target, std::int32_t, std::int32_t next) {
    auto& delay = static_cast<DelayModule&>(module);
    if (delay.buffer == nullptr) {
        // No line (no sample rate yet, a bad length, or its allocation
        // failed): behave as a line full of silence, so only the dry mix, if
        // chosen, comes out. A line of length 0 is a real line: its spare
        // words carry each sample to the next frame.
        const bool dry = module.switchValue(4) != 0;
        const Pin& input = *module.pins[0];
        target.value = dry ? input.value : 0.0f;
        if (module.registers->stereoSignal) target.valueRight = dry ? input.valueRight : 0.0f;
        return next;
    }
    delayFrame(delay, DelayLive{module}, target.value, target.valueRight);
    return next;
}

namespace {

// --- A block's settings --------------------------------------------------------

// The words a block's settings come from, each read once.
enum : std::uint8_t { TimeLinked = 1, GainLinked = 2, StereoChain = 4 };

inline std::uint8_t inputsOf(const DelayModule& delay, bool stereo) {
    return static_cast<std::uint8_t>((delay.linked(2) ? TimeLinked : 0) | (delay.linked(3) ? GainLinked : 0) |
                                     (stereo ? StereoChain : 0));
}

inline DelayBlockWords wordsOf(const DelayModule& delay, bool stereo) {
    DelayBlockWords w;
    for (int i = 0; i < 5; ++i) w.settings[i] = std::bit_cast<std::uint32_t>(delay.setting(i));
    w.length = delay.bufferLength;
    for (int i = 0; i < 6; ++i) w.switches[i] = delay.switchValue(i);
    w.inputs = inputsOf(delay, stereo);
    return w;
}

// Whether the words the block form's choice was made from all read the
// same now: each compared as it is read, the first that differs ending it.
// A depth and its direction count only with their input linked (settingsOf
// takes them as 0 and false without), so only then are they compared.
inline bool choiceHolds(const DelayModule& delay, bool stereo) {
    const DelayBlockWords& seen = delay.blockChoice.seen;
    const std::uint8_t inputs = inputsOf(delay, stereo);
    if (seen.length != delay.bufferLength || seen.inputs != inputs ||
        seen.settings[0] != std::bit_cast<std::uint32_t>(delay.setting(0)) ||
        seen.settings[2] != std::bit_cast<std::uint32_t>(delay.setting(2)) ||
        seen.settings[4] != std::bit_cast<std::uint32_t>(delay.setting(4)) ||
        seen.switches[2] != delay.switchValue(2) || seen.switches[3] != delay.switchValue(3) ||
        seen.switches[4] != delay.switchValue(4) || seen.switches[5] != delay.switchValue(5)) {
        return false;
    }
    if ((inputs & TimeLinked) != 0 && (seen.settings[1] != std::bit_cast<std::uint32_t>(delay.setting(1)) ||
                                       seen.switches[0] != delay.switchValue(0))) {
        return false;
    }
    return (inputs & GainLinked) == 0 || (seen.settings[3] == std::bit_cast<std::uint32_t>(delay.setting(3)) &&
                                          seen.switches[1] == delay.switchValue(1));
}

inline bool switchOn(const DelayBlockWords& w, int slot) { return w.switches[slot] != 0; }

inline DelaySettings settingsOf(const DelayBlockWords& w) {
    DelaySettings s{};
    s.timeMoves = (w.inputs & TimeLinked) != 0;
    s.gainMoves = (w.inputs & GainLinked) != 0;
    s.timeBase = std::bit_cast<float>(w.settings[0]);
    s.timeDepth = s.timeMoves ? std::bit_cast<float>(w.settings[1]) : 0.0f;
    s.timeInvert = s.timeMoves && switchOn(w, 0);
    s.gainBase = std::bit_cast<float>(w.settings[2]);
    s.gainDepth = s.gainMoves ? std::bit_cast<float>(w.settings[3]) : 0.0f;
    s.gainInvert = s.gainMoves && switchOn(w, 1);
    s.level = std::bit_cast<float>(w.settings[4]);
    s.externalLoop = switchOn(w, 2);
    s.invertFeedback = switchOn(w, 3);
    s.dry = switchOn(w, 4);
    s.softClip = switchOn(w, 5);
    return s;
}

inline DelaySettings settingsOf(const DelayModule& delay) { return settingsOf(wordsOf(delay, false)); }

// The module's running words in locals for a block.
struct DelayState {
    float* buffer;
    std::uint32_t bufferLength;
    std::uint32_t readIndex;
    std::uint32_t writeIndex;
    float sendLeft;
    float sendRight;

    explicit DelayState(const DelayModule& d)
        : buffer(d.buffer), bufferLength(d.bufferLength), readIndex(d.readIndex), writeIndex(d.writeIndex),
          sendLeft(d.sendLeft), sendRight(d.sendRight) {}
    void storeTo(DelayModule& d) const {
        d.readIndex = readIndex;
        d.writeIndex = writeIndex;
        d.sendLeft = sendLeft;
        d.sendRight = sendRight;
    }
};

// What a block's frame reads: the settings taken once and frame `at` of
// the block's buffers.
template <bool Stereo, bool TimeMoves, bool GainMoves>
struct DelayBlockReads {
    const DelaySettings& settings;
    const BlockIo& io;
    std::uint32_t heldWords;  // without TimeMoves
    std::int32_t at = 0;
    static constexpr bool stereo() { return Stereo; }
    float level() const { return settings.level; }
    bool dry() const { return settings.dry; }
    bool externalLoop() const { return settings.externalLoop; }
    std::uint32_t words(std::uint32_t length) const {
        if constexpr (TimeMoves) {
            const float t = modulate(settings.timeBase, settings.timeDepth, io.left[2][at], settings.timeInvert);
            return wordsAhead(length, t, Stereo);
        } else {
            return heldWords;
        }
    }
    Feedback feedback() const {
        Feedback fb{settings.gainBase, settings.softClip, settings.invertFeedback};
        if constexpr (GainMoves)
            fb.gain = modulateClamped(fb.gain, settings.gainDepth, io.left[3][at], settings.gainInvert);
        return fb;
    }
    float input() const { return io.left[0][at]; }
    float inputRight() const { return io.right[0][at]; }
    float loopReturn() const { return io.left[4][at]; }
    float loopReturnRight() const { return io.right[4][at]; }
};

// The generic block form: frames [first, end) of the block, one by one.
template <bool Stereo, bool TimeMoves, bool GainMoves>
void delayFrames(DelayModule& delay, const BlockIo& io, const DelaySettings& settings, std::uint32_t heldWords,
                 std::int32_t first, std::int32_t end) {
    DelayState state(delay);
    DelayBlockReads<Stereo, TimeMoves, GainMoves> in{settings, io, heldWords};
    for (in.at = first; in.at < end; ++in.at) delayFrame(state, in, io.outLeft[in.at], io.outRight[in.at]);
    state.storeTo(delay);
}

template <bool Stereo, bool TimeMoves>
void delayFrames(DelayModule& delay, const BlockIo& io, const DelaySettings& settings, std::uint32_t heldWords,
                 std::int32_t first, std::int32_t end) {
    if (settings.gainMoves) {
        delayFrames<Stereo, TimeMoves, true>(delay, io, settings, heldWords, first, end);
    } else {
        delayFrames<Stereo, TimeMoves, false>(delay, io, settings, heldWords, first, end);
    }
}

// --- Fast path: a time held over the block -------------------------------------

enum class GainMove { None, Add, Subtract };

// The feedback gain as modulateClampedPicked gives it, its direction fixed
// for a loop.
template <GainMove G>
inline float gainPicked(float base, float depth, float control) {
    if constexpr (G == GainMove::None) {
        return base;
    } else {
        return modulateClampedPicked(base, depth, control, G == GainMove::Subtract);
    }
}

// The frame's arithmetic without a branch, for the vectorised loops below:
// a block's settings, the frame's input, control and return values. The
// same numbers echoOf and sendOf give.
struct MonoFrame {
    float level;
    float gain;  // without modulation
    float gainDepth;
    std::uint32_t invert;  // sign mask
    bool externalLoop;

    static MonoFrame of(const DelaySettings& s) {
        return {s.level, s.gainBase, s.gainDepth, s.invertFeedback ? 0x80000000u : 0u, s.externalLoop};
    }

    // What goes back into the line: input plus processed feedback (u).
    template <GainMove G, bool SoftClip>
    float send(float x, float y, float control) const {
        float f = y * gainPicked<G>(gain, gainDepth, control);
        if constexpr (SoftClip) {
            f = softClipCurveFirst(f);
        } else {
            f = clampAudioPicked(f);
        }
        f = std::bit_cast<float>(std::bit_cast<std::uint32_t>(f) ^ invert);
        return x + f;  // either clip gives a number: only x can bring a NaN
    }

    template <bool Dry>
    float output(float x, float y) const {
        float out = level * y;
        out = out * 4.0f;
        // y comes from the line, which holds numbers, and the choice leaves
        // a level that is not a number to the generic form: out is a number.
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

// Frames whose reads (`source`) and writes (`target`) lie apart on the line
// and wrap nowhere: no frame reads what another writes, so the frames are
// independent; eight at a time in a loop of known trip count, which g++
// vectorises at -O2 too (its cheap cost model takes no remainder loop).
// Inlined into the mono block's two calls: on a short block a call and its
// copied settings cost as much as a stretch.
template <bool Dry, GainMove G, bool SoftClip, bool ExternalLoop>
[[gnu::always_inline]] inline void monoStretch(const MonoFrame& settings, const float* __restrict in,
                                               const float* __restrict control, const float* __restrict back,
                                               float* __restrict out, const float* __restrict source,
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

// A mono line whose time holds for the block: stretches as long as the line
// allows, one store per frame. Each record's two further copies are written
// over by the next two frames before any frame reads them, so they are
// stored only after the block's last frame, and where the write index wraps.
// The line's own feedback or the loop through Return is the shape's, chosen
// with it. With no delay (or all of it), or the write index one word behind
// the read index, each frame reads a copy the frame before stored one or two
// words ahead: those the choice leaves to the generic form (heldFrames).
template <bool Dry, GainMove G, bool SoftClip, bool ExternalLoop>
void monoBlock(DelayModule& state, const BlockIo& io, const DelaySettings& settings, std::uint32_t words) {
    float* const line = state.buffer;
    const std::uint32_t length = state.bufferLength;
    const auto count = static_cast<std::uint32_t>(io.frames);
    auto [read, write] = placeOf(state.readIndex, words, length);
    const MonoFrame frame = MonoFrame::of(settings);
    const float* const in = io.left[0];
    const float* const control = io.left[3];
    const float* const back = io.left[4];
    float* const out = io.outLeft;
    if (count < std::min({length - read, length - write, write > read ? write - read : read - write})) [[likely]] {
        // The whole block in one stretch that stops short of the line's end
        // on both sides: the loop below without its bookkeeping.
        monoStretch<Dry, G, SoftClip, ExternalLoop>(frame, in, control, back, out, line + read, line + write, count);
        const std::uint32_t k = count - 1;
        const float lastRead = line[read + k];
        write += k;
        line[write + 1] = line[write];
        line[write + 2] = line[write];
        state.sendLeft = frame.send<G, SoftClip>(in[k], lastRead, control[k]);
        state.readIndex = read + count;
        state.writeIndex = write;
        return;
    }
    std::uint32_t done = 0;
    while (done < count) {
        const std::uint32_t apart = write > read ? write - read : read - write;
        const std::uint32_t n = std::min({count - done, length - read, length - write, apart});
        monoStretch<Dry, G, SoftClip, ExternalLoop>(frame, in + done, control + done, back + done, out + done,
                                                    line + read, line + write, n);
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
    const float lastRead = line[read == 0 ? length - 1 : read - 1];
    // The last frame's copies, where the routine leaves them.
    write = write == 0 ? length - 1 : write - 1;
    line[write + 1] = line[write];
    line[write + 2] = line[write];
    const std::uint32_t k = count - 1;
    state.sendLeft = frame.send<G, SoftClip>(in[k], lastRead, control[k]);
    state.readIndex = read;
    state.writeIndex = write;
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
// stretch can take runs in the generic form.
template <bool Dry, GainMove G, bool SoftClip>
void stereoBlock(DelayModule& state, const BlockIo& io, const DelaySettings& settings, std::uint32_t words) {
    float* const line = state.buffer;
    const std::uint32_t length = state.bufferLength;
    const auto count = static_cast<std::uint32_t>(io.frames);
    const MonoFrame frame = MonoFrame::of(settings);
    for (std::uint32_t k = 0; k < count;) {
        auto [read, write] = placeOf(state.readIndex, words, length);
        // Reads [read, read + 2n) must miss [write, write + 2n + 2): the
        // words the stretch writes and the copies the routine would have
        // left for its later frames.
        std::uint32_t n = 0;
        if (write > read) n = (write - read) / 2;
        if (write + 2 < read) n = (read - write - 2) / 2;
        n = std::min({n, count - k, (length - read + 1) / 2, (length - write + 1) / 2});
        if (n == 0) {
            const auto at = static_cast<std::int32_t>(k);
            delayFrames<true, false>(state, io, settings, words, at, at + 1);
            ++k;
            continue;
        }
        stereoStretch<Dry, G, SoftClip>(frame, io, k, line + read, line + write, n);
        k += n;
        read += 2 * n;
        write += 2 * (n - 1);
        // The last frame's inputs are still where it read them.
        const std::uint32_t last = k - 1;
        state.sendLeft = frame.send<G, SoftClip>(io.left[0][last], line[read - 2], io.left[3][last]);
        state.sendRight = frame.send<G, SoftClip>(io.right[0][last], line[read - 1], io.left[3][last]);
        line[write + 2] = line[write];
        line[write + 4] = line[write];
        line[write + 3] = line[write + 1];
        line[write + 5] = line[write + 1];
        state.readIndex = read >= length ? 0 : read;
        state.writeIndex = write + 1;
    }
}

// The block form's shapes, one for each choice of dry mix, gain movement
// and clip where the time holds, and the generic form where it moves.
using BlockShape = void (*)(DelayModule&, const BlockIo&, const DelaySettings&, std::uint32_t);

template <bool Stereo>
void movingBlock(DelayModule& delay, const BlockIo& io, const DelaySettings& settings, std::uint32_t) {
    delayFrames<Stereo, true>(delay, io, settings, 0, 0, io.frames);
}

// The generic form with the time held: a mono line whose write index meets
// its read index or sits one word behind it (both hold with the time and
// the line, so the choice decides), or a dry mix at a level that is not a
// number, whose echo may be a NaN meeting the input's.
template <bool Stereo>
void heldFrames(DelayModule& delay, const BlockIo& io, const DelaySettings& settings, std::uint32_t words) {
    delayFrames<Stereo, false>(delay, io, settings, words, 0, io.frames);
}

inline bool adjacentOnLine(std::uint32_t words, std::uint32_t length) {
    return words == 0 || words == length || words + 1 == length;
}

template <bool Dry, GainMove G, bool SoftClip>
struct MonoShape {
    static constexpr BlockShape run = monoBlock<Dry, G, SoftClip, false>;
};
template <bool Dry, GainMove G, bool SoftClip>
struct MonoLoopShape {
    static constexpr BlockShape run = monoBlock<Dry, G, SoftClip, true>;
};
template <bool Dry, GainMove G, bool SoftClip>
struct StereoShape {
    static constexpr BlockShape run = stereoBlock<Dry, G, SoftClip>;
};

template <template <bool, GainMove, bool> class Shape>
BlockShape heldShape(bool dry, GainMove g, bool softClip) {
    using enum GainMove;
    static constexpr BlockShape shapes[2][3][2] = {
        {{Shape<false, None, false>::run, Shape<false, None, true>::run},
         {Shape<false, Add, false>::run, Shape<false, Add, true>::run},
         {Shape<false, Subtract, false>::run, Shape<false, Subtract, true>::run}},
        {{Shape<true, None, false>::run, Shape<true, None, true>::run},
         {Shape<true, Add, false>::run, Shape<true, Add, true>::run},
         {Shape<true, Subtract, false>::run, Shape<true, Subtract, true>::run}},
    };
    return shapes[dry ? 1 : 0][static_cast<int>(g)][softClip ? 1 : 0];
}

inline GainMove gainMoveOf(const DelaySettings& s) {
    return !s.gainMoves ? GainMove::None : s.gainInvert ? GainMove::Subtract : GainMove::Add;
}

// The choice made again, from the words as they read now.
[[gnu::noinline]] void choose(DelayBlockChoice& choice, const DelayModule& delay, bool stereo) {
    const DelayBlockWords seen = wordsOf(delay, stereo);
    const DelaySettings s = settingsOf(seen);
    const std::uint32_t words = s.timeMoves ? 0 : wordsAhead(seen.length, s.timeBase, stereo);
    BlockShape shape = nullptr;
    if (s.timeMoves) {
        shape = stereo ? movingBlock<true> : movingBlock<false>;
    } else if (s.dry && !isFinite(s.level)) {
        shape = stereo ? heldFrames<true> : heldFrames<false>;
    } else if (stereo) {
        shape = heldShape<StereoShape>(s.dry, gainMoveOf(s), s.softClip);
    } else if (adjacentOnLine(words, seen.length)) {
        shape = heldFrames<false>;
    } else {
        shape = s.externalLoop ? heldShape<MonoLoopShape>(s.dry, gainMoveOf(s), s.softClip)
                               : heldShape<MonoShape>(s.dry, gainMoveOf(s), s.softClip);
    }
    choice.seen = seen;
    choice.settings = s;
    choice.words = words;
    choice.shape = reinterpret_cast<void (*)()>(shape);
}

// The block form's ending: the target gets the last frame's words, a mono
// chain's right words the target's own unless nobody reads them.
inline void finishBlock(Pin& target, const BlockIo& io) {
    target.value = io.outLeft[io.frames - 1];
    if (io.stereo) {
        target.valueRight = io.outRight[io.frames - 1];
    } else if (!io.leaveRight) {
        std::fill(io.outRight, io.outRight + io.frames, target.valueRight);
    }
}

}  // namespace

bool delayBlock(Module& module, Pin& target, const BlockIo& io) {
    auto& delay = static_cast<DelayModule&>(module);
    if (delay.buffer == nullptr || io.frames <= 0) return false;
    DelayBlockChoice& choice = delay.blockChoice;
    if (!choiceHolds(delay, io.stereo)) [[unlikely]]
        choose(choice, delay, io.stereo);
    reinterpret_cast<BlockShape>(choice.shape)(delay, io, choice.settings, choice.words);
    finishBlock(target, io);
    return true;
}

namespace {

// --- Fast path: a loop closed through Return -------------------------------------

// How many frames the send half may take at once, from the read position
// `read` (on the line): as many as read no word an earlier one of them
// records, and none past the end of the line; 0 where the first frame's
// right half would read what its left half records. The frames' reads are
// consecutive; with the time held, so are their writes up to where they
// wrap, at `wrapsAt`.
template <bool Stereo>
std::uint32_t sendReachHeld(std::uint32_t length, std::uint32_t read, std::uint32_t words, std::uint32_t frames) {
    constexpr std::uint32_t stride = Stereo ? 2u : 1u;
    std::uint32_t n = std::min(frames, std::max((length - read + stride - 1) / stride, 1u));
    // Before its write wraps, a frame records `words` ahead of its read:
    // the frames up to there read nothing recorded.
    const std::uint32_t wrapsAt = read + words >= length ? 0 : (length - words - read + stride - 1) / stride;
    if (wrapsAt > 0) n = std::min(n, std::max(words / stride, 1u));
    // After it, the record lies behind the read, within reach of the next
    // frame's only where the line is less than two frames longer than the
    // delay; a stereo frame whose write sits an odd word behind its read
    // reads its own record.
    if (words + 2 * stride > length) {
        const bool ownRecord = Stereo && (length - words == 1 || length - words == 3);
        n = std::min(n, ownRecord ? wrapsAt : wrapsAt + 1);
    }
    return n;
}

// Where an input moves the time, frame by frame as the routine goes: each
// frame's place decides how far the stretch may reach before the frame
// writes its words, which a later triple of the loop (or the delay's own
// time input) may read.
template <bool Stereo>
[[gnu::flatten]] std::uint32_t sendMoving(DelayModule& delay, const DelaySettings& s, const BlockIo& io, std::uint32_t read,
                         float* sendLeft, float* sendRight) {
    constexpr std::uint32_t stride = Stereo ? 2u : 1u;
    const float* const line = delay.buffer;
    const std::uint32_t length = delay.bufferLength;
    const Feedback held{s.gainBase, s.softClip, s.invertFeedback};
    auto limit = static_cast<std::uint32_t>(io.frames);
    std::uint32_t k = 0;
    for (; k < limit; ++k, read += stride) {
        const std::uint32_t words = wordsAhead(length, modulate(s.timeBase, s.timeDepth, io.left[2][k], s.timeInvert), Stereo);
        std::uint32_t write = read + words;
        if (write >= length) write -= length;
        // A stereo frame's right half reads after its left half records.
        if (Stereo && write <= read + 1 && read + 1 - write <= 4 && (read + 1 - write) % 2 == 0) break;
        Feedback fb = held;
        if (s.gainMoves) fb.gain = modulateClamped(s.gainBase, s.gainDepth, io.left[3][k], s.gainInvert);
        float y = line[read];
        float x = io.left[0][k];
        io.outLeft[k] = echoOf(s.level, s.dry, x, y);
        sendLeft[k] = sendOf(x, y, fb);
        if constexpr (Stereo) {
            y = line[read + 1];
            x = io.right[0][k];
            io.outRight[k] = echoOf(s.level, s.dry, x, y);
            sendRight[k] = sendOf(x, y, fb);
        }
        // The frame records [write, write + 3 strides); the later frames read
        // upwards from `next` until the read index wraps, which ends the
        // stretch. The first of them to reach a recorded word must not be in it.
        const std::uint32_t next = read + stride;
        if (write + 3 * stride > next) {
            const std::uint32_t ahead = write > read ? (write - read) / stride : 0;
            limit = std::min(limit, k + std::max(ahead, 1u));
        }
        if (next >= length) limit = std::min(limit, k + 1);
    }
    return k;
}

// The send half over frames that read consecutive words from `source` (the
// line, which no buffer overlaps): each frame's output and send, nothing
// recorded. Where the words out lie apart from the inputs, the frames run
// as one loop the compiler vectorises.
template <bool Stereo, bool Dry, GainMove G, bool SoftClip>
void sendApart(const MonoFrame& settings, const float* __restrict in, const float* __restrict inRight,
               const float* __restrict control, const float* __restrict source, float* __restrict out,
               float* __restrict outRight, float* __restrict sendLeft, float* __restrict sendRight,
               std::uint32_t count) {
    const MonoFrame frame = settings;
    constexpr std::uint32_t stride = Stereo ? 2u : 1u;
    for (std::uint32_t i = 0; i < count; ++i) {
        const float y = source[stride * i];
        out[i] = frame.output<Dry>(in[i], y);
        sendLeft[i] = frame.send<G, SoftClip>(in[i], y, control[i]);
        if constexpr (Stereo) {
            const float yRight = source[stride * i + 1];
            outRight[i] = frame.output<Dry>(inRight[i], yRight);
            sendRight[i] = frame.send<G, SoftClip>(inRight[i], yRight, control[i]);
        }
    }
}

// Whether [a, a + n) and [b, b + n) share no word.
inline bool disjoint(const float* a, const float* b, std::uint32_t n) {
    const auto x = reinterpret_cast<std::uintptr_t>(a), y = reinterpret_cast<std::uintptr_t>(b);
    const std::uintptr_t bytes = std::uintptr_t{n} * sizeof(float);
    return x + bytes <= y || y + bytes <= x;
}

// A frame's words out may be words a later triple of the loop reads, and
// may even be an input of the delay's own (its Out or Send wired back to
// it): there each frame reads all it needs before it writes, as the
// routine does.
template <bool Stereo, bool Dry, GainMove G, bool SoftClip>
void sendStretch(const MonoFrame& settings, const BlockIo& io, const float* source, float* sendLeft,
                 float* sendRight, std::uint32_t count) {
    const float* const in = io.left[0];
    const float* const inRight = io.right[0];
    const float* const control = io.left[3];
    float* const outs[] = {io.outLeft, sendLeft, io.outRight, sendRight};
    const float* const inputs[] = {in, control, inRight};
    bool apart = true;
    for (int o = 0; o < (Stereo ? 4 : 2); ++o) {
        for (int i = 0; i < (Stereo ? 3 : 2); ++i) {
            if (i == 1 && G == GainMove::None) continue;  // the control is not read
            apart = apart && disjoint(outs[o], inputs[i], count);
        }
    }
    if (apart) {
        sendApart<Stereo, Dry, G, SoftClip>(settings, in, inRight, control, source, io.outLeft, io.outRight,
                                            sendLeft, sendRight, count);
        return;
    }
    const MonoFrame frame = settings;
    constexpr std::uint32_t stride = Stereo ? 2u : 1u;
    for (std::uint32_t i = 0; i < count; ++i) {
        const float x = in[i], c = control[i], y = source[stride * i];
        float xRight = 0.0f, yRight = 0.0f;
        if constexpr (Stereo) {
            xRight = inRight[i];
            yRight = source[stride * i + 1];
        }
        io.outLeft[i] = frame.output<Dry>(x, y);
        sendLeft[i] = frame.send<G, SoftClip>(x, y, c);
        if constexpr (Stereo) {
            io.outRight[i] = frame.output<Dry>(xRight, yRight);
            sendRight[i] = frame.send<G, SoftClip>(xRight, yRight, c);
        }
    }
}

using SendShape = void (*)(const MonoFrame&, const BlockIo&, const float*, float*, float*, std::uint32_t);

template <bool Stereo>
SendShape sendShape(bool dry, GainMove g, bool softClip) {
    using enum GainMove;
    static constexpr SendShape shapes[2][3][2] = {
        {{sendStretch<Stereo, false, None, false>, sendStretch<Stereo, false, None, true>},
         {sendStretch<Stereo, false, Add, false>, sendStretch<Stereo, false, Add, true>},
         {sendStretch<Stereo, false, Subtract, false>, sendStretch<Stereo, false, Subtract, true>}},
        {{sendStretch<Stereo, true, None, false>, sendStretch<Stereo, true, None, true>},
         {sendStretch<Stereo, true, Add, false>, sendStretch<Stereo, true, Add, true>},
         {sendStretch<Stereo, true, Subtract, false>, sendStretch<Stereo, true, Subtract, true>}},
    };
    return shapes[dry ? 1 : 0][static_cast<int>(g)][softClip ? 1 : 0];
}

template <bool Stereo>
std::int32_t sendFrames(DelayModule& delay, const BlockIo& io, float* sendLeft, float* sendRight) {
    const DelaySettings settings = settingsOf(delay);
    const std::uint32_t length = delay.bufferLength;
    const std::uint32_t read = delay.readIndex >= length ? 0 : delay.readIndex;
    const auto frames = static_cast<std::uint32_t>(io.frames);
    std::uint32_t n = 0;
    if (settings.timeMoves) {
        n = sendMoving<Stereo>(delay, settings, io, read, sendLeft, sendRight);
    } else {
        n = sendReachHeld<Stereo>(length, read, wordsAhead(length, settings.timeBase, Stereo), frames);
        if (n == 0) return 0;
        sendShape<Stereo>(settings.dry, gainMoveOf(settings), settings.softClip)(
            MonoFrame::of(settings), io, delay.buffer + read, sendLeft, sendRight, n);
    }
    if (!Stereo) std::fill(sendRight, sendRight + n, delay.sendRight);
    return static_cast<std::int32_t>(n);
}

// What frames [first, end) record where the time moves: frame by frame.
template <bool Stereo>
[[gnu::flatten]] void recordMoving(DelayState& state, const DelaySettings& s, const BlockIo& io, const float* left, const float* right) {
    constexpr std::uint32_t stride = Stereo ? 2u : 1u;
    std::uint32_t read = state.readIndex, write = state.writeIndex;
    for (std::int32_t k = 0; k < io.frames; ++k) {
        const float t = modulate(s.timeBase, s.timeDepth, io.left[2][k], s.timeInvert);
        const Place place = placeOf(read, wordsAhead(state.bufferLength, t, Stereo), state.bufferLength);
        write = place.write;
        store3(state.buffer, write, stride, left[k]);
        if constexpr (Stereo) store3(state.buffer, ++write, stride, right[k]);
        read = place.read + stride;
    }
    state.readIndex = read >= state.bufferLength ? 0 : read;
    state.writeIndex = write;
}

// With the time held, the frames record consecutive words up to where the
// read or the write position wraps, so in at most a few stretches (two for
// the frames of one send half), each of one store per word, its last frame's
// further copies stored after it: the words the routine's stores leave.
template <bool Stereo>
void recordHeld(DelayState& state, std::uint32_t words, const BlockIo& io, const float* left, const float* right) {
    constexpr std::uint32_t stride = Stereo ? 2u : 1u;
    float* const line = state.buffer;
    const std::uint32_t length = state.bufferLength;
    const auto frames = static_cast<std::uint32_t>(io.frames);
    std::uint32_t read = state.readIndex, write = state.writeIndex;
    for (std::uint32_t k = 0; k < frames;) {
        const Place place = placeOf(read, words, length);
        const std::uint32_t toReadWrap = (length - place.read + stride - 1) / stride;
        const std::uint32_t toWriteWrap = (length - place.write + stride - 1) / stride;
        const std::uint32_t n = std::min({frames - k, std::max(toReadWrap, 1u), std::max(toWriteWrap, 1u)});
        float* __restrict target = line + place.write;
        const float* __restrict fromLeft = left + k;
        const float* __restrict fromRight = right + k;
        for (std::uint32_t i = 0; i < n; ++i) {
            target[stride * i] = finiteOrZeroPicked(fromLeft[i]);
            if constexpr (Stereo) target[stride * i + 1] = finiteOrZeroPicked(fromRight[i]);
        }
        write = place.write + stride * (n - 1);
        line[write + stride] = line[write];
        line[write + 2 * stride] = line[write];
        if constexpr (Stereo) {
            line[write + 3] = line[write + 1];
            line[write + 5] = line[write + 1];
            ++write;
        }
        read = place.read + stride * n;
        k += n;
    }
    state.readIndex = read >= length ? 0 : read;
    state.writeIndex = write;
}

// What the frames of a stretch record, their sends and outputs already out.
template <bool Stereo>
void recordFrames(DelayModule& delay, const BlockIo& io) {
    const DelaySettings settings = settingsOf(delay);
    const float* const left = settings.externalLoop ? io.left[4] : io.left[5];
    const float* const right = settings.externalLoop ? io.right[4] : io.right[5];
    DelayState state(delay);
    if (settings.timeMoves) {
        recordMoving<Stereo>(state, settings, io, left, right);
    } else {
        recordHeld<Stereo>(state, wordsAhead(delay.bufferLength, settings.timeBase, Stereo), io, left, right);
    }
    state.sendLeft = io.left[5][io.frames - 1];
    if (Stereo) state.sendRight = io.right[5][io.frames - 1];
    state.storeTo(delay);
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
    finishBlock(target, io);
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
    blockChoice.seen.length = ~0u;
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
    blockChoice.seen.length = ~0u;
}

}  // namespace morvane
