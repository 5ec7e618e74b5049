// Every file dlx writes goes through here. The bytes go to a fresh file beside
// the target, which is renamed over the target only once it is complete and
// on disk. Any failure removes the fresh file and leaves the target as it
// was: a full disk never costs the previous good file, and a library a host
// has mapped keeps its own inode while the new one takes the name.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <filesystem>
#include <memory>
#include <string>

namespace morvane::dlx {

// What the system said, then the file: "no space left on device: out.wav".
std::string fileError(int error, const std::string& path);

// What a target that is a symbolic link stands for. A file the user names
// is written through the link, to the file it names. An install writes only
// inside its folder: it replaces the link itself, and a device or a pipe of
// that name as well, by a file of its own.
enum class LinkTarget { Follow, Replace };

class OutputFile {
public:
    // Creates the temporary file. A new target gets `mode` less the umask, a
    // target that exists keeps its own permission bits. When following, a
    // target that exists and is not a regular file (a device, a pipe) is
    // written in place, since it cannot be replaced. Throws ToolError.
    explicit OutputFile(const std::string& target, mode_t mode = 0666, LinkTarget links = LinkTarget::Follow);
    ~OutputFile();  // removes the temporary file unless committed
    OutputFile(const OutputFile&) = delete;
    OutputFile& operator=(const OutputFile&) = delete;

    int fd() const { return fd_; }
    const std::string& target() const { return target_; }

    // Every byte or a ToolError naming the target.
    void write(const void* data, std::size_t size);
    // Flushes the data to disk and closes the file; commit() does it when
    // not done yet. Lets several outputs be complete before any is renamed.
    void finish();
    // Renames the file over the target.
    void commit();

private:
    [[noreturn]] void fail(int error);
    void discard() noexcept;

    std::string target_;           // as the user named it, for messages
    std::filesystem::path final_;  // where the file ends up (symbolic links followed)
    std::filesystem::path temp_;   // empty when writing in place
    int fd_ = -1;
    bool settled_ = false;  // renamed into place, or nothing left to remove
};

// `size` bytes written in full and on disk, ready to commit as `path`.
std::unique_ptr<OutputFile> prepareFile(const std::string& path, const void* data, std::size_t size,
                                        LinkTarget links = LinkTarget::Follow);
// A copy of `source`, with its permission bits, ready to commit as `target`.
std::unique_ptr<OutputFile> prepareCopy(const std::string& source, const std::string& target,
                                        LinkTarget links = LinkTarget::Follow);

inline void writeFileAtomically(const std::string& path, const void* data, std::size_t size) {
    prepareFile(path, data, size)->commit();
}

}  // namespace morvane::dlx
