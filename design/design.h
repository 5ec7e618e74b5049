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

#include "design/dlx_format.h"
#include "engine/registers.h"
#include "network/module.h"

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
    std::vector<std::unique_ptr<Module>> modules;        // the ModuleTable
    std::vector<std::unique_ptr<Parameter>> parameters;  // the ParameterTable
    OperationList operations;
    // False for a second load of bytes already reported once: the same
    // design must not show its messages again for every instance.
    bool reportErrors = true;
    // The file the bytes came from, named under the invalid-file message.
    std::string sourcePath;
};

// "This is not a valid DLX-file !", and the file's path on the next line
// when there is one, so a user knows which file.
std::string invalidDesignMessage(const std::string& path);

// The load: header, modules, parameters, links, compile. True when the design
// is loaded and compiled; every failure has shown its message (if reporting).
bool DesignLoader(ByteReader& reader, Design& design);
bool loadDesign(const std::uint8_t* data, std::size_t size, Design& design);

// Steps of the load, exposed for tests.
bool CreateModule(Design& design, std::size_t index, std::uint8_t typeCode);
bool LoadParameter(Design& design, Parameter& parameter, ByteReader& reader);
bool BindTargets(Design& design, Parameter& parameter);
void LinkPins(Design& design);

// Reports through the message sink unless the design is a quiet reload.
void reportInternal(const Design& design, int number);
void reportSystem(const Design& design, int number);
void reportInvalid(const Design& design);

}  // namespace morvane
