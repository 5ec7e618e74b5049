/*
 * Plays a design live for a page: each session holds a loaded plug-in instance and hands out its
 * sound in consecutive chunks. start() builds the design, the input and the instance, then lists
 * the session under a random id; audio() renders from the frame the page names. set() only queues
 * changes, which the next block applies, and design() swaps in a new instance with a crossfade.
 * One mutex guards the list and another each session; no method waits for a session's mutex while
 * holding the list's, so a long render holds up only its own session.
 */
#include "dlx/studio/listen.h"

#include <stdlib.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <deque>
#include <random>
#include <vector>

#include <nlohmann/json.hpp>

#include "dlx/studio/api_error.h"
#include "dlx/studio/request_fields.h"
#include "design/design.h"
#include "dlx/audio.h"
#include "dlx/commands.h"
#include "dlx/design_file.h"
#include "dlx/design_json.h"
#include "dlx/host.h"
#include "dlx/output_file.h"
#include "dlx/text_codec.h"
#include "dlx/tool_error.h"
#include "network/module_catalogue.h"

namespace morvane::dlx {

namespace fs = std::filesystem;
using json = nlohmann::json;
using Clock = std::chrono::steady_clock;

namespace {

// The replace handler puts U+FFFD where a string holds invalid UTF-8; with the default one dump()
// would throw.
ApiReply jsonReply(const json& value) {
    ApiReply reply;
    reply.body = value.dump(-1, ' ', false, json::error_handler_t::replace);
    return reply;
}

std::string idOf(const json& body) {
    const json* id = member(body, "id");
    if (!id || !id->is_string()) throw ApiError(400, "the body needs the session's \"id\"");
    return id->get<std::string>();
}

// Digits only, and at most 15 of them: stoull cannot overflow, and sums such as from + frames in
// input() stay far below the 64-bit limit. A sign, a space or an empty text is a 400.
std::size_t frameNumber(const std::string& text, const char* what) {
    if (text.empty() || text.size() > 15 ||
        !std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; })) {
        throw ApiError(400, std::string("\"") + what + "\" must be a frame number");
    }
    return static_cast<std::size_t>(std::stoull(text));
}

// Builds and loads the design as `dlx check` does; a fault is a 400 with its pointer.
DesignInput loadDesign(const json& body) {
    auto it = body.find("design");
    if (it == body.end() || !it->is_object()) throw ApiError(400, "the body needs a \"design\" object");
    DesignInput input;
    try {
        BuiltDesign built = buildDesign(*it, true);
        input.bytes = std::move(built.bytes);
        input.presets = std::move(built.presets);
    } catch (const SchemaError& error) {
        throw ApiError(400, error.what(), error.path());
    } catch (const ToolError& error) {
        throw ApiError(400, oneLine(error.what()));
    }
    input.checked = checkDesign(input.bytes);
    if (!input.checked.loaded || !input.checked.messages.empty()) {
        std::string text = joinMessages(input.checked.messages);
        if (text.empty()) text = "the design does not compile";
        throw ApiError(400, oneLine(text));
    }
    return input;
}

// An uploaded file, read through a private scratch file that is removed after.
Audio readUpload(const std::string& base64) {
    const std::vector<std::uint8_t> bytes = decodeBase64(base64, MaxUploadBytes);
    std::string pattern = (fs::temp_directory_path() / "dlx-listen-XXXXXX").string();
    if (!mkdtemp(pattern.data()))
        throw ApiError(500, "cannot create a temporary folder: " + std::string(std::strerror(errno)));
    const fs::path folder = pattern;
    struct Remove {
        fs::path path;
        ~Remove() {
            std::error_code ignored;
            fs::remove_all(path, ignored);
        }
    } remove{folder};
    const fs::path file = folder / "input";
    writeFileAtomically(file.string(), bytes.data(), bytes.size());
    try {
        return readAudio(file.string(), nullptr, [](std::size_t frames, int channels, int rate) {
            if (channels < 1 || channels > 8) throw ApiError(400, "the uploaded audio must have 1 to 8 channels");
            if (rate < MinRenderRate || rate > MaxRenderRate)
                throw ApiError(400, "the uploaded audio's rate is out of range");
            if (frames == 0) throw ApiError(400, "the uploaded audio is empty");
            // The rate was checked above, so the divisor is not zero. At 48000 Hz a limit of 20 s
            // allows 960000 frames, and 960001 are refused.
            if (static_cast<double>(frames) / rate > MaxListenLoopSeconds)
                throw ApiError(400, "the uploaded audio lasts more than 20 s, the longest loop");
        });
    } catch (const ApiError&) {
        // ApiError is a ToolError: without this clause the handler below would replace a precise
        // message, such as the one on channels, with its general one.
        throw;
    } catch (const ToolError&) {
        throw ApiError(400, "the uploaded audio cannot be read (WAV, AIFF, FLAC or Ogg)");
    }
}

// Four 32-bit draws make 32 hex digits, and text has one more char for the terminator. start()
// stores the session under the id without looking for a clash, relying on the 128 random bits.
std::string newId() {
    std::random_device random;
    char text[33];
    std::snprintf(text, sizeof text, "%08x%08x%08x%08x", random(), random(), random(), random());
    return text;
}

}  // namespace

// One listener's stream. Its mutex guards the fields once start() has listed the session; before
// that no other thread can reach it. Requests hold it by shared_ptr, so a session taken off the
// list lives until the last request using it returns.
struct ListenSessions::Session {
    std::mutex mutex;
    DesignInput design;
    std::unique_ptr<PluginHost> host;
    std::unique_ptr<PluginHost> leaving;  // the instance a rebuild replaces, heard fading out for one block
    Audio input;                          // looped; for a live source, its channels alone
    bool live = false;                    // fed by the page (a microphone) instead of a loop
    std::deque<float> liveInput;          // interleaved frames the page sent, not yet rendered
    std::size_t inputNext = 0;            // the next input frame the page is to send
    int rate = 48000;
    int block = 512;
    int outputs = 1;
    std::size_t frame = 0;  // the next frame to render
    struct Pending {
        int index;  // the parameter, or with `module` the slot (settings 0..7, switches 8..15)
        float value;
        int module = -1;
    };
    // Filled by set() and emptied at the start of the next block. It holds at most one entry per
    // parameter or slot, because a newer value overwrites the queued one.
    std::deque<Pending> pending;
    std::vector<TimedChange> applied;
    bool complete = true;
    // Renewed by audio() and input() alone: set(), design() and changes() do not keep a session
    // from going idle.
    Clock::time_point seen = Clock::now();
    // The last reply, sent again when the page asks for it again (a retry).
    std::size_t lastFrom = 0;
    // Empty when the last reply carried no sound or there was none yet. That tells a first request
    // for frame 0 from a repeated one, since lastFrom starts at 0 too.
    std::string lastBody;

    // Renders one block into out and moves the stream on by it. out and old need block * outputs
    // floats, in needs block * channels; the caller lends in and old so that a chunk of many
    // blocks allocates them once. Queued changes go in before the render, and the crossfade after
    // it.
    void renderBlock(float* out, std::vector<float>& in, std::vector<float>& old) {
        const auto channels = static_cast<std::size_t>(input.channels);
        const auto frames = static_cast<std::size_t>(block);
        if (live) {
            // The caller renders only blocks whose input has come.
            std::copy_n(liveInput.begin(), frames * channels, in.begin());
            liveInput.erase(liveInput.begin(), liveInput.begin() + static_cast<std::ptrdiff_t>(frames * channels));
        } else {
            const std::size_t loop = input.frames();
            for (std::size_t i = 0; i < frames; ++i) {
                // Frames count on for the whole session and wrap only here: with a loop of 1000
                // frames, frame at 900 and a block of 512, i = 100 reads source frame 0 again.
                // start() refuses an empty loop, so the modulus is not zero.
                const std::size_t source = (frame + i) % loop;
                for (std::size_t c = 0; c < channels; ++c) in[i * channels + c] = input.samples[source * channels + c];
            }
        }
        // Changes land on block starts only: one queued while the stream stands at frame 1024 is
        // set before that frame is rendered, and is recorded with it.
        while (!pending.empty()) {
            const Pending change = pending.front();
            pending.pop_front();
            TimedChange made;
            made.frame = frame;
            made.value = change.value;
            if (change.module >= 0) {
                if (!host->setModuleValue(change.module, change.index, change.value)) continue;
                made.module = change.module;
                made.slot = change.index;
            } else {
                host->setParameter(change.index, change.value);
                made.parameter = windows1252ToUtf8(host->parameterName(change.index));
            }
            if (applied.size() < MaxRecordedChanges) {
                applied.push_back(std::move(made));
            } else {
                complete = false;
            }
        }
        host->render(in.data(), frames, channels, out, frames, frames, [](std::size_t) {});
        if (leaving) {
            // The old instance fades out as the new one fades in, over this block.
            leaving->render(in.data(), frames, channels, old.data(), frames, frames, [](std::size_t) {});
            const auto width = static_cast<std::size_t>(outputs);
            for (std::size_t i = 0; i < frames; ++i) {
                // With a block of 512, rise runs from 1/513 to 512/513, and the two weights add up
                // to 1 at each frame. The values 0 and 1 belong to the frames just outside the
                // block, so neither end repeats a weight.
                const float rise = static_cast<float>(i + 1) / static_cast<float>(frames + 1);
                for (std::size_t c = 0; c < width; ++c) {
                    const std::size_t k = i * width + c;
                    out[k] = out[k] * rise + old[k] * (1.0f - rise);
                }
            }
            leaving.reset();
        }
        frame += frames;
    }
};

ListenSessions::ListenSessions(fs::path plugin) : plugin_(std::move(plugin)) {}

ListenSessions::~ListenSessions() = default;

std::size_t ListenSessions::count() {
    std::lock_guard<std::mutex> lock(mutex_);
    return sessions_.size();
}

// The caller must hold mutex_. A session whose own mutex is taken is in use and so not idle;
// try_to_lock passes it by, where waiting would stall each request that needs the list.
void ListenSessions::closeIdle() {
    const auto now = Clock::now();
    for (auto it = sessions_.begin(); it != sessions_.end();) {
        std::unique_lock<std::mutex> busy(it->second->mutex, std::try_to_lock);
        const bool idle =
            busy.owns_lock() && std::chrono::duration<double>(now - it->second->seen).count() > ListenIdleSeconds;
        // Let go before the erase, which may destroy the session: a mutex must not be destroyed
        // while locked.
        if (busy.owns_lock()) busy.unlock();
        it = idle ? sessions_.erase(it) : std::next(it);
    }
}

// The sweep comes before the lookup, so a session left too long is refused even to its own late
// page. The shared_ptr is copied under the list's mutex and outlives the lock, so a stop()
// meanwhile cannot free the session under the caller.
std::shared_ptr<ListenSessions::Session> ListenSessions::find(const std::string& id) {
    std::lock_guard<std::mutex> lock(mutex_);
    closeIdle();
    auto it = sessions_.find(id);
    if (it == sessions_.end()) throw ApiError(404, "no listening session " + id + " (it was stopped or left idle)");
    return it->second;
}

// The slow work that can fail (building the design, reading the input, loading the plug-in) is
// done before the list is locked, so other sessions play on and a failure leaves no entry behind.
ApiReply ListenSessions::start(const std::string& body) {
    const json request = parseBody(body);
    auto session = std::make_shared<Session>();
    session->design = loadDesign(request);
    const DesignHeader& header = session->design.checked.design->header;
    session->rate = integerIn(request, "rate", 48000, MinRenderRate, MaxRenderRate);
    session->block = integerIn(request, "block", 512, 32, 4096);
    const json* source = member(request, "source");
    if (source && (!source->is_string() || (*source != "microphone" && *source != "signal")))
        throw ApiError(400, "\"source\" must be \"signal\" or \"microphone\"");
    if (source && *source == "microphone") {
        // The page sends the input as it comes (/api/listen/input).
        session->live = true;
        // A design with no inputs still gets one channel, and one with six gets two. At least one
        // is needed, because input() and audio() divide by the channel count.
        session->input.channels = std::clamp<int>(header.inputCount, 1, 2);
        session->input.rate = session->rate;
    } else if (const json* upload = member(request, "input")) {
        if (!upload->is_string()) throw ApiError(400, "\"input\" must be the audio file in base64");
        session->input = readUpload(upload->get<std::string>());
    } else {
        GeneratedSignal spec;
        spec.rate = session->rate;
        spec.channels = std::clamp<int>(header.inputCount, 1, 2);
        if (const json* signal = member(request, "signal")) {
            if (!signal->is_object()) throw ApiError(400, "\"signal\" must be an object");
            if (const json* kind = member(*signal, "kind")) {
                if (!kind->is_string() || !parseSignalShape(kind->get<std::string>(), spec.shape))
                    throw ApiError(400, "\"kind\" must be impulse, sine, sweep or noise");
            }
            spec.seconds = numberIn(*signal, "length", spec.seconds, 0.01, MaxListenLoopSeconds);
            spec.frequency = numberIn(*signal, "freq", spec.frequency, 0.001, 1e6);
            spec.endFrequency = numberIn(*signal, "freqEnd", spec.endFrequency, 0.001, 1e6);
            spec.levelDb = numberIn(*signal, "level", spec.levelDb, -200.0, 0.0);
        }
        session->input = generateSignal(spec);
        if (session->input.frames() == 0) throw ApiError(400, "the signal is shorter than one frame");
    }

    RenderSetup setup;
    setup.hostRate = session->rate;
    setup.blockSize = session->block;
    // Tells a request for program 0 from one that names no program, as setup.program is 0 in both
    // cases.
    setup.programGiven = member(request, "program") != nullptr;
    setup.program = integerIn(request, "program", 0, 0, 65535);
    try {
        session->host = preparePlugin(session->design, plugin_, "studio", setup, [](const std::string&, bool) {});
    } catch (const ToolError& error) {
        throw ApiError(400, oneLine(error.what()));
    }
    // Fixed for the session's life: the page is told this channel count, and design() refuses an
    // instance with another.
    session->outputs = session->host->outputCount();

    const std::string id = newId();
    {
        std::lock_guard<std::mutex> lock(mutex_);
        closeIdle();
        // Counted after the sweep and under the same lock as the insertion, so sessions just
        // closed as idle take no place and two starts cannot both take the last one.
        if (sessions_.size() >= MaxListenSessions) {
            throw ApiError(429, "already " + std::to_string(MaxListenSessions) +
                                    " listening sessions: stop one (or close its tab) first");
        }
        sessions_[id] = session;
    }
    return jsonReply({{"id", id},
                      {"rate", session->rate},
                      {"channels", session->outputs},
                      {"inputs", session->input.channels},
                      {"block", session->block},
                      {"live", session->live},
                      {"loopFrames", session->live ? 0 : session->input.frames()}});
}

// The page names the frame it expects, which makes a retry harmless. After a reply of 1024 frames
// from 0, asking for 1024 renders on, asking for 0 again gets the same bytes without moving the
// stream, and asking for 512 is a 409.
ApiReply ListenSessions::audio(const std::string& id, const std::string& fromText, const std::string& framesText) {
    const std::size_t from = frameNumber(fromText, "from");
    const std::size_t wanted = frameNumber(framesText, "frames");
    std::shared_ptr<Session> session = find(id);
    std::lock_guard<std::mutex> lock(session->mutex);
    session->seen = Clock::now();
    ApiReply reply;
    reply.contentType = "application/octet-stream";
    if (from == session->lastFrom && !session->lastBody.empty() && from != session->frame) {
        reply.body = session->lastBody;
    } else {
        if (from != session->frame) {
            throw ApiError(409, "the stream is at frame " + std::to_string(session->frame) + ", not " + fromText);
        }
        const auto block = static_cast<std::size_t>(session->block);
        // Whole blocks only, rounded down but at least one for a loop: with a block of 512, wanted
        // 2000 gives 3 blocks or 1536 frames, and wanted 100 still gives 512. The page must go by
        // the length of the reply.
        std::size_t blocks = std::clamp<std::size_t>(wanted / block, 1, MaxListenChunkFrames / block);
        const auto channels = static_cast<std::size_t>(session->input.channels);
        // A live source gives what its input allows, perhaps nothing yet.
        if (session->live) blocks = std::min(blocks, session->liveInput.size() / (block * channels));
        const auto outputs = static_cast<std::size_t>(session->outputs);
        std::vector<float> out(blocks * block * outputs);
        std::vector<float> in(block * channels);
        std::vector<float> old(block * outputs);
        for (std::size_t b = 0; b < blocks; ++b) session->renderBlock(out.data() + b * block * outputs, in, old);
        reply.body.assign(reinterpret_cast<const char*>(out.data()), out.size() * sizeof(float));
        session->lastFrom = from;
        session->lastBody = reply.body;
    }
    reply.headers.emplace_back("X-Morvane-Frame", std::to_string(from));
    return reply;
}

// The counterpart of audio() for a live source: the body is raw interleaved float32, and from must
// meet inputNext. An empty body at or before inputNext adds nothing and returns the next frame
// wanted.
ApiReply ListenSessions::input(const std::string& id, const std::string& fromText, const std::string& body) {
    const std::size_t from = frameNumber(fromText, "from");
    std::shared_ptr<Session> session = find(id);
    std::lock_guard<std::mutex> lock(session->mutex);
    session->seen = Clock::now();
    if (!session->live) throw ApiError(409, "this session plays a loop: it takes no input");
    const auto channels = static_cast<std::size_t>(session->input.channels);
    if (body.size() % (sizeof(float) * channels) != 0)
        throw ApiError(400, "the input must be whole frames of " + std::to_string(channels) + " float32 samples");
    const std::size_t frames = body.size() / (sizeof(float) * channels);
    if (frames > MaxListenChunkFrames)
        throw ApiError(413, "at most " + std::to_string(MaxListenChunkFrames) + " frames of input at once");
    // A stretch sent again (a retry) is taken once.
    if (from + frames <= session->inputNext) return jsonReply({{"next", session->inputNext}});
    // A gap and a partial overlap both end here. With inputNext at 1024, 512 frames from 512 were
    // answered above as a repeat, but 1024 frames from 512 are refused whole, and the message says
    // where to go on.
    if (from != session->inputNext) {
        throw ApiError(409, "the input is at frame " + std::to_string(session->inputNext) + ", not " + fromText);
    }
    if (session->liveInput.size() / channels + frames > MaxListenInputFrames)
        throw ApiError(429, "the input runs too far ahead of the stream");
    // Copied with memcpy because the bytes of a string need not be aligned for float.
    std::vector<float> samples(frames * channels);
    std::memcpy(samples.data(), body.data(), samples.size() * sizeof(float));
    session->liveInput.insert(session->liveInput.end(), samples.begin(), samples.end());
    session->inputNext += frames;
    return jsonReply({{"next", session->inputNext}});
}

ApiReply ListenSessions::set(const std::string& body) {
    const json request = parseBody(body);
    std::shared_ptr<Session> session = find(idOf(request));
    std::lock_guard<std::mutex> lock(session->mutex);
    if (member(request, "module")) return setModule(*session, request);
    const int count = session->host->parameterCount();
    const int index = integerIn(request, "index", -1, 0, std::max(count - 1, 0));
    // A missing index arrives as the default -1. With no parameters the range above is 0 to 0, and
    // index 0 is then caught by index >= count.
    if (index < 0 || index >= count) throw ApiError(400, "the body needs the parameter's \"index\"");
    const auto value = static_cast<float>(numberIn(request, "value", -1.0, 0.0, 1.0));
    if (!member(request, "value")) throw ApiError(400, "the body needs the parameter's \"value\" (0 to 1)");
    // A queued change for the same parameter not yet set is replaced: only
    // the newest value of a moving slider matters.
    auto same = std::find_if(session->pending.begin(), session->pending.end(),
                             [index](const Session::Pending& p) { return p.module < 0 && p.index == index; });
    if (same != session->pending.end()) {
        same->value = value;
    } else {
        if (session->pending.size() >= MaxPendingChanges) throw ApiError(429, "too many changes waiting");
        session->pending.push_back({index, value});
    }
    return jsonReply({{"frame", session->frame}});
}

// A setting or switch edit played by the running instance, when that plays
// as the edited design would from here on: a slot the module reference
// lists, not a switch that turns a pin's kind (the list would compile
// otherwise), not a delay's line (a new line is a restart), and a VCF's
// cutoff only at 44100 Hz (a set cutoff follows the rate, the file's does
// not). Anything else is 409, and the page loads the edited design instead.
ApiReply ListenSessions::setModule(Session& session, const json& request) {
    // set() calls this with the session's mutex held, so it must not lock it again. Module numbers
    // count in the design last loaded by start() or design().
    const Design& design = *session.design.checked.design;
    const int count = static_cast<int>(design.moduleCount());
    const int module = integerIn(request, "module", -1, 0, std::max(count - 1, 0));
    const Module* target = module >= 0 && module < count ? design.module(static_cast<std::size_t>(module)) : nullptr;
    if (!target) throw ApiError(400, "the body needs the \"module\" number of one of the design's modules");
    const bool isSetting = member(request, "setting") != nullptr;
    // Equal means that both were given or neither, and each case is refused.
    if (isSetting == (member(request, "switch") != nullptr))
        throw ApiError(400, "give either \"setting\" or \"switch\" with \"module\"");
    const int slot = integerIn(request, isSetting ? "setting" : "switch", 0, 0, 7);
    const json* given = member(request, "value");
    if (!given || !given->is_number()) throw ApiError(400, "the body needs the \"value\"");
    const auto value = static_cast<float>(isSetting ? numberIn(request, "value", 0.0, 0.0, 1.0)
                                                    : integerIn(request, "value", 0, 0, 255));
    const ModuleTypeInfo* info = moduleTypeInfo(target->type);
    const bool listed = info && slotAt(isSetting ? info->settings : info->switches, slot) != nullptr;
    const bool turnsKind = info && !isSetting && info->kindPin >= 0 && info->kindSwitch == slot;
    const bool line = info && info->moduleClass == ModuleClass::Delay && isSetting && slot == 7;
    const bool rescaled =
        info && info->moduleClass == ModuleClass::Vcf && isSetting && slot == 0 && session.rate != 44100;
    if (!listed || turnsKind || line || rescaled)
        throw ApiError(409, "this edit cannot play in the running instance: load the edited design");
    // One number for both kinds, as Pending keeps it: setting 3 is 3 and switch 3 is 11. changes()
    // takes it apart again with < 8 and % 8.
    const int index = isSetting ? slot : slot + 8;
    auto same = std::find_if(session.pending.begin(), session.pending.end(),
                             [&](const Session::Pending& p) { return p.module == module && p.index == index; });
    if (same != session.pending.end()) {
        same->value = value;
    } else {
        if (session.pending.size() >= MaxPendingChanges) throw ApiError(429, "too many changes waiting");
        session.pending.push_back({index, value, module});
    }
    return jsonReply({{"frame", session.frame}});
}

ApiReply ListenSessions::design(const std::string& body) {
    const json request = parseBody(body);
    std::shared_ptr<Session> session = find(idOf(request));
    DesignInput design = loadDesign(request);
    RenderSetup setup;
    std::unique_ptr<PluginHost> host;
    {
        std::lock_guard<std::mutex> lock(session->mutex);
        setup.hostRate = session->rate;
        setup.blockSize = session->block;
    }
    try {
        // Loading takes a while: the old instance keeps playing meanwhile.
        host = preparePlugin(design, plugin_, "studio", setup, [](const std::string&, bool) {});
    } catch (const ToolError& error) {
        throw ApiError(400, oneLine(error.what()));
    }
    std::lock_guard<std::mutex> lock(session->mutex);
    // Checked before anything is swapped, so a refusal leaves the old instance playing.
    // renderBlock() mixes the two instances with one width, which needs equal outputs.
    if (host->outputCount() != session->outputs) {
        throw ApiError(409, "the design's outputs changed: start listening again");
    }
    // If leaving is still set, no block has been rendered since the last swap and the current host
    // was never heard. That one is then dropped, and the instance last heard stays the one to fade
    // out.
    if (!session->leaving) session->leaving = std::move(session->host);
    session->host = std::move(host);
    session->design = std::move(design);
    // Queued indexes refer to the replaced design; in the new one the same number may be another
    // parameter or module.
    session->pending.clear();
    return jsonReply({{"frame", session->frame}});
}

ApiReply ListenSessions::stop(const std::string& body) {
    const json request = parseBody(body);
    const std::string id = idOf(request);
    // Declared outside the lock's scope, so that if this is the last reference the plug-in is torn
    // down after the list is free again.
    std::shared_ptr<Session> gone;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        auto it = sessions_.find(id);
        if (it != sessions_.end()) {
            gone = it->second;
            sessions_.erase(it);
        }
    }
    // An unknown id is not an error: stopping the same session twice gives ok with stopped false.
    return jsonReply({{"ok", true}, {"stopped", gone != nullptr}});
}

ApiReply ListenSessions::changes(const std::string& id) {
    std::shared_ptr<Session> session = find(id);
    std::lock_guard<std::mutex> lock(session->mutex);
    json list = json::array();
    for (const TimedChange& change : session->applied) {
        // A float printed as a double reads back as the same float.
        if (change.module >= 0) {
            list.push_back({{"frame", change.frame},
                            {"module", change.module},
                            {change.slot < 8 ? "setting" : "switch", change.slot % 8},
                            {"value", change.slot < 8 ? json(static_cast<double>(change.value))
                                                      : json(static_cast<int>(change.value))}});
        } else {
            list.push_back({{"frame", change.frame},
                            {"parameter", change.parameter},
                            {"value", static_cast<double>(change.value)}});
        }
    }
    return jsonReply({{"changes", list}, {"complete", session->complete}});
}

}  // namespace morvane::dlx
