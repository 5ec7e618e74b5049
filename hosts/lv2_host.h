// A small LV2 host over Debian's lv2-dev headers, for the tools that drive
// an installed bundle as a host does: dlopen its binary, ask lv2_descriptor
// for the plug-in by its URI, instantiate it with the one feature it can use
// (urid:map, for its state), connect the ports and run. The host holds the
// control ports' numbers; the caller says how many there are and how many
// audio ports follow (as the bundle's Turtle file describes them), so that
// nothing here reads Turtle. LV2 fixes the rate at instantiate: another rate
// is a new instance, the ports kept.
#pragma once

#include <lv2/atom/atom.h>
#include <lv2/core/lv2.h>
#include <lv2/state/state.h>
#include <lv2/urid/urid.h>

#include <cstdint>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "hosts/loaded_library.h"

namespace morvane::host {

class Lv2Plugin {
public:
    // One saved property, as a host keeps it between sessions.
    struct Property {
        std::uint32_t key = 0;
        std::uint32_t type = 0;
        std::uint32_t flags = 0;
        std::vector<std::uint8_t> bytes;
    };
    using State = std::vector<Property>;

    // `bundle` is the folder, `binary` the library's file name in it, `uri`
    // the plug-in's (empty: the library's first).
    // Control ports come first (`controls`, at `defaults`), then the audio
    // inputs and outputs, as our bundles lay them out.
    Lv2Plugin(const std::string& bundle, const std::string& binary, const std::string& uri, std::vector<float> defaults,
              int audioInputs, int audioOutputs, double rate)
        : bundle_(bundle.empty() || bundle.back() == '/' ? bundle : bundle + "/"),
          library_(bundle_ + binary),
          controls_(std::move(defaults)),
          audioInputs_(audioInputs),
          audioOutputs_(audioOutputs) {
        const auto entry = reinterpret_cast<LV2_Descriptor_Function>(library_.entry("lv2_descriptor"));
        for (std::uint32_t i = 0; !descriptor_; ++i) {
            const LV2_Descriptor* d = entry(i);
            if (!d) break;
            if (d->URI && (uri.empty() || uri == d->URI)) descriptor_ = d;
        }
        if (!descriptor_) {
            throw HostError(HostError::Fault::NoEffect, uri.empty() ? "the library describes no plug-in"
                                                                    : "the library describes no plug-in " + uri);
        }
        map_.handle = this;
        map_.map = mapUri;
        mapFeature_ = {LV2_URID__map, &map_};
        instantiate(rate);
    }
    ~Lv2Plugin() { close(); }
    Lv2Plugin(const Lv2Plugin&) = delete;
    Lv2Plugin& operator=(const Lv2Plugin&) = delete;

    const LV2_Descriptor& descriptor() const { return *descriptor_; }
    LV2_Handle handle() const { return handle_; }
    double rate() const { return rate_; }
    int audioInputs() const { return audioInputs_; }
    int audioOutputs() const { return audioOutputs_; }
    std::uint32_t controlCount() const { return static_cast<std::uint32_t>(controls_.size()); }
    float control(std::uint32_t index) const { return controls_.at(index); }
    // Read by the plug-in at its next run.
    void setControl(std::uint32_t index, float number) { controls_.at(index) = number; }

    // A fresh instance at `rate`, the control ports as they are.
    void instantiate(double rate) {
        close();
        const LV2_Feature* const features[] = {&mapFeature_, nullptr};
        handle_ = descriptor_->instantiate(descriptor_, rate, bundle_.c_str(), features);
        if (!handle_) throw HostError(HostError::Fault::NoEffect, "instantiate returned no instance");
        rate_ = rate;
        for (std::uint32_t i = 0; i < controls_.size(); ++i) descriptor_->connect_port(handle_, i, &controls_[i]);
        state_ = descriptor_->extension_data
                     ? static_cast<const LV2_State_Interface*>(descriptor_->extension_data(LV2_STATE__interface))
                     : nullptr;
    }
    void activate() {
        if (!active_ && descriptor_->activate) descriptor_->activate(handle_);
        active_ = true;
    }
    void deactivate() {
        if (active_ && descriptor_->deactivate) descriptor_->deactivate(handle_);
        active_ = false;
    }

    // One run over per-channel buffers (inputs may be the outputs).
    void run(const float* const* inputs, float* const* outputs, std::uint32_t frames) {
        const auto first = controlCount();
        for (int c = 0; c < audioInputs_; ++c)
            descriptor_->connect_port(handle_, first + static_cast<std::uint32_t>(c), const_cast<float*>(inputs[c]));
        for (int c = 0; c < audioOutputs_; ++c)
            descriptor_->connect_port(handle_, first + static_cast<std::uint32_t>(audioInputs_ + c), outputs[c]);
        descriptor_->run(handle_, frames);
    }

    const LV2_State_Interface* stateInterface() const { return state_; }
    // The plug-in's properties through state:interface; false when it has
    // none or the save fails.
    bool save(State& state) const {
        state.clear();
        if (!state_ || !state_->save) return false;
        return state_->save(handle_, store, &state, LV2_STATE_IS_POD | LV2_STATE_IS_PORTABLE, nullptr) ==
               LV2_STATE_SUCCESS;
    }
    // True when the plug-in took the state.
    bool restore(const State& state) const {
        if (!state_ || !state_->restore) return false;
        return state_->restore(handle_, retrieve, const_cast<State*>(&state), 0, nullptr) == LV2_STATE_SUCCESS;
    }
    std::uint32_t map(const char* uri) { return mapUri(this, uri); }

private:
    static LV2_URID mapUri(LV2_URID_Map_Handle handle, const char* uri) {
        auto& uris = static_cast<Lv2Plugin*>(handle)->uris_;
        if (!uri) return 0;
        const auto found = uris.find(uri);
        if (found != uris.end()) return found->second;
        const auto id = static_cast<LV2_URID>(uris.size() + 1);
        uris.emplace(uri, id);
        return id;
    }
    static LV2_State_Status store(LV2_State_Handle handle, std::uint32_t key, const void* value, std::size_t size,
                                  std::uint32_t type, std::uint32_t flags) {
        auto& state = *static_cast<State*>(handle);
        Property property{key, type, flags, {}};
        const auto* bytes = static_cast<const std::uint8_t*>(value);
        if (bytes) property.bytes.assign(bytes, bytes + size);
        state.push_back(std::move(property));
        return LV2_STATE_SUCCESS;
    }
    static const void* retrieve(LV2_State_Handle handle, std::uint32_t key, std::size_t* size, std::uint32_t* type,
                                std::uint32_t* flags) {
        const auto& state = *static_cast<const State*>(handle);
        for (const Property& property : state) {
            if (property.key != key) continue;
            if (size) *size = property.bytes.size();
            if (type) *type = property.type;
            if (flags) *flags = property.flags;
            // An empty property still answers with an address.
            static const std::uint8_t nothing = 0;
            return property.bytes.empty() ? &nothing : property.bytes.data();
        }
        return nullptr;
    }
    void close() {
        if (!handle_) return;
        deactivate();
        descriptor_->cleanup(handle_);
        handle_ = nullptr;
    }

    std::string bundle_;
    Library library_;
    const LV2_Descriptor* descriptor_ = nullptr;
    LV2_Handle handle_ = nullptr;
    const LV2_State_Interface* state_ = nullptr;
    std::vector<float> controls_;
    int audioInputs_ = 1;
    int audioOutputs_ = 1;
    double rate_ = 0.0;
    bool active_ = false;
    std::map<std::string, LV2_URID> uris_;
    LV2_URID_Map map_{};
    LV2_Feature mapFeature_{};
};

}  // namespace morvane::host
