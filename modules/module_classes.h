// The module factory, and User Text's class. The classes that keep state of
// their own live with their families (delay.h, filter.h, envelopes.h,
// lfo.h, and OUT's in output_stage.h), included here for the factory's
// callers.
#pragma once

#include <cstdint>
#include <string>

#include "modules/delay.h"
#include "modules/envelopes.h"
#include "modules/filter.h"
#include "modules/lfo.h"
#include "modules/output_stage.h"
#include "network/module.h"
#include "network/module_catalogue.h"

namespace morvane {

class UserTextModule final : public Module {
public:
    using Module::Module;
    bool load(ByteReader& archive) override;

    std::string text1;
    std::string text2;
    std::uint16_t text1Length = 0;
    std::uint16_t text2Length = 0;
};

// Creates a default-constructed module of the class the type code selects;
// null for a code outside 0..17 or a failed allocation.
Module* newModuleOfType(int typeCode, EngineRegisters* registers);

}  // namespace morvane
