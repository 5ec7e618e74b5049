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
#include <bit>
#include <cstdint>

#include "base/saturating.h"
#include "modules/routines.h"
#include "modules/signal_math.h"
#include "modules/module_classes.h"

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

// Frequency and duty at the start of a segment; also counts the segment.
Segment startSegment(LfoModule& lfo, float cyclesScale) {
    float f = lfo.setting(0);
    if (lfo.linked(0)) {
        const float m = lfo.pins[0]->value * lfo.setting(1);
        f = lfo.switchValue(1) != 0 ? lfo.setting(0) - m : lfo.setting(0) + m;
        f = clampUnit(f);
    }

    const float rate = static_cast<float>(lfo.registers->sampleRate);
    const float longest = rate * 8.0f;
    const float cycles = f * cyclesScale;
    // A frequency of 0 (of either sign) is the longest period.
    float period = cycles > 0.0f ? rate / cycles : longest;
    if (period > longest) period = longest;

    float d = lfo.setting(2);
    if (lfo.linked(1)) {
        float m = lfo.setting(3) * lfo.pins[1]->value;
        m = m * 0.499f;
        d = lfo.switchValue(3) != 0 ? lfo.setting(2) - m : lfo.setting(2) + m;
        d = clampUnit(d);
    }

    lfo.phaseCount = static_cast<std::uint8_t>(lfo.phaseCount + 1);
    return {period, d};
}

float sineStep(LfoModule& lfo) {
    if (lfo.countdown <= 0) {
        const Segment seg = startSegment(lfo, 1000.0f);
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
float rampStep(LfoModule& lfo) {
    if (lfo.countdown < 0) {
        const Segment seg = startSegment(lfo, 1000.0f);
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

float pulseStep(LfoModule& lfo, bool bipolar) {
    if (lfo.countdown < 0) {
        const Segment seg = startSegment(lfo, 1000.0f);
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

float randomStep(LfoModule& lfo, bool bipolar) {
    if (lfo.countdown <= 0) {
        const Segment seg = startSegment(lfo, 10000.0f);
        const std::uint32_t state =
            static_cast<std::uint32_t>(lfo.generator) * RandomMultiplier + RandomIncrement;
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

    float out;
    switch (module.switchValue(5) & 3) {
        case 0:
            out = sineStep(lfo);
            if (bipolar) {
                out = out * 2.0f;
                out = out - 1.0f;
            }
            break;
        case 1:
            out = rampStep(lfo);
            if (bipolar) {
                out = out * 2.0f;
                out = out - 1.0f;
            }
            break;
        case 2:
            out = pulseStep(lfo, bipolar);
            break;
        default:
            out = randomStep(lfo, bipolar);
            break;
    }

    target.value = out;
    if (bipolar && stereo) target.valueRight = out;

    if (module.linked(2)) {
        float a = module.pins[2]->value * module.setting(4);
        if (module.switchValue(4) != 0) a = 1.0f - a;
        target.value = target.value * a;
    }
    return next;
}

}  // namespace morvane
