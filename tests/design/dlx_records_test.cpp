/*
 * Checks the DLX writer and reader against each other and against bytes worked out by hand, then
 * the builder that the design tests use to make files. Records are filled in memory, turned into
 * bytes by writeDlx or DlxByteWriter, and compared either with literal bytes or with what readDlx
 * gives back. The hand-written layout pins the format itself, while the round trips cover large,
 * minimal and deliberately odd designs. The reader is also given unknown module types, wrong
 * counts and every possible cut of a file. Each test builds its own data, so their order does not
 * matter.
 */
#include <gtest/gtest.h>

#include <bit>
#include <string>
#include <vector>

#include "design/dlx_format.h"
#include "design/dlx_records.h"
#include "tests/kit/design_builder.h"

namespace morvane {
namespace {

using Bytes = std::vector<std::uint8_t>;

// Measures a record by writing it into a fresh DlxByteWriter, so the result is what the writer
// really emits for that type and not a size computed separately.
std::size_t recordSize(const DlxModuleRecord& m) {
    DlxByteWriter w;
    w.module(m);
    return w.out.size();
}

// One header, one St.Split, one parameter and a trailing byte, against bytes
// written out by hand.
TEST(DlxWriter, WritesTheFileLayoutByteForByte) {
    DlxDesign d;
    d.effectName = "E";
    d.productName = "P";
    d.vendorName = "V";
    d.uniqueId = 0x01020304;
    d.programCount = 5;
    d.inputCount = 2;
    d.outputCount = 2;
    d.canMono = 1;
    // Chosen to need two bytes: 300 is 0x012C, which the file holds low byte first as 2C 01 00 00.
    d.operationCount = 300;
    DlxModuleRecord m;
    m.type = 14;
    m.id = 0x0102;
    m.rect[0] = -1;
    m.settings[0] = 1.0f;
    m.switches[0] = 1;
    m.switches[7] = 9;
    // Link pairs are written as pin, then module. Pair 1 is left untouched and comes out as FF 00,
    // because 255 is the default pin and marks an unwired slot.
    m.linkPin[0] = 2;
    m.linkPin[2] = 0;
    m.linkModule[2] = 3;
    m.linkPin[3] = 7;  // St.Split has three pins: not written
    // No count is set anywhere in this test, yet the header carries 1 and 1: without an explicit
    // value the writer takes the counts from the vectors.
    d.modules.push_back(m);
    DlxParameterRecord p;
    p.value = 0.5f;
    p.valueKind = 1;
    p.targetCount = 1;
    p.name = "Mix";
    p.targetType[0] = 14;
    p.targetId[0] = 2;
    d.parameters.push_back(p);
    d.trailing = {0xAA};

    // Settings and switches alternate, four bytes of float and then one byte of switch, eight
    // times over. That is why the 1 of switch 0 directly follows 1.0f and the 9 of switch 7 ends
    // the 40-byte block. Fields not assigned above show their defaults, such as the divisor of
    // 1.0f.
    const Bytes expected = {
        'X',  '#',  'A',  'X',  0x02, 0x00, 0x01, 0x00,                 // signature, version
        1,    'E',  1,    'P',  1,    'V',                              // names
        'X',  '#',  'A',  'X',  0x04, 0x03, 0x02, 0x01,                 // signature, unique id
        5,    2,    2,    1,    0,    0,    0,    0,                    // programs .. reserved bytes
        0,    0,    0,    0,    0,    0,    0,    0,                    // reserved words
        1,    0,    0,    0,    0x2C, 0x01, 0,    0,    1, 0, 0,    0,  // parameters, operation words, modules
        14,   0x02, 0x01,                                               // type, id
        0xFF, 0xFF, 0xFF, 0xFF, 0,    0,    0,    0,    0, 0, 0,    0,    0, 0, 0, 0,  // rectangle
        0x00, 0x00, 0x80, 0x3F, 1,                                                     // setting 0, switch 0
        0,    0,    0,    0,    0,    0,    0,    0,    0, 0, 0,    0,    0, 0, 0, 0, 0, 0,
        0,    0,    0,    0,    0,    0,    0,    0,    0, 0, 0,    0,    0, 0, 0, 0, 9,  // settings 1..7, switch 7
        2,    0,    0xFF, 0,    0,    3,                                                  // three link pairs
        0,    0,    0,    0x3F, 0,    0,    0,    0,    0, 0, 0x80, 0x3F,                 // value, offset, divisor
        0,    0,    0,    0,    0,    0,    0x80, 0x3F, 0, 0, 0,    0,    0, 0, 0, 0,  // reserved0, reserved1, offset2, offset3
        0,    1,    0,    1,                                                           // mode, kind, mask, target count
        0,                                                                             // entries
        3,    0,    0,    0,    'M',  'i',  'x',                                       // name
        14,   2,    0,    0,    0,    0,    0,    0,    0, 0, 0,    0,                 // four triples
        0xAA,
    };
    EXPECT_EQ(writeDlx(d), expected);
}

// A normal record has 19 bytes of type, id and rectangle, 40 bytes of settings and switches, and
// two bytes per pin. In with 8 pins therefore gives 19 + 40 + 16 = 75, and EnvFol with 2 pins 19 +
// 40 + 4 = 63. A changed pin count for a type shifts every record after it in a file.
TEST(DlxWriter, ModuleRecordLengthsFollowThePinCount) {
    DlxModuleRecord m;
    m.type = static_cast<std::uint8_t>(ModuleType::In);
    EXPECT_EQ(recordSize(m), 75u);  // 8 pins
    m.type = static_cast<std::uint8_t>(ModuleType::EnvFol);
    EXPECT_EQ(recordSize(m), 63u);  // 2 pins
    m.type = static_cast<std::uint8_t>(ModuleType::StSplit);
    EXPECT_EQ(recordSize(m), 65u);  // 3 link pairs
    m.type = static_cast<std::uint8_t>(ModuleType::Delay);
    EXPECT_EQ(recordSize(m), 71u);  // 6 link pairs

    // User text: no settings and no link pairs, both lengths before both texts.
    m.type = static_cast<std::uint8_t>(ModuleType::UserText);
    m.switches[0] = 4;
    m.text1 = "ab";
    m.text2 = "xyz";
    DlxByteWriter w;
    w.module(m);
    // Skips the 19 bytes of type, id and rectangle, which a user text shares with the other types.
    // What remains is switch 0, the two 16-bit lengths and then the texts, without terminators.
    const Bytes tail(w.out.begin() + 19, w.out.end());
    EXPECT_EQ(tail, (Bytes{4, 2, 0, 3, 0, 'a', 'b', 'x', 'y', 'z'}));
}

// Lengths up to 254 fit one byte. From 255 to 65533 the prefix is 255 and a 16-bit length, so 300
// becomes 255, 44, 1 (44 + 256). Beyond that come 255, FF FF and a 32-bit length. The cases sit on
// both sides of each switch.
TEST(DlxWriter, ArchiveTextTakesTheShortestPrefix) {
    struct Case {
        std::size_t length;
        Bytes prefix;
    };
    const std::vector<Case> cases = {
        {0, {0}},
        {254, {254}},
        {255, {255, 0xFF, 0x00}},
        {300, {255, 44, 1}},
        {65533, {255, 0xFD, 0xFF}},
        // 0xFFFE as a u16 would read as the wide marker: the long form it is.
        {65534, {255, 0xFF, 0xFF, 0xFE, 0xFF, 0, 0}},
        {70000, {255, 0xFF, 0xFF, 0x70, 0x11, 0x01, 0x00}},
    };
    for (const Case& c : cases) {
        const std::string text(c.length, 'k');
        DlxByteWriter w;
        w.archiveText(text);
        // Must stop the test on a mismatch, because the next check forms an iterator prefix.size()
        // bytes into the output.
        ASSERT_EQ(w.out.size(), c.prefix.size() + c.length) << c.length;
        EXPECT_EQ(Bytes(w.out.begin(), w.out.begin() + static_cast<std::ptrdiff_t>(c.prefix.size())), c.prefix)
            << c.length;
        ByteReader r(w.out.data(), w.out.size());
        std::string back;
        EXPECT_TRUE(r.archiveText(back)) << c.length;
        EXPECT_EQ(back, text) << c.length;
    }
}

// A design with every module type, wires, a user text, list and continuous
// parameters with short, long and very long texts, odd float patterns, and
// trailing bytes.
DlxDesign richDesign() {
    test::DesignBuilder b;
    // Modules are added in type order, so a module's index equals its type code: 7 is the user
    // text, 9 the Vca and 14 the St.Split in the calls below. The largest id, 17000, needs both
    // bytes.
    for (int type = 0; type < 18; ++type)
        b.module(static_cast<ModuleType>(type), static_cast<std::uint16_t>(type * 1000));
    b.wire(0, 0, 9, 0).wire(9, 1, 1, 0).wire(0, 1, 14, 0).wire(14, 2, 1, 7);
    // 0x7FA00001 is a NaN with a particular payload. It survives only if settings are moved as bit
    // patterns and never normalised on the way.
    b.setting(2, 0, 0.3f).setting(2, 7, std::bit_cast<float>(0x7FA00001u)).setting(12, 7, 1500.0f);
    b.switchValue(6, 0, 1).switchValue(10, 2, 1).switchValue(1, 7, 255);
    b.record(7).text1 = "A comment";
    b.record(7).text2 = std::string(1000, 't');
    b.record(7).switches[0] = 1;
    b.record(3).rect[2] = -123456;
    auto level = b.parameter("Level", 0.25f);
    b.target(level, 1, 0).target(level, 9, 8);
    b.param(level).invertMask = 2;
    auto mode = b.parameter(std::string(40, 'N'), 1.0f);
    b.param(mode).mode = 3;
    b.param(mode).invertMask = 4;
    b.param(mode).entries = "LP,HP,BP,BR";
    b.param(mode).setListBytes({0, 1, 2, 3});
    b.target(mode, 2, 12);
    auto longText = b.parameter("");
    b.param(longText).entries = std::string(300, 'e');
    auto veryLongText = b.parameter("Huge");
    b.param(veryLongText).entries = std::string(70000, 'v');
    // Negative zero compares equal to 0.0f, so only the comparison of bytes can notice a lost
    // sign.
    b.param(veryLongText).reserved1 = -0.0f;
    b.design().trailing = {1, 2, 3, 0xFF};
    return b.design();
}

TEST(DlxWriter, WriteReadWriteGivesTheSameBytes) {
    std::vector<DlxDesign> designs;
    designs.push_back(richDesign());
    {
        // The smallest: one module, one parameter.
        test::DesignBuilder b;
        b.module(ModuleType::Out);
        b.parameter("P");
        designs.push_back(b.design());
    }
    {
        // Broken on purpose, but complete: written and read as given.
        test::DesignBuilder b;
        b.module(ModuleType::In);
        b.parameter("P");
        b.design().effectName = std::string(24, 'x');
        b.design().version = 0x00010003;
        b.design().operationCount = -1;
        b.design().reservedBytes[2] = 7;
        b.design().reservedWords[1] = 0xDEADBEEF;
        designs.push_back(b.design());
    }
    // Comparing bytes covers every written field at once, including NaNs, which never compare
    // equal as floats. The third design also shows that readDlx does not judge header values: it
    // accepts an operation count of -1, which loadDesign refuses.
    for (std::size_t i = 0; i < designs.size(); ++i) {
        const Bytes first = writeDlx(designs[i]);
        DlxDesign back;
        std::string error;
        ASSERT_TRUE(readDlx(first.data(), first.size(), back, &error)) << i << ": " << error;
        EXPECT_EQ(writeDlx(back), first) << i;
        EXPECT_EQ(back.modules.size(), designs[i].modules.size()) << i;
        EXPECT_EQ(back.parameters.size(), designs[i].parameters.size()) << i;
    }

    // Spot checks that the records came back field for field.
    const Bytes bytes = writeDlx(designs[0]);
    DlxDesign back;
    ASSERT_TRUE(readDlx(bytes.data(), bytes.size(), back, nullptr));
    // The loop above would still pass if the writer dropped a field, since both writes would then
    // agree. These checks compare with the values richDesign() set.
    EXPECT_EQ(back.modules[7].text2, std::string(1000, 't'));
    EXPECT_EQ(back.modules[14].linkPin[2], 7);
    EXPECT_EQ(back.modules[14].linkModule[2], 1);
    EXPECT_EQ(back.modules[14].linkPin[3], 255);  // not in the record
    // Compared as an integer, because a NaN is unequal even to itself.
    EXPECT_EQ(std::bit_cast<std::uint32_t>(back.modules[2].settings[7]), 0x7FA00001u);
    EXPECT_EQ(back.modules[17].id, 17000);
    EXPECT_EQ(back.parameters[1].name, std::string(40, 'N'));
    EXPECT_EQ(back.parameters[1].listBytes()[3], 3);
    EXPECT_EQ(back.parameters[3].entries.size(), 70000u);
    EXPECT_EQ(back.trailing, (Bytes{1, 2, 3, 0xFF}));
}

TEST(DlxWriter, ReadStopsAtUnknownTypesAndCutRecords) {
    test::DesignBuilder b;
    b.module(ModuleType::In);
    b.module(ModuleType::Out);
    b.module(ModuleType::Vca);
    b.parameter("P");
    // 18 is the first code past the known types 0 to 17. The record's length depends on its type,
    // so the reader cannot step over such a module and has to give up.
    b.record(2).type = 18;
    const Bytes unknown = writeDlx(b.design());
    DlxDesign untouched;
    // A marker value: a failed read must leave the caller's design as it was, not half filled.
    untouched.uniqueId = 99;
    std::string error;
    EXPECT_FALSE(readDlx(unknown.data(), unknown.size(), untouched, &error));
    EXPECT_NE(error.find("module 2"), std::string::npos) << error;
    EXPECT_NE(error.find("type code 18"), std::string::npos) << error;
    EXPECT_EQ(untouched.uniqueId, 99u);

    // Turns the bad module into a user text and gives the parameter a list, so the cuts below also
    // fall inside variable-length texts.
    b.record(2).type = static_cast<std::uint8_t>(ModuleType::UserText);
    b.record(2).text1 = "note";
    b.param(0).entries = "a,b";
    const Bytes full = writeDlx(b.design());
    ASSERT_TRUE(readDlx(full.data(), full.size(), untouched, nullptr));
    // Tries every proper prefix, from the empty file to one byte short. This works because the
    // design has no trailing bytes; with them, a cut in the tail would still leave a complete
    // file.
    for (std::size_t size = 0; size < full.size(); ++size) {
        DlxDesign d;
        EXPECT_FALSE(readDlx(full.data(), size, d, &error)) << size;
        EXPECT_NE(error.find("ends inside"), std::string::npos) << size;
    }

    // Counts far beyond the records run into the end of the file.
    b.design().moduleCount = 0xFFFFFFFF;
    const Bytes huge = writeDlx(b.design());
    EXPECT_FALSE(readDlx(huge.data(), huge.size(), untouched, &error));
}

// wire() has to fill in both records: the Vca's pin 1 names module 1 pin 3, and Out's pin 3 names
// module 2 pin 1. target() takes a module index but stores that module's type and id, so index 2
// becomes type 9, id 42.
TEST(DesignBuilder, BuildsAValidHeaderWiresBothEndsAndDerivesTargets) {
    test::DesignBuilder b;
    const auto in = b.module(ModuleType::In);
    const auto out = b.module(ModuleType::Out);
    const auto vca = b.module(ModuleType::Vca, 42);
    b.wire(in, 0, vca, 0).wire(vca, 1, out, 3);
    const auto p = b.parameter("Gain", 0.5f);
    b.target(p, vca, 0).target(p, out, 9);
    const Bytes bytes = b.bytes();

    ByteReader r(bytes.data(), bytes.size());
    DesignHeader h;
    ASSERT_EQ(readHeader(r, h), HeaderResult::Ok);
    EXPECT_STREQ(h.effectName, "Test");
    EXPECT_EQ(h.uniqueId, 0x4D747374u);  // 'Mtst'
    EXPECT_EQ(h.moduleCount, 3u);
    EXPECT_EQ(h.parameterCount, 1u);
    EXPECT_EQ(h.operationCount, 300);
    EXPECT_TRUE(h.canMono && h.canReplacing);

    DlxDesign d;
    ASSERT_TRUE(readDlx(bytes.data(), bytes.size(), d, nullptr));
    EXPECT_EQ(d.modules[0].linkPin[0], 0);
    EXPECT_EQ(d.modules[0].linkModule[0], 2);
    EXPECT_EQ(d.modules[2].linkPin[0], 0);
    EXPECT_EQ(d.modules[2].linkModule[0], 0);
    EXPECT_EQ(d.modules[2].linkPin[1], 3);
    EXPECT_EQ(d.modules[2].linkModule[1], 1);
    EXPECT_EQ(d.modules[1].linkPin[3], 1);
    EXPECT_EQ(d.modules[1].linkModule[3], 2);
    EXPECT_EQ(d.modules[1].linkPin[0], 255);
    // Out was added without an id and has 1, which is also its index; the second target below
    // relies on this value.
    EXPECT_EQ(d.modules[1].id, 1);
    const DlxParameterRecord& q = d.parameters[0];
    EXPECT_EQ(q.targetCount, 2);
    EXPECT_EQ(q.targetType[0], 9);
    EXPECT_EQ(q.targetId[0], 42);
    EXPECT_EQ(q.targetIndex[0], 0);
    EXPECT_EQ(q.targetType[1], 1);
    EXPECT_EQ(q.targetId[1], 1);
    EXPECT_EQ(q.targetIndex[1], 9);
}

}  // namespace
}  // namespace morvane
