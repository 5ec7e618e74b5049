// The VST 2 face of the plug-in: one descriptor per effect object, made
// here and freed when the host closes it. The only code that knows
// VST 2 besides the library entry files.
#pragma once

#include <memory>

#include "plugin/effect_object.h"
#include "plugin/library.h"
#include "formats/vst2/vst2.h"

namespace morvane {

// The exported entry's work: asks the host for its version (0: no effect)
// and returns the descriptor of a new effect of the library's design, or
// null (library not attached, no host, or the effect could not be made).
AEffect* openVstEffect(const PluginLibrary& library, HostCallback host);

// A descriptor over `effect` (null: null); the host's effClose frees both.
AEffect* newVstEffect(std::unique_ptr<EffectObject> effect);

// The effect object behind a descriptor made here; null for a null
// descriptor or one whose object is gone.
EffectObject* effectObjectOf(AEffect* effect);

}  // namespace morvane
