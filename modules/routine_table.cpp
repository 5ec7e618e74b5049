/*
 * Holds the constant table that describes each routine to the engines, and the two ways into it.
 * Lookup by name indexes the table directly, so row order must match the enum, which the
 * compile-time checks enforce. Lookup by function pointer searches the rows and falls back to the
 * Unknown row, so callers get a valid reference either way. The rows are constant and shared, and
 * nothing here changes at run time.
 */
#include "modules/routine_table.h"

#include <iterator>

namespace morvane {
namespace {

// Shared by the Delay and Delay send rows, which loopMain tells apart. As both rows have a loop,
// runsInBlocks is false for both, although Delay has a block form. The loop comes back on slot 4,
// and the record form reads the sends from slot 5.
constexpr LineLoop DelayLoop{delaySendBlock, delayHeldFrames, delayRecordBlock, 4, 5};

// Rows in RoutineName's order; fields left out take RoutineRow's defaults.
constexpr RoutineRow Rows[] = {
    {
        .name = RoutineName::In,
        .label = "IN",
        .walk = inRoutine,
        .role = RoutineRole::Input,
        .stereo = StereoEffect::FromInput,
    },
    {
        .name = RoutineName::Out,
        .label = "OUT",
        .walk = outRoutine,
        .role = RoutineRole::Output,
    },
    {
        .name = RoutineName::ControlSplit,
        .label = "C.Split",
        .walk = controlSplitRoutine,
        .role = RoutineRole::LineCopy,
    },
    {
        .name = RoutineName::AudioSplit,
        .label = "A.Split",
        .walk = audioSplitRoutine,
        .role = RoutineRole::LineCopy,
        .copiesRight = true,
    },
    {
        .name = RoutineName::StereoSplit,
        .label = "St.Split",
        .walk = stereoSplitRoutine,
        .block = stereoSplitBlock,
        .stereo = StereoEffect::Clears,
    },
    {
        .name = RoutineName::StereoReunify,
        .label = "St.Reunify",
        .walk = stereoReunifyRoutine,
        .block = stereoReunifyBlock,
        .stereo = StereoEffect::FromTag,
        .keepsState = true,
    },
    {
        .name = RoutineName::Convert,
        .label = "Convert",
        .walk = convertRoutine,
        .block = convertBlock,
    },
    {
        .name = RoutineName::Vca,
        .label = "VCA",
        .walk = vcaRoutine,
        .block = vcaBlock,
        .stereo = StereoEffect::BySwitch,
        .stereoSwitch = 4,
        .keepsState = true,
    },
    {
        .name = RoutineName::ControlMixer,
        .label = "C.Mixer",
        .walk = controlMixerRoutine,
        .block = controlMixerBlock,
        .keepsState = true,
    },
    {
        .name = RoutineName::ControlAdjust,
        .label = "C.Adjust",
        .walk = controlAdjustRoutine,
        .block = controlAdjustBlock,
        .keepsState = true,
    },
    {.name = RoutineName::Vcf,
     .label = "VCF",
     .walk = vcfRoutine,
     .block = vcfBlock,
     .keepsState = true,
     .readsLeft = 0x0D,
     .readsRight = 0x01,
     .group = vcfBlocks,
     .grouped = 0x01,
     .groupedIfLinked = 0x0C},
    {.name = RoutineName::EnvelopeFollower,
     .label = "Env.Fol.",
     .walk = envelopeFollowerRoutine,
     .block = envelopeFollowerBlock,
     .keepsState = true,
     .readsLeft = 0x01,
     .readsRight = 0x01},
    {
        .name = RoutineName::Glide,
        .label = "Glide",
        .walk = glideRoutine,
        .block = glideBlock,
        .keepsState = true,
    },
    {
        .name = RoutineName::Adsr,
        .label = "ADSR",
        .walk = adsrRoutine,
        .block = adsrBlock,
        .keepsState = true,
    },
    {
        .name = RoutineName::Lfo,
        .label = "LFO",
        .walk = lfoRoutine,
        .block = lfoBlock,
        .keepsState = true,
    },
    {.name = RoutineName::Delay,
     .label = "Delay",
     .walk = delayRoutine,
     .block = delayBlock,
     .keepsState = true,
     .readsLeft = 0x1D,
     .readsRight = 0x11,
     .linkedOnly = 0x0C,
     .monoLeavesRight = true,
     .loop = &DelayLoop,
     .loopMain = true},
    {.name = RoutineName::DelaySend,
     .label = "Delay send",
     .walk = delaySendRoutine,
     .keepsState = true,
     .loop = &DelayLoop},
    {
        .name = RoutineName::Unknown,
        .label = "?",
        .keepsState = true,
    },
};
// Unknown must stay the last enumerator: its value plus one is the row count, so a name added
// before it without a row stops the build.
static_assert(std::size(Rows) == static_cast<std::size_t>(RoutineName::Unknown) + 1);

// The count alone would let two swapped rows through, and lookup by name would then return the
// wrong one.
constexpr bool inOrder() {
    for (std::size_t k = 0; k < std::size(Rows); ++k) {
        if (Rows[k].name != static_cast<RoutineName>(k)) return false;
    }
    return true;
}
static_assert(inOrder(), "the rows follow RoutineName");

}  // namespace

// No range check: the name must be one of the enumerators.
const RoutineRow& routineRow(RoutineName name) { return Rows[static_cast<std::size_t>(name)]; }

const RoutineRow& routineRow(ModuleRoutine routine) {
    for (const RoutineRow& row : Rows) {
        // A null routine equals only the Unknown row's empty walk; the name test skips that row,
        // and the search ends in the same fallback.
        if (row.walk == routine && row.name != RoutineName::Unknown) return row;
    }
    // This row has no block form and a plain role, so runsInBlocks refuses it, and it counts as
    // keeping state.
    return routineRow(RoutineName::Unknown);
}

}  // namespace morvane
