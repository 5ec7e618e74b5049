// engine/ turns a linked network into an operation list (the compiler,
// here), runs the list once per frame (executor.h, the reference), and runs
// it a block of frames at a time with the same samples (block_engine.h). It
// knows the modules through their routine table, stands on modules/ and
// below, and knows nothing of the design file.
//
// The compiler walks the linked network once, from the free-running sources
// and from module 0, and appends one triple per module output it reaches.
// It shows nothing itself: what went wrong is returned as problems, in the
// order met, for the loader's caller to show.
#pragma once

#include <cstddef>

#include "base/messages.h"
#include "network/module.h"
#include "network/registers.h"

namespace morvane {

// What the walk works on: the linked module table it reads, and the list and
// registers it fills. A design hands out one over its own members.
struct CompileTarget {
    const ModuleTable& modules;
    OperationList& operations;
    EngineRegisters& registers;

    Module* module(std::size_t index) const { return index < modules.size() ? modules[index].get() : nullptr; }
    std::size_t moduleCount() const { return modules.size(); }
};

// Resets every module, compiles, and tells whether the list is usable (no
// failure and at least one OUT triple).
bool finishNetwork(const CompileTarget& network, Problems& problems);
void compileSource(const CompileTarget& network, Module& module, std::size_t index, Problems& problems);
void compileFrom(const CompileTarget& network, Module* module, std::size_t index, int arrivalPin, Problems& problems);

}  // namespace morvane
