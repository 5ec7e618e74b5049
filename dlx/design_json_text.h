// What build and dump of the JSON form share: the names the JSON gives value
// kinds, module types, pins and slots, and the small text helpers both sides
// use to match what a user typed. Private to the dlx tool's JSON files.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "network/module_catalogue.h"

namespace morvane::dlx {

using json = nlohmann::json;
using ordered_json = nlohmann::ordered_json;

inline constexpr const char* KindNames[] = {"Percent", "Plain", "Attenuation", "Frequency", "Milliseconds",
                                            "Rate",    "Gain",  "DelayTime",   "Times8"};
inline constexpr int KindCount = 9;

struct PinInfo {
    std::string label;
    bool output = false;
};

// The pins of every type, from the module catalogue.
const std::vector<PinInfo>& pinsOf(int type);
std::string typeName(int type);
// The settings or the switches of a type; none for an unknown type.
const SlotList& slotsOf(int type, bool switches);

// Letters and digits only, lower case: "Delay Time" matches "delaytime".
// Control characters stay, so a name holding one matches nothing.
std::string squeeze(const std::string& text);
std::string trim(const std::string& text);
std::string lower(std::string text);
std::vector<std::string> splitEntries(const std::string& entries);
// Entry k of a list, chosen by name the way a user would: blanks around the
// entry and case do not matter.
std::optional<int> entryByName(const std::vector<std::string>& entries, const std::string& text);
std::string hex(const std::uint8_t* data, std::size_t size);

}  // namespace morvane::dlx
