// The DLX file is a flat little-endian byte sequence read front to back with
// a ByteReader: the header, then module and parameter records.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "base/byte_reader.h"
#include "values/parameter.h"

namespace morvane {

inline constexpr std::uint32_t DlxSignature = 0x58412358;  // "X#AX"
inline constexpr std::uint32_t DlxVersion = 0x00010002;
inline constexpr std::size_t MaxHeaderName = 23;
inline constexpr std::uint32_t MaxTableEntries = 63;

// What the file's header holds, kept for the design's lifetime.
struct DesignHeader {
    char effectName[MaxHeaderName + 1] = {};
    char productName[MaxHeaderName + 1] = {};
    char vendorName[MaxHeaderName + 1] = {};
    std::uint32_t uniqueId = 0;
    std::uint16_t programCount = 0;
    std::uint16_t inputCount = 0;
    std::uint16_t outputCount = 0;
    bool canMono = false;
    bool canReplacing = false;
    std::uint32_t parameterCount = 0;
    std::int32_t operationCount = 0;  // words reserved for the operation list
    std::uint32_t moduleCount = 0;
};

enum class HeaderResult { Ok, Invalid, Truncated };

// Reads and checks the header, each rule as soon as its field is read.
HeaderResult readHeader(ByteReader& reader, DesignHeader& header);

// Reads one parameter record (fields in file order); false when the file
// ends inside it. Binding the targets is the loader's.
bool readParameter(ByteReader& reader, Parameter& parameter);

}  // namespace morvane
