// The UTF-8 form of the Windows-1252 texts the plug-in and design files
// hold, for the tools that show them. Every byte has a character: the five
// bytes the code page leaves undefined stand for the C1 control characters
// of the same number, so a text survives the round trip.
#pragma once

#include <cstdint>
#include <string>

#include "base/windows1252.h"

namespace morvane::host {

inline void appendWindows1252AsUtf8(std::string& out, std::uint8_t byte) {
    char32_t c = windows1252Character(byte);
    if (c == 0) c = byte;
    if (c < 0x80) {
        out += static_cast<char>(c);
    } else if (c < 0x800) {
        out += static_cast<char>(0xC0 | (c >> 6));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else {
        out += static_cast<char>(0xE0 | (c >> 12));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    }
}

}  // namespace morvane::host
