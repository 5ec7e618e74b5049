// The one folder the studio reads and writes: the design's own. A request
// names a file by a plain name ending in .json; the name is resolved with
// links followed and must land in the folder itself.
#pragma once

#include <cstddef>
#include <filesystem>
#include <string>
#include <vector>

namespace morvane::dlx {

class DesignFolder {
public:
    // Throws ToolError when the folder does not exist.
    explicit DesignFolder(const std::filesystem::path& folder);

    const std::filesystem::path& path() const { return folder_; }

    // The file's path in the folder. Throws ApiError (400) for a name that is
    // not plain or does not end in .json, (403) for one that leads outside
    // the folder or to something not a regular file.
    std::filesystem::path resolve(const std::string& name) const;

    // The JSON files in the folder (regular files, links into the folder),
    // sorted.
    std::vector<std::string> jsonFiles() const;

    // Throws ApiError: 404 for a missing file, 413 above `limit` bytes.
    std::string read(const std::string& name, std::size_t limit) const;
    // Whole or not at all. Throws ApiError or ToolError.
    void write(const std::string& name, const std::string& text) const;

private:
    std::filesystem::path folder_;  // canonical
};

// A plain file name: no folder part, not hidden, no control characters.
bool isPlainJsonName(const std::string& name);

}  // namespace morvane::dlx
