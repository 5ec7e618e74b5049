#include "modules/module_classes.h"

#include <algorithm>
#include <atomic>
#include <bit>
#include <cmath>
#include <cstring>
#include <limits>
#include <new>
#include <optional>

#include "base/byte_reader.h"
#include "base/messages.h"
#include "base/relaxed.h"
#include "base/saturating.h"
#include "network/module_catalogue.h"
#include "network/registers.h"

namespace morvane {

namespace {

// The rate changes on the audio thread (a rate the host sets while playing)
// while the parameter thread derives coefficients from it.
std::uint32_t sampleRateOf(const Module& module) {
    if (!module.registers) return 0;
    return loadRelaxed(module.registers->sampleRate);
}

// The VCF keeps its cutoff as a fraction of 44100 Hz; the filter wants it as
// a fraction of the running rate.
float rescaledCutoff(float given, std::uint32_t sampleRate) {
    // 0/0 would be a NaN of unspecified sign; a zero cutoff is simply zero.
    if (sampleRate == 0 && given == 0.0f) return 0.0f;
    long double x = static_cast<long double>(given) / static_cast<long double>(sampleRate);
    x = x * 44100.0L;
    if (x > 1.0L) x = 1.0L;
    return static_cast<float>(x);
}

constexpr long double LnOnePercent = -4.605170185988091L;

// Per-sample factor that shrinks a distance to 1 % after `seconds`.
float timeCoefficient(float seconds, std::uint32_t sampleRate) {
    const long double samples = static_cast<long double>(seconds) * static_cast<long double>(sampleRate);
    if (samples == 0.0L) return 0.0f;  // the limit of the formula: follow at once
    return static_cast<float>(std::exp(LnOnePercent / samples));
}

const float SustainFloor = std::bit_cast<float>(0x378001BEu);  // 1.5259600e-05

// 1 - (1 / (rate / 8)) / (16 x time), never below 0. A division by zero (no
// time, or a rate below 8) would drive the result to minus infinity.
float adsrCoefficient(float time, std::uint32_t sampleRate) {
    const std::uint32_t eighth = sampleRate / 8;
    if (eighth == 0 || time == 0.0f) return 0.0f;  // -0.0 included: it must not flip the sign
    const float perEighth = 1.0f / static_cast<float>(eighth);
    const float scaledTime = 16.0f * time;
    const float fall = perEighth / scaledTime;
    const float coefficient = 1.0f - fall;
    return coefficient < 0.0f ? 0.0f : coefficient;
}

const float DelayTimeLow = std::bit_cast<float>(0x3C23D70Au);   // 0.01
const float DelayTimeHigh = std::bit_cast<float>(0x3F7D70A4u);  // 0.99

// Samples in a stereo line of `milliseconds` at `sampleRate`, formed in 64
// bits so nothing wraps: a time that is negative or NaN gives no line, and a
// product beyond 32 bits gets the longest line a 32-bit product can express.
std::optional<std::uint32_t> delayLineLength(float milliseconds, std::uint32_t sampleRate) {
    if (!(milliseconds >= 0.0f)) return std::nullopt;
    // Any 2^31 ms already exceeds 32 bits at 1 Hz; capping there keeps the
    // product below 2^64.
    const auto wholeMs = static_cast<std::uint64_t>(std::min(milliseconds, 2147483648.0f));
    const std::uint64_t product = wholeMs * sampleRate * 2u;
    if (product > std::numeric_limits<std::uint32_t>::max()) return MaxDelayLineLength;
    return static_cast<std::uint32_t>(product / 1000u);
}

}  // namespace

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
    id = moduleId;
    switches[0] = switch0;
    // Never size a text beyond what the file still holds.
    if (length1 > archive.remaining()) return false;
    text1.assign(length1, '\0');
    if (!archive.bytes(text1.data(), length1)) return false;
    if (length2 > archive.remaining()) return false;
    text2.assign(length2, '\0');
    if (!archive.bytes(text2.data(), length2)) return false;
    text1Length = length1;
    text2Length = length2;
    name = "User Text";
    nameLength = 9;
    return true;
}

// --- OutModule -------------------------------------------------------------

OutModule::OutModule(EngineRegisters* engineRegisters) : Module(engineRegisters) { reset(); }

void OutModule::reset() {
    Module::reset();
    ditherState = 22222;
    errorCurrent = 0.0f;
    errorPrevious = 0.0f;
    const int bits = registers ? registers->outputBits : 0;
    quantiseScale = std::ldexp(1.0f, bits - 1);
    quantiseLsb = 1.0f / quantiseScale;
    ditherGain = quantiseLsb * std::bit_cast<float>(0x37800080u);  // nearest float to 1/65535
    ditherOffset = quantiseLsb * 0.5f;
}

// --- VcfModule -------------------------------------------------------------

VcfModule::VcfModule(EngineRegisters* engineRegisters) : Module(engineRegisters) { reset(); }

float VcfModule::setValue(std::int32_t index, float value) {
    if (index != 0) return Module::setValue(index, value);
    storeSetting(7, value);
    storeRelaxed(cutoffGiven, true);
    Module::setValue(0, rescaledCutoff(value, sampleRateOf(*this)));
    return setting(7);
}

float VcfModule::getValue(std::int32_t index) const { return index == 0 ? setting(7) : Module::getValue(index); }

void VcfModule::reset() {
    Module::reset();
    std::fill(std::begin(leftState), std::end(leftState), 0.0f);
    std::fill(std::begin(rightState), std::end(rightState), 0.0f);
    // A cutoff given while the rate was still unknown follows the rate now.
    // One that only the design file gave stays as the file has it.
    const std::uint32_t rate = sampleRateOf(*this);
    if (loadRelaxed(cutoffGiven) && rate != 0) Module::setValue(0, rescaledCutoff(setting(7), rate));
}

// --- TimeConstantModule ----------------------------------------------------

float TimeConstantModule::setValue(std::int32_t index, float value) {
    const float stored = Module::setValue(index, value);
    if (index == 1 || index == 2) storeSetting(index + 2, timeCoefficient(stored, sampleRateOf(*this)));
    return value;
}

void TimeConstantModule::reset() {
    Module::reset();
    level = 0.0f;
    setValue(1, setting(1));
    setValue(2, setting(2));
}

// --- LfoModule -------------------------------------------------------------

LfoModule::LfoModule(EngineRegisters* engineRegisters) : Module(engineRegisters) { reset(); }

bool LfoModule::load(ByteReader& archive) {
    if (!Module::load(archive)) return false;
    // "Output" is audio while the wave is bipolar; the catalogue says which switch.
    if (Pin* output = pin(3))
        output->kind = pinKindWith(*moduleTypeInfo(static_cast<int>(ModuleType::Lfo)), 3, switches);
    return true;
}

void LfoModule::reset() {
    Module::reset();
    direction = 1;
    phaseCount = 2;
    level = 1.0f;
    countdown = 0;
    step = 0.0f;
    generator = 0;
    // halfPeriod is written by the first segment before anything reads it.
}

// --- AdsrModule ------------------------------------------------------------

float AdsrModule::setValue(std::int32_t index, float value) {
    const float stored = Module::setValue(index, value);
    const std::uint32_t rate = sampleRateOf(*this);
    switch (index) {
    case 1:
        // Signed pattern comparison: -0.0 counts as below the floor.
        if (std::bit_cast<std::int32_t>(stored) < std::bit_cast<std::int32_t>(SustainFloor)) {
            storeSetting(1, SustainFloor);
        }
        break;
    case 2:
        storeRelaxed(attackCoefficient, adsrCoefficient(stored, rate));
        break;
    case 3:
        storeRelaxed(decayCoefficient, adsrCoefficient(stored, rate));
        break;
    case 4:
        storeRelaxed(releaseCoefficient, adsrCoefficient(stored, rate));
        break;
    default:
        break;
    }
    return value;
}

bool AdsrModule::load(ByteReader& archive) {
    if (!Module::load(archive)) return false;
    if (Pin* in = pin(0)) in->kind = pinKindWith(*moduleTypeInfo(static_cast<int>(ModuleType::Adsr)), 0, switches);
    return true;
}

void AdsrModule::reset() {
    Module::reset();
    stage = switchValue(0) != 0 ? AdsrStart : AdsrArmed;
    level = 0.0f;
    gateLevel = 0.0f;
    attackPhase = 0.0f;
    for (int index = 1; index <= 4; ++index) setValue(index, setting(index));
    const std::uint32_t rate = sampleRateOf(*this);
    const float eighth = static_cast<float>(rate / 8);
    gateDecay = 1.0f - 1.25f / eighth;
    const std::uint32_t samplesPerSecondTimesEight = rate * 8u;  // wraps as a 32-bit product
    holdCount = truncateSaturating(static_cast<float>(samplesPerSecondTimesEight) * setting(6));
}

// --- DelayModule -----------------------------------------------------------

DelayModule::~DelayModule() { delete[] buffer; }

float DelayModule::setValue(std::int32_t index, float value) {
    if (index == 0) {
        // Signed pattern comparisons: every negative value, -0.0 and a NaN
        // with the sign bit set are below the range.
        if (std::bit_cast<std::int32_t>(value) < std::bit_cast<std::int32_t>(DelayTimeLow)) value = DelayTimeLow;
        if (std::bit_cast<std::int32_t>(value) > std::bit_cast<std::int32_t>(DelayTimeHigh)) value = DelayTimeHigh;
    }
    return Module::setValue(index, value);
}

void DelayModule::reset() {
    Module::reset();
    const std::uint32_t rate = sampleRateOf(*this);
    if (rate == 0) return;
    const std::optional<std::uint32_t> length = delayLineLength(setting(7), rate);
    if (!length || *length != bufferLength || !buffer) {
        DelayLine line = makeLine(rate);
        reset(line);
        return;
    }
    // The spare words are cleared too: a line of length 0 (and a stereo read
    // at the end of an odd line) reads them.
    if (buffer) std::fill(buffer, buffer + std::size_t{bufferLength} + DelaySpareWords, 0.0f);
    readIndex = 0;
    sendLeft = 0.0f;
    sendRight = 0.0f;
}

DelayLine DelayModule::makeLine(std::uint32_t sampleRate) const {
    DelayLine line;
    const std::optional<std::uint32_t> length = delayLineLength(setting(7), sampleRate);
    if (!length) return line;
    // Value-initialised: the pages are touched here, not on the audio thread.
    line.buffer.reset(new (std::nothrow) float[std::size_t{*length} + DelaySpareWords]());
    if (line.buffer) {
        line.length = *length;
    } else {
        ReportSystemError(DelayLineAllocation);
    }
    return line;
}

void DelayModule::reset(DelayLine& line) {
    Module::reset();
    float* const old = buffer;
    buffer = line.buffer.release();
    line.buffer.reset(old);
    std::swap(bufferLength, line.length);
    readIndex = 0;
    sendLeft = 0.0f;
    sendRight = 0.0f;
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
