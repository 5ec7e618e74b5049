// The VCF's module class: its ladder's state, and the cutoff rescaled to
// the running rate when a setting or the rate changes.
#pragma once

#include <cstdint>

#include "network/module.h"

namespace morvane {

class VcfModule final : public Module {
public:
    explicit VcfModule(EngineRegisters* registers);
    float setValue(std::int32_t index, float value) override;
    float getValue(std::int32_t index) const override;
    void reset() override;

    float leftState[5] = {};  // previous stage input, then stages 1..4
    float rightState[5] = {};
    bool cutoffGiven = false;  // settings[7] came through setValue(0); relaxed atomic access
};

}  // namespace morvane
