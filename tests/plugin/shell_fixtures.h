// Small designs the plug-in tests play with, built with the design builder
// and loaded by the real loader.
#pragma once

#include <gtest/gtest.h>

#include <memory>

#include "design/design.h"
#include "design/loader.h"
#include "tests/kit/design_builder.h"

namespace morvane::test {

inline std::unique_ptr<Design> loadBuilt(const DesignBuilder& builder) {
    auto design = std::make_unique<Design>();
    const std::vector<std::uint8_t> bytes = builder.bytes();
    EXPECT_TRUE(loadDesign(bytes.data(), bytes.size(), *design));
    return design;
}

// IN output 0 straight into OUT input 0 at unity: what comes in goes out,
// through the output stage only. Two inputs carry a stereo signal.
inline DesignBuilder passThrough(std::uint8_t inputs, std::uint8_t outputs) {
    DesignBuilder b;
    b.design().inputCount = inputs;
    b.design().outputCount = outputs;
    const auto in = b.module(ModuleType::In);
    const auto out = b.module(ModuleType::Out);
    b.wire(in, 0, out, 0);
    b.setting(out, 0, 0.25f);
    b.target(b.parameter("Level", 0.25f), out, 0);
    return b;
}

}  // namespace morvane::test
