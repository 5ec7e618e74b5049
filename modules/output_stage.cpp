/*
 * Runs single samples through the output stage and sets up the OUT module's dither state and
 * quantiser scales.
 */
#include "modules/output_stage.h"

#include <cmath>

namespace morvane {

std::int32_t quantisedAfterAll(std::int32_t exact) { return exact; }

float OutputStage(OutModule* out, float x) {
    OutputStageRun run(out);
    x = run(x);
    run.store(out);
    return x;
}

// --- OutModule -------------------------------------------------------------

OutModule::OutModule(EngineRegisters* engineRegisters) : Module(engineRegisters) { reset(); }

void OutModule::reset() {
    Module::reset();
    ditherState = 22222;
    errorCurrent = 0.0f;
    errorPrevious = 0.0f;
    const int bits = registers ? registers->outputBits : 0;
    // With 16 output bits the scale is 2^15 = 32768 and the step 1/32768; without registers, bits
    // is 0 and they are 0.5 and 2.
    quantiseScale = std::ldexp(1.0f, bits - 1);
    quantiseLsb = 1.0f / quantiseScale;
    ditherGain = quantiseLsb * std::bit_cast<float>(0x37800080u);  // nearest float to 1/65535
    ditherOffset = quantiseLsb * 0.5f;
}

}  // namespace morvane
