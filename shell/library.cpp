/*
 * Finds and loads the design file that belongs to a plug-in library and creates effects from it.
 * Attaching reads the file into memory and loads it once as a check; each createEffect then builds
 * a Design of its own from the kept bytes. Without a successful attach, createEffect answers null,
 * and detach returns the library to that state.
 */
#include "shell/library.h"

#include <cstdio>
#include <memory>
#include <new>
#include <utility>

#include "design/design.h"
#include "shell/messages.h"
#include "shell/vst_effect.h"

namespace morvane {
namespace {

bool readWholeFile(const std::string& path, std::vector<std::uint8_t>& bytes) {
    std::FILE* file = std::fopen(path.c_str(), "rb");
    if (!file) return false;
    std::vector<std::uint8_t> data;
    std::uint8_t chunk[4096];
    std::size_t got = 0;
    while ((got = std::fread(chunk, 1, sizeof chunk, file)) > 0) data.insert(data.end(), chunk, chunk + got);
    // fread gives 0 both at the end and on an error; only ferror tells them apart, and it must be
    // asked before the file is closed.
    const bool failed = std::ferror(file) != 0;
    std::fclose(file);
    if (failed) return false;
    bytes = std::move(data);
    return true;
}

std::unique_ptr<Design> loadFrom(const std::vector<std::uint8_t>& bytes, bool report) {
    auto design = std::make_unique<Design>();
    design->reportErrors = report;
    if (!loadDesign(bytes.data(), bytes.size(), *design)) return nullptr;
    design->registers.outputBits = 16;
    return design;
}

}  // namespace

// Only the last character changes: "Echo.so" becomes "Echo.sX" and "Echo.dll" becomes "Echo.dlX".
std::string designPathFor(const std::string& libraryPath) {
    std::string path = libraryPath;
    if (!path.empty()) path.back() = 'X';
    return path;
}

bool PluginLibrary::attach(const std::string& libraryPath) {
    // Starting from the detached state means a failed attach can't leave an earlier design in use.
    detach();
    try {
        if (libraryPath.empty()) {
            ReportSystemError(SystemCallFailed);
            return false;
        }
        designPath_ = designPathFor(libraryPath);
        std::vector<std::uint8_t> bytes;
        if (!readWholeFile(designPath_, bytes)) {
            const std::string format = FileErrorFormat;
            // The path is spliced in as a string, so its length is not limited and a percent sign
            // in it stays plain text. FileErrorFormat must contain "%s".
            const std::size_t at = format.find("%s");
            const std::string text = format.substr(0, at) + designPath_ + format.substr(at + 2);
            ShowMessage(text.c_str(), MessageStyleOk);
            return false;
        }
        // Checked once with its messages; the instances reload it quietly.
        if (!loadFrom(bytes, true)) return false;
        bytes_ = std::move(bytes);
        attached_ = true;
        return true;
    } catch (const std::bad_alloc&) {
        ReportSystemError(SystemCallFailed);
        detach();
        return false;
    }
}

void PluginLibrary::detach() {
    attached_ = false;
    // Swapping with an empty vector gives the memory back, where clear() would keep the capacity.
    std::vector<std::uint8_t>().swap(bytes_);
    std::string().swap(designPath_);
}

AEffect* PluginLibrary::createEffect(HostCallback host) const {
    if (!attached_ || !host) return nullptr;
    // No effect exists yet, so the host is asked with a null one; an answer of 0 ends the attempt
    // before any loading.
    if (host(nullptr, audioMasterVersion, 0, 0, nullptr, 0.0f) == 0) return nullptr;
    try {
        std::unique_ptr<Design> design = loadFrom(bytes_, false);
        if (!design) return nullptr;
        auto* effect = new VstEffect(host, std::move(design));
        // The effect is deliberately not freed here: the descriptor is part of it and has to stay
        // valid for the host.
        return effect->getAeffect();
    } catch (...) {
        return nullptr;
    }
}

PluginLibrary& pluginLibrary() {
    // Placement into static storage means no destructor runs at exit, so the object stays usable
    // during late unloading.
    alignas(PluginLibrary) static unsigned char storage[sizeof(PluginLibrary)];
    static PluginLibrary* const library = new (storage) PluginLibrary;
    return *library;
}

}  // namespace morvane
