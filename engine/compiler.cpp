#include "engine/compiler.h"

#include "modules/routine_table.h"
#include "network/module.h"
#include "network/module_catalogue.h"

namespace morvane {
namespace {

// One wire end as the walk sees it. A pin counts as linked only when the
// loader resolved its wire, so a wire the loader refused is never followed.
bool isLinked(const Pin* pin) { return pin != nullptr && pin->linkPin != Unconnected && pin->link != nullptr; }

bool arrivedThroughControlInput(const Module& module, int arrivalPin) {
    if (arrivalPin < 0 || arrivalPin > 7) return false;
    const Pin* pin = module.pin(arrivalPin);
    return pin != nullptr && pin->kind == PinKind::ControlIn;
}

// A network the walk cannot finish within the words the file reserved (too
// many triples, or a wire loop that none of the cut points breaks) is not a
// design we can run: the file promised a walkable network that fits.
void failUnwalkable(EngineRegisters& registers, Problems& problems) {
    if (!(registers.flags & CompileFailed)) problems.push_back({Problem::Kind::InvalidDesign, 0});
    registers.operationCount = 0;
    registers.flags |= CompileFailed;
}

class Walk {
public:
    Walk(const CompileTarget& network, Problems& problems)
        : network_(network), registers_(network.registers), problems_(problems) {}

    void from(Module* module, std::size_t index, int arrivalPin);

private:
    // Appends (routine, the pin `output` feeds, module); false when the
    // room is full, after failing the compile.
    bool emit(ModuleRoutine routine, Pin& output, Module& module, std::int32_t tag = 0) {
        // A failure deeper in the walk ends every branch still open above it.
        if (registers_.flags & CompileFailed) {
            registers_.operationCount = 0;
            return false;
        }
        if (appendOperation(registers_, network_.operations, routine, output.link, &module, tag)) return true;
        failUnwalkable(registers_, problems_);
        return false;
    }

    void descend(const Pin& output) { from(network_.module(output.linkModule), output.linkModule, output.linkPin); }

    void storeJumpTarget(Module& module, int slot) {
        module.storeSetting(slot, static_cast<float>(registers_.operationCount));
    }

    // IN and the line splitters: each linked output gets its branch, the
    // branch's end is kept as the jump target of a muted output.
    void splitBranches(Module& module, int highest, int lowest, ModuleRoutine routine);
    // St.Split and Convert: right output before left, no jump targets.
    void channelBranches(Module& module, ModuleRoutine routine);

    void reportInternal(int number) { problems_.push_back({Problem::Kind::InternalError, number}); }

    const CompileTarget& network_;
    EngineRegisters& registers_;
    Problems& problems_;
};

void Walk::splitBranches(Module& module, int highest, int lowest, ModuleRoutine routine) {
    for (int n = highest; n >= lowest; --n) {
        Pin* output = module.pin(n);
        if (!isLinked(output)) continue;
        if (!emit(routine, *output, module, n)) return;
        descend(*output);
        storeJumpTarget(module, n);
    }
}

void Walk::channelBranches(Module& module, ModuleRoutine routine) {
    for (int n = 2; n >= 1; --n) {
        Pin* output = module.pin(n);
        if (!isLinked(output)) continue;
        if (!emit(routine, *output, module, n - 1)) return;
        descend(*output);
    }
}

void Walk::from(Module* module, std::size_t index, int arrivalPin) {
    // Only the VU Meter passes a walk on without emitting; a run of such
    // steps longer than the table is a ring of them.
    std::size_t silentSteps = 0;

    for (;;) {
        if (registers_.flags & CompileFailed) {
            registers_.operationCount = 0;
            return;
        }
        if (registers_.operationCount % 3 != 0) {
            reportInternal(ListLengthMisaligned);
            registers_.operationCount = 0;
            registers_.flags |= CompileFailed;
            return;
        }
        if (module == nullptr) return;  // nothing in the table to walk
        if (network_.module(index) != module) {
            registers_.operationCount = 0;
            reportInternal(ModuleIndexMismatch);
            registers_.flags |= CompileFailed;
            return;
        }

        // "Continue through p": the next round of the loop starts at p's far end.
        Pin* next = nullptr;
        const auto single = [&](int outputSlot, ModuleRoutine routine, std::int32_t tag = 0) {
            Pin* output = module->pin(outputSlot);
            if (!isLinked(output)) return;
            if (!emit(routine, *output, *module, tag)) return;
            next = output;
        };

        switch (module->type) {
        case static_cast<int>(ModuleType::In):
            splitBranches(*module, 7, 0, routineNamed(RoutineName::In));
            return;
        case static_cast<int>(ModuleType::Out): {
            Pin* own = arrivalPin >= 0 && arrivalPin <= 7 ? module->pin(arrivalPin) : nullptr;
            if (own == nullptr) return;
            if (!appendOperation(registers_, network_.operations, routineNamed(RoutineName::Out), own, module,
                                 arrivalPin)) {
                failUnwalkable(registers_, problems_);
                return;
            }
            registers_.flags |= OutputReached;
            return;
        }
        case static_cast<int>(ModuleType::Vcf):
            if (arrivedThroughControlInput(*module, arrivalPin)) return;
            single(1, routineNamed(RoutineName::Vcf));
            break;
        case static_cast<int>(ModuleType::EnvFol):
            single(1, routineNamed(RoutineName::EnvelopeFollower));
            break;
        case static_cast<int>(ModuleType::CLSplit):
            splitBranches(*module, 7, 1, routineNamed(RoutineName::ControlSplit));
            return;
        case static_cast<int>(ModuleType::CGlide):
            single(1, routineNamed(RoutineName::Glide));
            break;
        case static_cast<int>(ModuleType::Lfo):
            if (module->flags & ModuleCompiled) return;
            if (!isLinked(module->pin(3))) return;
            if (arrivedThroughControlInput(*module, arrivalPin)) module->flags |= ModuleCompiled;
            single(3, routineNamed(RoutineName::Lfo));
            break;
        case static_cast<int>(ModuleType::CMixer):
            if (module->flags & ModuleCompiled) return;
            if (!isLinked(module->pin(7))) return;
            if (arrivedThroughControlInput(*module, arrivalPin)) module->flags |= ModuleCompiled;
            single(7, routineNamed(RoutineName::ControlMixer));
            break;
        case static_cast<int>(ModuleType::Vca):
            if (arrivedThroughControlInput(*module, arrivalPin)) return;
            single(1, routineNamed(RoutineName::Vca));
            break;
        case static_cast<int>(ModuleType::Adsr):
            single(1, routineNamed(RoutineName::Adsr));
            break;
        case static_cast<int>(ModuleType::VuMeter): {
            Pin* thru = module->pin(1);
            if (!isLinked(thru)) return;
            if (++silentSteps > network_.moduleCount()) {
                failUnwalkable(registers_, problems_);
                return;
            }
            module = network_.module(thru->linkModule);
            index = thru->linkModule;
            arrivalPin = thru->linkPin;
            continue;
        }
        case static_cast<int>(ModuleType::Delay): {
            if (arrivedThroughControlInput(*module, arrivalPin)) return;
            if (arrivalPin == 4) return;  // "Return": the loop closes here, read next frame
            Pin* out = module->pin(1);
            if (isLinked(out)) {
                if (!emit(routineNamed(RoutineName::Delay), *out, *module)) return;
                descend(*out);
            }
            Pin* send = module->pin(5);
            if (isLinked(send)) {
                if (!emit(routineNamed(RoutineName::DelaySend), *send, *module)) return;
                descend(*send);
            }
            return;
        }
        case static_cast<int>(ModuleType::ALSplit):
            splitBranches(*module, 7, 1, routineNamed(RoutineName::AudioSplit));
            return;
        case static_cast<int>(ModuleType::StSplit):
            channelBranches(*module, routineNamed(RoutineName::StereoSplit));
            return;
        case static_cast<int>(ModuleType::StReunify): {
            Pin* out = module->pin(2);
            if (!isLinked(out)) return;
            const bool rightLinked = isLinked(module->pin(1));
            // With both inputs wired, wait for the walk that brings "In Right".
            if (isLinked(module->pin(0)) && rightLinked && arrivalPin == 0) return;
            single(2, routineNamed(RoutineName::StereoReunify), rightLinked ? 1 : 0);
            break;
        }
        case static_cast<int>(ModuleType::Convert):
            channelBranches(*module, routineNamed(RoutineName::Convert));
            return;
        case static_cast<int>(ModuleType::CAdjust):
            single(1, routineNamed(RoutineName::ControlAdjust));
            break;
        default:  // user text, or a code without an operation
            reportInternal(ModuleWithoutOperation);
            return;
        }

        if (next == nullptr) return;
        silentSteps = 0;
        module = network_.module(next->linkModule);
        index = next->linkModule;
        arrivalPin = next->linkPin;
    }
}

}  // namespace

bool finishNetwork(const CompileTarget& network, Problems& problems) {
    EngineRegisters& registers = network.registers;
    registers.flags &= ~static_cast<std::uint32_t>(OutputReached);
    for (std::size_t i = 0; i < network.moduleCount(); ++i) {
        if (Module* module = network.module(i)) {
            module->reset();
            module->flags &= static_cast<std::uint8_t>(~ModuleCompiled);
        }
    }
    registers.operationCount = 0;
    for (std::size_t i = 0; i < network.moduleCount(); ++i) {
        if (Module* module = network.module(i)) compileSource(network, *module, i, problems);
    }
    compileFrom(network, network.module(0), 0, 0, problems);
    if (registers.flags & CompileFailed) {
        registers.flags &= ~static_cast<std::uint32_t>(CompileFailed);
        registers.operationCount = 0;
        return false;
    }
    return (registers.flags & OutputReached) != 0;
}

void compileSource(const CompileTarget& network, Module& module, std::size_t index, Problems& problems) {
    switch (module.type) {
    case static_cast<int>(ModuleType::Lfo):
        if (module.flags & ModuleCompiled) return;
        if (module.linked(0) || module.linked(1) || module.linked(2)) return;
        compileFrom(network, &module, index, 3, problems);
        return;
    case static_cast<int>(ModuleType::Adsr):
        if (module.linked(0)) return;
        compileFrom(network, &module, index, 1, problems);
        return;
    default:
        return;
    }
}

void compileFrom(const CompileTarget& network, Module* module, std::size_t index, int arrivalPin, Problems& problems) {
    Walk(network, problems).from(module, index, arrivalPin);
}

}  // namespace morvane
