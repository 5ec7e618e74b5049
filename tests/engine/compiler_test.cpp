// The network walk: which triples it places, in which order, and the tags
// and jump targets it leaves for the routines.
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "modules/routines.h"
#include "base/messages.h"
#include "design/loader.h"
#include "tests/kit/captured_messages.h"
#include "tests/kit/network_fixture.h"

namespace morvane {
namespace {

using test::Network;
using Triple = Network::Triple;
using enum ModuleType;

// Reports the text of each box instead of comparing a count with zero, so a failing test shows
// which message came up.
void expectNoBoxes(const test::CapturedMessages& boxes) {
    for (const auto& box : boxes.all()) ADD_FAILURE() << "unexpected box: " << box.text;
}

// The size check must stay an ASSERT: it returns before all()[0] is read from an empty list. It
// leaves only this helper, so the calling test goes on with its next statement.
void expectOneBox(const test::CapturedMessages& boxes, const std::string& text, unsigned style) {
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes.all()[0].caption, "Morvane VST");
    EXPECT_EQ(boxes.all()[0].text, text);
    EXPECT_EQ(boxes.all()[0].style, style);
}

TEST(Compiler, InOutputToOutInputPlacesTwoTriplesAndTags) {
    test::CapturedMessages boxes;
    Network net;
    const auto in = net.add(In), out = net.add(Out);
    net.wire(in, 3, out, 0);

    ASSERT_TRUE(net.compile());
    // A triple names the routine, the pin it works on and its module. IN has no input, so its
    // triple points at the pin it feeds; OUT's triple points at its own input, here the same pin.
    const std::vector<Triple> expected = {
        {inRoutine, &net.pin(out, 0), &net[in]},
        {outRoutine, &net.pin(out, 0), &net[out]},
    };
    EXPECT_EQ(net.triples(), expected);
    // One tag per triple: IN's is the output the branch left by, 3, and OUT's is the input it was
    // reached at, 0.
    EXPECT_EQ(net.tags(), (std::vector<std::int32_t>{3, 0}));
    // The jump target is the length of the list, in words, when the branch from output 3 ended:
    // two triples of three words make 6.
    EXPECT_EQ(net[in].settings[3], 6.0f);
    expectNoBoxes(boxes);
}

TEST(Compiler, ResultNeedsAnOutTriple) {
    struct Case {
        const char* name;
        std::function<void(Network&)> build;
        bool result;
        std::size_t triples;
    };
    // IN is module 0 and OUT module 1 in each case, since the loop below adds them before it calls
    // build; the literal 0 and 1 in the wires rely on that order.
    const Case cases[] = {
        {"nothing linked, no source", [](Network&) {}, false, 0},
        {"free-running LFO to OUT", [](Network& n) { n.wire(n.add(Lfo), 3, 1, 4); }, true, 2},
        {"input-less ADSR to OUT", [](Network& n) { n.wire(n.add(Adsr), 1, 1, 0); }, true, 2},
        {"LFO driven by an unreached module is no source",
         [](Network& n) {
             // The LFO's input is wired, so it does not count as free-running, and nothing leads
             // to the module driving it. No walk starts, and the list stays empty although the LFO
             // feeds OUT.
             const auto lfo = n.add(Lfo), adjust = n.add(CAdjust);
             n.wire(adjust, 1, lfo, 0);
             n.wire(lfo, 3, 1, 0);
         },
         false, 0},
        {"IN reaching only a VCA's control input",
         [](Network& n) {
             // IN's own triple is placed, but arriving at control input 2 does not carry the walk
             // through the VCA. One triple is left and OUT is never reached, hence a false result
             // with a list that is not empty.
             const auto vca = n.add(Vca);
             n.wire(0, 0, vca, 2);
             n.wire(vca, 1, 1, 0);
         },
         false, 1},
    };
    for (const Case& c : cases) {
        test::CapturedMessages boxes;
        Network net;
        net.add(In);
        net.add(Out);
        c.build(net);
        EXPECT_EQ(net.compile(), c.result) << c.name;
        EXPECT_EQ(net.triples().size(), c.triples) << c.name;
        expectNoBoxes(boxes);
    }
}

TEST(Compiler, FreeRunningSourcesComeBeforeTheInBranches) {
    Network net;
    const auto in = net.add(In), out = net.add(Out), vca = net.add(Vca), lfo = net.add(Lfo);
    net.wire(in, 0, vca, 0);
    net.wire(vca, 1, out, 2);
    net.wire(lfo, 3, vca, 2);

    ASSERT_TRUE(net.compile());
    // The LFO was added last and still comes first, so its value is ready when the VCA runs. Its
    // branch stops at the VCA's control input; only the audio branch from IN places the VCA
    // itself.
    const std::vector<Triple> expected = {
        {lfoRoutine, &net.pin(vca, 2), &net[lfo]},
        {inRoutine, &net.pin(vca, 0), &net[in]},
        {vcaRoutine, &net.pin(out, 2), &net[vca]},
        {outRoutine, &net.pin(out, 2), &net[out]},
    };
    EXPECT_EQ(net.triples(), expected);
}

TEST(Compiler, ControlMixerIsPlacedOnceInTheBranchReachedFirst) {
    Network net;
    const auto in = net.add(In), out = net.add(Out), mixer = net.add(CMixer);
    net.wire(in, 0, mixer, 1);
    net.wire(in, 1, mixer, 0);
    net.wire(mixer, 7, out, 0);

    ASSERT_TRUE(net.compile());
    // IN's output 1 is walked before output 0, so the branch into mixer input 0 comes first and
    // takes the mixer and OUT with it. The later branch adds just IN's triple, because the mixer
    // is already placed.
    const std::vector<Triple> expected = {
        {inRoutine, &net.pin(mixer, 0), &net[in]},
        {controlMixerRoutine, &net.pin(out, 0), &net[mixer]},
        {outRoutine, &net.pin(out, 0), &net[out]},
        {inRoutine, &net.pin(mixer, 1), &net[in]},
    };
    EXPECT_EQ(net.triples(), expected);
    // The first branch ends after three triples, at word 9, and the second after one more, at word
    // 12. Each target is stored in the setting with the number of the output that was walked.
    EXPECT_EQ(net[in].settings[1], 9.0f);
    EXPECT_EQ(net[in].settings[0], 12.0f);
}

TEST(Compiler, StereoReunifyWaitsForInRightWhenBothInputsAreWired) {
    Network net;
    const auto in = net.add(In), out = net.add(Out), join = net.add(StReunify);
    // The wires are crossed on purpose: output 1, walked first, feeds input 0. The join must not
    // be placed on that first arrival, since its input 1 would not be filled yet.
    net.wire(in, 1, join, 0);
    net.wire(in, 0, join, 1);
    net.wire(join, 2, out, 0);

    ASSERT_TRUE(net.compile());
    const std::vector<Triple> expected = {
        {inRoutine, &net.pin(join, 0), &net[in]},
        {inRoutine, &net.pin(join, 1), &net[in]},
        {stereoReunifyRoutine, &net.pin(out, 0), &net[join]},
        {outRoutine, &net.pin(out, 0), &net[out]},
    };
    EXPECT_EQ(net.triples(), expected);
    // Tag 1 marks a join with both inputs wired; the test below expects 0 for the same module with
    // one input.
    EXPECT_EQ(net.tags()[2], 1);
}

TEST(Compiler, StereoReunifyWithOnlyInLeftIsPlacedThereAndMarkedMono) {
    Network net;
    const auto in = net.add(In), out = net.add(Out), join = net.add(StReunify);
    net.wire(in, 0, join, 0);
    net.wire(join, 2, out, 0);

    ASSERT_TRUE(net.compile());
    // With input 1 unwired there is no second arrival to wait for, so the join has to be placed in
    // the branch that reaches input 0, or it would be missing from the list.
    EXPECT_EQ(net.routines(), (std::vector<ModuleRoutine>{inRoutine, stereoReunifyRoutine, outRoutine}));
    EXPECT_EQ(net.tags()[1], 0);
}

TEST(Compiler, DelaySendLoopEndsAtReturnAfterTheOutBranch) {
    Network net;
    const auto in = net.add(In), out = net.add(Out), delay = net.add(Delay), vca = net.add(Vca);
    net.wire(in, 0, delay, 0);
    net.wire(delay, 1, out, 0);
    net.wire(delay, 5, vca, 0);
    net.wire(vca, 1, delay, 4);

    ASSERT_TRUE(net.compile());
    // Output 1 is followed to OUT before the send on output 5. The send has a routine of its own,
    // and the walk stops when the VCA leads back into delay input 4, without placing the delay a
    // second time.
    const std::vector<Triple> expected = {
        {inRoutine, &net.pin(delay, 0), &net[in]},   {delayRoutine, &net.pin(out, 0), &net[delay]},
        {outRoutine, &net.pin(out, 0), &net[out]},   {delaySendRoutine, &net.pin(vca, 0), &net[delay]},
        {vcaRoutine, &net.pin(delay, 4), &net[vca]},
    };
    EXPECT_EQ(net.triples(), expected);
}

TEST(Compiler, ModuleZeroIsCompiledByTheRuleOfItsType) {
    // There is no IN here: the walk starts at module 0 whatever its type, and must place a VCA
    // there as a VCA.
    Network net;
    const auto vca = net.add(Vca), out = net.add(Out);
    net.wire(vca, 1, out, 0);

    ASSERT_TRUE(net.compile());
    const std::vector<Triple> expected = {
        {vcaRoutine, &net.pin(out, 0), &net[vca]},
        {outRoutine, &net.pin(out, 0), &net[out]},
    };
    EXPECT_EQ(net.triples(), expected);
}

TEST(Compiler, LineSplitterTagsItsOutputsAndEndsEachBranchAfterEverythingInIt) {
    Network net;
    const auto in = net.add(In), out = net.add(Out), split = net.add(ALSplit), vca = net.add(Vca);
    net.wire(in, 0, split, 0);
    net.wire(split, 2, vca, 0);
    net.wire(vca, 1, out, 1);
    net.wire(split, 1, out, 0);

    ASSERT_TRUE(net.compile());
    // The splitter gets a triple for each wired output, the higher output first, and everything
    // behind output 2 is placed before output 1 begins.
    const std::vector<Triple> expected = {
        {inRoutine, &net.pin(split, 0), &net[in]},          {audioSplitRoutine, &net.pin(vca, 0), &net[split]},
        {vcaRoutine, &net.pin(out, 1), &net[vca]},          {outRoutine, &net.pin(out, 1), &net[out]},
        {audioSplitRoutine, &net.pin(out, 0), &net[split]}, {outRoutine, &net.pin(out, 0), &net[out]},
    };
    EXPECT_EQ(net.triples(), expected);
    // The splitter's tags are its output numbers, 2 and then 1, and OUT's are its input numbers, 1
    // and then 0.
    EXPECT_EQ(net.tags(), (std::vector<std::int32_t>{0, 2, 0, 1, 1, 0}));
    // The branch of output 2 ends after four triples, at word 12, and that of output 1 after six,
    // at word 18. IN's branch contains both, so its target is 18 as well.
    EXPECT_EQ(net[split].settings[2], 12.0f);
    EXPECT_EQ(net[split].settings[1], 18.0f);
    EXPECT_EQ(net[in].settings[0], 18.0f);
}

TEST(Compiler, StereoSplitAndConvertVisitRightBeforeLeft) {
    struct Case {
        ModuleType type;
        ModuleRoutine routine;
    };
    for (const Case c : {Case{StSplit, stereoSplitRoutine}, Case{Convert, convertRoutine}}) {
        Network net;
        const auto in = net.add(In), out = net.add(Out), split = net.add(c.type);
        net.wire(in, 0, split, 0);
        net.wire(split, 1, out, 0);
        net.wire(split, 2, out, 1);

        ASSERT_TRUE(net.compile());
        const std::vector<Triple> expected = {
            {inRoutine, &net.pin(split, 0), &net[in]}, {c.routine, &net.pin(out, 1), &net[split]},
            {outRoutine, &net.pin(out, 1), &net[out]}, {c.routine, &net.pin(out, 0), &net[split]},
            {outRoutine, &net.pin(out, 0), &net[out]},
        };
        EXPECT_EQ(net.triples(), expected) << static_cast<int>(c.type);
        // Here the second and fourth tags count from zero: output 2 gives 1 and output 1 gives 0,
        // unlike the line splitter, whose tags are the output numbers themselves.
        EXPECT_EQ(net.tags(), (std::vector<std::int32_t>{0, 1, 1, 0, 0})) << static_cast<int>(c.type);
    }
}

TEST(Compiler, VuMeterPassesTheWalkOnWithoutATriple) {
    Network net;
    const auto in = net.add(In), out = net.add(Out), meter = net.add(VuMeter), vca = net.add(Vca);
    net.wire(in, 0, meter, 0);
    net.wire(meter, 1, vca, 0);
    net.wire(vca, 1, out, 0);

    ASSERT_TRUE(net.compile());
    EXPECT_EQ(net.routines(), (std::vector<ModuleRoutine>{inRoutine, vcaRoutine, outRoutine}));
}

TEST(Compiler, ModuleWithoutOperationReportsAndTheWalkGoesOn) {
    test::CapturedMessages boxes;
    Network net;
    const auto in = net.add(In), out = net.add(Out), odd = net.add(Vca);
    // The type is overwritten after the module was added, which leaves a module in the network
    // that the walk has no operation for.
    net[odd].type = 20;
    net.wire(in, 1, odd, 0);
    net.wire(in, 0, out, 0);

    EXPECT_TRUE(net.compile());
    // Output 1 is walked first and IN's triple is placed before the odd module is looked at, so
    // inRoutine appears twice. The branch from output 0 still reaches OUT, and so compile succeeds
    // despite the box.
    EXPECT_EQ(net.routines(), (std::vector<ModuleRoutine>{inRoutine, inRoutine, outRoutine}));
    expectOneBox(boxes, test::internalErrorText(103), 0x1010);
}

TEST(Compiler, UserTextAsModuleZeroReportsAndFails) {
    test::CapturedMessages boxes;
    Network net;
    net.add(UserText);
    net.add(Out);
    EXPECT_FALSE(net.compile());
    EXPECT_TRUE(net.triples().empty());
    expectOneBox(boxes, test::internalErrorText(103), 0x1010);
}

TEST(Compiler, InternalErrorsEmptyTheListAndStopEveryLaterStep) {
    struct Case {
        const char* name;
        std::function<void(Network&)> provoke;
        int number;
    };
    const Case cases[] = {
        {"module does not match its index", [](Network& n) { n.walkFrom(&n[1], 0, 0); }, 102},
        {"list length not a multiple of 3",
         [](Network& n) {
             n.design.registers.operationCount = 4;
             n.walkFrom(&n[0], 0, 0);
         },
         101},
    };
    for (const Case& c : cases) {
        test::CapturedMessages boxes;
        Network net;
        const auto in = net.add(In), out = net.add(Out);
        net.wire(in, 0, out, 0);
        // These cases call walkFrom directly and not compile, so the test has to reserve the list
        // and link the pins itself. Thirty words hold ten triples, so room is not what fails here.
        reserveOperations(net.design.operations, 30);
        LinkPins(net.design);

        c.provoke(net);
        EXPECT_EQ(net.design.registers.operationCount, 0) << c.name;
        EXPECT_TRUE(net.design.registers.flags & CompileFailed) << c.name;
        expectOneBox(boxes, test::internalErrorText(c.number), 0x1010);

        // Once failed, a good walk places nothing and reports nothing more.
        net.walkFrom(&net[in], in, 0);
        EXPECT_EQ(net.design.registers.operationCount, 0) << c.name;
        EXPECT_EQ(boxes.size(), 1u) << c.name;
    }
}

// A walk that cannot end within the reserved words (too little room, or a
// wire loop none of the cut points breaks) fails the load as an invalid
// file, and always ends.
TEST(Compiler, UnwalkableNetworksFailAsInvalidFiles) {
    struct Case {
        const char* name;
        std::function<void(Network&)> build;
        // The room reserved for the list, in words; a triple takes three.
        std::int32_t words;
        bool result;
    };
    const Case cases[] = {
        {"exactly the room needed", [](Network& n) { n.wire(0, 0, 1, 0); }, 6, true},
        {"a word short", [](Network& n) { n.wire(0, 0, 1, 0); }, 5, false},
        {"audio path back into a VCA's audio input",
         [](Network& n) {
             const auto a = n.add(Vca), b = n.add(Vca);
             n.wire(0, 0, a, 0);
             n.wire(a, 1, b, 0);
             n.towards(b, 1, a, 0);
         },
         1512, false},
        {"ring of VU Meters",
         [](Network& n) {
             // Meters place no triples, so the list does not grow while the walk goes round this
             // ring. The case checks that the walk ends even though the reserved words are never
             // used up.
             const auto a = n.add(VuMeter), b = n.add(VuMeter);
             n.wire(0, 0, a, 0);
             n.wire(a, 1, b, 0);
             n.towards(b, 1, a, 0);
         },
         1512, false},
        {"splitters whose outputs all feed the next one",
         [](Network& n) {
             auto previous = n.add(ALSplit);
             n.wire(0, 0, previous, 0);
             // Twelve splitters in a row with seven outputs each give 7^12 paths, nearly 14
             // billion, with no loop among them. The walk has to give up when the room for 504
             // triples is used, not try them all.
             for (int k = 0; k < 11; ++k) {
                 const auto next = n.add(ALSplit);
                 for (int o = 1; o <= 7; ++o) n.towards(previous, o, next, 0);
                 previous = next;
             }
             for (int o = 1; o <= 7; ++o) n.towards(previous, o, 1, 0);
         },
         1512, false},
    };
    for (const Case& c : cases) {
        test::CapturedMessages boxes;
        Network net;
        net.add(In);
        net.add(Out);
        c.build(net);
        EXPECT_EQ(net.compile(c.words), c.result) << c.name;
        // An invalid file is not an internal error: the flag that blocks later walks stays clear,
        // though the list is emptied in both cases.
        EXPECT_FALSE(net.design.registers.flags & CompileFailed) << c.name;
        if (c.result) {
            expectNoBoxes(boxes);
        } else {
            EXPECT_EQ(net.design.registers.operationCount, 0) << c.name;
            expectOneBox(boxes, "This is not a valid DLX-file !", 0x0);
        }
    }
}

TEST(Compiler, QuietDesignShowsNoBoxes) {
    test::CapturedMessages boxes;
    Network net;
    // The same network as in the user text test above: the result is still false, and only the box
    // is held back.
    net.reportErrors = false;
    net.add(UserText);
    net.add(Out);
    EXPECT_FALSE(net.compile());
    EXPECT_EQ(boxes.size(), 0u);
}

}  // namespace
}  // namespace morvane
