// Texts handed to a host go into its buffers, whose size we know only by
// convention: every copy is cut to fit and always terminated.
#pragma once

#include <cstddef>
#include <cstring>

namespace morvane {

// Copies `text` (null: empty) into `size` bytes at `destination`, terminator
// included; nothing is written when the destination is null or size is 0.
inline void copyHostText(char* destination, std::size_t size, const char* text) {
    if (!destination || size == 0) return;
    std::size_t length = 0;
    if (text) {
        while (length + 1 < size && text[length] != '\0') ++length;
        std::memcpy(destination, text, length);
    }
    destination[length] = '\0';
}

}  // namespace morvane
