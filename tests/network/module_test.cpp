// The module record: pins and their labels per type, the clamp of settings
// and the truncation of switches, the base reset, and reading a module
// record from design-file bytes.
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <memory>
#include <string>
#include <typeinfo>
#include <vector>

#include "design/dlx_format.h"
#include "network/registers.h"
#include "network/module.h"
#include "network/module_catalogue.h"
#include "modules/module_classes.h"

namespace morvane {
namespace {

// Pins per type code as the design file's link pairs count them.
constexpr int RecordPinCount[ModuleTypeCount] = {8, 8, 4, 2, 8, 2, 4, 0, 8, 4, 2, 2, 6, 8, 3, 3, 3, 2};

// Makes a module by type code and stores the code on it, because a record body holds no type and
// load has nothing but the reader to go by. An unknown code gives null, which the check passes on
// to the caller.
std::unique_ptr<Module> makeModule(int code, EngineRegisters* registers) {
    std::unique_ptr<Module> module(newModuleOfType(code, registers));
    if (module) module->type = static_cast<std::int8_t>(code);
    return module;
}

// Floats are compared by bit pattern where it matters: with ==, -0.0 equals 0.0 and a NaN equals
// nothing, itself included.
std::uint32_t bits(float value) { return std::bit_cast<std::uint32_t>(value); }

// Little-endian record bytes, written by hand.
struct Record {
    std::vector<std::uint8_t> bytes;
    // Each writer returns the record, so fields can be chained in file order.
    Record& u8(std::uint8_t v) {
        bytes.push_back(v);
        return *this;
    }
    // The low byte goes first: 513 is 0x0201 and is stored as 01 02. u32 builds on this by writing
    // its low half first.
    Record& u16(std::uint16_t v) { return u8(static_cast<std::uint8_t>(v)).u8(static_cast<std::uint8_t>(v >> 8)); }
    Record& u32(std::uint32_t v) { return u16(static_cast<std::uint16_t>(v)).u16(static_cast<std::uint16_t>(v >> 16)); }
    Record& f32(float v) { return u32(std::bit_cast<std::uint32_t>(v)); }
    // Writes the characters alone, with no length and no terminator. The iterators run over the
    // whole string, so a zero byte inside it is written too.
    Record& text(const std::string& s) {
        bytes.insert(bytes.end(), s.begin(), s.end());
        return *this;
    }
};

// One link pair in record order, the pin byte before the module byte. A pin of Unconnected marks a
// pin without a link, whatever the module byte holds.
struct Link {
    std::uint8_t pin, module;
};

// Standard body: id, rectangle, 8 x (setting, switch), one pair per pin.
Record standardBody(std::uint16_t id, const float (&settings)[8], const std::uint8_t (&switches)[8],
                    const std::vector<Link>& links) {
    // The body is 2 bytes of id, 16 of rectangle and 8 x 5 of settings and switches, so 58 bytes,
    // plus 2 for each link. Four links make 66.
    Record r;
    r.u16(id);
    for (std::uint32_t corner : {10u, 20u, 0xFFFFFFFFu, 40u}) r.u32(corner);
    // Each setting is followed directly by its switch, so the two arrays are interleaved in the
    // record and not stored one after the other.
    for (int k = 0; k < 8; ++k) r.f32(settings[k]).u8(switches[k]);
    for (const Link& link : links) r.u8(link.pin).u8(link.module);
    return r;
}

// A record with zero settings and an unconnected pair for each pin. The type code decides only how
// many pairs follow; it is not written into the record.
Record unlinkedBody(int code, const std::uint8_t (&switches)[8]) {
    const float settings[8] = {};
    return standardBody(1, settings, switches,
                        std::vector<Link>(static_cast<std::size_t>(RecordPinCount[code]), Link{Unconnected, 0}));
}

TEST(ModuleCatalogue, EveryTypeHasItsNameClassAndRecordPinCount) {
    // Indexed by type code, like RecordPinCount, so the order here is the order of the codes in
    // the design file.
    const char* names[ModuleTypeCount] = {"IN",    "OUT",       "VCF",      "Env.Fol.",   "C.L.Split", "C.Glide",
                                          "LFO",   "User Text", "C.Mixer",  "VCA",        "ADSR",      "VU Meter",
                                          "Delay", "A.L.Split", "St.Split", "St.Reunify", "Convert",   "C.Adjust"};
    EngineRegisters registers;
    for (int code = 0; code < ModuleTypeCount; ++code) {
        SCOPED_TRACE(code);
        const ModuleTypeInfo* info = moduleTypeInfo(code);
        ASSERT_NE(info, nullptr);
        EXPECT_EQ(static_cast<int>(info->type), code);
        EXPECT_STREQ(info->name, names[code]);
        EXPECT_EQ(info->pinCount, RecordPinCount[code]);

        auto module = makeModule(code, &registers);
        ASSERT_NE(module, nullptr);
        EXPECT_EQ(module->registers, &registers);
        // The id 300 does not fit in a byte (it would come back as 44), so this also checks that
        // the id keeps its full width.
        module->initialise(static_cast<std::int8_t>(code), 300);
        EXPECT_EQ(module->id, 300);
        EXPECT_EQ(module->pinCount(), RecordPinCount[code]);
        for (int slot = 0; slot < 8; ++slot) {
            // All eight slots are asked for, also those past the pin count of the type, where
            // pin() must give null.
            Pin* pin = module->pin(slot);
            if (slot >= RecordPinCount[code]) {
                EXPECT_EQ(pin, nullptr);
                continue;
            }
            ASSERT_NE(pin, nullptr);
            EXPECT_EQ(pin->owner, module.get());
            EXPECT_EQ(pin->linkPin, Unconnected);
            EXPECT_EQ(pin->link, nullptr);
            EXPECT_EQ(pin->labelLength, std::strlen(pin->label));
        }
        if (code == 7) {
            // The user text has no name until its own load reads the record.
            EXPECT_EQ(module->name, nullptr);
        } else {
            EXPECT_STREQ(module->name, names[code]);
            EXPECT_EQ(module->nameLength, std::strlen(names[code]));
        }
    }
    // Both lookups answer null for a code just below or just above the valid range 0 to 17, so
    // callers can test the result instead of the code.
    EXPECT_EQ(moduleTypeInfo(-1), nullptr);
    EXPECT_EQ(moduleTypeInfo(18), nullptr);
    EXPECT_EQ(newModuleOfType(18, &registers), nullptr);
    EXPECT_EQ(newModuleOfType(-1, &registers), nullptr);
    // As a signed byte 200 would turn into -56; either way it must not select a class.
    EXPECT_EQ(newModuleOfType(200, &registers), nullptr);
}

// Checks the exact class behind each code. Codes 3 and 5 share TimeConstantModule, and ten of the
// eighteen codes use the plain Module.
TEST(ModuleCatalogue, TypeCodeSelectsTheClass) {
    EngineRegisters registers;
    const std::type_info* expected[ModuleTypeCount] = {&typeid(Module),      &typeid(OutModule),
                                                       &typeid(VcfModule),   &typeid(TimeConstantModule),
                                                       &typeid(Module),      &typeid(TimeConstantModule),
                                                       &typeid(LfoModule),   &typeid(UserTextModule),
                                                       &typeid(Module),      &typeid(Module),
                                                       &typeid(AdsrModule),  &typeid(Module),
                                                       &typeid(DelayModule), &typeid(Module),
                                                       &typeid(Module),      &typeid(Module),
                                                       &typeid(Module),      &typeid(Module)};
    for (int code = 0; code < ModuleTypeCount; ++code) {
        auto module = makeModule(code, &registers);
        ASSERT_NE(module, nullptr);
        // typeid looks up the dynamic class through a reference to a polymorphic object; applied
        // to the pointer it would name the pointer type instead.
        const Module& created = *module;
        EXPECT_EQ(typeid(created), *expected[code]) << "type " << code;
    }
}

struct PinRow {
    PinKind kind;
    const char* label;
};

// Rows are in slot order, and the slot is what a link's pin number and the position of a link pair
// refer to, so swapping two rows changes the meaning of a record.
void expectPins(int code, const std::vector<PinRow>& rows) {
    SCOPED_TRACE(code);
    EngineRegisters registers;
    auto module = makeModule(code, &registers);
    module->initialise(static_cast<std::int8_t>(code), 0);
    // The count must match before the loop, or pin(slot) could be null and be dereferenced. A
    // failed ASSERT leaves this helper only; the calling test goes on with its next type.
    ASSERT_EQ(module->pinCount(), static_cast<int>(rows.size()));
    for (std::size_t slot = 0; slot < rows.size(); ++slot) {
        const Pin* pin = module->pin(static_cast<int>(slot));
        EXPECT_EQ(pin->kind, rows[slot].kind) << "slot " << slot;
        EXPECT_STREQ(pin->label, rows[slot].label) << "slot " << slot;
    }
}

TEST(ModuleCatalogue, PinLayouts) {
    using K = PinKind;
    // The labels of type 0 count from 0 and those of type 1 from 1: slot 0 reads "0" here and "1"
    // there.
    expectPins(0, {{K::AudioOut, "0"},
                   {K::AudioOut, "1"},
                   {K::AudioOut, "2"},
                   {K::AudioOut, "3"},
                   {K::AudioOut, "4"},
                   {K::AudioOut, "5"},
                   {K::AudioOut, "6"},
                   {K::AudioOut, "7"}});
    expectPins(1, {{K::AudioIn, "1"},
                   {K::AudioIn, "2"},
                   {K::AudioIn, "3"},
                   {K::AudioIn, "4"},
                   {K::AudioIn, "5"},
                   {K::AudioIn, "6"},
                   {K::AudioIn, "7"},
                   {K::AudioIn, "8"}});
    expectPins(6, {{K::ControlIn, "Frequency"},
                   {K::ControlIn, "Duty Cycle"},
                   {K::ControlIn, "Amplitude"},
                   {K::ControlOut, "Output"}});
    // Kind-default labels next to explicit ones.
    expectPins(12, {{K::AudioIn, "In"},
                    {K::AudioOut, "Out"},
                    {K::ControlIn, "Time"},
                    {K::ControlIn, "Feedback"},
                    {K::AudioIn, "Return"},
                    {K::AudioOut, "Send"}});
    // The seven inputs come first, so the output sits in the last slot, 7.
    expectPins(8, {{K::ControlIn, "In 1"},
                   {K::ControlIn, "In 2"},
                   {K::ControlIn, "In 3"},
                   {K::ControlIn, "In 4"},
                   {K::ControlIn, "In 5"},
                   {K::ControlIn, "In 6"},
                   {K::ControlIn, "In 7"},
                   {K::ControlOut, "Output"}});
    expectPins(16, {{K::AudioIn, "Audio In"}, {K::ControlOut, "Left Out"}, {K::ControlOut, "Right Out"}});
}

TEST(Pin, DefaultLabelFollowsTheKind) {
    const std::pair<PinKind, const char*> rows[] = {{PinKind::AudioIn, "In"},
                                                    {PinKind::AudioOut, "Out"},
                                                    {PinKind::ControlIn, "Ctrl. In"},
                                                    {PinKind::ControlOut, "Ctrl. Out"}};
    for (const auto& [kind, label] : rows) {
        // Without a label argument the constructor picks the text from the kind. A pin may be
        // built without an owner.
        Pin pin(nullptr, kind);
        EXPECT_STREQ(pin.label, label);
        EXPECT_EQ(pin.labelLength, std::strlen(label));
        EXPECT_EQ(pin.value, 0.0f);
        EXPECT_EQ(pin.valueRight, 0.0f);
        // Module number 0 is also a number that a link can carry, so linkPin, not linkModule,
        // tells whether a pin is linked.
        EXPECT_EQ(pin.linkModule, 0);
        EXPECT_EQ(pin.linkPin, Unconnected);
    }
    Pin named(nullptr, PinKind::AudioIn, "Stereo In");
    EXPECT_STREQ(named.label, "Stereo In");
    EXPECT_EQ(named.labelLength, 9);
}

TEST(ModuleSetValue, SettingsAreClampedOnTheirBitPattern) {
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();
    // The clamp follows the order of the bit patterns. A positive NaN lies above 0x3F800000, the
    // pattern of 1.0, and becomes 1; a negative NaN has the sign bit set and becomes 0. -0.0 keeps
    // its sign, 1.0000001f is one pattern above 1.0 and is cut, and the smallest denormal passes
    // unchanged.
    const struct {
        float in;
        float out;
    } rows[] = {
        {1.5f, 1.0f},
        {-0.25f, 0.0f},
        {-0.0f, -0.0f},
        {nan, 1.0f},
        {-nan, 0.0f},
        {0.5f, 0.5f},
        {1.0f, 1.0f},
        {inf, 1.0f},
        {-inf, 0.0f},
        {1.0000001f, 1.0f},
        {std::numeric_limits<float>::denorm_min(), std::numeric_limits<float>::denorm_min()},
    };
    // No registers and no initialise: storing a setting needs neither pins nor engine state.
    Module module(nullptr);
    for (const auto& row : rows) {
        SCOPED_TRACE(testing::Message() << std::hex << bits(row.in));
        // The same row goes through the bare clamp, the value returned by setValue, the stored
        // field and getValue; all four must agree to the bit.
        EXPECT_EQ(bits(clampSettingBits(row.in)), bits(row.out));
        EXPECT_EQ(bits(module.setValue(3, row.in)), bits(row.out));
        EXPECT_EQ(bits(module.settings[3]), bits(row.out));
        EXPECT_EQ(bits(module.getValue(3)), bits(row.out));
    }
}

TEST(ModuleSetValue, SwitchesKeepTheLowByteOfTheTruncatedValue) {
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();
    // The value is cut toward zero and its low byte kept: 300 - 256 = 44, -300 + 512 = 212, and
    // -0.9 becomes 0. 1.0e10 is a multiple of 1024, so its low byte is 0. 4294967297 does not fit
    // a float's 24-bit significand and is already 2^32 here, again with low byte 0.
    const struct {
        float in;
        std::uint8_t stored;
    } rows[] = {
        {2.7f, 2},
        {300.0f, 44},
        {-1.0f, 255},
        {-0.9f, 0},
        {255.9f, 255},
        {256.0f, 0},
        {-300.0f, 212},
        {1.0e10f, 0},
        {4294967297.0f, 0},
        // No integer value: nothing to keep.
        {nan, 0},
        {-nan, 0},
        {inf, 0},
        {-inf, 0},
    };
    Module module(nullptr);
    for (const auto& row : rows) {
        SCOPED_TRACE(row.in);
        // 77 is in none of the rows, so a stored 0 shows that the switch was written and not just
        // left alone.
        module.switches[1] = 77;
        // Indices 0 to 7 are settings and 8 to 15 switches, so 9 is switches[1].
        const float returned = module.setValue(9, row.in);
        EXPECT_EQ(bits(returned), bits(row.in));  // returned unchanged, even a NaN
        EXPECT_EQ(module.switches[1], row.stored);
        // Reading back gives the stored byte, not the value passed in: after 300 setValue returns
        // 300 but getValue returns 44.
        EXPECT_EQ(module.getValue(9), static_cast<float>(row.stored));
    }
    module.setValue(15, 3.0f);
    EXPECT_EQ(module.switches[7], 3);
}

TEST(ModuleSetValue, IndicesOutsideTheModelAreIgnored) {
    Module module(nullptr);
    module.initialise(9, 0);
    // Some of these would land on a real entry if the index were cut to four bits, 16 becoming 0
    // for example. They must be turned away by range, negative ones included.
    for (std::int32_t index : {-1, 16, 17, 24, 255, std::numeric_limits<std::int32_t>::min()}) {
        // For an unknown index setValue hands the value back unclamped and stores nothing, and
        // getValue answers 0.
        EXPECT_EQ(module.setValue(index, 0.75f), 0.75f);
        EXPECT_EQ(module.getValue(index), 0.0f);
    }
    for (int k = 0; k < 8; ++k) {
        EXPECT_EQ(module.settings[k], 0.0f);
        EXPECT_EQ(module.switches[k], 0);
    }
}

// Puts a nonzero mark in both values of each pin, so that a later reset or initialise shows as a
// return to 0. The loop stops at pinCount, past which pin() gives null.
void touchPins(Module& module, float v) {
    for (int slot = 0; slot < module.pinCount(); ++slot) {
        module.pin(slot)->value = v;
        module.pin(slot)->valueRight = v;
    }
}

// The parameter thread only posts the reset; the audio thread takes it.
TEST(ModuleSetValue, OnlyAnLfoSwitchPostsAReset) {
    EngineRegisters registers;
    for (int code = 0; code < ModuleTypeCount; ++code) {
        SCOPED_TRACE(code);
        auto module = makeModule(code, &registers);
        module->initialise(static_cast<std::int8_t>(code), 0);
        // The user text has no pins, so pin(0) below would be null.
        if (module->pinCount() == 0) continue;
        touchPins(*module, 0.5f);
        module->setValue(3, 0.25f);  // a setting never resets
        EXPECT_FALSE(module->takePostedReset());
        // Index 13 is switches[5]. The LFO posts a reset for this switch as well as for
        // switches[0], which is set further down.
        module->setValue(13, 1.0f);
        EXPECT_EQ(module->pin(0)->value, 0.5f);  // nothing touched yet
        // Taking a posted reset reports it and clears it in one step, so the second call must find
        // nothing.
        EXPECT_EQ(module->takePostedReset(), code == 6);
        EXPECT_FALSE(module->takePostedReset());  // taken once
    }

    LfoModule lfo(&registers);
    lfo.type = 6;
    lfo.initialise(6, 0);
    // Each running field gets a value that differs from its value after a reset, so that a field
    // left out of the reset is noticed.
    lfo.direction = -1;
    lfo.phaseCount = 7;
    lfo.countdown = 123;
    lfo.halfPeriod = 456;
    lfo.step = 0.3f;
    lfo.level = -1.0f;
    lfo.generator = 99;
    lfo.setValue(8, 1.0f);
    EXPECT_EQ(lfo.switches[0], 1);
    // setValue has stored the switch but left the running state alone, since another thread may be
    // in the middle of using it.
    EXPECT_EQ(lfo.direction, -1);
    // From here the test plays the audio thread: it takes the posted reset first and then carries
    // it out itself. Taking it does not reset anything.
    ASSERT_TRUE(lfo.takePostedReset());
    lfo.reset();
    EXPECT_EQ(lfo.direction, 1);
    EXPECT_EQ(lfo.phaseCount, 2);
    EXPECT_EQ(lfo.countdown, 0);
    EXPECT_EQ(lfo.halfPeriod, 456);  // written by the first segment before it is read
    EXPECT_EQ(lfo.step, 0.0f);
    EXPECT_EQ(lfo.level, 1.0f);
    EXPECT_EQ(lfo.generator, 0);
}

TEST(ModuleReset, ClearsPinValuesOnlyUpToTheFirstEmptySlot) {
    Module module(nullptr);
    module.initialise(13, 0);  // A.L.Split: 8 pins
    touchPins(module, 0.5f);
    Pin* first = module.pin(0);
    // Link data is set so that the checks below can show that a reset clears signal values but
    // keeps the wiring.
    first->linkModule = 4;
    first->linkPin = 5;
    first->link = module.pin(7);
    module.pins[3] = nullptr;  // a hole: reset stops there
    module.reset();
    EXPECT_EQ(first->value, 0.0f);
    EXPECT_EQ(module.pin(2)->valueRight, 0.0f);
    // Slots 0 to 2 are cleared and slot 4, behind the hole, keeps its mark. Pins therefore have to
    // fill the slots without gaps for a reset to reach them all.
    EXPECT_EQ(module.pin(4)->value, 0.5f);
    EXPECT_EQ(first->linkModule, 4);
    EXPECT_EQ(first->linkPin, 5);
    EXPECT_EQ(first->link, module.pin(7));
}

TEST(ModuleInitialise, ASecondInitialiseGivesFreshPinsInsideTheModule) {
    Module module(nullptr);
    module.initialise(13, 0);  // A.L.Split: 8 pins
    touchPins(module, 0.5f);
    // Leaves stale links behind, to show that initialise makes new pins instead of reusing the old
    // ones.
    for (int slot = 0; slot < 8; ++slot) {
        module.pin(slot)->linkPin = 2;
        module.pin(slot)->link = module.pin(0);
    }
    module.initialise(9, 1);  // fewer pins: the slots behind them empty again
    const int count = module.pinCount();
    // Makes sure that both branches of the loop run: some slots in use and some emptied. Type 9
    // has four pins, so slots 4 to 7 must become null.
    ASSERT_GT(count, 0);
    ASSERT_LT(count, 8);
    const auto* begin = reinterpret_cast<const unsigned char*>(&module);
    for (int slot = 0; slot < 8; ++slot) {
        const Pin* pin = module.pin(slot);
        if (slot >= count) {
            EXPECT_EQ(pin, nullptr);
            continue;
        }
        ASSERT_NE(pin, nullptr);
        EXPECT_EQ(pin->value, 0.0f);
        EXPECT_EQ(pin->linkPin, Unconnected);
        EXPECT_EQ(pin->link, nullptr);
        // One allocation holds the module and its pins.
        const auto* at = reinterpret_cast<const unsigned char*>(pin);
        // The whole Pin has to lie within the bytes of the module, its end included. The pins thus
        // live exactly as long as the module and are not freed on their own.
        EXPECT_TRUE(at >= begin && at + sizeof(Pin) <= begin + sizeof(Module));
    }
}

TEST(ModuleReset, UserTextWithoutPinsKeepsEverything) {
    UserTextModule text(nullptr);
    text.type = 7;
    text.settings[2] = 0.4f;
    text.switches[0] = 3;
    // A reset works on the pins, and with slot 0 empty it has nothing to clear. Settings and
    // switches are not part of a reset.
    text.reset();
    EXPECT_EQ(text.pinCount(), 0);
    EXPECT_EQ(text.settings[2], 0.4f);
    EXPECT_EQ(text.switches[0], 3);
}

TEST(ModuleLoad, StandardRecordFillsIdSettingsSwitchesAndLinks) {
    EngineRegisters registers;
    auto module = makeModule(2, &registers);  // VCF
    module->setValue(1, 0.9f);                // nothing before the record survives
    // 1.5 and -2.0 are outside the range that setValue allows. load stores the record's values as
    // they are, so a setting read from a file can lie outside 0 to 1.
    const float settings[8] = {0.1f, 1.5f, -2.0f, 0.0f, 0.25f, 0.5f, 0.75f, 0.1f};
    const std::uint8_t switches[8] = {1, 2, 3, 4, 5, 6, 7, 255};
    // The two bytes of 513 differ, so reading them in the wrong order would give 258. The third
    // link is unconnected but has a module number, which must be kept too.
    Record record = standardBody(513, settings, switches, {{1, 0}, {3, 5}, {Unconnected, 9}, {0, 62}});
    record.u8(0xEE);  // the next record's first byte stays unread
    ByteReader reader(record.bytes.data(), record.bytes.size());
    ASSERT_TRUE(module->load(reader));
    // load must stop exactly at the end of its own record, here at byte 66, because the next
    // module is read from where the reader stands.
    EXPECT_EQ(reader.offset(), 2u + 16u + 40u + 2u * 4u);

    EXPECT_EQ(module->id, 513);
    // The type is the one set by makeModule; the name below follows from it, although the test
    // never calls initialise.
    EXPECT_EQ(module->type, 2);
    EXPECT_STREQ(module->name, "VCF");
    for (int k = 0; k < 8; ++k) {
        EXPECT_EQ(bits(module->settings[k]), bits(settings[k])) << k;  // unclamped
        EXPECT_EQ(module->switches[k], switches[k]) << k;
    }
    const Link links[4] = {{1, 0}, {3, 5}, {Unconnected, 9}, {0, 62}};
    for (int slot = 0; slot < 4; ++slot) {
        EXPECT_EQ(module->pin(slot)->linkPin, links[slot].pin);
        EXPECT_EQ(module->pin(slot)->linkModule, links[slot].module);
        // load keeps a link as numbers only. The pointer stays null until something else joins the
        // modules.
        EXPECT_EQ(module->pin(slot)->link, nullptr);
    }
}

TEST(ModuleLoad, EveryTruncatedRecordFails) {
    EngineRegisters registers;
    for (int code : {0, 6, 10, 14, 17}) {
        SCOPED_TRACE(code);
        // Switches 0 and 2 are on, so the LFO and the ADSR take their switched pin kinds while
        // their records are cut short.
        const std::uint8_t switches[8] = {1, 0, 1};
        const Record record = unlinkedBody(code, switches);
        ASSERT_EQ(record.bytes.size(), 58u + 2u * RecordPinCount[code]);
        // Tries each length from 0 to one byte short, which cuts the record inside fields as well
        // as between them. Each try gets a fresh module, so nothing is left over from the last
        // one.
        for (std::size_t size = 0; size < record.bytes.size(); ++size) {
            auto module = makeModule(code, &registers);
            ByteReader reader(record.bytes.data(), size);
            EXPECT_FALSE(module->load(reader)) << "size " << size;
        }
        // The same bytes at full length do load, so the failures above come from the missing bytes
        // and not from the content.
        auto module = makeModule(code, &registers);
        ByteReader reader(record.bytes.data(), record.bytes.size());
        EXPECT_TRUE(module->load(reader));
    }
}

TEST(ModuleLoad, LfoOutputAndAdsrInputTakeTheirKindFromASwitch) {
    EngineRegisters registers;
    // Only the exact value 1 switches the kind; 2 and 255 act like 0, so the switch must not be
    // tested for being nonzero.
    const struct {
        std::uint8_t value;
        PinKind lfoOutput;
        PinKind adsrInput;
    } rows[] = {
        {0, PinKind::ControlOut, PinKind::AudioIn},
        {1, PinKind::AudioOut, PinKind::ControlIn},
        {2, PinKind::ControlOut, PinKind::AudioIn},
        {255, PinKind::ControlOut, PinKind::AudioIn},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(static_cast<int>(row.value));
        auto lfo = makeModule(6, &registers);
        // Switch 0 decides the kind of the LFO's output, pin 3. For the ADSR it is switch 2 that
        // decides, and the pin is its input, pin 0. The switch comes from the record, so the kind
        // is not settled before load has read it.
        const std::uint8_t lfoSwitches[8] = {row.value};
        Record lfoRecord = unlinkedBody(6, lfoSwitches);
        ByteReader lfoReader(lfoRecord.bytes.data(), lfoRecord.bytes.size());
        ASSERT_TRUE(lfo->load(lfoReader));
        EXPECT_EQ(lfo->pin(3)->kind, row.lfoOutput);
        EXPECT_EQ(lfo->pin(0)->kind, PinKind::ControlIn);

        auto adsr = makeModule(10, &registers);
        const std::uint8_t adsrSwitches[8] = {0, 0, row.value};
        Record adsrRecord = unlinkedBody(10, adsrSwitches);
        ByteReader adsrReader(adsrRecord.bytes.data(), adsrRecord.bytes.size());
        ASSERT_TRUE(adsr->load(adsrReader));
        EXPECT_EQ(adsr->pin(0)->kind, row.adsrInput);
        EXPECT_EQ(adsr->pin(1)->kind, PinKind::ControlOut);

        // The other switches do not decide it.
        auto other = makeModule(6, &registers);
        // Switch 0 stays 0 while 1 and 2 take the row's value, so even with a 1 in them the output
        // remains a control output.
        const std::uint8_t otherSwitches[8] = {0, row.value, row.value};
        Record otherRecord = unlinkedBody(6, otherSwitches);
        ByteReader otherReader(otherRecord.bytes.data(), otherRecord.bytes.size());
        ASSERT_TRUE(other->load(otherReader));
        EXPECT_EQ(other->pin(3)->kind, PinKind::ControlOut);
    }
}

// The user text shares only the id and rectangle with the standard body. After them come one
// switch byte, both lengths and then both texts, so the fixed part is 2 + 16 + 1 + 4 = 23 bytes.
// There are no settings and no link pairs.
Record userTextRecord(const std::string& first, const std::string& second) {
    Record r;
    r.u16(42);
    for (int k = 0; k < 4; ++k) r.u32(7);
    r.u8(9);
    r.u16(static_cast<std::uint16_t>(first.size())).u16(static_cast<std::uint16_t>(second.size()));
    r.text(first).text(second);
    return r;
}

TEST(ModuleLoad, UserTextReadsItsOwnRecord) {
    const std::string first("Patch notes", 11);
    // The length is given because a string built from the bare literal would end at the zero byte,
    // with 4 characters instead of 9.
    const std::string second("with\0zero", 9);
    Record record = userTextRecord(first, second);
    record.u8(0xEE);
    UserTextModule text(nullptr);
    text.type = 7;
    ByteReader reader(record.bytes.data(), record.bytes.size());
    ASSERT_TRUE(text.load(reader));
    // All but the added last byte is read, so the lengths alone decide where the record ends.
    EXPECT_EQ(reader.offset(), record.bytes.size() - 1);
    EXPECT_EQ(text.id, 42);
    EXPECT_EQ(text.switches[0], 9);
    EXPECT_EQ(text.text1Length, 11);
    EXPECT_EQ(text.text2Length, 9);
    EXPECT_EQ(text.text1, first);
    EXPECT_EQ(text.text2, second);
    EXPECT_EQ(text.text1.c_str()[11], '\0');
    // The name is null until load sets it, unlike the other types, which have theirs after
    // initialise.
    EXPECT_STREQ(text.name, "User Text");
    EXPECT_EQ(text.nameLength, 9);
    EXPECT_EQ(text.pinCount(), 0);
    for (int k = 0; k < 8; ++k) EXPECT_EQ(text.settings[k], 0.0f);

    // Empty texts are two zero lengths.
    const Record empty = userTextRecord("", "");
    UserTextModule blank(nullptr);
    ByteReader blankReader(empty.bytes.data(), empty.bytes.size());
    ASSERT_TRUE(blank.load(blankReader));
    EXPECT_EQ(blank.text1, "");
    EXPECT_EQ(blank.text2Length, 0);
}

TEST(ModuleLoad, TruncatedUserTextFails) {
    // 23 fixed bytes and 7 of text make 30, so the cuts from 0 to 29 fall in the fixed part, in
    // either text and on the border between the two.
    const Record record = userTextRecord("abc", "defg");
    for (std::size_t size = 0; size < record.bytes.size(); ++size) {
        UserTextModule text(nullptr);
        ByteReader reader(record.bytes.data(), size);
        EXPECT_FALSE(text.load(reader)) << "size " << size;
        EXPECT_EQ(text.pinCount(), 0);
    }
    // A length far beyond the file ends the load without sizing a text for it.
    Record huge;
    huge.u16(1);
    for (int k = 0; k < 4; ++k) huge.u32(0);
    // Both lengths claim 65535 bytes while only 2 follow. The length has to be checked against
    // what is left before the string is sized, and so text1 is still empty after the failure.
    huge.u8(0).u16(65535).u16(65535).text("xy");
    UserTextModule text(nullptr);
    ByteReader reader(huge.bytes.data(), huge.bytes.size());
    EXPECT_FALSE(text.load(reader));
    EXPECT_TRUE(text.text1.empty());
}

}  // namespace
}  // namespace morvane
