// The LV2 description's own rules: symbols a host accepts, unique and the
// same at every install, and a signature comparison that names what a
// changed design no longer fits.
#include "formats/lv2/lv2_description.h"

#include <gtest/gtest.h>

#include "tests/plugin/shell_fixtures.h"
#include "values/value_text.h"

namespace morvane {
namespace {

// The result keeps letters and digits and puts one underscore in place of each other byte, without
// merging runs: in "Cut-off (Hz)" the space and the bracket give two. A leading digit is kept
// behind an added underscore, and an empty name still yields a symbol, since LV2 allows neither an
// empty one nor one that starts with a digit.
TEST(Lv2Symbol, MakesAValidSymbolOfAnyName) {
    struct Case {
        const char* name;
        const char* symbol;
    };
    const Case cases[] = {
        {"Time", "Time"}, {"Echo Level", "Echo_Level"},     {"2nd Gain", "_2nd_Gain"},
        {"", "_"},        {"Cut-off (Hz)", "Cut_off__Hz_"}, {"\xE9t\xE9", "_t_"},
    };
    for (const Case& c : cases) EXPECT_EQ(lv2Symbol(c.name), c.symbol) << c.name;
}

// Symbols are handed out in order, and a taken one gets the next free number. The audio input
// already holds in_1, so the parameter becomes in_1_2. The second Mix takes Mix_2, which pushes
// the parameter really named Mix_2 on to Mix_2_2.
TEST(Lv2Ports, RepeatedNamesAndAudioNamesGetNumbersInHostOrder) {
    test::DesignBuilder b = test::passThrough(1, 2);
    b.param(0).name = "in_1";
    b.parameter("Mix", 0.5f);
    b.parameter("Mix", 0.25f);
    b.parameter("Mix_2", 0.0f);
    EffectObject effect(test::loadBuilt(b));
    const Lv2Ports ports = describeLv2Ports(effect);
    std::vector<std::string> symbols;
    for (const Lv2ControlPort& port : ports.controls) symbols.push_back(port.symbol);
    EXPECT_EQ(symbols, (std::vector<std::string>{"in_1_2", "Mix", "Mix_2", "Mix_2_2"}));
    // Control ports come first, here 0 to 3, then the audio input at 4 and the outputs at 5 and 6.
    // A further parameter would therefore shift every audio index.
    EXPECT_EQ(lv2AudioInputPort(ports, 0), 4u);
    EXPECT_EQ(lv2AudioOutputPort(ports, 1), 6u);
    // The same design described again gives the same symbols.
    EffectObject again(test::loadBuilt(b));
    EXPECT_EQ(lv2PortSignature(describeLv2Ports(again)), lv2PortSignature(ports));
}

// A percent port shows the host 100 times the stored value, so 1.5 becomes 150 and -0.25 becomes
// -25. Both lie outside 0 to 100, and the port's limits must stretch to include them.
TEST(Lv2Ports, RangesWidenToHoldEveryProgramsNumber) {
    test::DesignBuilder b = test::passThrough(1, 1);
    b.param(0).valueKind = Percent;
    b.design().programCount = 2;
    EffectObject effect(test::loadBuilt(b), {{"Loud", {1.5f}}, {"Low", {-0.25f}}});
    // Copied by value, because the described ports are a temporary that is gone after this
    // statement.
    const Lv2ControlPort port = describeLv2Ports(effect).controls[0];
    // Exact comparison works because 1.5, -0.25 and their products with 100 have exact float
    // forms.
    EXPECT_EQ(port.programNumbers, (std::vector<float>{150.0f, -25.0f}));
    EXPECT_EQ(port.programValues, (std::vector<float>{1.5f, -0.25f}));
    EXPECT_EQ(port.minimum, -25.0f);
    EXPECT_EQ(port.maximum, 150.0f);
}

TEST(Lv2Signature, NamesTheFirstThingADesignNoLongerFits) {
    const std::string written = "urn:morvane:effect:4d764563 in=1 out=1 Time=delay-time Feedback=percent Dry=list2";
    struct Case {
        const char* name;
        std::string design;
        std::string says;
    };
    // When several ports differ, the message names the lowest: swapping Time and Feedback changes
    // ports 0 and 1, but only port 0 is reported. A missing parameter is reported by the two
    // counts instead.
    const Case cases[] = {
        {"the same", written, ""},
        {"another kind", "urn:morvane:effect:4d764563 in=1 out=1 Time=delay-time Feedback=plain Dry=list2",
         "port 1 is Feedback (a number, percent) in the files but Feedback (a number, plain) in the design"},
        {"another order", "urn:morvane:effect:4d764563 in=1 out=1 Feedback=percent Time=delay-time Dry=list2",
         "port 0 is Time (a number, delay-time) in the files but Feedback (a number, percent) in the design"},
        {"more entries", "urn:morvane:effect:4d764563 in=1 out=1 Time=delay-time Feedback=percent Dry=list3",
         "port 2 is Dry (a list of 2 entries) in the files but Dry (a list of 3 entries) in the design"},
        {"one parameter less", "urn:morvane:effect:4d764563 in=1 out=1 Time=delay-time Feedback=percent",
         "the files have 3 parameter ports but the design 2 parameters"},
        {"stereo now", "urn:morvane:effect:4d764563 in=2 out=2 Time=delay-time Feedback=percent Dry=list2",
         "the audio ports are in=1 out=1 in the files but in=2 out=2 in the design"},
        {"another unique id", "urn:morvane:effect:4d764564 in=1 out=1 Time=delay-time Feedback=percent Dry=list2",
         "the plug-in is urn:morvane:effect:4d764563 in the files but urn:morvane:effect:4d764564 in the design"},
        {"nothing", "", "the files describe no ports of this plug-in"},
    };
    for (const Case& c : cases) EXPECT_EQ(lv2SignatureMismatch(written, c.design), c.says) << c.name;

    // The signature is the rest of its marked comment line, without the line break, wherever that
    // line stands in the text. Other comments don't count and give an empty string.
    EXPECT_EQ(lv2SignatureIn("@prefix x: <y> .\n# morvane-ports: " + written + "\n<z> a x:P .\n"), written);
    EXPECT_EQ(lv2SignatureIn("# another comment\n"), "");
}

}  // namespace
}  // namespace morvane
