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
#include <algorithm>
#include <atomic>
#include <bit>
#include <cmath>
#include <cstdint>

#include "base/relaxed.h"
#include "base/saturating.h"
#include "modules/module_classes.h"
#include "modules/routines.h"
#include "modules/signal_math.h"

namespace morvane {
namespace {

inline std::int32_t signedBits(float value) { return std::bit_cast<std::int32_t>(value); }

// Compared as signed integers, every negative value (and -0.0) is below any
// positive threshold.
inline bool belowByBits(float value, float threshold) { return signedBits(value) < signedBits(threshold); }
inline bool aboveByBits(float value, float threshold) { return signedBits(value) > signedBits(threshold); }

constexpr float LevelFloor = 1e-05f;

// One step of the one-pole chase: E = (E - target) * m + target.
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

bool envelopeFollowerBlock(Module& module, Pin& target, const BlockIo& io) {
    auto& follower = static_cast<TimeConstantModule&>(module);
    if (io.frames <= 0) return false;
    const float gain = module.setting(5) * 4.0f;
    const float threshold = module.setting(0);
    const float attack = module.setting(3);
    const float release = module.setting(4);
    const float* const left = io.left[0];
    const float* const right = io.right[0];
    const bool stereo = io.stereo;
    float level = follower.level;
    for (std::int32_t i = 0; i < io.frames; ++i) {
        float v = left[i];
        if (stereo) v = v + right[i];
        float a = gain * v;
        if (a > 1.0f) a = 1.0f;
        if (a < -1.0f) a = -1.0f;
        a = std::fabs(a);
        if (a > threshold) {
            level = chase(level, a, level < a ? attack : release);
        } else {
            level = level * release;
        }
        if (belowByBits(level, LevelFloor)) level = 0.0f;
        io.outLeft[i] = level;
    }
    follower.level = level;
    target.value = level;
    std::fill(io.outRight, io.outRight + io.frames, target.valueRight);
    return true;
}

std::int32_t glideRoutine(Module& module, Pin& target, std::int32_t, std::int32_t next) {
    auto& glide = static_cast<TimeConstantModule&>(module);
    const float v = module.pins[0]->value;

    float level = glide.level;
    const float multiplier = v > level ? module.setting(3) : module.setting(4);
    // A NaN or infinite control input would hold the level there for good.
    level = finiteOrZero(chase(level, v, multiplier));
    if (belowByBits(level, LevelFloor)) level = 0.0f;

    glide.level = level;
    target.value = level;
    return next;
}

bool glideBlock(Module& module, Pin& target, const BlockIo& io) {
    auto& glide = static_cast<TimeConstantModule&>(module);
    if (io.frames <= 0) return false;
    const float rise = module.setting(3);
    const float fall = module.setting(4);
    const float* const in = io.left[0];
    float level = glide.level;
    for (std::int32_t i = 0; i < io.frames; ++i) {
        const float v = in[i];
        level = finiteOrZero(chase(level, v, v > level ? rise : fall));
        if (belowByBits(level, LevelFloor)) level = 0.0f;
        io.outLeft[i] = level;
    }
    glide.level = level;
    target.value = level;
    std::fill(io.outRight, io.outRight + io.frames, target.valueRight);
    return true;
}

std::int32_t adsrRoutine(Module& module, Pin& target, std::int32_t, std::int32_t next) {
    auto& adsr = static_cast<AdsrModule&>(module);
    const std::uint8_t stageAtStart = adsr.stage;
    std::uint8_t stage = stageAtStart;
    float level = adsr.level;
    float phase = adsr.attackPhase;

    if (module.linked(0)) {
        if (stage & AdsrStart) {
            phase = 1.0f - level;
            stage = AdsrAttack;
            adsr.holdCount = holdSamples(module);
        } else {
            const Pin& input = *module.pins[0];
            float v = input.value;
            if (module.switchValue(2) == 0) {
                if (module.registers->stereoSignal) v = v + input.valueRight;
                v = std::fabs(v);
            }
            float gate = module.setting(0) * v;
            gate = gate * 4.0f;
            if (gate > 1.0f) gate = 1.0f;
            if (adsr.gateLevel < gate) adsr.gateLevel = gate;

            if (aboveByBits(adsr.gateLevel, GateOpen)) {
                if (stage & AdsrArmed) {
                    phase = 1.0f;
                    stage = AdsrAttack;
                    adsr.holdCount = holdSamples(module);
                }
            } else if (module.switchValue(1) == 0 && stageAtStart != 0) {
                const float closeBelow = module.setting(5) + GateMargin;
                if (closeBelow > adsr.gateLevel) stage = AdsrRelease | AdsrArmed;
            }
        }
        adsr.gateLevel = adsr.gateLevel * adsr.gateDecay;
    } else {
        if (module.switchValue(3) != 0 && (stage & AdsrArmed) && aboveByBits(module.setting(0), ManualGate)) {
            if (module.switchValue(1) != 0) {
                stage = AdsrStart;
            } else {
                phase = 1.0f - level;
                stage = AdsrAttack;
            }
        }
        if (stage & AdsrStart) {
            phase = 1.0f - level;
            stage = AdsrAttack;
            adsr.holdCount = holdSamples(module);
        }
    }

    if (stage == 0) {
        level = 0.0f;
        target.value = 0.0f;
    } else if (stage & AdsrAttack) {
        phase = phase * loadRelaxed(adsr.attackCoefficient);
        if (signedBits(phase) > 0) {
            const float inverse = 1.0f / phase;
            level = inverse * AttackStart;
        } else {
            level = AttackFullScale * AttackStart;
        }
        target.value = level;
        if (level >= AttackTop) stage = AdsrDecay;
    } else if (stage & AdsrDecay) {
        level = level * loadRelaxed(adsr.decayCoefficient);
        target.value = level;
        if (level <= module.setting(1)) stage = AdsrSustain;
    } else if (stage & AdsrSustain) {
        if (module.switchValue(1) != 0) {
            if (adsr.holdCount == 0) {
                stage = AdsrRelease;
            } else {
                // A negative count from an odd hold setting runs down the long
                // way round instead of overflowing.
                adsr.holdCount = static_cast<std::int32_t>(static_cast<std::uint32_t>(adsr.holdCount) - 1u);
            }
        } else if (module.switchValue(3) != 0 && belowByBits(module.setting(0), ManualGate)) {
            stage = AdsrRelease;
        }
        level = module.setting(1);
        target.value = level;
    } else if (stage & AdsrRelease) {
        level = level * loadRelaxed(adsr.releaseCoefficient);
        target.value = level;
        if (level <= ReleaseFloor) {
            target.value = 0.0f;
            level = 0.0f;
            stage = module.switchValue(0) != 0 ? AdsrStart : AdsrArmed;
        }
    }
    // Idle (armed only): nothing written, the target keeps its last value.

    adsr.stage = stage;
    adsr.level = level;
    adsr.attackPhase = phase;
    return next;
}

}  // namespace morvane
