#include "engine/executor.h"

namespace morvane {

void runOperations(EngineRegisters& registers, const OperationList& list) {
    const Operation* triples = list.triples.data();
    registers.position = 0;
    while (registers.position < registers.operationCount) {
        const Operation& op = triples[registers.position / 3];
        registers.position += 3;
        if (!op.routine(*op.module, *op.target)) return;
    }
}

}  // namespace morvane
