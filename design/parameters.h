// Parameter routing: a host parameter's value, mapped through its divisor,
// offsets and invert mask (or picked from its list table), goes to the
// settings and switches of the modules it is bound to.
#pragma once

#include "values/parameter.h"

namespace morvane {

// Routes a parameter's value to its bound module settings and switches.
void applyParameter(const Parameter& parameter);

}  // namespace morvane
