// The eighteen module types: code, name, class and pins, as one table.
#pragma once

#include <cstdint>

#include "network/module.h"

namespace morvane {

enum class ModuleType : std::int8_t {
    In = 0, Out = 1, Vcf = 2, EnvFol = 3, CLSplit = 4, CGlide = 5, Lfo = 6, UserText = 7, CMixer = 8,
    Vca = 9, Adsr = 10, VuMeter = 11, Delay = 12, ALSplit = 13, StSplit = 14, StReunify = 15,
    Convert = 16, CAdjust = 17,
};

inline constexpr int ModuleTypeCount = 18;

enum class ModuleClass : std::uint8_t { Plain, UserText, Out, Vcf, TimeConstant, Lfo, Adsr, Delay };

struct PinSpec {
    PinKind kind;
    const char* label;  // null: the kind's default label
};

struct ModuleTypeInfo {
    ModuleType type;
    const char* name;
    ModuleClass moduleClass;
    std::uint8_t pinCount;
    PinSpec pins[8];
};

// Null for a code outside 0..17.
const ModuleTypeInfo* moduleTypeInfo(int typeCode);

// Creates a default-constructed module of the class the type code selects;
// null for a code outside 0..17 or a failed allocation.
Module* newModuleOfType(int typeCode, EngineRegisters* registers);

}  // namespace morvane
