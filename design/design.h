// design/ is the loaded design: the Design object (here), the DLX format,
// its loader (design/loader.h), the records of the file and parameter routing. It stands on engine/ and
// below; the loader returns its problems instead of showing them.
//
// One loaded design is one object: header, module table, parameter table,
// operation list and engine registers live together, and every module points
// at these registers. Several designs (several plug-in instances) never share
// anything mutable. A Design never moves: hold it in a std::unique_ptr.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "base/messages.h"
#include "design/dlx_format.h"
#include "engine/compiler.h"
#include "network/module.h"
#include "network/registers.h"

namespace morvane {

class Design {
public:
    Design() = default;
    Design(const Design&) = delete;
    Design& operator=(const Design&) = delete;
    ~Design();  // parameters first, then modules

    Module* module(std::size_t index) const { return index < modules.size() ? modules[index].get() : nullptr; }
    std::size_t moduleCount() const { return modules.size(); }

    DesignHeader header;
    EngineRegisters registers;
    ModuleTable modules;
    std::vector<std::unique_ptr<Parameter>> parameters;  // the ParameterTable
    OperationList operations;
    // What the compiler walks and fills.
    CompileTarget network() { return {modules, operations, registers}; }
};

}  // namespace morvane
