/*
 * Reads a design from disk and proves it usable by running it through the plug-in's own loader,
 * with the file and message helpers this takes. readDesignInput reads the bytes, builds them first
 * when they are JSON, hands them to checkDesign and then settles the warnings: the build's
 * findings for JSON, the loaded design's for DLX. The loader speaks through a process-wide message
 * sink, so MessageCapture installs captureSink, which appends to the vector `captured` points at.
 * Captures must end in the reverse order of their start, on the thread that began them.
 */
#include "dlx/design_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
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
// Recursive because a thread inside one capture may begin another, which would deadlock on a plain
// mutex.
std::recursive_mutex captureMutex;

void captureSink(const char*, const char* text, unsigned) {
    // A null text is kept as an empty string, so the box still counts as a message and still makes
    // readDesignInput refuse the design.
    if (captured) captured->emplace_back(text ? text : "");
}

}  // namespace

bool looksLikeJson(const std::string& path, const std::vector<std::uint8_t>& bytes) {
    // The name decides before the content: a damaged file called x.json is reported as bad JSON,
    // not as a bad DLX file. The comparison is case-sensitive, so x.JSON is judged by its first
    // character past the white space.
    if (path.size() >= 5 && path.compare(path.size() - 5, 5, ".json") == 0) return true;
    for (std::uint8_t b : bytes) {
        if (b == ' ' || b == '\t' || b == '\n' || b == '\r') continue;
        return b == '{';
    }
    return false;
}

bool looksLikeDlx(const std::vector<std::uint8_t>& bytes) {
    if (bytes.size() < 4) return false;
    // The top byte is widened to unsigned before its shift, because a byte of 0x80 or more would
    // reach the sign bit of an int.
    const std::uint32_t word = bytes[0] | bytes[1] << 8 | bytes[2] << 16 | static_cast<std::uint32_t>(bytes[3]) << 24;
    return word == DlxSignature;
}

std::vector<std::uint8_t> readFileBytes(const std::string& path) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) throw ToolError(fileError(errno, path));
    std::vector<std::uint8_t> bytes;
    struct stat status {};
    // A directory opens for reading without an error, so it is turned into EISDIR here.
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
    // Thrown after the close, so that a failed read does not leak the descriptor.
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
    const bool json = looksLikeJson(path, bytes);
    if (json) {
        BuiltDesign built;
        try {
            built = buildDesignFromText(std::string(bytes.begin(), bytes.end()));
        } catch (const ToolError& error) {
            // The fault's place in the JSON, in the file.
            const std::string text = error.what();
            // A message that already names the file passes unchanged, with its own exception type;
            // otherwise the path would stand in it twice.
            if (text.find(path) != std::string::npos) throw;
            throw ToolError(path + ": " + text);
        }
        input.bytes = std::move(built.bytes);
        input.presets = std::move(built.presets);
        input.warnings = std::move(built.findings);
    } else {
        input.bytes = std::move(bytes);
    }
    input.checked = checkDesign(input.bytes);
    if (!input.checked.loaded || !input.checked.messages.empty()) {
        std::string text = joinMessages(input.checked.messages);
        if (text.empty()) text = "the design does not compile: no path from IN or a free-running source reaches OUT";
        throw ToolError("'" + path + "' is not a usable design:\n" + text);
    }
    if (!json) {
        // Module names from the notes build left beside the file, when they belong to it.
        std::vector<std::string> names;
        // With an error code the lookup cannot throw on a file system fault: the design then
        // simply has no names.
        std::error_code error;
        const std::string notesFile = notesPath(path);
        if (std::filesystem::is_regular_file(notesFile, error)) {
            try {
                const std::vector<std::uint8_t> text = readFileBytes(notesFile);
                if (auto notes = readNotes(std::string(text.begin(), text.end()), input.bytes)) names = notes->moduleNames;
            } catch (const ToolError&) {
                // Names are a courtesy: the warnings stand without them.
            }
        }
        input.warnings = designWarnings(*input.checked.design, names, nullptr);
    }
    return input;
}

}  // namespace morvane::dlx
