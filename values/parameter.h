// One host parameter as the design file gives it: its value, how the value
// maps onto the module settings it drives, its name and list entries, and
// the (type, id, index) of up to four targets the loader binds to modules.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace morvane {

class Module;

inline constexpr std::size_t MaxParameterName = 15;

// In a list parameter (mode 3 or more) the 24 bytes of offset..offset3 are
// `listTable`, read as six floats or 24 bytes.
struct Parameter {
    float value = 0.0f;
    union {
        struct {
            float offset;
            float divisor;
            float reserved0;
            float reserved1;
            float offset2;
            float offset3;
        };
        float listFloats[6];
        std::uint8_t listBytes[24];
    };
    char name[MaxParameterName + 1] = {};
    std::string entries;
    std::uint8_t mode = 0;
    std::uint8_t valueKind = 0;
    std::uint8_t invertMask = 0;  // entryCount in a list parameter
    std::uint8_t targetCount = 0;
    std::uint8_t targetType[4] = {};
    std::uint8_t targetId[4] = {};
    std::uint8_t targetIndex[4] = {};
    Module* targets[4] = {};

    Parameter() : offset(0.0f), divisor(1.0f), reserved0(0.0f), reserved1(1.0f), offset2(0.0f), offset3(0.0f) {}
    bool isList() const { return mode >= 3; }
    std::uint8_t entryCount() const { return invertMask; }
};

}  // namespace morvane
