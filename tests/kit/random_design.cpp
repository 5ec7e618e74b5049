/*
 * Builds a random design by drawing module types, wires, settings and parameters, in that order,
 * from the caller's generator. Each step uses the draws left by the one before, so adding,
 * dropping or moving a single draw changes the designs that existing seeds give. The type list
 * fixes the module indices that the later steps use.
 */
#include "tests/kit/random_design.h"

#include <vector>

#include "network/module_catalogue.h"

namespace morvane::test {

using enum ModuleType;

Generated generate(Random& random) {
    Generated g;
    DesignBuilder& b = g.builder;
    b.design().inputCount = static_cast<std::uint8_t>(1 + random.below(2));
    b.design().outputCount = static_cast<std::uint8_t>(1 + random.below(2));
    std::vector<ModuleType> types = {In, Out};
    const int extra = 1 + random.below(24);
    for (int i = 0; i < extra; ++i) {
        // Codes 0 and 1 are left out of the draw. A drawn UserText turns into a Delay, which makes
        // Delay twice as likely as another type.
        int code = 2 + random.below(ModuleTypeCount - 2);
        if (code == static_cast<int>(UserText)) code = static_cast<int>(Delay);
        types.push_back(static_cast<ModuleType>(code));
    }
    for (const ModuleType type : types) b.module(type);

    struct End {
        std::size_t module;
        int pin;
        PinKind kind;
    };
    std::vector<End> outputs, inputs;
    for (std::size_t m = 0; m < types.size(); ++m) {
        const ModuleTypeInfo& info = *moduleTypeInfo(static_cast<int>(types[m]));
        for (int p = 0; p < info.pinCount; ++p) {
            const PinKind kind = info.pins[p].kind;
            const bool output = kind == PinKind::AudioOut || kind == PinKind::ControlOut;
            (output ? outputs : inputs).push_back(End{m, p, kind});
        }
    }
    // Runs parallel to the inputs, so that no input gets a second wire.
    std::vector<bool> taken(inputs.size(), false);
    for (const End& from : outputs) {
        if (!random.chance(80)) continue;
        const PinKind wanted = from.kind == PinKind::AudioOut ? PinKind::AudioIn : PinKind::ControlIn;
        for (int attempt = 0; attempt < 12; ++attempt) {
            const auto k = static_cast<std::size_t>(random.below(static_cast<int>(inputs.size())));
            // A free input of the other kind still passes one time in ten. A rejected pick uses up
            // an attempt, so after twelve the output stays unwired.
            if (taken[k] || (inputs[k].kind != wanted && !random.chance(10))) continue;
            taken[k] = true;
            b.wire(from.module, static_cast<std::uint8_t>(from.pin), inputs[k].module,
                   static_cast<std::uint8_t>(inputs[k].pin));
            break;
        }
    }

    for (std::size_t m = 0; m < types.size(); ++m) {
        for (int k = 0; k < 8; ++k) {
            b.setting(m, k, random.unit());
            // Mostly off, so that muting leaves something to hear.
            const int value = random.chance(25) ? 1 + random.below(3) : 0;
            b.switchValue(m, k, static_cast<std::uint8_t>(value));
        }
    }
    // Delay lines of a few milliseconds (setting 7), and now and then none
    // (length 0), keep the feedback audible in a short run; the time, a
    // fraction of the line, spans from no words to more than a block.
    for (std::size_t m = 0; m < types.size(); ++m) {
        if (types[m] != Delay) continue;
        // Must follow the loop above, which fills settings 0 and 7 too. A 30 ms line at 44100 Hz
        // has 2646 words, so the time stays within 132 words.
        b.setting(m, 0, random.unit() * 0.05f);
        b.setting(m, 7, random.chance(20) ? 0.0f : static_cast<float>(1 + random.below(30)));
    }

    g.parameters = 1 + static_cast<std::size_t>(random.below(6));
    for (std::size_t p = 0; p < g.parameters; ++p) {
        const std::size_t index = b.parameter("P" + std::to_string(p), random.unit());
        const int targets = 1 + random.below(3);
        for (int t = 0; t < targets; ++t) {
            // Targets are drawn independently, so one parameter may name the same module and slot
            // twice.
            b.target(index, static_cast<std::size_t>(random.below(static_cast<int>(types.size()))),
                     static_cast<std::uint8_t>(random.below(16)));
        }
    }
    return g;
}

}  // namespace morvane::test
