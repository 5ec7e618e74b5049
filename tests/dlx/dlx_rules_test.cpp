// The design rules: every command that opens a design gives the same
// warnings, with the JSON path of the value at fault, and writes the design
// as it is; check --strict turns a warning into a failure.
#include <gtest/gtest.h>

#include "tests/dlx/design_traps.h"
#include "tests/dlx/tool_harness.h"

namespace morvane::dlx::test {
namespace {

// The warning line the commands print for the trap.
bool warns(const std::string& err, const DesignTrap& trap, const char* path = nullptr) {
    const std::string start = std::string("dlx: warning: ") + (path ? path : trap.path) + ": ";
    std::size_t at = 0;
    while ((at = err.find(start, at)) != std::string::npos) {
        const std::size_t end = err.find('\n', at);
        if (err.substr(at, end - at).find(trap.warning) != std::string::npos) return true;
        at = end;
    }
    return false;
}

class DlxDesignRules : public ::testing::TestWithParam<DesignTrap> {};

TEST_P(DlxDesignRules, CheckBuildInfoAndTheBuiltFileAllWarnAndStrictFails) {
    const DesignTrap& trap = GetParam();
    const std::string design = trapFile(trap);
    TempDir dir;
    const fs::path built = dir / "trap.dlX";

    RunResult check = runDlx({"check", design});
    EXPECT_EQ(check.status, 0) << check.err;
    EXPECT_TRUE(warns(check.err, trap)) << check.err;
    EXPECT_NE(check.out.find(": ok ("), std::string::npos) << check.out;

    RunResult strict = runDlx({"check", "--strict", design});
    EXPECT_EQ(strict.status, 1);
    EXPECT_TRUE(warns(strict.err, trap)) << strict.err;
    EXPECT_NE(strict.err.find("--strict fails on any"), std::string::npos) << strict.err;
    EXPECT_EQ(strict.out, "");

    RunResult info = runDlx({"info", design});
    EXPECT_EQ(info.status, 0) << info.err;
    EXPECT_TRUE(warns(info.err, trap)) << info.err;

    RunResult build = runDlx({"build", design, "-o", built.string()});
    EXPECT_EQ(build.status, 0) << build.err;
    EXPECT_TRUE(warns(build.err, trap)) << build.err;
    ASSERT_TRUE(fs::exists(built));

    // The warnings leave the file as it is: the same bytes as a build
    // that does not look.
    const fs::path unchecked = dir / "unchecked.dlX";
    ASSERT_EQ(runDlx({"build", "--no-check", design, "-o", unchecked.string()}).status, 0);
    EXPECT_EQ(readBytes(built), readBytes(unchecked));

    // The DLX file warns the same, but for typed texts it does not keep.
    RunResult fromDlx = runDlx({"check", "--strict", built.string()});
    if (trap.jsonOnly) {
        EXPECT_FALSE(warns(fromDlx.err, trap)) << fromDlx.err;
    } else {
        EXPECT_EQ(fromDlx.status, 1);
        EXPECT_TRUE(warns(fromDlx.err, trap, trap.dlxPath)) << fromDlx.err;
    }
}

INSTANTIATE_TEST_SUITE_P(Traps, DlxDesignRules, ::testing::ValuesIn(designTraps()),
                         [](const ::testing::TestParamInfo<DesignTrap>& param) { return trapName(param.param); });

TEST(DlxDesignRules, AWellMadeDesignPassesStrict) {
    for (const char* name : {"tremolo", "stereo", "sweep"}) {
        RunResult run = runDlx({"check", "--strict", example(name)});
        EXPECT_EQ(run.status, 0) << name << ": " << run.err;
        EXPECT_EQ(run.err, "") << name;
    }
}

// Typed entry reads the number in the parameter's own unit: another unit,
// or a fraction on a percent parameter, is said; the value is stored as
// the plug-in reads it.
TEST(DlxDesignRules, RenderSaysWhenATypedUnitIsNotTheParameters) {
    struct Case {
        const char* set;
        const char* shown;
        const char* warning;  // empty: none
    };
    const std::vector<Case> cases = {
        {"Time=0.25s", "Time = 0.2 ms", "--set Time=0.25s: the unit \"s\" is not this parameter's (ms)"},
        {"Feedback=0.6", "Feedback = 0.600 %", "--set Feedback=0.6: a percent parameter reads it as 0.6 %"},
        {"Time=250 ms", "Time = 250.0 ms", ""},
        {"Feedback=60%", "Feedback = 60.000 %", ""},
        {"Echo Level=-6 db", "Echo Level = -6.0 db", ""},
        {"Dry=Off", "Dry = Off", ""},
    };
    TempDir dir;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.set);
        RunResult run = runDlx({"render", example("echo"), "--signal", "impulse", "--length", "0.05", "--set",
                                c.set, "-o", (dir / "out.wav").string()});
        EXPECT_EQ(run.status, 0) << run.err;
        EXPECT_NE(run.out.find(c.shown), std::string::npos) << run.out;
        if (*c.warning) {
            EXPECT_NE(run.err.find(std::string("dlx: warning: ") + c.warning), std::string::npos) << run.err;
        } else {
            EXPECT_EQ(run.err.find("--set"), std::string::npos) << run.err;
        }
    }
}

}  // namespace
}  // namespace morvane::dlx::test
