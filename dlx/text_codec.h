// Design files keep their texts in Windows-1252, the code page the design
// tool writes; JSON wants UTF-8. Every one of the 256 bytes has a character
// (the five bytes Windows leaves unassigned map to the C1 controls of the
// same number), so a text survives dump and build unchanged.
#pragma once

#include <optional>
#include <string>

namespace morvane::dlx {

std::string windows1252ToUtf8(const std::string& bytes);

// Empty when the text is not valid UTF-8 or holds a character outside the
// code page.
std::optional<std::string> utf8ToWindows1252(const std::string& text);

}  // namespace morvane::dlx
