// The running sample rate as a module class sees it: the rate changes on
// the audio thread (a rate the host sets while playing) while the parameter
// thread derives coefficients from it.
#pragma once

#include <cstdint>

#include "base/relaxed.h"
#include "network/module.h"
#include "network/registers.h"

namespace morvane {

inline std::uint32_t sampleRateOf(const Module& module) {
    if (!module.registers) return 0;
    return loadRelaxed(module.registers->sampleRate);
}

}  // namespace morvane
