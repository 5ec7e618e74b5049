// Library entry on Linux: the load and unload notifications are a library
// constructor and destructor, the own path comes from the loader. Only the two
// VST entry names leave this library (see exports.map).

#include <string>

#include "plugin/library.h"
#include "formats/vst2/vst_adapter.h"
#include "base/messages.h"

namespace {

__attribute__((constructor)) void libraryLoaded() {
    try {
        morvane::pluginLibrary().attach(morvane::loadedLibraryPath(reinterpret_cast<const void*>(&libraryLoaded)));
    } catch (...) {
        morvane::ReportSystemError(morvane::SystemCallFailed);
    }
}

__attribute__((destructor)) void libraryUnloaded() { morvane::pluginLibrary().detach(); }

}  // namespace

extern "C" {

__attribute__((visibility("default"))) morvane::AEffect* VSTPluginMain(morvane::HostCallback host) {
    return morvane::openVstEffect(morvane::pluginLibrary(), host);
}

// C++ refuses a function called main with this signature; the symbol gets
// its name from the assembler label instead.
__attribute__((visibility("default"))) morvane::AEffect* vstMainEntry(morvane::HostCallback host) __asm__("main");
morvane::AEffect* vstMainEntry(morvane::HostCallback host) { return VSTPluginMain(host); }
}
