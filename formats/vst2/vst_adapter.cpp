// The VST 2 boundary, whole: the descriptor a host receives, its callbacks
// and the one dispatcher switch. Each callback checks the descriptor and the
// object behind it, then forwards to the format-neutral EffectObject; the
// answers a VST 2 host expects of this effect (category, versions, canDo)
// are constants here. Nothing may unwind into the host's C code: an
// exception ends the call with the neutral answer.
#include "formats/vst2/vst_adapter.h"

#include <cstring>
#include <new>
#include <string>
#include <utility>

#include "base/messages.h"

namespace morvane {
namespace {

constexpr std::int32_t VendorVersion = 1001;
constexpr std::int32_t VstVersion = 2300;
constexpr std::int32_t DescriptorVersion = 1;

// One instance as the host holds it: the descriptor (whose `object` points
// back here) and the effect behind it.
struct VstInstance {
    explicit VstInstance(std::unique_ptr<EffectObject> object) : effect(std::move(object)) {}
    ~VstInstance() { descriptor.object = nullptr; }
    VstInstance(const VstInstance&) = delete;
    VstInstance& operator=(const VstInstance&) = delete;

    AEffect descriptor{};
    std::unique_ptr<EffectObject> effect;
};

// A list parameter shows its entries' names, so it takes them typed back
// (in any case), as the CLAP boundary does; numbers still go by value kind.
bool enterListEntry(EffectObject& effect, std::int32_t index, const char* text) {
    if (!text || index < 0 || index >= effect.parameterCount()) return false;
    const ParameterInfo described = effect.parameterInfo(index);
    const std::size_t length = std::strlen(text);
    for (std::size_t k = 0; k < described.entries.size(); ++k) {
        const std::string& entry = described.entries[k];
        if (entry.size() != length) continue;
        bool same = true;
        for (std::size_t i = 0; i < length && same; ++i) {
            const auto x = static_cast<unsigned char>(entry[i]);
            const auto y = static_cast<unsigned char>(text[i]);
            same = (x >= 'A' && x <= 'Z' ? x + 32 : x) == (y >= 'A' && y <= 'Z' ? y + 32 : y);
        }
        if (same) {
            effect.setParameter(index, effect.valueOfNumber(index, static_cast<float>(k)));
            return true;
        }
    }
    return false;
}

VstInstance* instanceOf(AEffect* effect) { return effect ? static_cast<VstInstance*>(effect->object) : nullptr; }

std::intptr_t dispatch(VstInstance& instance, std::int32_t opcode, std::int32_t index, std::intptr_t value, void* ptr,
                       float opt) {
    EffectObject& effect = *instance.effect;
    switch (opcode) {
    case effSetProgram:
        if (value >= 0 && value < instance.descriptor.numPrograms) {
            effect.setProgram(static_cast<std::int32_t>(value));
        }
        return 0;
    case effGetProgram:
        return effect.currentProgram();
    case effSetProgramName:
        if (ptr) effect.setProgramName(static_cast<const char*>(ptr));
        return 0;
    case effGetProgramName:
        if (ptr) effect.getProgramName(static_cast<char*>(ptr), ProgramNameBytes);
        return 0;
    case effGetParamLabel:
        if (ptr) effect.getParameterLabel(index, static_cast<char*>(ptr), ParameterTextBytes);
        return 0;
    case effGetParamDisplay:
        if (ptr) effect.getParameterDisplay(index, static_cast<char*>(ptr), ParameterTextBytes);
        return 0;
    case effGetParamName:
        if (ptr) effect.getParameterName(index, static_cast<char*>(ptr), ParameterTextBytes);
        return 0;
    case effSetSampleRate:
        effect.setSampleRate(opt);
        return 0;
    case effSetBlockSize:
        effect.setBlockSize(static_cast<std::int32_t>(value));
        return 0;
    case effMainsChanged:
        if (value != 0) {
            effect.resume();
        } else {
            effect.suspend();
        }
        return 0;
    case effCanBeAutomated:
        return index >= 0 && index < effect.parameterCount() ? 1 : 0;
    case effString2Parameter:
        // A null text is the host asking whether typed entry works at all.
        if (enterListEntry(effect, index, static_cast<const char*>(ptr))) return 1;
        switch (effect.enterParameterText(index, static_cast<const char*>(ptr))) {
        case EffectObject::TextEntry::Set:
        case EffectObject::TextEntry::NoText:
            return 1;
        case EffectObject::TextEntry::Unparsable:
            ShowMessage(IncompatibleValueText, MessageStyleOk);
            return 0;
        case EffectObject::TextEntry::NoParameter:
            return 0;
        }
        return 0;
    case effGetProgramNameIndexed:  // `value` is a category: there are none
        return ptr && effect.getProgramNameAt(index, static_cast<char*>(ptr), ProgramNameBytes) ? 1 : 0;
    case effCopyProgram:
        return effect.copyProgram(index) ? 1 : 0;
    case effGetPlugCategory:
        return kPlugCategEffect;
    case effGetEffectName:
        if (!ptr) return 0;
        effect.getEffectName(static_cast<char*>(ptr), EffectNameBytes);
        return 1;
    case effGetVendorString:
        if (!ptr) return 0;
        effect.getVendorName(static_cast<char*>(ptr), VendorStringBytes);
        return 1;
    case effGetProductString:
        if (!ptr) return 0;
        effect.getProductName(static_cast<char*>(ptr), ProductStringBytes);
        return 1;
    case effGetVendorVersion:
        return VendorVersion;
    case effVendorSpecific:
        // Our own tools' audition of a setting or switch edit, under our
        // tag: `value` is module x 16 + slot, `opt` the value. Any other
        // host's vendor call finds nothing here.
        if (index != ModuleValueTag || value < 0 || value > 255 * 16 + 15) return 0;
        return effect.setModuleValue(static_cast<std::int32_t>(value / 16), static_cast<std::int32_t>(value % 16), opt)
                   ? 1
                   : 0;
    case effCanDo:  // nothing beyond plain effect processing
        return 0;
    case effKeysRequired:
        return 1;
    case effGetVstVersion:
        return VstVersion;
    default:  // effOpen and everything this effect does not take part in
        return 0;
    }
}

std::intptr_t MORVANE_VST_CALL dispatcherCallback(AEffect* effect, std::int32_t opcode, std::int32_t index,
                                                  std::intptr_t value, void* ptr, float opt) {
    VstInstance* instance = instanceOf(effect);
    if (!instance) return 0;
    try {
        if (opcode == effClose) {
            delete instance;
            return 1;
        }
        return dispatch(*instance, opcode, index, value, ptr, opt);
    } catch (...) {
        return 0;
    }
}

void MORVANE_VST_CALL processCallback(AEffect* effect, float** inputs, float** outputs, std::int32_t sampleFrames) {
    if (VstInstance* instance = instanceOf(effect)) instance->effect->renderAdding(inputs, outputs, sampleFrames);
}

// A separate function: hosts take process == processReplacing as "only
// accumulating".
void MORVANE_VST_CALL processReplacingCallback(AEffect* effect, float** inputs, float** outputs,
                                               std::int32_t sampleFrames) {
    if (VstInstance* instance = instanceOf(effect)) instance->effect->render(inputs, outputs, sampleFrames);
}

// Never announced (the double flag stays clear); present so that a host
// calling it anyway finds a function.
void MORVANE_VST_CALL processDoubleCallback(AEffect*, double**, double**, std::int32_t) {}

void MORVANE_VST_CALL setParameterCallback(AEffect* effect, std::int32_t index, float value) {
    VstInstance* instance = instanceOf(effect);
    if (!instance) return;
    try {
        instance->effect->setParameter(index, value);
    } catch (...) {
    }
}

float MORVANE_VST_CALL getParameterCallback(AEffect* effect, std::int32_t index) {
    VstInstance* instance = instanceOf(effect);
    if (!instance) return 0.0f;
    try {
        return instance->effect->getParameter(index);
    } catch (...) {
        return 0.0f;
    }
}

}  // namespace

AEffect* newVstEffect(std::unique_ptr<EffectObject> effect) {
    if (!effect) return nullptr;
    const DesignHeader& header = effect->header();
    auto* instance = new VstInstance(std::move(effect));
    AEffect& d = instance->descriptor;
    d.magic = EffectMagic;
    d.dispatcher = dispatcherCallback;
    d.process = processCallback;
    d.setParameter = setParameterCallback;
    d.getParameter = getParameterCallback;
    d.numPrograms = header.programCount;
    d.numParams = static_cast<std::int32_t>(header.parameterCount);
    d.numInputs = header.inputCount;
    d.numOutputs = header.outputCount;
    d.flags = (header.canMono ? effFlagsCanMono : 0) | (header.canReplacing ? effFlagsCanReplacing : 0);
    d.ioRatio = 1.0f;
    d.object = instance;
    d.uniqueID = static_cast<std::int32_t>(header.uniqueId);
    d.version = DescriptorVersion;
    d.processReplacing = processReplacingCallback;
    d.processDoubleReplacing = processDoubleCallback;
    return &d;
}

AEffect* openVstEffect(const PluginLibrary& library, HostCallback host) {
    if (!library.attached() || !host) return nullptr;
    if (host(nullptr, audioMasterVersion, 0, 0, nullptr, 0.0f) == 0) return nullptr;
    try {
        return newVstEffect(library.newEffect());
    } catch (...) {
        return nullptr;
    }
}

EffectObject* effectObjectOf(AEffect* effect) {
    VstInstance* instance = instanceOf(effect);
    return instance ? instance->effect.get() : nullptr;
}

}  // namespace morvane
