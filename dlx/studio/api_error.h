// A request the studio refuses: the HTTP status and, for a fault in the
// design, the JSON pointer of the value at fault.
#pragma once

#include <string>

#include "dlx/tool_error.h"

namespace morvane::dlx {

class ApiError : public ToolError {
public:
    ApiError(int status, const std::string& message, const std::string& path = {})
        : ToolError(message), status_(status), path_(path) {}
    int status() const { return status_; }
    const std::string& path() const { return path_; }

private:
    int status_;
    std::string path_;
};

}  // namespace morvane::dlx
