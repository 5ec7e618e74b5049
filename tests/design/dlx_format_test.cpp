/*
 * Tests how the pieces of a design file are read: single fields and texts through ByteReader, then
 * the header, then the parameter record. Inputs are either written out byte by byte or produced by
 * the writer helpers from a valid sample that a case changes in one place. Two expectations recur:
 * a failed read marks the reader and leaves its destination alone, and a successful one stops
 * exactly behind its data. The second matters because the parts of the format follow each other
 * without padding, so one byte too many or too few would shift whatever comes next.
 */
#include <gtest/gtest.h>

#include <bit>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "design/dlx_format.h"
#include "design/dlx_records.h"

namespace morvane {
namespace {

using Bytes = std::vector<std::uint8_t>;

// The text read from the whole run, or "untouched" when the read fails.
std::string readArchive(const Bytes& bytes) {
    ByteReader reader(bytes.data(), bytes.size());
    // An empty text is a valid result, so failure needs a starting value that no case expects to
    // read.
    std::string text = "untouched";
    reader.archiveText(text);
    return text;
}

TEST(ByteReader, ReadsLittleEndianFieldsAndFloatsByBitPattern) {
    // The fields lie back to back, so a wrong width in one read would spoil the values after it.
    // The bytes within each integer differ where order matters, which shows a swapped byte order.
    const Bytes bytes = {0xAB,                    // u8
                         0x34, 0x12,              // u16
                         0x78, 0x56, 0x34, 0x12,  // u32
                         0xFE, 0xFF, 0xFF, 0xFF,  // i32 -2
                         0x01, 0x00, 0xC0, 0x7F,  // f32: a NaN with a payload
                         0x00, 0x00, 0x00, 0x80,  // f32 -0.0
                         'x',  'y',  'z',  'w'};
    ByteReader r(bytes.data(), bytes.size());
    std::uint8_t a = 0;
    std::uint16_t b = 0;
    std::uint32_t c = 0;
    std::int32_t d = 0;
    float nan = 0.0f, negativeZero = 1.0f;
    char raw[2] = {};
    ASSERT_TRUE(r.u8(a) && r.u16(b) && r.u32(c) && r.i32(d) && r.f32(nan) && r.f32(negativeZero));
    // The skip passes 'x' and the two bytes read are 'y' and 'z'. 'w' stays unread, so the final
    // offset is 22 of 23.
    ASSERT_TRUE(r.skip(1) && r.bytes(raw, 2));
    EXPECT_EQ(a, 0xAB);
    EXPECT_EQ(b, 0x1234);
    EXPECT_EQ(c, 0x12345678u);
    EXPECT_EQ(d, -2);
    // Compared as bits because a NaN is unequal even to itself, and -0.0 equals 0.0. The payload
    // bit would be lost if the value were rebuilt by arithmetic instead of copied.
    EXPECT_EQ(std::bit_cast<std::uint32_t>(nan), 0x7FC00001u);
    EXPECT_EQ(std::bit_cast<std::uint32_t>(negativeZero), 0x80000000u);
    EXPECT_EQ(raw[0], 'y');
    EXPECT_EQ(raw[1], 'z');
    EXPECT_EQ(r.offset(), bytes.size() - 1);
    EXPECT_FALSE(r.failed());
}

// Every read that needs more bytes than remain fails, marks the reader, and
// neither writes its destination nor moves the offset.
TEST(ByteReader, ReadPastTheEndDeliversNothing) {
    const Bytes bytes = {1, 2};
    // Each case reads from offset 1 (one byte left) and answers whether its destination kept
    // its sentinel.
    struct Case {
        const char* name;
        std::function<bool(ByteReader&, bool& untouched)> read;
    };
    const std::vector<Case> cases = {
        {"u16",
         [](ByteReader& r, bool& untouched) {
             // The one byte left is 2, so even a partial write would change the 0xEE pattern.
             std::uint16_t v = 0xEEEE;
             const bool ok = r.u16(v);
             untouched = v == 0xEEEE;
             return ok;
         }},
        {"u32",
         [](ByteReader& r, bool& untouched) {
             std::uint32_t v = 0xEEEEEEEE;
             const bool ok = r.u32(v);
             untouched = v == 0xEEEEEEEE;
             return ok;
         }},
        {"i32",
         [](ByteReader& r, bool& untouched) {
             std::int32_t v = -7;
             const bool ok = r.i32(v);
             untouched = v == -7;
             return ok;
         }},
        {"f32",
         [](ByteReader& r, bool& untouched) {
             float v = 9.5f;
             const bool ok = r.f32(v);
             untouched = v == 9.5f;
             return ok;
         }},
        {"bytes",
         [](ByteReader& r, bool& untouched) {
             // Two bytes are asked for with one left. The third element guards against a write
             // beyond the requested length.
             std::uint8_t v[3] = {0xEE, 0xEE, 0xEE};
             const bool ok = r.bytes(v, 2);
             untouched = v[0] == 0xEE && v[1] == 0xEE && v[2] == 0xEE;
             return ok;
         }},
        {"huge bytes",
         [](ByteReader& r, bool& untouched) {
             std::uint8_t v[3] = {0xEE, 0xEE, 0xEE};
             // From offset 1 this length makes offset + count wrap to 0, which would pass a check
             // against the size. The reader has to compare the count with what remains.
             const bool ok = r.bytes(v, static_cast<std::size_t>(-1));
             untouched = v[0] == 0xEE && v[1] == 0xEE && v[2] == 0xEE;
             return ok;
         }},
        {"skip",
         [](ByteReader& r, bool& untouched) {
             // A skip has no destination, so this only satisfies the shared check in the loop.
             untouched = true;
             return r.skip(2);
         }},
    };
    for (const Case& c : cases) {
        ByteReader r(bytes.data(), bytes.size());
        // Starting at 1 rather than 0 tells an offset that stayed in place from one that was
        // reset.
        ASSERT_TRUE(r.skip(1));
        // Starts as false so that a case which forgets to set it fails.
        bool untouched = false;
        EXPECT_FALSE(c.read(r, untouched)) << c.name;
        EXPECT_TRUE(untouched) << c.name;
        EXPECT_TRUE(r.failed()) << c.name;
        EXPECT_EQ(r.offset(), 1u) << c.name;
    }

    // Up to the last byte is fine; one more is not.
    ByteReader r(bytes.data(), bytes.size());
    std::uint8_t last = 0;
    EXPECT_TRUE(r.skip(1) && r.u8(last));
    EXPECT_EQ(last, 2);
    EXPECT_EQ(r.remaining(), 0u);
    EXPECT_FALSE(r.failed());
    // Reaching the end is not yet a failure: the flag rises only with this read, which asks for a
    // byte beyond it, and the value read before is kept.
    EXPECT_FALSE(r.u8(last));
    EXPECT_TRUE(r.failed());
    EXPECT_EQ(last, 2);
}

TEST(ByteReader, ShortTextHonoursItsLimitAndTheEnd) {
    struct Case {
        Bytes bytes;
        bool ok;
        std::string text;
    };
    // The first byte is the length. In the second case the 'd' lies beyond the announced three
    // characters and must stay unread.
    const std::vector<Case> cases = {
        {{0}, true, ""},
        {{3, 'a', 'b', 'c', 'd'}, true, "abc"},
        {{4, 'a', 'b', 'c', 'd'}, false, "untouched"},  // longer than the limit of 3
        {{3, 'a', 'b'}, false, "untouched"},            // ends inside the text
        {{}, false, "untouched"},
    };
    for (const Case& c : cases) {
        ByteReader r(c.bytes.data(), c.bytes.size());
        std::string text = "untouched";
        EXPECT_EQ(r.shortText(text, 3), c.ok) << c.text;
        EXPECT_EQ(text, c.text);
        EXPECT_EQ(r.failed(), !c.ok);
        // Success consumes the length byte and the text, so "abc" ends at offset 4. A failure
        // leaves even the length byte unread. The condition also keeps the empty input from being
        // indexed.
        EXPECT_EQ(r.offset(), c.ok ? c.bytes[0] + 1u : 0u);
    }
}

TEST(ByteReader, ArchiveTextReadsEveryLengthForm) {
    const std::string text300(300, 'q');
    // A first byte of 255 announces a 16-bit length, low byte first: 44 + 1 * 256 = 300. The text
    // therefore starts at byte 3.
    Bytes form16(3 + 300, 'q');
    form16[0] = 255;
    form16[1] = 44;
    form16[2] = 1;
    ASSERT_EQ(readArchive(form16), text300);

    // After 255, a 16-bit length of 0xFFFF announces a 32-bit one, here 5. Marker, both lengths
    // and text take 1 + 2 + 4 + 5 = 12 bytes.
    Bytes form32 = {255, 0xFF, 0xFF, 5, 0, 0, 0, 'h', 'e', 'l', 'l', 'o', '!'};
    ByteReader r(form32.data(), form32.size());
    std::string text;
    ASSERT_TRUE(r.archiveText(text));
    EXPECT_EQ(text, "hello");
    EXPECT_EQ(r.offset(), 12u);  // the byte after the text is left alone

    EXPECT_EQ(readArchive({0}), "");
    EXPECT_EQ(readArchive({255, 3, 0, 'a', 'b', 'c'}), "abc");  // the 16-bit form need not be the shortest
}

// The 16-bit form, with each of its length forms, reads the same as the
// 8-bit form of the same text.
TEST(ByteReader, WideArchiveTextReadsAsItsEightBitForm) {
    // 303 characters, too many for a length of one byte, so this text exercises a longer length
    // form. The other two cover the empty text and a short one.
    const std::string longText = std::string(300, 'w') + "end";
    for (const std::string& text : {std::string(), std::string("Low,Mid,High"), longText}) {
        DlxByteWriter narrow;
        narrow.archiveText(text);
        DlxByteWriter wide;
        // Widening char by char is exact here because the texts are plain ASCII.
        wide.archiveText16(std::u16string(text.begin(), text.end()));
        EXPECT_EQ(readArchive(narrow.out), text);
        EXPECT_EQ(readArchive(wide.out), text) << text.size();
    }
    // Wide length by the u32 form: 255, 0xFFFE, 255, 0xFFFF, n.
    const Bytes wideLong = {255, 0xFE, 0xFF, 255, 0xFF, 0xFF, 2, 0, 0, 0, 'o', 0, 'k', 0};
    // The length counts characters, not bytes: 2 stands for the four bytes 'o', 0, 'k', 0. The
    // first 0xFFFE only marks the text as wide, and its length then starts afresh with its own
    // 255.
    EXPECT_EQ(readArchive(wideLong), "ok");
}

TEST(ByteReader, WideArchiveTextFallsBackToQuestionMarksOutsideTheCodePage) {
    struct Case {
        std::u16string text;
        std::string expected;
    };
    // Simply dropping the high byte would turn U+03A9 into 0xA9 and U+0100 into a zero, so these
    // cases show that a real mapping takes place. The euro sign maps to 0x80 while U+0080 itself
    // does not. A lone surrogate costs one question mark and must not swallow the character after
    // it, as "x?y" shows.
    const std::vector<Case> cases = {
        {u"caf\u00E9 \u00FF\u00A0", "caf\xE9 \xFF\xA0"},          // Latin-1 range maps to itself
        {u"\u20AC\u2026\u0178\u2122", "\x80\x85\x9F\x99"},        // code page's own 0x80..0x9F
        {u"\u0081\u009D\u0080", "???"},                           // C1 controls are not in it
        {u"\u03A9\u4E2D\u0100", "???"},                           // Greek, CJK, Latin Extended
        {u"a\U0001F600b", "a?b"},                                 // a surrogate pair is one character
        {std::u16string(u"x") + char16_t(0xD800) + u"y", "x?y"},  // lone high surrogate
        {std::u16string(u"x") + char16_t(0xDC00), "x?"},          // lone low surrogate
        {std::u16string(1, char16_t(0xD83D)), "?"},               // high surrogate at the very end
    };
    for (const Case& c : cases) {
        DlxByteWriter w;
        w.archiveText16(c.text);
        EXPECT_EQ(readArchive(w.out), c.expected) << c.expected;
    }
}

TEST(ByteReader, CutArchiveTextFailsWithoutConsumingOrAllocating) {
    // The inputs end at successive stages: before the length, inside the text, inside the 16-bit
    // and 32-bit lengths, and after the wide marker. In the last one the second 0xFFFE is taken as
    // 65534 characters, of which a single one follows, not as another marker.
    const std::vector<Bytes> cases = {
        {},
        {3, 'a', 'b'},
        {255},
        {255, 44},
        {255, 44, 1, 'a'},
        {255, 0xFF, 0xFF, 1, 0, 0},
        {255, 0xFF, 0xFF, 0x00, 0x28, 0x6B, 0xEE, 'a'},  // 4e9 characters announced
        {255, 0xFE},
        {255, 0xFE, 0xFF},
        {255, 0xFE, 0xFF, 2, 'a', 0, 'b'},                           // odd byte at the end
        {255, 0xFE, 0xFF, 255, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x7F},  // 2n would overflow 32 bits
        {255, 0xFE, 0xFF, 255, 0xFE, 0xFF, 'a', 0},                  // 0xFFFE here is a length
    };
    for (std::size_t i = 0; i < cases.size(); ++i) {
        ByteReader r(cases[i].data(), cases[i].size());
        std::string text = "untouched";
        EXPECT_FALSE(r.archiveText(text)) << i;
        EXPECT_TRUE(r.failed()) << i;
        EXPECT_EQ(text, "untouched") << i;
        // The text is consumed as a whole or not at all: even when marker and length were
        // complete, the offset goes back to where the text began.
        EXPECT_EQ(r.offset(), 0u) << i;
    }
}

// --- header ---

DlxDesign headerOnly() {
    // A header that passes all rules. It announces 5 parameters and 7 modules but carries no
    // records, so writeDlx gives the header alone; the offset and truncation tests depend on that.
    DlxDesign d;
    d.effectName = "Echo";
    d.productName = "Echo Product";
    d.vendorName = "Vendor";
    d.uniqueId = 0x4D747374;
    d.programCount = 16;
    d.inputCount = 2;
    d.outputCount = 1;
    d.canMono = 2;  // any nonzero byte sets the flag
    d.canReplacing = 0;
    // Reserved fields are set to nonzero values to show that the reader passes over them without
    // judging them.
    d.reservedBytes[1] = 0xFF;
    d.reservedWords[0] = 0xFFFFFFFF;
    d.parameterCount = 5;
    d.operationCount = 300;
    d.moduleCount = 7;
    return d;
}

HeaderResult headerOf(const Bytes& bytes, DesignHeader* out = nullptr) {
    ByteReader r(bytes.data(), bytes.size());
    DesignHeader header;
    const HeaderResult result = readHeader(r, header);
    // Copied whatever the result, so a test can see which fields had been read before a refusal.
    if (out != nullptr) *out = header;
    return result;
}

TEST(DlxHeader, ReadsEveryFieldInFileOrder) {
    Bytes bytes = writeDlx(headerOnly());
    // One byte more than the header: readHeader must leave it, which the offset check at the end
    // confirms.
    bytes.push_back(0x42);  // the first module's type code
    ByteReader r(bytes.data(), bytes.size());
    DesignHeader h;
    ASSERT_EQ(readHeader(r, h), HeaderResult::Ok);
    EXPECT_STREQ(h.effectName, "Echo");
    EXPECT_STREQ(h.productName, "Echo Product");
    EXPECT_STREQ(h.vendorName, "Vendor");
    EXPECT_EQ(h.uniqueId, 0x4D747374u);
    EXPECT_EQ(h.programCount, 16);
    EXPECT_EQ(h.inputCount, 2);
    EXPECT_EQ(h.outputCount, 1);
    EXPECT_TRUE(h.canMono);
    EXPECT_FALSE(h.canReplacing);
    EXPECT_EQ(h.parameterCount, 5u);
    EXPECT_EQ(h.operationCount, 300);
    EXPECT_EQ(h.moduleCount, 7u);
    EXPECT_EQ(r.offset(), bytes.size() - 1);
}

TEST(DlxHeader, RulesOnEachField) {
    struct Case {
        const char* name;
        std::function<void(DlxDesign&)> change;
        HeaderResult expected;
    };
    const std::string name23(23, 'n'), name24(24, 'n');
    // Limits are tried on both sides, such as 63 and 64 parameters or names of 23 and 24
    // characters. Values like 255 inputs or 2^32-1 parameters would turn into -1 in a signed type
    // and slip past a check of the upper limit alone. The operation count is signed, so it has
    // negative cases, while 0 operations is allowed.
    const std::vector<Case> cases = {
        {"effect name 23", [&](DlxDesign& d) { d.effectName = name23; }, HeaderResult::Ok},
        {"effect name 24", [&](DlxDesign& d) { d.effectName = name24; }, HeaderResult::Invalid},
        {"product name 23", [&](DlxDesign& d) { d.productName = name23; }, HeaderResult::Ok},
        {"product name 24", [&](DlxDesign& d) { d.productName = name24; }, HeaderResult::Invalid},
        {"vendor name 23", [&](DlxDesign& d) { d.vendorName = name23; }, HeaderResult::Ok},
        {"vendor name 24", [&](DlxDesign& d) { d.vendorName = name24; }, HeaderResult::Invalid},
        {"empty names", [](DlxDesign& d) { d.effectName = d.productName = d.vendorName = ""; }, HeaderResult::Ok},
        {"signature", [](DlxDesign& d) { d.signature = 0x58412359; }, HeaderResult::Invalid},
        {"version 1.1", [](DlxDesign& d) { d.version = 0x00010001; }, HeaderResult::Invalid},
        {"version 1.3", [](DlxDesign& d) { d.version = 0x00010003; }, HeaderResult::Invalid},
        {"second signature", [](DlxDesign& d) { d.signature2 = 0; }, HeaderResult::Invalid},
        {"parameters 0", [](DlxDesign& d) { d.parameterCount = 0; }, HeaderResult::Invalid},
        {"parameters 1", [](DlxDesign& d) { d.parameterCount = 1; }, HeaderResult::Ok},
        {"parameters 63", [](DlxDesign& d) { d.parameterCount = 63; }, HeaderResult::Ok},
        {"parameters 64", [](DlxDesign& d) { d.parameterCount = 64; }, HeaderResult::Invalid},
        {"parameters 2^32-1", [](DlxDesign& d) { d.parameterCount = 0xFFFFFFFF; }, HeaderResult::Invalid},
        {"modules 0", [](DlxDesign& d) { d.moduleCount = 0; }, HeaderResult::Invalid},
        {"modules 1", [](DlxDesign& d) { d.moduleCount = 1; }, HeaderResult::Ok},
        {"modules 63", [](DlxDesign& d) { d.moduleCount = 63; }, HeaderResult::Ok},
        {"modules 64", [](DlxDesign& d) { d.moduleCount = 64; }, HeaderResult::Invalid},
        {"operations -1", [](DlxDesign& d) { d.operationCount = -1; }, HeaderResult::Invalid},
        {"operations min", [](DlxDesign& d) { d.operationCount = INT32_MIN; }, HeaderResult::Invalid},
        {"operations 0", [](DlxDesign& d) { d.operationCount = 0; }, HeaderResult::Ok},
        {"inputs 0", [](DlxDesign& d) { d.inputCount = 0; }, HeaderResult::Invalid},
        {"inputs 1", [](DlxDesign& d) { d.inputCount = 1; }, HeaderResult::Ok},
        {"inputs 3", [](DlxDesign& d) { d.inputCount = 3; }, HeaderResult::Invalid},
        {"inputs 255", [](DlxDesign& d) { d.inputCount = 255; }, HeaderResult::Invalid},
        {"outputs 0", [](DlxDesign& d) { d.outputCount = 0; }, HeaderResult::Invalid},
        {"outputs 2", [](DlxDesign& d) { d.outputCount = 2; }, HeaderResult::Ok},
        {"outputs 3", [](DlxDesign& d) { d.outputCount = 3; }, HeaderResult::Invalid},
        {"outputs 255", [](DlxDesign& d) { d.outputCount = 255; }, HeaderResult::Invalid},
    };
    for (const Case& c : cases) {
        // Each case starts from a fresh valid header, so a refusal can only come from the one
        // field it changed.
        DlxDesign d = headerOnly();
        c.change(d);
        EXPECT_EQ(headerOf(writeDlx(d)), c.expected) << c.name;
    }
}

// A broken rule is reported as soon as its field is read: what follows it
// (here: nothing) does not matter, and later fields are never reached.
TEST(DlxHeader, BrokenRuleWinsOverTheMissingRest) {
    struct Case {
        const char* name;
        std::function<void(DlxDesign&)> change;
        std::size_t keep;  // bytes of the header kept
    };
    // Each header is cut right behind the broken field. For the effect name, byte 9 is its length,
    // and 200 is refused without the text. For the second signature, 8 bytes of signature and
    // version, the names with their length bytes (5, 13 and 7) and the signature's own 4 make 37.
    const std::vector<Case> cases = {
        {"signature", [](DlxDesign& d) { d.signature = 0x12345678; }, 4},
        {"version", [](DlxDesign& d) { d.version = 0x00010003; }, 8},
        {"effect name", [](DlxDesign& d) { d.effectName = std::string(200, 'e'); }, 9},
        {"second signature", [](DlxDesign& d) { d.signature2 = DlxVersion; }, 8 + 5 + 13 + 7 + 4},
    };
    for (const Case& c : cases) {
        DlxDesign d = headerOnly();
        c.change(d);
        Bytes bytes = writeDlx(d);
        bytes.resize(c.keep);
        EXPECT_EQ(headerOf(bytes), HeaderResult::Invalid) << c.name;
    }
    // The counts are checked only once all three are read.
    DlxDesign d = headerOnly();
    // A parameter count of 0 is invalid, yet with one byte of the header missing the answer is
    // Truncated, because the module count can't be completed.
    d.parameterCount = 0;
    Bytes bytes = writeDlx(d);
    bytes.pop_back();
    EXPECT_EQ(headerOf(bytes), HeaderResult::Truncated);
    DesignHeader h;
    // The parameter count is still 0 here, so a reader that stopped at the first bad count would
    // not deliver the 99.
    d.operationCount = -5;
    d.moduleCount = 99;
    EXPECT_EQ(headerOf(writeDlx(d), &h), HeaderResult::Invalid);
    EXPECT_EQ(h.moduleCount, 99u);  // all three were read before the checks
}

TEST(DlxHeader, EndingAnywhereInsideIsTruncated) {
    const Bytes full = writeDlx(headerOnly());
    ASSERT_EQ(headerOf(full), HeaderResult::Ok);
    // Because the full header is valid, no shorter one may be called Invalid. The loop leaves out
    // the full size, which the assertion above covers, and includes the empty input.
    for (std::size_t size = 0; size < full.size(); ++size) {
        const Bytes cut(full.begin(), full.begin() + static_cast<std::ptrdiff_t>(size));
        EXPECT_EQ(headerOf(cut), HeaderResult::Truncated) << size;
    }
}

// --- parameter record ---

DlxParameterRecord sampleParameter() {
    // The seven floats all differ, so two fields read in the wrong order are noticed, and they are
    // exact in binary, so they can be compared with plain equality. 0x83 and the id 250 have their
    // top bit set and would come back changed through a signed byte.
    DlxParameterRecord p;
    p.value = 0.75f;
    p.offset = 0.125f;
    p.divisor = 2.0f;
    p.reserved0 = -3.5f;
    p.reserved1 = 4.0f;
    p.offset2 = 0.25f;
    p.offset3 = -0.0f;
    p.mode = 1;
    p.valueKind = 0x83;
    p.invertMask = 0b0101;
    p.targetCount = 4;
    p.entries = "Off,On";
    p.name = "Cutoff";
    const std::uint8_t types[4] = {2, 9, 12, 1}, ids[4] = {3, 250, 0, 1}, indices[4] = {0, 15, 8, 7};
    for (int t = 0; t < 4; ++t) {
        p.targetType[t] = types[t];
        p.targetId[t] = ids[t];
        p.targetIndex[t] = indices[t];
    }
    return p;
}

Bytes parameterBytes(const DlxParameterRecord& p) {
    DlxByteWriter w;
    w.parameter(p);
    return w.out;
}

TEST(DlxParameter, ReadsEveryFieldInFileOrder) {
    const DlxParameterRecord p = sampleParameter();
    const Bytes bytes = parameterBytes(p);
    ByteReader r(bytes.data(), bytes.size());
    Parameter q;
    ASSERT_TRUE(readParameter(r, q));
    EXPECT_EQ(r.offset(), bytes.size());
    EXPECT_EQ(q.value, 0.75f);
    EXPECT_EQ(q.offset, 0.125f);
    EXPECT_EQ(q.divisor, 2.0f);
    EXPECT_EQ(q.reserved0, -3.5f);
    EXPECT_EQ(q.reserved1, 4.0f);
    EXPECT_EQ(q.offset2, 0.25f);
    // Plain equality would accept +0.0 as well, so the sign is checked in the bits.
    EXPECT_EQ(std::bit_cast<std::uint32_t>(q.offset3), 0x80000000u);
    EXPECT_EQ(q.mode, 1);
    EXPECT_EQ(q.valueKind, 0x83);
    EXPECT_EQ(q.invertMask, 0b0101);
    EXPECT_EQ(q.targetCount, 4);
    EXPECT_EQ(q.entries, "Off,On");
    EXPECT_STREQ(q.name, "Cutoff");
    for (int t = 0; t < 4; ++t) {
        EXPECT_EQ(q.targetType[t], p.targetType[t]) << t;
        EXPECT_EQ(q.targetId[t], p.targetId[t]) << t;
        EXPECT_EQ(q.targetIndex[t], p.targetIndex[t]) << t;
        // Reading delivers only type, id and index; the pointers stay null and are not resolved at
        // this stage.
        EXPECT_EQ(q.targets[t], nullptr);
    }
}

TEST(DlxParameter, ListTableKeepsTheFileBytes) {
    DlxParameterRecord p = sampleParameter();
    p.mode = 3;
    p.invertMask = 3;
    // 24 bytes are stored. The first twenty count upwards so that a shifted table shows at once,
    // and the last four include values above 127 that must come back unsigned.
    p.setListBytes({0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18, 19, 0xFF, 0x80, 0x7F, 0xC0});
    const Bytes bytes = parameterBytes(p);
    ByteReader r(bytes.data(), bytes.size());
    Parameter q;
    ASSERT_TRUE(readParameter(r, q));
    EXPECT_TRUE(q.isList());
    // The entries text "Off,On" names two, so the 3 shows that the count of a list is not taken
    // from that text.
    EXPECT_EQ(q.entryCount(), 3);
    for (int i = 0; i < 20; ++i) EXPECT_EQ(q.listBytes[i], i);
    EXPECT_EQ(q.listBytes[20], 0xFF);
    EXPECT_EQ(q.listBytes[23], 0xC0);
    // The same bytes as floats: bytes 4..7 are the second float.
    EXPECT_EQ(std::bit_cast<std::uint32_t>(q.listFloats[1]), 0x07060504u);
}

// Names longer than 15 characters are cut, but the whole name is consumed so
// the target triples behind it are read in place.
TEST(DlxParameter, NameIsCutToFifteenAndTheRecordReadInPlace) {
    struct Case {
        std::string name;
        const char* kept;
    };
    // The cases cover an empty name, one that just fits, one that loses a single "!" and one far
    // over the limit.
    const std::vector<Case> cases = {
        {"", ""},
        {"Fifteen chars!!", "Fifteen chars!!"},
        {"Sixteen chars!!!", "Sixteen chars!!"},
        {std::string("Forty characters long, far beyond fifteen"), "Forty character"},
    };
    for (const Case& c : cases) {
        DlxParameterRecord p = sampleParameter();
        p.name = c.name;
        Bytes bytes = parameterBytes(p);
        bytes.push_back(0x5A);  // whatever follows the record
        ByteReader r(bytes.data(), bytes.size());
        Parameter q;
        ASSERT_TRUE(readParameter(r, q)) << c.name;
        EXPECT_STREQ(q.name, c.kept);
        EXPECT_EQ(r.offset(), bytes.size() - 1) << c.name;
        // The last triple is the one to check: had the cut part of the name stayed unread, its
        // letters would appear here in place of 1 and 7.
        EXPECT_EQ(q.targetType[3], 1) << c.name;
        EXPECT_EQ(q.targetIndex[3], 7) << c.name;
    }
}

// Twelve bytes of triples follow whatever targetCount says, so a second
// record after a one-target record starts at the right byte.
TEST(DlxParameter, UnusedTriplesAreStillInTheRecord) {
    DlxParameterRecord first = sampleParameter();
    first.targetCount = 1;
    first.entries = "";
    first.name = "One";
    DlxParameterRecord second = sampleParameter();
    second.name = "Two";
    second.value = 0.5f;
    DlxByteWriter w;
    w.parameter(first);
    // Seven floats take 28 bytes, the four single-byte fields 4, the empty entries text only its
    // length byte, the name's length 4, "One" 3 and the triples 12: 52 in all. The second record
    // begins at that offset.
    ASSERT_EQ(w.out.size(), 7 * 4 + 4 + 1 + 4 + 3 + 12u);
    w.parameter(second);
    ByteReader r(w.out.data(), w.out.size());
    Parameter a, b;
    // One reader takes both records in turn, so b can only be right if the first read consumed
    // exactly its 52 bytes.
    ASSERT_TRUE(readParameter(r, a));
    ASSERT_TRUE(readParameter(r, b));
    EXPECT_EQ(a.targetCount, 1);
    EXPECT_EQ(a.targetId[1], 250);  // read, though the binding ignores it
    EXPECT_STREQ(b.name, "Two");
    EXPECT_EQ(b.value, 0.5f);
    EXPECT_EQ(r.remaining(), 0u);
}

TEST(DlxParameter, SixteenBitEntriesReadAsEightBit) {
    const DlxParameterRecord p = sampleParameter();
    // The record is written field by field here because its entries text must be wide. The order
    // has to stay the same as in the record itself: floats, single bytes, entries, name length,
    // name, triples. The name keeps single-byte characters behind a 32-bit length.
    DlxByteWriter w;
    for (float v : {p.value, p.offset, p.divisor, p.reserved0, p.reserved1, p.offset2, p.offset3}) w.f32(v);
    for (std::uint8_t b : {p.mode, p.valueKind, p.invertMask, p.targetCount}) w.u8(b);
    w.archiveText16(u"Off,On");
    w.u32(static_cast<std::uint32_t>(p.name.size()));
    w.bytes(p.name);
    for (int t = 0; t < 4; ++t) {
        w.u8(p.targetType[t]);
        w.u8(p.targetId[t]);
        w.u8(p.targetIndex[t]);
    }
    ByteReader r(w.out.data(), w.out.size());
    Parameter q;
    ASSERT_TRUE(readParameter(r, q));
    EXPECT_EQ(q.entries, "Off,On");
    EXPECT_STREQ(q.name, "Cutoff");
    EXPECT_EQ(q.targetIndex[1], 15);
    EXPECT_EQ(r.remaining(), 0u);
}

// A record cut anywhere fails and leaves the Parameter as it was created.
TEST(DlxParameter, CutRecordFailsAndUsesNothing) {
    DlxParameterRecord p = sampleParameter();
    // Longer than the 15 characters kept, so some of the cuts fall into the part of the name that
    // would be dropped; these must fail too.
    p.name = "A name of twenty-two c";
    const Bytes full = parameterBytes(p);
    for (std::size_t size = 0; size < full.size(); ++size) {
        const Bytes cut(full.begin(), full.begin() + static_cast<std::ptrdiff_t>(size));
        ByteReader r(cut.data(), cut.size());
        Parameter q;
        EXPECT_FALSE(readParameter(r, q)) << size;
        EXPECT_TRUE(r.failed()) << size;
        // These are the values a new Parameter starts with, and the sample differs from each of
        // them. Even a record that lacks only its last byte must leave them, so nothing may be
        // stored before the whole record has been read. Divisor and reserved1 start at 1, which
        // would also reveal a record that was merely zeroed.
        EXPECT_EQ(q.value, 0.0f) << size;
        EXPECT_EQ(q.divisor, 1.0f) << size;
        EXPECT_EQ(q.reserved1, 1.0f) << size;
        EXPECT_EQ(q.mode, 0) << size;
        EXPECT_EQ(q.targetCount, 0) << size;
        EXPECT_EQ(q.entries, "") << size;
        EXPECT_STREQ(q.name, "") << size;
        EXPECT_EQ(q.targetType[0], 0) << size;
    }

    // A name length of 4e9 fails at once.
    DlxByteWriter w;
    for (int i = 0; i < 7; ++i) w.f32(0.0f);
    w.u32(0);  // mode, kind, mask, count
    w.u8(0);   // empty entries
    // 0xEE6B2800 is 4,000,000,000, with five bytes behind it. Although only 15 characters would be
    // kept, the announced length must fit into what remains.
    w.u32(0xEE6B2800);
    w.bytes("short");
    ByteReader r(w.out.data(), w.out.size());
    Parameter q;
    EXPECT_FALSE(readParameter(r, q));
    EXPECT_TRUE(r.failed());
}

}  // namespace
}  // namespace morvane
