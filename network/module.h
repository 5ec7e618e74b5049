// network/ is the effect network as data: modules and pins (here), the
// catalogue of the eighteen types, and the engine registers with the
// operation list (registers.h). It stands on values/ and base/.
//
// A module is one node of the effect network: up to eight pins, eight
// settings (floats, indices 0..7) and eight switches (bytes, indices 8..15).
// The host's parameter thread writes settings and switches while the audio
// thread reads them, so both sides go through single relaxed atomic words.
// Pins and the running state of the classes belong to the audio thread: the
// routine of the feeding module writes its result straight into the value
// words of the input pin it is wired to, and a parameter change that must
// restart a module only posts the reset for the audio thread to carry out.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <vector>

#include "base/relaxed.h"

namespace morvane {

struct EngineRegisters;
class ByteReader;
class Module;

enum class PinKind : std::uint8_t { AudioIn = 0, AudioOut = 1, ControlIn = 2, ControlOut = 3 };

inline constexpr std::uint8_t Unconnected = 255;

// The bytes are ordered so that a pin takes 40 bytes, not 48: a module's
// pins sit side by side inside it, and fewer cache lines hold them.
struct Pin {
    Pin() = default;
    Pin(Module* owner, PinKind kind, const char* label = nullptr);

    Module* owner = nullptr;
    float value = 0.0f;       // mono or left
    float valueRight = 0.0f;  // right, when the signal is stereo
    const char* label = nullptr;
    Pin* link = nullptr;
    PinKind kind = PinKind::AudioIn;
    std::uint8_t labelLength = 0;
    std::uint8_t linkModule = 0;
    std::uint8_t linkPin = Unconnected;
};
static_assert(sizeof(Pin) <= 40);

// Bit of Module::flags: emitted once through a control input.
inline constexpr std::uint8_t ModuleCompiled = 0x08;

class Module {
public:
    explicit Module(EngineRegisters* registers);
    virtual ~Module();
    Module(const Module&) = delete;
    Module& operator=(const Module&) = delete;

    // index 0..7: setting, clamped to [0, 1] on its bit pattern;
    // index 8..15: switch, truncated to a byte. Other indices are ignored.
    virtual float setValue(std::int32_t index, float value);
    virtual float getValue(std::int32_t index) const;
    // Reads the module's record; false when the file ends inside it.
    virtual bool load(ByteReader& archive);
    // Clears the pin values; classes also recompute their coefficients.
    virtual void reset();

    // Gives the module its type's name and builds its pins.
    void initialise(std::int8_t type, std::uint16_t id);

    float setting(int index) const { return loadRelaxed(settings[index]); }
    void storeSetting(int index, float value) { storeRelaxed(settings[index], value); }
    std::uint8_t switchValue(int slot) const { return loadRelaxed(switches[slot]); }
    void storeSwitch(int slot, std::uint8_t value) { storeRelaxed(switches[slot], value); }

    // A reset asked for by the parameter thread. The audio thread takes it
    // at the start of its next callback: true once per posting, clearing it.
    void postReset() { resetPosted_.store(true, std::memory_order_relaxed); }
    // Whether setValue() may post one: only the audio thread's look-out
    // needs to know, so it watches these modules alone.
    bool postsResets() const;
    bool takePostedReset() {
        return resetPosted_.load(std::memory_order_relaxed) && resetPosted_.exchange(false, std::memory_order_relaxed);
    }

    Pin* pin(int slot) const { return pins[slot]; }
    bool linked(int slot) const { return pins[slot] && pins[slot]->link != nullptr; }
    int pinCount() const;

    EngineRegisters* const registers;
    std::uint8_t flags = 0;
    std::int8_t type = -1;
    std::uint16_t id = 0;
    const char* name = nullptr;
    std::uint8_t nameLength = 0;
    // Slots 0..pinCount()-1 point into pinStorage_, the rest are null. The
    // pins live inside the module, so one module and its pins are one
    // allocation and the block's pin values share its cache lines.
    Pin* pins[8] = {};
    alignas(4) float settings[8] = {};
    std::uint8_t switches[8] = {};

private:
    std::atomic<bool> resetPosted_{false};
    Pin pinStorage_[8];
};

// A design's modules by index; a slot may be empty.
using ModuleTable = std::vector<std::unique_ptr<Module>>;

// The setting clamp: above 1.0 gives 1.0, any negative value but -0.0
// gives 0, NaN goes by its sign bit. Decided on the bit pattern.
float clampSettingBits(float value);

}  // namespace morvane
