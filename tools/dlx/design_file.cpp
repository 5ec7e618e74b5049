#include "dlx/design_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <mutex>

#include "dlx/output_file.h"
#include "dlx/tool_error.h"
#include "base/messages.h"
#include "design/loader.h"

namespace morvane::dlx {
namespace {

// The message sink is a plain function: the capture lives here. Captures
// nest (the innermost one collects) and take turns across threads.
std::vector<std::string>* captured = nullptr;
std::recursive_mutex captureMutex;

void captureSink(const char*, const char* text, unsigned) {
    if (captured) captured->emplace_back(text ? text : "");
}

// The extension test is case-sensitive. Otherwise the first byte that is not JSON white space
// decides, so an empty or blank file counts as DLX bytes.
bool looksLikeJson(const std::string& path, const std::vector<std::uint8_t>& bytes) {
    if (path.size() >= 5 && path.compare(path.size() - 5, 5, ".json") == 0) return true;
    for (std::uint8_t b : bytes) {
        if (b == ' ' || b == '\t' || b == '\n' || b == '\r') continue;
        return b == '{';
    }
    return false;
}

}  // namespace

std::vector<std::uint8_t> readFileBytes(const std::string& path) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) throw ToolError(fileError(errno, path));
    std::vector<std::uint8_t> bytes;
    struct stat status {};
    // A directory can be opened for reading, so it is turned into EISDIR here. Errors are kept in
    // a variable rather than thrown at once, so that the descriptor is closed first.
    int error = ::fstat(fd, &status) != 0 ? errno : S_ISDIR(status.st_mode) ? EISDIR : 0;
    std::uint8_t buffer[1 << 16];
    while (error == 0) {
        const ssize_t got = ::read(fd, buffer, sizeof buffer);
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) error = errno;
        if (got <= 0) break;
        bytes.insert(bytes.end(), buffer, buffer + got);
    }
    ::close(fd);
    if (error != 0) throw ToolError(fileError(error, path));
    return bytes;
}

void writeFileBytes(const std::string& path, const std::vector<std::uint8_t>& bytes) {
    writeFileAtomically(path, bytes.data(), bytes.size());
}

MessageCapture::MessageCapture() {
    captureMutex.lock();
    outer_ = captured;
    captured = &messages;
    previousSink_ = setMessageSink(&captureSink);
}

MessageCapture::~MessageCapture() {
    setMessageSink(previousSink_);
    captured = outer_;
    captureMutex.unlock();
}

CheckedDesign checkDesign(const std::vector<std::uint8_t>& bytes) {
    CheckedDesign result;
    result.design = std::make_unique<Design>();
    // The capture must begin before the load, or the loader's messages would go to the previous
    // sink. The design pointer is set even when the load fails, so callers must look at loaded.
    MessageCapture capture;
    result.loaded = loadDesign(bytes.data(), bytes.size(), *result.design);
    result.messages = capture.messages;
    return result;
}

std::string joinMessages(const std::vector<std::string>& messages) {
    std::string text;
    for (const auto& message : messages) {
        if (!text.empty()) text += "\n\n";
        text += message;
    }
    return text;
}

DesignInput readDesignInput(const std::string& path) {
    DesignInput input;
    std::vector<std::uint8_t> bytes = readFileBytes(path);
    if (looksLikeJson(path, bytes)) {
        BuiltDesign built = buildDesignFromText(std::string(bytes.begin(), bytes.end()));
        input.bytes = std::move(built.bytes);
        input.presets = std::move(built.presets);
    } else {
        input.bytes = std::move(bytes);
    }
    input.checked = checkDesign(input.bytes);
    if (!input.checked.loaded || !input.checked.messages.empty()) {
        std::string text = joinMessages(input.checked.messages);
        if (text.empty()) text = "the design does not compile: no path from IN or a free-running source reaches OUT";
        throw ToolError("'" + path + "' is not a usable design:\n" + text);
    }
    return input;
}

}  // namespace morvane::dlx
