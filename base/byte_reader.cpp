/*
 * Turns a byte buffer into numbers and texts. Each read asks take() for a run of bytes, and take()
 * alone moves the offset forward, after checking the bound. The flag it sets on a short buffer is
 * never cleared here, yet later reads are still tried, so a smaller one can succeed after a
 * failure. The text readers combine several reads and rewind to their start when one fails.
 */
#include "base/byte_reader.h"

#include <bit>
#include <cstring>

namespace morvane {

namespace {

char toCp1252(char16_t c) {
    std::uint8_t byte = 0;
    return windows1252Byte(c, byte) ? static_cast<char>(byte) : '?';
}

bool isHighSurrogate(char16_t c) { return c >= 0xD800 && c <= 0xDBFF; }
bool isLowSurrogate(char16_t c) { return c >= 0xDC00 && c <= 0xDFFF; }

}  // namespace

bool ByteReader::take(std::size_t n, const std::uint8_t*& at) {
    // Compared with what remains rather than as offset_ + n, which a huge n could wrap. Since
    // offset_ never passes size_, remaining() cannot wrap either.
    if (n > remaining()) {
        failed_ = true;
        return false;
    }
    at = data_ + offset_;
    offset_ += n;
    return true;
}

bool ByteReader::u8(std::uint8_t& out) {
    const std::uint8_t* at = nullptr;
    if (!take(1, at)) return false;
    out = at[0];
    return true;
}

bool ByteReader::u16(std::uint16_t& out) {
    const std::uint8_t* at = nullptr;
    if (!take(2, at)) return false;
    out = static_cast<std::uint16_t>(at[0] | (at[1] << 8));
    return true;
}

bool ByteReader::u32(std::uint32_t& out) {
    const std::uint8_t* at = nullptr;
    if (!take(4, at)) return false;
    // Widened to unsigned before shifting, so a top byte of 0x80 or more never lands in a signed
    // int's sign bit. 78 56 34 12 gives 0x12345678.
    out = static_cast<std::uint32_t>(at[0]) | (static_cast<std::uint32_t>(at[1]) << 8) |
          (static_cast<std::uint32_t>(at[2]) << 16) | (static_cast<std::uint32_t>(at[3]) << 24);
    return true;
}

bool ByteReader::i32(std::int32_t& out) {
    std::uint32_t word = 0;
    if (!u32(word)) return false;
    out = std::bit_cast<std::int32_t>(word);
    return true;
}

bool ByteReader::f32(float& out) {
    std::uint32_t word = 0;
    if (!u32(word)) return false;
    out = std::bit_cast<float>(word);
    return true;
}

bool ByteReader::bytes(void* out, std::size_t n) {
    const std::uint8_t* at = nullptr;
    if (!take(n, at)) return false;
    // memcpy wants valid pointers even for no bytes, so an empty read skips it.
    if (n != 0) std::memcpy(out, at, n);
    return true;
}

bool ByteReader::skip(std::size_t n) {
    const std::uint8_t* at = nullptr;
    return take(n, at);
}

bool ByteReader::shortText(std::string& out, std::size_t maxLength) {
    const std::size_t start = offset_;
    std::uint8_t n = 0;
    if (!u8(n)) return false;
    const std::uint8_t* at = nullptr;
    // The limit test does not pass through take(), so the flag is set here; rewinding gives the
    // length byte back.
    if (n > maxLength || !take(n, at)) {
        failed_ = true;
        offset_ = start;
        return false;
    }
    out.assign(reinterpret_cast<const char*>(at), n);
    return true;
}

// Lengths grow by escape: 05 means 5 bytes, FF 2C 01 means 300, FF FF FF is followed by 32 bits.
// FF FE FF announces 16-bit units, and their count follows in the same steps.
bool ByteReader::archiveText(std::string& out) {
    const std::size_t start = offset_;
    auto fail = [&] {
        failed_ = true;
        offset_ = start;
        return false;
    };
    // Length by the 8-bit, 16-bit and 32-bit steps. `marker` is set when the
    // 16-bit value is the wide-text marker; the second reading of a wide
    // text's length passes markerAllowed = false and takes 0xFFFE as a length.
    auto readLength = [&](std::uint32_t& n, bool markerAllowed, bool& marker) {
        marker = false;
        std::uint8_t b = 0;
        if (!u8(b)) return false;
        if (b != 0xFF) {
            n = b;
            return true;
        }
        std::uint16_t w = 0;
        if (!u16(w)) return false;
        if (markerAllowed && w == 0xFFFE) {
            marker = true;
            return true;
        }
        if (w != 0xFFFF) {
            n = w;
            return true;
        }
        return u32(n);
    };

    std::uint32_t n = 0;
    bool wide = false;
    if (!readLength(n, true, wide)) return fail();
    if (!wide) {
        const std::uint8_t* at = nullptr;
        if (!take(n, at)) return fail();
        out.assign(reinterpret_cast<const char*>(at), n);
        return true;
    }

    bool unused = false;
    if (!readLength(n, false, unused)) return fail();
    // Checked before the multiplication and before any allocation: a length
    // from the file may be anything up to 4e9.
    if (n > remaining() / 2) return fail();
    const std::uint8_t* at = nullptr;
    take(std::size_t{n} * 2, at);

    std::string text;
    // Each unit yields at most one character.
    text.reserve(n);
    for (std::size_t i = 0; i < n; ++i) {
        const auto unit = static_cast<char16_t>(at[2 * i] | (at[2 * i + 1] << 8));
        // D83D DE00 gives one '?', while D83D 0041 gives '?' and then 'A', as the second unit is
        // left for the next round.
        if (isHighSurrogate(unit) && i + 1 < n) {
            const auto next = static_cast<char16_t>(at[2 * i + 2] | (at[2 * i + 3] << 8));
            if (isLowSurrogate(next)) ++i;  // one character outside the code page
            text.push_back('?');
            continue;
        }
        if (isHighSurrogate(unit) || isLowSurrogate(unit)) {
            text.push_back('?');
            continue;
        }
        text.push_back(toCp1252(unit));
    }
    out = std::move(text);
    return true;
}

}  // namespace morvane
