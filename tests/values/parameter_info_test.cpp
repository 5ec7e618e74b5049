/*
 * Checks how a stored parameter value turns into a number in its display unit and back again. Most
 * tests build a small Parameter by hand, either continuous through the helper or a list through
 * its mode and entry fields, and compare what describeParameter, valueOfNumber and numberOfValue
 * make of it. Typed text read by parseValue serves as the reference for numbers set directly, so
 * both ways in must agree. The last test pins down how readValue and parseValue differ in the
 * messages they raise.
 */
#include "values/parameter_info.h"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <limits>
#include <string>

#include "tests/kit/captured_messages.h"
#include "values/value_text.h"

namespace morvane {
namespace {

// Leaves every other field at its default, which has to mean "not a list" for the continuous cases
// to hold.
Parameter continuous(std::uint8_t kind, float value) {
    Parameter p;
    p.valueKind = kind;
    p.value = value;
    return p;
}

TEST(ParameterInfo, EachKindHasItsUnitRangeAndDefaultAsTheDisplayShowsIt) {
    struct Case {
        const char* name;
        std::uint8_t kind;
        float value;
        ValueUnit unit;
        float minimum, maximum, defaultNumber;
    };
    // The value column is in stored form and the last three columns are in display units. A
    // frequency of 1500 / 22050 shows as 1500 because a stored 1.0 stands for 22050 Hz, and a
    // delay of 0.04375 times 8000 gives 350 ms. Half attenuation is expected as -6, not as -6.02.
    const Case cases[] = {
        {"percent", Percent, 0.45f, ValueUnit::Percent, 0.0f, 100.0f, 45.0f},
        {"bipolar percent", Percent | Bipolar, -0.2f, ValueUnit::Percent, -100.0f, 100.0f, -20.0f},
        {"plain", Plain, 0.5f, ValueUnit::None, 0.0f, 1.0f, 0.5f},
        {"attenuation", Attenuation, 0.5f, ValueUnit::Decibel, SilenceDecibels, 0.0f, -6.0f},
        {"silent attenuation", Attenuation, 0.0f, ValueUnit::Decibel, SilenceDecibels, 0.0f, SilenceDecibels},
        {"frequency", Frequency, 1500.0f / 22050.0f, ValueUnit::Hertz, 0.0f, 22050.0f, 1500.0f},
        {"milliseconds", Milliseconds, 0.25f, ValueUnit::Milliseconds, 0.0f, 1000.0f, 250.0f},
        {"rate", Rate, 0.005f, ValueUnit::Hertz, 0.0f, 1000.0f, 5.0f},
        {"gain", Gain, 1.0f, ValueUnit::Decibel, SilenceDecibels, 12.0f, 12.0f},
        {"delay time", DelayTime, 0.04375f, ValueUnit::Milliseconds, 0.0f, 8000.0f, 350.0f},
        {"times eight", Times8, 0.5f, ValueUnit::None, 0.0f, 8.0f, 4.0f},
        {"unknown kind", 9, 0.3f, ValueUnit::None, 0.0f, 1.0f, 0.3f},
    };
    for (const Case& c : cases) {
        const ParameterInfo info = describeParameter(continuous(c.kind, c.value));
        EXPECT_FALSE(info.list) << c.name;
        EXPECT_EQ(info.unit, c.unit) << c.name;
        // Bounds are constants and must match exactly; the default number is scaled from the
        // stored value and may be off by a few rounding steps.
        EXPECT_EQ(info.minimum, c.minimum) << c.name;
        EXPECT_EQ(info.maximum, c.maximum) << c.name;
        EXPECT_FLOAT_EQ(info.defaultNumber, c.defaultNumber) << c.name;
        EXPECT_EQ(info.defaultValue, c.value) << c.name;
        EXPECT_EQ(info.raw, c.kind == 9) << c.name;
    }
}

TEST(ParameterInfo, ListNamesItsEntriesAndNumbersThemFromZero) {
    Parameter p;
    // For a list, invertMask carries the number of entries, so 3 gives the numbers 0 to 2. The
    // text is split at commas without trimming, which is why " Square" keeps its space.
    p.mode = 3;
    p.invertMask = 3;
    p.entries = "Sine,Tri, Square";
    p.value = listEntryValue(2);
    const ParameterInfo info = describeParameter(p);
    EXPECT_TRUE(info.list);
    EXPECT_EQ(info.entries, (std::vector<std::string>{"Sine", "Tri", " Square"}));
    EXPECT_EQ(info.minimum, 0.0f);
    EXPECT_EQ(info.maximum, 2.0f);
    EXPECT_EQ(info.defaultNumber, 2.0f);

    p.invertMask = 1;  // one entry counts as two, the second unnamed
    EXPECT_EQ(describeParameter(p).entries.size(), 2u);
    // A count of zero must not give a maximum of -1.
    p.invertMask = 0;
    EXPECT_EQ(describeParameter(p).maximum, 0.0f);
}

// Setting a number means what typing it means: the same value, bit for bit,
// for numbers a float holds as typed.
TEST(ParameterInfo, SettingANumberGivesWhatTypingItGives) {
    // Some of these lie outside a kind's range, such as 150 percent or 7999 on a scale ending at
    // 1000 ms, so both ways must also treat out of range numbers alike.
    const char* numbers[] = {"0", "1", "45", "-6", "6", "12", "18", "250", "350", "1100", "0.5", "-20", "150", "7999"};
    const std::uint8_t kinds[] = {Percent, Plain, Attenuation, Frequency, Milliseconds,
                                  Rate,    Gain,  DelayTime,   Times8,    Percent | Bipolar};
    for (std::uint8_t kind : kinds) {
        for (const char* text : numbers) {
            // Starts at a value no kind should store, so a parse that succeeds without writing
            // shows up as a mismatch.
            float typed = -5.0f;
            ASSERT_TRUE(parseValue(text, kind, typed));
            const float number = std::stof(text);
            // Bit patterns are compared because == would accept 0.0 for -0.0.
            EXPECT_EQ(std::bit_cast<std::uint32_t>(valueOfNumber(continuous(kind, 0.0f), number)),
                      std::bit_cast<std::uint32_t>(typed))
                << "kind " << int(kind) << " number " << text;
        }
    }
    // The floor of a decibel kind is the display's "--": silence.
    EXPECT_EQ(valueOfNumber(continuous(Attenuation, 0.5f), SilenceDecibels), 0.0f);
    // A number far down the scale gives exactly zero, and zero reads back as the floor instead of
    // minus infinity.
    EXPECT_EQ(valueOfNumber(continuous(Gain, 0.5f), -500.0f), 0.0f);
    EXPECT_EQ(numberOfValue(continuous(Gain, 0.0f), 0.0f), SilenceDecibels);
    // A kind of no known unit is the stored value itself.
    EXPECT_EQ(valueOfNumber(continuous(9, 0.0f), 0.3f), 0.3f);
}

// A crafted design may hold any float: its number is always a finite one,
// so that every description of it stays readable.
TEST(ParameterInfo, ValuesThatAreNoNumberStillGiveFiniteNumbers) {
    const float inf = std::numeric_limits<float>::infinity();
    const float nan = std::numeric_limits<float>::quiet_NaN();
    EXPECT_EQ(numberOfValue(continuous(Percent, 0.0f), nan), 0.0f);
    // An infinity lands on the end of the kind's range, while NaN reads as 0.
    EXPECT_EQ(numberOfValue(continuous(Percent, 0.0f), inf), 100.0f);
    EXPECT_EQ(numberOfValue(continuous(Gain, 0.0f), -inf), SilenceDecibels);
    EXPECT_EQ(numberOfValue(continuous(9, 0.0f), nan), 0.0f);
    // 3e38 times 100 is beyond the largest float, about 3.4e38, so the product has to be held
    // finite.
    EXPECT_TRUE(std::isfinite(numberOfValue(continuous(Percent, 0.0f), 3e38f)));
    // A finite value outside the range is scaled, not clamped: 1e30 times 8000 is 8e33.
    EXPECT_FLOAT_EQ(numberOfValue(continuous(DelayTime, 0.0f), 1e30f), 8e33f);
}

TEST(ParameterInfo, EveryEntryNumberSelectsThatEntry) {
    Parameter p;
    p.mode = 3;
    // 255 is the largest count an eight-bit field holds and packs the entries closest together,
    // where a small rounding slip would select a neighbour.
    for (int count : {2, 3, 4, 17, 255}) {
        p.invertMask = static_cast<std::uint8_t>(count);
        for (int k = 0; k < count; ++k) {
            p.value = valueOfNumber(p, static_cast<float>(k));
            EXPECT_EQ(listEntryIndex(p), k) << count << " entries";
            EXPECT_EQ(numberOfValue(p, p.value), static_cast<float>(k));
        }
        // Numbers past the end select the last entry, and NaN selects the first.
        p.value = valueOfNumber(p, 1000.0f);
        EXPECT_EQ(listEntryIndex(p), count - 1);
        p.value = valueOfNumber(p, std::numeric_limits<float>::quiet_NaN());
        EXPECT_EQ(listEntryIndex(p), 0);
    }
}

TEST(ReadValue, ReadsQuietlyWhereParseValueShowsItsBox) {
    test::CapturedMessages messages;
    const TypedValue bad = readValue("loud", Percent);
    EXPECT_FALSE(bad.parsed);
    const TypedValue good = readValue("50", Percent);
    EXPECT_TRUE(good.parsed);
    EXPECT_EQ(good.value, 0.5f);
    // After the leading "--" the rest of the text does not matter: it reads as silence.
    EXPECT_EQ(readValue("-- anything", Gain).value, 0.0f);
    EXPECT_EQ(messages.size(), 0u);
    // A failed parse must leave the caller's value as it was.
    float kept = 0.7f;
    EXPECT_FALSE(parseValue("loud", Percent, kept));
    EXPECT_EQ(kept, 0.7f);
    EXPECT_EQ(messages.size(), 1u);
}

}  // namespace
}  // namespace morvane
