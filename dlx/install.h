// Where `dlx install` puts a plug-in so that Linux hosts find it, which
// folders those hosts scan by default, and which installed plug-ins already
// use a unique id (hosts keep only one plug-in per id).
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace morvane::dlx {

// Where hosts look for one plug-in format, the one table install and doctor
// share: the folder dlx installs into by default (under the home folder),
// the folders hosts scan by default in their order ("~/" is the home
// folder), then the environment variables whose colon-separated lists
// add more.
struct FormatFolders {
    const char* format;  // as dlx names it to a user: "VST 2", "CLAP", "LV2"
    const char* installFolder;
    std::vector<std::string> defaults;
    std::vector<const char*> variables;
};
const FormatFolders& vst2Folders();
const FormatFolders& clapFolders();
const FormatFolders& lv2Folders();
// The install folder under HOME; throws ToolError when HOME is not set.
std::filesystem::path defaultFolder(const FormatFolders& format);
// The default folders, ~ expanded, then the variables' folders, each once.
std::vector<std::filesystem::path> knownFolders(const FormatFolders& format);

// ~/.vst: the folder most hosts scan without being told (dlx/README.md
// has the table). Throws ToolError when HOME is not set.
std::filesystem::path defaultInstallFolder();

// ~/.clap, where CLAP hosts look first. Throws ToolError when HOME is not set.
std::filesystem::path defaultClapFolder();

// The folders CLAP hosts search: ~/.clap, /usr/lib/clap, then CLAP_PATH's.
std::vector<std::filesystem::path> knownClapFolders();

// Every folder a known host scans by default for Linux VST 2 plug-ins, with
// ~ expanded, then the folders of VST_PATH and LXVST_PATH.
std::vector<std::filesystem::path> knownPluginFolders();

// One line per host that does not scan `folder` by default, saying the one
// setting that makes it.
std::vector<std::string> hostHints(const std::filesystem::path& folder);

// The hosts that scan `folder` by default, each with the rescan it needs
// when it finds new plug-ins only on one: "Ardour (after Window > ...)".
std::vector<std::string> hostsScanning(const std::filesystem::path& folder);

struct InstalledPlugin {
    std::filesystem::path library;  // NAME.so
    std::string effect;             // the effect name its design gives
};

// The plug-ins in `folders` (NAME.so with its design NAME.sX beside it, or
// NAME.clap with NAME.claX for `libraryExtension` ".clap") whose design has
// `uniqueId`. `self` (the design an install replaces) is left out;
// unreadable designs are skipped.
std::vector<InstalledPlugin> pluginsWithId(std::uint32_t uniqueId, const std::vector<std::filesystem::path>& folders,
                                           const std::filesystem::path& self, const std::string& libraryExtension = ".so");

// "MvEc" for an id of four printable characters, else the number.
std::string uniqueIdText(std::uint32_t id);

}  // namespace morvane::dlx
