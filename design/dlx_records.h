// The records of a DLX file, field for field, with their writer and a second
// reader: writeDlx writes exactly what
// it is given, so tests and tools can build broken files on purpose (a name
// of 24 characters, a count of 64, a wrong signature); readDlx checks no
// header rule, only that every record is complete and every type code known.
// Writing, reading and writing again gives the same bytes.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "design/dlx_format.h"

namespace morvane {

// Pin slots a module record of this type carries link pairs for; 0 for the
// user text type and for codes without a type.
unsigned dlxPinCount(unsigned typeCode);

inline constexpr unsigned DlxTypeCount = 18;
inline constexpr std::uint8_t DlxUserTextType = 7;

struct DlxModuleRecord {
    std::uint8_t type = 0;
    std::uint16_t id = 0;
    std::int32_t rect[4] = {};
    float settings[8] = {};
    std::uint8_t switches[8] = {};
    // Only the first dlxPinCount(type) pairs are in the file.
    std::uint8_t linkPin[8] = {255, 255, 255, 255, 255, 255, 255, 255};
    std::uint8_t linkModule[8] = {};
    // User text (type 7) only; its record holds switches[0] and these two
    // texts, each at most 65535 bytes (longer texts are cut).
    std::string text1, text2;
};

struct DlxParameterRecord {
    float value = 0.0f;
    float offset = 0.0f;
    float divisor = 1.0f;
    float reserved0 = 0.0f;
    float reserved1 = 1.0f;
    float offset2 = 0.0f;
    float offset3 = 0.0f;
    std::uint8_t mode = 0;
    std::uint8_t valueKind = 0;
    std::uint8_t invertMask = 0;  // entryCount in a list parameter
    std::uint8_t targetCount = 0;
    std::string entries;  // written as a short 8-bit archive text
    std::string name;     // written whole, whatever its length
    std::uint8_t targetType[4] = {};
    std::uint8_t targetId[4] = {};
    std::uint8_t targetIndex[4] = {};

    // A list table in the 24 bytes of offset..offset3: up to six floats, or
    // up to 24 bytes; positions not given become 0.
    void setListFloats(std::initializer_list<float> values);
    void setListBytes(std::initializer_list<std::uint8_t> values);
    std::array<std::uint8_t, 24> listBytes() const;
};

struct DlxDesign {
    std::uint32_t signature = DlxSignature;
    std::uint32_t version = DlxVersion;
    std::string effectName, productName, vendorName;  // written with a u8 length: cut at 255
    std::uint32_t signature2 = DlxSignature;
    std::uint32_t uniqueId = 0;
    std::uint8_t programCount = 0;
    std::uint8_t inputCount = 0;
    std::uint8_t outputCount = 0;
    std::uint8_t canMono = 0;
    std::uint8_t canReplacing = 0;
    std::uint8_t reservedBytes[3] = {};
    std::uint32_t reservedWords[2] = {};
    // Empty: the size of the vector below. readDlx fills in what it read.
    std::optional<std::uint32_t> parameterCount;
    std::int32_t operationCount = 0;
    std::optional<std::uint32_t> moduleCount;

    std::vector<DlxModuleRecord> modules;
    std::vector<DlxParameterRecord> parameters;
    std::vector<std::uint8_t> trailing;  // bytes after the last record
};

// Little-endian field writer, for fixtures that need a hand-made byte run
// (a 16-bit archive text, a record cut short).
class DlxByteWriter {
public:
    void u8(std::uint8_t v) { out.push_back(v); }
    void u16(std::uint16_t v);
    void u32(std::uint32_t v);
    void i32(std::int32_t v);
    void f32(float v);  // by bit pattern
    void bytes(std::string_view text) { out.insert(out.end(), text.begin(), text.end()); }
    void shortText(std::string_view text);  // u8 length, cut at 255
    // The shortest length prefix for the text's size, then its bytes.
    void archiveText(std::string_view text);
    // The wide form: 255, 0xFFFE, the length by the shortest form, then
    // UTF-16LE code units.
    void archiveText16(std::u16string_view text);
    void header(const DlxDesign& design);
    void module(const DlxModuleRecord& record);
    void parameter(const DlxParameterRecord& record);

    std::vector<std::uint8_t> out;
};

std::vector<std::uint8_t> writeDlx(const DlxDesign& design);

// Reads header, module records, parameter records and trailing bytes.
// False, with a short reason in *error when given, for a file that ends
// inside a record or a module type code outside 0..17.
bool readDlx(const std::uint8_t* data, std::size_t size, DlxDesign& design, std::string* error);

}  // namespace morvane
