#include "values/parameter_info.h"

#include <charconv>
#include <cmath>
#include <limits>
#include <string_view>

#include "base/relaxed.h"
#include "values/value_text.h"

namespace morvane {
namespace {

constexpr std::uint8_t KindBits = 0x7f;

struct KindRange {
    ValueUnit unit;
    float minimum;  // of a kind without the Bipolar flag
    float maximum;
};

KindRange rangeOf(std::uint8_t kind) {
    switch (kind & KindBits) {
    case Percent:
        return {ValueUnit::Percent, 0.0f, 100.0f};
    case Plain:
        return {ValueUnit::None, 0.0f, 1.0f};
    case Attenuation:
        return {ValueUnit::Decibel, SilenceDecibels, 0.0f};
    case Frequency:
        return {ValueUnit::Hertz, 0.0f, 22050.0f};
    case Milliseconds:
        return {ValueUnit::Milliseconds, 0.0f, 1000.0f};
    case Rate:
        return {ValueUnit::Hertz, 0.0f, 1000.0f};
    case Gain:
        return {ValueUnit::Decibel, SilenceDecibels, 12.0f};
    case DelayTime:
        return {ValueUnit::Milliseconds, 0.0f, 8000.0f};
    case Times8:
        return {ValueUnit::None, 0.0f, 8.0f};
    default:
        return {ValueUnit::None, 0.0f, 1.0f};
    }
}

bool knownKind(std::uint8_t kind) { return (kind & KindBits) <= Times8; }

bool decibelKind(std::uint8_t kind) {
    const std::uint8_t k = kind & KindBits;
    return k == Attenuation || k == Gain;
}

// The number at the front of a display text, read as the nearest float.
float leadingNumber(const std::string& text) {
    float n = 0.0f;
    const char* end = text.data() + text.size();
    const auto result = std::from_chars(text.data(), end, n);
    return result.ec == std::errc{} ? n : 0.0f;
}

}  // namespace

int listEntrySlots(const Parameter& p) {
    const int count = p.entryCount() == 1 ? 2 : p.entryCount();
    return count < 1 ? 1 : count;
}

float listEntryValue(int k) { return (static_cast<float>(k) + 0.5f) * 0.1f; }

float numberOfValue(const Parameter& p, float value) {
    if (p.isList()) {
        Parameter probe;
        probe.mode = p.mode;
        probe.invertMask = p.invertMask;
        probe.value = value;
        return static_cast<float>(listEntryIndex(probe));
    }
    const std::uint8_t kind = p.valueKind;
    // A value that is no finite number (a crafted design) shows as no
    // number at all: it stands at the end of the range it leans to.
    if (!std::isfinite(value)) {
        const KindRange range = rangeOf(kind);
        return value > 0.0f ? range.maximum : range.minimum;
    }
    if (!knownKind(kind)) return value;
    // The display takes the kind byte whole and shows a flagged one as an
    // error: the number of the kind without its flag is the one to type.
    const std::string shown = formatValue(value, kind & KindBits);
    if (decibelKind(kind)) {
        if (shown.rfind("--", 0) == 0) return SilenceDecibels;
        const float n = leadingNumber(shown);
        return n < SilenceDecibels ? SilenceDecibels : n;
    }
    const float n = leadingNumber(shown);
    return std::isfinite(n) ? n : value > 0.0f ? std::numeric_limits<float>::max() : -std::numeric_limits<float>::max();
}

float valueOfNumber(const Parameter& p, float number) {
    if (p.isList()) {
        const int last = listEntrySlots(p) - 1;
        // NaN and anything below the first entry take the first.
        int k = 0;
        if (number >= static_cast<float>(last)) {
            k = last;
        } else if (number > 0.0f) {
            k = static_cast<int>(std::lround(number));
        }
        return listEntryValue(k);
    }
    const std::uint8_t kind = p.valueKind;
    if (!knownKind(kind)) return number;
    if (std::isnan(number)) return valueOfNumber(0.0f, kind);
    if (decibelKind(kind) && number <= SilenceDecibels) return 0.0f;  // as typing "--"
    return valueOfNumber(number, kind);
}

ParameterInfo describeParameter(const Parameter& p) {
    ParameterInfo info;
    info.name = p.name;
    info.valueKind = p.valueKind;
    info.defaultValue = loadRelaxed(p.value);
    info.defaultNumber = numberOfValue(p, info.defaultValue);
    if (p.isList()) {
        info.list = true;
        const int slots = listEntrySlots(p);
        for (int k = 0; k < slots; ++k) info.entries.push_back(listEntryText(p, k));
        info.minimum = 0.0f;
        info.maximum = static_cast<float>(slots - 1);
        return info;
    }
    const KindRange range = rangeOf(p.valueKind);
    info.unit = range.unit;
    info.minimum = range.minimum;
    info.maximum = range.maximum;
    info.raw = !knownKind(p.valueKind);
    // With the flag, typed entry keeps negative values down to -1.
    if ((p.valueKind & Bipolar) != 0 && !info.raw && !decibelKind(p.valueKind)) info.minimum = -range.maximum;
    return info;
}

}  // namespace morvane
