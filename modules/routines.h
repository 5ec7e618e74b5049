// modules/ is what each module type does: the per-sample routines (one
// family per file) and the table of what the engines may ask of each
// (routine_table.h), the module classes with state and their factory, and
// the OUT module's output stage. It stands on network/ and below.
//
// The per-sample routines, one family per file in this folder. Each takes its
// module, the pin it writes (the input pin its output is wired to), its
// triple's tag and the position of the next triple, and returns where the
// frame goes on. They reach the engine registers
// through module.registers, and allocate, lock and log nothing.
#pragma once

#include "network/registers.h"
#include "network/module.h"

namespace morvane {

// routing.cpp
std::int32_t inRoutine(Module& module, Pin& target, std::int32_t tag, std::int32_t next);
std::int32_t outRoutine(Module& module, Pin& target, std::int32_t tag, std::int32_t next);
// OUT's step over a block, the routine's arithmetic: sum += in x level x 4.
// The first OUT of a block adds to the zero the walk starts each frame from
// (`first`: `sum` holds nothing yet), so -0.0 still becomes +0.0.
void outAccumulate(bool first, float* sum, const float* in, float level, std::int32_t count);
std::int32_t controlSplitRoutine(Module& module, Pin& target, std::int32_t tag, std::int32_t next);
std::int32_t audioSplitRoutine(Module& module, Pin& target, std::int32_t tag, std::int32_t next);
std::int32_t stereoSplitRoutine(Module& module, Pin& target, std::int32_t tag, std::int32_t next);
std::int32_t stereoReunifyRoutine(Module& module, Pin& target, std::int32_t tag, std::int32_t next);
std::int32_t convertRoutine(Module& module, Pin& target, std::int32_t tag, std::int32_t next);

// amplifier.cpp
std::int32_t vcaRoutine(Module& module, Pin& target, std::int32_t tag, std::int32_t next);
std::int32_t controlMixerRoutine(Module& module, Pin& target, std::int32_t tag, std::int32_t next);
std::int32_t controlAdjustRoutine(Module& module, Pin& target, std::int32_t tag, std::int32_t next);

// filter.cpp
std::int32_t vcfRoutine(Module& module, Pin& target, std::int32_t tag, std::int32_t next);

// envelopes.cpp
std::int32_t envelopeFollowerRoutine(Module& module, Pin& target, std::int32_t tag, std::int32_t next);
std::int32_t glideRoutine(Module& module, Pin& target, std::int32_t tag, std::int32_t next);
std::int32_t adsrRoutine(Module& module, Pin& target, std::int32_t tag, std::int32_t next);

// lfo.cpp
std::int32_t lfoRoutine(Module& module, Pin& target, std::int32_t tag, std::int32_t next);

// delay.cpp
std::int32_t delayRoutine(Module& module, Pin& target, std::int32_t tag, std::int32_t next);
std::int32_t delaySendRoutine(Module& module, Pin& target, std::int32_t tag, std::int32_t next);

// Block forms: the same arithmetic as the routine above, over `frames`
// frames whose switches and settings hold still. Each pin slot of the module
// has one value per frame (left and right); the target's words go to `out`,
// every frame of both, a word the routine leaves alone keeping its value.
struct BlockIo {
    const float* left[8];
    const float* right[8];
    float* outLeft;
    float* outRight;
    std::int32_t frames;
    std::int32_t tag;  // the triple's
    bool stereo;       // the flag every frame of the block sees
    // Mono: leave the right words alone where they would only repeat the
    // target's valueRight (the caller knows nobody reads them).
    bool leaveRight;
};
using BlockForm = bool (*)(Module& module, Pin& target, const BlockIo& io);

// How a block form ends, leaving the target as the routine would: its
// value is the last frame's, and so is its right word where the form wrote
// the right channel; else the right words repeat the valueRight the routine
// leaves alone (unless the caller leaves them, io.leaveRight).
inline void endBlock(Pin& target, const BlockIo& io, bool rightWritten) {
    target.value = io.outLeft[io.frames - 1];
    if (rightWritten) {
        target.valueRight = io.outRight[io.frames - 1];
    } else if (!io.leaveRight) {
        for (std::int32_t i = 0; i < io.frames; ++i) io.outRight[i] = target.valueRight;
    }
}

// Runs f.operator()<b...>() with switches read at run time as template
// arguments, so that a block form's loop holds no test of them.
template <bool... Decided, class F>
inline void withSwitches(F&& f) {
    f.template operator()<Decided...>();
}
template <bool... Decided, class F, class... Rest>
inline void withSwitches(F&& f, bool next, Rest... rest) {
    if (next) {
        withSwitches<Decided..., true>(f, rest...);
    } else {
        withSwitches<Decided..., false>(f, rest...);
    }
}

// False (nothing done) where only the routine serves.
bool delayBlock(Module& module, Pin& target, const BlockIo& io);             // delay.cpp
bool vcfBlock(Module& module, Pin& target, const BlockIo& io);               // filter.cpp
bool envelopeFollowerBlock(Module& module, Pin& target, const BlockIo& io);  // envelopes.cpp
bool vcaBlock(Module& module, Pin& target, const BlockIo& io);               // amplifier.cpp
bool controlAdjustBlock(Module& module, Pin& target, const BlockIo& io);     // amplifier.cpp
bool glideBlock(Module& module, Pin& target, const BlockIo& io);             // envelopes.cpp
bool lfoBlock(Module& module, Pin& target, const BlockIo& io);               // lfo.cpp
bool adsrBlock(Module& module, Pin& target, const BlockIo& io);              // envelopes.cpp
bool controlMixerBlock(Module& module, Pin& target, const BlockIo& io);      // amplifier.cpp
bool stereoSplitBlock(Module& module, Pin& target, const BlockIo& io);       // routing.cpp
bool stereoReunifyBlock(Module& module, Pin& target, const BlockIo& io);     // routing.cpp
bool convertBlock(Module& module, Pin& target, const BlockIo& io);           // routing.cpp

// A delay whose Send comes back to its Return runs in two halves, a
// stretch of frames at a time. First what the frames read from the line as
// it stands: the main triple's outputs (its words in `io`) and the Send's
// (`sendLeft`, `sendRight`, and `target`, the Send's pin), for only as many
// frames (at least one) as read no word an earlier one of them records;
// returns how many, 0 where nothing was done: there is no line, or the first
// frame reads a word it records itself, and only the routine serves.
std::int32_t delaySendBlock(Module& module, Pin& target, const BlockIo& io, float* sendLeft,
                            float* sendRight);  // delay.cpp
// The delay in frames where its time holds (no modulating input), 0 without
// a line, -1 where an input moves it: the most a stretch can reach.
std::int32_t delayHeldFrames(const Module& module, bool stereo);  // delay.cpp
// Then, over those frames, what they record: what came back on Return, or
// the sends, which slot 5 (the Send) holds. Outputs as the block form leaves them.
bool delayRecordBlock(Module& module, Pin& target, const BlockIo& io);  // delay.cpp

// Up to MaxVcfGroup VCF triples at once, each over its own words, all of
// the same length: what vcfBlock gives each alone. For VCFs none of which
// reads words another writes.
constexpr int MaxVcfGroup = 4;
bool vcfBlocks(Module* const* modules, Pin* const* targets, const BlockIo* const* ios, int count);  // filter.cpp

}  // namespace morvane
