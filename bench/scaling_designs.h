// Designs of a chosen size for the benchmark of cost against module count.
#pragma once

#include "tests/kit/design_builder.h"

namespace morvane::bench {

// IN, OUT and between them one mono chain of `modules` - 2 audio modules
// (filter, amplifier, short delay, in turn), every one of them running each
// frame. `modules` is 3 to 63.
test::DesignBuilder chainDesign(int modules);

}  // namespace morvane::bench
