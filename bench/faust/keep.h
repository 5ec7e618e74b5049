// The identity the ordered auto-wah wraps its ladder stages in: faust
// cannot see through it, the C++ compiler inlines it. Included by faust's
// output inside the namespace of the generated class.
#pragma once

inline float morvaneKeep(float value) { return value; }
