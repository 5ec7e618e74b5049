// A VST 2 host in one header, for the tools that run the built plug-in the
// way a host application does: the dlx tool on Linux and morvane-host on
// Windows. It loads the library (hosts/loaded_library.h), calls the entry,
// checks the effect it gets back and then talks to it only through that
// AEffect: the dispatcher, texts read with a check that the plug-in stays
// within the bound it documents, the usual switch-on, and a render loop
// over interleaved samples. It needs nothing beyond the C++ library and the
// OS, so the Windows host still imports system DLLs only.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <initializer_list>
#include <string>
#include <vector>

#include "formats/vst2/vst2.h"
#include "hosts/loaded_library.h"

namespace morvane::host {

class Plugin {
public:
    // Loads the library and opens the effect of the first entry it exports.
    Plugin(const std::string& path, HostCallback callback,
           std::initializer_list<const char*> entries = {"VSTPluginMain", "main"})
        : library_(path) {
        void* entry = nullptr;
        for (const char* name : entries) {
            if ((entry = library_.symbol(name)) != nullptr) break;
        }
        if (!entry) throw HostError(HostError::Fault::NoEntry, "the plug-in library has no entry");
        using Entry = AEffect* (*)(HostCallback);
        AEffect* effect = reinterpret_cast<Entry>(entry)(callback);
        if (!effect) throw HostError(HostError::Fault::NoEffect, "the plug-in gave no effect");
        if (effect->magic != EffectMagic)
            throw HostError(HostError::Fault::NotAnEffect, "the plug-in gave no valid effect");
        effect_ = effect;
        dispatch(effOpen);
    }

    ~Plugin() {
        stop();
        dispatch(effClose);
    }

    Plugin(const Plugin&) = delete;
    Plugin& operator=(const Plugin&) = delete;

    const AEffect& effect() const { return *effect_; }
    int inputCount() const { return effect_->numInputs; }
    int outputCount() const { return effect_->numOutputs; }
    int parameterCount() const { return effect_->numParams; }
    int programCount() const { return effect_->numPrograms; }
    bool canReplacing() const { return (effect_->flags & effFlagsCanReplacing) != 0; }

    std::intptr_t dispatch(std::int32_t opcode, std::int32_t index = 0, std::intptr_t value = 0, void* ptr = nullptr,
                           float opt = 0.0f) {
        return effect_->dispatcher(effect_, opcode, index, value, ptr, opt);
    }

    // Hosts give generous buffers; the plug-in must still stay within the
    // bound it documents for each text, so the rest of the buffer is filled
    // with a pattern that must come back untouched.
    std::string text(std::int32_t opcode, std::int32_t index, std::size_t bound) {
        constexpr char Untouched = 0x5A;
        char buffer[256];
        std::memset(buffer, Untouched, sizeof buffer);
        dispatch(opcode, index, 0, buffer);
        for (std::size_t i = bound; i < sizeof buffer; ++i) {
            if (buffer[i] != Untouched) {
                throw HostError(HostError::Fault::TextOverrun, "opcode " + std::to_string(opcode) + " wrote past its " +
                                                                   std::to_string(bound) + "-byte bound");
            }
        }
        const std::size_t length = strnlen(buffer, bound);
        if (length == bound) {
            throw HostError(HostError::Fault::TextOverrun,
                            "opcode " + std::to_string(opcode) + " left its text unterminated");
        }
        return std::string(buffer, length);
    }

    float parameter(int index) { return effect_->getParameter(effect_, index); }
    void setParameter(int index, float value) { effect_->setParameter(effect_, index, value); }
    // A module's setting (slot 0..7) or switch (8..15), as our own plug-in
    // takes it for an audition; false when it did not.
    bool setModuleValue(int module, int slot, float value) {
        return dispatch(effVendorSpecific, ModuleValueTag, static_cast<std::intptr_t>(module) * 16 + slot, nullptr,
                        value) == 1;
    }

    // The host's rate and block size, then mains on: the effect resumes.
    void switchOn(float rate, int block) {
        dispatch(effSetSampleRate, 0, 0, nullptr, rate);
        dispatch(effSetBlockSize, 0, block);
        dispatch(effMainsChanged, 0, 1);
        on_ = true;
    }

    // Just before the first block.
    void startProcessing() {
        dispatch(effStartProcess);
        processing_ = true;
    }

    // Stop processing (when started), then mains off.
    void stop() {
        if (processing_) dispatch(effStopProcess);
        if (on_) dispatch(effMainsChanged, 0, 0);
        processing_ = false;
        on_ = false;
    }

    // processReplacing when the effect offers it, else process into buffers
    // the host has cleared.
    void process(float** inputs, float** outputs, int frames) {
        if (canReplacing()) {
            effect_->processReplacing(effect_, inputs, outputs, frames);
            return;
        }
        for (int c = 0; c < outputCount(); ++c) {
            std::memset(outputs[c], 0, sizeof(float) * static_cast<std::size_t>(frames));
        }
        effect_->process(effect_, inputs, outputs, frames);
    }

    // Runs `totalFrames` frames through the effect in blocks of `block`:
    // `input` holds `inputFrames` interleaved frames of `inputChannels`
    // channels and silence follows it; `output` receives `totalFrames`
    // interleaved frames of the effect's outputs. A mono input feeds every
    // effect input; input channels beyond the effect's are left out.
    // `progress` hears the frames done after each block.
    template <typename Progress>
    void render(const float* input, std::size_t inputFrames, std::size_t inputChannels, float* output,
                std::size_t totalFrames, std::size_t block, Progress progress) {
        const auto outputs = static_cast<std::size_t>(outputCount());
        std::vector<std::vector<float>> in(static_cast<std::size_t>(std::max(inputCount(), 1)),
                                           std::vector<float>(block));
        std::vector<std::vector<float>> out(outputs, std::vector<float>(block));
        std::vector<float*> inPointers, outPointers;
        for (auto& b : in) inPointers.push_back(b.data());
        for (auto& b : out) outPointers.push_back(b.data());
        for (std::size_t start = 0; start < totalFrames; start += block) {
            const std::size_t frames = std::min(block, totalFrames - start);
            for (std::size_t c = 0; c < in.size(); ++c) {
                const std::size_t source = std::min(c, inputChannels - 1);
                for (std::size_t i = 0; i < frames; ++i) {
                    const std::size_t frame = start + i;
                    in[c][i] = frame < inputFrames ? input[frame * inputChannels + source] : 0.0f;
                }
            }
            process(inPointers.data(), outPointers.data(), static_cast<int>(frames));
            for (std::size_t c = 0; c < outputs; ++c) {
                for (std::size_t i = 0; i < frames; ++i) output[(start + i) * outputs + c] = out[c][i];
            }
            progress(start + frames);
        }
    }

private:
    Library library_;
    AEffect* effect_ = nullptr;
    bool on_ = false;
    bool processing_ = false;
};

}  // namespace morvane::host
