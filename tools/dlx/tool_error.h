// The one kind of failure the dlx commands report: a message for stderr and
// a non-zero exit.
#pragma once

#include <stdexcept>
#include <string>

namespace morvane::dlx {

class ToolError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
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
