// Little-endian bytes read front to back. ByteReader never delivers a byte
// that is not in its buffer: a read past the end fails, sets `failed`, and
// leaves the destination untouched. Callers check `failed` (or the returned
// flag) once per record.
//
// 16-bit archive texts are converted to Windows-1252, the code page the
// design tool writes 8-bit texts in; characters outside it become '?'.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "base/windows1252.h"

namespace morvane {

class ByteReader {
public:
    ByteReader(const std::uint8_t* data, std::size_t size) : data_(data), size_(size) {}

    bool u8(std::uint8_t& out);
    bool u16(std::uint16_t& out);
    bool u32(std::uint32_t& out);
    bool i32(std::int32_t& out);
    bool f32(float& out);
    // Reads exactly n bytes into out; fails (reading nothing) if fewer remain.
    bool bytes(void* out, std::size_t n);
    bool skip(std::size_t n);
    // u8 length n then n bytes; fails when n exceeds maxLength.
    bool shortText(std::string& out, std::size_t maxLength);
    bool archiveText(std::string& out);

    bool failed() const { return failed_; }
    std::size_t offset() const { return offset_; }
    std::size_t remaining() const { return size_ - offset_; }

private:
    bool take(std::size_t n, const std::uint8_t*& at);
    const std::uint8_t* data_;
    std::size_t size_;
    std::size_t offset_ = 0;
    bool failed_ = false;
};

}  // namespace morvane
