// The runner: the plan's buffers bound to one arena, and the decision's
// calls made in order (IN, OUT's sums, line copies, block forms, VCF
// groups, islands frame by frame, a delay's loop in stretches).
#include "engine/block_engine.h"

#include <algorithm>
#include <bit>
#include <cstdint>

#include "engine/executor.h"
#include "modules/routine_table.h"
#include "network/module.h"

namespace morvane {

void BlockEngine::prepare(EngineRegisters& registers, const OperationList& list, std::int32_t capacity) {
    registers_ = &registers;
    plan_ = makeBlockPlan(list, registers.operationCount > 0 ? registers.operationCount / 3 : 0, capacity);
    bindArena();
    bindForms();
    decision_.prepare(plan_, registers, forms_, buffer_);
    for (Index k = 0; k < plan_.segments.count(); ++k) islandWords_[k].running = &decision_.island(k);
}

// The buffers, carved from one arena: pin buffers in their rooms, then the
// sums and the constant buffers, which carry from block to block.
void BlockEngine::bindArena() {
    const BlockPlan& plan = plan_;
    rightIsPins_.assign(plan.buffers, Right::Written);
    stride_ = static_cast<std::size_t>((plan.capacity + Line - 1) / Line * Line + Line);
    arena_.assign(static_cast<std::size_t>(plan.rooms + 9) * 2 * stride_ + 2 * Line, 0.0f);
    const auto address = reinterpret_cast<std::uintptr_t>(arena_.data());
    const std::size_t skip = (Line * sizeof(float) - address % (Line * sizeof(float))) / sizeof(float);
    float* const base = arena_.data() + skip + Line;
    buffer_.assign(plan.allBuffers(), nullptr);
    for (Index b = 0; b < plan.allBuffers(); ++b)
        buffer_[b] = base + static_cast<std::size_t>(2 * plan.roomOf(b)) * stride_;
    accumulated_[0] = bufferLeft(plan.sums());
    accumulated_[1] = bufferRight(plan.sums());
    rightWritten_ = 0;
    islandWords_.assign(plan.segments.count(), IslandWords{});
    for (Index k = 0; k < plan.segments.count(); ++k) {
        IslandWords& words = islandWords_[k];
        for (const BlockPlan::Load& load : plan.islands[k].loads)
            words.loaded.push_back(
                {load.pin, bufferLeft(load.buffer) - load.late, bufferRight(load.buffer) - load.late});
        for (const Index t : plan.islands[k].stores) {
            const Step& step = plan.steps[t];
            words.stored.push_back({step.op->target, bufferLeft(step.target), bufferRight(step.target)});
            words.storedBuffers.push_back(step.target);
        }
        words.triples = &plan.segments[k].triples;
        words.callEach = plan.islands[k].callEach;
        // A delay's loop leaves its own pins as they are: they carry its values.
        if (plan.segments[k].stretched) {
            for (const BlockPlan::Load& load : plan.islands[k].loads)
                if (load.late != 0) words.lateLoads.push_back(load);
            continue;
        }
        for (const Index t : plan.segments[k].triples) {
            const Step& step = plan.steps[t];
            for (Index l = step.firstLoad; l < step.firstLoad + step.loadCount; ++l)
                if (plan.loads[l].late != 0) words.lateLoads.push_back(plan.loads[l]);
        }
    }
}

// Each block form's words as a block from frame 0 reads them: a slot read
// from a writer reads its buffer (one word early where late), any other
// its constant buffer; a slot the form does not read gets none.
void BlockEngine::bindForms() {
    const BlockPlan& plan = plan_;
    forms_.assign(plan.steps.count(), BlockIo{});
    for (Index t = 0; t < plan.steps.count(); ++t) {
        const Step& step = plan.steps[t];
        if (step.kind != Kind::Form) continue;
        BlockIo& io = forms_[t];
        io.tag = step.op->tag;
        for (int slot = 0; slot < 8; ++slot) {
            const Index b = step.slots[slot] >= 0 ? step.slots[slot] : plan.constantBuffer(slot);
            const Index late = (step.late >> slot) & 1;
            io.left[slot] = (step.row->readsLeft >> slot) & 1u ? bufferLeft(b) - late : nullptr;
            io.right[slot] = (step.row->readsRight >> slot) & 1u ? bufferRight(b) - late : nullptr;
        }
        io.outLeft = bufferLeft(step.target);
        io.outRight = bufferRight(step.target);
    }
    constantFills_.clear();
    for (const BlockPlan::ConstantFill& fill : plan.constantFills)
        constantFills_.push_back({fill.right ? bufferRight(fill.buffer) : bufferLeft(fill.buffer), fill.value});
}

void BlockEngine::freezeTarget(Index t, Index begin, Index frames) {
    const Step& step = plan_.steps[t];
    if (!step.store) return;
    const Pin& pin = *step.op->target;
    std::fill(bufferLeft(step.target) + begin, bufferLeft(step.target) + frames, pin.value);
    leaveRightToPin(step.target);
}

// Between the writer and its readers nothing but these fills touches the
// pin's valueRight (loads that would come after them), so it is still the
// value the writer left.
void BlockEngine::fillRight(Index b, Index begin, Index frames) {
    Right& right = rightIsPins_[b];
    if (right == Right::Written) return;
    right = Right::Written;
    std::fill(bufferRight(b) + begin, bufferRight(b) + frames, plan_.bufferPin[b]->valueRight);
}

void BlockEngine::fillLoadsRight(Index t, Index begin, Index frames) {
    const Step& step = plan_.steps[t];
    for (Index l = step.firstLoad; l < step.firstLoad + step.loadCount; ++l)
        fillRight(plan_.loads[l].buffer, begin, frames);
}

// The word before the block's first frame: the target's value before its
// writer runs, for readers that want the frame before.
void BlockEngine::keepStart(Index t, Index begin) {
    const Step& step = plan_.steps[t];
    if (!step.keepsStart) return;
    bufferLeft(step.target)[begin - 1] = step.op->target->value;
    bufferRight(step.target)[begin - 1] = step.op->target->valueRight;
}

// A load one frame late leaves a pin one frame behind its writer; the walk
// leaves it at the writer's last value.
void BlockEngine::settleLoad(const BlockPlan::Load& load, Index frames) {
    load.pin->value = bufferLeft(load.buffer)[frames - 1];
    // A right channel left to its pin is the pin's own valueRight already.
    if (rightIsPins_[load.buffer] == Right::Written) load.pin->valueRight = bufferRight(load.buffer)[frames - 1];
}

void BlockEngine::settleLateLoads(Index t, Index frames) {
    const Step& step = plan_.steps[t];
    if (step.late == 0) return;
    for (Index l = step.firstLoad; l < step.firstLoad + step.loadCount; ++l) {
        if (plan_.loads[l].late != 0) settleLoad(plan_.loads[l], frames);
    }
}

void BlockEngine::callOnce(Index t, Index frame, const float* inputLeft, const float* inputRight) {
    const Step& step = plan_.steps[t];
    EngineRegisters& r = *registers_;
    for (Index l = step.firstLoad; l < step.firstLoad + step.loadCount; ++l) {
        const BlockPlan::Load& load = plan_.loads[l];
        load.pin->value = bufferLeft(load.buffer)[frame - load.late];
        load.pin->valueRight = bufferRight(load.buffer)[frame - load.late];
    }
    r.stereoSignal = decision_.stereoBefore(t);
    const Operation& op = *step.op;
    const RoutineRole role = step.row->role;
    if (role == RoutineRole::Input) {
        r.inputLeft = inputLeft[frame];
        if (inputRight) r.inputRight = inputRight[frame];
    }
    if (role == RoutineRole::Output) {
        r.outputLeft = accumulated_[0][frame];
        r.outputRight = accumulated_[1][frame];
    }
    // Which branches run was decided for the block; the position it returns is not needed.
    op.routine(*op.module, *op.target, op.tag, 0);
    if (role == RoutineRole::Output) {
        accumulated_[0][frame] = r.outputLeft;
        accumulated_[1][frame] = r.outputRight;
    }
    if (step.store) {
        bufferLeft(step.target)[frame] = op.target->value;
        bufferRight(step.target)[frame] = op.target->valueRight;
    }
}

// The island's frame loop over the running members, all of one decision.
// The routines it calls change no table of the engine's, so the tables'
// ends are read once, not after every call.
void BlockEngine::runIslandFrames(const IslandWords& words, const BlockDecision::Running& running, Index begin,
                                  Index frames) {
    EngineRegisters& r = *registers_;
    const IslandWords::Word* const loaded = words.loaded.data();
    const IslandWords::Word* const loadedEnd = loaded + words.loaded.size();
    const IslandWords::Word* const stored = words.stored.data();
    const IslandWords::Word* const storedEnd = stored + words.stored.size();
    const BlockDecision::Member* const members = running.members.data();
    const BlockDecision::Member* const membersEnd = members + running.members.size();
    for (Index i = begin; i < frames; ++i) {
        for (const IslandWords::Word* load = loaded; load != loadedEnd; ++load) {
            load->pin->value = load->left[i];
            load->pin->valueRight = load->right[i];
        }
        for (const BlockDecision::Member* member = members; member != membersEnd; ++member) {
            const Operation& op = *member->op;
            r.stereoSignal = member->stereo;
            op.routine(*op.module, *op.target, op.tag, 0);
        }
        for (const IslandWords::Word* store = stored; store != storedEnd; ++store) {
            store->left[i] = store->pin->value;
            store->right[i] = store->pin->valueRight;
        }
    }
}

// An island runs frame by frame, its triples in list order as the walk runs
// them, each with the stereo flag the block decided for it; the ones the
// block's muting skips freeze their targets.
void BlockEngine::runFrameByFrame(Index index, const float* inputLeft, const float* inputRight, Index begin,
                                  Index frames) {
    const IslandWords& island = islandWords_[index];
    const BlockDecision::Running& running = *island.running;
    for (const Index t : *island.triples) {
        keepStart(t, begin);
        if (!decision_.running(t)) freezeTarget(t, begin, frames);
    }
    if (running.triples.empty()) return;
    for (const Index t : running.triples) fillLoadsRight(t, begin, frames);
    for (const Index b : island.storedBuffers) rightIsPins_[b] = Right::Written;
    if (island.callEach) {
        for (Index i = begin; i < frames; ++i) {
            for (const Index t : running.triples) callOnce(t, i, inputLeft, inputRight);
        }
    } else {
        runIslandFrames(island, running, begin, frames);
    }
    for (const BlockPlan::Load& load : island.lateLoads) settleLoad(load, frames);
}

// Whether a delay's loop runs in stretches this block: all of it runs and
// its line reaches far enough; if so, its starting words are set.
bool BlockEngine::startStretches(Index index, Index begin, Index frames) {
    static constexpr Index Shortest = 16;  // frames: below it, an island's frame loop costs less
    const Segment& segment = plan_.segments[index];
    for (const Index t : segment.triples)
        if (!decision_.running(t)) return false;
    const Step& send = plan_.steps[segment.triples.front()];
    const Index reach = send.row->loop->heldFrames(*send.op->module, decision_.stereoBefore(segment.triples.back()));
    if (reach >= 0 && reach < Shortest) return false;
    for (const Index t : segment.triples) {
        keepStart(t, begin);
        // Words from outside the loop, whole; the loop's own come a stretch at a time.
        fillLoadsRight(t, begin, frames);
    }
    return true;
}

// A delay's loop: stretch by stretch, the Send (and the delay's output)
// over as many frames as the line allows, the loop's triples over the same
// frames, then what the delay's main triple records. Where stretches would
// be or come out short (a short delay), where the Send cannot take a frame
// (no line, a stereo frame reading its own record), or where not all of the
// loop runs, the rest of the block runs frame by frame, as an island.
void BlockEngine::runStretches(Index index, const float* inputLeft, const float* inputRight, Index begin,
                               Index frames) {
    static constexpr Index Shortest = 16;
    const Segment& segment = plan_.segments[index];
    const Index main = segment.triples.back();
    const Step& sendStep = plan_.steps[segment.triples.front()];
    const LineLoop& loop = *sendStep.row->loop;
    Index i = begin;
    bool stretches = startStretches(index, begin, frames);
    while (stretches && i < frames) {
        BlockIo shifted;
        const BlockIo& io = blockIo(main, i, frames, shifted);
        float* const sendLeft = bufferLeft(sendStep.target) + i;
        float* const sendRight = bufferRight(sendStep.target) + i;
        const Index n = loop.send(*sendStep.op->module, *sendStep.op->target, io, sendLeft, sendRight);
        if (n == 0) break;
        rightIsPins_[sendStep.target] = Right::Written;
        for (std::size_t m = 1; m + 1 < segment.triples.size(); ++m) {
            const Index t = segment.triples[m];
            if (plan_.steps[t].kind != Kind::Form || !runBlockForm(t, i, i + n))
                runBlock(t, inputLeft, inputRight, i, i + n);
        }
        BlockIo record = blockIo(main, i, i + n, shifted);
        record.left[loop.sendSlot] = sendLeft;
        record.right[loop.sendSlot] = sendRight;
        callForm(main, loop.record, record);
        i += n;
        stretches = n >= Shortest;
    }
    if (i == frames) return;
    // The frame loop stores both words of each frame: right channels left to their pins so far are filled up to it.
    for (const Index t : segment.triples) {
        if (plan_.steps[t].store) fillRight(plan_.steps[t].target, begin, i);
    }
    runFrameByFrame(index, inputLeft, inputRight, i, frames);
}

// Nothing in this block runs a block at a time: the walk itself, frame by
// frame, is the cheapest way to its samples.
void BlockEngine::walk(const float* inputLeft, const float* inputRight, Index frames) {
    EngineRegisters& r = *registers_;
    for (Index i = 0; i < frames; ++i) {
        r.inputLeft = inputLeft[i];
        if (inputRight) r.inputRight = inputRight[i];
        r.outputLeft = 0.0f;
        r.outputRight = 0.0f;
        runOperations(r, *plan_.list);
        accumulated_[0][i] = r.outputLeft;
        accumulated_[1][i] = r.outputRight;
    }
}

namespace {

// The buffers of constant pin values are only ever filled whole (or cleared
// whole when the arena is made), so each holds one value throughout: its
// first word tells whether it must be filled again.
// Out of line: inlined, the fill's set-up is hoisted ahead of the test
// and paid on every block.
[[gnu::noinline, gnu::cold]] void refillConstant(float* buffer, Index capacity, float value) {
    std::fill(buffer, buffer + capacity, value);
}

void fillConstant(float* buffer, Index capacity, float value) {
    if (std::bit_cast<std::uint32_t>(buffer[0]) != std::bit_cast<std::uint32_t>(value))
        refillConstant(buffer, capacity, value);
}

// A block form's words moved to start at frame `by`.
void shift(BlockIo& io, Index by) {
    for (int slot = 0; slot < 8; ++slot) {
        if (io.left[slot]) io.left[slot] += by;
        if (io.right[slot]) io.right[slot] += by;
    }
    io.outLeft += by;
    io.outRight += by;
}

}  // namespace

// The pins no earlier triple writes filled with their value, and the right
// channels of `rightSlots` filled, over begin..frames.
void BlockEngine::fillWords(Index t, unsigned rightSlots, Index begin, Index frames) {
    const Step& step = plan_.steps[t];
    for (Index k = step.firstConstant; k < step.firstConstant + step.constantCount; ++k) {
        const ConstantFill& fill = constantFills_[k];
        fillConstant(fill.buffer, plan_.capacity, *fill.value);
    }
    fillSlotsRight(t, rightSlots, begin, frames);
}

void BlockEngine::fillSlotsRight(Index t, unsigned rightSlots, Index begin, Index frames) {
    const Step& step = plan_.steps[t];
    for (; rightSlots != 0; rightSlots &= rightSlots - 1)
        fillRight(step.slots[std::countr_zero(rightSlots)], begin, frames);
}

// The module's block form over words already filled.
bool BlockEngine::callForm(Index t, BlockForm form, const BlockIo& io) {
    const Step& step = plan_.steps[t];
    rightIsPins_[step.target] = Right::Written;
    if (!form(*step.op->module, *step.op->target, io)) return false;
    if (io.leaveRight) leaveRightToPin(step.target);
    return true;
}

// The words of t's block form over begin..frames: those made for a block
// from frame 0, or a copy in `shifted` moved to `begin`, filled.
BlockIo& BlockEngine::blockIo(Index t, Index begin, Index frames, BlockIo& shifted) {
    const Step& step = plan_.steps[t];
    BlockIo* chosen = &forms_[t];
    if (begin != 0) {
        shifted = forms_[t];
        shift(shifted, begin);
        chosen = &shifted;
    }
    BlockIo& io = *chosen;
    io.frames = frames - begin;
    io.stereo = decision_.stereoBefore(t);
    io.leaveRight = step.row->monoLeavesRight && !io.stereo;
    fillWords(t, io.stereo || !step.row->monoLeavesRight ? step.rightSlots : 0, begin, frames);
    return io;
}

bool BlockEngine::runBlockForm(Index t, Index begin, Index frames) {
    BlockIo shifted;
    const BlockIo& io = blockIo(t, begin, frames, shifted);
    return callForm(t, plan_.steps[t].row->block, io);
}

// False where a stereo input comes without its right channel: the triple
// runs frame by frame instead.
bool BlockEngine::runIn(Pin& target, Index buffer, const float* inputLeft, const float* inputRight, Index begin,
                        Index frames, bool copyLeft) {
    const bool stereoInput = registers_->stereoInput;
    if (stereoInput && !inputRight) return false;
    float* right = bufferRight(buffer);
    if (copyLeft) std::copy(inputLeft + begin, inputLeft + frames, bufferLeft(buffer) + begin);
    if (stereoInput) {
        std::copy(inputRight + begin, inputRight + frames, right + begin);
        target.valueRight = right[frames - 1];
        rightIsPins_[buffer] = Right::Written;
    } else {
        leaveRightToPin(buffer);
    }
    target.value = inputLeft[frames - 1];
    return true;
}

void BlockEngine::runOut(Index t, Index begin, Index frames) {
    const Step& step = plan_.steps[t];
    sumOut(t, *step.op->module, step.op->tag & 7, step.source, decision_.stereoBefore(t), begin, frames);
}

void BlockEngine::sumOut(Index t, const Module& module, int i, Index source, bool stereo, Index begin, Index frames) {
    // Switches 0 and 1 belong to the output stage, not to inputs 0 and 1.
    const bool first = t == decision_.firstOut();
    if (i > 1 && module.switchValue(i) != 0) {
        // Muted since run() looked: this OUT was to start the sums.
        if (first) {
            std::fill(accumulated_[0] + begin, accumulated_[0] + frames, 0.0f);
            if (stereo) std::fill(accumulated_[1] + begin, accumulated_[1] + frames, 0.0f);
        }
        return;
    }
    const float level = module.setting(i);
    outAccumulate(first, accumulated_[0] + begin, bufferLeft(source) + begin, level, frames - begin);
    if (stereo) {
        fillRight(source, begin, frames);
        outAccumulate(first, accumulated_[1] + begin, bufferRight(source) + begin, level, frames - begin);
    }
}

// A group of VCFs whose members all run this block goes through the
// ladders side by side; otherwise (false) each member runs on its own.
bool BlockEngine::runGroup(const BlockPlan::Group& group, Index begin, Index frames) {
    for (int m = 0; m < group.count; ++m) {
        if (!decision_.running(group.members[m])) return false;
    }
    Module* modules[MaxVcfGroup];
    Pin* targets[MaxVcfGroup];
    BlockIo shifted[MaxVcfGroup];
    const BlockIo* ios[MaxVcfGroup];
    for (int m = 0; m < group.count; ++m) {
        const Index t = group.members[m];
        keepStart(t, begin);
        ios[m] = &blockIo(t, begin, frames, shifted[m]);
        modules[m] = plan_.steps[t].op->module;
        targets[m] = plan_.steps[t].op->target;
    }
    if (!plan_.steps[group.members[0]].row->group(modules, targets, ios, group.count)) return false;
    for (int m = 0; m < group.count; ++m) rightIsPins_[plan_.steps[group.members[m]].target] = Right::Written;
    return true;
}

void BlockEngine::copyLine(Index t, Index begin, Index frames) {
    const Step& step = plan_.steps[t];
    Pin& target = *step.op->target;
    float* left = bufferLeft(step.target);
    float* right = bufferRight(step.target);
    std::copy(bufferLeft(step.source) + begin, bufferLeft(step.source) + frames, left + begin);
    if (step.row->copiesRight && decision_.stereoBefore(t)) {
        fillRight(step.source, begin, frames);
        std::copy(bufferRight(step.source) + begin, bufferRight(step.source) + frames, right + begin);
        target.valueRight = right[frames - 1];
        rightIsPins_[step.target] = Right::Written;
    } else {
        leaveRightToPin(step.target);
    }
    target.value = left[frames - 1];
}

void BlockEngine::runBlock(Index t, const float* inputLeft, const float* inputRight, Index begin, Index frames) {
    const Step& step = plan_.steps[t];
    switch (step.kind) {
    case Kind::In:
        if (runIn(*step.op->target, step.target, inputLeft, inputRight, begin, frames)) return;
        break;
    case Kind::Out:
        runOut(t, begin, frames);
        return;
    case Kind::LineCopy:
        copyLine(t, begin, frames);
        return;
    default:  // walked, or a block form that declined (run() tried it)
        break;
    }
    fillLoadsRight(t, begin, frames);
    if (step.store) rightIsPins_[step.target] = Right::Written;
    for (Index k = begin; k < frames; ++k) callOnce(t, k, inputLeft, inputRight);
    settleLateLoads(t, frames);
}

// The sums OUT adds to over begin..frames: zeros, unless the first OUT to
// run starts them itself (one running a block at a time whose input no
// switch mutes).
void BlockEngine::startSums(Index begin, Index frames) {
    if (decision_.firstOutMuted()) decision_.dropFirstOut();
    const Index firstOut = decision_.firstOut();
    if (firstOut < 0) std::fill(accumulated_[0] + begin, accumulated_[0] + frames, 0.0f);
    const bool rightStarted = firstOut >= 0 && decision_.stereoBefore(firstOut);
    // On a mono block no OUT adds to the right sums: zeros left there stay.
    const bool stereoOut = decision_.stereoOut();
    if (stereoOut || rightWritten_ > begin) {
        std::fill(accumulated_[1] + (rightStarted ? frames : begin), accumulated_[1] + std::max(frames, rightWritten_),
                  0.0f);
        rightWritten_ = stereoOut ? frames : begin;
    }
}

// A form's call: its words filled, the host's input read in place where
// the decision found it may be.
void BlockEngine::runForm(Call& call, const float* inputLeft, const float* inputRight, Index begin, Index frames) {
    call.io.frames = frames - begin;
    for (unsigned slots = call.fromInput; slots != 0; slots &= slots - 1)
        call.io.left[std::countr_zero(slots)] = inputLeft + begin;
    for (Index k = call.firstConstant; k < call.firstConstant + call.constantCount; ++k)
        fillConstant(constantFills_[k].buffer, plan_.capacity, *constantFills_[k].value);
    if (call.rightSlots != 0) fillSlotsRight(call.index, call.rightSlots, begin, frames);
    if (call.form(*call.module, *call.target, call.io)) {
        rightIsPins_[call.buffer] = call.io.leaveRight ? Right::Pins : Right::Written;
        return;
    }
    rightIsPins_[call.buffer] = Right::Written;
    // Declined: the triple reads IN's buffer after all.
    for (unsigned slots = call.fromInput; slots != 0; slots &= slots - 1) {
        const Index b = plan_.steps[call.index].slots[std::countr_zero(slots)];
        std::copy(inputLeft + begin, inputLeft + frames, bufferLeft(b) + begin);
    }
    runBlock(call.index, inputLeft, inputRight, begin, frames);
}

// The calls laid out for the decision in force, from frame `begin`.
void BlockEngine::runCalls(const float* inputLeft, const float* inputRight, Index begin, Index frames) {
    Call* const end = decision_.calls().data() + decision_.calls().size();
    for (Call* next = decision_.calls().data(); next != end; ++next) {
        Call& call = *next;
        if (call.keepsStart) {
            bufferLeft(call.buffer)[begin - 1] = call.target->value;
            bufferRight(call.buffer)[begin - 1] = call.target->valueRight;
        }
        switch (call.does) {
        case Call::Does::Group:
            // The members' own calls follow, for a block the group declines.
            if (runGroup(plan_.groups[call.index], begin, frames)) next += plan_.groups[call.index].count;
            break;
        case Call::Does::Island:
            runFrameByFrame(call.index, inputLeft, inputRight, begin, frames);
            break;
        case Call::Does::Stretches:
            runStretches(call.index, inputLeft, inputRight, begin, frames);
            break;
        case Call::Does::Freeze:
            freezeTarget(call.index, begin, frames);
            break;
        case Call::Does::In:
            if (!runIn(*call.target, call.buffer, inputLeft, inputRight, begin, frames, call.fromInput == 0))
                runBlock(call.index, inputLeft, inputRight, begin, frames);
            break;
        case Call::Does::Out:
            sumOut(call.index, *call.module, call.io.tag & 7, call.source, call.io.stereo, begin, frames);
            break;
        case Call::Does::Form:
            runForm(call, inputLeft, inputRight, begin, frames);
            break;
        case Call::Does::Block:
            runBlock(call.index, inputLeft, inputRight, begin, frames);
            break;
        }
    }
}

void BlockEngine::run(const float* inputLeft, const float* inputRight, std::int32_t frames) {
    EngineRegisters& r = *registers_;
    if (frames <= 0) return;
    if (frames > plan_.capacity) frames = plan_.capacity;

    Index begin = 0;
    bool stereo = decision_.once(r.stereoSignal, 0);
    if (decision_.blockRuns() == 0) {
        walk(inputLeft, inputRight, frames);
        rightWritten_ = std::max(rightWritten_, frames);
        return;
    }
    if (stereo != r.stereoSignal) {
        // Triples before the first one that sets the flag see last frame's
        // flag: this frame as the walk runs it, the rest alike.
        walk(inputLeft, inputRight, 1);
        rightWritten_ = std::max(rightWritten_, 1);
        begin = 1;
        stereo = decision_.once(r.stereoSignal, begin);
    }
    startSums(begin, frames);
    if (begin < frames) runCalls(inputLeft, inputRight, begin, frames);
    r.stereoSignal = stereo;
    r.inputLeft = inputLeft[frames - 1];
    if (inputRight) r.inputRight = inputRight[frames - 1];
    r.outputLeft = accumulated_[0][frames - 1];
    r.outputRight = accumulated_[1][frames - 1];
}

}  // namespace morvane
