// The named programs of a JSON design reach a host: dlx install and dlx
// bank write the bank, and the installed plug-in shows the programs with the
// values render would give them.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "formats/vst2/vst2.h"
#include "hosts/vst_host.h"
#include "tests/dlx/tool_harness.h"

namespace morvane::dlx::test {
namespace {

using nlohmann::json;

json readJson(const fs::path& path) { return json::parse(readText(path)); }

// Texts are read into a host's generous buffer; the bound is the buffer
// these tests have always given.
std::string text(host::Plugin& plugin, std::int32_t opcode, std::int32_t index = 0) {
    return plugin.text(opcode, index, 128);
}

int parameterIndex(host::Plugin& plugin, const std::string& name) {
    for (int i = 0; i < plugin.parameterCount(); ++i) {
        if (text(plugin, effGetParamName, i) == name) return i;
    }
    return -1;
}

TEST(DlxBank, InstalledProgramsReachTheHostWithTheirNamesAndValues) {
    TempDir dir;
    const fs::path folder = dir / "vst";
    RunResult run = runDlx({"install", example("programs"), "--name", "Bank", "--dir", folder});
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.err, "");
    EXPECT_NE(run.out.find("4 named programs in " + (folder / "Bank.fxb").string()), std::string::npos) << run.out;

    // dlx bank writes the same bank, beside the design unless told otherwise.
    fs::copy_file(example("programs"), dir / "filters.json");
    ASSERT_EQ(runDlx({"bank", dir / "filters.json"}).status, 0);
    EXPECT_EQ(readBytes(dir / "filters.fxb"), readBytes(folder / "Bank.fxb"));
    ASSERT_EQ(runDlx({"bank", example("programs"), "-o", dir / "other.fxb"}).status, 0);
    EXPECT_EQ(readBytes(dir / "other.fxb"), readBytes(folder / "Bank.fxb"));

    const json design = readJson(example("programs"));
    {
        const std::string library = (folder / "Bank.so").string();
        host::Plugin fx(library, vstHost, {"VSTPluginMain"});
        // Typed values are converted by the plug-in's own text entry, on an
        // instance of its own.
        host::Plugin typing(library, vstHost, {"VSTPluginMain"});
        ASSERT_EQ(fx.programCount(), static_cast<int>(design["programs"].size()));
        for (std::size_t k = 0; k < design["programs"].size(); ++k) {
            const json& program = design["programs"][k];
            SCOPED_TRACE(program["name"].get<std::string>());
            EXPECT_EQ(text(fx, effGetProgramNameIndexed, static_cast<std::int32_t>(k)), program["name"]);
            fx.dispatch(effSetProgram, 0, static_cast<std::intptr_t>(k));
            EXPECT_EQ(text(fx, effGetProgramName), program["name"]);
            for (const auto& [name, value] : program["values"].items()) {
                SCOPED_TRACE(name);
                const int index = parameterIndex(fx, name);
                ASSERT_GE(index, 0);
                const json& parameter = design["parameters"][static_cast<std::size_t>(index)];
                if (parameter.contains("entries")) {
                    EXPECT_EQ(text(fx, effGetParamDisplay, index), value.get<std::string>());
                } else {
                    std::string typed = value.get<std::string>();
                    ASSERT_EQ(typing.dispatch(effString2Parameter, index, 0, typed.data()), 1);
                    EXPECT_EQ(fx.parameter(index), typing.parameter(index));
                }
            }
        }
    }

    // A design without programs under the same name takes the old bank away:
    // it would not fit the new design.
    ASSERT_EQ(runDlx({"install", example("echo"), "--name", "Bank", "--dir", folder, "--force"}).status, 0);
    EXPECT_FALSE(fs::exists(folder / "Bank.fxb"));
}

TEST(DlxBank, RefusesWhatNoBankCanHold) {
    TempDir dir;
    json outOfRange = readJson(example("programs"));
    outOfRange["programs"][1]["values"]["Level"] = 2.0;
    writeText(dir / "range.json", outOfRange.dump());
    const struct {
        const char* name;
        std::vector<std::string> arguments;
        std::string error;
    } rows[] = {
        {"no programs",
         {"bank", example("echo"), "-o", dir / "echo.fxb"},
         "dlx: " + example("echo") + ": the design names no programs (a \"programs\" list in the JSON)\n"},
        {"value outside the range",
         {"bank", dir / "range.json"},
         "dlx: program 1, Level: 2.000000 is outside -1 to 1, which a program bank cannot hold\n"},
        {"install, same",
         {"install", dir / "range.json", "--name", "x", "--dir", dir / "vst"},
         "dlx: program 1, Level: 2.000000 is outside -1 to 1, which a program bank cannot hold\n"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        RunResult run = runDlx(row.arguments);
        EXPECT_EQ(run.status, 1);
        EXPECT_EQ(run.err, row.error);
    }
    EXPECT_FALSE(fs::exists(dir / "echo.fxb"));
    EXPECT_FALSE(fs::exists(dir / "range.fxb"));
    EXPECT_FALSE(fs::exists(dir / "vst" / "x.so"));
}

}  // namespace
}  // namespace morvane::dlx::test
