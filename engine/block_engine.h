// The block engine runs the compiled list a block of frames at a time, with
// the same samples as the frame-by-frame walk: a plan made once off the
// audio path (which triples run over a block, which frame by frame, in
// what order, over which buffers), a decision made again only when a
// switch, a setting or the stereo flag it reads changes (mutes, each
// triple's stereo flag, the calls for the block's first frame), and the
// runner, which makes those calls. docs/engine.md tells the whole story.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "modules/routine_table.h"
#include "network/registers.h"

namespace morvane {

class BlockEngine {
public:
    static constexpr std::int32_t DefaultCapacity = 256;

    // Triples run one after the other, each over the block, or (perFrame)
    // together frame by frame.
    struct Segment {
        std::vector<std::int32_t> triples;  // in the order they run
        bool perFrame;
        bool stretched = false;  // a delay's loop: together, a stretch at a time
    };

    // Plans the compiled list and sizes the arena for `capacity` frames.
    // Not on the audio path; the list must not change afterwards.
    void prepare(EngineRegisters& registers, const OperationList& list, std::int32_t capacity = DefaultCapacity);

    // Runs `frames` frames (1..capacity) of the list. `inputRight` may be
    // null without a second input. OUT sums into left()/right(); afterwards
    // registers.stereoSignal is what every frame of the block ended with.
    void run(const float* inputLeft, const float* inputRight, std::int32_t frames);

    const float* left() const { return accumulated_[0]; }
    const float* right() const { return accumulated_[1]; }
    std::int32_t capacity() const { return capacity_; }
    const std::vector<Segment>& segments() const { return segments_; }
    // Triples outside islands that read a pin one frame late.
    std::int32_t lateReaders() const;
    // Groups of VCFs that run side by side.
    std::int32_t filterGroups() const { return static_cast<std::int32_t>(groups_.size()); }
    // Pin buffers, and the rooms of the arena they share.
    std::int32_t pinBuffers() const { return static_cast<std::int32_t>(bufferPin_.size()); }
    std::int32_t bufferRooms() const { return rooms_; }

private:
    // How a triple runs over a block outside the islands.
    enum class Kind : std::uint8_t {
        Walk,      // its routine, frame by frame
        In,        // copies the host's input
        Out,       // adds to the sums
        LineCopy,  // copies its input's buffer
        Form,      // its row's block form
    };
    enum class State : std::uint8_t { Run, Muted, Skipped };  // this block's lot of each triple

    struct Step {
        const Operation* op = nullptr;
        const RoutineRow* row = nullptr;  // what the engine may ask of its routine
        Kind kind = Kind::Walk;
        std::int32_t target = -1;    // buffer of the target pin
        std::int32_t firstLoad = 0;  // into loads_
        std::int32_t loadCount = 0;
        std::int32_t source = -1;  // buffer of input pin 0 for the line splits, -1: none
        std::int32_t slots[8] = {-1, -1, -1, -1,
                                 -1, -1, -1, -1};  // buffer of each pin slot read from another segment, -1: none
        std::uint8_t late = 0;                     // bit per slot: its buffer is read one frame late
        bool store = false;                        // the target's buffer is read outside the triple's island
        bool keepsStart = false;                   // ... and read one frame late: the word before frame 0 is needed
        // A block form's words as a block from frame 0 reads them, made once.
        BlockIo io{};
        std::int32_t firstConstant = 0;  // into constantFills_: the buffers of constant pin values the form reads
        std::int32_t constantCount = 0;
        std::uint8_t rightSlots = 0;  // slots whose right words come from a writer's buffer
        std::int32_t group = -1;      // the first member of a group: its index in groups_, else -1
    };
    // VCFs that run side by side, consecutive in their segment.
    struct Group {
        std::int32_t members[MaxVcfGroup];
        int count;
    };
    struct Load {
        Pin* pin;
        std::int32_t buffer;
        std::int32_t late;  // 1: the value of the frame before
    };
    struct ConstantFill {
        float* buffer;
        const float* value;
    };
    // What a block from its first frame does for a segment or a triple
    // under the decision in force, laid out when decide() runs: run() walks
    // these while no word decide() reads has changed.
    struct Call {
        enum class Does : std::uint8_t { Group, Island, Stretches, Freeze, In, Out, Form, Block };
        Does does;
        bool keepsStart;
        bool grouped;             // a member of the group whose call comes first
        std::uint8_t rightSlots;  // slots whose right words the form reads
        // A form's slots that read the host's left input in place of IN's
        // buffer; on IN's own call, not 0 where no one reads that buffer.
        std::uint8_t fromInput;
        std::int32_t index;  // the group, the island's segment, else the triple
        BlockForm form;
        BlockIo io;  // the form's words, with the decided flags
    };

    // prepare()'s steps, in order.
    struct Graph;
    void planPins(Graph& g);
    void planDependencies(Graph& g);
    void planComponents(Graph& g);
    void planStretches(Graph& g);
    static bool joinsAGroup(const Graph& g, std::int32_t component);
    void planOrder(Graph& g);
    void planBuffers(Graph& g);
    void planReads(Graph& g);
    void planIslands();
    void planDecisionWords(Graph& g);
    void planArena(Graph& g);
    std::vector<std::int32_t> planRooms(std::int32_t buffers) const;
    void planForms();
    // Which triples run and what stereo flag each sees, for a frame that
    // starts with `stereo`, and the calls for a block from frame `first`;
    // returns the flag at the end of the frame.
    bool decide(bool stereo, std::int32_t first);
    // decide() walks the list again only when a word it reads has changed;
    // the calls are laid out again for another first frame. Both inlined
    // into run(): on a short block their calls cost as much as their work.
    [[gnu::always_inline]] inline bool decideOnce(bool stereo, std::int32_t first);
    [[gnu::always_inline]] inline void startSums(std::int32_t begin, std::int32_t frames);
    void runCalls(const float* inputLeft, const float* inputRight, std::int32_t begin, std::int32_t frames);
    void runFrameByFrame(std::size_t segment, const float* inputLeft, const float* inputRight, std::int32_t begin,
                         std::int32_t frames);
    void runStretches(std::size_t segment, const float* inputLeft, const float* inputRight, std::int32_t begin,
                      std::int32_t frames);
    void walk(const float* inputLeft, const float* inputRight, std::int32_t frames);
    void keepStart(std::int32_t t, std::int32_t begin);
    void settleLateLoads(std::int32_t t, std::int32_t frames);
    void runBlock(std::int32_t t, const float* inputLeft, const float* inputRight, std::int32_t begin,
                  std::int32_t frames);
    void callOnce(std::int32_t t, std::int32_t frame, const float* inputLeft, const float* inputRight);
    void freezeTarget(std::int32_t t, std::int32_t begin, std::int32_t frames);
    // Each channel of a buffer starts on a cache line, one word before frame
    // 0 in the line ahead of it.
    static constexpr std::int32_t Line = 16;  // floats
    float* bufferLeft(std::int32_t b) { return buffer_[static_cast<std::size_t>(b)]; }
    float* bufferRight(std::int32_t b) { return bufferLeft(b) + stride_; }
    bool runBlockForm(std::int32_t t, std::int32_t begin, std::int32_t frames);
    BlockIo& blockIo(std::int32_t t, std::int32_t begin, std::int32_t frames, BlockIo& shifted);
    bool runGroup(const Group& group, std::int32_t begin, std::int32_t frames);
    // The prepared calls' steps, inlined into run(): their own calls cost
    // as much as the little they do on a short block.
    [[gnu::always_inline]] inline void fillWords(std::int32_t t, unsigned rightSlots, std::int32_t begin,
                                                 std::int32_t frames);
    [[gnu::always_inline]] inline bool callForm(std::int32_t t, BlockForm form, const BlockIo& io);
    [[gnu::always_inline]] inline bool runIn(std::int32_t t, const float* inputLeft, const float* inputRight,
                                             std::int32_t begin, std::int32_t frames, bool copyLeft = true);
    [[gnu::always_inline]] inline void runOut(std::int32_t t, std::int32_t begin, std::int32_t frames);
    void layOutCalls(std::int32_t first);
    void readInputInPlace(std::int32_t first);
    // A buffer's right channel is filled only for a reader that can see it:
    // on a mono block most readers take the left alone. One left to its pin
    // is not filled: it stands for the pin's valueRight throughout the block.
    void leaveRightToPin(std::int32_t b) { rightIsPins_[static_cast<std::size_t>(b)] = Right::Pins; }
    void fillRight(std::int32_t b, std::int32_t begin, std::int32_t frames);
    void fillLoadsRight(std::int32_t t, std::int32_t begin, std::int32_t frames);

    EngineRegisters* registers_ = nullptr;
    const OperationList* list_ = nullptr;
    std::vector<Step> steps_;
    std::vector<Load> loads_;
    std::vector<ConstantFill> constantFills_;
    std::vector<Segment> segments_;
    std::vector<Group> groups_;
    std::vector<State> state_;
    std::vector<std::uint8_t> inIsland_;  // per triple
    // Per segment (empty for block segments): the pins an island reads from
    // other segments, the triples whose targets others read, and the
    // running members as decide() last found them (room reserved by prepare()).
    struct Island {
        std::vector<Load> loads;
        std::vector<std::int32_t> stores;
        std::vector<std::int32_t> running;
        // The running members with the stereo flag each sees, laid out by
        // decide(), and the words the frame loop moves, laid out by prepare().
        struct Member {
            const Operation* op;
            bool stereo;
        };
        struct Word {
            Pin* pin;
            float* left;
            float* right;
        };
        std::vector<Member> members;
        std::vector<Word> loaded, stored;
        // Each member loads its pins and talks to the engine registers on
        // its own: the island holds IN or OUT, or reads a pin both before and
        // after its writer in the list.
        bool callEach = false;
        // A stretched segment's triples as the walk runs them, for a block in
        // which not all of them run.
        std::vector<std::int32_t> inListOrder;
    };
    std::vector<Island> islands_;
    std::vector<Call> calls_;         // room reserved by prepare()
    std::vector<std::int32_t> call_;  // per triple: its call, -1: none
    std::int32_t laidOutFrom_ = 0;    // the first frame the calls were laid out for
    std::int32_t blockRuns_ = 0;      // triples decide() let run outside islands
    bool stereoOut_ = false;          // an OUT triple sees a stereo signal this block
    std::int32_t firstOut_ = -1;      // the OUT triple that starts this block's sums, -1: zeros do
    // The words decide() reads (switches and settings of the modules that
    // can mute or set the flag), their values when it last ran, and what it
    // then found.
    struct Decided {
        struct Switch {
            const std::uint8_t* word;
            std::uint32_t value;
        };
        struct Setting {
            const float* word;
            std::uint32_t value;
        };
        std::vector<Switch> switches;  // each word once
        std::vector<Setting> settings;
        bool valid = false;
        bool stereoIn = false;
        bool stereoInput = false;
        bool stereoOut = false;
        std::int32_t firstOut = -1;
    };
    Decided decided_;
    std::int32_t rightWritten_ = 0;  // right sums past this word are all zero
    std::vector<std::uint8_t> stereoBefore_;
    // Per buffer. Not a character type, whose stores the compiler would have
    // to assume change any word (the calls' own) under it.
    enum class Right : std::uint8_t { Written, Pins };
    std::vector<Right> rightIsPins_;
    std::vector<const Pin*> bufferPin_;  // per buffer: the pin it carries
    std::vector<float> arena_;
    std::vector<float*> buffer_;  // per buffer: frame 0 of its left channel, its right a stride on
    std::int32_t rooms_ = 0;      // pin buffers' rooms in the arena
    std::size_t stride_ = 0;      // floats from one channel to the next
    float* accumulated_[2] = {nullptr, nullptr};
    std::int32_t constantBuffers_ = 0;  // first of eight buffers holding unwritten pins' values
    std::int32_t capacity_ = 0;
};

}  // namespace morvane
