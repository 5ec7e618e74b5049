// A small fluent helper over DlxDesign for building design files in tests.
//
//   test::DesignBuilder b;                      // names "Test", id 'Mtst', 1 program,
//                                               // 1 in, 1 out, mono and replacing set,
//                                               // 300 operation words, counts derived
//   auto in = b.module(ModuleType::In);         // index 0, id 0
//   auto out = b.module(ModuleType::Out);       // index 1, id 1
//   b.wire(in, 0, out, 0);                      // both ends of the wire
//   b.setting(out, 0, 0.25f);
//   auto p = b.parameter("Level", 0.25f);
//   b.target(p, out, 0);                        // drives OUT's setting 0
//   std::vector<std::uint8_t> bytes = b.bytes();
//
// Modules get their index as identifier unless one is given. A valid file
// needs at least one parameter and one module; the builder adds nothing on
// its own. Anything the helpers do not cover is reachable through design(),
// record() and param(), which expose the plain records.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "design/dlx_records.h"
#include "network/module_catalogue.h"

namespace morvane::test {

class DesignBuilder {
public:
    DesignBuilder();

    // Appends a module record; returns its index.
    std::size_t module(ModuleType type, std::optional<std::uint16_t> id = std::nullopt);
    // Output or input pin `pinA` of module a is wired to pin `pinB` of module b;
    // both records name the other end.
    DesignBuilder& wire(std::size_t a, std::uint8_t pinA, std::size_t b, std::uint8_t pinB);
    // Setting k and switch k, both 0..7 (a switch is not 8..15 here).
    DesignBuilder& setting(std::size_t module, int index, float value);
    DesignBuilder& switchValue(std::size_t module, int index, std::uint8_t value);

    // Appends a continuous parameter without targets; returns its index.
    std::size_t parameter(std::string name, float value = 0.0f);
    // Adds a target (the module's type and id, setting 0..7 or switch 8..15)
    // and raises the parameter's targetCount.
    DesignBuilder& target(std::size_t parameter, std::size_t module, std::uint8_t index);

    DlxModuleRecord& record(std::size_t module) { return design_.modules.at(module); }
    DlxParameterRecord& param(std::size_t parameter) { return design_.parameters.at(parameter); }
    DlxDesign& design() { return design_; }
    const DlxDesign& design() const { return design_; }

    std::vector<std::uint8_t> bytes() const { return writeDlx(design_); }

private:
    DlxDesign design_;
};

}  // namespace morvane::test
