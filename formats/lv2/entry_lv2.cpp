// Library entry of the LV2 plug-in on Linux: lv2_descriptor is the one name
// that leaves this library (see exports.map). The library's own path, from
// dladdr, names the design beside it that gives the plug-in its URI.

#include <string>

#include "formats/lv2/lv2_adapter.h"
#include "plugin/library.h"

extern "C" __attribute__((visibility("default"))) const LV2_Descriptor* lv2_descriptor(uint32_t index) {
    if (index != 0) return nullptr;
    try {
        return morvane::lv2DescriptorFor(morvane::loadedLibraryPath(reinterpret_cast<const void*>(&lv2_descriptor)));
    } catch (...) {
        return nullptr;
    }
}
