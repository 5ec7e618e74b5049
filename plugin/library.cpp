/*
 * Finds the design file that belongs to the loaded library, reads it within a size limit and hands
 * out effects built from the kept bytes. attach reads and checks the design first, because the
 * bank beside it is judged against that design's id, parameter count and program count. Only when
 * both steps are through are the bytes, their hash and the attached flag stored. newEffect then
 * parses the kept bytes again for each instance, so it needs a successful attach, and detach ends
 * that.
 */
#include "plugin/library.h"

#if !defined(_WIN32)
#include <dlfcn.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <new>
#include <utility>

#include "design/design.h"
#include "base/fingerprint.h"
#include "base/messages.h"
#include "design/loader.h"
#include "plugin/program_bank.h"

namespace morvane {
namespace {

// CannotOpen also covers a path that is no regular file and a read that fails midway. Missing is
// kept apart because an absent bank is normal and passes without a message.
enum class FileRead { Read, Missing, CannotOpen, TooLarge };

// Reads at most one chunk past `limit`; anything longer is not what we look
// for. The bytes go into `bytes` only when the whole file was read.
FileRead readBounded(std::FILE* file, std::vector<std::uint8_t>& bytes, std::uintmax_t limit) {
    std::vector<std::uint8_t> data;
    std::uint8_t chunk[4096];
    std::size_t got = 0;
    while ((got = std::fread(chunk, 1, sizeof chunk, file)) > 0) {
        // Checked against the bytes really read, since a file can grow after its size was queried.
        // A file of exactly `limit` bytes still passes.
        if (data.size() + got > limit) {
            std::fclose(file);
            return FileRead::TooLarge;
        }
        data.insert(data.end(), chunk, chunk + got);
    }
    // fread gives 0 both at the end and on an error, so the stream must be asked before fclose
    // ends it.
    const bool failed = std::ferror(file) != 0;
    std::fclose(file);
    if (failed) return FileRead::CannotOpen;
    bytes = std::move(data);
    return FileRead::Read;
}

// Only a regular file is read: a FIFO would block the host's load for good
// and a device such as /dev/zero never ends. On POSIX the file is opened
// without blocking and checked on the open descriptor, so nothing can be
// swapped in between. Used for the design and for the program bank.
FileRead readRegularFile(const std::string& path, std::vector<std::uint8_t>& bytes, std::uintmax_t limit) {
#if defined(_WIN32)
    std::error_code error;
    if (!std::filesystem::exists(path, error) && !error) return FileRead::Missing;
    if (!std::filesystem::is_regular_file(path, error)) return FileRead::CannotOpen;
    // On an error file_size returns the largest value, so without the second test a failed query
    // would pass for an oversized file. Such a file goes on to fopen, and readBounded still holds
    // the limit.
    if (std::filesystem::file_size(path, error) > limit && !error) return FileRead::TooLarge;
    std::FILE* file = std::fopen(path.c_str(), "rb");
    if (!file) return FileRead::CannotOpen;
#else
    const int descriptor = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    if (descriptor < 0) return errno == ENOENT ? FileRead::Missing : FileRead::CannotOpen;
    struct stat status {};
    if (::fstat(descriptor, &status) != 0 || !S_ISREG(status.st_mode)) {
        ::close(descriptor);
        return FileRead::CannotOpen;
    }
    if (static_cast<std::uintmax_t>(status.st_size) > limit) {
        ::close(descriptor);
        return FileRead::TooLarge;
    }
    // From here the stream owns the descriptor and readBounded closes both; only when fdopen fails
    // is the descriptor still ours to close.
    std::FILE* file = ::fdopen(descriptor, "rb");
    if (!file) {
        ::close(descriptor);
        return FileRead::CannotOpen;
    }
#endif
    return readBounded(file, bytes, limit);
}

// The programs of the bank beside the design, if there is one. A bank that
// does not fit is shown once and left out; the design loads regardless.
std::vector<NamedProgram> readBankBeside(const std::string& designPath, const Design& design) {
    const std::string path = bankPathFor(designPath);
    const BankShape shape{design.header.uniqueId, design.parameters.size(), design.header.programCount};
    std::vector<std::uint8_t> bytes;
    std::string reason;
    switch (readRegularFile(path, bytes, maxBankBytes(shape.programCount))) {
    case FileRead::Missing:
        return {};
    case FileRead::CannotOpen:
        reason = "not a regular file that can be read";
        break;
    case FileRead::TooLarge:
        reason = "larger than any bank of this design";
        break;
    case FileRead::Read: {
        std::vector<NamedProgram> programs;
        if (readProgramBank(bytes.data(), bytes.size(), shape, programs, reason)) return programs;
        break;
    }
    }
    ShowMessage(refusedBankMessage(path, reason).c_str(), MessageStyleOk);
    return {};
}

std::unique_ptr<Design> loadFrom(const std::vector<std::uint8_t>& bytes, const std::string& path, bool report) {
    auto design = std::make_unique<Design>();
    Problems problems;
    const bool loaded = loadDesign(bytes.data(), bytes.size(), *design, problems);
    // Shown before the result is looked at, so problems noted in a design that still loads are
    // reported too.
    if (report) showProblems(problems, path);
    if (!loaded) return nullptr;
    design->registers.outputBits = 16;
    return design;
}

}  // namespace

#if !defined(_WIN32)
std::string loadedLibraryPath(const void* address) {
    Dl_info info{};
    if (dladdr(address, &info) == 0 || !info.dli_fname || !*info.dli_fname) return {};
    std::string path = info.dli_fname;
    // A relative path is joined to the working directory at the time of this call: ./Echo.so under
    // /opt/a gives /opt/a/./Echo.so.
    if (path.front() != '/') {
        char directory[4096];
        if (!getcwd(directory, sizeof directory)) return {};
        path = std::string(directory) + "/" + path;
    }
    return path;
}
#endif

std::string designPathFor(const std::string& libraryPath) {
    std::string path = libraryPath;
    // back() on an empty string is undefined, hence the test.
    if (!path.empty()) path.back() = 'X';
    return path;
}

bool PluginLibrary::attach(const std::string& libraryPath) {
    detach();
    try {
        if (libraryPath.empty()) {
            ReportSystemError(SystemCallFailed);
            return false;
        }
        designPath_ = designPathFor(libraryPath);
        std::vector<std::uint8_t> bytes;
        switch (readRegularFile(designPath_, bytes, MaxDesignFileBytes)) {
        case FileRead::Read:
            break;
        case FileRead::Missing:
        case FileRead::CannotOpen: {
            const std::string format = FileErrorFormat;
            const std::size_t at = format.find("%s");
            // The path is spliced in rather than used with a printf call, so a percent sign in it
            // stays plain text. For "a %s b", `at` is 2 and the tail starts at 4. The format must
            // contain %s.
            const std::string text = format.substr(0, at) + designPath_ + format.substr(at + 2);
            ShowMessage(text.c_str(), MessageStyleOk);
            return false;
        }
        case FileRead::TooLarge:
            ShowMessage(invalidDesignMessage(designPath_).c_str(), MessageStyleOk);
            return false;
        }
        // Checked once with its messages; the instances reload it quietly.
        std::unique_ptr<Design> checked = loadFrom(bytes, designPath_, true);
        if (!checked) return false;
        programs_ = readBankBeside(designPath_, *checked);
        bytes_ = std::move(bytes);
        designHash_ = fingerprint(bytes_.data(), bytes_.size());
        attached_ = true;
        return true;
    } catch (const std::bad_alloc&) {
        ReportSystemError(SystemCallFailed);
        detach();
        return false;
    }
}

void PluginLibrary::detach() {
    attached_ = false;
    // Swapping with an empty temporary releases the memory, where clear() would keep the capacity
    // for as long as this never destroyed object lives.
    std::vector<std::uint8_t>().swap(bytes_);
    std::vector<NamedProgram>().swap(programs_);
    std::string().swap(designPath_);
    designHash_ = 0;
}

std::unique_ptr<EffectObject> PluginLibrary::newEffect() const {
    if (!attached_) return nullptr;
    std::unique_ptr<Design> design = loadFrom(bytes_, designPath_, false);
    if (!design) return nullptr;
    // All instances get the same hash, so a state saved by one is accepted by another. Running out
    // of memory here reaches the caller as std::bad_alloc.
    return std::make_unique<EffectObject>(std::move(design), programs_, designHash_);
}

PluginLibrary& pluginLibrary() {
    alignas(PluginLibrary) static unsigned char storage[sizeof(PluginLibrary)];
    // Only the pointer is a static object with an initializer, and it has no destructor to run at
    // exit. The language runs that initializer once, even when threads make the first call
    // together.
    static PluginLibrary* const library = new (storage) PluginLibrary;
    return *library;
}

}  // namespace morvane
