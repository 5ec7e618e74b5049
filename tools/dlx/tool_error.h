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

}  // namespace morvane::dlx
