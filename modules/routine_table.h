// What the engines may ask of each routine, in one table: the compiler
// emits a routine by its name here, and the block engine plans and runs a
// triple by its row alone, so that what a module reads, keeps and changes
// is said beside the module, once, and not guessed from its pointer.
//
// The walk's routine is the reference; a row's block form, where it has
// one, gives the same words over a block of frames.
#pragma once

#include <cstdint>

#include "modules/routines.h"

namespace morvane {

enum class RoutineName : std::uint8_t {
    In,
    Out,
    ControlSplit,
    AudioSplit,
    StereoSplit,
    StereoReunify,
    Convert,
    Vca,
    ControlMixer,
    ControlAdjust,
    Vcf,
    EnvelopeFollower,
    Glide,
    Adsr,
    Lfo,
    Delay,
    DelaySend,
    Unknown,  // a routine the table does not hold: the walk alone serves it
};

// What a triple is to the block engine besides its arithmetic.
enum class RoutineRole : std::uint8_t {
    Plain,
    Input,     // IN: copies the host's input, and mutes a branch by its switch
    Output,    // OUT: reads only the input its triple serves, adds to the sums
    LineCopy,  // a line split: copies its input, and mutes a branch by its switch
};

// How a triple leaves the stereo flag for the triples after it.
enum class StereoEffect : std::uint8_t {
    Keeps,
    FromInput,  // whether the host's input is stereo
    Clears,
    FromTag,   // stereo where the triple's tag is not 0
    BySwitch,  // stereo where `stereoSwitch` is on, else kept
};

// A delay whose Send comes back to its Return: how the block engine runs
// the loop a stretch at a time (see routines.h for each form).
struct LineLoop {
    std::int32_t (*send)(Module&, Pin&, const BlockIo&, float*, float*);
    std::int32_t (*heldFrames)(const Module&, bool stereo);
    BlockForm record;
    int returnSlot;  // the pin the loop comes back on
    int sendSlot;    // the slot the record form reads the sends from
};

struct RoutineRow {
    RoutineName name = RoutineName::Unknown;
    const char* label = "?";  // for dlx info and test output
    ModuleRoutine walk = nullptr;
    BlockForm block = nullptr;  // nullptr: the engine copies (line splits) or walks it
    RoutineRole role = RoutineRole::Plain;
    StereoEffect stereo = StereoEffect::Keeps;
    int stereoSwitch = 0;  // for StereoEffect::BySwitch
    // Its module keeps state from one of its triples to the next, so they
    // share their frames.
    bool keepsState = false;
    // A line copy that carries the right words too, on a stereo frame.
    bool copiesRight = false;
    // The pin slots the block form reads (bit n: slot n), left and right;
    // `linkedOnly` of them count only where linked, their held words
    // staying as they are otherwise.
    std::uint8_t readsLeft = 0xFF;
    std::uint8_t readsRight = 0xFF;
    std::uint8_t linkedOnly = 0;
    // Mono, the block form leaves the right words alone (nobody reads them)
    // and reads none.
    bool monoLeavesRight = false;
    // Several such triples run side by side in one call, where `grouped`
    // slots (and `groupedIfLinked` ones that are linked) come from a writer.
    bool (*group)(Module* const* modules, Pin* const* targets, const BlockIo* const* ios, int count) = nullptr;
    std::uint8_t grouped = 0;
    std::uint8_t groupedIfLinked = 0;
    // A delay: its main triple (`loopMain`) or its Send.
    const LineLoop* loop = nullptr;
    bool loopMain = false;
};

// The row of a routine; a row with RoutineName::Unknown for one the table
// does not hold.
const RoutineRow& routineRow(ModuleRoutine routine);
const RoutineRow& routineRow(RoutineName name);
inline ModuleRoutine routineNamed(RoutineName name) { return routineRow(name).walk; }

// Runs a block at a time on its own: a block form or a line copy, outside a
// delay's loop.
inline bool runsInBlocks(const RoutineRow& row) {
    return (row.block != nullptr || row.role == RoutineRole::LineCopy) && row.loop == nullptr;
}
// Mutes the branch behind it by the switch its tag names.
inline bool mutesBranch(const RoutineRow& row) {
    return row.role == RoutineRole::Input || row.role == RoutineRole::LineCopy;
}

}  // namespace morvane
