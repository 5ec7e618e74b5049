#include "design/dlx_format.h"

#include <bit>
#include <cstring>

namespace morvane {

// The list table is one set of bytes read as floats or as bytes, which only
// agree with the file on a little-endian machine.
static_assert(std::endian::native == std::endian::little);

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
        case NameResult::Ok:
            break;
        case NameResult::TooLong:
            return HeaderResult::Invalid;
        case NameResult::Truncated:
            return HeaderResult::Truncated;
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
    // The callbacks serve one or two channels each way; any other count
    // would be announced to the host and its buffers left unwritten.
    if (inputs < 1 || inputs > 2 || outputs < 1 || outputs > 2) return HeaderResult::Invalid;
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
