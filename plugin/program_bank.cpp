/*
 * Converts between the bytes of a parameter bank and a list of named programs, and builds the path
 * and the refusal text that go with such a file. Reading moves one offset over the input: the bank
 * header is checked field by field, then each program in turn, and the first mismatch ends it with
 * a reason. Writing measures the whole bank first, then appends the fields in the order the reader
 * expects them. Both directions use the same tags, word helpers and record size, so a change of
 * layout must be made on both sides. No state is kept between calls.
 */
#include "plugin/program_bank.h"

#include <bit>
#include <cmath>
#include <cstdio>
#include <filesystem>

namespace morvane {
namespace {

// Puts the first character in the top byte, the order wordAt reads, so a tag can be compared with
// a file word directly: "CcnK" gives 0x43636E4B. The step through uint8_t stops a negative char
// from spreading its sign over the other bytes.
constexpr std::uint32_t tag(const char (&text)[5]) {
    return static_cast<std::uint32_t>(static_cast<std::uint8_t>(text[0])) << 24 |
           static_cast<std::uint32_t>(static_cast<std::uint8_t>(text[1])) << 16 |
           static_cast<std::uint32_t>(static_cast<std::uint8_t>(text[2])) << 8 |
           static_cast<std::uint32_t>(static_cast<std::uint8_t>(text[3]));
}

constexpr std::uint32_t ChunkTag = tag("CcnK");
constexpr std::uint32_t ParameterBankTag = tag("FxBk");
constexpr std::uint32_t OpaqueBankTag = tag("FBCh");
constexpr std::uint32_t ParameterProgramTag = tag("FxCk");

// The caller must have checked that four bytes are there. Building the word from single bytes
// works at any alignment and on a machine of either byte order.
std::uint32_t wordAt(const std::uint8_t* p) {
    return static_cast<std::uint32_t>(p[0]) << 24 | static_cast<std::uint32_t>(p[1]) << 16 |
           static_cast<std::uint32_t>(p[2]) << 8 | static_cast<std::uint32_t>(p[3]);
}

void putWord(std::vector<std::uint8_t>& out, std::uint32_t word) {
    for (int shift = 24; shift >= 0; shift -= 8) out.push_back(static_cast<std::uint8_t>(word >> shift));
}

// An id as the user typed it ("MvFb") when its four bytes print, else the number.
std::string idText(std::uint32_t id) {
    // Room for both forms: the quoted id takes 7 bytes with its terminator, the largest 32-bit
    // number 11.
    char text[16];
    bool printable = true;
    for (int shift = 24; shift >= 0; shift -= 8) {
        const unsigned c = (id >> shift) & 0xFFu;
        // One byte outside printable ASCII is enough to switch the whole id to its number.
        printable = printable && c >= 0x20 && c < 0x7F;
    }
    if (printable) {
        std::snprintf(text, sizeof text, "'%c%c%c%c'", static_cast<char>(id >> 24), static_cast<char>(id >> 16),
                      static_cast<char>(id >> 8), static_cast<char>(id));
    } else {
        std::snprintf(text, sizeof text, "%u", static_cast<unsigned>(id));
    }
    return text;
}

// k counts from 0, the user's programs from 1.
std::string programText(std::size_t k) { return "program " + std::to_string(k + 1); }

}  // namespace

bool readProgramBank(const std::uint8_t* bytes, std::size_t size, const BankShape& shape,
                     std::vector<NamedProgram>& programs, std::string& reason) {
    // The header fields below are read without further length checks, so this test has to come
    // first. A short input counts as truncated only if it reaches byte 12 and both tags match;
    // testing the size first keeps wordAt inside the buffer.
    if (size < BankHeaderBytes) {
        reason = size >= 12 && wordAt(bytes) == ChunkTag && wordAt(bytes + 8) == ParameterBankTag
                     ? "truncated"
                     : "not a program bank";
        return false;
    }
    if (wordAt(bytes) != ChunkTag) {
        reason = "not a program bank";
        return false;
    }
    const std::uint32_t kind = wordAt(bytes + 8);
    // The outer tag is the same for both kinds of bank; only the word at offset 8 tells them
    // apart.
    if (kind == OpaqueBankTag) {
        reason = "a bank of opaque chunks, not of parameter values";
        return false;
    }
    if (kind != ParameterBankTag) {
        reason = "not a program bank";
        return false;
    }
    const std::uint32_t version = wordAt(bytes + 12);
    if (version != 1 && version != 2) {
        reason = "bank version " + std::to_string(version) + ", only 1 and 2 are read";
        return false;
    }
    const std::uint32_t id = wordAt(bytes + 16);
    if (id != shape.uniqueId) {
        reason = "unique id " + idText(id) + ", the design's is " + idText(shape.uniqueId);
        return false;
    }
    const std::uint32_t count = wordAt(bytes + 24);
    // This also bounds the reserve below by the design's own count. A count of 0 passes, and a
    // bank of exactly 156 bytes then gives an empty list.
    if (count > shape.programCount) {
        reason = std::to_string(count) + " programs, the design has " + std::to_string(shape.programCount);
        return false;
    }
    // Counts are checked before any multiplication, so nothing overflows.
    const std::size_t record = programRecordBytes(shape.parameterCount);
    std::vector<NamedProgram> read;
    read.reserve(count);
    std::size_t at = BankHeaderBytes;
    for (std::size_t k = 0; k < count; ++k) {
        // The offset advances only after a full record was found to fit, so it stays at or below
        // size and this subtraction can't wrap. The header is checked here so its fields can be
        // read, the full record further down.
        if (size - at < ProgramHeaderBytes) {
            reason = "truncated";
            return false;
        }
        const std::uint8_t* p = bytes + at;
        if (wordAt(p) != ChunkTag || wordAt(p + 8) != ParameterProgramTag) {
            reason = programText(k) + " is not a program of parameter values";
            return false;
        }
        if (wordAt(p + 16) != shape.uniqueId) {
            reason = programText(k) + " has unique id " + idText(wordAt(p + 16)) + ", the design's is " +
                     idText(shape.uniqueId);
            return false;
        }
        const std::uint32_t parameters = wordAt(p + 24);
        // Unlike the program count, this must match exactly, which gives all records one length.
        // With 5 parameters a record is 56 + 20 = 76 bytes, and program k starts at 156 + 76k.
        if (parameters != shape.parameterCount) {
            reason = programText(k) + " has " + std::to_string(parameters) + " parameters, the design has " +
                     std::to_string(shape.parameterCount);
            return false;
        }
        if (size - at < record) {
            reason = "truncated";
            return false;
        }
        NamedProgram program;
        // The name fills bytes 28 to 55 of the record. It may use all 28 without a zero, so the
        // loop stops at the field's end as well.
        const char* name = reinterpret_cast<const char*>(p + 28);
        std::size_t length = 0;
        while (length < BankNameBytes && name[length] != '\0') ++length;
        program.name.assign(name, length);
        program.values.reserve(parameters);
        for (std::size_t i = 0; i < parameters; ++i) {
            const float value = std::bit_cast<float>(wordAt(p + ProgramHeaderBytes + 4 * i));
            // Written as a negated range because a NaN fails both comparisons; testing for below
            // or above the limits would let it through.
            if (!(value >= LowestBankValue && value <= HighestBankValue)) {
                char text[64];
                std::snprintf(text, sizeof text, ", parameter %zu: value %g outside -1 to 1", i + 1,
                              static_cast<double>(value));
                reason = programText(k) + text;
                return false;
            }
            program.values.push_back(value);
        }
        read.push_back(std::move(program));
        at += record;
    }
    // Two programs of 5 parameters end at 156 + 152 = 308, so a file of 310 bytes is refused for 2
    // bytes too many.
    if (at != size) {
        reason = std::to_string(size - at) + " bytes after the last program";
        return false;
    }
    programs = std::move(read);
    return true;
}

std::vector<std::uint8_t> writeProgramBank(std::uint32_t uniqueId, const std::vector<NamedProgram>& programs) {
    std::vector<std::uint8_t> out;
    std::size_t total = BankHeaderBytes;
    // Each program is measured by its own value count, but readProgramBank takes a bank back only
    // if these all equal the design's.
    for (const NamedProgram& program : programs) total += programRecordBytes(program.values.size());
    out.reserve(total);
    putWord(out, ChunkTag);
    // The count leaves out the tag and itself, hence the 8: a bank of 308 bytes announces 300.
    putWord(out, static_cast<std::uint32_t>(total - 8));
    putWord(out, ParameterBankTag);
    putWord(out, 1);
    putWord(out, uniqueId);
    putWord(out, 1);  // the plug-in's version, as the effect reports it
    putWord(out, static_cast<std::uint32_t>(programs.size()));
    // Seven words make 28 bytes so far; this adds the 128 zero bytes that complete the header. It
    // has to happen before the first program is appended.
    out.resize(BankHeaderBytes, 0);
    for (const NamedProgram& program : programs) {
        putWord(out, ChunkTag);
        putWord(out, static_cast<std::uint32_t>(programRecordBytes(program.values.size()) - 8));
        putWord(out, ParameterProgramTag);
        putWord(out, 1);
        putWord(out, uniqueId);
        putWord(out, 1);
        putWord(out, static_cast<std::uint32_t>(program.values.size()));
        std::uint8_t name[BankNameBytes] = {};
        // The bound on i + 1 keeps the last byte at its initial zero, so the field stays
        // terminated. A zero inside the name ends it too, as it would on reading.
        for (std::size_t i = 0; i < program.name.size() && i + 1 < BankNameBytes && program.name[i]; ++i) {
            name[i] = static_cast<std::uint8_t>(program.name[i]);
        }
        out.insert(out.end(), name, name + BankNameBytes);
        // The range is not checked here: the caller must keep values within -1 to 1 for
        // readProgramBank to accept them.
        for (float value : program.values) putWord(out, std::bit_cast<std::uint32_t>(value));
    }
    return out;
}

std::string bankPathFor(const std::string& designPath) {
    // An empty path would otherwise become a file called ".fxb" in the current directory.
    if (designPath.empty()) return {};
    return std::filesystem::path(designPath).replace_extension(".fxb").string();
}

std::string refusedBankMessage(const std::string& bankPath, const std::string& reason) {
    return "The program bank\n" + bankPath + "\nwas not loaded (" + reason +
           ").\nThe programs start from the design's own values.";
}

}  // namespace morvane
