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
