/*
 * Turns DLX files into editable records and back, for code that builds or inspects designs rather
 * than runs them. Reading and writing follow the same field order: header, modules, parameters,
 * then whatever bytes are left, so a layout change on one side must be made on the other too. A
 * module's length in the file depends on its type code, through the pin count that both directions
 * take from the module catalogue. Reading checks only what is needed to find the next field; value
 * limits are left to readHeader.
 */
#include "design/dlx_records.h"

#include <algorithm>
#include <bit>
#include <cstring>

#include "network/module_catalogue.h"

namespace morvane {
namespace {

// The file holds each user text length in 16 bits, so longer text is cut to keep length and bytes
// in step.
constexpr std::size_t MaxUserText = 0xFFFF;

// The offset is where the record starts, not the field at which the bytes ran out.
std::string describe(const char* what, std::size_t index, std::size_t offset) {
    return std::string("file ends inside ") + what + " " + std::to_string(index) + " (offset " +
           std::to_string(offset) + ")";
}

}  // namespace

// Link pairs per type code: one per pin of the type; the user text type has
// its own body.
unsigned dlxPinCount(unsigned typeCode) {
    // Codes outside the table are never looked up and count as having no pins, so such a module is
    // written without link pairs.
    const ModuleTypeInfo* info = typeCode < DlxTypeCount ? moduleTypeInfo(static_cast<int>(typeCode)) : nullptr;
    return info ? info->pinCount : 0;
}

// Missing values become zero and those past the sixth are dropped. The assignments follow the
// order in which the fields are written to the file.
void DlxParameterRecord::setListFloats(std::initializer_list<float> values) {
    float table[6] = {};
    std::copy_n(values.begin(), std::min<std::size_t>(values.size(), 6), table);
    offset = table[0];
    divisor = table[1];
    reserved0 = table[2];
    reserved1 = table[3];
    offset2 = table[4];
    offset3 = table[5];
}

// Fills the same six fields from raw bytes, padded with zeros or cut to 24. Bytes 1, 2, 3, 4 at
// the front make the word 0x04030201, whose bits become offset.
void DlxParameterRecord::setListBytes(std::initializer_list<std::uint8_t> values) {
    std::uint8_t table[24] = {};
    std::copy_n(values.begin(), std::min<std::size_t>(values.size(), 24), table);
    float* fields[6] = {&offset, &divisor, &reserved0, &reserved1, &offset2, &offset3};
    for (int i = 0; i < 6; ++i) {
        std::uint32_t word = 0;
        std::memcpy(&word, table + 4 * i, 4);  // little-endian, as in the file
        *fields[i] = std::bit_cast<float>(word);
    }
}

std::array<std::uint8_t, 24> DlxParameterRecord::listBytes() const {
    std::array<std::uint8_t, 24> table{};
    const float fields[6] = {offset, divisor, reserved0, reserved1, offset2, offset3};
    std::memcpy(table.data(), fields, sizeof fields);
    return table;
}

// Low byte first, whatever the machine's own order: 0x1234 is written as 34 12.
void DlxByteWriter::u16(std::uint16_t v) {
    out.push_back(static_cast<std::uint8_t>(v));
    out.push_back(static_cast<std::uint8_t>(v >> 8));
}

void DlxByteWriter::u32(std::uint32_t v) {
    for (int shift = 0; shift < 32; shift += 8) out.push_back(static_cast<std::uint8_t>(v >> shift));
}

void DlxByteWriter::i32(std::int32_t v) { u32(std::bit_cast<std::uint32_t>(v)); }

void DlxByteWriter::f32(float v) { u32(std::bit_cast<std::uint32_t>(v)); }

// Cut to 255 because the length has a single byte. readHeader accepts only MaxHeaderName
// characters, so a longer name can be written here and still be refused there.
void DlxByteWriter::shortText(std::string_view text) {
    text = text.substr(0, 255);
    u8(static_cast<std::uint8_t>(text.size()));
    bytes(text);
}

namespace {

// The length part of an archive text prefix, shortest form.
void archiveLength(DlxByteWriter& w, std::size_t n) {
    // Length 254 is the single byte FE, 255 becomes FF FF 00, and 65534 becomes FF FF FF FE FF 00
    // 00.
    if (n < 0xFF) {
        w.u8(static_cast<std::uint8_t>(n));
    } else if (n < 0xFFFE) {
        w.u8(0xFF);
        w.u16(static_cast<std::uint16_t>(n));
    } else {
        // 0xFFFE would read as the wide-text marker, so it takes the long form.
        w.u8(0xFF);
        w.u16(0xFFFF);
        w.u32(static_cast<std::uint32_t>(n));
    }
}

}  // namespace

void DlxByteWriter::archiveText(std::string_view text) {
    archiveLength(*this, text.size());
    bytes(text);
}

// The marker FF FE FF comes before the length, which counts 16-bit units and not bytes: "ab" gives
// FF FE FF 02 61 00 62 00.
void DlxByteWriter::archiveText16(std::u16string_view text) {
    u8(0xFF);
    u16(0xFFFE);
    archiveLength(*this, text.size());
    for (char16_t c : text) u16(static_cast<std::uint16_t>(c));
}

void DlxByteWriter::header(const DlxDesign& d) {
    u32(d.signature);
    u32(d.version);
    shortText(d.effectName);
    shortText(d.productName);
    shortText(d.vendorName);
    u32(d.signature2);
    u32(d.uniqueId);
    u8(d.programCount);
    u8(d.inputCount);
    u8(d.outputCount);
    u8(d.canMono);
    u8(d.canReplacing);
    for (std::uint8_t b : d.reservedBytes) u8(b);
    for (std::uint32_t w : d.reservedWords) u32(w);
    // An explicit count wins over the list's real size, so a header can deliberately disagree with
    // the records that follow.
    u32(d.parameterCount.value_or(static_cast<std::uint32_t>(d.parameters.size())));
    i32(d.operationCount);
    u32(d.moduleCount.value_or(static_cast<std::uint32_t>(d.modules.size())));
}

void DlxByteWriter::module(const DlxModuleRecord& m) {
    u8(m.type);
    u16(m.id);
    for (std::int32_t v : m.rect) i32(v);
    // User text has its own body: one switch, then both lengths ahead of both texts, with no
    // settings or links.
    if (m.type == DlxUserTextType) {
        const std::string_view text1 = std::string_view(m.text1).substr(0, MaxUserText);
        const std::string_view text2 = std::string_view(m.text2).substr(0, MaxUserText);
        u8(m.switches[0]);
        u16(static_cast<std::uint16_t>(text1.size()));
        u16(static_cast<std::uint16_t>(text2.size()));
        bytes(text1);
        bytes(text2);
        return;
    }
    // Settings and switches alternate, five bytes a pair, 40 bytes in all.
    for (int k = 0; k < 8; ++k) {
        f32(m.settings[k]);
        u8(m.switches[k]);
    }
    for (unsigned slot = 0; slot < dlxPinCount(m.type); ++slot) {
        u8(m.linkPin[slot]);
        u8(m.linkModule[slot]);
    }
}

void DlxByteWriter::parameter(const DlxParameterRecord& p) {
    for (float v : {p.value, p.offset, p.divisor, p.reserved0, p.reserved1, p.offset2, p.offset3}) f32(v);
    u8(p.mode);
    u8(p.valueKind);
    u8(p.invertMask);
    u8(p.targetCount);
    archiveText(p.entries);
    u32(static_cast<std::uint32_t>(p.name.size()));
    bytes(p.name);
    for (int t = 0; t < 4; ++t) {
        u8(p.targetType[t]);
        u8(p.targetId[t]);
        u8(p.targetIndex[t]);
    }
}

std::vector<std::uint8_t> writeDlx(const DlxDesign& design) {
    DlxByteWriter w;
    w.header(design);
    for (const DlxModuleRecord& m : design.modules) w.module(m);
    for (const DlxParameterRecord& p : design.parameters) w.parameter(p);
    w.out.insert(w.out.end(), design.trailing.begin(), design.trailing.end());
    // A member of a local is not moved implicitly on return; without the move the whole buffer
    // would be copied.
    return std::move(w.out);
}

namespace {

bool readName(ByteReader& r, std::string& out) {
    std::uint8_t n = 0;
    if (!r.u8(n) || n > r.remaining()) return false;
    out.resize(n);
    return r.bytes(out.data(), n);
}

bool readHeaderRecord(ByteReader& r, DlxDesign& d) {
    std::uint32_t parameterCount = 0, moduleCount = 0;
    // The chain stops at the first field that fails, so its order is the file order. Signatures
    // and version are stored without being compared.
    const bool ok = r.u32(d.signature) && r.u32(d.version) && readName(r, d.effectName) && readName(r, d.productName) &&
                    readName(r, d.vendorName) && r.u32(d.signature2) && r.u32(d.uniqueId) && r.u8(d.programCount) &&
                    r.u8(d.inputCount) && r.u8(d.outputCount) && r.u8(d.canMono) && r.u8(d.canReplacing) &&
                    r.u8(d.reservedBytes[0]) && r.u8(d.reservedBytes[1]) && r.u8(d.reservedBytes[2]) &&
                    r.u32(d.reservedWords[0]) && r.u32(d.reservedWords[1]) && r.u32(parameterCount) &&
                    r.i32(d.operationCount) && r.u32(moduleCount);
    // The counts are now set explicitly, so after adding or removing records the caller must reset
    // them or writeDlx repeats the old numbers.
    d.parameterCount = parameterCount;
    d.moduleCount = moduleCount;
    return ok;
}

// The caller has already read the type byte, which selects the layout here.
bool readModuleBody(ByteReader& r, DlxModuleRecord& m) {
    if (!r.u16(m.id)) return false;
    for (std::int32_t& v : m.rect) {
        if (!r.i32(v)) return false;
    }
    if (m.type == DlxUserTextType) {
        std::uint16_t n1 = 0, n2 = 0;
        if (!r.u8(m.switches[0]) || !r.u16(n1) || !r.u16(n2)) return false;
        // Checked before the resizes, and summed as size_t: two lengths of 65535 give 131070
        // instead of wrapping.
        if (std::size_t{n1} + n2 > r.remaining()) return false;
        m.text1.resize(n1);
        m.text2.resize(n2);
        return r.bytes(m.text1.data(), n1) && r.bytes(m.text2.data(), n2);
    }
    for (int k = 0; k < 8; ++k) {
        if (!r.f32(m.settings[k]) || !r.u8(m.switches[k])) return false;
    }
    for (unsigned slot = 0; slot < dlxPinCount(m.type); ++slot) {
        if (!r.u8(m.linkPin[slot]) || !r.u8(m.linkModule[slot])) return false;
    }
    return true;
}

bool readParameterRecord(ByteReader& r, DlxParameterRecord& p) {
    for (float* v : {&p.value, &p.offset, &p.divisor, &p.reserved0, &p.reserved1, &p.offset2, &p.offset3}) {
        if (!r.f32(*v)) return false;
    }
    std::uint32_t nameLength = 0;
    // The name length is tested last, before the resize, so a damaged length fails instead of
    // requesting gigabytes.
    if (!r.u8(p.mode) || !r.u8(p.valueKind) || !r.u8(p.invertMask) || !r.u8(p.targetCount) ||
        !r.archiveText(p.entries) || !r.u32(nameLength) || nameLength > r.remaining()) {
        return false;
    }
    p.name.resize(nameLength);
    if (!r.bytes(p.name.data(), nameLength)) return false;
    for (int t = 0; t < 4; ++t) {
        if (!r.u8(p.targetType[t]) || !r.u8(p.targetId[t]) || !r.u8(p.targetIndex[t])) return false;
    }
    return true;
}

}  // namespace

// Everything is read into a local design and moved out at the end, so a failure leaves the
// caller's design untouched. The error pointer may be null.
bool readDlx(const std::uint8_t* data, std::size_t size, DlxDesign& design, std::string* error) {
    auto fail = [&](std::string reason) {
        if (error != nullptr) *error = std::move(reason);
        return false;
    };
    ByteReader r(data, size);
    DlxDesign d;
    if (!readHeaderRecord(r, d)) return fail("file ends inside the header");

    // Records are added as they are read, never reserved from the counts: a
    // count of 4e9 simply runs into the end of the file.
    for (std::uint32_t i = 0; i < *d.moduleCount; ++i) {
        DlxModuleRecord m;
        const std::size_t at = r.offset();
        if (!r.u8(m.type)) return fail(describe("module", i, at));
        // Without a known type the pin count is unknown, and so is the start of the next record;
        // reading has to stop.
        if (m.type >= DlxTypeCount) {
            return fail("module " + std::to_string(i) + ": unknown type code " + std::to_string(m.type) + " (offset " +
                        std::to_string(at) + ")");
        }
        if (!readModuleBody(r, m)) return fail(describe("module", i, at));
        d.modules.push_back(std::move(m));
    }
    for (std::uint32_t i = 0; i < *d.parameterCount; ++i) {
        DlxParameterRecord p;
        const std::size_t at = r.offset();
        if (!readParameterRecord(r, p)) return fail(describe("parameter", i, at));
        d.parameters.push_back(std::move(p));
    }
    // Bytes after the last parameter are not an error; they are kept so that writeDlx can put them
    // back.
    const std::size_t rest = r.remaining();
    d.trailing.resize(rest);
    r.bytes(d.trailing.data(), rest);
    design = std::move(d);
    return true;
}

}  // namespace morvane
