// The program bank beside a design, as a host sees it through the built
// library: a bank that fits gives the programs their names and values, one
// that does not is refused with one message and the design loads as if it
// were not there. The banks are written here byte by byte, apart from the
// plug-in's own writer, so that a fault shared by its reader and writer
// still shows.
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <functional>
#include <limits>
#include <string>
#include <vector>

#include "formats/vst2/vst2.h"
#include "tests/plugin/host/plugin_host.h"
#include "tests/kit/design_builder.h"

namespace morvane::test {
namespace {

namespace fs = std::filesystem;

constexpr std::uint32_t DesignId = 0x4D764274;  // 'MvBt'

// IN -> OUT, four programs, a "Level" parameter on the OUT level (0.25 is
// unity) and a list parameter "Clip" on its soft-clip switch.
std::vector<std::uint8_t> designBytes() {
    DesignBuilder b;
    b.design().effectName = "Bank";
    b.design().uniqueId = DesignId;
    b.design().inputCount = 1;
    b.design().outputCount = 1;
    b.design().programCount = 4;
    const auto in = b.module(ModuleType::In);
    const auto out = b.module(ModuleType::Out);
    b.wire(in, 0, out, 0);
    const auto level = b.parameter("Level", 0.25f);
    b.target(level, out, 0);
    b.param(level).valueKind = 0;
    const auto clip = b.parameter("Clip", 0.0f);
    b.target(clip, out, 8);
    b.param(clip).mode = 3;
    b.param(clip).invertMask = 2;
    b.param(clip).entries = "Hard,Soft";
    b.param(clip).setListBytes({0, 1});
    return b.bytes();
}

struct BankProgram {
    std::string name;
    std::vector<float> values;
};

// A regular parameter bank with every field given.
struct Bank {
    std::string magic = "CcnK";
    std::string kind = "FxBk";
    std::uint32_t version = 1;
    std::uint32_t id = DesignId;
    std::string programKind = "FxCk";
    std::vector<BankProgram> programs{{"Quiet", {0.125f, 0.0f}}, {"Loud and soft", {0.5f, 0.15f}}};

    std::vector<std::uint8_t> bytes() const {
        std::vector<std::uint8_t> out;
        const auto word = [&](std::uint32_t w) {
            for (int shift = 24; shift >= 0; shift -= 8) out.push_back(static_cast<std::uint8_t>(w >> shift));
        };
        const auto text = [&](const std::string& t) { out.insert(out.end(), t.begin(), t.end()); };
        std::size_t rest = 4 * 5 + 128;
        for (const auto& p : programs) rest += 48 + 4 * p.values.size();
        text(magic);
        word(static_cast<std::uint32_t>(rest));
        text(kind);
        word(version);
        word(id);
        word(1);
        word(static_cast<std::uint32_t>(programs.size()));
        out.resize(out.size() + 128, 0);
        for (const auto& p : programs) {
            text("CcnK");
            word(static_cast<std::uint32_t>(48 + 4 * p.values.size()));
            text(programKind);
            word(1);
            word(id);
            word(1);
            word(static_cast<std::uint32_t>(p.values.size()));
            std::string name = p.name;
            name.resize(28, '\0');
            text(name);
            for (float v : p.values) word(std::bit_cast<std::uint32_t>(v));
        }
        return out;
    }
};

void writeFile(const fs::path& path, const std::vector<std::uint8_t>& bytes) {
    std::ofstream(path, std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

std::string programName(const Effect& fx, std::int32_t index) {
    char name[64] = {};
    fx.call(effGetProgramNameIndexed, index, 0, name);
    return name;
}

TEST(ProgramBank, AFittingBankNamesTheProgramsAndHoldsTheirValues) {
    Folder folder;
    const fs::path library = folder.install("Bank", designBytes());
    const Bank bank;
    writeFile(folder.path() / "Bank.fxb", bank.bytes());

    std::unique_ptr<Library> loaded;
    const std::string messages = standardErrorOf([&] { loaded = std::make_unique<Library>(library); });
    EXPECT_EQ(messages, "");
    ASSERT_TRUE(loaded->loaded());
    Effect fx(loaded->entry("VSTPluginMain")(host));
    ASSERT_NE(fx.e, nullptr);

    // Program 0 is in force from the start, routed to the module: Level
    // 0.125 halves the signal.
    EXPECT_EQ(fx.text(effGetProgramName), "Quiet");
    EXPECT_EQ(fx.e->getParameter(fx.e, 0), 0.125f);
    fx.start();
    const auto in = test::signal(1, 64);
    EXPECT_EQ(fx.run(in, 64)[0][5], 0.5f * in[0][5]);

    // A bank with fewer programs than the design leaves the rest as they were.
    const std::vector<std::string> names{"Quiet", "Loud and soft", "Default", "Default"};
    const std::vector<std::vector<float>> values{{0.125f, 0.0f}, {0.5f, 0.15f}, {0.25f, 0.0f}, {0.25f, 0.0f}};
    for (std::int32_t k = 0; k < 4; ++k) {
        SCOPED_TRACE(k);
        EXPECT_EQ(programName(fx, k), names[static_cast<std::size_t>(k)]);
        fx.call(effSetProgram, 0, k);
        EXPECT_EQ(fx.e->getParameter(fx.e, 0), values[static_cast<std::size_t>(k)][0]);
        EXPECT_EQ(fx.e->getParameter(fx.e, 1), values[static_cast<std::size_t>(k)][1]);
    }
    EXPECT_EQ(fx.text(effGetProgramName), "Default 4");
    fx.call(effSetProgram, 0, 1);
    EXPECT_EQ(fx.text(effGetParamDisplay, 1), "Soft");

    // The host's own program changes work on the bank's programs as on any.
    char renamed[] = "Mine";
    fx.call(effSetProgramName, 0, 0, renamed);
    EXPECT_EQ(fx.call(effCopyProgram, 3), 1);
    EXPECT_EQ(programName(fx, 3), "Mine");
    fx.call(effSetProgram, 0, 3);
    EXPECT_EQ(fx.e->getParameter(fx.e, 0), 0.5f);

    // A second instance starts from the bank, not from the first's changes.
    Effect other(loaded->entry("VSTPluginMain")(host));
    EXPECT_EQ(programName(other, 1), "Loud and soft");
    EXPECT_EQ(programName(other, 3), "Default");
}

// Each bank that does not fit the design, and the reason its one message
// gives. The design then loads with its defaults.
TEST(ProgramBank, ABankThatDoesNotFitIsRefusedWithOneMessageAndTheDesignLoads) {
    const auto bank = [](std::function<void(Bank&)> change) {
        return [change](const fs::path& at) {
            Bank b;
            change(b);
            writeFile(at, b.bytes());
        };
    };
    const auto edited = [](std::function<void(std::vector<std::uint8_t>&)> change) {
        return [change](const fs::path& at) {
            std::vector<std::uint8_t> bytes = Bank().bytes();
            change(bytes);
            writeFile(at, bytes);
        };
    };
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const struct {
        const char* name;
        std::function<void(const fs::path&)> make;
        const char* reason;
    } rows[] = {
        {"other id", bank([](Bank& b) { b.id = 0x4D764563; }), "unique id 'MvEc', the design's is 'MvBt'"},
        {"more parameters", bank([](Bank& b) { b.programs[0].values.push_back(0.5f); }),
         "program 1 has 3 parameters, the design has 2"},
        {"more programs", bank([](Bank& b) {
             b.programs.resize(5, {"x", {0.0f, 0.0f}});
         }),
         "5 programs, the design has 4"},
        {"not a bank", bank([](Bank& b) { b.magic = "RIFF"; }), "not a program bank"},
        {"chunk bank", bank([](Bank& b) { b.kind = "FBCh"; }), "a bank of opaque chunks, not of parameter values"},
        {"chunk program", bank([](Bank& b) { b.programKind = "FPCh"; }),
         "program 1 is not a program of parameter values"},
        {"version", bank([](Bank& b) { b.version = 3; }), "bank version 3, only 1 and 2 are read"},
        {"not a number", bank([&](Bank& b) { b.programs[1].values[0] = nan; }),
         "program 2, parameter 1: value nan outside -1 to 1"},
        {"out of range", bank([](Bank& b) { b.programs[1].values[1] = 1.5f; }),
         "program 2, parameter 2: value 1.5 outside -1 to 1"},
        {"truncated", edited([](std::vector<std::uint8_t>& b) { b.resize(b.size() - 3); }), "truncated"},
        {"header only", edited([](std::vector<std::uint8_t>& b) { b.resize(100); }), "truncated"},
        {"trailing", edited([](std::vector<std::uint8_t>& b) { b.resize(b.size() + 4, 0); }),
         "4 bytes after the last program"},
        {"empty", [](const fs::path& at) { writeFile(at, {}); }, "not a program bank"},
        {"fifo", [](const fs::path& at) { ASSERT_EQ(mkfifo(at.c_str(), 0600), 0); },
         "not a regular file that can be read"},
        {"huge",
         [](const fs::path& at) {
             std::ofstream(at).close();
             fs::resize_file(at, std::uintmax_t{1} << 30);  // sparse
         },
         "larger than any bank of this design"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        Folder folder;
        const fs::path library = folder.install("Bank", designBytes());
        const fs::path bankPath = folder.path() / "Bank.fxb";
        row.make(bankPath);
        std::unique_ptr<Library> loaded;
        const std::string messages = standardErrorOf([&] { loaded = std::make_unique<Library>(library); });
        EXPECT_EQ(occurrences(messages, "Morvane VST"), 1u) << messages;
        EXPECT_NE(messages.find("The program bank\n" + bankPath.string() + "\nwas not loaded (" + row.reason + ")."),
                  std::string::npos)
            << messages;
        ASSERT_TRUE(loaded->loaded());
        Effect fx(loaded->entry("VSTPluginMain")(host));
        ASSERT_NE(fx.e, nullptr);
        EXPECT_EQ(programName(fx, 0), "Default");
        EXPECT_EQ(programName(fx, 1), "Default");
        fx.call(effSetProgram, 0, 1);
        EXPECT_EQ(fx.e->getParameter(fx.e, 0), 0.25f);
        EXPECT_EQ(fx.e->getParameter(fx.e, 1), 0.0f);
    }
}

}  // namespace
}  // namespace morvane::test
