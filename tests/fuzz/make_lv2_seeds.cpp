// Writes each example's bundle Turtle files, as dlx install --format lv2
// writes them, into a folder: the LV2 fuzzer's starting corpus.
// Usage: make_lv2_seeds <examples folder> <folder>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <utility>

#include "base/messages.h"
#include "formats/lv2/lv2_description.h"
#include "tests/fuzz/example_effects.h"

// One describeLv2Ports result feeds all three texts of an example, so its plug-in, manifest and
// preset files start from the same ports. The exit code is 2 for wrong arguments and 1 when the
// examples folder yields nothing to write.
int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: make_lv2_seeds <examples folder> <folder>\n");
        return 2;
    }
    // Installed before exampleEffects runs, so messages raised while the examples are built are
    // dropped too.
    morvane::setMessageSink([](const char*, const char*, unsigned) {});
    const std::filesystem::path folder = argv[2];
    std::filesystem::create_directories(folder);
    int written = 0;
    for (const auto& example : morvane::fuzz::exampleEffects(argv[1])) {
        const morvane::EffectObject& effect = *example.effect;
        const morvane::Lv2Ports ports = morvane::describeLv2Ports(effect);
        char effectName[64] = {};
        char vendorName[64] = {};
        effect.getEffectName(effectName, sizeof effectName);
        effect.getVendorName(vendorName, sizeof vendorName);
        // All bundles share one folder, so the example's name leads each file name: an example
        // called echo gives echo.ttl, echo-manifest.ttl and echo-presets.ttl.
        const std::pair<const char*, std::string> files[] = {
            {".ttl", morvane::lv2PluginTurtle(ports, effectName, vendorName)},
            {"-manifest.ttl", morvane::lv2ManifestTurtle(ports, example.name, example.name + ".so")},
            {"-presets.ttl", morvane::lv2PresetsTurtle(ports)},
        };
        for (const auto& [suffix, text] : files) {
            std::ofstream(folder / (example.name + suffix), std::ios::binary) << text;
            ++written;
        }
    }
    std::printf("%d Turtle files\n", written);
    return written ? 0 : 1;
}
