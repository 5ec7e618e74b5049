/*
 * Connects the host-facing base class to the effect object that does the work. Calls from the host
 * arrive at the overrides and go on to the effect with their arguments unchanged, and its answers
 * go back the same way. Two pieces of state also concern the base: the sample rate, which is
 * passed to both and read back from the base on resume, and the current program number, which is
 * copied from the effect after each change made here.
 */
#include "shell/vst_effect.h"

#include <utility>

namespace morvane {

// The design must not be null, since its header is read at once. The base class is initialized
// before the member, so both counts are taken while the pointer still owns the design; only then
// is it moved into the effect. From there on the header is reached through the effect.
VstEffect::VstEffect(HostCallback host, std::unique_ptr<Design> design, const std::vector<NamedProgram>& programs)
    : AudioEffectX(host, design->header.programCount, static_cast<std::int32_t>(design->header.parameterCount)),
      effect_(std::move(design), programs) {
    const DesignHeader& header = effect_.header();
    setUniqueID(static_cast<std::int32_t>(header.uniqueId));
    setNumInputs(header.inputCount);
    setNumOutputs(header.outputCount);
    if (header.canMono) canMono(true);
    if (header.canReplacing) canProcessReplacing(true);
    curProgram = effect_.currentProgram();
}

// The rate comes from the base class at each resume, which is why setSampleRate has to inform the
// base as well as the effect.
void VstEffect::resume() { effect_.resume(getSampleRate()); }
void VstEffect::suspend() { effect_.suspend(); }

void VstEffect::setSampleRate(float rate) {
    AudioEffectX::setSampleRate(rate);
    effect_.sampleRateChanged(rate);
}
void VstEffect::setParameter(std::int32_t index, float value) { effect_.setParameter(index, value); }
float VstEffect::getParameter(std::int32_t index) { return effect_.getParameter(index); }

void VstEffect::process(float** inputs, float** outputs, std::int32_t sampleFrames) {
    effect_.process(inputs, outputs, sampleFrames);
}

void VstEffect::processReplacing(float** inputs, float** outputs, std::int32_t sampleFrames) {
    effect_.processReplacing(inputs, outputs, sampleFrames);
}

void VstEffect::setProgram(std::int32_t program) {
    effect_.setProgram(program);
    // Read back from the effect instead of copied from the argument, so curProgram matches what
    // the effect holds even if it did not take the requested number.
    curProgram = effect_.currentProgram();
}

std::int32_t VstEffect::getProgram() { return effect_.currentProgram(); }
void VstEffect::setProgramName(const char* text) { effect_.setProgramName(text); }
void VstEffect::getProgramName(char* text, std::size_t size) { effect_.getProgramName(text, size); }

void VstEffect::getParameterLabel(std::int32_t index, char* text, std::size_t size) {
    effect_.getParameterLabel(index, text, size);
}

void VstEffect::getParameterDisplay(std::int32_t index, char* text, std::size_t size) {
    effect_.getParameterDisplay(index, text, size);
}

void VstEffect::getParameterName(std::int32_t index, char* text, std::size_t size) {
    effect_.getParameterName(index, text, size);
}

bool VstEffect::string2parameter(std::int32_t index, const char* text) { return effect_.string2parameter(index, text); }

bool VstEffect::getProgramNameIndexed(std::int32_t category, std::int32_t index, char* text, std::size_t size) {
    return effect_.getProgramNameIndexed(category, index, text, size);
}

bool VstEffect::copyProgram(std::int32_t destination) { return effect_.copyProgram(destination); }

// Every parameter may be automated, as an effect that leaves this question
// to its base classes answers.
bool VstEffect::canParameterBeAutomated(std::int32_t index) {
    // With three parameters, indices 0 to 2 answer true, and -1 and 3 answer false.
    return index >= 0 && index < effect_.parameterCount();
}

std::int32_t VstEffect::getPlugCategory() { return effect_.getPlugCategory(); }
bool VstEffect::getEffectName(char* text, std::size_t size) { return effect_.getEffectName(text, size); }
bool VstEffect::getVendorString(char* text, std::size_t size) { return effect_.getVendorString(text, size); }
bool VstEffect::getProductString(char* text, std::size_t size) { return effect_.getProductString(text, size); }
std::int32_t VstEffect::getVendorVersion() { return effect_.getVendorVersion(); }

}  // namespace morvane
