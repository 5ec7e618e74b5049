// The LV2 boundary, whole: instantiate reads the bundle the host names with
// the same loader and the same refusals as a VST 2 load, then checks that
// the design still has the ports the bundle's Turtle file promises; the
// other callbacks forward to the EffectObject. A port holds a number in the
// parameter's unit and means what typing it means, except that a number
// the effect published (the bundle's defaults and presets) stands for its
// exact value (EffectObject::setParameterNumber): the bundle's defaults and
// presets must play what VST 2 plays at those programs.
// Nothing may unwind into the host's C code.
#include "formats/lv2/lv2_adapter.h"

#include <lv2/atom/atom.h>
#include <lv2/buf-size/buf-size.h>
#include <lv2/options/options.h>
#include <lv2/urid/urid.h>

#include <atomic>
#include <bit>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <iterator>
#include <memory>
#include <new>
#include <vector>

#include <lv2/atom/atom.h>
#include <lv2/state/state.h>
#include <lv2/urid/urid.h>

#include "base/messages.h"
#include "formats/lv2/lv2_description.h"
#include "plugin/library.h"

namespace morvane {
namespace {

// The longest Turtle file dlx writes for 255 parameters is well below this.
constexpr std::streamsize MaxTurtleBytes = 4 << 20;

struct Control {
    const float* port = nullptr;
    std::uint32_t lastSeen = 0;  // bits of the number last applied
};

struct Lv2Instance {
    std::unique_ptr<EffectObject> effect;
    std::vector<Control> controls;
    const float* inputs[2] = {};
    float* outputs[2] = {};
    std::uint32_t firstAudio = 0;  // port index of the first audio input
    int audioInputs = 1;
    // The state's key and type as the host maps them; 0 without urid:map,
    // and then there is no state to save or restore.
    LV2_URID stateKey = 0;
    LV2_URID chunkType = 0;
};

// Longest state a restore reads: far above what a design's state takes.
constexpr std::size_t MaxStateBytes = 1u << 20;

void mapStateUris(Lv2Instance& instance, const LV2_Feature* const* features) {
    for (std::size_t i = 0; features && features[i]; ++i) {
        const LV2_Feature* feature = features[i];
        if (!feature->URI || std::strcmp(feature->URI, LV2_URID__map) != 0 || !feature->data) continue;
        const auto* map = static_cast<const LV2_URID_Map*>(feature->data);
        if (!map->map) return;
        instance.stateKey = map->map(map->handle, Lv2StateKey);
        instance.chunkType = map->map(map->handle, LV2_ATOM__Chunk);
        if (instance.stateKey == 0 || instance.chunkType == 0) instance.stateKey = instance.chunkType = 0;
        return;
    }
}

std::string fileName(const std::string& path) {
    const std::size_t slash = path.find_last_of('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

std::string stem(const std::string& name) {
    const std::size_t dot = name.find_last_of('.');
    return dot == std::string::npos ? name : name.substr(0, dot);
}

bool readText(const std::string& path, std::string& text) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return false;
    std::string data;
    data.resize(static_cast<std::size_t>(MaxTurtleBytes));
    in.read(data.data(), MaxTurtleBytes);
    data.resize(static_cast<std::size_t>(in.gcount()));
    text = std::move(data);
    return true;
}

// Where the bundle lies and what its library file is called: the host's
// path for the first, our own file's name for the second.
struct BundleFiles {
    std::string bundle;  // with its trailing '/'
    std::string library;
    std::string turtle;
};

BundleFiles filesOf(const char* bundlePath, const std::string& ownName) {
    BundleFiles files;
    files.bundle = bundlePath ? bundlePath : "";
    if (!files.bundle.empty() && files.bundle.back() != '/') files.bundle += '/';
    files.library = files.bundle + ownName;
    files.turtle = files.bundle + stem(ownName) + ".ttl";
    return files;
}

// The host's largest block (bufsz:maxBlockLength), where its options give
// one as an integer; 0 where not.
std::int32_t largestBlock(const LV2_Feature* const* features) {
    const LV2_URID_Map* map = nullptr;
    const LV2_Options_Option* option = nullptr;
    for (; features && *features; ++features) {
        const LV2_Feature& f = **features;
        if (f.URI && std::strcmp(f.URI, LV2_URID__map) == 0) map = static_cast<const LV2_URID_Map*>(f.data);
        if (f.URI && std::strcmp(f.URI, LV2_OPTIONS__options) == 0)
            option = static_cast<const LV2_Options_Option*>(f.data);
    }
    if (!map || !map->map || !option) return 0;
    const LV2_URID key = map->map(map->handle, LV2_BUF_SIZE__maxBlockLength);
    const LV2_URID integer = map->map(map->handle, LV2_ATOM__Int);
    for (; option->key != 0; ++option) {
        if (option->key == key && option->type == integer && option->size == sizeof(std::int32_t) && option->value)
            return *static_cast<const std::int32_t*>(option->value);
    }
    return 0;
}

void refuse(const BundleFiles& files, const std::string& why) {
    const std::string text = "LV2 bundle " + files.bundle + ": " + why;
    ShowMessage(text.c_str(), MessageStyleOk);
}

// The one plug-in this library file is, for the descriptor.
struct Entry {
    explicit Entry(const std::string& libraryPath);
    Entry(const Entry&) = delete;
    Entry& operator=(const Entry&) = delete;

    bool ready = false;
    std::string ownName;
    std::string uri;
    LV2_Descriptor descriptor{};
};

// Set once, when the host first asks for the descriptor it instantiates.
std::atomic<const Entry*> entry{nullptr};

LV2_Handle instantiate(const LV2_Descriptor*, double sampleRate, const char* bundlePath,
                       const LV2_Feature* const* features) {
    const Entry* const kept = entry.load(std::memory_order_acquire);
    if (!kept) return nullptr;
    try {
        const BundleFiles files = filesOf(bundlePath, kept->ownName);
        PluginLibrary library;
        if (!library.attach(files.library)) return nullptr;  // the loader has said why
        auto instance = std::make_unique<Lv2Instance>();
        instance->effect = library.newEffect();
        if (!instance->effect) return nullptr;
        const Lv2Ports ports = describeLv2Ports(*instance->effect);

        std::string turtle;
        if (!readText(files.turtle, turtle)) {
            refuse(files, "cannot read " + fileName(files.turtle) + ", which describes its ports");
            return nullptr;
        }
        const std::string written = lv2SignatureIn(turtle);
        if (written.empty()) {
            refuse(files, fileName(files.turtle) + " does not say which ports it was written for");
            return nullptr;
        }
        const std::string mismatch = lv2SignatureMismatch(written, lv2PortSignature(ports));
        if (!mismatch.empty()) {
            refuse(files, "its design " + fileName(library.designPath()) + " no longer fits " + fileName(files.turtle) +
                              ": " + mismatch + " (install the design again with dlx install --format lv2)");
            return nullptr;
        }

        instance->effect->setSampleRate(static_cast<float>(sampleRate));
        if (const std::int32_t block = largestBlock(features); block > 0) instance->effect->setBlockSize(block);
        for (std::size_t i = 0; i < ports.controls.size(); ++i) {
            Control control;
            control.lastSeen = std::bit_cast<std::uint32_t>(ports.controls[i].programNumbers[0]);
            instance->controls.push_back(control);
        }
        mapStateUris(*instance, features);
        instance->firstAudio = lv2AudioInputPort(ports, 0);
        instance->audioInputs = ports.audioInputs;
        return instance.release();
    } catch (...) {
        ReportSystemError(SystemCallFailed);
        return nullptr;
    }
}

void connectPort(LV2_Handle handle, std::uint32_t port, void* data) {
    auto* instance = static_cast<Lv2Instance*>(handle);
    if (!instance) return;
    if (port < instance->controls.size()) {
        instance->controls[port].port = static_cast<const float*>(data);
        return;
    }
    const std::uint32_t audio = port - instance->firstAudio;
    if (port < instance->firstAudio) return;
    if (audio < static_cast<std::uint32_t>(instance->audioInputs)) {
        instance->inputs[audio] = static_cast<const float*>(data);
    } else if (audio - static_cast<std::uint32_t>(instance->audioInputs) < 2) {
        instance->outputs[audio - static_cast<std::uint32_t>(instance->audioInputs)] = static_cast<float*>(data);
    }
}

void activate(LV2_Handle handle) {
    if (auto* instance = static_cast<Lv2Instance*>(handle)) instance->effect->resume();
}

void deactivate(LV2_Handle handle) {
    if (auto* instance = static_cast<Lv2Instance*>(handle)) instance->effect->suspend();
}

void run(LV2_Handle handle, std::uint32_t frames) {
    auto* instance = static_cast<Lv2Instance*>(handle);
    if (!instance) return;
    EffectObject& effect = *instance->effect;
    for (std::size_t i = 0; i < instance->controls.size(); ++i) {
        Control& control = instance->controls[i];
        if (!control.port) continue;
        const float number = *control.port;
        const std::uint32_t bits = std::bit_cast<std::uint32_t>(number);
        if (bits == control.lastSeen) continue;
        control.lastSeen = bits;
        effect.setParameterNumber(static_cast<std::int32_t>(i), number);
    }
    if (frames == 0) return;
    // A host's block is never near 2^31 frames; a larger count runs in pieces.
    const float* inputs[2] = {instance->inputs[0], instance->inputs[1]};
    float* outputs[2] = {instance->outputs[0], instance->outputs[1]};
    constexpr std::uint32_t Piece = 1u << 30;
    for (std::uint32_t done = 0; done < frames;) {
        const std::uint32_t now = frames - done < Piece ? frames - done : Piece;
        effect.render(inputs, outputs, static_cast<std::int32_t>(now));
        done += now;
        for (int c = 0; c < 2; ++c) {
            if (inputs[c]) inputs[c] += now;
            if (outputs[c]) outputs[c] += now;
        }
    }
}

void cleanup(LV2_Handle handle) { delete static_cast<Lv2Instance*>(handle); }

// The state is the effect's own: saved and restored off the audio thread,
// a restore never running beside run (the host's contract for restore).
LV2_State_Status saveState(LV2_Handle handle, LV2_State_Store_Function store, LV2_State_Handle state, std::uint32_t,
                           const LV2_Feature* const*) {
    const auto* instance = static_cast<const Lv2Instance*>(handle);
    if (!instance || !store) return LV2_STATE_ERR_UNKNOWN;
    if (instance->stateKey == 0) return LV2_STATE_ERR_NO_FEATURE;
    try {
        const std::vector<std::uint8_t> bytes = instance->effect->saveState();
        return store(state, instance->stateKey, bytes.data(), bytes.size(), instance->chunkType,
                     LV2_STATE_IS_POD | LV2_STATE_IS_PORTABLE);
    } catch (...) {
        return LV2_STATE_ERR_UNKNOWN;
    }
}

LV2_State_Status restoreState(LV2_Handle handle, LV2_State_Retrieve_Function retrieve, LV2_State_Handle state,
                              std::uint32_t, const LV2_Feature* const*) {
    auto* instance = static_cast<Lv2Instance*>(handle);
    if (!instance || !retrieve) return LV2_STATE_ERR_UNKNOWN;
    if (instance->stateKey == 0) return LV2_STATE_ERR_NO_FEATURE;
    try {
        std::size_t size = 0;
        std::uint32_t type = 0;
        std::uint32_t flags = 0;
        const void* data = retrieve(state, instance->stateKey, &size, &type, &flags);
        if (!data) return LV2_STATE_ERR_NO_PROPERTY;
        if (type != instance->chunkType) return LV2_STATE_ERR_BAD_TYPE;
        if (size > MaxStateBytes || !instance->effect->loadState(static_cast<const std::uint8_t*>(data), size)) {
            return LV2_STATE_ERR_UNKNOWN;  // not a state of this design: nothing changed
        }
        return LV2_STATE_SUCCESS;
    } catch (...) {
        return LV2_STATE_ERR_UNKNOWN;
    }
}

const LV2_State_Interface stateInterface{saveState, restoreState};

const void* extensionData(const char* uri) {
    if (uri && std::strcmp(uri, LV2_STATE__interface) == 0) return &stateInterface;
    return nullptr;
}

Entry::Entry(const std::string& libraryPath) {
    try {
        PluginLibrary library;
        if (libraryPath.empty() || !library.attach(libraryPath)) return;
        const std::unique_ptr<EffectObject> effect = library.newEffect();
        if (!effect) return;
        ownName = fileName(libraryPath);
        uri = lv2PluginUri(effect->header().uniqueId);
    } catch (...) {
        ReportSystemError(SystemCallFailed);
        return;
    }
    descriptor.URI = uri.c_str();
    descriptor.instantiate = instantiate;
    descriptor.connect_port = connectPort;
    descriptor.activate = activate;
    descriptor.run = run;
    descriptor.deactivate = deactivate;
    descriptor.cleanup = cleanup;
    descriptor.extension_data = extensionData;
    ready = true;
    entry.store(this, std::memory_order_release);
}

}  // namespace

const LV2_Descriptor* lv2DescriptorFor(const std::string& libraryPath) {
    // The URI comes from the design: read once, with the loader's messages.
    // Kept in the library's own storage, so that unloading it frees it.
    static const Entry made(libraryPath);
    return made.ready ? &made.descriptor : nullptr;
}

}  // namespace morvane
