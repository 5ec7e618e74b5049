// Routines that move signals without shaping them: IN, OUT, the line
// splitters, the stereo splitter and reunifier, and Convert.
#include <algorithm>

#include "modules/routines.h"

namespace morvane {
namespace {

// The compiler's tags are small indices; masking keeps a hand-made one
// inside the eight settings and switches.
int slotOf(std::int32_t tag) { return tag & 7; }

// Both line splitters end up here. The tag picks slot n: switch n mutes the branch, and setting n
// holds the place where that branch ends.
std::int32_t lineSplit(Module& module, Pin& target, std::int32_t tag, std::int32_t next, bool audio) {
    EngineRegisters& registers = *module.registers;
    const int n = slotOf(tag);
    // A muted branch leaves target unwritten, so the pin keeps its earlier value.
    if (module.switchValue(n) != 0) return jumpForward(registers, module.setting(n), next);
    const Pin& input = *module.pins[0];
    target.value = input.value;
    // With a mono signal the right word of the pin is left as it was, not cleared.
    if (audio && registers.stereoSignal) target.valueRight = input.valueRight;
    return next;
}

}  // namespace

std::int32_t inRoutine(Module& module, Pin& target, std::int32_t tag, std::int32_t next) {
    EngineRegisters& registers = *module.registers;
    // Set before the mute test, so the flag follows the host's input even when this output's
    // branch is skipped.
    registers.stereoSignal = registers.stereoInput;
    const int n = slotOf(tag);
    if (module.switchValue(n) != 0) return jumpForward(registers, module.setting(n), next);
    target.value = registers.inputLeft;
    if (registers.stereoInput) target.valueRight = registers.inputRight;
    return next;
}

// Here target is the input pin being read. Its value is added to the output registers, so the
// inputs sum and the registers need their starting value before the first one.
std::int32_t outRoutine(Module& module, Pin& target, std::int32_t tag, std::int32_t next) {
    EngineRegisters& registers = *module.registers;
    const int i = slotOf(tag);
    // Switches 0 and 1 belong to the output stage, not to inputs 0 and 1.
    if (i > 1 && module.switchValue(i) != 0) return next;
    // A level of 0.25 is unity: a pin value of 0.8 becomes 0.2 here and 0.8 again after the factor
    // 4.
    const float level = module.setting(i);
    float left = target.value * level;
    left = left * 4.0f;
    registers.outputLeft = registers.outputLeft + left;
    if (registers.stereoSignal) {
        float right = target.valueRight * level;
        right = right * 4.0f;
        registers.outputRight = registers.outputRight + right;
    }
    return next;
}

std::int32_t controlSplitRoutine(Module& module, Pin& target, std::int32_t tag, std::int32_t next) {
    return lineSplit(module, target, tag, next, false);
}

std::int32_t audioSplitRoutine(Module& module, Pin& target, std::int32_t tag, std::int32_t next) {
    return lineSplit(module, target, tag, next, true);
}

std::int32_t stereoSplitRoutine(Module& module, Pin& target, std::int32_t tag, std::int32_t next) {
    const Pin& input = *module.pins[0];
    const int c = tag;
    target.value = c != 0 ? input.valueRight : input.value;
    target.valueRight = 0.0f;
    // One channel goes on from here, so lineSplit() and outRoutine() must not handle a right one.
    module.registers->stereoSignal = false;
    return next;
}

std::int32_t stereoReunifyRoutine(Module& module, Pin& target, std::int32_t tag, std::int32_t next) {
    target.value = module.pins[0]->value;
    target.valueRight = module.pins[1]->value;
    module.registers->stereoSignal = tag != 0;
    return next;
}

// Maps -1 to 0, 0 to 0.5 and 1 to 1. Nothing is clamped: 1.5 gives 1.25.
std::int32_t convertRoutine(Module& module, Pin& target, std::int32_t tag, std::int32_t next) {
    const Pin& input = *module.pins[0];
    const int c = tag;
    const float x = c != 0 ? input.valueRight : input.value;
    float scaled = x * 0.5f;
    scaled = scaled + 0.5f;
    target.value = scaled;
    return next;
}

bool stereoSplitBlock(Module&, Pin& target, const BlockIo& io) {
    // Without a frame there is no last sample, and the index frames - 1 below would be negative.
    if (io.frames <= 0) return false;
    const float* const in = io.tag != 0 ? io.right[0] : io.left[0];
    std::copy(in, in + io.frames, io.outLeft);
    std::fill(io.outRight, io.outRight + io.frames, 0.0f);
    // The pin ends with the last sample, as after the per-sample routine's final frame.
    target.value = io.outLeft[io.frames - 1];
    target.valueRight = 0.0f;
    return true;
}

bool stereoReunifyBlock(Module&, Pin& target, const BlockIo& io) {
    if (io.frames <= 0) return false;
    std::copy(io.left[0], io.left[0] + io.frames, io.outLeft);
    std::copy(io.left[1], io.left[1] + io.frames, io.outRight);
    target.value = io.outLeft[io.frames - 1];
    target.valueRight = io.outRight[io.frames - 1];
    return true;
}

bool convertBlock(Module&, Pin& target, const BlockIo& io) {
    if (io.frames <= 0) return false;
    const float* const in = io.tag != 0 ? io.right[0] : io.left[0];
    for (std::int32_t i = 0; i < io.frames; ++i) {
        float scaled = in[i] * 0.5f;
        scaled = scaled + 0.5f;
        io.outLeft[i] = scaled;
    }
    target.value = io.outLeft[io.frames - 1];
    // convertRoutine() leaves valueRight alone, so the right output repeats what the pin already
    // holds.
    std::fill(io.outRight, io.outRight + io.frames, target.valueRight);
    return true;
}

}  // namespace morvane
