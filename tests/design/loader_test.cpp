// The design loader: every way a file can fail and the boxes each one shows,
// from small fixture files under tests/fixtures, and the binding and linking
// steps on designs built in memory.
//
// The fixture files are produced by fixtureFiles() below. After changing it,
// rewrite them with
//   MORVANE_WRITE_FIXTURES=1 design_tests --gtest_filter='LoaderFixtures.*'
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <vector>

#include "base/messages.h"
#include "design/design.h"
#include "design/dlx_records.h"
#include "modules/module_classes.h"
#include "modules/routines.h"
#include "base/messages.h"
#include "design/loader.h"
#include "tests/kit/captured_messages.h"
#include "tests/kit/design_builder.h"

namespace morvane {
namespace {

using test::DesignBuilder;
using enum ModuleType;
using Bytes = std::vector<std::uint8_t>;

// Spelled out here so that the box is compared with a fixed literal, and a change of wording in
// the program makes the fixture test fail.
const std::string InvalidText = "This is not a valid DLX-file !";

// IN output 0 to OUT input 0, exactly the six words it needs, and one
// parameter on OUT's level 0.
DesignBuilder goodDesign() {
    DesignBuilder b;
    // The declarators are evaluated from left to right, so IN is module 0 and OUT is module 1.
    // Later fixtures use those two numbers directly.
    const auto in = b.module(In), out = b.module(Out);
    b.wire(in, 0, out, 0);
    b.setting(out, 0, 0.25f);
    b.target(b.parameter("Level", 0.25f), out, 0);
    // One triple for the wire and one for OUT's input, three words each, make 6. There is no
    // slack, so a test that wires in more modules has to raise this count.
    b.design().operationCount = 6;
    return b;
}

// Writes the header alone to find where the first module record starts. The length is not a
// constant, since the header contains the effect, product and vendor names.
std::size_t headerSize(const DlxDesign& design) {
    DlxByteWriter writer;
    writer.header(design);
    return writer.out.size();
}

// The size must not exceed the length of the bytes: resize would then append zeros instead of
// cutting.
Bytes cut(Bytes bytes, std::size_t size) {
    bytes.resize(size);
    return bytes;
}

// Holds a function instead of finished bytes, so listing or counting the fixtures builds no
// designs.
struct Fixture {
    std::string file;  // below tests/fixtures
    std::function<Bytes()> bytes;
};

// Most entries take the good design and break one thing, so a refusal can be traced to that
// change. The folder tells the outcome: files under invalid/ are refused, files under flawed/
// load, some of them after showing boxes. A new entry also needs its case in
// EachBadFileShowsExactlyItsBoxes.
std::vector<Fixture> fixtureFiles() {
    return {
        {"invalid/wrong-signature.dlX",
         [] {
             auto b = goodDesign();
             // Stored low byte first this reads Y#AX, one letter away from the X#AX of a real
             // file.
             b.design().signature = 0x58412359;
             return b.bytes();
         }},
        {"invalid/module-count-64.dlX",
         [] {
             auto b = goodDesign();
             // Only the header changes; two records still follow. A design with 63 modules does
             // load, as OperationRoomIsCappedWithoutLosingALegalNetwork shows.
             b.design().moduleCount = 64;
             return b.bytes();
         }},
        {"invalid/negative-operation-count.dlX",
         [] {
             auto b = goodDesign();
             b.design().operationCount = -1;
             return b.bytes();
         }},
        {"invalid/truncated-header.dlX", [] { return cut(goodDesign().bytes(), 30); }},
        {"invalid/truncated-module-record.dlX",
         [] {
             auto b = goodDesign();
             // 75 bytes is the whole record of IN with its eight pins, so the file ends 40 bytes
             // into the record of OUT.
             return cut(b.bytes(), headerSize(b.design()) + 75 + 40);
         }},
        {"invalid/truncated-parameter-record.dlX",
         [] {
             auto bytes = goodDesign().bytes();
             // A parameter record ends with four target triples of three bytes, used or not.
             // Losing two bytes cuts into the last, unused one, and the file is still refused.
             return cut(bytes, bytes.size() - 2);
         }},
        {"invalid/type-18-in-third-module.dlX",
         [] {
             auto b = goodDesign();
             b.record(b.module(Vca)).type = 18;
             // Another ordinary module follows, so the unknown type stands in the middle of the
             // list and not at its end.
             b.module(Vca);
             return b.bytes();
         }},
        {"invalid/type-200-module.dlX",
         [] {
             auto b = goodDesign();
             // As a signed byte 200 is -56, and a module keeps its type in an std::int8_t. The
             // case covers codes that turn negative there, beside 18, which stays positive.
             b.record(b.module(Vca)).type = 200;
             return b.bytes();
         }},
        {"invalid/wire-to-missing-module.dlX",
         [] {
             auto b = goodDesign();
             // Set by hand, since wire() records both ends and module 2 has no record to hold the
             // other one.
             b.record(0).linkPin[1] = 0;
             b.record(0).linkModule[1] = 2;  // there are two modules
             return b.bytes();
         }},
        {"invalid/wire-to-empty-slot.dlX",
         [] {
             auto b = goodDesign();
             const auto vca = b.module(Vca);
             b.record(0).linkPin[1] = 6;  // a VCA has pins 0..3 only
             b.record(0).linkModule[1] = static_cast<std::uint8_t>(vca);
             return b.bytes();
         }},
        {"invalid/wire-to-slot-8.dlX",
         [] {
             auto b = goodDesign();
             // Slots run from 0 to 7, so 8 is the first one outside. Module 0 exists, which leaves
             // the pin number as the only fault.
             b.record(1).linkPin[3] = 8;
             b.record(1).linkModule[3] = 0;
             return b.bytes();
         }},
        {"invalid/no-outputs.dlX",
         [] {
             auto b = goodDesign();
             b.design().outputCount = 0;
             return b.bytes();
         }},
        {"invalid/three-inputs.dlX",
         [] {
             auto b = goodDesign();
             b.design().inputCount = 3;
             return b.bytes();
         }},
        {"invalid/operation-room-too-small.dlX",
         [] {
             auto b = goodDesign();
             // One word less than the 6 the good design needs.
             b.design().operationCount = 5;
             return b.bytes();
         }},
        {"invalid/audio-loop-into-vca.dlX",
         [] {
             auto b = goodDesign();
             const auto first = b.module(Vca), second = b.module(Vca);
             b.wire(0, 1, first, 0);
             b.wire(first, 1, second, 0);
             // Written directly into the second VCA's record. The first VCA's input 0 still names
             // IN, so the loop is visible only from the output side.
             b.record(second).linkPin[1] = 0;  // back into the first VCA's audio input
             b.record(second).linkModule[1] = static_cast<std::uint8_t>(first);
             // 1512 is 63 * 8 * 3, the most room the loader ever grants, so the refusal cannot be
             // blamed on a header that asks for too little.
             b.design().operationCount = 1512;
             return b.bytes();
         }},
        {"invalid/vu-meter-ring.dlX",
         [] {
             auto b = goodDesign();
             const auto first = b.module(VuMeter), second = b.module(VuMeter);
             b.wire(0, 1, first, 0);
             b.wire(first, 1, second, 0);
             // The same ring as with the VCAs, closed from the second module's pin 1 to the first
             // one's pin 0, but made of meters.
             b.record(second).linkPin[1] = 0;
             b.record(second).linkModule[1] = static_cast<std::uint8_t>(first);
             b.design().operationCount = 1512;
             return b.bytes();
         }},
        {"invalid/no-output-reached.dlX",
         [] {
             auto b = goodDesign();
             // Both ends are cleared, because each record states the wire for itself. With no wire
             // left nothing reaches OUT, and the load fails without showing a box.
             b.record(0).linkPin[0] = 255;
             b.record(1).linkPin[0] = 255;
             return b.bytes();
         }},
        // Parameters 0 and 2 cannot be bound, parameter 1 can.
        {"flawed/unbound-targets.dlX",
         [] {
             auto b = goodDesign();
             // The design has no Vcf, so no module can match this target's type.
             b.param(0).targetType[0] = static_cast<std::uint8_t>(Vcf);
             b.target(b.parameter("Second"), 1, 1);
             const auto third = b.parameter("Third");
             b.target(third, 0, 0);
             // The type still matches IN, but no IN has the id 9. Together with parameter 0 this
             // gives two boxes, one for each unbound parameter, with a parameter that binds in
             // between.
             b.param(third).targetId[0] = 9;
             return b.bytes();
         }},
        {"flawed/setting-index-16.dlX",
         [] {
             auto b = goodDesign();
             // Type and id still match OUT; the index alone keeps the parameter from binding.
             b.param(0).targetIndex[0] = 16;
             return b.bytes();
         }},
        {"flawed/five-targets.dlX",
         [] {
             auto b = goodDesign();
             // The record has space for four targets, so a count of 5 must not be followed into a
             // fifth entry. The parameter counts as unbound and the design still loads.
             b.param(0).targetCount = 5;
             return b.bytes();
         }},
        {"flawed/two-modules-share-a-target-key.dlX",
         [] {
             auto b = goodDesign();
             // Targets name a module by type and id, not by position, so these two VCAs cannot be
             // told apart. The one target then has two matches, which is reported as unbound.
             b.module(Vca, 7);
             b.module(Vca, 7);
             b.target(b.parameter("Volume"), 2, 0);
             return b.bytes();
         }},
        {"flawed/module-1-not-out.dlX",
         [] {
             DesignBuilder b;
             // Puts the VCA in position 1 and OUT in position 2. The file loads without a box, so
             // OUT is not required to be module 1.
             const auto in = b.module(In), vca = b.module(Vca), out = b.module(Out);
             b.wire(in, 0, vca, 0);
             b.wire(vca, 1, out, 0);
             b.parameter("Spare");
             return b.bytes();
         }},
        {"flawed/single-out-module.dlX",
         [] {
             DesignBuilder b;
             // Nothing is wired at all and the design still loads, unlike no-output-reached.dlX,
             // where an IN and an OUT exist without a wire between them.
             b.module(Out);
             b.parameter("Spare");
             return b.bytes();
         }},
        {"flawed/huge-operation-count.dlX",
         [] {
             auto b = goodDesign();
             b.design().operationCount = 0x7FFFFFFF;
             return b.bytes();
         }},
    };
}

std::filesystem::path fixturePath(const std::string& file) { return std::filesystem::path(MORVANE_FIXTURES) / file; }

// A file that cannot be opened yields an empty vector and no error, so callers have to check for
// that themselves.
Bytes readFile(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

TEST(LoaderFixtures, FilesMatchTheirGenerator) {
    // Only the presence of the variable counts: setting it to 0 also rewrites the files.
    const bool rewrite = std::getenv("MORVANE_WRITE_FIXTURES") != nullptr;
    for (const Fixture& f : fixtureFiles()) {
        const Bytes bytes = f.bytes();
        const auto path = fixturePath(f.file);
        if (rewrite) {
            std::filesystem::create_directories(path.parent_path());
            // The stream is a temporary, destroyed at the end of this statement. That flushes and
            // closes the file before it is read back below.
            std::ofstream(path, std::ios::binary)
                .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
        }
        EXPECT_EQ(readFile(path), bytes) << f.file << " differs from its generator";
    }
}

struct Box {
    std::string text;
    unsigned style;
};

// Loads each stored file twice. The first call reports through message boxes, whose number, order,
// text and style must match the table; the second collects the problems for the caller and must
// show none.
TEST(LoaderFixtures, EachBadFileShowsExactlyItsBoxes) {
    const Box invalid{InvalidText, 0x0};
    const Box system0{test::systemErrorText(0), 0x1010};
    const Box unbound{test::internalErrorText(106), 0x1010};
    struct Case {
        std::string file;
        std::vector<Box> boxes;
        bool loads;
    };
    const Case cases[] = {
        {"invalid/wrong-signature.dlX", {invalid}, false},
        {"invalid/module-count-64.dlX", {invalid}, false},
        {"invalid/negative-operation-count.dlX", {invalid}, false},
        {"invalid/truncated-header.dlX", {invalid}, false},
        {"invalid/truncated-module-record.dlX", {invalid}, false},
        {"invalid/truncated-parameter-record.dlX", {invalid}, false},
        {"invalid/type-18-in-third-module.dlX", {system0}, false},
        {"invalid/type-200-module.dlX", {system0}, false},
        {"invalid/wire-to-missing-module.dlX", {invalid}, false},
        {"invalid/wire-to-empty-slot.dlX", {invalid}, false},
        {"invalid/wire-to-slot-8.dlX", {invalid}, false},
        {"invalid/no-outputs.dlX", {invalid}, false},
        {"invalid/three-inputs.dlX", {invalid}, false},
        {"invalid/operation-room-too-small.dlX", {invalid}, false},
        {"invalid/audio-loop-into-vca.dlX", {invalid}, false},
        {"invalid/vu-meter-ring.dlX", {invalid}, false},
        {"invalid/no-output-reached.dlX", {}, false},
        {"flawed/unbound-targets.dlX", {unbound, unbound}, true},
        {"flawed/setting-index-16.dlX", {unbound}, true},
        {"flawed/five-targets.dlX", {unbound}, true},
        {"flawed/two-modules-share-a-target-key.dlX", {unbound}, true},
        {"flawed/module-1-not-out.dlX", {}, true},
        {"flawed/single-out-module.dlX", {}, true},
        {"flawed/huge-operation-count.dlX", {}, true},
    };
    // Compares only the number of entries, which is enough to notice a fixture that was added
    // without a case.
    ASSERT_EQ(std::size(cases), fixtureFiles().size()) << "every fixture file has its case";
    for (const Case& c : cases) {
        const Bytes bytes = readFile(fixturePath(c.file));
        // A missing file reads as empty and would be refused like a bad one, so it has to be ruled
        // out first.
        ASSERT_FALSE(bytes.empty()) << c.file;
        // Created anew for every case and before the load, so it holds only the boxes of this
        // file.
        test::CapturedMessages boxes;
        Design design;
        EXPECT_EQ(loadDesign(bytes.data(), bytes.size(), design), c.loads) << c.file;
        ASSERT_EQ(boxes.size(), c.boxes.size()) << c.file;
        for (std::size_t i = 0; i < c.boxes.size(); ++i) {
            EXPECT_EQ(boxes.all()[i].caption, "Morvane VST") << c.file;
            EXPECT_EQ(boxes.all()[i].text, c.boxes[i].text) << c.file << " box " << i;
            EXPECT_EQ(boxes.all()[i].style, c.boxes[i].style) << c.file << " box " << i;
        }
        // The output width is set only by a load that succeeds; after a refusal it is still 0.
        EXPECT_EQ(design.registers.outputBits, c.loads ? 16 : 0) << c.file;

        // A second instance loading the same bytes shows nothing at all.
        boxes.clear();
        Design quiet;
        // Passing a Problems object selects the overload that hands the problems back instead of
        // showing them.
        Problems returned;
        EXPECT_EQ(loadDesign(bytes.data(), bytes.size(), quiet, returned), c.loads) << c.file;
        EXPECT_EQ(boxes.size(), 0u) << c.file;
    }
}

bool load(const Bytes& bytes, Design& design) { return loadDesign(bytes.data(), bytes.size(), design); }

TEST(Loader, GoodDesignIsLinkedCompiledAndBound) {
    test::CapturedMessages boxes;
    Design design;
    ASSERT_TRUE(load(goodDesign().bytes(), design));
    EXPECT_EQ(boxes.size(), 0u);
    ASSERT_EQ(design.moduleCount(), 2u);
    Module& in = *design.module(0);
    Module& out = *design.module(1);
    // In memory a wire is a pair of pointers, each pin pointing at the other, where the file has
    // pin and module numbers.
    EXPECT_EQ(in.pin(0)->link, out.pin(0));
    EXPECT_EQ(out.pin(0)->link, in.pin(0));
    EXPECT_EQ(design.registers.operationCount, 6);
    // Triple 0 belongs to the wire from IN, so OUT's routine runs after its input has been
    // produced.
    EXPECT_EQ(design.operations.triples[1].routine, outRoutine);
    ASSERT_EQ(design.parameters.size(), 1u);
    EXPECT_EQ(design.parameters[0]->targets[0], &out);
    EXPECT_EQ(design.registers.outputBits, 16);
    // The modules point at the registers inside this Design, so they are usable only as long as it
    // lives.
    for (const auto& module : design.modules) EXPECT_EQ(module->registers, &design.registers);
}

// After a refusal the list has a place for the third module, but it is null. Code that handles a
// design whose load failed has to expect null modules.
TEST(Loader, UnknownTypeCodeKeepsTheModulesAlreadyMade) {
    auto b = goodDesign();
    b.record(b.module(Vca)).type = 18;
    test::CapturedMessages boxes;
    Design design;
    EXPECT_FALSE(load(b.bytes(), design));
    ASSERT_EQ(design.moduleCount(), 3u);
    EXPECT_NE(design.module(0), nullptr);
    EXPECT_NE(design.module(1), nullptr);
    EXPECT_EQ(design.module(2), nullptr);
    EXPECT_TRUE(design.parameters.empty() || design.parameters[0] == nullptr);
}

TEST(Loader, UnboundParameterStaysWithNullEntriesAndLaterRecordsAreRead) {
    auto b = goodDesign();
    const auto vca = b.module(Vca, 3);
    b.wire(0, 1, vca, 0);
    const auto p = b.parameter("Mixed");
    b.target(p, vca, 0);
    b.target(p, vca, 1);
    // Changed only after both targets were added, so the second entry keeps the id 3 and can still
    // bind.
    b.param(p).targetId[0] = 4;  // no VCA 4
    b.target(b.parameter("After"), vca, 9);
    b.design().operationCount = 300;

    test::CapturedMessages boxes;
    Design design;
    ASSERT_TRUE(load(b.bytes(), design));
    ASSERT_EQ(boxes.size(), 1u);
    // Entries are bound one by one and keep their positions: the failed one stays null, the next
    // one is filled, and the count remains 2. Code that walks the targets must therefore check
    // each for null.
    const Parameter& mixed = *design.parameters[1];
    EXPECT_EQ(mixed.targetCount, 2);
    EXPECT_EQ(mixed.targets[0], nullptr);
    EXPECT_EQ(mixed.targets[1], design.module(vca));
    EXPECT_EQ(design.parameters[2]->targets[0], design.module(vca));
}

TEST(Loader, FourTargetsOnOneModuleAllBind) {
    auto b = goodDesign();
    // Adds three copies of the target goodDesign() already has. Repeating a target is not a
    // duplicate match: four targets find four matches, so nothing is reported.
    for (int t = 0; t < 3; ++t) b.target(0, 1, 0);
    test::CapturedMessages boxes;
    Design design;
    ASSERT_TRUE(load(b.bytes(), design));
    EXPECT_EQ(boxes.size(), 0u);
    for (Module* target : design.parameters[0]->targets) EXPECT_EQ(target, design.module(1));
}

// Calls BindTargets directly on three VCAs with the ids 7, 7 and 5. The return value reports the
// surplus match, yet the target is still filled, with module 1, the last match, and not with
// module 0.
TEST(Loader, LaterModuleWithTheSameKeyIsTheOneBound) {
    Design design;
    for (int k = 0; k < 3; ++k) {
        design.modules.emplace_back(newModuleOfType(static_cast<int>(Vca), &design.registers));
        design.modules.back()->type = static_cast<std::int8_t>(Vca);
        design.modules.back()->id = static_cast<std::uint16_t>(k == 2 ? 5 : 7);
    }
    Parameter parameter;
    parameter.targetCount = 1;
    parameter.targetType[0] = static_cast<std::uint8_t>(Vca);
    parameter.targetId[0] = 7;
    EXPECT_FALSE(BindTargets(design, parameter));  // two matches for one target
    EXPECT_EQ(parameter.targets[0], design.module(1));

    Parameter none;
    // With no targets there is nothing to miss, so the binding counts as complete.
    EXPECT_TRUE(BindTargets(design, none));
}

// A pin of 255 alone means that a slot is unwired; the module number beside it must not be
// followed. Slots 0, 2 and 7 are wired around the empty slot 1, which shows that a gap does not
// end the linking.
TEST(Loader, UnconnectedPinBesideWiredOnesKeepsNoLink) {
    auto b = goodDesign();
    const auto mixer = b.module(CMixer);
    b.wire(0, 2, mixer, 0);
    b.wire(0, 3, mixer, 2);
    b.wire(mixer, 7, 1, 1);
    b.record(mixer).linkModule[1] = 1;  // ignored: the slot says 255
    b.design().operationCount = 300;

    Design design;
    ASSERT_TRUE(load(b.bytes(), design));
    const Module& m = *design.module(mixer);
    EXPECT_EQ(m.pin(0)->link, design.module(0)->pin(2));
    EXPECT_EQ(m.pin(1)->link, nullptr);
    EXPECT_EQ(m.pin(2)->link, design.module(0)->pin(3));
    EXPECT_EQ(m.pin(7)->link, design.module(1)->pin(1));
    for (int slot = 3; slot < 7; ++slot) EXPECT_EQ(m.pin(slot)->link, nullptr) << slot;
}

// The room is capped: a header asking for 2^31 words gets what any network
// without loops can use, and a network of 63 modules still fits.
TEST(Loader, OperationRoomIsCappedWithoutLosingALegalNetwork) {
    auto huge = goodDesign();
    huge.design().operationCount = 0x7FFFFFFF;
    Design design;
    ASSERT_TRUE(load(huge.bytes(), design));
    // 63 modules with 8 pins each and 3 words per triple, 1512 words in all, whatever larger
    // number the header asks for.
    EXPECT_EQ(design.operations.capacityWords, 63 * 8 * 3);

    // 61 splitters in a tree behind IN, eight of the free outputs to OUT.
    DesignBuilder b;
    const auto in = b.module(In), out = b.module(Out);
    // Works as a queue of unconnected outputs, each a module and a pin, with used as its head.
    // Every splitter takes one entry and adds seven, so the queue cannot run dry while the tree
    // grows.
    std::vector<std::pair<std::size_t, int>> free;
    for (int n = 0; n < 8; ++n) free.emplace_back(in, n);
    int outInputs = 0;
    std::size_t used = 0;
    while (b.design().modules.size() < 63) {
        const auto [from, pin] = free[used++];
        const auto split = b.module(ALSplit);
        b.wire(from, static_cast<std::uint8_t>(pin), split, 0);
        for (int n = 1; n < 8; ++n) free.emplace_back(split, n);
    }
    // The head has moved past the 61 outputs that feed splitters, so these eight are still free
    // and no output is wired twice.
    for (; used < free.size() && outInputs < 8; ++used, ++outInputs)
        b.wire(free[used].first, static_cast<std::uint8_t>(free[used].second), out,
               static_cast<std::uint8_t>(outInputs));
    b.parameter("Spare");
    b.design().operationCount = 0x7FFFFFFF;
    test::CapturedMessages boxes;
    Design big;
    ASSERT_TRUE(load(b.bytes(), big));
    EXPECT_EQ(boxes.size(), 0u);
    // 69 wires into splitters and OUT, each an emitted triple, and 8 OUT triples.
    EXPECT_EQ(big.registers.operationCount, (69 + 8) * 3);
}

}  // namespace
}  // namespace morvane
