#include "network/registers.h"

namespace morvane {

void reserveOperations(OperationList& list, std::int32_t words) {
    list.capacityWords = words < 0 ? 0 : words;
    list.triples.assign(static_cast<std::size_t>(list.capacityWords / 3), Operation{nullptr, nullptr, nullptr});
}

bool appendOperation(EngineRegisters& registers, OperationList& list, ModuleRoutine routine, Pin* target,
                     Module* module) {
    const std::int32_t count = registers.operationCount;
    if (count < 0 || count % 3 != 0 || count / 3 >= static_cast<std::int32_t>(list.triples.size())) return false;
    list.triples[static_cast<std::size_t>(count / 3)] = Operation{routine, target, module};
    registers.operationCount = count + 3;
    return true;
}

void jumpForward(EngineRegisters& registers, float target) {
    // Truncated toward zero, as every float-to-integer conversion here;
    // anything that is not a forward jump to a triple boundary within the
    // list is ignored.
    if (!(target >= 0.0f) || target > static_cast<float>(registers.operationCount)) return;
    const auto words = static_cast<std::int32_t>(target);
    if (words % 3 != 0 || words < registers.position) return;
    registers.position = words;
}

}  // namespace morvane
