// What the block engine works out once, off the audio path, about a
// compiled list: which triples run over a block and which frame by frame,
// in what order and groups, over which numbered buffers and rooms, reading
// what from whom and how late. Plain data: buffer and triple numbers,
// counts and flags, and pointers only into the list's own operations, pins
// and modules, which outlive it. The runner binds the buffer numbers to its
// arena when it is made, so a plan can be copied and looked at on its own.
#pragma once

#include <cstdint>
#include <unordered_map>
#include <vector>

#include "engine/block_index.h"
#include "modules/routine_table.h"
#include "network/registers.h"

namespace morvane {

struct BlockPlan {
    // How a triple runs over a block outside the islands.
    enum class Kind : std::uint8_t {
        Walk,      // its routine, frame by frame
        In,        // copies the host's input
        Out,       // adds to the sums
        LineCopy,  // copies its input's buffer
        Form,      // its row's block form
    };

    // Triples run one after the other, each over the block, or (perFrame)
    // together frame by frame.
    struct Segment {
        std::vector<Index> triples;  // in the order they run
        bool perFrame;
        bool stretched = false;  // a delay's loop: together, a stretch at a time
    };

    // A pin read from another segment's buffer.
    struct Load {
        Pin* pin;
        Index buffer;
        std::int32_t late;  // 1: the value of the frame before
    };

    // A channel of a constant buffer a block form reads, and the pin word
    // it repeats.
    struct ConstantFill {
        Index buffer;
        bool right;
        const float* value;
    };

    struct Step {
        const Operation* op = nullptr;
        const RoutineRow* row = nullptr;  // what the engine may ask of its routine
        Kind kind = Kind::Walk;
        Index target = -1;    // buffer of the target pin
        Index firstLoad = 0;  // into loads
        Index loadCount = 0;
        Index source = -1;  // buffer of input pin 0 for the line splits, of OUT's input; -1: none
        Index slots[8] = {-1, -1, -1, -1, -1, -1, -1, -1};  // buffer of each slot read from another segment
        std::uint8_t late = 0;                              // bit per slot: its buffer is read one frame late
        bool store = false;                                 // the target's buffer is read outside the triple's island
        bool keepsStart = false;  // ... and read one frame late: the word before frame 0 is needed
        Index firstConstant = 0;  // into constantFills: the constant buffers the form reads
        Index constantCount = 0;
        std::uint8_t rightSlots = 0;  // slots whose right words come from a writer's buffer
        Index group = -1;             // the first member of a group: its index in groups, else -1
    };

    // VCFs that run side by side, consecutive in their segment.
    struct Group {
        Index members[MaxVcfGroup];
        int count;
    };

    // Per segment (empty for block segments): the pins an island reads
    // from other segments, and the triples whose targets others read.
    struct Island {
        std::vector<Load> loads;
        std::vector<Index> stores;
        // Each member loads its pins and talks to the engine registers on
        // its own: the island holds IN or OUT, or reads a pin both before and
        // after its writer in the list.
        bool callEach = false;
        // A stretched segment's triples as the walk runs them, for a block in
        // which not all of them run.
        std::vector<Index> inListOrder;
    };

    // What the runner reads on every block first, the rest after.
    Index capacity = 0;   // frames a block holds
    Indexed<Step> steps;  // per triple
    Indexed<const Pin*> bufferPin;  // per pin buffer: the pin it carries
    Indexed<Load> loads;
    Indexed<Segment> segments;
    Indexed<Group> groups;
    Indexed<Island> islands;         // per segment
    Indexed<std::uint8_t> inIsland;  // per triple
    const OperationList* list = nullptr;
    Indexed<ConstantFill> constantFills;
    // The words the decision reads: switches (each once) and settings of
    // the triples that can mute a branch or set the stereo flag.
    std::vector<const std::uint8_t*> switches;
    std::vector<const float*> settings;
    // Pin buffers, numbered by their first writer; then the sums and eight
    // constant buffers, one per slot.
    Index buffers = 0;
    Index rooms = 0;
    Indexed<Index> room;  // per pin buffer: its room of the arena

    Index sums() const { return buffers; }
    Index constantBuffer(int slot) const { return buffers + 1 + slot; }
    Index allBuffers() const { return buffers + 9; }
    // The room of any buffer: the sums and the constant buffers after the shared ones.
    Index roomOf(Index b) const { return b < buffers ? room[b] : rooms + (b - buffers); }
    // An island's triples in the order its frame loop runs them.
    const std::vector<Index>& islandOrder(Index segment) const {
        return segments[segment].stretched ? islands[segment].inListOrder : segments[segment].triples;
    }
    // Triples outside islands that read a pin one frame late.
    Index lateReaders() const;
};

// Plans the first `triples` triples of `list` for blocks of up to
// `capacity` frames.
BlockPlan makeBlockPlan(const OperationList& list, Index triples, Index capacity);

}  // namespace morvane
