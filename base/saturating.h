// Float to 32-bit integer, truncated toward zero, for values that may come
// from a design file or a host: NaN gives 0 and values beyond the range
// saturate, where a plain conversion would be undefined. In-range values are
// converted as the cast converts them.
#pragma once

#include <cstdint>
#include <limits>
#include <type_traits>

namespace morvane {

template <class F>
requires std::is_floating_point_v<F> std::int32_t truncateSaturating(F value) {
    if (!(value == value)) return 0;
    if (value >= static_cast<F>(2147483648.0)) return std::numeric_limits<std::int32_t>::max();
    if (value < static_cast<F>(-2147483648.0)) return std::numeric_limits<std::int32_t>::min();
    return static_cast<std::int32_t>(value);
}

}  // namespace morvane
