/*
 * Works out where plug-ins of each format are installed and looked for, and which installed ones
 * share an id. A table of hosts and their scan folders is the source for the VST 2 defaults, the
 * hints and the list of hosts that scan a folder; CLAP and LV2 have short lists of their own.
 * Folders stay written with "~" in the tables and are expanded on use, so knownFolders and the
 * host checks read HOME at each call. pluginsWithId then searches such folders by reading the
 * header of each design that has a library beside it.
 */
#include "dlx/install.h"

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <set>

#include "design/dlx_format.h"
#include "dlx/text_codec.h"
#include "dlx/tool_error.h"

namespace morvane::dlx {

namespace fs = std::filesystem;

namespace {

// An unset and an empty HOME both give an empty path, which callers take as "no home folder";
// otherwise "/.vst" could be built from an empty base.
fs::path home() {
    const char* value = std::getenv("HOME");
    if (!value || !*value) return {};
    return value;
}

// Default scan folders of the common Linux hosts, as known when written:
// dlx/README.md says how to check each host. "~" is the home folder.
struct HostFolders {
    const char* host;
    std::vector<const char*> folders;
    const char* setting;           // where a user adds a folder
    const char* rescan = nullptr;  // what makes it look again, when it does not at start
};

// Built on the first call and shared by reference afterwards. The order matters: it sets the order
// of the VST 2 folders and of the hints.
const std::vector<HostFolders>& hosts() {
    static const std::vector<HostFolders> table = {
        // Ardour 7.3 (Debian 12): the default Linux VST path libardour
        // holds; no folder in the home folder.
        {"Ardour",
         {"/usr/local/lib64/lxvst", "/usr/local/lib/lxvst", "/usr/lib64/lxvst", "/usr/lib/lxvst",
          "/usr/local/lib64/linux_vst", "/usr/local/lib/linux_vst", "/usr/lib64/linux_vst", "/usr/lib/linux_vst",
          "/usr/lib/vst", "/usr/local/lib/vst"},
         "Edit > Preferences > Plugins > VST > Linux VST Path: add",
         "Window > Plugin Manager > Re-scan All"},
        {"REAPER",
         {"~/.vst", "/usr/local/lib/vst", "/usr/lib/vst"},
         "Options > Preferences > Plug-ins > VST > VST plug-in paths: add"},
        {"Bitwig Studio",
         {"~/.vst", "/usr/local/lib/vst", "/usr/lib/vst"},
         "Settings > Locations > Plug-in Locations: add"},
        {"Carla",
         {"~/.vst", "~/.lxvst", "/usr/local/lib/vst", "/usr/lib/vst", "/usr/local/lib/lxvst", "/usr/lib/lxvst"},
         "Configure Carla > Paths > VST2: add"},
        {"Qtractor", {"~/.vst", "/usr/local/lib/vst", "/usr/lib/vst"}, "View > Options > Plugins > Paths > VST: add"},
        {"Renoise",
         {"~/.vst", "/usr/local/lib/vst", "/usr/lib/vst"},
         "Edit > Preferences > Plug/Misc > VST plug-in paths: add"},
        {"Tracktion Waveform",
         {"~/.vst", "~/.lxvst", "/usr/local/lib/vst", "/usr/lib/vst", "/usr/local/lib/lxvst", "/usr/lib/lxvst"},
         "Settings > Plugins > Scan paths: add"},
    };
    return table;
}

fs::path expand(const char* folder) {
    const std::string text = folder;
    // Only a leading "~/" is expanded. Without a home folder the result is empty, which addFolder
    // drops and the host checks count as no match.
    if (text.rfind("~/", 0) == 0) {
        const fs::path base = home();
        return base.empty() ? fs::path() : base / text.substr(2);
    }
    return text;
}

// Two names for one folder (a link, a trailing slash) are the same folder.
fs::path sameFolderKey(const fs::path& path) {
    std::error_code error;
    // The weak form also accepts a folder that does not exist yet: it resolves the part that does
    // and tidies the rest. On an error the path is only tidied as text.
    fs::path resolved = fs::weakly_canonical(path, error);
    return error ? path.lexically_normal() : resolved;
}

std::string displayFolder(const fs::path& folder) {
    const std::string text = folder.string();
    const std::string base = home().string();
    // The slash is part of the comparison so that "/home/u2/x" is not taken to lie in "/home/u".
    // With that home, "/home/u/.vst" becomes "~/.vst".
    if (!base.empty() && text.rfind(base + "/", 0) == 0) return "~/" + text.substr(base.size() + 1);
    return text;
}

}  // namespace

namespace {

// Keeps the first position of a folder and compares paths as written. Two links to one folder both
// stay; pluginsWithId sorts that out per file.
void addFolder(std::vector<fs::path>& folders, const fs::path& folder) {
    if (!folder.empty() && std::find(folders.begin(), folders.end(), folder) == folders.end()) folders.push_back(folder);
}

void addPathList(std::vector<fs::path>& folders, const char* variable) {
    const char* value = std::getenv(variable);
    const std::string list = value ? value : "";
    std::size_t start = 0;
    // Splits at colons and skips empty pieces. "/a::/b" gives "/a" from 0 to 2, nothing at 3, then
    // "/b" from 4 to 6; start becomes 7 and the loop ends. The min turns "no further colon" into
    // the end of the list.
    while (start <= list.size()) {
        const std::size_t end = std::min(list.find(':', start), list.size());
        if (end > start) addFolder(folders, list.substr(start, end - start));
        start = end + 1;
    }
}

// VST 2 has no one folder: every known host's, in the table's order.
std::vector<std::string> everyHostsVstFolder() {
    std::vector<std::string> folders;
    for (const HostFolders& host : hosts()) {
        for (const char* folder : host.folders) {
            // Compared and stored unexpanded, so the table built from this does not depend on HOME
            // at the first call.
            if (std::find(folders.begin(), folders.end(), folder) == folders.end()) folders.emplace_back(folder);
        }
    }
    return folders;
}

}  // namespace

const FormatFolders& vst2Folders() {
    static const FormatFolders table{"VST 2", ".vst", everyHostsVstFolder(), {"VST_PATH", "LXVST_PATH"}};
    return table;
}

const FormatFolders& clapFolders() {
    static const FormatFolders table{"CLAP", ".clap", {"~/.clap", "/usr/lib/clap"}, {"CLAP_PATH"}};
    return table;
}

const FormatFolders& lv2Folders() {
    static const FormatFolders table{"LV2", ".lv2", {"~/.lv2", "/usr/local/lib/lv2", "/usr/lib/lv2"}, {"LV2_PATH"}};
    return table;
}

fs::path defaultFolder(const FormatFolders& format) {
    const fs::path base = home();
    // Without this check the install folder would be taken relative to the working directory.
    if (base.empty()) throw ToolError("HOME is not set: give the folder with --dir");
    return base / format.installFolder;
}

std::vector<fs::path> knownFolders(const FormatFolders& format) {
    std::vector<fs::path> folders;
    // Defaults come before the folders from environment variables, and a folder named in both
    // keeps its earlier place.
    for (const std::string& folder : format.defaults) addFolder(folders, expand(folder.c_str()));
    for (const char* variable : format.variables) addPathList(folders, variable);
    return folders;
}

fs::path defaultInstallFolder() { return defaultFolder(vst2Folders()); }
fs::path defaultClapFolder() { return defaultFolder(clapFolders()); }
std::vector<fs::path> knownClapFolders() { return knownFolders(clapFolders()); }
std::vector<fs::path> knownPluginFolders() { return knownFolders(vst2Folders()); }

// Lists the hosts that do not scan the folder, each with the setting to change; hostsScanning
// gives the others. Both compare resolved folders, so a link to a scanned folder counts as
// scanned.
std::vector<std::string> hostHints(const fs::path& folder) {
    const fs::path target = sameFolderKey(folder);
    std::vector<std::string> hints;
    for (const HostFolders& host : hosts()) {
        const bool scans = std::any_of(host.folders.begin(), host.folders.end(), [&](const char* f) {
            const fs::path expanded = expand(f);
            return !expanded.empty() && sameFolderKey(expanded) == target;
        });
        if (!scans) {
            hints.push_back(std::string(host.host) + ": " + host.setting + " " + displayFolder(folder) +
                            (host.rescan ? std::string(", then ") + host.rescan : std::string()));
        }
    }
    return hints;
}

std::vector<std::string> hostsScanning(const fs::path& folder) {
    const fs::path target = sameFolderKey(folder);
    std::vector<std::string> found;
    for (const HostFolders& host : hosts()) {
        const bool scans = std::any_of(host.folders.begin(), host.folders.end(), [&](const char* f) {
            const fs::path expanded = expand(f);
            return !expanded.empty() && sameFolderKey(expanded) == target;
        });
        // The rescan step is added for hosts that need one before a new plug-in shows up.
        if (scans) found.push_back(std::string(host.host) + (host.rescan ? std::string(" (after ") + host.rescan + ")" : ""));
    }
    return found;
}

std::vector<InstalledPlugin> pluginsWithId(std::uint32_t uniqueId, const std::vector<fs::path>& folders,
                                           const fs::path& self, const std::string& libraryExtension) {
    std::string designExtension = libraryExtension;
    // The design's extension is the library's with its last letter replaced: ".so" gives ".sX" and
    // ".clap" gives ".claX". The extension must therefore not be empty.
    designExtension.back() = 'X';
    std::vector<InstalledPlugin> found;
    std::set<fs::path> seen;
    const fs::path skip = sameFolderKey(self);
    for (const fs::path& folder : folders) {
        std::error_code error;
        fs::directory_iterator it(folder, error);
        // Many of the known folders will not exist on a given machine; one that cannot be opened
        // is passed over.
        if (error) continue;
        for (const auto& entry : it) {
            const fs::path design = entry.path();
            if (design.extension() != designExtension) continue;
            const fs::path resolved = sameFolderKey(design);
            // Skips the caller's own design and any file already met under another name, so a
            // plug-in reached through two linked folders is reported once.
            if (resolved == skip || !seen.insert(resolved).second) continue;
            fs::path library = design;
            library.replace_extension(libraryExtension);
            // A design without its library beside it cannot be loaded as a plug-in, so it is not
            // counted.
            if (!fs::exists(library, error)) continue;
            std::ifstream in(design, std::ios::binary);
            // The header is all that is compared; it is short.
            std::vector<std::uint8_t> bytes(512);
            in.read(reinterpret_cast<char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
            // A file shorter than 512 bytes is cut to what was read, so the reader never takes the
            // zero filling for file content.
            bytes.resize(static_cast<std::size_t>(in.gcount()));
            ByteReader reader(bytes.data(), bytes.size());
            DesignHeader header;
            // A file whose header cannot be read is left out quietly, since it has no id to
            // compare.
            if (readHeader(reader, header) == HeaderResult::Ok && header.uniqueId == uniqueId) {
                found.push_back({library, windows1252ToUtf8(header.effectName)});
            }
        }
    }
    return found;
}

// Shows the id as its four characters, highest byte first: 0x4D6F7276 gives 'Morv'. One byte
// outside printable ASCII makes the whole id a decimal number, so 1 gives "1".
std::string uniqueIdText(std::uint32_t id) {
    std::string text;
    for (int shift = 24; shift >= 0; shift -= 8) {
        const auto c = static_cast<char>((id >> shift) & 0xFF);
        if (c < 0x20 || c > 0x7E) return std::to_string(id);
        text += c;
    }
    return "'" + text + "'";
}

}  // namespace morvane::dlx
