// A VST 2 library that misbehaves on purpose, for the test of dlx validate:
// it loads and plays, then aborts at 8000 Hz and stops answering when a
// call is larger than the block it was told. dlx must report both and go on.
#include <cstdlib>
#include <cstdint>
#include <cstring>

#include "formats/vst2/vst2.h"

namespace {

using namespace morvane;

struct Faulty {
    AEffect effect{};
    float rate = 44100.0f;
    std::intptr_t block = 1024;
};

std::intptr_t dispatch(AEffect* effect, std::int32_t opcode, std::int32_t, std::intptr_t value, void*, float opt) {
    auto* self = static_cast<Faulty*>(effect->object);
    if (opcode == effSetSampleRate) self->rate = opt;
    if (opcode == effSetBlockSize) self->block = value;
    if (opcode == effClose) delete self;
    return 0;
}

void process(AEffect* effect, float** inputs, float** outputs, std::int32_t frames) {
    const auto* self = static_cast<Faulty*>(effect->object);
    // abort, not a fault of its own: a sanitizer's handler would turn a
    // SIGSEGV into an exit.
    if (self->rate == 8000.0f) std::abort();
    // Spins on a volatile word, which the compiler may not drop.
    volatile std::intptr_t block = self->block;
    while (frames > block) {
    }
    std::memcpy(outputs[0], inputs[0], sizeof(float) * static_cast<std::size_t>(frames));
}

void setParameter(AEffect*, std::int32_t, float) {}
float getParameter(AEffect*, std::int32_t) { return 0.0f; }

}  // namespace

extern "C" __attribute__((visibility("default"))) morvane::AEffect* VSTPluginMain(morvane::HostCallback) {
    auto* self = new Faulty;
    morvane::AEffect& e = self->effect;
    e.magic = morvane::EffectMagic;
    e.dispatcher = dispatch;
    e.process = process;
    e.processReplacing = process;
    e.setParameter = setParameter;
    e.getParameter = getParameter;
    e.numInputs = 1;
    e.numOutputs = 1;
    e.flags = morvane::effFlagsCanReplacing;
    e.ioRatio = 1.0f;
    e.object = self;
    return &e;
}
