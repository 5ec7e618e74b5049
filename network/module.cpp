#include "network/module.h"

#include <bit>
#include <cmath>
#include <cstring>

#include "base/byte_reader.h"
#include "network/module_catalogue.h"

namespace morvane {

namespace {

// Truncation toward zero, then the low 8 bits, as a two's complement integer
// conversion would give them (-1.0 -> 255, 300.0 -> 44). The remainder is
// taken on the float first so that NaN, infinities and values beyond any
// integer type never reach a conversion; those have no low bits and give 0.
std::uint8_t lowByteOfTruncation(float value) {
    if (!std::isfinite(value)) return 0;
    const float wrapped = std::fmod(std::trunc(value), 256.0f);  // exact, in (-256, 256)
    return static_cast<std::uint8_t>(static_cast<int>(wrapped) & 0xFF);
}

}  // namespace

Pin::Pin(Module* pinOwner, PinKind pinKind, const char* pinLabel)
    : owner(pinOwner),
      label(pinLabel ? pinLabel : defaultPinLabel(pinKind)),
      kind(pinKind),
      labelLength(static_cast<std::uint8_t>(std::strlen(label))) {}

Module::Module(EngineRegisters* engineRegisters) : registers(engineRegisters) {}

Module::~Module() = default;

float clampSettingBits(float value) {
    if (std::bit_cast<std::int32_t>(value) > std::bit_cast<std::int32_t>(1.0f)) value = 1.0f;
    if (std::bit_cast<std::uint32_t>(value) > 0x80000000u) value = 0.0f;
    return value;
}

bool Module::postsResets() const { return type == static_cast<std::int8_t>(ModuleType::Lfo); }

float Module::setValue(std::int32_t index, float value) {
    if (index >= 8 && index <= 15) {
        storeSwitch(index - 8, lowByteOfTruncation(value));
        // An LFO restarts its cycle whenever a switch changes. The cycle is
        // the audio thread's, which restarts it before its next block.
        if (postsResets()) postReset();
        return value;
    }
    if (index >= 0 && index <= 7) {
        const float clamped = clampSettingBits(value);
        storeSetting(index, clamped);
        return clamped;
    }
    return value;
}

float Module::getValue(std::int32_t index) const {
    if (index >= 8 && index <= 15) return static_cast<float>(switchValue(index - 8));
    if (index >= 0 && index <= 7) return setting(index);
    return 0.0f;
}

void Module::reset() {
    for (auto& slot : pins) {
        if (!slot) break;
        slot->value = 0.0f;
        slot->valueRight = 0.0f;
    }
}

int Module::pinCount() const {
    int count = 0;
    while (count < 8 && pins[count]) ++count;
    return count;
}

void Module::initialise(std::int8_t moduleType, std::uint16_t moduleId) {
    id = moduleId;
    type = moduleType;
    const ModuleTypeInfo* info = moduleTypeInfo(moduleType);
    // The user text names itself in its own load and has no pins.
    if (!info || info->type == ModuleType::UserText) return;
    name = info->name;
    nameLength = static_cast<std::uint8_t>(std::strlen(info->name));

    // A second load starts from fresh pins: no value or wire of the first.
    const int count = info->pinCount < 8 ? info->pinCount : 8;
    for (int slot = 0; slot < 8; ++slot) {
        if (slot < count) {
            pinStorage_[slot] = Pin(this, info->pins[slot].kind, info->pins[slot].label);
            pins[slot] = &pinStorage_[slot];
        } else {
            pins[slot] = nullptr;
        }
    }
}

bool Module::load(ByteReader& archive) {
    std::uint16_t moduleId = 0;
    if (!archive.u16(moduleId)) return false;
    initialise(type, moduleId);
    // Every pin of the type must exist: the link pairs are read per pin.
    if (const ModuleTypeInfo* info = moduleTypeInfo(type); info && pinCount() != info->pinCount) return false;
    if (!archive.skip(16)) return false;  // the rectangle of the design tool
    for (int k = 0; k < 8; ++k) {
        if (!archive.f32(settings[k]) || !archive.u8(switches[k])) return false;
    }
    for (auto& slot : pins) {
        if (!slot) break;
        if (!archive.u8(slot->linkPin) || !archive.u8(slot->linkModule)) return false;
    }
    return true;
}

}  // namespace morvane
