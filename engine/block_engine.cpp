#include "engine/block_engine.h"

#include <algorithm>
#include <bit>
#include <cstdint>
#include <unordered_map>

#include "engine/executor.h"
#include "modules/routines.h"
#include "network/module.h"

namespace morvane {
namespace {

bool isLineSplit(ModuleRoutine routine) { return routine == controlSplitRoutine || routine == audioSplitRoutine; }

// Routines that keep nothing of their own between calls: several triples of
// one such module may run a block each, one after the other.
bool isStateless(ModuleRoutine routine) {
    return routine == inRoutine || routine == outRoutine || isLineSplit(routine) || routine == stereoSplitRoutine ||
           routine == convertRoutine;
}

// OUT reads only the input its triple serves; every other routine may read
// any pin of its module.
bool reads(const Operation& op, const Pin* pin) { return op.routine != outRoutine || pin == op.target; }

}  // namespace

void BlockEngine::prepare(EngineRegisters& registers, const OperationList& list, std::int32_t capacity) {
    registers_ = &registers;
    list_ = &list;
    capacity_ = capacity < 1 ? 1 : capacity;
    steps_.clear();
    loads_.clear();
    segments_.clear();

    const std::int32_t count = registers.operationCount > 0 ? registers.operationCount / 3 : 0;
    std::unordered_map<const Pin*, std::int32_t> writer;  // pin -> triple writing it
    bool singleWriters = true;
    for (std::int32_t t = 0; t < count; ++t) {
        const Operation& op = list.triples[static_cast<std::size_t>(t)];
        steps_.push_back(Step{&op, Kind::Generic, -1, 0, 0, -1, {-1, -1, -1, -1, -1, -1, -1, -1}, false});
        if (op.routine == outRoutine) continue;  // reads its own pin, writes the accumulators
        if (!writer.emplace(op.target, t).second) singleWriters = false;
    }

    // Feedback islands: from a triple to the last triple writing a pin it
    // reads at or after it, and over all triples of a module with state.
    std::unordered_map<const Module*, std::int32_t> lastOfModule;
    for (std::int32_t t = 0; t < count; ++t) lastOfModule[list.triples[static_cast<std::size_t>(t)].module] = t;
    std::vector<std::int32_t> island(static_cast<std::size_t>(count), -1);
    std::int32_t end = -1, current = -1;
    for (std::int32_t t = 0; t < count; ++t) {
        const Operation& op = list.triples[static_cast<std::size_t>(t)];
        bool feedback = !singleWriters;
        std::int32_t far = singleWriters ? t : count - 1;
        for (int slot = 0; slot < 8; ++slot) {
            const Pin* pin = op.module->pin(slot);
            const auto found = pin && reads(op, pin) ? writer.find(pin) : writer.end();
            if (found == writer.end() || found->second < t) continue;
            feedback = true;
            far = std::max(far, found->second);
        }
        const std::int32_t last = lastOfModule[op.module];
        if (last > t && !isStateless(op.routine)) {
            feedback = true;
            far = std::max(far, last);
        }
        if (feedback) {
            if (t > end) ++current;
            end = std::max(end, far);
        }
        if (t <= end) island[static_cast<std::size_t>(t)] = current;
    }
    for (std::int32_t t = 0; t < count; ++t) {
        const std::int32_t id = island[static_cast<std::size_t>(t)];
        const bool perFrame = id >= 0;
        if (segments_.empty() || segments_.back().perFrame != perFrame ||
            (perFrame && island[static_cast<std::size_t>(segments_.back().first)] != id)) {
            segments_.push_back(Segment{t, t, perFrame});
        } else {
            segments_.back().last = t;
        }
    }

    // Buffers: one per written pin, numbered by its writer.
    std::unordered_map<const Pin*, std::int32_t> buffer;
    std::int32_t buffers = 0;
    for (std::int32_t t = 0; t < count; ++t) {
        const Operation& op = list.triples[static_cast<std::size_t>(t)];
        if (op.routine == outRoutine) continue;
        if (buffer.emplace(op.target, buffers).second) ++buffers;
        steps_[static_cast<std::size_t>(t)].target = buffer[op.target];
    }
    for (std::int32_t t = 0; t < count; ++t) {
        Step& step = steps_[static_cast<std::size_t>(t)];
        const Operation& op = *step.op;
        const std::int32_t id = island[static_cast<std::size_t>(t)];
        step.firstLoad = static_cast<std::int32_t>(loads_.size());
        for (int slot = 0; slot < 8; ++slot) {
            Pin* pin = op.module->pin(slot);
            const auto found = pin && reads(op, pin) ? writer.find(pin) : writer.end();
            if (found == writer.end() || found->second >= t) continue;
            // Within one island the pin itself carries the value.
            if (id >= 0 && island[static_cast<std::size_t>(found->second)] == id) continue;
            loads_.push_back(Load{pin, buffer[pin]});
            step.slots[slot] = buffer[pin];
            if (slot == 0 && isLineSplit(op.routine)) step.source = buffer[pin];
            if (op.routine == outRoutine && pin == op.target) step.source = buffer[pin];
        }
        step.loadCount = static_cast<std::int32_t>(loads_.size()) - step.firstLoad;
        if (op.routine == inRoutine) step.kind = Kind::In;
        if (op.routine == outRoutine && step.source >= 0) step.kind = Kind::Out;
        if (op.routine == controlSplitRoutine && step.source >= 0) step.kind = Kind::LineSplit;
        if (op.routine == audioSplitRoutine && step.source >= 0) step.kind = Kind::AudioSplit;
        if (id < 0) {
            if (op.routine == delayRoutine) step.kind = Kind::Delay;
            if (op.routine == vcfRoutine) step.kind = Kind::Vcf;
            if (op.routine == envelopeFollowerRoutine) step.kind = Kind::EnvelopeFollower;
            if (op.routine == vcaRoutine) step.kind = Kind::Vca;
            if (op.routine == controlAdjustRoutine) step.kind = Kind::ControlAdjust;
            if (op.routine == glideRoutine) step.kind = Kind::Glide;
            if (op.routine == lfoRoutine) step.kind = Kind::Lfo;
            if (op.routine == adsrRoutine) step.kind = Kind::Adsr;
            if (op.routine == controlMixerRoutine) step.kind = Kind::ControlMixer;
            if (op.routine == stereoSplitRoutine) step.kind = Kind::StereoSplit;
            if (op.routine == stereoReunifyRoutine) step.kind = Kind::StereoReunify;
            if (op.routine == convertRoutine) step.kind = Kind::Convert;
        }
    }

    std::vector<bool> read(static_cast<std::size_t>(buffers), false);
    for (const Load& load : loads_) read[static_cast<std::size_t>(load.buffer)] = true;
    for (Step& step : steps_) step.store = step.target >= 0 && read[static_cast<std::size_t>(step.target)];

    islandLoads_.assign(segments_.size(), {});
    islandStores_.assign(segments_.size(), {});
    for (std::size_t k = 0; k < segments_.size(); ++k) {
        if (!segments_[k].perFrame) continue;
        for (std::int32_t t = segments_[k].first; t <= segments_[k].last; ++t) {
            const Step& step = steps_[static_cast<std::size_t>(t)];
            for (std::int32_t l = 0; l < step.loadCount; ++l)
                islandLoads_[k].push_back(loads_[static_cast<std::size_t>(step.firstLoad + l)]);
            if (step.store) islandStores_[k].push_back(t);
        }
    }

    state_.assign(static_cast<std::size_t>(count), State::Skipped);
    stereoBefore_.assign(static_cast<std::size_t>(count), 0);
    arena_.assign(static_cast<std::size_t>(buffers + 9) * 2 * static_cast<std::size_t>(capacity_), 0.0f);
    accumulated_[0] = bufferLeft(buffers);
    accumulated_[1] = bufferRight(buffers);
    constants_ = buffers + 1;
}

bool BlockEngine::decide(bool stereo) {
    const EngineRegisters& r = *registers_;
    std::fill(state_.begin(), state_.end(), State::Skipped);
    const std::int32_t end = static_cast<std::int32_t>(steps_.size()) * 3;
    std::int32_t position = 0;
    while (position < end) {
        const std::int32_t t = position / 3;
        const Operation& op = *steps_[static_cast<std::size_t>(t)].op;
        const Module& module = *op.module;
        std::int32_t next = position + 3;
        state_[static_cast<std::size_t>(t)] = State::Run;
        stereoBefore_[static_cast<std::size_t>(t)] = stereo ? 1 : 0;
        if (op.routine == inRoutine) stereo = r.stereoInput;
        if (op.routine == inRoutine || isLineSplit(op.routine)) {
            const int n = op.tag & 7;
            if (module.switchValue(n) != 0) {
                state_[static_cast<std::size_t>(t)] = State::Muted;
                next = jumpForward(r, module.setting(n), next);
            }
        } else if (op.routine == stereoSplitRoutine) {
            stereo = false;
        } else if (op.routine == stereoReunifyRoutine) {
            stereo = op.tag != 0;
        } else if (op.routine == vcaRoutine) {
            if (module.switchValue(4) != 0) stereo = true;
        }
        position = next;
    }
    return stereo;
}

void BlockEngine::holdTarget(std::int32_t t, std::int32_t begin, std::int32_t frames) {
    const Step& step = steps_[static_cast<std::size_t>(t)];
    if (!step.store) return;
    const Pin& pin = *step.op->target;
    std::fill(bufferLeft(step.target) + begin, bufferLeft(step.target) + frames, pin.value);
    std::fill(bufferRight(step.target) + begin, bufferRight(step.target) + frames, pin.valueRight);
}

void BlockEngine::callOnce(std::int32_t t, std::int32_t frame, const float* inputLeft, const float* inputRight) {
    const Step& step = steps_[static_cast<std::size_t>(t)];
    EngineRegisters& r = *registers_;
    for (std::int32_t l = 0; l < step.loadCount; ++l) {
        const Load& load = loads_[static_cast<std::size_t>(step.firstLoad + l)];
        load.pin->value = bufferLeft(load.buffer)[frame];
        load.pin->valueRight = bufferRight(load.buffer)[frame];
    }
    r.stereoSignal = stereoBefore_[static_cast<std::size_t>(t)] != 0;
    const Operation& op = *step.op;
    if (op.routine == inRoutine) {
        r.inputLeft = inputLeft[frame];
        if (inputRight) r.inputRight = inputRight[frame];
    }
    if (op.routine == outRoutine) {
        r.outputLeft = accumulated_[0][frame];
        r.outputRight = accumulated_[1][frame];
    }
    // Which branches run was decided for the block; the position it returns is not needed.
    op.routine(*op.module, *op.target, op.tag, 0);
    if (op.routine == outRoutine) {
        accumulated_[0][frame] = r.outputLeft;
        accumulated_[1][frame] = r.outputRight;
    }
    if (step.store) {
        bufferLeft(step.target)[frame] = op.target->value;
        bufferRight(step.target)[frame] = op.target->valueRight;
    }
}

// An island runs as the walk does, frame by frame from the first triple this
// block reaches in it; muting inside it is decided by the routines as they go.
void BlockEngine::runFrameByFrame(std::size_t index, const float* inputLeft, const float* inputRight,
                                  std::int32_t begin, std::int32_t frames) {
    const Segment& segment = segments_[index];
    std::int32_t entry = segment.first;
    while (entry <= segment.last && state_[static_cast<std::size_t>(entry)] == State::Skipped) ++entry;
    if (entry > segment.last) {
        for (std::int32_t t = segment.first; t <= segment.last; ++t) holdTarget(t, begin, frames);
        return;
    }
    EngineRegisters& r = *registers_;
    const Operation* const triples = list_->triples.data();
    const std::vector<Load>& loads = islandLoads_[index];
    const std::vector<std::int32_t>& stores = islandStores_[index];
    const bool stereo = stereoBefore_[static_cast<std::size_t>(entry)] != 0;
    const std::int32_t end = (segment.last + 1) * 3;
    for (std::int32_t i = begin; i < frames; ++i) {
        for (const Load& load : loads) {
            load.pin->value = bufferLeft(load.buffer)[i];
            load.pin->valueRight = bufferRight(load.buffer)[i];
        }
        r.stereoSignal = stereo;
        r.inputLeft = inputLeft[i];
        if (inputRight) r.inputRight = inputRight[i];
        r.outputLeft = accumulated_[0][i];
        r.outputRight = accumulated_[1][i];
        std::int32_t position = entry * 3;
        while (position < end) {
            const Operation& op = triples[position / 3];
            position = op.routine(*op.module, *op.target, op.tag, position + 3);
        }
        accumulated_[0][i] = r.outputLeft;
        accumulated_[1][i] = r.outputRight;
        for (const std::int32_t t : stores) {
            const Step& step = steps_[static_cast<std::size_t>(t)];
            bufferLeft(step.target)[i] = step.op->target->value;
            bufferRight(step.target)[i] = step.op->target->valueRight;
        }
    }
}

namespace {

// The buffers of held pin values are only ever filled whole (or cleared
// whole when the arena is made), so each holds one value throughout: its
// first word tells whether it must be filled again.
void holdValue(float* buffer, std::int32_t capacity, float value) {
    if (std::bit_cast<std::uint32_t>(buffer[0]) == std::bit_cast<std::uint32_t>(value)) return;
    std::fill(buffer, buffer + capacity, value);
}

// sum += in x level x 4 (OUT's step), eight frames at a time in a loop of
// known trip count, which g++ vectorises at -O2 too (its cheap cost model
// takes no remainder loop).
void accumulate(float* __restrict sum, const float* __restrict in, float level, std::int32_t count) {
    std::int32_t k = 0;
    for (; k + 8 <= count; k += 8) {
        float* __restrict s = sum + k;
        const float* __restrict x = in + k;
        for (int l = 0; l < 8; ++l) s[l] = s[l] + (x[l] * level) * 4.0f;
    }
    for (; k < count; ++k) sum[k] = sum[k] + (in[k] * level) * 4.0f;
}

}  // namespace

// The module's block form, its pins read from their buffers or, where no
// earlier triple writes them, held at their value.
bool BlockEngine::runBlockForm(std::int32_t t, std::int32_t begin, std::int32_t frames) {
    const Step& step = steps_[static_cast<std::size_t>(t)];
    const Operation& op = *step.op;
    Module& module = *op.module;
    BlockIo io{};
    io.frames = frames - begin;
    io.tag = op.tag;
    io.stereo = stereoBefore_[static_cast<std::size_t>(t)] != 0;
    // The slots the hot forms read (bit n: slot n), left and right; a slot
    // left out gets no buffer.
    unsigned readsLeft = 0xFF, readsRight = 0xFF;
    if (step.kind == Kind::Delay) readsLeft = 0x1D, readsRight = 0x11;
    if (step.kind == Kind::Vcf) readsLeft = 0x0D, readsRight = 0x01;
    if (step.kind == Kind::EnvelopeFollower) readsLeft = 0x01, readsRight = 0x01;
    for (int slot = 0; slot < 8; ++slot) {
        std::int32_t b = step.slots[slot];
        const Pin* pin = module.pin(slot);
        const bool left = (readsLeft >> slot) & 1u, right = (readsRight >> slot) & 1u;
        if (b < 0) {
            b = constants_ + slot;
            if (left) holdValue(bufferLeft(b), capacity_, pin ? pin->value : 0.0f);
            if (right) holdValue(bufferRight(b), capacity_, pin ? pin->valueRight : 0.0f);
        }
        io.left[slot] = left ? bufferLeft(b) + begin : nullptr;
        io.right[slot] = right ? bufferRight(b) + begin : nullptr;
    }
    io.outLeft = bufferLeft(step.target) + begin;
    io.outRight = bufferRight(step.target) + begin;
    switch (step.kind) {
    case Kind::Delay:
        return delayBlock(module, *op.target, io);
    case Kind::Vcf:
        return vcfBlock(module, *op.target, io);
    case Kind::EnvelopeFollower:
        return envelopeFollowerBlock(module, *op.target, io);
    case Kind::Vca:
        return vcaBlock(module, *op.target, io);
    case Kind::ControlAdjust:
        return controlAdjustBlock(module, *op.target, io);
    case Kind::Glide:
        return glideBlock(module, *op.target, io);
    case Kind::Lfo:
        return lfoBlock(module, *op.target, io);
    case Kind::Adsr:
        return adsrBlock(module, *op.target, io);
    case Kind::ControlMixer:
        return controlMixerBlock(module, *op.target, io);
    case Kind::StereoSplit:
        return stereoSplitBlock(module, *op.target, io);
    case Kind::StereoReunify:
        return stereoReunifyBlock(module, *op.target, io);
    case Kind::Convert:
        return convertBlock(module, *op.target, io);
    default:
        return false;
    }
}

void BlockEngine::runBlock(std::int32_t t, const float* inputLeft, const float* inputRight, std::int32_t begin,
                           std::int32_t frames) {
    const Step& step = steps_[static_cast<std::size_t>(t)];
    const Operation& op = *step.op;
    Module& module = *op.module;
    Pin& target = *op.target;
    const bool stereo = stereoBefore_[static_cast<std::size_t>(t)] != 0;
    const EngineRegisters& r = *registers_;

    switch (step.kind) {
    case Kind::In: {
        if (r.stereoInput && !inputRight) break;
        float* left = bufferLeft(step.target);
        float* right = bufferRight(step.target);
        std::copy(inputLeft + begin, inputLeft + frames, left + begin);
        if (r.stereoInput) {
            std::copy(inputRight + begin, inputRight + frames, right + begin);
            target.valueRight = right[frames - 1];
        } else {
            std::fill(right + begin, right + frames, target.valueRight);
        }
        target.value = left[frames - 1];
        return;
    }
    case Kind::Out: {
        const int i = op.tag & 7;
        // Switches 0 and 1 belong to the output stage, not to inputs 0 and 1.
        if (i > 1 && module.switchValue(i) != 0) return;
        const float level = module.setting(i);
        accumulate(accumulated_[0] + begin, bufferLeft(step.source) + begin, level, frames - begin);
        if (stereo) accumulate(accumulated_[1] + begin, bufferRight(step.source) + begin, level, frames - begin);
        return;
    }
    case Kind::LineSplit:
    case Kind::AudioSplit: {
        float* left = bufferLeft(step.target);
        float* right = bufferRight(step.target);
        std::copy(bufferLeft(step.source) + begin, bufferLeft(step.source) + frames, left + begin);
        if (step.kind == Kind::AudioSplit && stereo) {
            std::copy(bufferRight(step.source) + begin, bufferRight(step.source) + frames, right + begin);
            target.valueRight = right[frames - 1];
        } else {
            std::fill(right + begin, right + frames, target.valueRight);
        }
        target.value = left[frames - 1];
        return;
    }
    case Kind::Generic:
        break;
    default:
        if (runBlockForm(t, begin, frames)) return;
        break;
    }
    for (std::int32_t k = begin; k < frames; ++k) callOnce(t, k, inputLeft, inputRight);
}

void BlockEngine::run(const float* inputLeft, const float* inputRight, std::int32_t frames) {
    EngineRegisters& r = *registers_;
    if (frames <= 0) return;
    if (frames > capacity_) frames = capacity_;

    std::int32_t begin = 0;
    bool stereo = decide(r.stereoSignal);
    if (stereo != r.stereoSignal) {
        // Triples before the first one that sets the flag see last frame's
        // flag: this frame as the walk runs it, the rest alike.
        r.inputLeft = inputLeft[0];
        if (inputRight) r.inputRight = inputRight[0];
        r.outputLeft = 0.0f;
        r.outputRight = 0.0f;
        runOperations(r, *list_);
        accumulated_[0][0] = r.outputLeft;
        accumulated_[1][0] = r.outputRight;
        begin = 1;
        stereo = decide(r.stereoSignal);
    }
    std::fill(accumulated_[0] + begin, accumulated_[0] + frames, 0.0f);
    std::fill(accumulated_[1] + begin, accumulated_[1] + frames, 0.0f);

    if (begin < frames) {
        for (const Segment& segment : segments_) {
            if (segment.perFrame) {
                runFrameByFrame(static_cast<std::size_t>(&segment - segments_.data()), inputLeft, inputRight, begin,
                                frames);
                continue;
            }
            for (std::int32_t t = segment.first; t <= segment.last; ++t) {
                if (state_[static_cast<std::size_t>(t)] != State::Run) {
                    holdTarget(t, begin, frames);
                } else {
                    runBlock(t, inputLeft, inputRight, begin, frames);
                }
            }
        }
    }
    r.stereoSignal = stereo;
    r.inputLeft = inputLeft[frames - 1];
    if (inputRight) r.inputRight = inputRight[frames - 1];
    r.outputLeft = accumulated_[0][frames - 1];
    r.outputRight = accumulated_[1][frames - 1];
}

}  // namespace morvane
