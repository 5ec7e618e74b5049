// The envelope classes: Env.Fol. and C.Glide share a time-constant class,
// the ADSR has its own; each precomputes its per-sample multipliers when a
// setting or the sample rate changes, so no routine evaluates an exponential.
#pragma once

#include <cstdint>

#include "network/module.h"

namespace morvane {

// Env.Fol. and C.Glide: settings 3 and 4 hold the per-sample multipliers of
// the times in settings 1 and 2.
class TimeConstantModule final : public Module {
public:
    using Module::Module;
    float setValue(std::int32_t index, float value) override;
    void reset() override;

    float level = 0.0f;
};

enum AdsrStage : std::uint8_t {
    AdsrAttack = 0x01,
    AdsrDecay = 0x02,
    AdsrSustain = 0x04,
    AdsrRelease = 0x08,
    AdsrArmed = 0x40,
    AdsrStart = 0x80,
};

class AdsrModule final : public Module {
public:
    using Module::Module;
    float setValue(std::int32_t index, float value) override;
    bool load(ByteReader& archive) override;
    void reset() override;

    std::uint8_t stage = AdsrArmed;
    float level = 0.0f;
    float gateLevel = 0.0f;
    float attackPhase = 0.0f;
    float gateDecay = 0.0f;
    float attackCoefficient = 0.0f;
    float decayCoefficient = 0.0f;
    float releaseCoefficient = 0.0f;
    std::int32_t holdCount = 0;
};

}  // namespace morvane
