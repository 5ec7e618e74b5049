#include "network/module_catalogue.h"

#include <new>

#include "network/module_classes.h"

namespace morvane {

namespace {

// Pin of the given kind; without a label it takes the kind's default
// ("In", "Out", "Ctrl. In", "Ctrl. Out").
constexpr PinSpec audioIn(const char* label = nullptr) { return {PinKind::AudioIn, label}; }
constexpr PinSpec audioOut(const char* label = nullptr) { return {PinKind::AudioOut, label}; }
constexpr PinSpec controlIn(const char* label = nullptr) { return {PinKind::ControlIn, label}; }
constexpr PinSpec controlOut(const char* label = nullptr) { return {PinKind::ControlOut, label}; }

using enum ModuleType;
using C = ModuleClass;

// One row per type code, pins listed in slot order.
constexpr ModuleTypeInfo catalogue[ModuleTypeCount] = {
    {In, "IN", C::Plain, 8,
     {audioOut("0"), audioOut("1"), audioOut("2"), audioOut("3"), audioOut("4"), audioOut("5"), audioOut("6"),
      audioOut("7")}},
    {Out, "OUT", C::Out, 8,
     {audioIn("1"), audioIn("2"), audioIn("3"), audioIn("4"), audioIn("5"), audioIn("6"), audioIn("7"),
      audioIn("8")}},
    {Vcf, "VCF", C::Vcf, 4, {audioIn(), audioOut(), controlIn("Frequency"), controlIn("Q")}},
    {EnvFol, "Env.Fol.", C::TimeConstant, 2, {audioIn(), controlOut("Envelope")}},
    {CLSplit, "C.L.Split", C::Plain, 8,
     {controlIn("Input"), controlOut("Out 1"), controlOut("Out 2"), controlOut("Out 3"), controlOut("Out 4"),
      controlOut("Out 5"), controlOut("Out 6"), controlOut("Out 7")}},
    {CGlide, "C.Glide", C::TimeConstant, 2, {controlIn("Hard In"), controlOut("Soft Out")}},
    // Initialise builds "Output" first but stores it in slot 3.
    {Lfo, "LFO", C::Lfo, 4,
     {controlIn("Frequency"), controlIn("Duty Cycle"), controlIn("Amplitude"), controlOut("Output")}},
    // Named by its own load, which builds no pins.
    {UserText, "User Text", C::UserText, 0, {}},
    {CMixer, "C.Mixer", C::Plain, 8,
     {controlIn("In 1"), controlIn("In 2"), controlIn("In 3"), controlIn("In 4"), controlIn("In 5"),
      controlIn("In 6"), controlIn("In 7"), controlOut("Output")}},
    {Vca, "VCA", C::Plain, 4, {audioIn(), audioOut(), controlIn("Vol.Left/Both"), controlIn("Vol.Right")}},
    {Adsr, "ADSR", C::Adsr, 2, {audioIn(), controlOut("Envelope")}},
    {VuMeter, "VU Meter", C::Plain, 2, {controlIn("In"), controlOut("Thru")}},
    {Delay, "Delay", C::Delay, 6,
     {audioIn(), audioOut(), controlIn("Time"), controlIn("Feedback"), audioIn("Return"), audioOut("Send")}},
    {ALSplit, "A.L.Split", C::Plain, 8,
     {audioIn("Input"), audioOut("Out 1"), audioOut("Out 2"), audioOut("Out 3"), audioOut("Out 4"),
      audioOut("Out 5"), audioOut("Out 6"), audioOut("Out 7")}},
    {StSplit, "St.Split", C::Plain, 3, {audioIn("Stereo In"), audioOut("Out Left"), audioOut("Out Right")}},
    {StReunify, "St.Reunify", C::Plain, 3, {audioIn("In Left"), audioIn("In Right"), audioOut("Stereo Out")}},
    {Convert, "Convert", C::Plain, 3, {audioIn("Audio In"), controlOut("Left Out"), controlOut("Right Out")}},
    {CAdjust, "C.Adjust", C::Plain, 2, {controlIn("In"), controlOut("Out")}},
};

constexpr bool rowsInCodeOrder() {
    for (int code = 0; code < ModuleTypeCount; ++code) {
        if (static_cast<int>(catalogue[code].type) != code) return false;
    }
    return true;
}
static_assert(rowsInCodeOrder(), "catalogue rows must sit at their type code");

}  // namespace

const ModuleTypeInfo* moduleTypeInfo(int typeCode) {
    if (typeCode < 0 || typeCode >= ModuleTypeCount) return nullptr;
    return &catalogue[typeCode];
}

Module* newModuleOfType(int typeCode, EngineRegisters* registers) {
    const ModuleTypeInfo* info = moduleTypeInfo(typeCode);
    if (!info) return nullptr;
    switch (info->moduleClass) {
    case C::Plain: return new (std::nothrow) Module(registers);
    case C::UserText: return new (std::nothrow) UserTextModule(registers);
    case C::Out: return new (std::nothrow) OutModule(registers);
    case C::Vcf: return new (std::nothrow) VcfModule(registers);
    case C::TimeConstant: return new (std::nothrow) TimeConstantModule(registers);
    case C::Lfo: return new (std::nothrow) LfoModule(registers);
    case C::Adsr: return new (std::nothrow) AdsrModule(registers);
    case C::Delay: return new (std::nothrow) DelayModule(registers);
    }
    return nullptr;
}

}  // namespace morvane
