// design/ is the loaded design: the Design object (here), the DLX format,
// its loader and writer, and parameter routing. It stands on engine/ and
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

    // False for a second load of bytes already reported once: the same
    // design must not show its messages again for every instance.
    bool reportErrors = true;
    // The file the bytes came from, named under the invalid-file message.
    std::string sourcePath;
};

// The load: header, modules, parameters, links, compile. True when the design
// is loaded and compiled. Nothing is shown: every failure, and every flaw the
// load goes on past, is appended to `problems` in the order met.
bool DesignLoader(ByteReader& reader, Design& design, Problems& problems);
bool loadDesign(const std::uint8_t* data, std::size_t size, Design& design, Problems& problems);
// The same load, then its problems shown through the message sink unless the
// design is a quiet reload.
bool loadDesign(const std::uint8_t* data, std::size_t size, Design& design);

// Steps of the load, exposed for tests.
bool CreateModule(Design& design, std::size_t index, std::uint8_t typeCode, Problems& problems);
bool LoadParameter(Design& design, Parameter& parameter, ByteReader& reader, Problems& problems);
bool BindTargets(Design& design, Parameter& parameter);
void LinkPins(Design& design);

}  // namespace morvane
