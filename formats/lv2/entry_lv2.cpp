// Library entry of the LV2 plug-in on Linux: lv2_descriptor is the one name
// that leaves this library (see exports.map). The library's own path, from
// dladdr, names the design beside it that gives the plug-in its URI.
#include <dlfcn.h>
#include <unistd.h>

#include <string>

#include "formats/lv2/lv2_adapter.h"

namespace {

std::string ownPath() {
    Dl_info info{};
    if (dladdr(reinterpret_cast<void*>(&ownPath), &info) == 0 || !info.dli_fname || !*info.dli_fname) return {};
    std::string path = info.dli_fname;
    if (path.front() != '/') {
        char directory[4096];
        if (!getcwd(directory, sizeof directory)) return {};
        path = std::string(directory) + "/" + path;
    }
    return path;
}

}  // namespace

extern "C" __attribute__((visibility("default"))) const LV2_Descriptor* lv2_descriptor(uint32_t index) {
    if (index != 0) return nullptr;
    try {
        return morvane::lv2DescriptorFor(ownPath());
    } catch (...) {
        return nullptr;
    }
}
