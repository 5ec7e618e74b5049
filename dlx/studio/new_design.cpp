/*
 * Builds the design handed out for New: a fixed JSON template whose id is replaced by a random
 * one. freshDesign gathers the folders to search and gives freshUniqueId a callback that looks
 * each candidate up there, so the drawing of ids knows nothing about plug-ins or folders.
 */
#include "dlx/studio/new_design.h"

#include <random>

#include "dlx/install.h"

namespace morvane::dlx {

namespace fs = std::filesystem;

std::string freshUniqueId(const std::function<bool(const std::string&)>& taken) {
    static const char letters[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
    std::random_device random;
    // Both bounds are inclusive and sizeof counts the closing NUL: 62 characters make 63, less 2
    // gives 61, the last valid index.
    std::uniform_int_distribution<int> pick(0, static_cast<int>(sizeof letters) - 2);
    std::string id;
    for (int attempt = 0; attempt < 64; ++attempt) {
        id = std::string("Mv") + letters[pick(random)] + letters[pick(random)];
        if (!taken(id)) break;
    }
    return id;
}

nlohmann::ordered_json startingDesign() {
    return nlohmann::ordered_json::parse(R"({
  "effect": "Untitled",
  "product": "Morvane Studio",
  "vendor": "Morvane",
  "uniqueId": "MvSt",
  "inputs": 1,
  "outputs": 1,
  "canMono": true,
  "programs": 1,
  "modules": [
    { "name": "in", "type": "IN", "position": { "x": 40, "y": 120 } },
    { "name": "out", "type": "OUT", "settings": { "level-1": 0.25 }, "position": { "x": 420, "y": 120 } }
  ],
  "wires": [
    [["in", "0"], ["out", "1"]]
  ],
  "parameters": [
    { "name": "Level", "kind": "Gain", "value": 0.25, "targets": [{ "module": "out", "setting": "level-1" }] }
  ]
})");
}

nlohmann::ordered_json freshDesign(const fs::path& installFolder) {
    std::vector<fs::path> folders = knownPluginFolders();
    if (!installFolder.empty()) folders.push_back(installFolder);
    const std::string id = freshUniqueId([&](const std::string& text) {
        std::uint32_t number = 0;
        // Packs the characters with the first in the highest byte, so "MvSt" becomes 0x4D765374.
        // The cast keeps a negative char from setting the higher bits.
        for (char c : text) number = number << 8 | static_cast<unsigned char>(c);
        return !pluginsWithId(number, folders, {}).empty();
    });
    nlohmann::ordered_json design = startingDesign();
    design["uniqueId"] = id;
    return {{"file", "untitled.json"}, {"design", design}};
}

}  // namespace morvane::dlx
