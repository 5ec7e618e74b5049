// The executor: one frame is one pass over the operation list, in order.
#pragma once

#include "network/registers.h"

namespace morvane {

// Runs one sample frame.
void runOperations(EngineRegisters& registers, const OperationList& list);

}  // namespace morvane
