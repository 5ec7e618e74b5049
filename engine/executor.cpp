/*
 * Calls the operation list's routines, each returning the position to continue from.
 */
#include "engine/executor.h"

namespace morvane {

void runOperations(EngineRegisters& registers, const OperationList& list) {
    const Operation* triples = list.triples.data();
    const std::int32_t end = registers.operationCount;
    std::int32_t position = 0;
    while (position < end) {
        // Positions advance by three per triple, so position 6 reads triples[2].
        const Operation& op = triples[position / 3];
        position = op.routine(*op.module, *op.target, op.tag, position + 3);
    }
}

}  // namespace morvane
