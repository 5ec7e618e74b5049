// values/ holds the host parameter record and everything about a value as
// text: kinds, display, typed entry. It stands on base/ alone.
//
// The unit a parameter value is shown and typed in, the text the host shows
// for a value and the reading of the text a user types. Nothing here depends
// on the process locale: a host that switches to a comma locale still sees
// "0.5000", and typed text accepts both '.' and ',' as the decimal sign.
#pragma once

#include <cstdint>
#include <string>

#include "values/parameter.h"

namespace morvane {

// Bits 0..6 of a kind byte; bit 7 is the Bipolar flag.
enum ValueKind : std::uint8_t {
    Percent = 0,
    Plain,
    Attenuation,
    Frequency,
    Milliseconds,
    Rate,
    Gain,
    DelayTime,
    Times8,
};

// Text entry honours it (negative values down to -1 survive); the display
// takes the kind byte whole, so a flagged kind displays "ERROR".
inline constexpr std::uint8_t Bipolar = 0x80;

// Longest text listEntryText returns.
inline constexpr std::size_t MaxListEntryText = 31;

// The display text of one value in the unit of `kind`, e.g. "50.000 %",
// "-6.0 db", "-- db", "ERROR".
std::string formatValue(float v, std::uint8_t kind);

// Entry k (from 0) of the parameter's comma-separated `entries`, blanks kept;
// empty when there is no such entry. Cut to MaxListEntryText characters.
std::string listEntryText(const Parameter& p, int k);

// Which entry a list parameter's value selects: value x 10 truncated, capped
// at the last entry (a count of 1 counts as 2). Never below 0, whatever the
// value (NaN, negative, huge) or the count (0).
int listEntryIndex(const Parameter& p);

// Reads a decimal number ('.' or ',' as decimal sign, no exponent); text after
// the number is ignored. False when no digit stands where the number starts.
bool parseNumber(const char* text, float& out);

// The value a typed number n becomes in `kind`, clamped: the conversion of
// text entry once the number is read. Kinds above Times8 give 0.
float valueOfNumber(float n, std::uint8_t kind);

// Typed text read quietly: `parsed` is false on text that is no number, and
// whoever asked decides what to show.
struct TypedValue {
    bool parsed = false;
    float value = 0.0f;
};
TypedValue readValue(const char* text, std::uint8_t kind);

// Converts typed text to a parameter value of `kind` and clamps it. On text
// that is no number, shows the incompatible-value box once and returns false
// with `out` untouched.
bool parseValue(const char* text, std::uint8_t kind, float& out);

// What the host shows for the parameter: its list entry, or its value mapped
// through divisor and offset and formatted in its kind.
std::string parameterDisplayText(const Parameter& p);

}  // namespace morvane
