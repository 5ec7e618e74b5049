// Library entry on Linux: the load and unload notifications are a library
// constructor and destructor, the own path comes from dladdr. Only the two
// VST entry names leave this library (see exports.map).
#include <dlfcn.h>
#include <unistd.h>

#include <string>

#include "plugin/library.h"
#include "formats/vst2/vst_adapter.h"
#include "base/messages.h"

namespace {

// The path as the loader knows it, made absolute but with links kept: a
// renamed copy reached through a link must still read its own design.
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

__attribute__((constructor)) void libraryLoaded() {
    try {
        morvane::pluginLibrary().attach(ownPath());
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
