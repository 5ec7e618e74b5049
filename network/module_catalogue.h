// The eighteen module types as one table: code, name, class and pins, and
// what each setting and switch a type uses means. The loader builds modules
// from it; the dlx tool takes its pin labels, its JSON names for settings and
// switches and its module reference from the same rows.
#pragma once

#include <cstdint>

#include "network/module.h"

namespace morvane {

enum class ModuleType : std::int8_t {
    In = 0,
    Out = 1,
    Vcf = 2,
    EnvFol = 3,
    CLSplit = 4,
    CGlide = 5,
    Lfo = 6,
    UserText = 7,
    CMixer = 8,
    Vca = 9,
    Adsr = 10,
    VuMeter = 11,
    Delay = 12,
    ALSplit = 13,
    StSplit = 14,
    StReunify = 15,
    Convert = 16,
    CAdjust = 17,
};

inline constexpr int ModuleTypeCount = 18;

enum class ModuleClass : std::uint8_t { Plain, UserText, Out, Vcf, TimeConstant, Lfo, Adsr, Delay };

struct PinEntry {
    PinKind kind;
    const char* label;  // null: the kind's default label
};

// A setting or switch slot that a type uses. Slots a type does not list are
// unused, scratch or derived (the row's note says which).
struct SlotInfo {
    std::uint8_t slot;                    // 0..7 (a switch at slot k is addressed as index 8 + k)
    const char* name;                     // lower-case and hyphenated: the design JSON's key
    const char* description;              // one line
    const char* range;                    // unit and range
    const char* const* values = nullptr;  // switch positions by name, from 0; null: a plain number
    std::uint8_t valueCount = 0;
};

struct SlotList {
    const SlotInfo* items = nullptr;
    std::uint8_t count = 0;
};

struct ModuleTypeInfo {
    ModuleType type;
    const char* name;
    ModuleClass moduleClass;
    std::uint8_t pinCount;
    PinEntry pins[8];
    const char* summary;  // one line
    SlotList settings;
    SlotList switches;
    const char* note = nullptr;  // about slots not listed and pins that change kind
    // A pin whose kind turns from audio to control or back when the switch
    // in `kindSwitch` holds exactly 1 (-1: none).
    std::int8_t kindPin = -1;
    std::uint8_t kindSwitch = 0;
};

// Null for a code outside 0..17.
const ModuleTypeInfo* moduleTypeInfo(int typeCode);

// The label of a pin built without one: "In", "Out", "Ctrl. In", "Ctrl. Out".
const char* defaultPinLabel(PinKind kind);
inline const char* pinLabel(const PinEntry& pin) { return pin.label ? pin.label : defaultPinLabel(pin.kind); }

// The entry of a list for one slot; null when the type does not use it.
const SlotInfo* slotAt(const SlotList& list, int slot);

// The kind of pin `slot` of a module of this type with these switches.
PinKind pinKindWith(const ModuleTypeInfo& info, int slot, const std::uint8_t* switches);

}  // namespace morvane
