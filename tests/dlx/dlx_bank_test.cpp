// The named programs of a JSON design reach a host: dlx install and dlx
// bank write the bank, and the installed plug-in shows the programs with the
// values render would give them.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "formats/vst2/vst2.h"
#include "tests/dlx/tool_harness.h"

namespace morvane::dlx::test {
namespace {

using nlohmann::json;

json readJson(const fs::path& path) { return json::parse(readText(path)); }

class LoadedPlugin {
public:
    explicit LoadedPlugin(const fs::path& path) : handle_(dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL)) {}
    ~LoadedPlugin() {
        if (handle_) dlclose(handle_);
    }
    LoadedPlugin(const LoadedPlugin&) = delete;
    LoadedPlugin& operator=(const LoadedPlugin&) = delete;

    AEffect* create() const {
        auto entry = reinterpret_cast<AEffect* (*)(HostCallback)>(dlsym(handle_, "VSTPluginMain"));
        if (!entry) return nullptr;
        return entry([](AEffect*, std::int32_t opcode, std::int32_t, std::intptr_t, void*, float) -> std::intptr_t {
            return opcode == audioMasterVersion ? 2400 : 0;
        });
    }
    bool loaded() const { return handle_ != nullptr; }

private:
    void* handle_;
};

std::string text(AEffect* e, std::int32_t opcode, std::int32_t index = 0) {
    char buffer[128] = {};
    e->dispatcher(e, opcode, index, 0, buffer, 0.0f);
    return buffer;
}

int parameterIndex(AEffect* e, const std::string& name) {
    for (int i = 0; i < e->numParams; ++i) {
        if (text(e, effGetParamName, i) == name) return i;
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
    LoadedPlugin plugin(folder / "Bank.so");
    ASSERT_TRUE(plugin.loaded()) << dlerror();
    AEffect* fx = plugin.create();
    ASSERT_NE(fx, nullptr);
    // Typed values are converted by the plug-in's own text entry, on an
    // instance of its own.
    AEffect* typing = plugin.create();
    ASSERT_NE(typing, nullptr);
    ASSERT_EQ(fx->numPrograms, static_cast<int>(design["programs"].size()));
    for (std::size_t k = 0; k < design["programs"].size(); ++k) {
        const json& program = design["programs"][k];
        SCOPED_TRACE(program["name"].get<std::string>());
        EXPECT_EQ(text(fx, effGetProgramNameIndexed, static_cast<std::int32_t>(k)), program["name"]);
        fx->dispatcher(fx, effSetProgram, 0, static_cast<std::intptr_t>(k), nullptr, 0.0f);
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
                ASSERT_EQ(typing->dispatcher(typing, effString2Parameter, index, 0, typed.data(), 0.0f), 1);
                EXPECT_EQ(fx->getParameter(fx, index), typing->getParameter(typing, index));
            }
        }
    }
    typing->dispatcher(typing, effClose, 0, 0, nullptr, 0.0f);
    fx->dispatcher(fx, effClose, 0, 0, nullptr, 0.0f);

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
