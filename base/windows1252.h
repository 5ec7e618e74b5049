// Windows-1252, the 8-bit code page design files keep their texts in and
// the plug-in hands a host. Header-only, so that a tool with no library of
// ours (the Windows test host) reads texts by the same table.
#pragma once

#include <cstdint>
#include <string>

namespace morvane {

// Bytes 0x80..0x9F and the characters they stand for; 0 marks the five
// bytes the code page leaves undefined.
inline constexpr char16_t Windows1252High[32] = {
    0x20AC, 0,      0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
    0x2039, 0x0152, 0,      0x017D, 0,      0,      0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
    0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0,      0x017E, 0x0178,
};

// The character a byte stands for; 0 for the five undefined bytes.
constexpr char16_t windows1252Character(std::uint8_t byte) {
    return byte >= 0x80 && byte < 0xA0 ? Windows1252High[byte - 0x80] : static_cast<char16_t>(byte);
}

// The byte of a character, when the code page has one.
constexpr bool windows1252Byte(char32_t c, std::uint8_t& byte) {
    if (c < 0x80 || (c >= 0xA0 && c <= 0xFF)) {
        byte = static_cast<std::uint8_t>(c);
        return true;
    }
    for (unsigned i = 0; i < 32; ++i) {
        if (Windows1252High[i] != 0 && Windows1252High[i] == c) {
            byte = static_cast<std::uint8_t>(0x80 + i);
            return true;
        }
    }
    return false;
}

// A byte's character appended as UTF-8, the form hosts and Turtle files
// read. Every byte has a character: the five bytes the code page leaves
// undefined stand for the C1 control characters of the same number, so a
// text survives the round trip.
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

inline std::string windows1252AsUtf8(const std::string& bytes) {
    std::string out;
    for (const char byte : bytes) appendWindows1252AsUtf8(out, static_cast<std::uint8_t>(byte));
    return out;
}

}  // namespace morvane
