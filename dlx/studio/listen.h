// Listen: the design running in the real plug-in while the page plays it.
// Each session owns a private copy of the plug-in, fed a looped signal (a
// generated one or an uploaded file). The page asks for the next numbered
// stretch of frames (polling suits the HTTP library's one-reply-per-request
// model, bounds every reply, and lets the page's jitter buffer set the pace:
// nothing is rendered that nobody asked for). A parameter change is queued
// and set at the start of the next block rendered, and recorded with that
// frame, so `dlx render --changes` with the recorded list gives the same
// samples. Any other edit of the design loads a new instance that takes over
// with a crossfade over one block. A live source (the browser's microphone)
// is sent by the page in numbered stretches as it comes, and the stream
// renders only the blocks whose input has arrived.
//
// Bounds: at most MaxListenSessions at once, a session nobody asked for
// audio for ListenIdleSeconds is closed (a closed tab stops its instance),
// at most MaxListenChunkFrames per reply, MaxPendingChanges queued changes,
// MaxRecordedChanges recorded ones and MaxListenInputFrames of live input
// waiting.
#pragma once

#include <cstddef>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <string>

#include <nlohmann/json_fwd.hpp>

#include "dlx/studio/api.h"

namespace morvane::dlx {

inline constexpr std::size_t MaxListenSessions = 8;
inline constexpr double ListenIdleSeconds = 15.0;
inline constexpr std::size_t MaxListenChunkFrames = 16384;
inline constexpr std::size_t MaxPendingChanges = 256;
inline constexpr std::size_t MaxRecordedChanges = 100000;
inline constexpr double MaxListenLoopSeconds = 20.0;        // held whole, per session
inline constexpr std::size_t MaxListenInputFrames = 65536;  // a live source's input waiting to be rendered

class ListenSessions {
public:
    explicit ListenSessions(std::filesystem::path plugin);
    ~ListenSessions();
    ListenSessions(const ListenSessions&) = delete;
    ListenSessions& operator=(const ListenSessions&) = delete;

    // {"design", "signal" | "input", "rate", "program", "block"} ->
    // {"id", "rate", "channels", "block", "loopFrames"}
    ApiReply start(const std::string& body);
    // id, from (the next frame the page expects), frames -> the float32
    // little-endian interleaved frames, header X-Morvane-Frame
    ApiReply audio(const std::string& id, const std::string& from, const std::string& frames);
    // id, from (the next input frame), the float32 little-endian interleaved
    // frames of a live source -> {"next": the input frame expected next}
    ApiReply input(const std::string& id, const std::string& from, const std::string& body);
    // {"id", "index", "value"} or {"id", "module", "setting" | "switch",
    // "value"} -> {"frame": where it lands}
    ApiReply set(const std::string& body);
    // {"id", "design"} -> {"frame": where the new instance takes over}
    ApiReply design(const std::string& body);
    // {"id"} -> {"ok": true}
    ApiReply stop(const std::string& body);
    // id -> {"changes": [{"frame", "parameter", "value"}], "complete": bool}
    ApiReply changes(const std::string& id);

    std::size_t count();

private:
    struct Session;
    ApiReply setModule(Session& session, const nlohmann::json& request);
    std::shared_ptr<Session> find(const std::string& id);
    void closeIdle();

    std::filesystem::path plugin_;
    std::mutex mutex_;
    std::map<std::string, std::shared_ptr<Session>> sessions_;
};

}  // namespace morvane::dlx
