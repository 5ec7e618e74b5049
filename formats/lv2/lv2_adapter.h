// The LV2 boundary: the descriptor a host receives and its callbacks over
// the format-neutral EffectObject. Only this file and the entry file know
// LV2's types.
#pragma once

#include <lv2/core/lv2.h>

#include <string>

namespace morvane {

// The descriptor of the plug-in whose library file is `libraryPath` (its
// design NAME.sX beside it gives the URI); null, with the loader's messages
// shown, when that design cannot be loaded.
const LV2_Descriptor* lv2DescriptorFor(const std::string& libraryPath);

}  // namespace morvane
