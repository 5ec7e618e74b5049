// The DLX file is a flat little-endian byte sequence read front to back.
// ByteReader never delivers a byte that is not in the file: a read past the
// end fails, sets `failed`, and leaves the destination untouched. Callers
// check `failed` (or the returned flag) once per record.
//
// 16-bit archive texts are converted to Windows-1252, the code page the
// design tool writes 8-bit texts in; characters outside it become '?'.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "design/windows1252.h"

namespace morvane {

inline constexpr std::uint32_t DlxSignature = 0x58412358;  // "X#AX"
inline constexpr std::uint32_t DlxVersion = 0x00010002;
inline constexpr std::size_t MaxHeaderName = 23;
inline constexpr std::size_t MaxParameterName = 15;
inline constexpr std::uint32_t MaxTableEntries = 63;

class ByteReader {
public:
    ByteReader(const std::uint8_t* data, std::size_t size) : data_(data), size_(size) {}

    bool u8(std::uint8_t& out);
    bool u16(std::uint16_t& out);
    bool u32(std::uint32_t& out);
    bool i32(std::int32_t& out);
    bool f32(float& out);
    // Reads exactly n bytes into out; fails (reading nothing) if fewer remain.
    bool bytes(void* out, std::size_t n);
    bool skip(std::size_t n);
    // u8 length n then n bytes; fails when n exceeds maxLength.
    bool shortText(std::string& out, std::size_t maxLength);
    bool archiveText(std::string& out);

    bool failed() const { return failed_; }
    std::size_t offset() const { return offset_; }
    std::size_t remaining() const { return size_ - offset_; }

private:
    bool take(std::size_t n, const std::uint8_t*& at);
    const std::uint8_t* data_;
    std::size_t size_;
    std::size_t offset_ = 0;
    bool failed_ = false;
};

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

class Module;

// One host parameter. In a list parameter (mode 3 or more) the 24 bytes of
// offset..offset3 are `listTable`, read as six floats or 24 bytes.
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

// Reads one parameter record (fields in file order); false when the file
// ends inside it. Binding the targets is the loader's.
bool readParameter(ByteReader& reader, Parameter& parameter);

}  // namespace morvane
