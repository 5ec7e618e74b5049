// Routines that move signals without shaping them: IN, OUT, the line
// splitters, the stereo splitter and reunifier, and Convert. OUT's step and
// Convert's frame are written once, for the routine and the block form.
#include <algorithm>

#include "modules/routines.h"
#include "modules/signal_math.h"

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

namespace {

// OUT's step: sum + x x level x 4. Its sums go to the output stage's hard
// clip, which decides a NaN by its sign, so that sign comes from the
// operands (x before level, the sum before the term) whatever the compiler
// makes of the loop.
template <class Ops>
inline float outStep(float sum, float x, float level) {
    float term = Ops::times(x, level);
    term = term * 4.0f;  // one NaN at most: 4 is a number
    return Ops::plus(sum, term);
}

}  // namespace

std::int32_t outRoutine(Module& module, Pin& target, std::int32_t tag, std::int32_t next) {
    EngineRegisters& registers = *module.registers;
    const int i = slotOf(tag);
    // Switches 0 and 1 belong to the output stage, not to inputs 0 and 1.
    if (i > 1 && module.switchValue(i) != 0) return next;
    const float level = module.setting(i);
    registers.outputLeft = outStep<ByBranch>(registers.outputLeft, target.value, level);
    if (registers.stereoSignal)
        registers.outputRight = outStep<ByBranch>(registers.outputRight, target.valueRight, level);
    return next;
}

namespace {

// The checks a block needs, decided before its loop: only two NaNs
// meeting leave the choice to the compiler. A finite level makes x x level
// one NaN at most, and the block's first OUT adds to a zero, never a NaN.
template <bool CheckTimes, bool CheckPlus>
struct OutOps {
    static float times(float a, float b) { return CheckTimes ? timesPicked(a, b) : a * b; }
    static float plus(float a, float b) { return CheckPlus ? plusPicked(a, b) : a + b; }
};

// Eight frames at a time in a loop of known trip count, which g++
// vectorises at -O2 too (its cheap cost model takes no remainder loop).
template <bool First, class Ops>
void accumulate(float* __restrict sum, const float* __restrict in, float level, std::int32_t count) {
    const auto start = [](const float* s) { return First ? 0.0f : *s; };
    std::int32_t k = 0;
    for (; k + 8 <= count; k += 8) {
        float* __restrict s = sum + k;
        const float* __restrict x = in + k;
        for (int l = 0; l < 8; ++l) s[l] = outStep<Ops>(start(s + l), x[l], level);
    }
    for (; k < count; ++k) sum[k] = outStep<Ops>(start(sum + k), in[k], level);
}

}  // namespace

void outAccumulate(bool first, float* sum, const float* in, float level, std::int32_t count) {
    if (!isFinite(level)) {
        first ? accumulate<true, ByPick>(sum, in, level, count) : accumulate<false, ByPick>(sum, in, level, count);
    } else if (first) {
        accumulate<true, OutOps<false, false>>(sum, in, level, count);
    } else {
        accumulate<false, OutOps<false, true>>(sum, in, level, count);
    }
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

namespace {

// Only x can be a NaN: the constants leave its NaN as it is.
inline float convertFrame(float x) {
    float scaled = x * 0.5f;
    scaled = scaled + 0.5f;
    return scaled;
}

}  // namespace

std::int32_t convertRoutine(Module& module, Pin& target, std::int32_t tag, std::int32_t next) {
    const Pin& input = *module.pins[0];
    target.value = convertFrame(tag != 0 ? input.valueRight : input.value);
    return next;
}

bool stereoSplitBlock(Module&, Pin& target, const BlockIo& io) {
    if (io.frames <= 0) return false;
    const float* const in = io.tag != 0 ? io.right[0] : io.left[0];
    std::copy(in, in + io.frames, io.outLeft);
    std::fill(io.outRight, io.outRight + io.frames, 0.0f);
    endBlock(target, io, true);
    return true;
}

bool stereoReunifyBlock(Module&, Pin& target, const BlockIo& io) {
    if (io.frames <= 0) return false;
    std::copy(io.left[0], io.left[0] + io.frames, io.outLeft);
    std::copy(io.left[1], io.left[1] + io.frames, io.outRight);
    endBlock(target, io, true);
    return true;
}

bool convertBlock(Module&, Pin& target, const BlockIo& io) {
    if (io.frames <= 0) return false;
    const float* const in = io.tag != 0 ? io.right[0] : io.left[0];
    for (std::int32_t i = 0; i < io.frames; ++i) io.outLeft[i] = convertFrame(in[i]);
    endBlock(target, io, false);
    return true;
}

}  // namespace morvane
