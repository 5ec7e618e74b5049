// Routines that move signals without shaping them: IN, OUT, the line
// splitters, the stereo splitter and reunifier, and Convert.
#include "modules/routines.h"

namespace morvane {
namespace {

// The compiler tags pins with small indices; a tag that is out of range
// (only possible in a design the compiler did not lay out) reads slot 0
// rather than past the eight settings and switches.
int channelTag(std::uint8_t tag) { return tag < 8 ? tag : 0; }

int feedTag(float tag) {
    // Also false for NaN, so the conversion below is always defined.
    if (!(tag >= 0.0f && tag < 8.0f)) return 0;
    return static_cast<int>(tag);
}

bool lineSplit(Module& module, Pin& target, bool audio) {
    EngineRegisters& registers = *module.registers;
    const int n = feedTag(target.feedIndex);
    if (module.switchValue(n) != 0) {
        jumpForward(registers, module.setting(n));
        return true;
    }
    const Pin& input = *module.pins[0];
    target.value = input.value;
    if (audio && registers.stereoSignal) target.valueRight = input.valueRight;
    return true;
}

}  // namespace

bool inRoutine(Module& module, Pin& target) {
    EngineRegisters& registers = *module.registers;
    registers.stereoSignal = registers.stereoInput;
    const int n = channelTag(target.inChannel);
    if (module.switchValue(n) != 0) {
        jumpForward(registers, module.setting(n));
        return true;
    }
    target.value = registers.inputLeft;
    if (registers.stereoInput) target.valueRight = registers.inputRight;
    return true;
}

bool outRoutine(Module& module, Pin& target) {
    EngineRegisters& registers = *module.registers;
    const int i = channelTag(target.outChannel);
    // Switches 0 and 1 belong to the output stage, not to inputs 0 and 1.
    if (i > 1 && module.switchValue(i) != 0) return true;
    const float level = module.setting(i);
    float left = target.value * level;
    left = left * 4.0f;
    registers.outputLeft = registers.outputLeft + left;
    if (registers.stereoSignal) {
        float right = target.valueRight * level;
        right = right * 4.0f;
        registers.outputRight = registers.outputRight + right;
    }
    return true;
}

bool controlSplitRoutine(Module& module, Pin& target) { return lineSplit(module, target, false); }

bool audioSplitRoutine(Module& module, Pin& target) { return lineSplit(module, target, true); }

bool stereoSplitRoutine(Module& module, Pin& target) {
    const Pin& input = *module.pins[0];
    const int c = feedTag(target.feedIndex);
    target.value = c != 0 ? input.valueRight : input.value;
    target.valueRight = 0.0f;
    module.registers->stereoSignal = false;
    return true;
}

bool stereoReunifyRoutine(Module& module, Pin& target) {
    target.value = module.pins[0]->value;
    target.valueRight = module.pins[1]->value;
    module.registers->stereoSignal = module.pins[2]->outChannel != 0;
    return true;
}

bool convertRoutine(Module& module, Pin& target) {
    const Pin& input = *module.pins[0];
    const int c = feedTag(target.feedIndex);
    const float x = c != 0 ? input.valueRight : input.value;
    float scaled = x * 0.5f;
    scaled = scaled + 0.5f;
    target.value = scaled;
    return true;
}

}  // namespace morvane
