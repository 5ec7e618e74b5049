// The CLAP boundary, whole: the exported entry, the plug-in factory with the
// one descriptor of the design beside the library, and each instance's
// callbacks and extensions, forwarding to the format-neutral EffectObject.
// The library's own path comes from the entry's init (Echo.clap reads
// Echo.claX, and Echo.fxb for named programs), as the VST 2 library reads
// the design beside itself.
//
// Parameters are the numbers the display shows ("250" for 250.0 msec.), in
// the unit the display uses; a number set means exactly what typing it
// means, except that one the effect published stands for its exact value
// (EffectObject::setParameterNumber), so a host that echoes our own default
// back plays the design's own float. Parameter events split the block at their frame, so
// automation is sample-accurate. Nothing may unwind into the host's C code.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include "base/messages.h"
#include "base/windows1252.h"
#include "formats/clap/clap.h"
#include "network/module_catalogue.h"
#include "plugin/effect_object.h"
#include "plugin/library.h"

namespace morvane::clap {
namespace {

// Longest state a load reads: far above what a design's state takes (a few
// bytes per parameter), so anything longer is not ours.
constexpr std::size_t MaxStateBytes = 1u << 20;

// What the loaded design shows the host, made once at the first init.
struct Identity {
    std::string id;
    std::string name;
    std::string vendor;
    std::string description;
    std::vector<std::string> featureTexts;
    // Pointers into featureTexts, closed by a null; they hold only while featureTexts is neither
    // changed nor moved.
    std::vector<const char*> features;
    // Points into the members above, so an Identity must stay where buildIdentity filled it; a
    // copy's descriptor would still point into the first one.
    PluginDescriptor descriptor{};
    bool hasDelay = false;
};

// One per loaded library, shared by all its instances. entryInit fills it, the factory reads it,
// and the last entryDeinit empties the identity.
struct LibraryState {
    // Inits not yet matched by a deinit; only the first init and the last deinit do work.
    int initCount = 0;
    bool attached = false;
    std::string failure;  // the messages of a refused design, for the host's log
    Identity identity;
};

// Freed with the library: a host calls deinit before it unloads.
LibraryState& library() {
    static LibraryState state;
    return state;
}

// While the design is read, messages are kept for the host's log as well as
// shown as on every load.
MessageSink previousSink = nullptr;
void keepingSink(const char* caption, const char* text, unsigned style) {
    if (text) {
        if (!library().failure.empty()) library().failure += "\n";
        library().failure += text;
    }
    (previousSink ? previousSink : standardErrorSink)(caption, text, style);
}

void buildIdentity(const EffectObject& effect, Identity& identity) {
    // One buffer serves all the texts, so each is converted and stored before the next call
    // overwrites it.
    char text[64];
    // The design's texts are Windows-1252; CLAP's are UTF-8.
    effect.getEffectName(text, sizeof text);
    identity.name = text[0] ? windows1252AsUtf8(text) : "Morvane Effect";
    effect.getVendorName(text, sizeof text);
    identity.vendor = windows1252AsUtf8(text);
    effect.getProductName(text, sizeof text);
    identity.description = windows1252AsUtf8(text);
    // Eight hex digits with leading zeros: a uniqueId of 0x1A2B gives org.morvane.effect.00001a2b,
    // 27 characters, which fits the buffer. factoryCreate compares the host's id with this text.
    std::snprintf(text, sizeof text, "org.morvane.effect.%08x", static_cast<unsigned>(effect.header().uniqueId));
    identity.id = text;

    identity.featureTexts = {"audio-effect"};
    auto add = [&](const char* feature) {
        if (std::find(identity.featureTexts.begin(), identity.featureTexts.end(), feature) ==
            identity.featureTexts.end()) {
            identity.featureTexts.push_back(feature);
        }
    };
    bool lfo = false;
    bool vca = false;
    const Design& design = effect.design();
    for (std::size_t i = 0; i < design.moduleCount(); ++i) {
        const Module* module = design.module(i);
        if (!module) continue;
        switch (static_cast<ModuleType>(module->type)) {
        case ModuleType::Vcf:
            add("filter");
            break;
        case ModuleType::Delay:
            add("delay");
            identity.hasDelay = true;
            break;
        case ModuleType::Lfo:
            lfo = true;
            break;
        case ModuleType::Vca:
            vca = true;
            break;
        default:
            break;
        }
    }
    if (lfo && vca) add("tremolo");
    // The low four bits of the channel mode count outputs and the high four inputs, so 0x12 is one
    // input and two outputs and gives stereo.
    add((effect.channelMode() & 0x0F) == 2 ? "stereo" : "mono");
    // Taken only now that featureTexts is complete: a later push_back could reallocate it and
    // leave these pointers dangling.
    for (const std::string& feature : identity.featureTexts) identity.features.push_back(feature.c_str());
    identity.features.push_back(nullptr);

    PluginDescriptor& d = identity.descriptor;
    d.version = InterfaceVersion;
    d.id = identity.id.c_str();
    d.name = identity.name.c_str();
    d.vendor = identity.vendor.c_str();
    d.url = "";
    d.manualUrl = "";
    d.supportUrl = "";
    d.versionText = "1.0.0";
    d.description = identity.description.c_str();
    d.features = identity.features.data();
}

// One instance as the host holds it.
struct Instance {
    // The host holds the address of this member, so an Instance must not move while it lives.
    Plugin plugin{};
    const Host* host = nullptr;
    std::unique_ptr<EffectObject> effect;
    std::uint32_t parameters = 0;
    std::uint32_t inputs = 0;
    std::uint32_t outputs = 0;
    // True between a successful pluginActivate and the matching deactivate; pluginProcess refuses
    // to run without it.
    bool active = false;
};

// factoryCreate sets pluginData to an Instance that already has its effect, so a callback needs to
// test only this result for null.
Instance* instanceOf(const Plugin* plugin) { return plugin ? static_cast<Instance*>(plugin->pluginData) : nullptr; }

// A parameter value event, on the audio thread or in a flush: nothing here
// allocates.
void applyEvent(Instance& instance, const EventHeader* header) {
    // Modulation events and other event spaces are passed over. The size test comes before the
    // cast, so the larger body is read only from an event that claims to be that long.
    if (!header || header->spaceId != CoreEventSpace || header->type != EventParamValue ||
        header->size < sizeof(EventParamValueBody)) {
        return;
    }
    const auto* event = reinterpret_cast<const EventParamValueBody*>(header);
    const std::uint32_t id = event->paramId;
    if (id >= instance.parameters || std::isnan(event->value)) return;
    instance.effect->setParameterNumber(static_cast<std::int32_t>(id), static_cast<float>(event->value));
}

// --- the plug-in ---

bool pluginInit(const Plugin* plugin) { return instanceOf(plugin) != nullptr; }

// Frees the Plugin along with the Instance that contains it, so the host's pointer ends here. An
// instance still active is suspended first, to match its resume.
void pluginDestroy(const Plugin* plugin) {
    Instance* instance = instanceOf(plugin);
    if (!instance) return;
    if (instance->active) instance->effect->suspend();
    delete instance;
}

// Rate and block size reach the effect before resume, and active turns true last, so an exception
// on the way leaves the instance marked inactive.
bool pluginActivate(const Plugin* plugin, double sampleRate, std::uint32_t, std::uint32_t maxFrames) {
    Instance* instance = instanceOf(plugin);
    // Written as a negation so that NaN fails too; isfinite then rejects infinity.
    if (!instance || !(sampleRate > 0.0) || !std::isfinite(sampleRate)) return false;
    try {
        instance->effect->setSampleRate(static_cast<float>(sampleRate));
        // The effect takes a signed 32-bit size, so a larger maxFrames is held at 0x7FFFFFFF
        // instead of turning negative.
        instance->effect->setBlockSize(static_cast<std::int32_t>(std::min<std::uint32_t>(maxFrames, 0x7FFFFFFF)));
        instance->effect->resume();
        instance->active = true;
        return true;
    } catch (...) {
        return false;
    }
}

void pluginDeactivate(const Plugin* plugin) {
    Instance* instance = instanceOf(plugin);
    if (!instance || !instance->active) return;
    instance->effect->suspend();
    instance->active = false;
}

// Starting and stopping need no work, since resume and suspend run on activation and deactivation.
bool pluginStartProcessing(const Plugin* plugin) { return instanceOf(plugin) != nullptr; }
void pluginStopProcessing(const Plugin*) {}

// Clears every module's state at the running rate; parameter values stay.
void pluginReset(const Plugin* plugin) {
    Instance* instance = instanceOf(plugin);
    if (!instance || !instance->active) return;
    instance->effect->clearState();
}

// Renders the block in pieces cut at event times. With 512 frames and events at 0 and 100, the
// first event is applied, frames 0 to 99 are rendered, the second is applied, and frames 100 to
// 511 follow. The channel pointers are checked before any rendering starts.
std::int32_t pluginProcess(const Plugin* plugin, const Process* process) {
    Instance* instance = instanceOf(plugin);
    if (!instance || !process || !instance->active) return ProcessError;
    const std::uint32_t frames = process->framesCount;
    const InputEvents* events = process->inEvents;
    const std::uint32_t eventCount = events && events->size ? events->size(events) : 0;

    const AudioBuffer* in = process->audioInputsCount > 0 ? process->audioInputs : nullptr;
    AudioBuffer* out = process->audioOutputsCount > 0 ? process->audioOutputs : nullptr;
    if (!in || !out || !in->data32 || !out->data32 || in->channelCount < instance->inputs ||
        out->channelCount < instance->outputs) {
        return ProcessError;
    }
    for (std::uint32_t c = 0; c < instance->inputs; ++c) {
        if (!in->data32[c]) return ProcessError;
    }
    for (std::uint32_t c = 0; c < instance->outputs; ++c) {
        if (!out->data32[c]) return ProcessError;
    }

    std::uint32_t next = 0;
    std::uint32_t done = 0;
    while (done < frames) {
        while (next < eventCount) {
            const EventHeader* header = events->get(events, next);
            // An event at or before the current frame is due now, so several at one frame are
            // applied in list order; a null event falls through and is stepped over.
            if (header && header->time > done) break;
            applyEvent(*instance, header);
            ++next;
        }
        std::uint32_t end = frames;
        if (next < eventCount) {
            const EventHeader* header = events->get(events, next);
            // The loop above stopped at an event later than done, so a cut here leaves a piece of
            // at least one frame. An event past the block leaves end at frames.
            if (header && header->time < frames) end = header->time;
        }
        // render takes a signed 32-bit count, so a piece is held to 2^30 frames.
        end = std::min<std::uint32_t>(end, done + 0x40000000u);
        const float* inputs[2] = {in->data32[0] + done, instance->inputs > 1 ? in->data32[1] + done : nullptr};
        float* outputs[2] = {out->data32[0] + done, instance->outputs > 1 ? out->data32[1] + done : nullptr};
        instance->effect->render(inputs, outputs, static_cast<std::int32_t>(end - done));
        done = end;
    }
    // Events at or past the block's end still count, after its last frame.
    for (; next < eventCount; ++next) applyEvent(*instance, events->get(events, next));
    return ProcessContinue;
}

// --- parameters ---

std::uint32_t paramsCount(const Plugin* plugin) {
    const Instance* instance = instanceOf(plugin);
    return instance ? instance->parameters : 0;
}

// Cuts the text to fit: a capacity of 256 keeps at most 255 bytes and a closing null. A null or
// zero-sized buffer is left alone.
void copyText(char* out, std::size_t capacity, const std::string& text) {
    if (!out || capacity == 0) return;
    const std::size_t n = std::min(capacity - 1, text.size());
    std::memcpy(out, text.data(), n);
    out[n] = '\0';
}

bool paramsGetInfo(const Plugin* plugin, std::uint32_t index, ParamInfo* info) {
    const Instance* instance = instanceOf(plugin);
    if (!instance || !info || index >= instance->parameters) return false;
    try {
        const ParameterInfo described = instance->effect->parameterInfo(static_cast<std::int32_t>(index));
        // Zeroing first leaves the cookie null and the module path empty, which puts the parameter
        // in no group.
        std::memset(info, 0, sizeof *info);
        info->id = index;
        // A list's number is the index of its entry, hence stepped and enum.
        info->flags = ParamIsAutomatable | (described.list ? ParamIsStepped | ParamIsEnum : 0u);
        copyText(info->name, sizeof info->name, windows1252AsUtf8(described.name));
        double low = described.minimum;
        double high = described.maximum;
        double initial = std::isfinite(described.defaultNumber) ? described.defaultNumber : low;
        // A design may hold a value outside its kind's numbers: the range
        // takes it in, so the default lies within.
        low = std::min(low, initial);
        // With a range of 0 to 10 and a default of 12, the host sees 0 to 12.
        high = std::max(high, initial);
        // A parameter with a single possible number, say 5 to 5, is shown as 5 to 6, so the range
        // has a width.
        if (!(high > low)) high = low + 1.0;
        info->minValue = low;
        info->maxValue = high;
        info->defaultValue = initial;
        return true;
    } catch (...) {
        return false;
    }
}

bool paramsGetValue(const Plugin* plugin, std::uint32_t id, double* out) {
    const Instance* instance = instanceOf(plugin);
    if (!instance || !out || id >= instance->parameters) return false;
    try {
        *out = instance->effect->parameterNumber(static_cast<std::int32_t>(id));
        return true;
    } catch (...) {
        return false;
    }
}

// The text is made for the number given, not for the parameter's current value: the number becomes
// the effect's own value, which the effect then formats.
bool paramsValueToText(const Plugin* plugin, std::uint32_t id, double number, char* out, std::uint32_t capacity) {
    const Instance* instance = instanceOf(plugin);
    if (!instance || !out || capacity == 0 || id >= instance->parameters || std::isnan(number)) return false;
    try {
        const auto index = static_cast<std::int32_t>(id);
        const float value = instance->effect->valueOfParameterNumber(index, static_cast<float>(number));
        std::string text = windows1252AsUtf8(instance->effect->displayOfValue(index, value));
        // Where the effect has no text, the number rounded to an integer stands in: 2.5 gives 3.
        if (text.empty()) text = std::to_string(static_cast<long>(std::lround(number)));
        copyText(out, capacity, text);
        return true;
    } catch (...) {
        return false;
    }
}

// Folds only A to Z, by adding 32; the bytes of accented letters in UTF-8 must match exactly.
bool equalIgnoringCase(const std::string& a, const char* b) {
    const std::size_t n = std::strlen(b);
    if (a.size() != n) return false;
    for (std::size_t i = 0; i < n; ++i) {
        const auto x = static_cast<unsigned char>(a[i]);
        const auto y = static_cast<unsigned char>(b[i]);
        if ((x >= 'A' && x <= 'Z' ? x + 32 : x) != (y >= 'A' && y <= 'Z' ? y + 32 : y)) return false;
    }
    return true;
}

// Entry names of a list are tried first and answer with their index. Other text goes through the
// effect's own reading and comes back as a number in the display's unit.
bool paramsTextToValue(const Plugin* plugin, std::uint32_t id, const char* text, double* out) {
    const Instance* instance = instanceOf(plugin);
    if (!instance || !text || !out || id >= instance->parameters) return false;
    try {
        const auto index = static_cast<std::int32_t>(id);
        const ParameterInfo described = instance->effect->parameterInfo(index);
        for (std::size_t k = 0; k < described.entries.size(); ++k) {
            if (equalIgnoringCase(windows1252AsUtf8(described.entries[k]), text)) {
                *out = static_cast<double>(k);
                return true;
            }
        }
        float value = 0.0f;
        if (!instance->effect->valueOfText(index, text, value)) return false;
        *out = instance->effect->numberOfValue(index, value);
        return true;
    } catch (...) {
        return false;
    }
}

// Lets the host change parameters outside a process call. Event times are ignored: the events take
// effect at once, in list order, and nothing is sent back.
void paramsFlush(const Plugin* plugin, const InputEvents* in, const OutputEvents*) {
    Instance* instance = instanceOf(plugin);
    if (!instance || !in || !in->size || !in->get) return;
    const std::uint32_t count = in->size(in);
    for (std::uint32_t i = 0; i < count; ++i) applyEvent(*instance, in->get(in, i));
}

const PluginParams paramsExtension{paramsCount,       paramsGetInfo,     paramsGetValue,
                                   paramsValueToText, paramsTextToValue, paramsFlush};

// --- audio ports ---

std::uint32_t portsCount(const Plugin* plugin, bool) { return instanceOf(plugin) ? 1 : 0; }

bool portsGet(const Plugin* plugin, std::uint32_t index, bool isInput, AudioPortInfo* info) {
    const Instance* instance = instanceOf(plugin);
    if (!instance || !info || index != 0) return false;
    std::memset(info, 0, sizeof *info);
    info->id = 0;
    copyText(info->name, sizeof info->name, isInput ? "Input" : "Output");
    info->flags = AudioPortIsMain;
    info->channelCount = isInput ? instance->inputs : instance->outputs;
    info->portType = info->channelCount == 2 ? "stereo" : "mono";
    // The audio callbacks read every input of a frame before writing its
    // outputs, so one buffer may serve both where the counts agree.
    info->inPlacePair = instance->inputs == instance->outputs ? 0 : InvalidId;
    return true;
}

const PluginAudioPorts audioPortsExtension{portsCount, portsGet};

// --- state ---

bool stateSave(const Plugin* plugin, const OutputStream* stream) {
    const Instance* instance = instanceOf(plugin);
    if (!instance || !stream || !stream->write) return false;
    try {
        const std::vector<std::uint8_t> bytes = instance->effect->saveState();
        std::size_t written = 0;
        // A host may take only part of what is offered: 10 bytes at 4 a call go out as 4, 4 and 2.
        while (written < bytes.size()) {
            const std::int64_t n = stream->write(stream, bytes.data() + written, bytes.size() - written);
            // Zero counts as a failure too, since a stream that takes nothing would keep this loop
            // going forever.
            if (n <= 0) return false;
            written += static_cast<std::size_t>(n);
        }
        return true;
    } catch (...) {
        return false;
    }
}

// Collects the whole stream before the effect sees any of it, so a read error or an overlong
// stream leaves the effect as it was.
bool stateLoad(const Plugin* plugin, const InputStream* stream) {
    Instance* instance = instanceOf(plugin);
    if (!instance || !stream || !stream->read) return false;
    try {
        std::vector<std::uint8_t> bytes;
        std::uint8_t chunk[4096];
        for (;;) {
            const std::int64_t n = stream->read(stream, chunk, sizeof chunk);
            if (n < 0) return false;
            if (n == 0) break;
            // Tested before the bytes are added: 256 full chunks of 4096 reach the limit exactly,
            // and one byte more is refused.
            if (bytes.size() + static_cast<std::size_t>(n) > MaxStateBytes) return false;
            bytes.insert(bytes.end(), chunk, chunk + n);
        }
        return instance->effect->loadState(bytes.data(), bytes.size());
    } catch (...) {
        return false;
    }
}

const PluginState stateExtension{stateSave, stateLoad};

std::uint32_t latencyGet(const Plugin*) { return 0; }
const PluginLatency latencyExtension{latencyGet};

// A delay may feed itself back, so its tail has no end the plug-in can name.
std::uint32_t tailGet(const Plugin*) { return library().identity.hasDelay ? 0x7FFFFFFFu : 0u; }
const PluginTail tailExtension{tailGet};

// The tables are constants shared by all instances, so the pointers stay good as long as the
// library is loaded. Null tells the host that an extension is not supported.
const void* pluginGetExtension(const Plugin* plugin, const char* id) {
    if (!instanceOf(plugin) || !id) return nullptr;
    if (std::strcmp(id, ParamsExtension) == 0) return &paramsExtension;
    if (std::strcmp(id, AudioPortsExtension) == 0) return &audioPortsExtension;
    if (std::strcmp(id, StateExtension) == 0) return &stateExtension;
    if (std::strcmp(id, LatencyExtension) == 0) return &latencyExtension;
    if (std::strcmp(id, TailExtension) == 0) return &tailExtension;
    return nullptr;
}

void pluginOnMainThread(const Plugin*) {}

// --- the factory ---

void logToHost(const Host* host, const std::string& text) {
    // The log extension is optional, so a host without it hears nothing; an empty text, as when
    // init got no path, is not logged either.
    if (!host || !host->getExtension || text.empty()) return;
    const auto* log = static_cast<const HostLog*>(host->getExtension(host, LogExtension));
    if (log && log->log) log->log(host, LogError, text.c_str());
}

std::uint32_t factoryCount(const PluginFactory*) { return library().attached ? 1 : 0; }

// The descriptor lies in the library state, so its contents hold only until the last deinit.
const PluginDescriptor* factoryDescriptor(const PluginFactory*, std::uint32_t index) {
    return library().attached && index == 0 ? &library().identity.descriptor : nullptr;
}

// Makes the effect first and fills the callback table after it, so a Plugin that reaches the host
// has an effect behind it. A failure on the way returns null, and unique_ptr frees what was made.
const Plugin* factoryCreate(const PluginFactory*, const Host* host, const char* pluginId) {
    LibraryState& state = library();
    // A host may ask by an id it remembers even though the factory counts no plug-in; this is
    // where it learns the reason.
    if (!state.attached) {
        logToHost(host, state.failure);
        return nullptr;
    }
    if (!host || !pluginId || state.identity.id != pluginId) return nullptr;
    try {
        auto instance = std::make_unique<Instance>();
        instance->host = host;
        instance->effect = pluginLibrary().newEffect();
        if (!instance->effect) return nullptr;
        const std::uint8_t mode = instance->effect->channelMode();
        instance->inputs = mode >> 4;
        instance->outputs = mode & 0x0F;
        instance->parameters = static_cast<std::uint32_t>(std::max(0, instance->effect->parameterCount()));
        Plugin& plugin = instance->plugin;
        plugin.desc = &state.identity.descriptor;
        plugin.pluginData = instance.get();
        plugin.init = pluginInit;
        plugin.destroy = pluginDestroy;
        plugin.activate = pluginActivate;
        plugin.deactivate = pluginDeactivate;
        plugin.startProcessing = pluginStartProcessing;
        plugin.stopProcessing = pluginStopProcessing;
        plugin.reset = pluginReset;
        plugin.process = pluginProcess;
        plugin.getExtension = pluginGetExtension;
        plugin.onMainThread = pluginOnMainThread;
        // Ownership passes to the host here; pluginDestroy takes it back and deletes.
        return &instance.release()->plugin;
    } catch (...) {
        return nullptr;
    }
}

const PluginFactory factory{factoryCount, factoryDescriptor, factoryCreate};

// --- the entry ---

bool entryInit(const char* pluginPath) {
    LibraryState& state = library();
    // Later inits succeed at once without reading the design again; the path they pass is ignored.
    if (state.initCount++ > 0) return true;
    try {
        // Drops the messages of an earlier init, which deinit keeps.
        state.failure.clear();
        // The sink is swapped only while attach runs and is put back straight after, or by the
        // catch below when attach throws.
        previousSink = setMessageSink(keepingSink);
        state.attached = pluginPath && *pluginPath && pluginLibrary().attach(pluginPath);
        setMessageSink(previousSink);
        if (state.attached) {
            // A throwaway effect, made only to read names, modules and channel mode for the
            // identity; instances get their own.
            const std::unique_ptr<EffectObject> effect = pluginLibrary().newEffect();
            state.attached = effect != nullptr;
            if (effect) buildIdentity(*effect, state.identity);
        }
    } catch (...) {
        setMessageSink(previousSink);
        state.attached = false;
    }
    // A refused design leaves a library with no plug-in, not a failed init:
    // a host that asks for one hears why through its log.
    return true;
}

// After two inits the first call only counts from 2 to 1, and the second releases the design. A
// surplus call at 0 is ignored, so the count cannot turn negative.
void entryDeinit() {
    LibraryState& state = library();
    if (state.initCount == 0 || --state.initCount > 0) return;
    pluginLibrary().detach();
    state.attached = false;
    // Ends the texts the descriptor pointed to, and gives the next init an empty features list,
    // which buildIdentity appends to.
    state.identity = Identity{};
}

const void* entryGetFactory(const char* factoryId) {
    if (!factoryId || std::strcmp(factoryId, PluginFactoryId) != 0) return nullptr;
    return &factory;
}

}  // namespace
}  // namespace morvane::clap

extern "C" {
// A const object at namespace scope has internal linkage by default; this extern declaration gives
// the name external linkage, so the host can look it up.
__attribute__((visibility("default"))) extern const morvane::clap::Entry clap_entry;
const morvane::clap::Entry clap_entry{morvane::clap::InterfaceVersion, morvane::clap::entryInit,
                                      morvane::clap::entryDeinit, morvane::clap::entryGetFactory};
}
