// The load of a DLX file into a Design: header, modules, parameters, links,
// compile. The loader shows nothing itself; it returns what went wrong, and
// whoever loaded the design shows it (the plug-in library once per file,
// never again for each instance that loads the same bytes).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "base/byte_reader.h"
#include "base/messages.h"
#include "design/design.h"

namespace morvane {

// True when the design is loaded and compiled. Every failure, and every
// flaw the load goes on past, is appended to `problems` in the order met.
bool DesignLoader(ByteReader& reader, Design& design, Problems& problems);
bool loadDesign(const std::uint8_t* data, std::size_t size, Design& design, Problems& problems);
// The same load, then its problems shown through the message sink, an
// invalid file named by `sourcePath` when one is given.
bool loadDesign(const std::uint8_t* data, std::size_t size, Design& design, const std::string& sourcePath = {});

// Steps of the load, exposed for tests.
bool CreateModule(Design& design, std::size_t index, std::uint8_t typeCode, Problems& problems);
bool LoadParameter(Design& design, Parameter& parameter, ByteReader& reader, Problems& problems);
bool BindTargets(Design& design, Parameter& parameter);
void LinkPins(Design& design);

}  // namespace morvane
