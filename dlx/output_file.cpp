#include "dlx/output_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstring>

#include "dlx/tool_error.h"

namespace morvane::dlx {

namespace fs = std::filesystem;

namespace {

// Closes a descriptor it was given, on every way out.
class Descriptor {
public:
    explicit Descriptor(int fd) : fd_(fd) {}
    ~Descriptor() {
        if (fd_ >= 0) ::close(fd_);
    }
    Descriptor(const Descriptor&) = delete;
    Descriptor& operator=(const Descriptor&) = delete;
    int get() const { return fd_; }

private:
    int fd_;
};

}  // namespace

std::string fileError(int error, const std::string& path) {
    std::string text = std::strerror(error);
    if (!text.empty()) text[0] = static_cast<char>(std::tolower(static_cast<unsigned char>(text[0])));
    return text + ": " + path;
}

OutputFile::OutputFile(const std::string& target, mode_t mode, LinkTarget links) : target_(target) {
    if (target.empty()) throw ToolError("an output file needs a name");
    final_ = target;
    struct stat existing {};
    bool exists = false;
    if (links == LinkTarget::Follow) {
        // Through a symbolic link the file it names is replaced, not the link.
        std::error_code error;
        if (fs::is_symlink(final_, error)) {
            fs::path resolved = fs::canonical(final_, error);
            if (!error) final_ = resolved;
        }
        exists = ::stat(final_.c_str(), &existing) == 0;
    } else {
        // The name itself: a link, a pipe or a device of that name is
        // replaced like a file, and lends the new file none of its bits.
        exists = ::lstat(final_.c_str(), &existing) == 0 && (S_ISREG(existing.st_mode) || S_ISDIR(existing.st_mode));
    }
    if (exists && S_ISDIR(existing.st_mode)) fail(EISDIR);
    if (exists && !S_ISREG(existing.st_mode)) {
        fd_ = ::open(final_.c_str(), O_WRONLY | O_CLOEXEC);
        if (fd_ < 0) fail(errno);
        return;
    }

    const fs::path folder = final_.has_parent_path() ? final_.parent_path() : fs::path(".");
    // Hidden, and not ending in .so, so that no host scanning the folder
    // takes it for a plug-in. The name is cut to stay within NAME_MAX.
    const std::string stem =
        "." + final_.filename().string().substr(0, 200) + ".dlx-" + std::to_string(::getpid()) + "-";
    static unsigned counter = 0;
    for (int attempt = 0;; ++attempt) {
        fs::path candidate = folder / (stem + std::to_string(counter++));
        fd_ = ::open(candidate.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode);
        if (fd_ >= 0) {
            temp_ = candidate;
            break;
        }
        if (errno != EEXIST || attempt >= 100) fail(errno);
    }
    if (exists && ::fchmod(fd_, existing.st_mode & 07777) != 0) fail(errno);
}

OutputFile::~OutputFile() {
    if (!settled_) discard();
}

void OutputFile::discard() noexcept {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
    if (!temp_.empty()) ::unlink(temp_.c_str());
}

void OutputFile::fail(int error) {
    discard();
    settled_ = true;
    throw ToolError(fileError(error, target_));
}

void OutputFile::write(const void* data, std::size_t size) {
    if (fd_ < 0) throw ToolError("internal error: writing " + target_ + " after it was closed");
    const auto* bytes = static_cast<const char*>(data);
    while (size > 0) {
        const ssize_t written = ::write(fd_, bytes, size);
        if (written < 0) {
            if (errno == EINTR) continue;
            fail(errno);
        }
        if (written == 0) fail(EIO);
        bytes += written;
        size -= static_cast<std::size_t>(written);
    }
}

void OutputFile::finish() {
    if (fd_ < 0) return;
    // A device or a pipe has nothing to flush, and some refuse fsync.
    if (!temp_.empty() && ::fsync(fd_) != 0) fail(errno);
    const int fd = fd_;
    fd_ = -1;
    if (::close(fd) != 0 && errno != EINTR) fail(errno);
}

void OutputFile::commit() {
    finish();
    if (!temp_.empty()) {
        if (::rename(temp_.c_str(), final_.c_str()) != 0) fail(errno);
        // The new name on disk too; a folder that cannot be synced is no
        // reason to fail a file that is already in place.
        const fs::path folder = final_.has_parent_path() ? final_.parent_path() : fs::path(".");
        Descriptor directory(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
        if (directory.get() >= 0) ::fsync(directory.get());
    }
    settled_ = true;
}

std::unique_ptr<OutputFile> prepareFile(const std::string& path, const void* data, std::size_t size, LinkTarget links) {
    auto file = std::make_unique<OutputFile>(path, 0666, links);
    file->write(data, size);
    file->finish();
    return file;
}

std::unique_ptr<OutputFile> prepareCopy(const std::string& source, const std::string& target, LinkTarget links) {
    Descriptor in(::open(source.c_str(), O_RDONLY | O_CLOEXEC));
    if (in.get() < 0) throw ToolError(fileError(errno, source));
    struct stat status {};
    if (::fstat(in.get(), &status) != 0) throw ToolError(fileError(errno, source));
    if (S_ISDIR(status.st_mode)) throw ToolError(fileError(EISDIR, source));
    auto file = std::make_unique<OutputFile>(target, status.st_mode & 0777, links);
    char buffer[1 << 16];
    for (;;) {
        const ssize_t got = ::read(in.get(), buffer, sizeof buffer);
        if (got < 0) {
            if (errno == EINTR) continue;
            throw ToolError(fileError(errno, source));
        }
        if (got == 0) break;
        file->write(buffer, static_cast<std::size_t>(got));
    }
    file->finish();
    return file;
}

}  // namespace morvane::dlx
