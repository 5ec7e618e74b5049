/*
 * Checks the message helpers by letting CapturedMessages record the boxes they raise. The recorder
 * has to exist before the first report; afterwards the boxes are read back in call order and
 * compared by caption, text and style. The last test raises no box and runs FileErrorFormat
 * through snprintf directly.
 */
#include <gtest/gtest.h>

#include "base/messages.h"
#include "tests/kit/captured_messages.h"

namespace morvane {
namespace {

TEST(Messages, EveryBoxCarriesTheCaptionTextAndStyleInOrder) {
    test::CapturedMessages boxes;
    ShowMessage(InvalidDesignText, MessageStyleOk);
    ReportInternalError(106);
    ReportSystemError(0);
    ReportSystemError(15);
    ShowMessage(IncompatibleValueText, MessageStyleOk);

    const std::vector<test::CapturedMessage> expected = {
        {"Morvane VST", "This is not a valid DLX-file !", 0x0},
        {"Morvane VST", test::internalErrorText(106), 0x1010},
        {"Morvane VST", test::systemErrorText(0), 0x1010},
        {"Morvane VST", test::systemErrorText(15), 0x1010},
        {"Morvane VST", "Error:\n\nIncompatible value found !", 0x0},
    };
    // Asserted rather than expected, because the loop indexes the recorded boxes by the size of
    // expected.
    ASSERT_EQ(boxes.size(), expected.size());
    for (std::size_t i = 0; i < expected.size(); ++i) {
        EXPECT_EQ(boxes.all()[i].caption, expected[i].caption) << i;
        EXPECT_EQ(boxes.all()[i].text, expected[i].text) << i;
        EXPECT_EQ(boxes.all()[i].style, expected[i].style) << i;
    }
}

TEST(Messages, AlarmTextsAreByteExact) {
    test::CapturedMessages boxes;
    ReportSystemError(0);
    // Two blanks follow "succeeded !"; the number is signed decimal.
    EXPECT_NE(boxes.all()[0].text.find("succeeded !  This indicates"), std::string::npos);
    // The recorder keeps the earlier box, so this report lands at index 1.
    ReportInternalError(-5);
    EXPECT_NE(boxes.all()[1].text.find("ERRORNUMBER: -5\nIf this"), std::string::npos);
}

TEST(Messages, FileErrorNamesThePath) {
    char text[512];
    std::snprintf(text, sizeof text, FileErrorFormat, "/plugins/Echo.sX");
    EXPECT_STREQ(text, "File Error:\n\nCan't open file\n/plugins/Echo.sX\nPlease verify !");
}

}  // namespace
}  // namespace morvane
