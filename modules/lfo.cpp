// The low-frequency oscillator. Time runs in segments, two per period: at the
// start of each segment the routine reads the frequency and duty cycle (base
// settings moved by the "Frequency" and "Duty Cycle" inputs), works out the
// period in samples and how the period splits between its halves, and sets a
// countdown; in between it only steps the waveform. The sine is built from
// quarter waves of a short polynomial, the ramp adds a fixed step per sample,
// the pulse switches between two levels with a countdown kept in thousandths
// of a sample so the period stays exact on average, and the random wave holds
// a value from a linear congruential generator for a segment.
// The output is a control value in [0, 1], or with the bipolar switch an
// audio value in [-1, 1] copied to the right word of a stereo chain; the
// "Amplitude" input then scales the left (or mono) word.
#include <algorithm>
#include <bit>
#include <cstdint>

#include "base/byte_reader.h"
#include "base/saturating.h"
#include "modules/lfo.h"
#include "modules/routines.h"
#include "modules/sample_rate.h"
#include "modules/signal_math.h"
#include "network/module_catalogue.h"

namespace morvane {
namespace {

// Values that can come from a file truncate with saturation.
template <class F>
inline std::int32_t truncate(F value) {
    return truncateSaturating(value);
}

// Countdown sums stay within 32 bits even when a huge period saturated.
inline std::int32_t addSaturating(std::int32_t a, std::int64_t b) {
    const std::int64_t sum = static_cast<std::int64_t>(a) + b;
    if (sum > INT32_MAX) return INT32_MAX;
    if (sum < INT32_MIN) return INT32_MIN;
    return static_cast<std::int32_t>(sum);
}

constexpr float Pi = 3.14159265358979323846f;
constexpr float SineCubic = 0.00761f;
constexpr float SineSquare = 0.16605f;
constexpr float RandomScale = 1.52e-05f;
constexpr std::uint32_t RandomMultiplier = 196314165u;
constexpr std::uint32_t RandomIncrement = 907633515u;

struct Segment {
    float period;  // samples
    float duty;
};

// What the segment starts read: the module itself frame by frame, or the
// values a block took once and the pins of the frame it is at.
struct LiveReads {
    const LfoModule& lfo;
    float setting(int i) const { return lfo.setting(i); }
    bool on(int slot) const { return lfo.switchValue(slot) != 0; }
    bool linked(int slot) const { return lfo.linked(slot); }
    float pin(int slot) const { return lfo.pins[slot]->value; }
    float rate() const { return static_cast<float>(lfo.registers->sampleRate); }
};

struct BlockReads {
    float settings[4];
    bool frequencyDown, dutyDown, frequencyMoves, dutyMoves;
    float sampleRate;
    const float* frequency;
    const float* duty;
    std::int32_t frame = 0;
    float setting(int i) const { return settings[i]; }
    bool on(int slot) const { return slot == 1 ? frequencyDown : dutyDown; }
    bool linked(int slot) const { return slot == 0 ? frequencyMoves : dutyMoves; }
    float pin(int slot) const { return slot == 0 ? frequency[frame] : duty[frame]; }
    float rate() const { return sampleRate; }
};

// Frequency and duty at the start of a segment; also counts the segment.
template <class State, class Reads>
Segment startSegment(State& lfo, const Reads& in, float cyclesScale) {
    float f = in.setting(0);
    if (in.linked(0)) f = modulateClamped<Operands::ProductControlFirst>(f, in.setting(1), in.pin(0), in.on(1));

    const float rate = in.rate();
    const float longest = rate * 8.0f;
    const float cycles = f * cyclesScale;
    // A frequency of 0 (of either sign) is the longest period.
    float period = cycles > 0.0f ? rate / cycles : longest;
    if (period > longest) period = longest;

    float d = in.setting(2);
    if (in.linked(1)) {
        float m = times(in.setting(3), in.pin(1));
        m = times(m, 0.499f);
        d = in.on(3) ? minus(in.setting(2), m) : plus(in.setting(2), m);
        d = clampUnit(d);
    }

    lfo.phaseCount = static_cast<std::uint8_t>(lfo.phaseCount + 1);
    return {period, d};
}

template <class State, class Reads>
float sineStep(State& lfo, const Reads& in) {
    if (lfo.countdown <= 0) {
        const Segment seg = startSegment(lfo, in, 1000.0f);
        float s;
        if (lfo.phaseCount & 2) {
            s = 1.0f - seg.duty;
            s = s * seg.period;
            lfo.level = -1.0f;
        } else {
            s = seg.duty * seg.period;
            lfo.level = 1.0f;
        }
        const std::int32_t n = truncate(s) >> 1;
        if (n > 0) {
            lfo.countdown = n;
        } else {
            lfo.countdown = 1;
            s = 2.0f;
        }
        lfo.step = Pi / s;
        if (lfo.phaseCount & 1) {
            lfo.direction = -1;
            lfo.generator = lfo.countdown;
        } else {
            lfo.direction = 1;
            lfo.generator = 0;
        }
    }

    // The whole polynomial, x included, in double, rounded once at the end.
    const double xd = static_cast<double>(lfo.step) * static_cast<double>(static_cast<std::uint32_t>(lfo.generator));
    const double x2 = xd * xd;
    const double series = 1.0 + x2 * (static_cast<double>(SineCubic) * x2 - static_cast<double>(SineSquare));
    const float out = static_cast<float>(0.5 + 0.5 * static_cast<double>(lfo.level) * xd * series);

    lfo.generator = static_cast<std::int32_t>(static_cast<std::uint32_t>(lfo.generator) +
                                              static_cast<std::uint32_t>(lfo.direction));
    lfo.countdown = lfo.countdown - 1;
    return out;
}

// An empty segment (zero length at a duty of exactly 0 or 1) would make 1/s
// infinite: it jumps to its far end in one sample instead. A segment shorter
// than a sample but not empty keeps its steep step of 1/s.
template <class State, class Reads>
float rampStep(State& lfo, const Reads& in) {
    if (lfo.countdown < 0) {
        const Segment seg = startSegment(lfo, in, 1000.0f);
        const bool rising = lfo.phaseCount & 1;
        float s;
        if (rising) {
            lfo.level = 0.0f;
            s = 1.0f - seg.duty;
            s = s * seg.period;
        } else {
            s = seg.duty * seg.period;
        }
        lfo.countdown = addSaturating(lfo.countdown, truncate(s * 1000.0f));
        if (lfo.countdown < 0) lfo.countdown = 1;
        // Only an empty segment (or one so short that 1/s overflows) jumps.
        float step = 1.0f;
        if (s > 0.0f) {
            step = 1.0f / s;
            if (!isFinite(step)) step = 1.0f;
        }
        lfo.step = rising ? step : -step;
    }

    lfo.level = lfo.level + lfo.step;
    lfo.countdown = addSaturating(lfo.countdown, -1000);
    return lfo.level;
}

template <class State, class Reads>
float pulseStep(State& lfo, const Reads& in, bool bipolar) {
    if (lfo.countdown < 0) {
        const Segment seg = startSegment(lfo, in, 1000.0f);
        if (lfo.phaseCount & 1) {
            const long double whole = static_cast<long double>(seg.period) * 1000.0L;
            const std::int32_t hi = truncate(whole);
            const std::int32_t lo = truncate(whole * static_cast<long double>(seg.duty));
            lfo.countdown = addSaturating(lfo.countdown, static_cast<std::int64_t>(hi) - lo);
            lfo.halfPeriod = lo;
            lfo.level = 1.0f;
        } else {
            lfo.level = bipolar ? -1.0f : 0.0f;
            lfo.countdown = addSaturating(lfo.countdown, lfo.halfPeriod);
        }
        if (lfo.countdown == 0) lfo.countdown = 1;
    }

    lfo.countdown = addSaturating(lfo.countdown, -1000);
    return lfo.level;
}

template <class State, class Reads>
float randomStep(State& lfo, const Reads& in, bool bipolar) {
    if (lfo.countdown <= 0) {
        const Segment seg = startSegment(lfo, in, 10000.0f);
        const std::uint32_t state = static_cast<std::uint32_t>(lfo.generator) * RandomMultiplier + RandomIncrement;
        lfo.generator = static_cast<std::int32_t>(state);
        float v = static_cast<float>(state >> 16) * RandomScale;
        if (bipolar) {
            v = v * 2.0f;
            v = v - 1.0f;
        }
        lfo.step = v;
        float length;
        if (lfo.phaseCount & 1) {
            length = 1.0f - seg.duty;
            length = length * seg.period;
        } else {
            length = seg.period * seg.duty;
        }
        const std::int32_t n = truncate(length);
        lfo.countdown = n > 0 ? n : 1;
    }

    lfo.countdown = lfo.countdown - 1;
    return lfo.step;
}

// The wave scaled by the "Amplitude" term, depth x control (1 minus it
// inverted). The wave is never a NaN (its steps are finite, a NaN duty
// gives the shortest segment, and at worst the ramp runs to an infinity),
// but control and depth may both be NaNs from a file; the checked
// operations take the one a later clamp decides by from the operands in the
// order written here, whatever a vectorised loop makes of them.
template <class Ops>
float amplified(float wave, float control, float depth, bool invert) {
    float a = Ops::times(control, depth);
    if (invert) a = Ops::minus(1.0f, a);
    return Ops::times(wave, a);
}

}  // namespace

std::int32_t lfoRoutine(Module& module, Pin& target, std::int32_t, std::int32_t next) {
    auto& lfo = static_cast<LfoModule&>(module);

    if (module.switchValue(6) != 0) {
        target.value = 0.0f;
        target.valueRight = 0.0f;
        return next;
    }

    const bool bipolar = module.switchValue(0) != 0;
    const bool stereo = module.registers->stereoSignal;
    const LiveReads in{lfo};

    float out;
    switch (module.switchValue(5) & 3) {
    case 0:
        out = sineStep(lfo, in);
        if (bipolar) {
            out = out * 2.0f;
            out = out - 1.0f;
        }
        break;
    case 1:
        out = rampStep(lfo, in);
        if (bipolar) {
            out = out * 2.0f;
            out = out - 1.0f;
        }
        break;
    case 2:
        out = pulseStep(lfo, in, bipolar);
        break;
    default:
        out = randomStep(lfo, in, bipolar);
        break;
    }

    target.value = out;
    if (bipolar && stereo) target.valueRight = out;

    if (module.linked(2))
        target.value =
            amplified<ByBranch>(target.value, module.pins[2]->value, module.setting(4), module.switchValue(4) != 0);
    return next;
}

namespace {

// The waveform's state in locals for a block, so the stores to the output
// buffers cannot make the compiler reload it every frame.
struct LfoState {
    std::int32_t direction;
    std::uint8_t phaseCount;
    std::int32_t countdown;
    std::int32_t halfPeriod;
    float step;
    float level;
    std::int32_t generator;
};

template <int Wave, bool Bipolar>
void lfoFrames(LfoState& lfo, BlockReads& in, float* out, std::int32_t frames) {
    for (std::int32_t i = 0; i < frames; ++i) {
        in.frame = i;
        float y;
        if constexpr (Wave == 0) {
            y = sineStep(lfo, in);
        } else if constexpr (Wave == 1) {
            y = rampStep(lfo, in);
        } else if constexpr (Wave == 2) {
            y = pulseStep(lfo, in, Bipolar);
        } else {
            y = randomStep(lfo, in, Bipolar);
        }
        if constexpr (Bipolar && Wave < 2) {
            y = y * 2.0f;
            y = y - 1.0f;
        }
        out[i] = y;
    }
}

template <bool Bipolar>
void lfoWave(int wave, LfoState& lfo, BlockReads& in, float* out, std::int32_t frames) {
    switch (wave) {
    case 0:
        lfoFrames<0, Bipolar>(lfo, in, out, frames);
        break;
    case 1:
        lfoFrames<1, Bipolar>(lfo, in, out, frames);
        break;
    case 2:
        lfoFrames<2, Bipolar>(lfo, in, out, frames);
        break;
    default:
        lfoFrames<3, Bipolar>(lfo, in, out, frames);
        break;
    }
}

}  // namespace

bool lfoBlock(Module& module, Pin& target, const BlockIo& io) {
    auto& lfo = static_cast<LfoModule&>(module);
    if (io.frames <= 0) return false;

    if (module.switchValue(6) != 0) {
        std::fill(io.outLeft, io.outLeft + io.frames, 0.0f);
        std::fill(io.outRight, io.outRight + io.frames, 0.0f);
        endBlock(target, io, true);
        return true;
    }

    const bool bipolar = module.switchValue(0) != 0;
    BlockReads in{{module.setting(0), module.setting(1), module.setting(2), module.setting(3)},
                  module.switchValue(1) != 0,
                  module.switchValue(3) != 0,
                  module.linked(0),
                  module.linked(1),
                  static_cast<float>(module.registers->sampleRate),
                  io.left[0],
                  io.left[1]};
    LfoState state{lfo.direction, lfo.phaseCount, lfo.countdown, lfo.halfPeriod, lfo.step, lfo.level, lfo.generator};
    const int wave = module.switchValue(5) & 3;
    if (bipolar) {
        lfoWave<true>(wave, state, in, io.outLeft, io.frames);
    } else {
        lfoWave<false>(wave, state, in, io.outLeft, io.frames);
    }
    lfo.direction = state.direction;
    lfo.phaseCount = state.phaseCount;
    lfo.countdown = state.countdown;
    lfo.halfPeriod = state.halfPeriod;
    lfo.step = state.step;
    lfo.level = state.level;
    lfo.generator = state.generator;

    // The right word takes the wave before the amplitude scales the left.
    const bool rightWritten = bipolar && io.stereo;
    if (rightWritten) std::copy(io.outLeft, io.outLeft + io.frames, io.outRight);
    if (module.linked(2)) {
        const float depth = module.setting(4);
        const float* const amplitude = io.left[2];
        if (module.switchValue(4) != 0) {
            for (std::int32_t i = 0; i < io.frames; ++i)
                io.outLeft[i] = amplified<ByPick>(io.outLeft[i], amplitude[i], depth, true);
        } else {
            for (std::int32_t i = 0; i < io.frames; ++i)
                io.outLeft[i] = amplified<ByPick>(io.outLeft[i], amplitude[i], depth, false);
        }
    }
    endBlock(target, io, rightWritten);
    return true;
}

// --- LfoModule -------------------------------------------------------------

LfoModule::LfoModule(EngineRegisters* engineRegisters) : Module(engineRegisters) { reset(); }

bool LfoModule::load(ByteReader& archive) {
    if (!Module::load(archive)) return false;
    // "Output" is audio while the wave is bipolar; the catalogue says which switch.
    if (Pin* output = pin(3))
        output->kind = pinKindWith(*moduleTypeInfo(static_cast<int>(ModuleType::Lfo)), 3, switches);
    return true;
}

void LfoModule::reset() {
    Module::reset();
    direction = 1;
    phaseCount = 2;
    level = 1.0f;
    countdown = 0;
    step = 0.0f;
    generator = 0;
    // halfPeriod is written by the first segment before anything reads it.
}

}  // namespace morvane
