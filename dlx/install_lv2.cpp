#include "dlx/install_lv2.h"

#include <algorithm>
#include <fstream>
#include <iterator>
#include <memory>
#include <set>

#include "design/design.h"
#include "design/loader.h"
#include "dlx/install.h"
#include "dlx/output_file.h"
#include "dlx/tool_error.h"
#include "formats/lv2/lv2_description.h"
#include "plugin/effect_object.h"

namespace morvane::dlx {

namespace fs = std::filesystem;

namespace {

fs::path sameFolderKey(const fs::path& path) {
    std::error_code error;
    fs::path resolved = fs::weakly_canonical(path, error);
    return error ? path.lexically_normal() : resolved;
}

// A manifest is a few lines per preset; one larger than this is not ours
// and is only searched as far.
constexpr std::streamsize ManifestLimit = 1 << 20;

bool manifestNames(const fs::path& manifest, const std::string& uri) {
    std::ifstream in(manifest, std::ios::binary);
    if (!in) return false;
    std::string text(static_cast<std::size_t>(ManifestLimit), '\0');
    in.read(text.data(), ManifestLimit);
    text.resize(static_cast<std::size_t>(in.gcount()));
    return text.find("<" + uri + ">") != std::string::npos;
}

}  // namespace

fs::path defaultLv2Folder() { return defaultFolder(lv2Folders()); }

std::vector<fs::path> knownLv2Folders() { return knownFolders(lv2Folders()); }

std::vector<fs::path> bundlesWithUri(const std::string& uri, const std::vector<fs::path>& folders,
                                     const fs::path& self) {
    std::vector<fs::path> found;
    std::set<fs::path> seen;
    const fs::path skip = sameFolderKey(self);
    for (const fs::path& folder : folders) {
        std::error_code error;
        fs::directory_iterator it(folder, error);
        if (error) continue;
        for (const auto& bundle : it) {
            const fs::path resolved = sameFolderKey(bundle.path());
            if (resolved == skip || !seen.insert(resolved).second) continue;
            if (!bundle.is_directory(error)) continue;
            if (manifestNames(bundle.path() / "manifest.ttl", uri)) found.push_back(bundle.path());
        }
    }
    return found;
}

fs::path findLv2Library(const std::string& given) {
    if (!given.empty()) {
        if (!fs::is_regular_file(given)) throw ToolError("no plug-in library at '" + given + "'");
        return given;
    }
    std::error_code error;
    const fs::path self = fs::read_symlink("/proc/self/exe", error);
    if (!error && fs::is_regular_file(self.parent_path() / "morvane_lv2.so")) {
        return self.parent_path() / "morvane_lv2.so";
    }
#ifdef MORVANE_LV2_PLUGIN_PATH
    if (fs::is_regular_file(MORVANE_LV2_PLUGIN_PATH)) return MORVANE_LV2_PLUGIN_PATH;
#endif
    throw ToolError("cannot find the LV2 plug-in library morvane_lv2.so: give its path with --plugin");
}

Lv2InstallResult installLv2Bundle(const DesignInput& design, const std::vector<NamedProgram>& programs,
                                  const std::string& name, const fs::path& folder, const fs::path& library,
                                  bool force) {
    if (name.empty() || name.find('/') != std::string::npos || name == "." || name == "..") {
        throw ToolError("--name \"" + name + "\": a plain file name without a folder is needed");
    }
    // The description comes from the effect as the plug-in will build it:
    // the design with its bank's programs.
    auto loaded = std::make_unique<Design>();
    if (!loadDesign(design.bytes.data(), design.bytes.size(), *loaded)) {
        throw ToolError("the design does not load");  // readDesignInput has checked it: not reached
    }
    const EffectObject effect(std::move(loaded), programs);
    const Lv2Ports ports = describeLv2Ports(effect);
    Lv2InstallResult result;
    result.uri = lv2PluginUri(ports.uniqueId);

    const fs::path bundle = folder / (name + ".lv2");
    std::vector<fs::path> folders = knownLv2Folders();
    folders.insert(folders.begin(), folder);
    for (const fs::path& clash : bundlesWithUri(result.uri, folders, bundle)) {
        const std::string text = "the plug-in URI " + result.uri + " is already installed as " + clash.string() +
                                 "; a host keeps only one of the two";
        if (!force) throw ToolError(text + ": give the design another uniqueId, or use --force");
        result.warnings.push_back(text);
    }
    const fs::path manifest = bundle / "manifest.ttl";
    if (!force && fs::exists(bundle)) {
        throw ToolError("'" + bundle.string() + "' already exists (use --force to replace it)");
    }
    std::error_code error;
    // An install writes only inside its folder: a bundle folder that is a
    // link to somewhere else is not followed.
    if (fs::symlink_status(bundle, error).type() == fs::file_type::symlink) {
        throw ToolError("'" + bundle.string() + "' is a symbolic link: remove it, or install under another name");
    }
    fs::create_directories(bundle, error);
    if (error) throw ToolError("cannot create '" + bundle.string() + "': " + error.message());

    char effectName[64] = {};
    char vendorName[64] = {};
    effect.getEffectName(effectName, sizeof effectName);
    effect.getVendorName(vendorName, sizeof vendorName);
    const std::string plugin = lv2PluginTurtle(ports, effectName, vendorName);
    const std::string presets = lv2PresetsTurtle(ports);
    const std::string binary = name + ".so";
    const std::string manifestText = lv2ManifestTurtle(ports, name, binary);

    // Every file is whole on disk before any takes its name; the manifest,
    // by which a host finds the bundle, comes last, and the library just
    // before it. A renamed library is a new inode: a host that has the old
    // one loaded keeps running on it.
    const fs::path designCopy = bundle / (name + ".sX");
    const fs::path bankCopy = bankPathFor(designCopy.string());
    std::vector<std::unique_ptr<OutputFile>> files;
    // A link in the bundle is replaced, not written through.
    constexpr LinkTarget inside = LinkTarget::Replace;
    files.push_back(prepareFile(designCopy.string(), design.bytes.data(), design.bytes.size(), inside));
    if (!programs.empty()) {
        const std::vector<std::uint8_t> bank = writeProgramBank(ports.uniqueId, programs);
        files.push_back(prepareFile(bankCopy.string(), bank.data(), bank.size(), inside));
    }
    files.push_back(prepareFile((bundle / (name + ".ttl")).string(), plugin.data(), plugin.size(), inside));
    files.push_back(prepareFile((bundle / "presets.ttl").string(), presets.data(), presets.size(), inside));
    files.push_back(prepareCopy(library.string(), (bundle / binary).string(), inside));
    files.push_back(prepareFile(manifest.string(), manifestText.data(), manifestText.size(), inside));
    // A bank left from an earlier design under this name would be read by
    // the new one.
    const fs::file_type oldBank = fs::symlink_status(bankCopy, error).type();
    if (programs.empty() && (oldBank == fs::file_type::regular || oldBank == fs::file_type::symlink)) {
        fs::remove(bankCopy, error);
        if (error) throw ToolError("cannot remove the old bank '" + bankCopy.string() + "': " + error.message());
    }
    for (const auto& file : files) file->commit();
    result.bundle = bundle;
    result.presets = ports.programNames.size();
    return result;
}

}  // namespace morvane::dlx
