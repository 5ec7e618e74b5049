// Inputs the fuzzers of the dlx readers found faults with
// (tests/fixtures/fuzz/READER/), kept so that the faults stay mended: each
// goes through the reader it broke and must come back refused with its
// reason as a ToolError, the one exception dlx reports as a user's fault,
// and through dlx itself as one line naming the file.
#include <gtest/gtest.h>

#include "dlx/audio.h"
#include "dlx/design_json.h"
#include "dlx/tool_error.h"
#include "tests/dlx/tool_harness.h"

namespace morvane::dlx::test {
namespace {

const fs::path Findings = fs::path(MORVANE_EXAMPLES_DIR) / ".." / "tests" / "fixtures" / "fuzz";

TEST(FuzzFindings, EachInputIsRefusedWithItsReason) {
    struct Case {
        const char* reader;
        const char* file;
        const char* message;
    };
    const Case cases[] = {
        {"json", "number-overflow.json", "/programs: 1e400 is beyond the range of any number"},
        // The reader from memory once read no bytes from a null pointer.
        {"audio", "empty.wav", "cannot read audio file"},
    };
    TempDir dir;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        const fs::path path = Findings / c.reader / c.file;
        ASSERT_TRUE(fs::exists(path));
        const std::vector<std::uint8_t> bytes = readBytes(path);
        const bool json = std::string(c.reader) == "json";
        try {
            if (json) {
                buildDesignFromText(std::string(bytes.begin(), bytes.end()));
            } else {
                readAudioBytes(bytes.data(), bytes.size(), c.file);
            }
            ADD_FAILURE() << "taken";
        } catch (const ToolError& error) {
            EXPECT_NE(std::string(error.what()).find(c.message), std::string::npos) << error.what();
        }
        const RunResult run = json ? runDlx({"check", path.string()})
                                   : runDlx({"render", example("echo"), "-i", path.string(), "-o", dir / "out.wav"});
        EXPECT_EQ(run.status, 1);
        EXPECT_EQ(std::count(run.err.begin(), run.err.end(), '\n'), 1) << run.err;
        EXPECT_NE(run.err.find(c.file), std::string::npos) << run.err;
        EXPECT_NE(run.err.find(c.message), std::string::npos) << run.err;
    }
}

}  // namespace
}  // namespace morvane::dlx::test
