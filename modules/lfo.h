// The LFO's module class: where the wave stands between frames.
#pragma once

#include <cstdint>

#include "network/module.h"

namespace morvane {

class LfoModule final : public Module {
public:
    explicit LfoModule(EngineRegisters* registers);
    bool load(ByteReader& archive) override;
    void reset() override;

    std::int32_t direction = 1;
    std::uint8_t phaseCount = 2;
    std::int32_t countdown = 0;
    std::int32_t halfPeriod = 0;
    float step = 0.0f;
    float level = 1.0f;
    std::int32_t generator = 0;
};

}  // namespace morvane
