// The routine table: the engines find each routine's row by its pointer, so
// a row holding another's routine would hand the block engine the wrong
// knowledge without any sound test pointing at the table.
#include <gtest/gtest.h>

#include <cstdint>
#include <set>
#include <string>

#include "modules/routine_table.h"

namespace morvane {
namespace {

std::int32_t notInTheTable(Module&, Pin&, std::int32_t, std::int32_t next) { return next; }

TEST(RoutineTable, EveryRoutineFindsItsOwnRowUnderItsOwnLabel) {
    std::set<std::string> labels;
    for (int n = 0; n < static_cast<int>(RoutineName::Unknown); ++n) {
        const auto name = static_cast<RoutineName>(n);
        const RoutineRow& row = routineRow(name);
        SCOPED_TRACE(row.label);
        ASSERT_NE(row.walk, nullptr);
        EXPECT_EQ(routineRow(row.walk).name, name);
        EXPECT_TRUE(labels.insert(row.label).second);
        // A form that runs in a delay's loop needs the loop's other forms.
        if (row.loop) {
            EXPECT_TRUE(row.loop->send && row.loop->heldFrames && row.loop->record);
        }
    }
}

TEST(RoutineTable, AnUnknownRoutineIsWalkedAndKeepsItsModulesTriplesTogether) {
    const RoutineRow& row = routineRow(notInTheTable);
    EXPECT_EQ(row.name, RoutineName::Unknown);
    EXPECT_EQ(row.block, nullptr);
    EXPECT_EQ(row.group, nullptr);
    EXPECT_EQ(row.loop, nullptr);
    EXPECT_TRUE(row.keepsState);
    EXPECT_EQ(row.role, RoutineRole::Plain);
}

}  // namespace
}  // namespace morvane
