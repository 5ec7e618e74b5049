// The studio's JSON API, one method per endpoint: each takes the request's
// body (or query) and gives the reply, or throws ApiError with the status and
// message the client gets. Nothing here knows about HTTP connections, so the
// tests call it the way the server does.
#pragma once

#include <cstddef>
#include <filesystem>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "dlx/studio/design_folder.h"

namespace morvane::dlx {

// Limits on what a request may ask for.
inline constexpr std::size_t MaxBodyBytes = 32u << 20;
inline constexpr std::size_t MaxUploadBytes = 20u << 20;  // an uploaded audio file, decoded
inline constexpr double MaxRenderSeconds = 60.0;          // signal or input, plus tail
inline constexpr int MinRenderRate = 8000;
inline constexpr int MaxRenderRate = 192000;
inline constexpr int MaxJsonDepth = 64;
// What an upload may decode to, told by its header before a sample is read:
// as many samples as the longest signal the studio generates, 60 s of
// stereo at 192 kHz (92 MB as floats). A compressed file of a few kilobytes
// can promise far more.
inline constexpr std::size_t MaxUploadSamples = static_cast<std::size_t>(MaxRenderSeconds) * MaxRenderRate * 2;

struct ApiReply {
    int status = 200;
    std::string contentType = "application/json";
    std::string body;
    std::vector<std::pair<std::string, std::string>> headers;
};

struct ApiSetup {
    std::filesystem::path folder;         // the design's folder
    std::string file;                     // the design's file name in it
    std::filesystem::path plugin;         // the plug-in library
    std::filesystem::path installFolder;  // VST 2
    std::filesystem::path lv2Folder;
    std::filesystem::path clapFolder;
};

class StudioApi {
public:
    explicit StudioApi(const ApiSetup& setup);

    ApiReply catalogue() const;
    ApiReply design() const;
    ApiReply files() const;
    ApiReply open(const std::string& file) const;
    ApiReply check(const std::string& body) const;
    ApiReply parameter(const std::string& body);
    ApiReply render(const std::string& body);
    ApiReply save(const std::string& body) const;
    ApiReply dlx(const std::string& body) const;
    ApiReply install(const std::string& body);

private:
    DesignFolder folder_;
    std::string file_;
    std::filesystem::path plugin_;
    std::filesystem::path installFolder_;
    std::filesystem::path lv2Folder_;
    std::filesystem::path clapFolder_;
    // One plug-in run at a time: renders are heavy and installs write files.
    std::mutex pluginMutex_;
};

// The error body: {"error", "path", "module", "wire"}; the module or wire
// index when the JSON pointer names one.
std::string errorBody(const std::string& message, const std::string& path = {});

// The body as JSON, refused with a 400 naming the fault when it is not an
// object or nests deeper than MaxJsonDepth.
nlohmann::json parseBody(const std::string& body);

// Strict base64 (RFC 4648, padding optional); throws ApiError.
std::vector<std::uint8_t> decodeBase64(const std::string& text, std::size_t limit);

}  // namespace morvane::dlx
