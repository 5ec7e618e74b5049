// The examples' JSON designs as effect objects, for the fuzzers that need a
// real effect beside the fuzzed bytes: built and loaded as `dlx build` and
// the plug-in do it.
#pragma once

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "design/design.h"
#include "design/loader.h"
#include "dlx/design_json.h"
#include "plugin/effect_object.h"

namespace morvane::fuzz {

struct ExampleEffect {
    std::string name;  // the file's stem
    std::unique_ptr<EffectObject> effect;
};

inline std::vector<ExampleEffect> exampleEffects(const std::filesystem::path& folder) {
    std::vector<std::filesystem::path> files;
    for (const auto& entry : std::filesystem::directory_iterator(folder)) {
        if (entry.path().extension() == ".json") files.push_back(entry.path());
    }
    std::sort(files.begin(), files.end());
    std::vector<ExampleEffect> effects;
    for (const auto& file : files) {
        std::ifstream in(file, std::ios::binary);
        const std::string text{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
        const dlx::BuiltDesign built = dlx::buildDesignFromText(text);
        auto design = std::make_unique<Design>();
        if (!loadDesign(built.bytes.data(), built.bytes.size(), *design)) continue;
        effects.push_back({file.stem().string(), std::make_unique<EffectObject>(std::move(design))});
    }
    return effects;
}

}  // namespace morvane::fuzz
