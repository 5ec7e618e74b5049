// The thin base classes between the host's C callbacks and an effect: they
// own the AEffect descriptor, turn dispatcher opcodes into virtual calls and
// give the plain answers of an effect that overrides nothing. A host reaches
// the object only through the descriptor's `object` field; every static
// callback checks it first, so a null effect or object answers 0.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>

#include "shell/vst2.h"

namespace morvane {

class AudioEffect {
public:
    AudioEffect(HostCallback host, std::int32_t programCount, std::int32_t parameterCount);
    virtual ~AudioEffect();
    AudioEffect(const AudioEffect&) = delete;
    AudioEffect& operator=(const AudioEffect&) = delete;

    AEffect* getAeffect() { return &descriptor_; }
    HostCallback hostCallback() const { return host_; }

    virtual std::intptr_t dispatcher(std::int32_t opcode, std::int32_t index, std::intptr_t value, void* ptr,
                                     float opt);

    virtual void open() {}
    virtual void close() {}
    virtual void suspend() {}
    virtual void resume() {}

    virtual void setParameter(std::int32_t, float) {}
    virtual float getParameter(std::int32_t) { return 0.0f; }
    virtual void process(float**, float**, std::int32_t) {}
    virtual void processReplacing(float**, float**, std::int32_t) {}

    // Called only with 0 <= program < numPrograms.
    virtual void setProgram(std::int32_t program) { curProgram = program; }
    virtual std::int32_t getProgram() { return curProgram; }
    virtual void setProgramName(const char*) {}
    // `size` is what we may write, terminator included.
    virtual void getProgramName(char* text, std::size_t size);
    virtual void getParameterLabel(std::int32_t, char* text, std::size_t size);
    virtual void getParameterDisplay(std::int32_t, char* text, std::size_t size);
    virtual void getParameterName(std::int32_t, char* text, std::size_t size);

    virtual void setSampleRate(float rate) { sampleRate_.store(rate, std::memory_order_relaxed); }
    virtual void setBlockSize(std::int32_t size) { blockSize_ = size; }
    float getSampleRate() const { return sampleRate_.load(std::memory_order_relaxed); }
    std::int32_t getBlockSize() const { return blockSize_; }

    void setNumInputs(std::int32_t count) { descriptor_.numInputs = count; }
    void setNumOutputs(std::int32_t count) { descriptor_.numOutputs = count; }
    void setUniqueID(std::int32_t id) { descriptor_.uniqueID = id; }
    void canProcessReplacing(bool state) { setFlag(effFlagsCanReplacing, state); }
    void canMono(bool state) { setFlag(effFlagsCanMono, state); }

protected:
    // Hosts set programs and rates from more than one thread.
    std::atomic<std::int32_t> curProgram{0};

private:
    void setFlag(std::int32_t flag, bool state);

    AEffect descriptor_{};
    HostCallback host_;
    std::atomic<float> sampleRate_{44100.0f};
    std::int32_t blockSize_ = 1024;
};

class AudioEffectX : public AudioEffect {
public:
    using AudioEffect::AudioEffect;

    std::intptr_t dispatcher(std::int32_t opcode, std::int32_t index, std::intptr_t value, void* ptr,
                             float opt) override;

    virtual bool string2parameter(std::int32_t, const char*) { return false; }
    virtual bool getProgramNameIndexed(std::int32_t, std::int32_t, char*, std::size_t) { return false; }
    virtual bool copyProgram(std::int32_t) { return false; }
    virtual bool canParameterBeAutomated(std::int32_t) { return false; }
    virtual std::int32_t getPlugCategory() { return 0; }
    virtual bool getEffectName(char*, std::size_t) { return false; }
    virtual bool getVendorString(char*, std::size_t) { return false; }
    virtual bool getProductString(char*, std::size_t) { return false; }
    virtual std::int32_t getVendorVersion() { return 0; }
    virtual std::int32_t canDo(const char*) { return 0; }
    virtual std::int32_t getVstVersion() { return 2300; }
};

}  // namespace morvane
