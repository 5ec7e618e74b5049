// Library entry on Windows: DllMain's attach and detach notifications, the
// own path from GetModuleFileNameA and every message as a real message box.
// The exported names are fixed by morvane.def.
#include <windows.h>

#include <string>

#include "plugin/library.h"
#include "formats/vst2/vst_adapter.h"
#include "base/messages.h"

namespace {

void messageBoxSink(const char* caption, const char* text, unsigned style) {
    MessageBoxA(GetDesktopWindow(), text, caption, style);
}

BOOL attachLibrary(HINSTANCE instance) {
    morvane::setMessageSink(messageBoxSink);
    char path[260];
    const DWORD length = GetModuleFileNameA(instance, path, sizeof path);
    if (length == 0) {
        morvane::ReportSystemError(morvane::SystemCallFailed);
        return FALSE;
    }
    return morvane::pluginLibrary().attach(std::string(path, length)) ? TRUE : FALSE;
}

}  // namespace

extern "C" {

morvane::AEffect* VSTPluginMain(morvane::HostCallback host) {
    return morvane::openVstEffect(morvane::pluginLibrary(), host);
}

BOOL WINAPI DllMain(HINSTANCE instance, DWORD reason, LPVOID) {
    try {
        switch (reason) {
        case DLL_PROCESS_ATTACH:
            return attachLibrary(instance);
        case DLL_PROCESS_DETACH:
            morvane::pluginLibrary().detach();
            return TRUE;
        default:
            return TRUE;
        }
    } catch (...) {
        return FALSE;
    }
}
}
