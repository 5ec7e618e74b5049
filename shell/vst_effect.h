// The VST face of an EffectObject: every virtual of the base classes that
// the effect answers itself is forwarded, nothing else is added.
#pragma once

#include <memory>

#include "shell/audio_effect.h"
#include "shell/effect_object.h"

namespace morvane {

// Presents an effect object to a host through the virtual functions of the base class. The effect
// is a member, built in the constructor from the design it is given, and the overrides pass their
// calls on to it. The base keeps its own sample rate and current program number, so the overrides
// that change these keep both sides in step.
class VstEffect final : public AudioEffectX {
public:
    // Takes ownership of the design, which must not be null. An empty program list, the default,
    // stands for having no bank.
    VstEffect(HostCallback host, std::unique_ptr<Design> design, const std::vector<NamedProgram>& programs = {});

    // The reference lasts as long as this object. A program change made directly through it does
    // not update the base's curProgram; setProgram does.
    EffectObject& effect() { return effect_; }

    void resume() override;
    void suspend() override;
    void setSampleRate(float rate) override;
    void setParameter(std::int32_t index, float value) override;
    float getParameter(std::int32_t index) override;
    void process(float** inputs, float** outputs, std::int32_t sampleFrames) override;
    void processReplacing(float** inputs, float** outputs, std::int32_t sampleFrames) override;

    void setProgram(std::int32_t program) override;
    std::int32_t getProgram() override;
    void setProgramName(const char* text) override;
    void getProgramName(char* text, std::size_t size) override;
    void getParameterLabel(std::int32_t index, char* text, std::size_t size) override;
    void getParameterDisplay(std::int32_t index, char* text, std::size_t size) override;
    void getParameterName(std::int32_t index, char* text, std::size_t size) override;

    bool string2parameter(std::int32_t index, const char* text) override;
    bool getProgramNameIndexed(std::int32_t category, std::int32_t index, char* text, std::size_t size) override;
    bool copyProgram(std::int32_t destination) override;
    bool canParameterBeAutomated(std::int32_t index) override;
    std::int32_t getPlugCategory() override;
    bool getEffectName(char* text, std::size_t size) override;
    bool getVendorString(char* text, std::size_t size) override;
    bool getProductString(char* text, std::size_t size) override;
    std::int32_t getVendorVersion() override;

private:
    // Held by value, so it is created after the base class and destroyed before it.
    EffectObject effect_;
};

}  // namespace morvane
