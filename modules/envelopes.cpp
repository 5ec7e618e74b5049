// Control values that move smoothly. The envelope follower rectifies the
// audio on its input (both channels summed on a stereo chain), scales and
// limits it, and lets its level chase that value with the attack or release
// multiplier, or sink with the release multiplier while the input stays under
// the gate threshold. The glide lets its level chase its control input with
// the rise or fall multiplier. The ADSR turns the peak of its input (or a
// manual gate setting, or its own loop) into an attack, decay, sustain and
// release cycle held in its stage bits.
// The multipliers are computed by the module classes whenever a time or the
// sample rate changes; here they are only read, with relaxed loads because
// the parameter thread may store a new one while a frame runs. Levels that
// fall under a small floor snap to 0 so the multipliers never breed denormals.
#include <atomic>
#include <bit>
#include <cmath>
#include <cstdint>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "base/byte_reader.h"
#include "base/relaxed.h"
#include "base/saturating.h"
#include "modules/envelopes.h"
#include "modules/routines.h"
#include "modules/sample_rate.h"
#include "modules/signal_math.h"
#include "network/module_catalogue.h"

namespace morvane {
namespace {

inline std::int32_t signedBits(float value) { return std::bit_cast<std::int32_t>(value); }

// Compared as signed integers, every negative value (and -0.0) is below any
// positive threshold.
inline bool belowByBits(float value, float threshold) { return signedBits(value) < signedBits(threshold); }
inline bool aboveByBits(float value, float threshold) { return signedBits(value) > signedBits(threshold); }

constexpr float LevelFloor = 1e-05f;

// One step of the one-pole chase: E = (E - target) * m + target. Its
// multipliers are numbers: the follower's and the glide's are worked out
// from a clamped time at every reset and setting, and a setting reaches
// them only through the setting clamp. So no two NaNs meet in the product.
inline float chase(float level, float target, float multiplier) {
    float distance = level - target;
    distance = distance * multiplier;
    return distance + target;
}

// Samples of the hold stage: (8 x sampleRate, wrapping in 32 bits) x hold
// setting, truncated. The setting may come straight from a file, so a
// product outside the 32-bit range saturates and a NaN gives 0.
std::int32_t holdSamples(const Module& module) {
    const std::uint32_t eightRate = module.registers->sampleRate * 8u;
    return truncateSaturating(static_cast<float>(eightRate) * module.setting(6));
}

constexpr float GateOpen = 0.15f;
constexpr float GateMargin = 0.0375f;
constexpr float ManualGate = 0.25f;
constexpr float AttackStart = 0.00015f;
constexpr float AttackFullScale = 6666.6665f;
constexpr float AttackTop = 0.9996667f;
constexpr float ReleaseFloor = 0.0003333f;

}  // namespace

std::int32_t envelopeFollowerRoutine(Module& module, Pin& target, std::int32_t, std::int32_t next) {
    auto& follower = static_cast<TimeConstantModule&>(module);
    const Pin& input = *module.pins[0];

    float v = input.value;
    // Two NaNs may meet here and in the gain (a file's), in either order:
    // fabs clears the sign, and a NaN fails the gate, so none reaches the
    // level, which then stays a number.
    if (module.registers->stereoSignal) v = v + input.valueRight;

    float a = module.setting(5) * 4.0f;
    a = a * v;
    if (a > 1.0f) a = 1.0f;
    if (a < -1.0f) a = -1.0f;
    a = std::fabs(a);

    float level = follower.level;
    if (a > module.setting(0)) {
        const float multiplier = level < a ? module.setting(3) : module.setting(4);
        level = chase(level, a, multiplier);
    } else {
        level = level * module.setting(4);
    }
    if (belowByBits(level, LevelFloor)) level = 0.0f;

    follower.level = level;
    target.value = level;
    return next;
}

namespace {

// The follower's frames with the level in a local: the same arithmetic as
// the routine. The level's chain from frame to frame sets the loop's speed,
// so it is kept to a subtraction, a multiplication, a minimum or maximum
// and an addition:
//  - under the gate the level sinks as level x release, which is the chase
//    toward 0 with the release multiplier: (level - 0) x release + 0 (the
//    level is never negative, and -0 and +0 both snap to 0 at the floor);
//  - the attack multiplier is used exactly when the level is below its
//    target, i.e. when the distance is negative. There, if attack <= release,
//    distance x attack is the larger of the two products, and elsewhere the
//    smaller; rounding keeps the order, adding the target keeps it too, and
//    where a product is NaN while the other is not, the level is not below
//    its target and MAXSS/MINSS return their second operand, the product
//    with release. A NaN multiplier orders nothing: those frames pick by the
//    comparison itself;
//  - the level falls under its floor only on its way to rest, so a branch,
//    which the chain need not wait for, snaps it to 0.
// On SSE2 the level stays in a vector register (lane 0, one IEEE single
// operation per step): selects on a flag would go through an integer
// register, and noise flips the gate and the multiplier at random.
enum class Chase { Larger, Smaller, ByComparison };

#if defined(__SSE2__)
// mask ? ifSet : otherwise, lane by lane.
inline __m128 select(__m128 mask, __m128 ifSet, __m128 otherwise) {
    return _mm_or_ps(_mm_and_ps(mask, ifSet), _mm_andnot_ps(mask, otherwise));
}
#endif

// Fast path (the follower's SSE chase; EnvelopeFollower's
// BlockFormMatchesTheRoutineForAnyMultipliers holds it to the routine).
template <bool Stereo, Chase C>
void followFrames(TimeConstantModule& follower, const BlockIo& io, float attack, float release) {
    const float gain = follower.setting(5) * 4.0f;
    const float threshold = follower.setting(0);
    const float* const left = io.left[0];
    const float* const right = io.right[0];
    float* const out = io.outLeft;
    const std::int32_t frames = io.frames;
    float level = follower.level;
#if defined(__SSE2__)
    const __m128 g = _mm_set_ss(gain), th = _mm_set_ss(threshold);
    const __m128 up = _mm_set_ss(attack), down = _mm_set_ss(release);
    const __m128 one = _mm_set_ss(1.0f), minusOne = _mm_set_ss(-1.0f);
    const __m128 magnitude = _mm_castsi128_ps(_mm_set1_epi32(0x7FFFFFFF));
    __m128 e = _mm_set_ss(level);
    for (std::int32_t i = 0; i < frames; ++i) {
        __m128 v = _mm_load_ss(left + i);
        if constexpr (Stereo) v = _mm_add_ss(v, _mm_load_ss(right + i));
        __m128 a = _mm_mul_ss(g, v);
        a = _mm_max_ss(minusOne, _mm_min_ss(one, a));  // 1 < a ? 1 : a, then -1 > a ? -1 : a
        a = _mm_and_ps(a, magnitude);
        const __m128 target = _mm_and_ps(_mm_cmplt_ss(th, a), a);
        const __m128 distance = _mm_sub_ss(e, target);
        const __m128 attacked = _mm_mul_ss(distance, up);
        const __m128 released = _mm_mul_ss(distance, down);
        if constexpr (C == Chase::Larger) {
            e = _mm_max_ss(attacked, released);
        } else if constexpr (C == Chase::Smaller) {
            e = _mm_min_ss(attacked, released);
        } else {
            e = select(_mm_cmplt_ss(e, target), attacked, released);
        }
        e = _mm_add_ss(e, target);
        if (belowByBits(_mm_cvtss_f32(e), LevelFloor)) e = _mm_setzero_ps();
        _mm_store_ss(out + i, e);
    }
    level = _mm_cvtss_f32(e);
#else
    for (std::int32_t i = 0; i < frames; ++i) {
        float v = left[i];
        if constexpr (Stereo) v = v + right[i];
        float a = gain * v;
        a = 1.0f < a ? 1.0f : a;
        a = -1.0f > a ? -1.0f : a;
        a = std::fabs(a);
        const float target = pick(a > threshold, a, 0.0f);
        const float distance = level - target;
        const float attacked = distance * attack;
        const float released = distance * release;
        if constexpr (C == Chase::Larger) {
            level = attacked > released ? attacked : released;
        } else if constexpr (C == Chase::Smaller) {
            level = attacked < released ? attacked : released;
        } else {
            level = pick(level < target, attacked, released);
        }
        level = level + target;
        if (belowByBits(level, LevelFloor)) level = 0.0f;
        out[i] = level;
    }
#endif
    follower.level = level;
}

// The multipliers are read once: the loop must use the values it was chosen for.
template <bool Stereo>
void followFrames(TimeConstantModule& follower, const BlockIo& io) {
    const float attack = follower.setting(3), release = follower.setting(4);
    if (attack <= release) {
        followFrames<Stereo, Chase::Larger>(follower, io, attack, release);
    } else if (attack > release) {
        followFrames<Stereo, Chase::Smaller>(follower, io, attack, release);
    } else {
        followFrames<Stereo, Chase::ByComparison>(follower, io, attack, release);
    }
}

}  // namespace

bool envelopeFollowerBlock(Module& module, Pin& target, const BlockIo& io) {
    auto& follower = static_cast<TimeConstantModule&>(module);
    if (io.frames <= 0) return false;
    io.stereo ? followFrames<true>(follower, io) : followFrames<false>(follower, io);
    endBlock(target, io, false);  // the last frame's word is the level
    return true;
}

namespace {

// What one Glide frame reads: the module itself frame by frame, or the
// multipliers a block took once and the input of the frame it is at.
struct GlideLive {
    const Module& glide;
    float input() const { return glide.pins[0]->value; }
    float rise() const { return glide.setting(3); }
    float fall() const { return glide.setting(4); }
};

struct GlideBlockReads {
    float riseValue, fallValue;
    const float* in;
    std::int32_t frame = 0;
    float input() const { return in[frame]; }
    float rise() const { return riseValue; }
    float fall() const { return fallValue; }
};

// One frame: the level after `level`.
template <class Reads>
inline float glideFrame(float level, const Reads& in) {
    const float v = in.input();
    const float multiplier = v > level ? in.rise() : in.fall();
    // A NaN or infinite control input would hold the level there for good.
    // Whatever NaN the chase makes of the input's, it leaves here as 0.
    level = finiteOrZero(chase(level, v, multiplier));
    if (belowByBits(level, LevelFloor)) level = 0.0f;
    return level;
}

}  // namespace

std::int32_t glideRoutine(Module& module, Pin& target, std::int32_t, std::int32_t next) {
    auto& glide = static_cast<TimeConstantModule&>(module);
    glide.level = glideFrame(glide.level, GlideLive{module});
    target.value = glide.level;
    return next;
}

bool glideBlock(Module& module, Pin& target, const BlockIo& io) {
    auto& glide = static_cast<TimeConstantModule&>(module);
    if (io.frames <= 0) return false;
    GlideBlockReads in{module.setting(3), module.setting(4), io.left[0]};
    float level = glide.level;
    for (std::int32_t i = 0; i < io.frames; ++i) {
        in.frame = i;
        level = glideFrame(level, in);
        io.outLeft[i] = level;
    }
    glide.level = level;
    endBlock(target, io, false);
    return true;
}

namespace {

// What one ADSR frame reads: the module itself frame by frame, or the values
// a block took once and the input of the frame it is at.
struct AdsrLive {
    const AdsrModule& adsr;
    float setting(int i) const { return adsr.setting(i); }
    bool on(int slot) const { return adsr.switchValue(slot) != 0; }
    bool linked() const { return adsr.linked(0); }
    bool stereo() const { return adsr.registers->stereoSignal; }
    float input() const { return adsr.pins[0]->value; }
    float inputRight() const { return adsr.pins[0]->valueRight; }
    float gateDecay() const { return adsr.gateDecay; }
    float attack() const { return loadRelaxed(adsr.attackCoefficient); }
    float decay() const { return loadRelaxed(adsr.decayCoefficient); }
    float release() const { return loadRelaxed(adsr.releaseCoefficient); }
    std::int32_t hold() const { return holdSamples(adsr); }
};

template <bool Linked>
struct AdsrBlockReads {
    float settings[6];  // 0, 1 and 5 used
    bool switches[4];
    bool stereoSignal;
    float gateDecayValue, attackValue, decayValue, releaseValue;
    std::int32_t holdValue;
    const float* left;
    const float* right;
    std::int32_t frame = 0;
    float setting(int i) const { return settings[i]; }
    bool on(int slot) const { return switches[slot]; }
    bool linked() const { return Linked; }
    bool stereo() const { return stereoSignal; }
    float input() const { return left[frame]; }
    float inputRight() const { return right[frame]; }
    float gateDecay() const { return gateDecayValue; }
    float attack() const { return attackValue; }
    float decay() const { return decayValue; }
    float release() const { return releaseValue; }
    std::int32_t hold() const { return holdValue; }
};

// One frame; `out` is the target's word, left alone while idle.
template <class State, class Reads>
inline void adsrFrame(State& adsr, const Reads& in, float& out) {
    const std::uint8_t stageAtStart = adsr.stage;
    std::uint8_t stage = stageAtStart;
    float level = adsr.level;
    float phase = adsr.attackPhase;

    if (in.linked()) {
        if (stage & AdsrStart) {
            phase = 1.0f - level;
            stage = AdsrAttack;
            adsr.holdCount = in.hold();
        } else {
            float v = in.input();
            if (!in.on(2)) {
                if (in.stereo()) v = v + in.inputRight();
                v = std::fabs(v);
            }
            // The gain (a file's) and the input may be two NaNs: a NaN gate
            // opens nothing and is never kept, whatever its sign.
            float gate = in.setting(0) * v;
            gate = gate * 4.0f;
            if (gate > 1.0f) gate = 1.0f;
            if (adsr.gateLevel < gate) adsr.gateLevel = gate;

            if (aboveByBits(adsr.gateLevel, GateOpen)) {
                if (stage & AdsrArmed) {
                    phase = 1.0f;
                    stage = AdsrAttack;
                    adsr.holdCount = in.hold();
                }
            } else if (!in.on(1) && stageAtStart != 0) {
                const float closeBelow = in.setting(5) + GateMargin;
                if (closeBelow > adsr.gateLevel) stage = AdsrRelease | AdsrArmed;
            }
        }
        adsr.gateLevel = adsr.gateLevel * in.gateDecay();
    } else {
        if (in.on(3) && (stage & AdsrArmed) && aboveByBits(in.setting(0), ManualGate)) {
            if (in.on(1)) {
                stage = AdsrStart;
            } else {
                phase = 1.0f - level;
                stage = AdsrAttack;
            }
        }
        if (stage & AdsrStart) {
            phase = 1.0f - level;
            stage = AdsrAttack;
            adsr.holdCount = in.hold();
        }
    }

    // No NaN from here on: the coefficients come from clamped times, the
    // sustain is clamped and the gate never keeps a NaN, so the level and
    // the phase stay finite.
    if (stage == 0) {
        level = 0.0f;
        out = 0.0f;
    } else if (stage & AdsrAttack) {
        phase = phase * in.attack();
        if (signedBits(phase) > 0) {
            const float inverse = 1.0f / phase;
            level = inverse * AttackStart;
        } else {
            level = AttackFullScale * AttackStart;
        }
        out = level;
        if (level >= AttackTop) stage = AdsrDecay;
    } else if (stage & AdsrDecay) {
        level = level * in.decay();
        out = level;
        if (level <= in.setting(1)) stage = AdsrSustain;
    } else if (stage & AdsrSustain) {
        if (in.on(1)) {
            if (adsr.holdCount == 0) {
                stage = AdsrRelease;
            } else {
                // A negative count from an odd hold setting runs down the long
                // way round instead of overflowing.
                adsr.holdCount = static_cast<std::int32_t>(static_cast<std::uint32_t>(adsr.holdCount) - 1u);
            }
        } else if (in.on(3) && belowByBits(in.setting(0), ManualGate)) {
            stage = AdsrRelease;
        }
        level = in.setting(1);
        out = level;
    } else if (stage & AdsrRelease) {
        level = level * in.release();
        out = level;
        if (level <= ReleaseFloor) {
            out = 0.0f;
            level = 0.0f;
            stage = in.on(0) ? AdsrStart : AdsrArmed;
        }
    }
    // Idle (armed only): nothing written, the target keeps its last value.

    adsr.stage = stage;
    adsr.level = level;
    adsr.attackPhase = phase;
}

// The envelope's state in locals for a block.
struct AdsrState {
    std::uint8_t stage;
    float level;
    float gateLevel;
    float attackPhase;
    std::int32_t holdCount;
};

template <bool Linked>
float adsrFrames(AdsrModule& adsr, const BlockIo& io, float value) {
    AdsrBlockReads<Linked> in{
        {adsr.setting(0), adsr.setting(1), 0.0f, 0.0f, 0.0f, adsr.setting(5)},
        {adsr.switchValue(0) != 0, adsr.switchValue(1) != 0, adsr.switchValue(2) != 0, adsr.switchValue(3) != 0},
        io.stereo,
        adsr.gateDecay,
        loadRelaxed(adsr.attackCoefficient),
        loadRelaxed(adsr.decayCoefficient),
        loadRelaxed(adsr.releaseCoefficient),
        holdSamples(adsr),
        io.left[0],
        io.right[0]};
    AdsrState state{adsr.stage, adsr.level, adsr.gateLevel, adsr.attackPhase, adsr.holdCount};
    for (std::int32_t i = 0; i < io.frames; ++i) {
        in.frame = i;
        adsrFrame(state, in, value);
        io.outLeft[i] = value;
    }
    adsr.stage = state.stage;
    adsr.level = state.level;
    adsr.gateLevel = state.gateLevel;
    adsr.attackPhase = state.attackPhase;
    adsr.holdCount = state.holdCount;
    return value;
}

}  // namespace

std::int32_t adsrRoutine(Module& module, Pin& target, std::int32_t, std::int32_t next) {
    auto& adsr = static_cast<AdsrModule&>(module);
    adsrFrame(adsr, AdsrLive{adsr}, target.value);
    return next;
}

bool adsrBlock(Module& module, Pin& target, const BlockIo& io) {
    auto& adsr = static_cast<AdsrModule&>(module);
    if (io.frames <= 0) return false;
    if (module.linked(0)) {
        adsrFrames<true>(adsr, io, target.value);
    } else {
        adsrFrames<false>(adsr, io, target.value);
    }
    endBlock(target, io, false);  // the last frame's word is the value the frames leave
    return true;
}

namespace {

constexpr long double LnOnePercent = -4.605170185988091L;

// Per-sample factor that shrinks a distance to 1 % after `seconds`.
float timeCoefficient(float seconds, std::uint32_t sampleRate) {
    const long double samples = static_cast<long double>(seconds) * static_cast<long double>(sampleRate);
    if (samples == 0.0L) return 0.0f;  // the limit of the formula: follow at once
    return static_cast<float>(std::exp(LnOnePercent / samples));
}

const float SustainFloor = std::bit_cast<float>(0x378001BEu);  // 1.5259600e-05

// 1 - (1 / (rate / 8)) / (16 x time), never below 0. A division by zero (no
// time, or a rate below 8) would drive the result to minus infinity.
float adsrCoefficient(float time, std::uint32_t sampleRate) {
    const std::uint32_t eighth = sampleRate / 8;
    if (eighth == 0 || time == 0.0f) return 0.0f;  // -0.0 included: it must not flip the sign
    const float perEighth = 1.0f / static_cast<float>(eighth);
    const float scaledTime = 16.0f * time;
    const float fall = perEighth / scaledTime;
    const float coefficient = 1.0f - fall;
    return coefficient < 0.0f ? 0.0f : coefficient;
}

}  // namespace

// --- TimeConstantModule ----------------------------------------------------

float TimeConstantModule::setValue(std::int32_t index, float value) {
    const float stored = Module::setValue(index, value);
    if (index == 1 || index == 2) storeSetting(index + 2, timeCoefficient(stored, sampleRateOf(*this)));
    return value;
}

void TimeConstantModule::reset() {
    Module::reset();
    level = 0.0f;
    setValue(1, setting(1));
    setValue(2, setting(2));
}

// --- AdsrModule ------------------------------------------------------------

float AdsrModule::setValue(std::int32_t index, float value) {
    const float stored = Module::setValue(index, value);
    const std::uint32_t rate = sampleRateOf(*this);
    switch (index) {
    case 1:
        // Signed pattern comparison: -0.0 counts as below the floor.
        if (std::bit_cast<std::int32_t>(stored) < std::bit_cast<std::int32_t>(SustainFloor)) {
            storeSetting(1, SustainFloor);
        }
        break;
    case 2:
        storeRelaxed(attackCoefficient, adsrCoefficient(stored, rate));
        break;
    case 3:
        storeRelaxed(decayCoefficient, adsrCoefficient(stored, rate));
        break;
    case 4:
        storeRelaxed(releaseCoefficient, adsrCoefficient(stored, rate));
        break;
    default:
        break;
    }
    return value;
}

bool AdsrModule::load(ByteReader& archive) {
    if (!Module::load(archive)) return false;
    if (Pin* in = pin(0)) in->kind = pinKindWith(*moduleTypeInfo(static_cast<int>(ModuleType::Adsr)), 0, switches);
    return true;
}

void AdsrModule::reset() {
    Module::reset();
    stage = switchValue(0) != 0 ? AdsrStart : AdsrArmed;
    level = 0.0f;
    gateLevel = 0.0f;
    attackPhase = 0.0f;
    for (int index = 1; index <= 4; ++index) setValue(index, setting(index));
    const std::uint32_t rate = sampleRateOf(*this);
    const float eighth = static_cast<float>(rate / 8);
    gateDecay = 1.0f - 1.25f / eighth;
    const std::uint32_t samplesPerSecondTimesEight = rate * 8u;  // wraps as a 32-bit product
    holdCount = truncateSaturating(static_cast<float>(samplesPerSecondTimesEight) * setting(6));
}

}  // namespace morvane
