// A small CLAP host over our own declarations: it loads a .clap library,
// asks its factory for the one plug-in, and drives it as a host does
// (activate, process with parameter events at their frames, parameters and
// their texts, state through streams given in small pieces). The tests and
// the dlx tool use it; it knows nothing of the plug-in but the interface.
#pragma once

#include <cstdint>
#include <cstring>
#include <stdexcept>
#include <string>
#include <vector>

#include "formats/clap/clap.h"
#include "hosts/loaded_library.h"

namespace morvane::host {

// Walks one CLAP plug-in through its life: load the library, init the entry, fetch the factory,
// create and init the instance, then activate, process and tear down. The constructor does this as
// far as the instance; the caller then uses activate, process and deactivate. The extension tables
// found at creation serve the parameter and state calls, which go straight through them, so check
// params() or state() for null first. Events, streams and log lines reach the plug-in as C
// callbacks that find their C++ object again through a context pointer.
class ClapPlugin {
public:
    struct Event {
        std::uint32_t time = 0;
        std::uint32_t parameter = 0;
        double value = 0.0;
    };

    explicit ClapPlugin(const std::string& path, bool create = true) : library_(path) {
        entry_ = static_cast<const clap::Entry*>(library_.entry("clap_entry"));
        // Checked before the first call through the entry, since the code below calls init and
        // getFactory and teardown calls deinit.
        if (entry_->version.major != 1 || !entry_->init || !entry_->getFactory || !entry_->deinit) {
            throw HostError(HostError::Fault::NotAnEffect, "the library's entry is not CLAP 1");
        }
        if (!entry_->init(path.c_str())) throw HostError(HostError::Fault::NoEffect, "the entry's init failed");
        // Set only after init succeeds, so that close() never pairs a deinit with a refused init.
        initialised_ = true;
        factory_ = static_cast<const clap::PluginFactory*>(entry_->getFactory(clap::PluginFactoryId));
        if (!factory_) {
            // A throwing constructor never reaches the destructor, so the entry's deinit has to be
            // run here, while the library is still loaded.
            close();
            throw HostError(HostError::Fault::NoEffect, "the library has no plug-in factory");
        }
        // The host table must be complete before createPlugin() hands out its address. hostData
        // leads hostLog back to this object, which is one reason copying is deleted.
        host_.version = clap::InterfaceVersion;
        host_.hostData = this;
        host_.name = "Morvane test host";
        host_.vendor = "Morvane";
        host_.url = "";
        host_.versionText = "1";
        host_.getExtension = hostExtension;
        host_.requestRestart = hostRequest;
        host_.requestProcess = hostRequest;
        host_.requestCallback = hostRequest;
        // With create false the caller can look at the entry and factory alone; plugin() and
        // descriptor() may not be used until createPlugin() has run.
        if (create) createPlugin();
    }
    ~ClapPlugin() { close(); }
    ClapPlugin(const ClapPlugin&) = delete;
    ClapPlugin& operator=(const ClapPlugin&) = delete;

    const clap::Entry& entry() const { return *entry_; }
    const clap::PluginFactory& factory() const { return *factory_; }
    const clap::Host& hostObject() const { return host_; }
    const std::vector<std::string>& log() const { return log_; }
    const clap::PluginDescriptor& descriptor() const { return *plugin_->desc; }
    const clap::Plugin& plugin() const { return *plugin_; }

    // The factory's first plug-in by its own id; throws with what the host's
    // log heard when there is none.
    void createPlugin() {
        // An empty factory does not end the attempt here: creation is still asked for, and a null
        // result takes the error path below along with the log.
        const clap::PluginDescriptor* descriptor =
            factory_->getPluginCount(factory_) > 0 ? factory_->getPluginDescriptor(factory_, 0) : nullptr;
        plugin_ = factory_->createPlugin(factory_, &host_, descriptor ? descriptor->id : "");
        if (!plugin_) {
            std::string heard;
            for (const std::string& line : log_) heard += line;
            throw HostError(HostError::Fault::NoEffect, "the factory gave no plug-in", heard);
        }
        // CLAP allows getExtension only after the plug-in's init, so the three lookups must stay
        // below this line. An extension the plug-in lacks leaves its pointer null.
        if (!plugin_->init(plugin_)) throw HostError(HostError::Fault::NoEffect, "the plug-in's init failed");
        params_ = static_cast<const clap::PluginParams*>(plugin_->getExtension(plugin_, clap::ParamsExtension));
        ports_ = static_cast<const clap::PluginAudioPorts*>(plugin_->getExtension(plugin_, clap::AudioPortsExtension));
        state_ = static_cast<const clap::PluginState*>(plugin_->getExtension(plugin_, clap::StateExtension));
        if (ports_) {
            clap::AudioPortInfo info{};
            // Only port 0 in each direction is read; a missing port leaves the channel count at 0.
            if (ports_->count(plugin_, true) > 0 && ports_->get(plugin_, 0, true, &info)) inputs_ = info.channelCount;
            if (ports_->count(plugin_, false) > 0 && ports_->get(plugin_, 0, false, &info))
                outputs_ = info.channelCount;
        }
    }

    std::uint32_t inputCount() const { return inputs_; }
    std::uint32_t outputCount() const { return outputs_; }
    const clap::PluginParams* params() const { return params_; }
    const clap::PluginAudioPorts* ports() const { return ports_; }
    const clap::PluginState* state() const { return state_; }

    bool activate(double rate, std::uint32_t minFrames, std::uint32_t maxFrames) {
        active_ = plugin_->activate(plugin_, rate, minFrames, maxFrames);
        // Processing starts only on an active plug-in. The two flags are kept apart because
        // startProcessing can refuse after activation succeeded; the result reports activation
        // alone.
        if (active_) processing_ = plugin_->startProcessing(plugin_);
        return active_;
    }
    void deactivate() {
        // The reverse of activate(), each step only if its counterpart succeeded; calling it on an
        // inactive plug-in does nothing.
        if (processing_) plugin_->stopProcessing(plugin_);
        if (active_) plugin_->deactivate(plugin_);
        processing_ = active_ = false;
    }

    // One process call over per-channel buffers, with the events sorted by
    // their frame.
    std::int32_t process(const std::vector<float*>& inputs, const std::vector<float*>& outputs, std::uint32_t frames,
                         const std::vector<Event>& events = {}) {
        // All channels go into one port, 32-bit only. Each pointer must cover at least `frames`
        // samples, as nothing here checks it.
        clap::AudioBuffer in{const_cast<float**>(inputs.data()), nullptr, static_cast<std::uint32_t>(inputs.size()), 0,
                             0};
        clap::AudioBuffer out{const_cast<float**>(outputs.data()), nullptr, static_cast<std::uint32_t>(outputs.size()),
                              0, 0};
        // Must outlive the plug-in's process call, which reads events through pointers into it.
        EventList list(events);
        clap::Process process{};
        process.steadyTime = steadyTime_;
        process.framesCount = frames;
        process.audioInputs = &in;
        process.audioOutputs = &out;
        process.audioInputsCount = 1;
        process.audioOutputsCount = 1;
        process.inEvents = &list.events;
        process.outEvents = &noOutput_;
        // The plug-in sees the position before this block: blocks of 512 frames report 0, 512,
        // 1024. Deactivating does not reset it.
        steadyTime_ += frames;
        return plugin_->process(plugin_, &process);
    }

    void flush(const std::vector<Event>& events) {
        EventList list(events);
        params_->flush(plugin_, &list.events, &noOutput_);
    }

    clap::ParamInfo parameterInfo(std::uint32_t index) const {
        clap::ParamInfo info{};
        if (!params_->getInfo(plugin_, index, &info)) throw std::runtime_error("no info for parameter");
        return info;
    }
    double value(std::uint32_t id) const {
        double v = 0.0;
        if (!params_->getValue(plugin_, id, &v)) throw std::runtime_error("no value for parameter");
        return v;
    }
    std::string text(std::uint32_t id, double value) const {
        char buffer[256];
        // Zeroed so that a text written without its terminator still ends, provided it leaves at
        // least one byte untouched.
        std::memset(buffer, 0, sizeof buffer);
        if (!params_->valueToText(plugin_, id, value, buffer, sizeof buffer)) return "<none>";
        return buffer;
    }
    bool textToValue(std::uint32_t id, const char* text, double& out) const {
        return params_->textToValue(plugin_, id, text, &out);
    }

    // Saves in whatever pieces the plug-in writes; loads `piece` bytes a read.
    bool save(std::vector<std::uint8_t>& bytes) const {
        bytes.clear();
        clap::OutputStream stream{&bytes, writeTo};
        return state_->save(plugin_, &stream);
    }
    bool load(const std::vector<std::uint8_t>& bytes, std::size_t piece = 7) const {
        // `piece` must be above 0, because a read that returns 0 means end of stream.
        Reader reader{&bytes, 0, piece};
        clap::InputStream stream{&reader, readFrom};
        return state_->load(plugin_, &stream);
    }

private:
    // Presents a vector of events as the C list CLAP reads. The list holds its own address as
    // context, so it must stay where it was built.
    struct EventList {
        explicit EventList(const std::vector<Event>& list) {
            for (const Event& e : list) {
                clap::EventParamValueBody body{};
                body.header = {sizeof body, e.time, clap::CoreEventSpace, clap::EventParamValue, 0};
                body.paramId = e.parameter;
                body.cookie = nullptr;
                // In CLAP, -1 is the wildcard for note, port, channel and key, so the value
                // applies to the parameter as a whole.
                body.noteId = -1;
                body.portIndex = -1;
                body.channel = -1;
                body.key = -1;
                body.value = e.value;
                bodies.push_back(body);
            }
            events = {this, size, get};
        }
        static std::uint32_t size(const clap::InputEvents* list) {
            return static_cast<std::uint32_t>(static_cast<const EventList*>(list->ctx)->bodies.size());
        }
        static const clap::EventHeader* get(const clap::InputEvents* list, std::uint32_t index) {
            const auto* self = static_cast<const EventList*>(list->ctx);
            // The pointer stays valid because bodies is not changed after construction.
            return index < self->bodies.size() ? &self->bodies[index].header : nullptr;
        }
        std::vector<clap::EventParamValueBody> bodies;
        clap::InputEvents events{};
    };

    struct Reader {
        const std::vector<std::uint8_t>* bytes;
        std::size_t at;
        std::size_t piece;
    };
    static std::int64_t writeTo(const clap::OutputStream* stream, const void* buffer, std::uint64_t size) {
        auto* bytes = static_cast<std::vector<std::uint8_t>*>(stream->ctx);
        // Takes at most 5 bytes a call, as a host may.
        const std::size_t n = size < 5 ? static_cast<std::size_t>(size) : 5;
        const auto* from = static_cast<const std::uint8_t*>(buffer);
        bytes->insert(bytes->end(), from, from + n);
        // The short count makes the plug-in loop: 12 bytes arrive as 5, 5 and 2.
        return static_cast<std::int64_t>(n);
    }
    static std::int64_t readFrom(const clap::InputStream* stream, void* buffer, std::uint64_t size) {
        auto* reader = static_cast<Reader*>(stream->ctx);
        // `at` never passes the end, so this cannot wrap. With pieces of 7, a 20-byte state asked
        // for whole comes as 7, 7, 6 and then 0.
        std::size_t n = reader->bytes->size() - reader->at;
        if (n > reader->piece) n = reader->piece;
        if (n > size) n = static_cast<std::size_t>(size);
        // Skipped at the end, where an empty vector's data() may be null, which memcpy does not
        // allow even for no bytes.
        if (n) std::memcpy(buffer, reader->bytes->data() + reader->at, n);
        reader->at += n;
        return static_cast<std::int64_t>(n);
    }

    static void hostLog(const clap::Host* host, std::int32_t, const char* message) {
        static_cast<ClapPlugin*>(host->hostData)->log_.push_back(message ? message : "");
    }
    static const void* hostExtension(const clap::Host*, const char* id) {
        // Static, so the pointer given to the plug-in outlives the call.
        static const clap::HostLog log{hostLog};
        return id && std::strcmp(id, clap::LogExtension) == 0 ? &log : nullptr;
    }
    static void hostRequest(const clap::Host*) {}
    static bool noPush(const clap::OutputEvents*, const clap::EventHeader*) { return false; }

    // Order matters: stop and deactivate, destroy the instance, then deinit the entry. Cleared
    // state makes a second call harmless.
    void close() {
        if (plugin_) {
            deactivate();
            plugin_->destroy(plugin_);
            plugin_ = nullptr;
        }
        if (initialised_) entry_->deinit();
        initialised_ = false;
    }

    // The library is unloaded by this member's own destructor, after ~ClapPlugin has run close(),
    // so plug-in code is still mapped during teardown.
    Library library_;
    const clap::Entry* entry_ = nullptr;
    const clap::PluginFactory* factory_ = nullptr;
    const clap::Plugin* plugin_ = nullptr;
    const clap::PluginParams* params_ = nullptr;
    const clap::PluginAudioPorts* ports_ = nullptr;
    const clap::PluginState* state_ = nullptr;
    clap::Host host_{};
    clap::OutputEvents noOutput_{nullptr, noPush};
    std::vector<std::string> log_;
    std::uint32_t inputs_ = 0;
    std::uint32_t outputs_ = 0;
    std::int64_t steadyTime_ = 0;
    bool initialised_ = false;
    bool active_ = false;
    bool processing_ = false;
};

}  // namespace morvane::host
