// The frame faust puts its generated class into: our own small interfaces
// and a namespace, nothing else. The standard headers it names come first,
// so that its own includes inside the namespace are empty repeats.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>

#include "bench/faust/faust_dsp.h"

namespace morvane::bench::faust {

<< includeIntrinsic >>

    << includeclass >>

}  // namespace morvane::bench::faust
