// The neutral contract a format builds on beyond VST 2's: quiet typed
// entry, parameter descriptions and saved states.
#include <gtest/gtest.h>

#include <bit>
#include <cstring>
#include <limits>
#include <random>
#include <vector>

#include "plugin/effect_object.h"
#include "tests/kit/captured_messages.h"
#include "tests/plugin/shell_fixtures.h"
#include "values/value_text.h"

namespace morvane {
namespace {

using test::DesignBuilder;

// Passed to each effect as its design's identity; a state saved under one hash is refused by an
// effect made with another.
constexpr std::uint64_t Hash = 0x1234abcd5678ef00ull;

// Pass-through with three parameters: Level (percent), Time (ms) and a
// three-entry list, and four programs.
DesignBuilder threeParameters() {
    DesignBuilder b = test::passThrough(1, 1);
    b.param(0).valueKind = Percent;
    b.parameter("Time", 0.25f);
    b.param(1).valueKind = Milliseconds;
    // 0.15 lies in the second tenth, so the list starts on entry 1, "Ramp".
    const auto list = b.parameter("Shape", 0.15f);
    b.param(list).mode = 3;
    b.param(list).invertMask = 3;
    b.param(list).entries = "Sine,Ramp,Pulse";
    b.design().programCount = 4;
    return b;
}

// The empty list means no named programs are supplied, so the effect fills its programs from the
// design's own parameter values.
std::unique_ptr<EffectObject> effectOf(const DesignBuilder& b, std::uint64_t hash = Hash) {
    return std::make_unique<EffectObject>(test::loadBuilt(b), std::vector<NamedProgram>{}, hash);
}

std::vector<float> valuesOf(const EffectObject& effect) {
    std::vector<float> values;
    for (std::int32_t i = 0; i < effect.parameterCount(); ++i) values.push_back(effect.getParameter(i));
    return values;
}

// Typed numbers are in the parameter's unit: "500" is 500 ms, stored as 0.5. Failures come back as
// a result code and raise no message, whereas setParameterFromText shows one for text it cannot
// read. Index 3 is the first past the table.
TEST(EffectTextEntry, SaysWhatCameOfItAndShowsNothing) {
    auto effect = effectOf(threeParameters());
    test::CapturedMessages messages;
    EXPECT_EQ(effect->enterParameterText(1, "500"), EffectObject::TextEntry::Set);
    EXPECT_EQ(effect->getParameter(1), 0.5f);
    EXPECT_EQ(effect->enterParameterText(1, "soon"), EffectObject::TextEntry::Unparsable);
    EXPECT_EQ(effect->enterParameterText(1, nullptr), EffectObject::TextEntry::NoText);
    EXPECT_EQ(effect->enterParameterText(3, "1"), EffectObject::TextEntry::NoParameter);
    EXPECT_EQ(effect->enterParameterText(-1, "1"), EffectObject::TextEntry::NoParameter);
    EXPECT_EQ(effect->getParameter(1), 0.5f);
    EXPECT_EQ(messages.size(), 0u);
}

TEST(EffectParameterInfo, DescribesEachParameterAtItsValueOnCreation) {
    auto effect = effectOf(threeParameters());
    effect->setParameter(1, 0.75f);  // a host's change moves no default
    const ParameterInfo time = effect->parameterInfo(1);
    EXPECT_EQ(time.name, "Time");
    EXPECT_EQ(time.unit, ValueUnit::Milliseconds);
    EXPECT_EQ(time.defaultValue, 0.25f);
    // The default in the parameter's unit: 0.25 of 1000 ms.
    EXPECT_EQ(time.defaultNumber, 250.0f);
    const ParameterInfo shape = effect->parameterInfo(2);
    EXPECT_TRUE(shape.list);
    EXPECT_EQ(shape.entries, (std::vector<std::string>{"Sine", "Ramp", "Pulse"}));
    // For a list the number is the entry's position, not the stored 0.15.
    EXPECT_EQ(shape.defaultNumber, 1.0f);
    // An index outside the table yields a description with an empty name.
    EXPECT_TRUE(effect->parameterInfo(3).name.empty());
}

// Time's loaded value and program 1's show rounded to a tenth of a
// millisecond, so typing their numbers back would not give them.
TEST(EffectParameterNumber, PublishedNumbersStandForTheirExactValuesAndOthersAreTypedEntry) {
    DesignBuilder b = threeParameters();
    const float loaded = 0.25031234f;
    const float second = 0.12345678f;
    b.param(1).value = loaded;
    auto effect = std::make_unique<EffectObject>(
        test::loadBuilt(b), std::vector<NamedProgram>{{"One", {0.5f, loaded, 0.15f}}, {"Two", {0.5f, second, 0.15f}}},
        Hash);
    const float published = effect->numberOfValue(1, loaded);
    const float secondNumber = effect->numberOfValue(1, second);
    // Makes sure the numbers really lose digits: 0.25031234 is 250.31234 ms, published as 250.3,
    // and typing that gives 0.2503. If the values survived the round trip, the exact matches below
    // would prove nothing.
    ASSERT_NE(effect->valueOfNumber(1, published), loaded);
    ASSERT_NE(effect->valueOfNumber(1, secondNumber), second);
    // Compares bit patterns, because the exact stored value has to come back and not merely a
    // close one.
    auto bits = [](float x) { return std::bit_cast<std::uint32_t>(x); };

    EXPECT_EQ(effect->parameterNumber(1), published);
    EXPECT_EQ(bits(effect->valueOfParameterNumber(1, published)), bits(loaded));
    effect->setParameterNumber(1, published);  // the host echoes our default
    EXPECT_EQ(bits(effect->getParameter(1)), bits(loaded));

    // Program 1 is not selected, yet its published number still leads to its exact value.
    effect->setParameterNumber(1, secondNumber);  // a preset of program 1
    EXPECT_EQ(bits(effect->getParameter(1)), bits(second));
    EXPECT_EQ(effect->parameterNumber(1), secondNumber);

    effect->setParameterNumber(1, 400.0f);  // any other number is typed entry
    EXPECT_EQ(effect->getParameter(1), 0.4f);
    EXPECT_EQ(effect->parameterNumber(1), 400.0f);
    effect->setParameterNumber(1, published);  // program 0's number, still exact
    EXPECT_EQ(bits(effect->getParameter(1)), bits(loaded));

    // Once the value moved by another way, the old number means typing it.
    effect->setParameterNumber(1, 400.0f);
    // setParameter replaces the value behind the published 400 with 0.3, so the number now reads
    // 300 and a later 400 is converted afresh.
    effect->setParameter(1, 0.3f);
    EXPECT_EQ(effect->parameterNumber(1), 300.0f);
    effect->setParameterNumber(1, 400.0f);
    EXPECT_EQ(effect->getParameter(1), 0.4f);

    // A loaded state publishes its values' numbers.
    auto source = effectOf(threeParameters());
    // The target's own programs hold 0.25 for Time, so the exact value behind this number can only
    // have come from the loaded state.
    source->setParameter(1, second);
    const std::vector<std::uint8_t> state = source->saveState();
    auto target = effectOf(threeParameters());
    ASSERT_TRUE(target->loadState(state.data(), state.size()));
    EXPECT_EQ(target->parameterNumber(1), secondNumber);
    target->setParameterNumber(1, secondNumber);
    EXPECT_EQ(bits(target->getParameter(1)), bits(second));

    effect->setParameterNumber(3, 1.0f);  // outside the table: nothing
    EXPECT_EQ(effect->parameterNumber(-1), 0.0f);
}

TEST(EffectState, CarriesTheCurrentProgramAndItsValuesToAnotherInstance) {
    const DesignBuilder b = threeParameters();
    auto saved = effectOf(b);
    // The program is chosen first because setting a parameter writes to the current program, and a
    // later switch would replace the values with the new program's.
    saved->setProgram(2);
    saved->setParameter(0, 0.125f);
    saved->setParameter(1, -0.5f);  // stored unclamped, as setParameter does
    saved->setParameter(2, 0.25f);
    const std::vector<std::uint8_t> state = saved->saveState();

    auto restored = effectOf(b);
    ASSERT_TRUE(restored->loadState(state.data(), state.size()));
    EXPECT_EQ(restored->currentProgram(), 2);
    EXPECT_EQ(valuesOf(*restored), valuesOf(*saved));
    EXPECT_EQ(restored->programs()[2].values, valuesOf(*saved));
    EXPECT_EQ(restored->programs()[0].values, effectOf(b)->programs()[0].values);  // others untouched
    // Saving again gives the same bytes, so nothing is lost or reordered on the way through.
    EXPECT_EQ(restored->saveState(), state);
}

TEST(EffectState, RefusesStatesOfAnotherDesignOrShapeAndChangesNothing) {
    const DesignBuilder b = threeParameters();
    auto source = effectOf(b);
    source->setProgram(1);
    source->setParameter(0, 0.5f);
    const std::vector<std::uint8_t> good = source->saveState();

    // The offsets follow the state's layout: magic at 0, version at 4, design hash at 8, program
    // number at 16, parameter count at 20, then four bytes for each value from 24. Three
    // parameters make 36 bytes. Reordering a field in saveState means moving these offsets too.
    auto changed = [&](std::size_t at, std::uint8_t byte) {
        std::vector<std::uint8_t> s = good;
        s[at] = byte;
        return s;
    };
    std::vector<std::uint8_t> nan = good;
    const std::uint32_t nanBits = std::bit_cast<std::uint32_t>(std::numeric_limits<float>::quiet_NaN());
    std::memcpy(nan.data() + 24, &nanBits, 4);
    std::vector<std::uint8_t> longer = good;
    longer.push_back(0);
    struct Case {
        const char* name;
        std::vector<std::uint8_t> bytes;
    };
    // Each case spoils one thing in a state that is otherwise good, so a refusal points to one
    // check. Program 4 is the first outside the four, and a count of 2 contradicts the three
    // parameters.
    const Case cases[] = {
        {"empty", {}},
        {"another magic", changed(0, 'X')},
        {"another version", changed(4, 2)},
        {"another design", changed(8, static_cast<std::uint8_t>(good[8] ^ 1))},
        {"a program outside the table", changed(16, 4)},
        {"another parameter count", changed(20, 2)},
        {"a value that is no number", nan},
        {"a byte too many", longer},
    };
    auto target = effectOf(b);
    const std::vector<float> before = valuesOf(*target);
    for (const Case& c : cases) {
        EXPECT_FALSE(target->loadState(c.bytes.data(), c.bytes.size())) << c.name;
    }
    // Covers each shorter length, including cuts inside a field, so the size has to be checked
    // before anything is read.
    for (std::size_t size = 0; size < good.size(); ++size) {
        EXPECT_FALSE(target->loadState(good.data(), size)) << "cut to " << size << " bytes";
    }
    EXPECT_FALSE(effectOf(b, Hash + 1)->loadState(good.data(), good.size()));
    EXPECT_FALSE(target->loadState(nullptr, 40));

    // The fixed seed repeats the same inputs on each run; lengths go from 0 to 63, on both sides
    // of the real size.
    std::mt19937 random(7);
    for (int round = 0; round < 2000; ++round) {
        std::vector<std::uint8_t> noise(random() % 64);
        for (auto& byte : noise) byte = static_cast<std::uint8_t>(random());
        EXPECT_FALSE(target->loadState(noise.data(), noise.size()));
    }
    // The good state holds program 1 and 0.5 for the first parameter, so a refused load that had
    // already written part of it would show here.
    EXPECT_EQ(valuesOf(*target), before);
    EXPECT_EQ(target->currentProgram(), 0);
}

TEST(EffectAudio, ReadsConstantInputsAndPlaysInPlace) {
    auto effect = effectOf(threeParameters());
    effect->resume(44100.0f);
    const float input[5] = {0.5f, -0.25f, 0.125f, 0.0f, 1.0f};
    const float* const inputs[1] = {input};
    float apart[5] = {};
    float* outputs[1] = {apart};
    effect->render(inputs, outputs, 5);

    // A fresh instance at the same rate starts from the same state, which lets the two outputs be
    // compared byte for byte; here input and output are one buffer.
    auto other = effectOf(threeParameters());
    other->resume(44100.0f);
    float shared[5];
    std::memcpy(shared, input, sizeof shared);
    float* same[1] = {shared};
    other->render(same, same, 5);
    EXPECT_EQ(std::memcmp(apart, shared, sizeof shared), 0);
    // Rules out two silent outputs that would match trivially.
    EXPECT_NE(apart[0], 0.0f);
}

}  // namespace
}  // namespace morvane
