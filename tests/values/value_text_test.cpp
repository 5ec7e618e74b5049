/*
 * Pins down how a parameter's stored float becomes the text a user sees, and how typed text
 * becomes a float again. Most tests walk a table of cases and compare exact texts or exact float
 * bits, because the rounding of the last digit is part of what is fixed here. The locale fixture
 * changes state of the whole process, the C locale and sometimes LOCPATH, and puts both back
 * afterwards. Tests of failing input also capture message boxes, so that the number of boxes and
 * their wording are checked along with the returned value.
 */
#include <gtest/gtest.h>

#include <bit>
#include <clocale>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <limits>
#include <string>
#include <unistd.h>

#include "tests/kit/captured_messages.h"
#include "values/value_text.h"

namespace morvane {
namespace {

// Comparing bits tells -0.0f (0x80000000) from 0.0f, which compare equal as floats.
std::uint32_t bits(float f) { return std::bit_cast<std::uint32_t>(f); }

// For a list parameter the invertMask field carries the number of entries. Names and count are set
// separately, so a test can give more names than the count admits.
Parameter listParameter(const std::string& entries, std::uint8_t entryCount, float value) {
    Parameter p;
    p.mode = 3;
    p.entries = entries;
    p.invertMask = entryCount;
    p.value = value;
    return p;
}

TEST(FormatValue, ShowsEachKindInItsUnit) {
    // The float nearest to 1e-6 marks the edge of silence: the next float towards zero shows "--
    // db", this one still shows a number. That number is -119.6 and not -120.0, in line with a
    // decibel factor of 0.115524: ln(1e-6) / 0.115524 = -13.8155 / 0.115524.
    const float nearestMicro = std::bit_cast<float>(0x358637bd);
    struct Case {
        float v;
        std::uint8_t kind;
        const char* text;
    };
    // The scales can be read off the rows: Frequency is v x 22050, DelayTime v x 8000, and Gain
    // takes the decibels of 4 x v, so 0.25 is 0 db and 1.0 is 12 db. Bipolar alone names no unit
    // and gives "ERROR", like the numbers 9 and 0xff.
    const Case cases[] = {
        {0.5f, Percent, "50.000 %"},
        {0.5f, Plain, "0.5000"},
        {0.5f, Attenuation, "-6.0 db"},
        {0.5f, Frequency, "11025.0 hz"},
        {0.25f, Milliseconds, "250.0 msec."},
        {0.002f, Rate, "2.000 hz"},
        {0.5f, DelayTime, "4000.0 ms"},
        {0.5f, Times8, "4.000"},
        {-0.25f, Plain, "-0.2500"},
        {-0.0f, Percent, "-0.000 %"},
        // Ties round to even on the exact binary value, as printf does.
        {0.03125f, Plain, "0.0312"},
        {0.0078125f, Times8, "0.062"},
        {1.0f, Attenuation, "0.0 db"},
        {0.0f, Attenuation, "-- db"},
        {-0.0f, Attenuation, "-- db"},
        {-0.5f, Attenuation, "-- db"},
        {std::nextafter(nearestMicro, 0.0f), Attenuation, "-- db"},
        {nearestMicro, Attenuation, "-119.6 db"},
        {0.25f, Gain, "0.0 db"},
        {1.0f, Gain, "12.0 db"},
        // The silence test looks at v, not at 4 x v.
        {5e-7f, Gain, "-- db"},
        {0.5f, Bipolar, "ERROR"},
        {0.5f, 9, "ERROR"},
        {0.5f, 0xff, "ERROR"},
    };
    // The kind is an 8-bit type that a stream would print as a character, hence the int().
    for (const Case& c : cases) {
        EXPECT_EQ(formatValue(c.v, c.kind), c.text) << "v=" << c.v << " kind=" << int(c.kind);
    }
}

// A host may switch the process to a comma locale; the texts must not follow.
class CommaLocale : public ::testing::Test {
protected:
    void SetUp() override {
        // A null name only asks for the current locale. The answer is copied because a later
        // setlocale call may overwrite the string it points to.
        if (const char* current = std::setlocale(LC_ALL, nullptr)) {
            saved_ = current;
        }
        // Installed locales and the spelling of their encoding differ between systems, so the
        // first name that proves to use a comma wins.
        for (const char* name : {"de_DE.UTF-8", "de_DE.utf8", "fr_FR.UTF-8", "fr_FR.utf8", "de_DE", "fr_FR"}) {
            if (useIfComma(name)) {
                return;
            }
        }
        // The order matters: "mv_comma" can be found only after generateCommaLocale has pointed
        // LOCPATH at its directory.
        if (generateCommaLocale() && useIfComma("mv_comma")) {
            return;
        }
        // Skipping in SetUp keeps the test body from running, but TearDown still runs and undoes a
        // locale that was set and then rejected.
        GTEST_SKIP() << "no locale with a decimal comma is installed, and localedef could not make one";
    }

    void TearDown() override {
        std::setlocale(LC_ALL, saved_.c_str());
        // generated_ is non-empty only when this fixture made the directory, and only then was
        // LOCPATH changed.
        if (!generated_.empty()) {
            if (hadLocPath_) {
                setenv("LOCPATH", oldLocPath_.c_str(), 1);
            } else {
                // A variable that did not exist before must vanish again; setting it to an empty
                // text would not be the same state.
                unsetenv("LOCPATH");
            }
            std::error_code ignored;
            std::filesystem::remove_all(generated_, ignored);
        }
    }

private:
    // The locale stays switched when this returns true, which is the state the test body needs. It
    // also stays switched when the probe fails; the next candidate or TearDown replaces it.
    static bool useIfComma(const char* name) {
        if (std::setlocale(LC_ALL, name) == nullptr) {
            return false;
        }
        // Prove the locale really changes printf before trusting the test.
        char probe[16];
        std::snprintf(probe, sizeof probe, "%.1f", 0.5);
        return std::string(probe) == "0,5";
    }

    // A locale with nothing but a decimal comma, built in a private directory
    // and found through LOCPATH; takes a few milliseconds.
    bool generateCommaLocale() {
        namespace fs = std::filesystem;
        std::error_code error;
        const fs::path dir = fs::temp_directory_path(error) / ("morvane-locale-" + std::to_string(getpid()));
        // create_directories returns false for a directory that already exists. A leftover with
        // the same process id is therefore neither used here nor deleted by TearDown.
        if (error || !fs::create_directories(dir, error)) {
            return false;
        }
        // Recorded before anything is built, so TearDown removes the directory even when localedef
        // produces nothing.
        generated_ = dir;
        {
            // The inner block closes the stream, so the definition is fully on disk before
            // localedef reads it.
            std::ofstream def(dir / "comma.def");
            def << "LC_NUMERIC\ndecimal_point \"<U002C>\"\nthousands_sep \"<U002E>\"\ngrouping 3;3\nEND LC_NUMERIC\n";
        }
        const std::string command = "localedef -c -i '" + (dir / "comma.def").string() + "' -f ANSI_X3.4-1968 '" +
                                    (dir / "mv_comma").string() + "' >/dev/null 2>&1";
        // localedef reports the categories left undefined with a non-zero
        // status, so success is judged by setlocale alone.
        (void)std::system(command.c_str());
        // The old value is copied before setenv, which may invalidate the pointer getenv returned.
        if (const char* old = std::getenv("LOCPATH")) {
            hadLocPath_ = true;
            oldLocPath_ = old;
        }
        setenv("LOCPATH", dir.c_str(), 1);
        return true;
    }

    // "C" is the locale every C program starts in, so there is a valid name to restore even if the
    // query in SetUp yields nothing.
    std::string saved_ = "C";
    std::filesystem::path generated_;
    bool hadLocPath_ = false;
    std::string oldLocPath_;
};

// Under this locale a plain printf would write "0,5000". The entry side must take the point as
// well, although it is not the decimal sign of the locale.
TEST_F(CommaLocale, TextsKeepThePointAndEntryReadsBothSigns) {
    EXPECT_EQ(formatValue(0.5f, Plain), "0.5000");
    EXPECT_EQ(formatValue(0.5f, Percent), "50.000 %");
    EXPECT_EQ(formatValue(0.5f, Attenuation), "-6.0 db");
    float v = 0.0f;
    ASSERT_TRUE(parseValue("0.5", Plain, v));
    EXPECT_EQ(v, 0.5f);
    ASSERT_TRUE(parseValue("0,25", Plain, v));
    EXPECT_EQ(v, 0.25f);
}

TEST(ParseNumber, ReadsSignsBlanksAndBothDecimalSigns) {
    struct Case {
        const char* text;
        float value;
    };
    const Case cases[] = {
        {" \t12.5", 12.5f},
        {"+5", 5.0f},
        {"-+5", -5.0f},
        {"- \t5", -5.0f},
        {",5", 0.5f},
        {"0,5", 0.5f},
        {".25", 0.25f},
        {"7.", 7.0f},
        {"1.5.3", 1.5f},  // a second point ends the number
        {"3e5", 3.0f},    // no exponent form
        {"250 msec.", 250.0f},
        // Digit by digit in floats with weight 0.1f, not correctly rounded:
        // strtof gives 0x3f666666 and 0x3c23d70a.
        {"0.9", std::bit_cast<float>(0x3f666667u)},
        {"0.01", std::bit_cast<float>(0x3c23d70bu)},
    };
    for (const Case& c : cases) {
        // -99 is a marker no case expects, so a call that returns true without storing a result is
        // noticed.
        float n = -99.0f;
        ASSERT_TRUE(parseNumber(c.text, n)) << c.text;
        EXPECT_EQ(bits(n), bits(c.value)) << c.text << " gave " << n;
    }
    // The order of the signs decides: a minus followed by a plus was read above as -5, while a
    // plus followed by a minus is no number. Failure must leave the caller's variable as it was.
    for (const char* bad : {"", "  ", "-", "+-5", ".", ",x", "abc", "--5"}) {
        float n = -99.0f;
        EXPECT_FALSE(parseNumber(bad, n)) << '"' << bad << '"';
        EXPECT_EQ(n, -99.0f) << bad;
    }
    float n = 0.0f;
    EXPECT_FALSE(parseNumber(nullptr, n));
}

TEST(ParseNumber, LongDigitRunsAreReadWithoutHarm) {
    float n = 0.0f;
    // 1 followed by 400 zeros is far above the largest float, about 3.4e38. The result is infinity
    // and still counts as a number read.
    ASSERT_TRUE(parseNumber(("1" + std::string(400, '0')).c_str(), n));
    EXPECT_TRUE(std::isinf(n));
    ASSERT_TRUE(parseNumber(("0." + std::string(5000, '3')).c_str(), n));
    EXPECT_NEAR(n, 1.0f / 3.0f, 1e-6f);
}

TEST(ParseValue, ConvertsAndClampsByKind) {
    struct Case {
        const char* text;
        std::uint8_t kind;
        float value;
        float tolerance;  // 0: the 32-bit patterns must match
    };
    // Rows worth tracing: "18" as Gain is a factor of about 8, divided by 4 gives 2, clamped to 1.
    // "-+5" as Times8 with Bipolar is -5 / 8 = -0.625, which the flag lets stay negative. "6" and
    // "-6" as Attenuation give the same value, so the sign typed there does not matter.
    const Case cases[] = {
        {"50", Percent, 0.5f, 0},
        {"150", Percent, 1.0f, 0},
        {"-20", Percent, 0.0f, 0},
        // -20 x (float nearest 0.01); a division by 100 would give -0.2f.
        {"-20", Percent | Bipolar, std::bit_cast<float>(0xbe4ccccc), 0},
        {"-150", Percent | Bipolar, -1.0f, 0},
        {"-0", Percent, -0.0f, 0},  // -0.0 is not below zero for the clamp
        // e^(-8 x 0.115524) with the constant as the double of the float
        // 0.115524, not the double nearest 0.115524.
        {"8", Attenuation, static_cast<float>(0.39685192704200745), 0},
        {"-6", Attenuation, 0.5000016f, 1e-7f},
        {"6", Attenuation, 0.5000016f, 1e-7f},
        {"--", Attenuation, 0.0f, 0},
        {" \t--12 whatever", Attenuation, 0.0f, 0},
        {"-- db", Gain, 0.0f, 0},
        {"0", Gain, 0.25f, 0},
        {"12", Gain, 0.99999f, 1e-5f},
        {"-12", Gain, 0.0625f, 1e-6f},
        {"18", Gain, 1.0f, 0},
        {"9999999999999999999999", Gain, 1.0f, 0},  // exp overflows double-to-float range
        {"-9999999999999999999999", Gain, 0.0f, 0},
        {"0.5", Plain, 0.5f, 0},
        {",5", Plain, 0.5f, 0},
        {"0,5", Plain, 0.5f, 0},
        {"-+5", Times8 | Bipolar, -0.625f, 0},
        {"11025", Frequency, 0.5f, 0},
        {"250 msec.", Milliseconds, 0.25f, 0},
        {"2", Rate, 0.002f, 0},
        {"4000", DelayTime, 0.5f, 0},
        {"4", Times8, 0.5f, 0},
        {"abc", 9, 0.0f, 0},  // kinds above 8 never read the text
        {"abc", 0x89, 0.0f, 0},
    };
    test::CapturedMessages boxes;
    for (const Case& c : cases) {
        float v = -99.0f;
        ASSERT_TRUE(parseValue(c.text, c.kind, v)) << c.text << " kind " << int(c.kind);
        if (c.tolerance == 0) {
            EXPECT_EQ(bits(v), bits(c.value)) << c.text << " kind " << int(c.kind) << " gave " << v;
        } else {
            EXPECT_NEAR(v, c.value, c.tolerance) << c.text << " kind " << int(c.kind);
        }
    }
    // One capture spans the whole table: no accepted text may open a box, not even "abc" under a
    // kind that ignores its text.
    EXPECT_EQ(boxes.size(), 0u);
}

TEST(ParseValue, TextThatIsNoNumberShowsOneBoxAndKeepsTheValue) {
    const struct {
        const char* text;
        std::uint8_t kind;
    } cases[] = {{"+-5", Plain}, {"abc", Percent}, {"", Gain}, {"- -6", Attenuation}, {"x", Times8 | Bipolar}};
    // "- -6" fails although "--" means silence: the two minus signs must stand side by side.
    for (const auto& c : cases) {
        // A new capture for each case makes the count of one box apply to that case alone.
        test::CapturedMessages boxes;
        float v = 0.75f;
        EXPECT_FALSE(parseValue(c.text, c.kind, v)) << c.text;
        EXPECT_EQ(v, 0.75f) << c.text;
        // ASSERT stops the test here when no box was shown, before all()[0] would index an empty
        // list.
        ASSERT_EQ(boxes.size(), 1u) << c.text;
        EXPECT_EQ(boxes.all()[0].caption, "Morvane VST");
        EXPECT_EQ(boxes.all()[0].text, "Error:\n\nIncompatible value found !");
        EXPECT_EQ(boxes.all()[0].style, 0u);
    }
}

TEST(ListEntryText, PicksTheEntryBetweenCommas) {
    const std::string longEntry(40, 'x');
    struct Case {
        std::string entries;
        int k;
        std::string text;
    };
    // An index outside the list gives an empty text, blanks after a comma are kept, and an entry
    // is cut to 31 characters. The row with a zero byte passes its length of 4 explicitly, since
    // the string would otherwise end at "A".
    const Case cases[] = {
        {"Off,On", 0, "Off"},
        {"Off,On", 1, "On"},
        {"Off,On", 2, ""},
        {"Low, High", 1, " High"},
        {"", 0, ""},
        {"a,,b", 1, ""},
        {"a,,b", 2, "b"},
        {",", 0, ""},
        {"a,b", -1, ""},
        {"Hall," + longEntry + ",Room", 1, std::string(31, 'x')},
        {longEntry, 0, std::string(31, 'x')},
        {std::string("A\0,B", 4), 1, ""},  // the host sees a C text
    };
    for (const Case& c : cases) {
        // The count of 2 does not limit the lookup: "a,,b" still yields "b" for index 2. The cap
        // belongs to listEntryIndex.
        const Parameter p = listParameter(c.entries, 2, 0.0f);
        EXPECT_EQ(listEntryText(p, c.k), c.text) << '"' << c.entries << "\" k=" << c.k;
    }
}

TEST(ListEntryIndex, TruncatesValueTimesTenAndCapsAtTheLastEntry) {
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();
    struct Case {
        std::uint8_t count;
        float value;
        int index;
    };
    // With a count of 3, 0.35 x 10 = 3.5 truncates to 3 and is capped at 2. Converting NaN or 1e30
    // straight to int is undefined in C++, so those rows fix the answers: 0 for NaN, the last
    // entry for values too large.
    const Case cases[] = {
        {3, 0.09f, 0}, {3, 0.1f, 1},  {3, 0.25f, 2}, {3, 0.35f, 2}, {1, 0.15f, 1},  // a count of 1 counts as 2
        {1, 0.05f, 0}, {10, 0.7f, 7},  // 0.7f x 10 rounds to 7.0f in floats (6.99999988 in doubles)
        {3, -0.5f, 0}, {3, -0.0f, 0}, {3, nan, 0},   {3, -nan, 0},  {3, 1e30f, 2},
        {3, inf, 2},   {3, -inf, 0},  {0, 0.5f, 0},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(listEntryIndex(listParameter("", c.count, c.value)), c.index)
            << "count " << int(c.count) << " value " << c.value;
    }
}

TEST(ParameterDisplayText, ListShowsItsEntryAndContinuousItsMappedValue) {
    EXPECT_EQ(parameterDisplayText(listParameter("Off,On", 2, 0.1f)), "On");
    EXPECT_EQ(parameterDisplayText(listParameter("Low, Mid, High", 3, 0.15f)), " Mid");
    // More names than entries: the count caps the choice.
    EXPECT_EQ(parameterDisplayText(listParameter("A,B,C,D", 2, 0.9f)), "B");

    // The mapped value is value / divisor + offset, here 0.5 / 2 + 0.25 = 0.5, which is then
    // formatted by kind. The Bipolar bit reaches the formatting as well, hence "ERROR" below.
    Parameter p;
    p.value = 0.5f;
    p.divisor = 2.0f;
    p.offset = 0.25f;
    p.valueKind = Percent;
    EXPECT_EQ(parameterDisplayText(p), "50.000 %");
    p.valueKind = Attenuation;
    EXPECT_EQ(parameterDisplayText(p), "-6.0 db");
    p.valueKind = Percent | Bipolar;
    EXPECT_EQ(parameterDisplayText(p), "ERROR");
    // A divisor of 0 from a file is shown, not trapped on.
    p.valueKind = Percent;
    // Float division 0.5 / 0 gives infinity, and neither the offset nor the percent scale changes
    // that.
    p.divisor = 0.0f;
    EXPECT_EQ(parameterDisplayText(p), "inf %");
}

}  // namespace
}  // namespace morvane
