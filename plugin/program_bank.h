// The program bank a host exchanges as a ".fxb" file: a regular parameter
// bank, every number big-endian. The plug-in reads one beside its design and
// the dlx tool writes them. The reader takes outside input and trusts none
// of it: every count is checked against the design before anything is read,
// and a bank that does not fit is refused whole with the reason.
//
//   bank:    'CcnK', byte count of the rest, 'FxBk', version (1 or 2),
//            unique id, plug-in version, program count, 128 bytes (version
//            2: the current program, then 124 reserved)
//   program: 'CcnK', byte count of the rest, 'FxCk', version, unique id,
//            plug-in version, parameter count, name (28 bytes, zero-ended),
//            one 32-bit float per parameter
//
// The byte counts are not relied on, since writers disagree about them: the
// program and parameter counts fix the length, and the file must end there.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace morvane {

// One program as the effect object takes it: a name and one value per
// parameter.
struct NamedProgram {
    std::string name;
    std::vector<float> values;
};

// What a bank must agree with: the design's identity and counts.
struct BankShape {
    std::uint32_t uniqueId = 0;
    std::size_t parameterCount = 0;
    std::size_t programCount = 0;
};

inline constexpr std::size_t BankHeaderBytes = 156;
inline constexpr std::size_t ProgramHeaderBytes = 56;
inline constexpr std::size_t BankNameBytes = 28;
// A design has at most 63 parameters; no bank of it is longer than this.
inline constexpr std::size_t MaxBankParameters = 63;

constexpr std::size_t programRecordBytes(std::size_t parameterCount) { return ProgramHeaderBytes + 4 * parameterCount; }
constexpr std::size_t maxBankBytes(std::size_t programCount) {
    return BankHeaderBytes + programCount * programRecordBytes(MaxBankParameters);
}

// Values a program may hold: what typed entry can give, -1 to 1. Anything
// else, NaN and infinities included, refuses the bank rather than being
// clamped into a sound nobody saved.
inline constexpr float LowestBankValue = -1.0f;
inline constexpr float HighestBankValue = 1.0f;

// Reads the programs of `bytes`. A bank may hold fewer programs than the
// design (the rest keep their defaults) but not more. False, with `reason`
// in a few words for the user, when the bank does not fit; `programs` is
// then untouched.
bool readProgramBank(const std::uint8_t* bytes, std::size_t size, const BankShape& shape,
                     std::vector<NamedProgram>& programs, std::string& reason);

// The bank of `programs` (version 1). Names longer than 27 bytes are cut.
std::vector<std::uint8_t> writeProgramBank(std::uint32_t uniqueId, const std::vector<NamedProgram>& programs);

// The bank beside a design: its path with the extension replaced by .fxb
// (Echo.sX and Echo.dlX both give Echo.fxb).
std::string bankPathFor(const std::string& designPath);

// The one message for a bank that was not loaded.
std::string refusedBankMessage(const std::string& bankPath, const std::string& reason);

}  // namespace morvane
