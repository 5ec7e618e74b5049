// Arbitrary bytes as the program bank beside a design: the reader must end,
// answer yes or no and never read past the bytes it was given. The design it
// is checked against comes from the first bytes, so that the fuzzer reaches
// the program records and not only the identity checks.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "plugin/program_bank.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    morvane::BankShape shape;
    if (size >= 28) {
        shape.uniqueId = static_cast<std::uint32_t>(data[16]) << 24 | static_cast<std::uint32_t>(data[17]) << 16 |
                         static_cast<std::uint32_t>(data[18]) << 8 | data[19];
        shape.programCount = data[27];
    }
    shape.parameterCount = size >= 184 ? data[183] % (morvane::MaxBankParameters + 1) : 2;
    std::vector<morvane::NamedProgram> programs;
    std::string reason;
    if (morvane::readProgramBank(data, size, shape, programs, reason)) {
        if (programs.size() > shape.programCount) __builtin_trap();
        for (const auto& program : programs) {
            if (program.values.size() != shape.parameterCount || program.name.size() >= morvane::BankNameBytes + 1) {
                __builtin_trap();
            }
        }
    } else if (reason.empty()) {
        __builtin_trap();
    }
    return 0;
}
