// The one kind of failure the dlx commands report: a message for stderr and
// a non-zero exit.
#pragma once

#include <stdexcept>
#include <string>

namespace morvane::dlx {

// A message quotes what the user gave, and what() is read as a C string:
// a NUL in a name would end the message there, and other control bytes
// would garble the terminal. They are written as \xNN; line breaks and
// tabs stay.
inline std::string printableMessage(const std::string& text) {
    std::string out;
    out.reserve(text.size());
    for (const char c : text) {
        const auto byte = static_cast<unsigned char>(c);
        if ((byte < 0x20 && c != '\n' && c != '\t') || byte == 0x7F) {
            static const char digits[] = "0123456789abcdef";
            out += "\\x";
            out += digits[byte >> 4];
            out += digits[byte & 15];
        } else {
            out += c;
        }
    }
    return out;
}

class ToolError : public std::runtime_error {
public:
    explicit ToolError(const std::string& message) : std::runtime_error(printableMessage(message)) {}
    explicit ToolError(const char* message) : ToolError(std::string(message)) {}
};

// A failure is one line: the plug-in's own messages run over several (a
// blank line between boxes, the file on a line of its own).
inline std::string oneLine(std::string text) {
    while (!text.empty() && text.back() == '\n') text.pop_back();
    std::string out;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '\n') {
            out += text[i];
        } else if (i + 1 < text.size() && text[i + 1] == '\n') {
            out += "; ";
            while (i + 1 < text.size() && text[i + 1] == '\n') ++i;
        } else {
            out += ' ';
        }
    }
    return out;
}

}  // namespace morvane::dlx
