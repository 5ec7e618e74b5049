/*
 * Builds module objects by type code and fills a User Text module from its archived form. The
 * factory asks the catalogue which class a code stands for and hands the caller a fresh object to
 * own. UserTextModule::load then reads a fixed header and the two texts whose lengths that header
 * gives, and reports a short archive by returning false.
 */
#include "modules/module_classes.h"

#include <cstdint>
#include <new>

#include "base/byte_reader.h"
#include "network/module_catalogue.h"

namespace morvane {

// --- UserTextModule --------------------------------------------------------

bool UserTextModule::load(ByteReader& archive) {
    std::uint16_t moduleId = 0;
    std::uint8_t switch0 = 0;
    std::uint16_t length1 = 0;
    std::uint16_t length2 = 0;
    if (!archive.u16(moduleId) || !archive.skip(16) || !archive.u8(switch0) || !archive.u16(length1) ||
        !archive.u16(length2)) {
        return false;
    }
    // Nothing changes until the whole header is read; a failure in the texts below returns with
    // these already set.
    id = moduleId;
    switches[0] = switch0;
    // Never size a text beyond what the file still holds.
    if (length1 > archive.remaining()) return false;
    text1.assign(length1, '\0');
    if (!archive.bytes(text1.data(), length1)) return false;
    // Measured after text1 is consumed: with 15 bytes left and lengths 10 and 8, the first check
    // passes and this one fails on 5.
    if (length2 > archive.remaining()) return false;
    text2.assign(length2, '\0');
    if (!archive.bytes(text2.data(), length2)) return false;
    text1Length = length1;
    text2Length = length2;
    name = "User Text";
    nameLength = 9;
    return true;
}

Module* newModuleOfType(int typeCode, EngineRegisters* registers) {
    const ModuleTypeInfo* info = moduleTypeInfo(typeCode);
    if (!info) return nullptr;
    switch (info->moduleClass) {
    case ModuleClass::Plain:
        return new (std::nothrow) Module(registers);
    case ModuleClass::UserText:
        return new (std::nothrow) UserTextModule(registers);
    case ModuleClass::Out:
        return new (std::nothrow) OutModule(registers);
    case ModuleClass::Vcf:
        return new (std::nothrow) VcfModule(registers);
    case ModuleClass::TimeConstant:
        return new (std::nothrow) TimeConstantModule(registers);
    case ModuleClass::Lfo:
        return new (std::nothrow) LfoModule(registers);
    case ModuleClass::Adsr:
        return new (std::nothrow) AdsrModule(registers);
    case ModuleClass::Delay:
        return new (std::nothrow) DelayModule(registers);
    }
    return nullptr;
}

}  // namespace morvane
