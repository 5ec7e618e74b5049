// A design built in memory, module by module and wire by wire, so that a
// test states its network in a few lines and compiles it with the loader's
// own link step and the load finisher.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "design/design.h"
#include "design/loader.h"
#include "engine/compiler.h"
#include "engine/executor.h"
#include "modules/module_classes.h"
#include "network/module_catalogue.h"

namespace morvane::test {

class Network {
public:
    Network() = default;
    Network(const Network&) = delete;
    Network& operator=(const Network&) = delete;

    // Appends a module of `type`; returns its index in the table.
    std::size_t add(ModuleType type, std::uint16_t id = 0) {
        Module* module = newModuleOfType(static_cast<int>(type), &design.registers);
        module->type = static_cast<std::int8_t>(type);
        module->initialise(static_cast<std::int8_t>(type), id);
        design.modules.emplace_back(module);
        return design.modules.size() - 1;
    }

    // A wire recorded at both ends, as the design tool writes it.
    void wire(std::size_t fromModule, int fromPin, std::size_t toModule, int toPin) {
        towards(fromModule, fromPin, toModule, toPin);
        towards(toModule, toPin, fromModule, fromPin);
    }
    // Only the `from` end names the other: files are not always consistent.
    void towards(std::size_t fromModule, int fromPin, std::size_t toModule, int toPin) {
        Pin& pin = *design.modules[fromModule]->pins[fromPin];
        pin.linkModule = static_cast<std::uint8_t>(toModule);
        pin.linkPin = static_cast<std::uint8_t>(toPin);
    }

    bool compile(std::int32_t words = 1512) {
        reserveOperations(design.operations, words);
        LinkPins(design);
        Problems problems;
        const bool usable = finishNetwork(design.network(), problems);
        show(problems);
        return usable;
    }

    // One walk from `module`, as the compiler starts it.
    void walkFrom(Module* module, std::size_t index, int arrivalPin) {
        Problems problems;
        compileFrom(design.network(), module, index, arrivalPin, problems);
        show(problems);
    }

    // What the compiler returned, through the sink as a loader's caller
    // shows it, so that tests read the boxes a user would see.
    void show(const Problems& problems) const {
        if (reportErrors) showProblems(problems, {});
    }

    Module& operator[](std::size_t index) { return *design.modules[index]; }
    Pin& pin(std::size_t module, int slot) { return *design.modules[module]->pins[slot]; }

    struct Triple {
        ModuleRoutine routine;
        const Pin* target;
        const Module* module;
        bool operator==(const Triple&) const = default;
    };
    std::vector<Triple> triples() const {
        std::vector<Triple> out;
        for (std::int32_t word = 0; word < design.registers.operationCount; word += 3) {
            const Operation& op = design.operations.triples[static_cast<std::size_t>(word / 3)];
            out.push_back({op.routine, op.target, op.module});
        }
        return out;
    }
    // The compiler's tag of each triple, in list order.
    std::vector<std::int32_t> tags() const {
        std::vector<std::int32_t> out;
        for (std::int32_t word = 0; word < design.registers.operationCount; word += 3)
            out.push_back(design.operations.triples[static_cast<std::size_t>(word / 3)].tag);
        return out;
    }
    std::vector<ModuleRoutine> routines() const {
        std::vector<ModuleRoutine> out;
        for (const Triple& t : triples()) out.push_back(t.routine);
        return out;
    }

    // One frame with the given input; returns the left accumulator.
    float frame(float left, float right = 0.0f) {
        EngineRegisters& r = design.registers;
        r.inputLeft = left;
        r.inputRight = right;
        r.outputLeft = 0.0f;
        r.outputRight = 0.0f;
        runOperations(r, design.operations);
        return r.outputLeft;
    }

    Design design;
    // False: the compiler's problems are not shown, as for a quiet reload.
    bool reportErrors = true;
};

}  // namespace morvane::test
