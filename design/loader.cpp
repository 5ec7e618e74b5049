#include <algorithm>
#include <new>

#include "design/design.h"
#include "engine/compiler.h"
#include "network/module_catalogue.h"
#include "shell/messages.h"

namespace morvane {
namespace {

// Room of the operation list. A network without wire loops places at most
// one triple per pin (an output pin it emits on, or an OUT input it arrives
// at), so 63 modules x 8 pins x 3 words is all any runnable design can use;
// a header asking for more gets no more than that.
constexpr std::int32_t MaxOperationWords = static_cast<std::int32_t>(MaxTableEntries) * 8 * 3;

constexpr std::uint8_t HighestValueIndex = 15;
constexpr std::uint8_t MaxTargets = 4;

// Every wire end must name a module of the table and a slot of it that
// holds a pin; anything else would send LinkPins or the walk out of bounds.
bool wiresValid(const Design& design) {
    for (const auto& module : design.modules) {
        if (!module) continue;
        for (const auto& pin : module->pins) {
            if (!pin || pin->linkPin == Unconnected) continue;
            const Module* far = design.module(pin->linkModule);
            if (far == nullptr || pin->linkPin > 7 || far->pin(pin->linkPin) == nullptr) return false;
        }
    }
    return true;
}

bool loadBody(ByteReader& reader, Design& design) {
    const HeaderResult header = readHeader(reader, design.header);
    if (header != HeaderResult::Ok) {
        reportInvalid(design);
        return false;
    }

    const std::size_t moduleCount = design.header.moduleCount;
    const std::size_t parameterCount = design.header.parameterCount;
    try {
        design.modules.clear();
        design.modules.resize(moduleCount);
        design.parameters.clear();
        design.parameters.resize(parameterCount);
        reserveOperations(design.operations, std::min(design.header.operationCount, MaxOperationWords));
    } catch (const std::bad_alloc&) {
        reportSystem(design, SystemCallFailed);
        return false;
    }
    // The list stays empty until the compiler fills it, so a design that
    // fails below can never run triples it does not have.
    design.registers.operationCount = 0;

    for (std::size_t i = 0; i < moduleCount; ++i) {
        std::uint8_t typeCode = 0;
        if (!reader.u8(typeCode)) {
            reportInvalid(design);
            return false;
        }
        if (!CreateModule(design, i, typeCode)) return false;
        Module& module = *design.modules[i];
        module.type = static_cast<std::int8_t>(typeCode);
        if (!module.load(reader)) {
            reportInvalid(design);
            return false;
        }
    }

    for (std::size_t i = 0; i < parameterCount; ++i) {
        design.parameters[i].reset(new (std::nothrow) Parameter());
        if (!design.parameters[i]) {
            reportSystem(design, SystemCallFailed);
            return false;
        }
        if (!LoadParameter(design, *design.parameters[i], reader)) {
            reportInvalid(design);
            return false;
        }
    }

    if (!wiresValid(design)) {
        reportInvalid(design);
        return false;
    }
    LinkPins(design);
    return finishNetwork(design);
}

}  // namespace

Design::~Design() {
    // Parameters point at modules: they go first.
    parameters.clear();
    modules.clear();
}

void reportInternal(const Design& design, int number) {
    if (design.reportErrors) ReportInternalError(number);
}

void reportSystem(const Design& design, int number) {
    if (design.reportErrors) ReportSystemError(number);
}

std::string invalidDesignMessage(const std::string& path) {
    std::string text = InvalidDesignText;
    if (!path.empty()) text += "\n" + path;
    return text;
}

void reportInvalid(const Design& design) {
    if (design.reportErrors) ShowMessage(invalidDesignMessage(design.sourcePath).c_str(), MessageStyleOk);
}

bool CreateModule(Design& design, std::size_t index, std::uint8_t typeCode) {
    const int code = static_cast<std::int8_t>(typeCode);
    Module* created = nullptr;
    if (code >= 0 && code < ModuleTypeCount) created = newModuleOfType(code, &design.registers);
    if (created != nullptr && index < design.modules.size()) {
        design.modules[index].reset(created);
        return true;
    }
    delete created;
    reportSystem(design, SystemCallFailed);
    return false;
}

bool LoadParameter(Design& design, Parameter& parameter, ByteReader& reader) {
    if (!readParameter(reader, parameter)) return false;
    if (!BindTargets(design, parameter)) reportInternal(design, ParameterNotBound);
    return true;
}

bool BindTargets(Design& design, Parameter& parameter) {
    const std::uint8_t wanted = parameter.targetCount;
    // A record may claim more targets than there are entries; the rest can
    // never be bound, and nothing may drive past the four entries.
    if (parameter.targetCount > MaxTargets) parameter.targetCount = MaxTargets;

    unsigned matches = 0;
    for (const auto& module : design.modules) {
        if (!module) continue;
        for (std::uint8_t t = 0; t < parameter.targetCount; ++t) {
            // An index above 15 addresses neither a setting nor a switch:
            // such a target is left unbound and never driven.
            if (parameter.targetIndex[t] > HighestValueIndex) continue;
            if (module->type < 0 || module->type != parameter.targetType[t]) continue;
            if (module->id != parameter.targetId[t]) continue;
            parameter.targets[t] = module.get();
            ++matches;
        }
    }
    return matches == wanted;
}

void LinkPins(Design& design) {
    for (const auto& module : design.modules) {
        if (!module) continue;
        for (const auto& pin : module->pins) {
            if (!pin || pin->linkPin == Unconnected) continue;
            const Module* far = design.module(pin->linkModule);
            pin->link = far != nullptr && pin->linkPin <= 7 ? far->pin(pin->linkPin) : nullptr;
        }
    }
}

bool DesignLoader(ByteReader& reader, Design& design) {
    try {
        return loadBody(reader, design);
    } catch (const std::bad_alloc&) {
        // A pin or text that cannot be allocated ends the load like a
        // module that cannot be.
        reportSystem(design, SystemCallFailed);
        return false;
    }
}

bool loadDesign(const std::uint8_t* data, std::size_t size, Design& design) {
    ByteReader reader(data, size);
    if (!DesignLoader(reader, design)) return false;
    design.registers.outputBits = 16;
    return true;
}

}  // namespace morvane
