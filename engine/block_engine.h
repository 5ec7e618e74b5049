// The block engine runs the compiled list a block of frames at a time, with
// the same samples as the frame-by-frame walk. It is the runner: it holds a
// plan (engine/block_plan.h, made once off the audio path), binds the
// plan's buffers to one arena, and keeps a decision (engine/block_decision.h,
// made again only when a switch, a setting or the stereo flag it reads
// changes), whose calls it makes. docs/engine.md tells the whole story.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "engine/block_decision.h"
#include "engine/block_index.h"
#include "engine/block_plan.h"
#include "modules/routine_table.h"
#include "network/registers.h"

namespace morvane {

class BlockEngine {
public:
    static constexpr std::int32_t DefaultCapacity = 256;

    using Segment = BlockPlan::Segment;

    // Plans the compiled list and sizes the arena for `capacity` frames.
    // Not on the audio path; the list must not change afterwards.
    void prepare(EngineRegisters& registers, const OperationList& list, std::int32_t capacity = DefaultCapacity);

    // Runs `frames` frames (1..capacity) of the list. `inputRight` may be
    // null without a second input. OUT sums into left()/right(); afterwards
    // registers.stereoSignal is what every frame of the block ended with.
    void run(const float* inputLeft, const float* inputRight, std::int32_t frames);

    const float* left() const { return accumulated_[0]; }
    const float* right() const { return accumulated_[1]; }
    std::int32_t capacity() const { return plan_.capacity; }
    const BlockPlan& plan() const { return plan_; }
    const BlockDecision& decision() const { return decision_; }
    const std::vector<Segment>& segments() const { return plan_.segments; }
    // Triples outside islands that read a pin one frame late.
    std::int32_t lateReaders() const { return plan_.lateReaders(); }
    // Groups of VCFs that run side by side.
    std::int32_t filterGroups() const { return plan_.groups.count(); }
    // Pin buffers, and the rooms of the arena they share.
    std::int32_t pinBuffers() const { return plan_.buffers; }
    std::int32_t bufferRooms() const { return plan_.rooms; }

private:
    using Kind = BlockPlan::Kind;
    using Step = BlockPlan::Step;
    using Call = BlockDecision::Call;

    // A constant buffer's channel bound to its place in the arena.
    struct ConstantFill {
        float* buffer;
        const float* value;
    };
    // What an island's block reads, in one record: the words its frame
    // loop moves, in place of the lookups each frame would repeat, and the
    // plan's and the decision's tables for it.
    struct IslandWords {
        struct Word {
            Pin* pin;
            float* left;
            float* right;
        };
        std::vector<Word> loaded, stored;
        std::vector<Index> storedBuffers;
        std::vector<BlockPlan::Load> lateLoads;  // settled after the block
        const std::vector<Index>* triples = nullptr;
        const BlockDecision::Running* running = nullptr;
        bool callEach = false;
    };

    void bindArena();
    void bindForms();
    void runCalls(const float* inputLeft, const float* inputRight, Index begin, Index frames);
    void runFrameByFrame(Index segment, const float* inputLeft, const float* inputRight, Index begin, Index frames);
    // Parts of the calls above, inlined into them: their own calls would add to the cost.
    [[gnu::always_inline]] inline void runIslandFrames(const IslandWords& words, const BlockDecision::Running& running,
                                                       Index begin, Index frames);
    void runStretches(Index segment, const float* inputLeft, const float* inputRight, Index begin, Index frames);
    [[gnu::always_inline]] inline bool startStretches(Index segment, Index begin, Index frames);
    void walk(const float* inputLeft, const float* inputRight, Index frames);
    void keepStart(Index t, Index begin);
    void settleLateLoads(Index t, Index frames);
    void settleLoad(const BlockPlan::Load& load, Index frames);
    void runBlock(Index t, const float* inputLeft, const float* inputRight, Index begin, Index frames);
    [[gnu::always_inline]] inline void copyLine(Index t, Index begin, Index frames);
    void callOnce(Index t, Index frame, const float* inputLeft, const float* inputRight);
    void freezeTarget(Index t, Index begin, Index frames);
    bool runBlockForm(Index t, Index begin, Index frames);
    BlockIo& blockIo(Index t, Index begin, Index frames, BlockIo& shifted);
    bool runGroup(const BlockPlan::Group& group, Index begin, Index frames);
    // The sums OUT adds to, and the prepared calls' steps, inlined into
    // run(): on a short block their calls cost as much as their work.
    [[gnu::always_inline]] inline void startSums(Index begin, Index frames);
    [[gnu::always_inline]] inline void runForm(Call& call, const float* inputLeft, const float* inputRight, Index begin,
                                               Index frames);
    [[gnu::always_inline]] inline void fillWords(Index t, unsigned rightSlots, Index begin, Index frames);
    void fillSlotsRight(Index t, unsigned rightSlots, Index begin, Index frames);
    [[gnu::always_inline]] inline bool callForm(Index t, BlockForm form, const BlockIo& io);
    [[gnu::always_inline]] inline bool runIn(Pin& target, Index buffer, const float* inputLeft, const float* inputRight,
                                             Index begin, Index frames, bool copyLeft = true);
    [[gnu::always_inline]] inline void runOut(Index t, Index begin, Index frames);
    [[gnu::always_inline]] inline void sumOut(Index t, const Module& module, int i, Index source, bool stereo,
                                              Index begin, Index frames);
    // Each channel of a buffer starts on a cache line, one word before frame
    // 0 in the line ahead of it.
    static constexpr Index Line = 16;  // floats
    float* bufferLeft(Index b) { return buffer_[b]; }
    float* bufferRight(Index b) { return bufferLeft(b) + stride_; }
    // A buffer's right channel is filled only for a reader that can see it:
    // on a mono block most readers take the left alone. One left to its pin
    // is not filled: it stands for the pin's valueRight throughout the block.
    void leaveRightToPin(Index b) { rightIsPins_[b] = Right::Pins; }
    void fillRight(Index b, Index begin, Index frames);
    void fillLoadsRight(Index t, Index begin, Index frames);

    // What every block reads first, the rest after.
    EngineRegisters* registers_ = nullptr;
    float* accumulated_[2] = {nullptr, nullptr};
    std::int32_t rightWritten_ = 0;  // right sums past this word are all zero
    std::size_t stride_ = 0;         // floats from one channel to the next
    Indexed<float*> buffer_;         // per buffer: frame 0 of its left channel, its right a stride on
    // Per buffer. Not a character type, whose stores the compiler would have
    // to assume change any word (the calls' own) under it.
    enum class Right : std::uint8_t { Written, Pins };
    Indexed<Right> rightIsPins_;
    Indexed<ConstantFill> constantFills_;
    BlockDecision decision_;
    BlockPlan plan_;
    Indexed<IslandWords> islandWords_;  // per segment
    Indexed<BlockIo> forms_;            // per triple: its block form's words from frame 0
    std::vector<float> arena_;
};

}  // namespace morvane
