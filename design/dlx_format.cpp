#include "design/dlx_format.h"

#include <bit>
#include <cstring>

namespace morvane {

// The list table is one set of bytes read as floats or as bytes, which only
// agree with the file on a little-endian machine.
static_assert(std::endian::native == std::endian::little);

namespace {

char toCp1252(char16_t c) {
    std::uint8_t byte = 0;
    return windows1252Byte(c, byte) ? static_cast<char>(byte) : '?';
}

bool isHighSurrogate(char16_t c) { return c >= 0xD800 && c <= 0xDBFF; }
bool isLowSurrogate(char16_t c) { return c >= 0xDC00 && c <= 0xDFFF; }

}  // namespace

bool ByteReader::take(std::size_t n, const std::uint8_t*& at) {
    if (n > remaining()) {
        failed_ = true;
        return false;
    }
    at = data_ + offset_;
    offset_ += n;
    return true;
}

bool ByteReader::u8(std::uint8_t& out) {
    const std::uint8_t* at = nullptr;
    if (!take(1, at)) return false;
    out = at[0];
    return true;
}

bool ByteReader::u16(std::uint16_t& out) {
    const std::uint8_t* at = nullptr;
    if (!take(2, at)) return false;
    out = static_cast<std::uint16_t>(at[0] | (at[1] << 8));
    return true;
}

bool ByteReader::u32(std::uint32_t& out) {
    const std::uint8_t* at = nullptr;
    if (!take(4, at)) return false;
    out = static_cast<std::uint32_t>(at[0]) | (static_cast<std::uint32_t>(at[1]) << 8) |
          (static_cast<std::uint32_t>(at[2]) << 16) | (static_cast<std::uint32_t>(at[3]) << 24);
    return true;
}

bool ByteReader::i32(std::int32_t& out) {
    std::uint32_t word = 0;
    if (!u32(word)) return false;
    out = std::bit_cast<std::int32_t>(word);
    return true;
}

bool ByteReader::f32(float& out) {
    std::uint32_t word = 0;
    if (!u32(word)) return false;
    out = std::bit_cast<float>(word);
    return true;
}

bool ByteReader::bytes(void* out, std::size_t n) {
    const std::uint8_t* at = nullptr;
    if (!take(n, at)) return false;
    if (n != 0) std::memcpy(out, at, n);
    return true;
}

bool ByteReader::skip(std::size_t n) {
    const std::uint8_t* at = nullptr;
    return take(n, at);
}

bool ByteReader::shortText(std::string& out, std::size_t maxLength) {
    const std::size_t start = offset_;
    std::uint8_t n = 0;
    if (!u8(n)) return false;
    const std::uint8_t* at = nullptr;
    if (n > maxLength || !take(n, at)) {
        failed_ = true;
        offset_ = start;
        return false;
    }
    out.assign(reinterpret_cast<const char*>(at), n);
    return true;
}

bool ByteReader::archiveText(std::string& out) {
    const std::size_t start = offset_;
    auto fail = [&] {
        failed_ = true;
        offset_ = start;
        return false;
    };
    // Length by the 8-bit, 16-bit and 32-bit steps. `marker` is set when the
    // 16-bit value is the wide-text marker; the second reading of a wide
    // text's length passes markerAllowed = false and takes 0xFFFE as a length.
    auto readLength = [&](std::uint32_t& n, bool markerAllowed, bool& marker) {
        marker = false;
        std::uint8_t b = 0;
        if (!u8(b)) return false;
        if (b != 0xFF) {
            n = b;
            return true;
        }
        std::uint16_t w = 0;
        if (!u16(w)) return false;
        if (markerAllowed && w == 0xFFFE) {
            marker = true;
            return true;
        }
        if (w != 0xFFFF) {
            n = w;
            return true;
        }
        return u32(n);
    };

    std::uint32_t n = 0;
    bool wide = false;
    if (!readLength(n, true, wide)) return fail();
    if (!wide) {
        const std::uint8_t* at = nullptr;
        if (!take(n, at)) return fail();
        out.assign(reinterpret_cast<const char*>(at), n);
        return true;
    }

    bool unused = false;
    if (!readLength(n, false, unused)) return fail();
    // Checked before the multiplication and before any allocation: a length
    // from the file may be anything up to 4e9.
    if (n > remaining() / 2) return fail();
    const std::uint8_t* at = nullptr;
    take(std::size_t{n} * 2, at);

    std::string text;
    text.reserve(n);
    for (std::size_t i = 0; i < n; ++i) {
        const auto unit = static_cast<char16_t>(at[2 * i] | (at[2 * i + 1] << 8));
        if (isHighSurrogate(unit) && i + 1 < n) {
            const auto next = static_cast<char16_t>(at[2 * i + 2] | (at[2 * i + 3] << 8));
            if (isLowSurrogate(next)) ++i;  // one character outside the code page
            text.push_back('?');
            continue;
        }
        if (isHighSurrogate(unit) || isLowSurrogate(unit)) {
            text.push_back('?');
            continue;
        }
        text.push_back(toCp1252(unit));
    }
    out = std::move(text);
    return true;
}

namespace {

enum class NameResult { Ok, TooLong, Truncated };

NameResult readHeaderName(ByteReader& reader, char (&name)[MaxHeaderName + 1]) {
    std::uint8_t n = 0;
    if (!reader.u8(n)) return NameResult::Truncated;
    if (n > MaxHeaderName) return NameResult::TooLong;
    char text[MaxHeaderName + 1] = {};
    if (!reader.bytes(text, n)) return NameResult::Truncated;
    std::memcpy(name, text, sizeof text);
    return NameResult::Ok;
}

}  // namespace

HeaderResult readHeader(ByteReader& reader, DesignHeader& header) {
    std::uint32_t signature = 0;
    if (!reader.u32(signature)) return HeaderResult::Truncated;
    if (signature != DlxSignature) return HeaderResult::Invalid;
    std::uint32_t version = 0;
    if (!reader.u32(version)) return HeaderResult::Truncated;
    if (version != DlxVersion) return HeaderResult::Invalid;

    for (auto* name : {&header.effectName, &header.productName, &header.vendorName}) {
        switch (readHeaderName(reader, *name)) {
            case NameResult::Ok: break;
            case NameResult::TooLong: return HeaderResult::Invalid;
            case NameResult::Truncated: return HeaderResult::Truncated;
        }
    }

    if (!reader.u32(signature)) return HeaderResult::Truncated;
    if (signature != DlxSignature) return HeaderResult::Invalid;

    std::uint32_t uniqueId = 0;
    std::uint8_t programs = 0, inputs = 0, outputs = 0, mono = 0, replacing = 0;
    std::uint32_t parameterCount = 0, moduleCount = 0;
    std::int32_t operationCount = 0;
    if (!reader.u32(uniqueId) || !reader.u8(programs) || !reader.u8(inputs) || !reader.u8(outputs) ||
        !reader.u8(mono) || !reader.u8(replacing) || !reader.skip(3) || !reader.skip(8) ||
        !reader.u32(parameterCount) || !reader.i32(operationCount) || !reader.u32(moduleCount)) {
        return HeaderResult::Truncated;
    }
    header.uniqueId = uniqueId;
    header.programCount = programs;
    header.inputCount = inputs;
    header.outputCount = outputs;
    header.canMono = mono != 0;
    header.canReplacing = replacing != 0;
    header.parameterCount = parameterCount;
    header.operationCount = operationCount;
    header.moduleCount = moduleCount;

    if (parameterCount < 1 || parameterCount > MaxTableEntries) return HeaderResult::Invalid;
    if (moduleCount < 1 || moduleCount > MaxTableEntries) return HeaderResult::Invalid;
    if (operationCount < 0) return HeaderResult::Invalid;
    return HeaderResult::Ok;
}

bool readParameter(ByteReader& reader, Parameter& parameter) {
    // Everything is read into locals first: a record cut short by the end of
    // the file leaves the Parameter as it was.
    float value = 0.0f;
    std::uint8_t table[24] = {};
    std::uint8_t mode = 0, valueKind = 0, invertMask = 0, targetCount = 0;
    std::string entries;
    if (!reader.f32(value) || !reader.bytes(table, sizeof table) || !reader.u8(mode) || !reader.u8(valueKind) ||
        !reader.u8(invertMask) || !reader.u8(targetCount) || !reader.archiveText(entries)) {
        return false;
    }

    // Names longer than the run-time keeps are cut; the rest of the name is
    // still consumed so the record's later fields are read in place.
    std::uint32_t nameLength = 0;
    if (!reader.u32(nameLength)) return false;
    char name[MaxParameterName + 1] = {};
    const std::size_t kept = nameLength < MaxParameterName ? nameLength : MaxParameterName;
    if (nameLength > reader.remaining()) {
        reader.skip(nameLength);  // fails, marking the reader
        return false;
    }
    reader.bytes(name, kept);
    reader.skip(nameLength - kept);

    std::uint8_t triples[12] = {};
    if (!reader.bytes(triples, sizeof triples)) return false;

    parameter.value = value;
    // The six numbers and the list table share these bytes; the file's byte
    // order is the machine's, so a byte copy gives both views.
    std::memcpy(parameter.listBytes, table, sizeof table);
    std::memcpy(parameter.name, name, sizeof name);
    parameter.entries = std::move(entries);
    parameter.mode = mode;
    parameter.valueKind = valueKind;
    parameter.invertMask = invertMask;
    parameter.targetCount = targetCount;
    for (int t = 0; t < 4; ++t) {
        parameter.targetType[t] = triples[3 * t];
        parameter.targetId[t] = triples[3 * t + 1];
        parameter.targetIndex[t] = triples[3 * t + 2];
    }
    return true;
}

}  // namespace morvane
