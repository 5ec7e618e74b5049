/*
 * Bridges the host's C function pointers to virtual C++ calls. The AudioEffect constructor fills
 * the descriptor with the free functions above it and a pointer back to the object, and each call
 * from the host recovers that object before forwarding. Audio and parameter calls go straight to
 * their virtual methods, while everything else arrives as an opcode: AudioEffectX::dispatcher
 * takes the ones it knows and hands the rest to AudioEffect::dispatcher. An effect stays usable
 * until the close opcode, which deletes it.
 */
#include "shell/audio_effect.h"

#include "shell/bounded_text.h"

namespace morvane {
namespace {

// The cast from void* is exact only because the constructor stores an AudioEffect pointer. Storing
// a derived class's pointer there could give a wrong address under multiple inheritance.
AudioEffect* objectOf(AEffect* effect) {
    return effect ? static_cast<AudioEffect*>(effect->object) : nullptr;
}

// Nothing may unwind into the host's C code: an exception ends the call
// with the neutral answer.
std::intptr_t dispatchCallback(AEffect* effect, std::int32_t opcode, std::int32_t index, std::intptr_t value,
                               void* ptr, float opt) {
    AudioEffect* object = objectOf(effect);
    if (!object) return 0;
    try {
        if (opcode == effClose) {
            object->close();
            // The descriptor is a member of the object, so this also ends the life of the memory
            // `effect` points to. Neither may be touched afterwards, and the answer is therefore a
            // constant.
            delete object;
            return 1;
        }
        return object->dispatcher(opcode, index, value, ptr, opt);
    } catch (...) {
        return 0;
    }
}

void processCallback(AEffect* effect, float** inputs, float** outputs, std::int32_t sampleFrames) {
    if (AudioEffect* object = objectOf(effect)) object->process(inputs, outputs, sampleFrames);
}

// A separate function: hosts take process == processReplacing as "only
// accumulating".
void processReplacingCallback(AEffect* effect, float** inputs, float** outputs, std::int32_t sampleFrames) {
    if (AudioEffect* object = objectOf(effect)) object->processReplacing(inputs, outputs, sampleFrames);
}

// Never announced (the double flag stays clear); present so that a host
// calling it anyway finds a function.
void processDoubleCallback(AEffect*, double**, double**, std::int32_t) {}

void setParameterCallback(AEffect* effect, std::int32_t index, float value) {
    AudioEffect* object = objectOf(effect);
    if (!object) return;
    try {
        object->setParameter(index, value);
    } catch (...) {
    }
}

float getParameterCallback(AEffect* effect, std::int32_t index) {
    AudioEffect* object = objectOf(effect);
    if (!object) return 0.0f;
    try {
        return object->getParameter(index);
    } catch (...) {
        return 0.0f;
    }
}

}  // namespace

// Starts with one input, two outputs and no flags. A derived effect changes these through the
// setters, and replacing output is not announced until canProcessReplacing(true) is called.
AudioEffect::AudioEffect(HostCallback host, std::int32_t programCount, std::int32_t parameterCount)
    : host_(host) {
    descriptor_.magic = EffectMagic;
    descriptor_.dispatcher = dispatchCallback;
    descriptor_.process = processCallback;
    descriptor_.setParameter = setParameterCallback;
    descriptor_.getParameter = getParameterCallback;
    descriptor_.numPrograms = programCount;
    descriptor_.numParams = parameterCount;
    descriptor_.numInputs = 1;
    descriptor_.numOutputs = 2;
    descriptor_.flags = 0;
    descriptor_.ioRatio = 1.0f;
    descriptor_.object = this;
    descriptor_.uniqueID = 0x4d726e76;  // 'Mrnv' until the effect sets its own
    descriptor_.version = 1;
    descriptor_.processReplacing = processReplacingCallback;
    descriptor_.processDoubleReplacing = processDoubleCallback;
}

AudioEffect::~AudioEffect() { descriptor_.object = nullptr; }

// Changes only the bits in `flag`, so capabilities announced earlier survive.
void AudioEffect::setFlag(std::int32_t flag, bool state) {
    if (state) {
        descriptor_.flags |= flag;
    } else {
        descriptor_.flags &= ~flag;
    }
}

// These defaults still write a terminator, so the host's buffer holds an empty text instead of
// whatever was there before.
void AudioEffect::getProgramName(char* text, std::size_t size) { copyHostText(text, size, ""); }
void AudioEffect::getParameterLabel(std::int32_t, char* text, std::size_t size) { copyHostText(text, size, ""); }
void AudioEffect::getParameterDisplay(std::int32_t, char* text, std::size_t size) { copyHostText(text, size, ""); }
void AudioEffect::getParameterName(std::int32_t, char* text, std::size_t size) { copyHostText(text, size, ""); }

std::intptr_t AudioEffect::dispatcher(std::int32_t opcode, std::int32_t index, std::intptr_t value, void* ptr,
                                      float opt) {
    char* text = static_cast<char*>(ptr);
    switch (opcode) {
        case effOpen:
            open();
            return 0;
        case effSetProgram:
            // The range is checked at pointer width, before the cast. On a 64-bit host a value of
            // 0x100000000 would otherwise narrow to 0 and select the first program.
            if (value >= 0 && value < descriptor_.numPrograms) setProgram(static_cast<std::int32_t>(value));
            return 0;
        case effGetProgram:
            return getProgram();
        case effSetProgramName:
            if (text) setProgramName(text);
            return 0;
        case effGetProgramName:
            // The host passes no buffer length with these opcodes, so the limit is a constant for
            // each kind of text.
            if (text) getProgramName(text, ProgramNameBytes);
            return 0;
        case effGetParamLabel:
            if (text) getParameterLabel(index, text, ParameterTextBytes);
            return 0;
        case effGetParamDisplay:
            if (text) getParameterDisplay(index, text, ParameterTextBytes);
            return 0;
        case effGetParamName:
            if (text) getParameterName(index, text, ParameterTextBytes);
            return 0;
        case effSetSampleRate:
            // The rate travels in the float argument, whereas the block size below comes in the
            // integer `value`.
            setSampleRate(opt);
            return 0;
        case effSetBlockSize:
            setBlockSize(static_cast<std::int32_t>(value));
            return 0;
        case effMainsChanged:
            if (value != 0) {
                resume();
            } else {
                suspend();
            }
            return 0;
        default:
            return 0;
    }
}

std::intptr_t AudioEffectX::dispatcher(std::int32_t opcode, std::int32_t index, std::intptr_t value, void* ptr,
                                       float opt) {
    char* text = static_cast<char*>(ptr);
    switch (opcode) {
        case effString2Parameter:
            // A null text is the host asking whether typed entry works at all.
            return string2parameter(index, text) ? 1 : 0;
        case effGetProgramNameIndexed:
            if (!text) return 0;
            // Here `value` goes first and `index` second, the reverse of the dispatcher's own
            // order, so an override must take its arguments accordingly.
            return getProgramNameIndexed(static_cast<std::int32_t>(value), index, text, ProgramNameBytes) ? 1 : 0;
        case effCopyProgram:
            return copyProgram(index) ? 1 : 0;
        case effCanBeAutomated:
            return canParameterBeAutomated(index) ? 1 : 0;
        case effGetPlugCategory:
            return getPlugCategory();
        case effGetEffectName:
            if (!text) return 0;
            return getEffectName(text, EffectNameBytes) ? 1 : 0;
        case effGetVendorString:
            if (!text) return 0;
            return getVendorString(text, VendorStringBytes) ? 1 : 0;
        case effGetProductString:
            if (!text) return 0;
            return getProductString(text, ProductStringBytes) ? 1 : 0;
        case effGetVendorVersion:
            return getVendorVersion();
        case effCanDo:
            // In VST 2 an answer of 0 means "don't know", which suits a missing text as well.
            return text ? canDo(text) : 0;
        case effKeysRequired:
            // The sense is inverted in VST 2: 1 says that the effect needs no keys.
            return 1;
        case effGetVstVersion:
            return getVstVersion();
        default:
            // Reached for the basic opcodes such as open, program and sample rate. Without this
            // call they would go unanswered for effects derived from AudioEffectX.
            return AudioEffect::dispatcher(opcode, index, value, ptr, opt);
    }
}

}  // namespace morvane
