// Arbitrary bytes as a design file: the load must end, report through the
// message routines and never touch memory it does not own; a design that
// loads must then run frames without fault.
#include <cstddef>
#include <cstdint>
#include <memory>

#include "base/messages.h"
#include "design/design.h"
#include "design/loader.h"
#include "engine/executor.h"

namespace {

void discard(const char*, const char*, unsigned) {}

// A few frames of a signal that visits the edges of the audio range.
constexpr float Inputs[] = {0.0f, 0.5f, 1.0f, -1.0f, 0.25f, -0.75f, 1.5f, -0.0f};

void runFrames(morvane::Design& design) {
    morvane::EngineRegisters& registers = design.registers;
    registers.sampleRate = 44100;
    registers.stereoInput = design.header.inputCount == 2;
    for (std::size_t i = 0; i < design.moduleCount(); ++i)
        if (morvane::Module* module = design.module(i)) module->reset();
    for (int frame = 0; frame < 64; ++frame) {
        registers.inputLeft = Inputs[frame % 8];
        registers.inputRight = Inputs[(frame + 3) % 8];
        registers.outputLeft = 0.0f;
        registers.outputRight = 0.0f;
        morvane::runOperations(registers, design.operations);
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static const bool quiet = (morvane::setMessageSink(discard), true);
    (void)quiet;
    auto design = std::make_unique<morvane::Design>();
    if (morvane::loadDesign(data, size, *design)) runFrames(*design);
    return 0;
}
