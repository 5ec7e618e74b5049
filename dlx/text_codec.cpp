/*
 * Converts text between Windows-1252 and UTF-8. Towards UTF-8 no byte is refused; the way back
 * decodes one character at a time and gives up at the first it cannot place.
 */
#include "dlx/text_codec.h"

#include <cstdint>

#include "design/dlx_format.h"
#include "hosts/windows1252_utf8.h"

namespace morvane::dlx {
namespace {

// Finds the byte of one character. A C1 control such as 0x81 is its own byte only where the code
// page leaves that number unassigned.
std::optional<unsigned char> byteOf(char32_t c) {
    std::uint8_t byte = 0;
    if (windows1252Byte(c, byte)) return byte;
    if (c >= 0x80 && c < 0xA0 && windows1252Character(static_cast<std::uint8_t>(c)) == 0)
        return static_cast<unsigned char>(c);
    return std::nullopt;
}

}  // namespace

std::string windows1252ToUtf8(const std::string& bytes) {
    std::string out;
    out.reserve(bytes.size());
    for (char b : bytes) host::appendWindows1252AsUtf8(out, static_cast<std::uint8_t>(b));
    return out;
}

std::optional<std::string> utf8ToWindows1252(const std::string& text) {
    std::string out;
    std::size_t i = 0;
    while (i < text.size()) {
        auto lead = static_cast<unsigned char>(text[i]);
        std::size_t extra;
        char32_t c;
        if (lead < 0x80) {
            extra = 0, c = lead;
        } else if ((lead & 0xE0) == 0xC0) {
            extra = 1, c = lead & 0x1F;
        } else if ((lead & 0xF0) == 0xE0) {
            extra = 2, c = lead & 0x0F;
        } else {
            return std::nullopt;  // four-byte characters are all outside the page
        }
        // The lead byte and its followers must all be present: with one byte left and extra = 1, 1
        // <= 1 refuses the text before anything past the end is read.
        if (text.size() - i <= extra) return std::nullopt;
        for (std::size_t k = 1; k <= extra; ++k) {
            auto next = static_cast<unsigned char>(text[i + k]);
            if ((next & 0xC0) != 0x80) return std::nullopt;
            c = (c << 6) | (next & 0x3F);
        }
        i += extra + 1;
        auto byte = byteOf(c);
        if (!byte) return std::nullopt;
        out += static_cast<char>(*byte);
    }
    return out;
}

}  // namespace morvane::dlx
