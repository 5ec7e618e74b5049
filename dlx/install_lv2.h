// `dlx install --format lv2`: the design as an LV2 bundle, NAME.lv2/, in
// ~/.lv2 (where LV2 hosts look) or another folder. The bundle holds the LV2
// plug-in library as NAME.so with the design NAME.sX and its bank NAME.fxb
// beside it, the plug-in's description NAME.ttl, its presets presets.ttl
// and manifest.ttl, the file a host finds the bundle by.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "dlx/design_file.h"
#include "plugin/program_bank.h"

namespace morvane::dlx {

// ~/.lv2. Throws ToolError when HOME is not set.
std::filesystem::path defaultLv2Folder();

// ~/.lv2, /usr/local/lib/lv2, /usr/lib/lv2, then the folders of LV2_PATH.
std::vector<std::filesystem::path> knownLv2Folders();

// The bundles in `folders` whose manifest names `uri`, but `self`.
std::vector<std::filesystem::path> bundlesWithUri(const std::string& uri,
                                                  const std::vector<std::filesystem::path>& folders,
                                                  const std::filesystem::path& self);

// The LV2 plug-in library: `given`, else morvane_lv2.so beside dlx, else
// the one of this build.
std::filesystem::path findLv2Library(const std::string& given);

struct Lv2InstallResult {
    std::filesystem::path bundle;
    std::string uri;
    std::size_t presets = 0;
    std::vector<std::string> warnings;
};

Lv2InstallResult installLv2Bundle(const DesignInput& design, const std::vector<NamedProgram>& programs,
                                  const std::string& name, const std::filesystem::path& folder,
                                  const std::filesystem::path& library, bool force);

}  // namespace morvane::dlx
