// modules/ is what each module type does: the per-sample routines (one
// family per file), the module classes with state and their factory, and
// the OUT module's output stage. It stands on network/ and below.
//
// The per-sample routines, one family per file in this folder. Each takes its
// module and the pin it writes (the input pin its output is wired to) and
// returns true to go on with the frame. They reach the engine registers
// through module.registers, and allocate, lock and log nothing.
#pragma once

#include "network/registers.h"
#include "network/module.h"

namespace morvane {

// routing.cpp
bool inRoutine(Module& module, Pin& target);
bool outRoutine(Module& module, Pin& target);
bool controlSplitRoutine(Module& module, Pin& target);
bool audioSplitRoutine(Module& module, Pin& target);
bool stereoSplitRoutine(Module& module, Pin& target);
bool stereoReunifyRoutine(Module& module, Pin& target);
bool convertRoutine(Module& module, Pin& target);

// amplifier.cpp
bool vcaRoutine(Module& module, Pin& target);
bool controlMixerRoutine(Module& module, Pin& target);
bool controlAdjustRoutine(Module& module, Pin& target);

// filter.cpp
bool vcfRoutine(Module& module, Pin& target);

// envelopes.cpp
bool envelopeFollowerRoutine(Module& module, Pin& target);
bool glideRoutine(Module& module, Pin& target);
bool adsrRoutine(Module& module, Pin& target);

// lfo.cpp
bool lfoRoutine(Module& module, Pin& target);

// delay.cpp
bool delayRoutine(Module& module, Pin& target);
bool delaySendRoutine(Module& module, Pin& target);

}  // namespace morvane
