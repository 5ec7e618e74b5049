// The compiler walks the linked network once, from the free-running sources
// and from module 0, and appends one triple per module output it reaches.
#pragma once

#include <cstddef>

namespace morvane {

class Design;
class Module;

// Resets every module, compiles, and tells whether the list is usable (no
// failure and at least one OUT triple).
bool finishNetwork(Design& design);
void compileSource(Design& design, Module& module, std::size_t index);
void compileFrom(Design& design, Module* module, std::size_t index, int arrivalPin);

}  // namespace morvane
