// The seven module classes that keep state of their own: they precompute
// coefficients when a setting or the sample rate changes, so that no routine
// evaluates an exponential, and the Delay owns its line.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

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

// Module 1: the output stage's dither generator and quantiser state.
class OutModule final : public Module {
public:
    explicit OutModule(EngineRegisters* registers);
    void reset() override;

    std::int32_t ditherState = 22222;
    std::int32_t ditherPrevious = 0;
    float errorCurrent = 0.0f;
    float errorPrevious = 0.0f;
    float quantiseScale = 0.0f;
    float quantiseLsb = 0.0f;
    float ditherGain = 0.0f;
    float ditherOffset = 0.0f;
    float lastUnquantised = 0.0f;
};

class VcfModule final : public Module {
public:
    explicit VcfModule(EngineRegisters* registers);
    float setValue(std::int32_t index, float value) override;
    float getValue(std::int32_t index) const override;
    void reset() override;

    float leftState[5] = {};  // previous stage input, then stages 1..4
    float rightState[5] = {};
    bool cutoffGiven = false;  // settings[7] came through setValue(0); relaxed atomic access
};

// Env.Fol. and C.Glide: settings 3 and 4 hold the per-sample multipliers of
// the times in settings 1 and 2.
class TimeConstantModule final : public Module {
public:
    using Module::Module;
    float setValue(std::int32_t index, float value) override;
    void reset() override;

    float level = 0.0f;
};

class LfoModule final : public Module {
public:
    explicit LfoModule(EngineRegisters* registers);
    bool load(ByteReader& archive) override;
    void reset() override;

    std::int32_t direction = 1;
    std::uint8_t phaseCount = 2;
    std::int32_t countdown = 0;
    std::int32_t halfPeriod = 0;
    float step = 0.0f;
    float level = 1.0f;
    std::int32_t generator = 0;
};

enum AdsrStage : std::uint8_t {
    AdsrAttack = 0x01,
    AdsrDecay = 0x02,
    AdsrSustain = 0x04,
    AdsrRelease = 0x08,
    AdsrArmed = 0x40,
    AdsrStart = 0x80,
};

class AdsrModule final : public Module {
public:
    using Module::Module;
    float setValue(std::int32_t index, float value) override;
    bool load(ByteReader& archive) override;
    void reset() override;

    std::uint8_t stage = AdsrArmed;
    float level = 0.0f;
    float gateLevel = 0.0f;
    float attackPhase = 0.0f;
    float gateDecay = 0.0f;
    float attackCoefficient = 0.0f;
    float decayCoefficient = 0.0f;
    float releaseCoefficient = 0.0f;
    std::int32_t holdCount = 0;
};

// The line holds bufferLength samples followed by 8 spare floats that take
// the writes running past its end. No line (buffer null) means the routine
// must not touch it. A time below 1 ms (or a rate too low for one sample)
// makes a line of length 0, its spare words alone, which carries each sample
// to the next frame. A negative or NaN time leaves buffer null and
// bufferLength 0, as does a failed allocation. A time whose 32-bit sample
// product would wrap gets MaxDelayLineLength samples instead.
//
// A reset on the audio thread must not allocate: the line it needs is made
// beforehand, on the thread that asks for the reset (makeLine), and handed
// to reset(DelayLine&), which swaps it in and gives the old one back to be
// freed off the audio thread.
struct DelayLine {
    std::unique_ptr<float[]> buffer;  // bufferLength + DelaySpareWords floats, zero; null: no line
    std::uint32_t length = 0;
};

class DelayModule final : public Module {
public:
    using Module::Module;
    ~DelayModule() override;
    float setValue(std::int32_t index, float value) override;
    void reset() override;
    // The line reset() would allocate at `sampleRate` (not 0) for the time
    // the module holds now, already cleared.
    DelayLine makeLine(std::uint32_t sampleRate) const;
    // reset() over the given line, which takes the old one in exchange.
    void reset(DelayLine& line);

    float* buffer = nullptr;
    std::uint32_t bufferLength = 0;
    std::uint32_t writeIndex = 0;
    std::uint32_t readIndex = 0;
    float sendLeft = 0.0f;
    float sendRight = 0.0f;
};

inline constexpr std::uint32_t DelaySpareWords = 8;
// (2^32 - 1) / 1000: the longest line a 32-bit ms x rate x 2 product gives.
inline constexpr std::uint32_t MaxDelayLineLength = 4294967;

// Creates a default-constructed module of the class the type code selects;
// null for a code outside 0..17 or a failed allocation.
Module* newModuleOfType(int typeCode, EngineRegisters* registers);

}  // namespace morvane
