// The UTF-8 form of the Windows-1252 texts the plug-in and design files
// hold, for the tools that show them (the conversion itself is base's).
#pragma once

#include <cstdint>
#include <string>

#include "base/windows1252.h"

namespace morvane::host {

using morvane::appendWindows1252AsUtf8;

}  // namespace morvane::host
