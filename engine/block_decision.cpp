// The decision: the list walked as a frame would walk it, noting who runs
// and what stereo flag each sees, then the calls for a block from its
// first frame.
#include "engine/block_decision.h"

#include <algorithm>
#include <bit>

#include "network/module.h"

namespace morvane {

// Turns the plan, its switches and settings and the incoming stereo flag into calls that the
// runner makes in order. once() compares the watched words with their kept values; where one
// differs it has them kept again, the steps walked and the calls laid out, while a new first frame
// alone redoes just the layout. The island lists and the layout both read the states and flags the
// walk leaves, so they come after it. The plan, registers, forms and buffers are held by address:
// they must outlive this use, and prepare() must run first.
void BlockDecision::prepare(const BlockPlan& plan, const EngineRegisters& registers, const Indexed<BlockIo>& forms,
                            const Indexed<float*>& buffers) {
    plan_ = &plan;
    registers_ = &registers;
    forms_ = &forms;
    buffers_ = &buffers;
    const Index triples = plan.steps.count();
    state_.assign(triples, State::Skipped);
    stereoBefore_.assign(triples, 0);
    running_.assign(plan.segments.count(), Running{});
    for (Index k = 0; k < plan.segments.count(); ++k) {
        running_[k].triples.reserve(plan.segments[k].triples.size());
        running_[k].members.reserve(plan.segments[k].triples.size());
    }
    calls_.clear();
    // At most a call per triple, per island and per group.
    calls_.reserve(plan.steps.size() + plan.segments.size() + plan.groups.size());
    call_.assign(triples, -1);
    laidOutFrom_ = 0;
    blockRuns_ = 0;
    stereoOut_ = false;
    firstOut_ = -1;
    firstOutMute_ = decidedFirstOutMute_ = nullptr;
    switches_.clear();
    settings_.clear();
    for (const std::uint8_t* word : plan.switches) switches_.push_back({word, 0});
    for (const float* word : plan.settings) settings_.push_back({word, 0});
    // With valid_ false the first once() walks whatever the words hold, so the zeros stored above
    // as kept values are not relied on.
    valid_ = stereoIn_ = stereoInput_ = decidedStereoOut_ = false;
    decidedFirstOut_ = -1;
}

// Runs before decide(), so a word that changes during the walk still differs from its kept value
// at the next block. Settings are kept as bits: a NaN then equals itself, where a float comparison
// would force a walk on every block.
void BlockDecision::keepWords() {
    for (Switch& s : switches_) s.value = loadRelaxed(*s.word);
    for (Setting& s : settings_) s.value = std::bit_cast<std::uint32_t>(loadRelaxed(*s.word));
}

bool BlockDecision::decide(bool stereo, Index first) {
    const BlockPlan& plan = *plan_;
    const EngineRegisters& r = *registers_;
    blockRuns_ = 0;
    stereoOut_ = false;
    firstOut_ = -1;
    const Index end = plan.steps.count() * 3;
    Index position = 0;
    while (position < end) {
        const Index t = position / 3;
        const Operation& op = *plan.steps[t].op;
        const RoutineRow& row = *plan.steps[t].row;
        const Module& module = *op.module;
        Index next = position + 3;
        State state = State::Run;
        // Noted before this triple's own effect, since a routine sees the flag left by those ahead
        // of it. Skipped triples are not visited and keep an older walk's flag, so it counts only
        // for triples the walk reached.
        stereoBefore_[t] = stereo ? 1 : 0;
        if (row.stereo == StereoEffect::FromInput) stereo = r.stereoInput;
        if (mutesBranch(row)) {
            const int n = op.tag & 7;
            if (module.switchValue(n) != 0) {
                // Positions count three per triple. For t = 2, next starts at 9; if the jump
                // returns 15, triples 3 and 4 become Skipped and the walk goes on at triple 5.
                state = State::Muted;
                next = jumpForward(r, module.setting(n), next);
                // The muted branch: every triple up to where the frame goes on.
                std::fill(state_.begin() + t + 1, state_.begin() + next / 3, State::Skipped);
            }
        } else if (row.stereo == StereoEffect::Clears) {
            stereo = false;
        } else if (row.stereo == StereoEffect::FromTag) {
            stereo = op.tag != 0;
        } else if (row.stereo == StereoEffect::BySwitch) {
            if (module.switchValue(row.stereoSwitch) != 0) stereo = true;
        } else if (row.role == RoutineRole::Output) {
            stereoOut_ = stereoOut_ || stereoBefore_[t] != 0;
            if (firstOut_ < 0) firstOut_ = t;
        }
        state_[t] = state;
        // A count of zero makes the runner walk the whole block frame by frame and ignore the
        // calls, so island members must not add to it.
        if (state == State::Run && plan.inIsland[t] == 0) ++blockRuns_;
        position = next;
    }
    // Only an OUT running a block at a time starts the sums itself.
    if (firstOut_ >= 0 && (plan.steps[firstOut_].kind != BlockPlan::Kind::Out || plan.inIsland[firstOut_] != 0))
        firstOut_ = -1;
    // The switch's address is kept, not its value, so that the runner can look again just before
    // it starts the sums.
    firstOutMute_ = nullptr;
    // Switches 0 and 1 belong to the output stage, not to inputs 0 and 1.
    if (firstOut_ >= 0 && (plan.steps[firstOut_].op->tag & 7) > 1)
        firstOutMute_ = &plan.steps[firstOut_].op->module->switches[plan.steps[firstOut_].op->tag & 7];
    decideIslands();
    layOutCalls(first);
    return stereo;
}

// Each island's running members with the flag each sees, until the next decision.
void BlockDecision::decideIslands() {
    const BlockPlan& plan = *plan_;
    for (Index k = 0; k < plan.segments.count(); ++k) {
        // Triples of the other segments get calls of their own, so no member list is made for
        // them.
        if (!plan.segments[k].perFrame && !plan.segments[k].stretched) continue;
        Running& island = running_[k];
        island.triples.clear();  // keeps its room
        island.members.clear();
        for (const Index t : plan.islandOrder(k)) {
            if (state_[t] != State::Run) continue;
            island.triples.push_back(t);
            island.members.push_back({plan.steps[t].op, stereoBefore_[t] != 0});
        }
    }
}

// Needs only the states and flags of the last walk, which lets once() call it alone when just the
// first frame moved.
void BlockDecision::layOutCalls(Index first) {
    laidOutFrom_ = first;
    calls_.clear();  // keeps its room
    std::fill(call_.begin(), call_.end(), -1);
    for (Index k = 0; k < plan_->segments.count(); ++k) layOutSegment(k, first);
    readInputInPlace(first);
}

namespace {

// A block form's words moved to start at frame `by`.
void shift(BlockIo& io, Index by) {
    for (int slot = 0; slot < 8; ++slot) {
        // A null slot is one the form does not read; it must stay null, as later tests rely on
        // that.
        if (io.left[slot]) io.left[slot] += by;
        if (io.right[slot]) io.right[slot] += by;
    }
    io.outLeft += by;
    io.outRight += by;
}

}  // namespace

void BlockDecision::layOutSegment(Index k, Index first) {
    const BlockPlan& plan = *plan_;
    const BlockPlan::Segment& segment = plan.segments[k];
    // The whole segment becomes one call and its triples keep -1 in call_, which also stops
    // readInputInPlace() from counting them as forms.
    if (segment.perFrame || segment.stretched) {
        Call call{};
        call.does = segment.perFrame ? Call::Does::Island : Call::Does::Stretches;
        call.index = k;
        calls_.push_back(call);
        return;
    }
    Index grouped = 0;  // members of the group before still to come
    for (const Index t : segment.triples) {
        const BlockPlan::Step& step = plan.steps[t];
        if (step.group >= 0) {
            const BlockPlan::Group& group = plan.groups[step.group];
            bool all = true;
            // The runner skips group.count calls after a group that succeeds, so each member must
            // have exactly one call behind it. A member not running might have none, hence no
            // group call unless all run.
            for (int m = 0; m < group.count; ++m) all = all && state_[group.members[m]] == State::Run;
            if (all) {
                Call call{};
                call.does = Call::Does::Group;
                call.index = step.group;
                calls_.push_back(call);
                grouped = group.count;
            }
        }
        Call call{};
        call.does = Call::Does::Block;
        call.keepsStart = step.keepsStart;
        call.grouped = grouped > 0;
        call.index = t;
        call.module = step.op->module;
        call.target = step.op->target;
        call.buffer = step.target;
        call.firstConstant = step.firstConstant;
        call.constantCount = step.constantCount;
        // This triple counts as the first member: with a count of 3, it and the next two are
        // marked grouped, then the count is back at 0.
        grouped = grouped > 0 ? grouped - 1 : 0;
        if (state_[t] != State::Run) {
            // A stopped triple still needs a call if its buffer is stored or its starting word is
            // wanted; otherwise it gets none.
            if (!step.store && !step.keepsStart) continue;
            call.does = Call::Does::Freeze;
        } else if (step.kind == BlockPlan::Kind::In || step.kind == BlockPlan::Kind::Out) {
            call.does = step.kind == BlockPlan::Kind::In ? Call::Does::In : Call::Does::Out;
            call.source = step.source;
            call.io.tag = step.op->tag;
            call.io.stereo = stereoBefore_[t] != 0;
        } else if (step.kind == BlockPlan::Kind::Form) {
            call.does = Call::Does::Form;
            call.form = step.row->block;
            // Copied afresh from the frame 0 words, so shifts from earlier layouts do not add up.
            call.io = (*forms_)[t];
            if (first != 0) shift(call.io, first);
            call.io.stereo = stereoBefore_[t] != 0;
            call.io.leaveRight = step.row->monoLeavesRight && !call.io.stereo;
            call.rightSlots = call.io.stereo || !step.row->monoLeavesRight ? step.rightSlots : 0;
        }
        call_[t] = calls_.count();
        calls_.push_back(call);
    }
}

// A mono IN whose buffer only block forms read, each this frame's words:
// they read the host's input itself, and IN copies nothing.
void BlockDecision::readInputInPlace(Index first) {
    if (registers_->stereoInput) return;
    const BlockPlan& plan = *plan_;
    for (Call& in : calls_) {
        // A kept start means the word before the first frame is wanted, and that exists in IN's
        // buffer, not in the host's input.
        if (in.does != Call::Does::In || in.keepsStart) continue;
        const Index b = plan.steps[in.index].target;
        const float* const words = (*buffers_)[b] + first;
        bool inPlace = true;
        for (Index t = 0; t < plan.steps.count() && inPlace; ++t) {
            for (int slot = 0; slot < 8; ++slot) {
                // An island loads its words each frame, whichever of its members run.
                if (plan.steps[t].slots[slot] != b || (state_[t] != State::Run && plan.inIsland[t] == 0)) continue;
                const Index c = call_[t];
                // A grouped form is refused because the group call takes its words from forms_,
                // not from this call. A late slot points at words - 1, so it fails the comparison
                // too.
                inPlace = inPlace && c >= 0 && calls_[c].does == Call::Does::Form && !calls_[c].grouped &&
                          (!calls_[c].io.left[slot] || calls_[c].io.left[slot] == words);
            }
        }
        if (!inPlace) continue;
        // Also reached when nothing reads the buffer; IN then still sets its pin from the last
        // input frame.
        in.fromInput = 1;
        for (Index t = 0; t < plan.steps.count(); ++t) {
            const Index c = call_[t];
            if (c < 0 || calls_[c].does != Call::Does::Form) continue;
            Call& reader = calls_[c];
            // One bit per slot: slots 0 and 3 give 9. The runner points these at the host's input
            // on each block, and copies the input into IN's buffer if the form declines.
            for (int slot = 0; slot < 8; ++slot) {
                if (plan.steps[t].slots[slot] == b && reader.io.left[slot])
                    reader.fromInput = static_cast<std::uint8_t>(reader.fromInput | (1u << slot));
            }
        }
    }
}

}  // namespace morvane
