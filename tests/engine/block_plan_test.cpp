// The block engine's plan, read directly: for small designs, which triples
// run a block at a time, which frame by frame and why, the order and the
// filter groups, the delay loops run in stretches, the rooms a chain's
// buffers share, the reads one frame late; and, from the decision over it,
// which block forms read the host's input in place of IN's buffer.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "engine/block_engine.h"
#include "engine/block_plan.h"
#include "tests/kit/network_fixture.h"

namespace morvane {
namespace {

using enum ModuleType;
using test::Network;

BlockPlan planOf(Network& net) {
    return makeBlockPlan(net.design.operations, net.design.registers.operationCount / 3, 64);
}

// The list as its routines' labels.
std::string listOf(const BlockPlan& plan) {
    std::string out;
    for (const BlockPlan::Step& step : plan.steps) out += (out.empty() ? "" : " ") + std::string(step.row->label);
    return out;
}

// The segments in their order: {…} a block at a time, (…) an island frame by
// frame, <…> a delay's loop in stretches; [g …] the members of a filter group.
std::string orderOf(const BlockPlan& plan) {
    std::string out;
    for (const BlockPlan::Segment& segment : plan.segments) {
        out += segment.stretched ? "<" : segment.perFrame ? "(" : "{";
        for (std::size_t k = 0; k < segment.triples.size(); ++k)
            out += (k ? " " : "") + std::to_string(segment.triples[k]);
        out += segment.stretched ? ">" : segment.perFrame ? ")" : "}";
    }
    for (const BlockPlan::Group& group : plan.groups) {
        out += " [g";
        for (int m = 0; m < group.count; ++m) out += " " + std::to_string(group.members[m]);
        out += "]";
    }
    return out;
}

std::vector<Index> triplesWhere(const BlockPlan& plan, const std::function<bool(const BlockPlan::Step&)>& test) {
    std::vector<Index> out;
    for (Index t = 0; t < plan.steps.count(); ++t)
        if (test(plan.steps[t])) out.push_back(t);
    return out;
}

void inToOut(Network& net) {
    const auto in = net.add(In), out = net.add(Out);
    net.wire(in, 0, out, 0);
}

// IN through four VCAs to OUT.
void chain(Network& net) {
    const auto in = net.add(In), out = net.add(Out);
    auto previous = in;
    for (int k = 0; k < 4; ++k) {
        const auto vca = net.add(Vca);
        net.wire(previous, previous == in ? 0 : 1, vca, 0);
        previous = vca;
    }
    net.wire(previous, 1, out, 0);
}

// A delay whose Send comes back through a VCA into its Return.
void delayLoop(Network& net) {
    const auto in = net.add(In), out = net.add(Out), delay = net.add(Delay), vca = net.add(Vca);
    net.wire(in, 0, delay, 0);
    net.wire(delay, 1, out, 0);
    net.wire(delay, 5, vca, 0);
    net.wire(vca, 1, delay, 4);
}

// A VCA whose volume a follower of its own output sets: a cycle with no delay in it.
void followerFeedback(Network& net) {
    const auto in = net.add(In), out = net.add(Out), vca = net.add(Vca), split = net.add(ALSplit),
               follower = net.add(EnvFol);
    net.wire(in, 0, vca, 0);
    net.wire(vca, 1, split, 0);
    net.wire(split, 1, out, 0);
    net.wire(split, 2, follower, 0);
    net.wire(follower, 1, vca, 2);
}

// A VCA whose volume an envelope follower later in the list sets.
void fedFromLater(Network& net) {
    const auto in = net.add(In), out = net.add(Out), vca = net.add(Vca), follower = net.add(EnvFol);
    net.wire(in, 1, vca, 0);
    net.wire(vca, 1, out, 0);
    net.wire(in, 0, follower, 0);
    net.wire(follower, 1, vca, 2);
}

// Two filters on the two inputs, and a third after the first.
void filters(Network& net) {
    const auto in = net.add(In), out = net.add(Out), first = net.add(Vcf), second = net.add(Vcf), after = net.add(Vcf);
    net.wire(in, 0, first, 0);
    net.wire(in, 1, second, 0);
    net.wire(first, 1, after, 0);
    net.wire(after, 1, out, 0);
    net.wire(second, 1, out, 1);
}

TEST(BlockPlan, SaysHowEachSmallDesignRuns) {
    struct Case {
        const char* name;
        void (*build)(Network&);
        std::string list;
        std::string order;
        std::vector<Index> lateReaders;  // triples outside islands reading a pin one frame late
        std::vector<Index> keepStarts;   // writers whose word before frame 0 those readers need
        Index buffers;
        Index rooms;
    };
    const Case cases[] = {
        {"in to out", inToOut, "IN OUT", "{0 1}", {}, {}, 1, 1},
        // Down a chain each buffer is dead once the next stage read it: two rooms take turns.
        {"chain", chain, "IN VCA VCA VCA VCA OUT", "{0 1 2 3 4 5}", {}, {}, 5, 2},
        // The loop closes only through Return: Send, VCA, then the delay, a
        // stretch at a time; the delay and its Send read the VCA's Return a frame late.
        {"delay loop", delayLoop, "IN Delay OUT Delay send VCA", "{0}<3 4 1>{2}", {1, 3}, {4}, 4, 4},
        // The cycle (VCA, the split to the follower, the follower) holds no
        // delay: it runs frame by frame, and nothing else with it. Only the
        // split to OUT comes after it, so only its buffer finds a room free.
        {"follower feedback", followerFeedback, "IN VCA A.Split Env.Fol. A.Split OUT", "{0}(1 2 3){4 5}", {}, {}, 5, 4},
        // The follower runs before the VCA, which reads it a frame late.
        {"fed from later", fedFromLater, "IN VCA OUT IN Env.Fol.", "{0 3 4 1 2}", {1}, {4}, 4, 3},
        // The two filters on the inputs wait for each other and run side by
        // side; the one after the first, ready only then, runs alone.
        {"filters", filters, "IN VCF OUT IN VCF VCF OUT", "{0 3 1 4 2 5 6} [g 1 4]", {}, {}, 5, 4},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Network net;
        c.build(net);
        ASSERT_TRUE(net.compile());
        const BlockPlan plan = planOf(net);
        EXPECT_EQ(listOf(plan), c.list);
        EXPECT_EQ(orderOf(plan), c.order);
        EXPECT_EQ(triplesWhere(plan, [](const BlockPlan::Step& s) { return s.late != 0; }), c.lateReaders);
        EXPECT_EQ(triplesWhere(plan, [](const BlockPlan::Step& s) { return s.keepsStart; }), c.keepStarts);
        EXPECT_EQ(plan.lateReaders(), static_cast<Index>(c.lateReaders.size()));
        EXPECT_EQ(plan.buffers, c.buffers);
        EXPECT_EQ(plan.rooms, c.rooms);
    }
}

// A chain's buffers take turns in two rooms: each stage writes the room
// its input does not use.
TEST(BlockPlan, AChainsBuffersAlternateRooms) {
    Network net;
    chain(net);
    ASSERT_TRUE(net.compile());
    const BlockPlan plan = planOf(net);
    EXPECT_EQ(std::vector<Index>(plan.room.begin(), plan.room.end()), (std::vector<Index>{0, 1, 0, 1, 0}));
}

// An island loads what it reads from other segments and stores what others
// read of it; a delay's loop as an island loads only what comes from outside.
TEST(BlockPlan, IslandsLoadFromOutsideAndStoreWhatOthersRead) {
    struct Case {
        const char* name;
        void (*build)(Network&);
        Index segment;                 // the island's
        std::vector<Index> loads;      // buffers it loads
        std::vector<Index> stores;     // triples whose targets it stores
        std::vector<Index> listOrder;  // a loop's triples as the walk runs them
    };
    const Case cases[] = {
        // The VCA's output leaves the island for the split to OUT.
        {"follower feedback", followerFeedback, 1, {0}, {1}, {}},
        {"delay loop", delayLoop, 1, {0}, {1}, {1, 3, 4}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Network net;
        c.build(net);
        ASSERT_TRUE(net.compile());
        const BlockPlan plan = planOf(net);
        ASSERT_LT(c.segment, plan.segments.count());
        const BlockPlan::Island& island = plan.islands[c.segment];
        std::vector<Index> loads;
        for (const BlockPlan::Load& load : island.loads) loads.push_back(load.buffer);
        EXPECT_EQ(loads, c.loads);
        EXPECT_EQ(island.stores, c.stores);
        EXPECT_EQ(island.inListOrder, c.listOrder);
        EXPECT_FALSE(island.callEach);
    }
}

// On a mono input, a block form that alone reads IN's buffer reads the
// host's input itself and IN copies nothing; OUT, which is no block form,
// keeps IN's copy.
TEST(BlockPlan, OnlyBlockFormsReadTheHostsInputInPlace) {
    const auto inVcaOut = [](Network& net) {
        const auto in = net.add(In), out = net.add(Out), vca = net.add(Vca);
        net.wire(in, 0, vca, 0);
        net.wire(vca, 1, out, 0);
    };
    struct Case {
        const char* name;
        std::function<void(Network&)> build;
        std::uint8_t inCall;      // IN's call: 1 where it copies nothing
        std::uint8_t readerCall;  // the reader's slots reading the host's input
    };
    const Case cases[] = {{"a VCA reads it", inVcaOut, 1, 0x1}, {"OUT reads it", inToOut, 0, 0}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Network net;
        c.build(net);
        ASSERT_TRUE(net.compile());
        net.design.registers.stereoInput = false;
        BlockEngine engine;
        engine.prepare(net.design.registers, net.design.operations, 64);
        const float input[64] = {};
        engine.run(input, nullptr, 64);
        const auto& calls = engine.decision().calls();
        ASSERT_EQ(calls.count(), engine.plan().steps.count());
        EXPECT_EQ(calls[0].does, BlockDecision::Call::Does::In);
        EXPECT_EQ(calls[0].fromInput, c.inCall);
        EXPECT_EQ(calls[1].fromInput, c.readerCall);
    }
}

}  // namespace
}  // namespace morvane
