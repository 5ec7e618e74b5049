// The state one copy of the plug-in library keeps between its load and its
// unload: where its design file is, the file's bytes and the programs of the
// bank beside it (NAME.fxb), if one was there and fits the design. The design is
// loaded and checked once, with messages, when the library attaches; every
// effect the host then asks for gets a Design of its own, loaded quietly
// from the kept bytes, so instances share nothing they could change.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "plugin/effect_object.h"
#include "plugin/program_bank.h"

namespace morvane {

// No design comes near this size: 63 User Text modules at their longest (two
// 65535-byte texts each) fill about 8.3 MB and every other record a few
// hundred bytes, save parameter entry lists, whose 32-bit length no design
// tool fills. A longer file is refused as invalid without being read.
inline constexpr std::uintmax_t MaxDesignFileBytes = 64u << 20;

// The library's own path with its last character replaced by 'X'
// (Echo.so reads Echo.sX, Echo.dll reads Echo.dlX). Empty for an empty path.
std::string designPathFor(const std::string& libraryPath);

#if !defined(_WIN32)
// The path of the loaded library that holds `address` (a function of the
// library's own), as the loader knows it: made absolute but with links kept,
// so that a renamed copy reached through a link still reads its own design.
// Empty when the loader does not say.
std::string loadedLibraryPath(const void* address);
#endif

class PluginLibrary {
public:
    // Reads and checks the design beside the library, then the bank beside
    // the design (a bank that does not fit is reported and left out). False refuses the
    // library: the reason has been shown once, and every createEffect then
    // answers null. An empty path means the own path was not found.
    bool attach(const std::string& libraryPath);
    // Frees the kept bytes; the library refuses effects afterwards.
    void detach();

    bool attached() const { return attached_; }
    const std::string& designPath() const { return designPath_; }

    // A new effect with a Design of its own, loaded quietly from the kept
    // bytes, and the bank's programs; null when not attached.
    std::unique_ptr<EffectObject> newEffect() const;

private:
    bool attached_ = false;
    std::string designPath_;
    std::vector<std::uint8_t> bytes_;
    std::vector<NamedProgram> programs_;  // empty: every program starts as "Default"
    std::uint64_t designHash_ = 0;         // of bytes_, for the effects' saved states
};

// The one PluginLibrary of this loaded library copy. Never destroyed, so
// that the unload notification may still use it whatever order the runtime
// runs its destructors in; detach frees what it holds.
PluginLibrary& pluginLibrary();

}  // namespace morvane
