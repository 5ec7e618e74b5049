#include <algorithm>
#include <new>

#include "design/loader.h"
#include "engine/compiler.h"
#include "modules/module_classes.h"
#include "network/module_catalogue.h"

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

void invalid(Problems& problems) { problems.push_back({Problem::Kind::InvalidDesign, 0}); }
void systemFailed(Problems& problems) { problems.push_back({Problem::Kind::SystemError, SystemCallFailed}); }

bool loadBody(ByteReader& reader, Design& design, Problems& problems) {
    const HeaderResult header = readHeader(reader, design.header);
    if (header != HeaderResult::Ok) {
        invalid(problems);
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
        systemFailed(problems);
        return false;
    }
    // The list stays empty until the compiler fills it, so a design that
    // fails below can never run triples it does not have.
    design.registers.operationCount = 0;

    for (std::size_t i = 0; i < moduleCount; ++i) {
        std::uint8_t typeCode = 0;
        if (!reader.u8(typeCode)) {
            invalid(problems);
            return false;
        }
        if (!CreateModule(design, i, typeCode, problems)) return false;
        Module& module = *design.modules[i];
        module.type = static_cast<std::int8_t>(typeCode);
        if (!module.load(reader)) {
            invalid(problems);
            return false;
        }
    }

    for (std::size_t i = 0; i < parameterCount; ++i) {
        design.parameters[i].reset(new (std::nothrow) Parameter());
        if (!design.parameters[i]) {
            systemFailed(problems);
            return false;
        }
        if (!LoadParameter(design, *design.parameters[i], reader, problems)) {
            invalid(problems);
            return false;
        }
    }

    if (!wiresValid(design)) {
        invalid(problems);
        return false;
    }
    LinkPins(design);
    return finishNetwork(design.network(), problems);
}

}  // namespace

Design::~Design() {
    // Parameters point at modules: they go first.
    parameters.clear();
    modules.clear();
}

bool CreateModule(Design& design, std::size_t index, std::uint8_t typeCode, Problems& problems) {
    const int code = static_cast<std::int8_t>(typeCode);
    Module* created = nullptr;
    if (code >= 0 && code < ModuleTypeCount) created = newModuleOfType(code, &design.registers);
    if (created != nullptr && index < design.modules.size()) {
        design.modules[index].reset(created);
        return true;
    }
    delete created;
    systemFailed(problems);
    return false;
}

bool LoadParameter(Design& design, Parameter& parameter, ByteReader& reader, Problems& problems) {
    if (!readParameter(reader, parameter)) return false;
    if (!BindTargets(design, parameter)) problems.push_back({Problem::Kind::InternalError, ParameterNotBound});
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

bool DesignLoader(ByteReader& reader, Design& design, Problems& problems) {
    try {
        return loadBody(reader, design, problems);
    } catch (const std::bad_alloc&) {
        // A pin or text that cannot be allocated ends the load like a
        // module that cannot be.
        systemFailed(problems);
        return false;
    }
}

bool loadDesign(const std::uint8_t* data, std::size_t size, Design& design, Problems& problems) {
    ByteReader reader(data, size);
    if (!DesignLoader(reader, design, problems)) return false;
    design.registers.outputBits = 16;
    return true;
}

bool loadDesign(const std::uint8_t* data, std::size_t size, Design& design, const std::string& sourcePath) {
    Problems problems;
    const bool loaded = loadDesign(data, size, design, problems);
    showProblems(problems, sourcePath);
    return loaded;
}

}  // namespace morvane
