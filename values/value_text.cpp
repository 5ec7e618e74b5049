#include "values/value_text.h"

#include <algorithm>
#include <atomic>
#include <bit>
#include <charconv>
#include <cmath>
#include <limits>
#include <string_view>

#include "base/messages.h"
#include "base/relaxed.h"

namespace morvane {
namespace {

constexpr std::uint8_t KindBits = 0x7f;
constexpr std::uint8_t LastKind = Times8;

// 6 / ln 2 as a float: 6 dB stand for a factor of 2.
constexpr float DbPerNeper = 8.65617f;
// Close to ln 2 / 6: the single-precision 0.115524 held as a double
// (0.11552400141954422) for text entry.
constexpr double NeperPerDb = static_cast<double>(0.115524f);
static_assert(NeperPerDb == 0.11552400141954422);
// Below this (compared as signed bit patterns, so every negative value too)
// a level shows as "-- db".
constexpr std::int32_t SilenceBits = 0x358637bd;  // nearest float to 1e-6

constexpr float PercentStep = 0.01f;
constexpr float FrequencyStep = 1.0f / 22050.0f;
constexpr float MillisecondStep = 0.001f;
constexpr float DelayStep = 0.000125f;
constexpr float DigitWeight = 0.1f;

// printf's "%#1.Nf" without printf: fixed notation, N decimals, the point
// kept (N is never 0 here), round-half-even on the exact binary value. The
// buffer holds any double in fixed notation, so to_chars cannot run short.
std::string fixed(double x, int decimals) {
    char buffer[std::numeric_limits<double>::max_exponent10 + 48];
    const auto result = std::to_chars(buffer, buffer + sizeof buffer, x, std::chars_format::fixed, decimals);
    if (result.ec != std::errc{}) {
        return "ERROR";
    }
    return std::string(buffer, result.ptr);
}

bool belowSilence(float v) { return std::bit_cast<std::int32_t>(v) < SilenceBits; }

std::string decibels(float level) {
    return fixed(std::log(static_cast<double>(level)) * static_cast<double>(DbPerNeper), 1) + " db";
}

bool isBlank(char c) { return c == ' ' || c == '\t'; }

const char* skipBlanks(const char* s) {
    while (isBlank(*s)) {
        ++s;
    }
    return s;
}

bool isDigit(char c) { return c >= '0' && c <= '9'; }

// Every result above 1 is clamped to 1 afterwards, so saturating instead of
// overflowing the conversion changes nothing a user can see.
float narrow(double d) {
    if (d > static_cast<double>(std::numeric_limits<float>::max())) {
        return std::numeric_limits<float>::max();
    }
    return static_cast<float>(d);
}

float clampValue(float r, bool bipolar) {
    if (std::bit_cast<std::int32_t>(r) > 0x3f800000) {
        r = 1.0f;
    }
    const std::uint32_t bits = std::bit_cast<std::uint32_t>(r);
    if (bipolar) {
        if (bits > 0xbf800000u) {
            r = -1.0f;
        }
    } else if (bits > 0x80000000u) {
        r = 0.0f;  // -0.0 is 0x80000000 itself and stays
    }
    return r;
}

}  // namespace

std::string formatValue(float v, std::uint8_t kind) {
    switch (kind) {
    case Percent: {
        const float shown = v * 100.0f;
        return fixed(shown, 3) + " %";
    }
    case Plain:
        return fixed(v, 4);
    case Attenuation:
        return belowSilence(v) ? "-- db" : decibels(v);
    case Frequency: {
        const float shown = v * 22050.0f;
        return fixed(shown, 1) + " hz";
    }
    case Milliseconds: {
        const float shown = v * 1000.0f;
        return fixed(shown, 1) + " msec.";
    }
    case Rate: {
        const float shown = v * 1000.0f;
        return fixed(shown, 3) + " hz";
    }
    case Gain: {
        // 0.25 is unity gain; the silence test looks at v, not 4 x v.
        if (belowSilence(v)) {
            return "-- db";
        }
        const float level = 4.0f * v;
        return decibels(level);
    }
    case DelayTime: {
        const float shown = v * 8000.0f;
        return fixed(shown, 1) + " ms";
    }
    case Times8: {
        const float shown = v * 8.0f;
        return fixed(shown, 3);
    }
    default:
        return "ERROR";
    }
}

std::string listEntryText(const Parameter& p, int k) {
    if (k < 0) {
        return {};
    }
    // The entries are a C text for the host: nothing after a zero byte counts.
    const std::string_view s(p.entries.c_str());
    std::size_t i = 0;
    int commas = 0;
    while (commas < k && i < s.size()) {
        if (s[i] == ',') {
            ++commas;
        }
        ++i;
    }
    if (commas < k) {
        return {};
    }
    const std::size_t end = std::min(s.find(',', i), s.size());
    return std::string(s.substr(i, std::min(end - i, MaxListEntryText)));
}

int listEntryIndex(const Parameter& p) {
    const int count = p.entryCount() == 1 ? 2 : p.entryCount();
    if (count <= 0) {
        return 0;
    }
    // Another host thread may be storing a new value meanwhile.
    const float value = loadRelaxed(p.value);
    const float scaled = value * 10.0f;
    // NaN fails both tests and lands on entry 0, like any negative value.
    if (!(scaled >= 0.0f)) {
        return 0;
    }
    if (scaled >= static_cast<float>(count)) {
        return count - 1;
    }
    return static_cast<int>(scaled);
}

bool parseNumber(const char* text, float& out) {
    if (text == nullptr) {
        return false;
    }
    const char* s = skipBlanks(text);
    bool negative = false;
    if (*s == '-') {
        negative = true;
        ++s;
    }
    if (*s == '+') {
        ++s;
    }
    s = skipBlanks(s);

    bool inFraction = false;
    if (*s == '.' || *s == ',') {
        inFraction = true;
        ++s;
    }
    if (!isDigit(*s)) {
        return false;
    }

    float n = 0.0f;
    if (!inFraction) {
        for (; isDigit(*s); ++s) {
            const float tens = n * 10.0f;
            n = tens + static_cast<float>(*s - '0');
        }
        if (*s == '.' || *s == ',') {
            inFraction = true;
            ++s;
        }
    }
    if (inFraction) {
        float w = DigitWeight;
        for (; isDigit(*s); ++s) {
            const float part = static_cast<float>(*s - '0') * w;
            n = n + part;
            w = w * DigitWeight;
        }
    }
    out = negative ? -n : n;
    return true;
}

float valueOfNumber(float n, std::uint8_t kind) {
    const bool bipolar = (kind & Bipolar) != 0;
    float r = 0.0f;
    switch (kind & KindBits) {
    case Percent:
        r = n * PercentStep;
        break;
    case Plain:
        r = n;
        break;
    case Attenuation:
        // The typed sign does not matter: an attenuation is always a cut.
        r = narrow(std::exp(-std::fabs(static_cast<double>(n)) * NeperPerDb));
        break;
    case Frequency:
        r = n * FrequencyStep;
        break;
    case Milliseconds:
    case Rate:
        r = n * MillisecondStep;
        break;
    case Gain:
        r = narrow(std::exp(static_cast<double>(n) * NeperPerDb) / 4.0);
        break;
    case DelayTime:
        r = n * DelayStep;
        break;
    case Times8:
        r = n * 0.125f;
        break;
    default:
        return 0.0f;
    }
    return clampValue(r, bipolar);
}

TypedValue readValue(const char* text, std::uint8_t kind) {
    const std::uint8_t k = kind & KindBits;
    if (k > LastKind) return {true, 0.0f};
    if ((k == Attenuation || k == Gain) && text != nullptr) {
        const char* s = skipBlanks(text);
        if (s[0] == '-' && s[1] == '-') return {true, 0.0f};
    }
    float n = 0.0f;
    if (!parseNumber(text, n)) return {false, 0.0f};
    return {true, valueOfNumber(n, kind)};
}

bool parseValue(const char* text, std::uint8_t kind, float& out) {
    const TypedValue typed = readValue(text, kind);
    if (!typed.parsed) {
        ShowMessage(IncompatibleValueText, MessageStyleOk);
        return false;
    }
    out = typed.value;
    return true;
}

std::string parameterDisplayText(const Parameter& p) {
    if (p.isList()) {
        return listEntryText(p, listEntryIndex(p));
    }
    const float scaled = p.value / p.divisor;
    const float shown = scaled + p.offset;
    return formatValue(shown, p.valueKind);
}

}  // namespace morvane
