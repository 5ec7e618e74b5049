// The engine registers are the few words through which the audio callbacks,
// the compiler and the per-sample routines talk; the executor that runs the
// list is engine/executor.h. The operation list is a flat
// array of (routine, target pin, module) triples; one frame is one pass over
// it. Positions and `operationCount` count 32-bit words of the list as the
// design file sizes it (three words a triple), so jump targets stored by the
// compiler keep the values a design expects.
#pragma once

#include <cstdint>
#include <vector>

namespace morvane {

class Module;
struct Pin;

// A routine gets the compiler's tag of its triple (which output, channel or
// input it serves) and the position of the next triple, and returns the
// position the frame goes on at: `next`, or a muted branch's end.
using ModuleRoutine = std::int32_t (*)(Module& module, Pin& target, std::int32_t tag, std::int32_t next);

struct Operation {
    ModuleRoutine routine;
    Pin* target;
    Module* module;
    std::int32_t tag;
};

enum EngineFlags : std::uint32_t {
    CompileFailed = 0x80,
    OutputReached = 0x100,
};

struct EngineRegisters {
    float inputLeft = 0.0f;
    float inputRight = 0.0f;
    float outputLeft = 0.0f;
    float outputRight = 0.0f;
    std::int32_t operationCount = 0;  // words in use
    std::uint32_t sampleRate = 0;     // Hz, 0 until the first resume
    std::uint16_t outputBits = 0;
    bool stereoInput = false;
    bool stereoSignal = false;
    std::uint32_t flags = 0;  // EngineFlags
};

// The list's room is fixed at load: `capacityWords` words, never more.
struct OperationList {
    std::vector<Operation> triples;  // capacityWords / 3 entries
    std::int32_t capacityWords = 0;
};

// Sizes the room of the list (zero-filled). Only called at load.
void reserveOperations(OperationList& list, std::int32_t words);

// Appends a triple; false (and nothing written) when the room is full.
bool appendOperation(EngineRegisters& registers, OperationList& list, ModuleRoutine routine, Pin* target,
                     Module* module, std::int32_t tag = 0);

// Where a muted branch goes on: the jump target the compiler stored in a
// setting. Only a forward jump to a triple boundary inside the list is
// taken; anything else goes on at `next`.
std::int32_t jumpForward(const EngineRegisters& registers, float target, std::int32_t next);

}  // namespace morvane
