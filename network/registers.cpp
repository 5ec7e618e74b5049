#include "network/registers.h"

namespace morvane {

void reserveOperations(OperationList& list, std::int32_t words) {
    list.capacityWords = words < 0 ? 0 : words;
    list.triples.assign(static_cast<std::size_t>(list.capacityWords / 3), Operation{nullptr, nullptr, nullptr, 0});
}

bool appendOperation(EngineRegisters& registers, OperationList& list, ModuleRoutine routine, Pin* target,
                     Module* module, std::int32_t tag) {
    const std::int32_t count = registers.operationCount;
    if (count < 0 || count % 3 != 0 || count / 3 >= static_cast<std::int32_t>(list.triples.size())) return false;
    list.triples[static_cast<std::size_t>(count / 3)] = Operation{routine, target, module, tag};
    registers.operationCount = count + 3;
    return true;
}

std::int32_t jumpForward(const EngineRegisters& registers, float target, std::int32_t next) {
    // Truncated toward zero, as every float-to-integer conversion here;
    // anything that is not a forward jump to a triple boundary within the
    // list goes on at `next`.
    if (!(target >= 0.0f) || target > static_cast<float>(registers.operationCount)) return next;
    const auto words = static_cast<std::int32_t>(target);
    if (words % 3 != 0 || words < next) return next;
    return words;
}

}  // namespace morvane
