// A parameter as any plug-in format describes it to a host: its range,
// default and unit as numbers, or its list of entries. The numbers are the
// ones a user reads on the display and types back ("250" for 250.0 msec.),
// so that a format which carries numbers, not texts, means by a number what
// typing it means.
//
// The number of a value leaves divisor and offset out: typed entry does not
// undo them, so a number taken from the display of such a parameter would
// not come back as the value it showed. For every parameter without them
// (all the examples) the display's number and this one are the same.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "values/parameter.h"

namespace morvane {

enum class ValueUnit : std::uint8_t { None, Percent, Decibel, Hertz, Milliseconds };

// Quietest level a decibel number goes down to; at or below it the number
// stands for silence, the display's "-- db".
inline constexpr float SilenceDecibels = -120.0f;

struct ParameterInfo {
    std::string name;
    std::uint8_t valueKind = 0;
    ValueUnit unit = ValueUnit::None;
    // A list parameter's number is its entry index, 0 to entries.size() - 1.
    bool list = false;
    std::vector<std::string> entries;
    // Which numbers the kind takes, before any design value outside them.
    float minimum = 0.0f;
    float maximum = 1.0f;
    // The loaded value and its number.
    float defaultValue = 0.0f;
    float defaultNumber = 0.0f;
    // A kind byte of no known kind: typed entry gives 0 whatever is typed,
    // so the number is the stored value itself.
    bool raw = false;
};

ParameterInfo describeParameter(const Parameter& p);

// Entries a list parameter's value can select (an entry count of 1 counts
// as 2, as the selection does); at least 1.
int listEntrySlots(const Parameter& p);

// The value that selects entry k of a list parameter: the middle of its
// tenth, so that x 10 truncated lands on k.
float listEntryValue(int k);

// The number a value shows as: in the kind's unit as the display rounds it
// ("250.0 msec." is 250), a list's entry index, SilenceDecibels for "-- db".
float numberOfValue(const Parameter& p, float value);

// What setting the number means: the value typing it gives (the minimum of
// a decibel kind as "--"), or for a list the value of the nearest entry.
float valueOfNumber(const Parameter& p, float number);

}  // namespace morvane
