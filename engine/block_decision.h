// What the switches and settings decide for a block, over a plan: which
// triples run, which are muted or skipped, the stereo flag each sees, and
// the calls laid out for a block from a given first frame. Made again only
// when a word it reads changes (the plan names them), or laid out again for
// another first frame; on the audio path it allocates nothing, its room
// reserved by prepare().
#pragma once

#include <bit>
#include <cstdint>
#include <vector>

#include "base/relaxed.h"
#include "engine/block_plan.h"

namespace morvane {

class BlockDecision {
public:
    enum class State : std::uint8_t { Run, Muted, Skipped };  // this block's lot of each triple

    // What a block from its first frame does for a segment or a triple
    // under the decision in force: the runner walks these in order.
    struct Call {
        enum class Does : std::uint8_t { Group, Island, Stretches, Freeze, In, Out, Form, Block };
        Does does;
        bool keepsStart;
        bool grouped;             // a member of the group whose call comes first
        std::uint8_t rightSlots;  // slots whose right words the form reads
        // A form's slots that read the host's left input in place of IN's
        // buffer; on IN's own call, not 0 where no one reads that buffer.
        std::uint8_t fromInput;
        Index index;  // the group, the island's segment, else the triple
        BlockForm form;
        // The triple's words the runner would otherwise look up through
        // its step on every block.
        Module* module;
        Pin* target;
        Index buffer;  // the target's
        Index source;  // OUT's input's buffer
        Index firstConstant;
        Index constantCount;
        BlockIo io;  // the form's words, with the decided flags
    };

    // An island's running member with the stereo flag it sees.
    struct Member {
        const Operation* op;
        bool stereo;
    };
    struct Running {
        std::vector<Index> triples;
        std::vector<Member> members;
    };

    // Over `plan`, whose forms' words from frame 0 the runner bound in
    // `forms` (per triple) and whose buffers start at `buffers` (per buffer).
    void prepare(const BlockPlan& plan, const EngineRegisters& registers, const Indexed<BlockIo>& forms,
                 const Indexed<float*>& buffers);

    // The decision for a block whose first frame starts with `stereo`, its
    // calls laid out from frame `first`; returns the flag at the end of the
    // frame. Inlined into the runner: on a short block its call would cost
    // as much as its work.
    [[gnu::always_inline]] inline bool once(bool stereo, Index first);

    State state(Index t) const { return state_[t]; }
    bool stereoBefore(Index t) const { return stereoBefore_[t] != 0; }
    bool running(Index t) const { return state_[t] == State::Run; }
    const Running& island(Index segment) const { return running_[segment]; }
    Indexed<Call>& calls() { return calls_; }
    const Indexed<Call>& calls() const { return calls_; }
    Index blockRuns() const { return blockRuns_; }  // triples let run outside islands
    bool stereoOut() const { return stereoOut_; }   // an OUT triple sees a stereo signal
    // The OUT triple that starts the sums, -1: zeros do. The runner drops it
    // where its input is muted since the decision looked.
    Index firstOut() const { return firstOut_; }
    // Whether the first OUT's input is muted now, though not when the decision looked.
    bool firstOutMuted() const { return firstOutMute_ && loadRelaxed(*firstOutMute_) != 0; }
    void dropFirstOut() {
        firstOut_ = -1;
        firstOutMute_ = nullptr;
    }

private:
    void keepWords();
    bool decide(bool stereo, Index first);
    void decideIslands();
    void layOutCalls(Index first);
    void layOutSegment(Index k, Index first);
    void readInputInPlace(Index first);

    // What once() and the runner read on every block first, the rest after.
    const EngineRegisters* registers_ = nullptr;
    // The words decide() reads, their values when it last ran, and what it then found.
    struct Switch {
        const std::uint8_t* word;
        std::uint32_t value;
    };
    struct Setting {
        const float* word;
        std::uint32_t value;
    };
    std::vector<Switch> switches_;
    std::vector<Setting> settings_;
    bool valid_ = false;
    bool stereoIn_ = false;
    bool stereoInput_ = false;
    bool decidedStereoOut_ = false;
    Index decidedFirstOut_ = -1;
    Index firstOut_ = -1;
    const std::uint8_t* firstOutMute_ = nullptr;  // the switch muting its input, null: none
    const std::uint8_t* decidedFirstOutMute_ = nullptr;
    Index laidOutFrom_ = 0;  // the first frame the calls were laid out for
    Index blockRuns_ = 0;
    bool stereoOut_ = false;
    Indexed<Call> calls_;
    Indexed<std::uint8_t> stereoBefore_;
    Indexed<State> state_;
    Indexed<Running> running_;  // per segment
    Indexed<Index> call_;       // per triple: its call, -1: none
    const BlockPlan* plan_ = nullptr;
    const Indexed<BlockIo>* forms_ = nullptr;
    const Indexed<float*>* buffers_ = nullptr;
};

bool BlockDecision::once(bool stereo, Index first) {
    const bool stereoInput = registers_->stereoInput;
    // Read before the walk: a word changing during it makes the next block
    // walk again rather than keep a decision made from an older value.
    // Without a branch per word: each differs or not.
    std::uint32_t changed = static_cast<std::uint32_t>(!valid_) | static_cast<std::uint32_t>(stereoIn_ != stereo) |
                            static_cast<std::uint32_t>(stereoInput_ != stereoInput);
    // Compared only: the values are kept again (re-read, still before
    // the walk) only where one differs.
    for (const Switch& s : switches_) changed |= static_cast<std::uint32_t>(loadRelaxed(*s.word)) ^ s.value;
    for (const Setting& s : settings_) changed |= std::bit_cast<std::uint32_t>(loadRelaxed(*s.word)) ^ s.value;
    if (changed == 0) {
        firstOut_ = decidedFirstOut_;
        firstOutMute_ = decidedFirstOutMute_;
        if (laidOutFrom_ != first) layOutCalls(first);
        return decidedStereoOut_;
    }
    keepWords();
    decidedStereoOut_ = decide(stereo, first);
    decidedFirstOut_ = firstOut_;
    decidedFirstOutMute_ = firstOutMute_;
    stereoIn_ = stereo;
    stereoInput_ = stereoInput;
    valid_ = true;
    return decidedStereoOut_;
}

}  // namespace morvane
