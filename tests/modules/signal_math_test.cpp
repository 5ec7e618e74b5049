// The shared arithmetic: the branch-free forms the block loops use against
// the branching ones the walk uses, bit for bit over every kind of operand,
// and the three operand orders of modulate, which differ only in which NaN
// wins.
#include <gtest/gtest.h>

#include <bit>
#include <cstdint>
#include <limits>

#include "modules/signal_math.h"

namespace morvane {
namespace {

std::uint32_t bits(float value) { return std::bit_cast<std::uint32_t>(value); }
float pattern(std::uint32_t value) { return std::bit_cast<float>(value); }

const float Inf = std::numeric_limits<float>::infinity();
const float Values[] = {0.0f,
                        -0.0f,
                        0.5f,
                        -0.75f,
                        1.0f,
                        -1.0f,
                        1.5f,
                        3e38f,
                        -3e38f,
                        Inf,
                        -Inf,
                        1e-45f,
                        pattern(0x7FC00000u),
                        pattern(0xFFC00000u),
                        pattern(0x7FA00000u),
                        pattern(0xFF800001u)};

TEST(SignalMath, BranchFreeFormsGiveTheBranchingFormsBits) {
    int wrong = 0;
    const auto check = [&](const char* what, float a, float b, float picked, float branched) {
        if (bits(picked) == bits(branched) || ++wrong > 5) return;
        ADD_FAILURE() << what << " of " << std::hex << bits(a) << ", " << bits(b) << ": " << bits(picked) << " against "
                      << bits(branched);
    };
    for (const float a : Values) {
        check("clampUnit", a, 0.0f, clampUnitPicked(a), clampUnit(a));
        check("clampAudio", a, 0.0f, clampAudioPicked(a), clampAudio(a));
        check("finiteOrZero", a, 0.0f, finiteOrZeroPicked(a), finiteOrZero(a));
        for (const float b : Values) {
            check("plus", a, b, plusPicked(a, b), plus(a, b));
            check("minus", a, b, minusPicked(a, b), minus(a, b));
            check("times", a, b, timesPicked(a, b), times(a, b));
            check("plus or minus", a, b, plusOrMinusPicked(a, b, false), plus(a, b));
            check("minus or plus", a, b, plusOrMinusPicked(a, b, true), minus(a, b));
            for (const float c : Values) {
                for (const bool invert : {false, true}) {
                    check("modulate, depth first", a, b, modulateClampedPicked(a, b, c, invert),
                          modulateClamped(a, b, c, invert));
                    check("modulate, control first", a, b,
                          modulateClampedPicked<Operands::ControlFirst>(a, b, c, invert),
                          modulateClamped<Operands::ControlFirst>(a, b, c, invert));
                    check("modulate, product control first", a, b,
                          modulatePicked<Operands::ProductControlFirst>(a, b, c, invert),
                          modulate<Operands::ProductControlFirst>(a, b, c, invert));
                }
            }
        }
    }
}

// The clamp the output stage and the feedback loops run on every sample,
// against the branching one over every pattern around the two thresholds
// and a sweep through the rest.
TEST(SignalMath, PickedAudioClampGivesTheBranchingClampsBitsEverywhere) {
    int wrong = 0;
    const auto check = [&](std::uint32_t p) {
        if (bits(clampAudioPicked(pattern(p))) == bits(clampAudio(pattern(p))) || ++wrong > 5) return;
        ADD_FAILURE() << std::hex << p << ": " << bits(clampAudioPicked(pattern(p))) << " against "
                      << bits(clampAudio(pattern(p)));
    };
    for (const std::uint32_t edge : {0x3F800000u, 0xBF800000u, 0x7F800000u, 0xFF800000u, 0u, 0x80000000u}) {
        for (std::uint32_t d = 0; d < 4096; ++d) {
            check(edge + d);
            check(edge - d);
        }
    }
    for (std::uint64_t p = 0; p <= 0xFFFFFFFFu; p += 4093) check(static_cast<std::uint32_t>(p));
}

// Each order names the NaN that wins where two meet, and so what the clamp
// after it makes of them: 1 for a positive NaN, 0 for a negative one.
TEST(SignalMath, ModulateOrdersDecideWhichNaNWins) {
    const float up = pattern(0x7FC00000u), down = pattern(0xFFC00000u);
    struct Case {
        const char* name;
        float base, depth, control;
        bool invert;
        float depthFirst, controlFirst, productControlFirst;
    };
    const Case cases[] = {
        {"depth and control", 0.5f, up, down, false, 1.0f, 0.0f, 0.0f},
        {"depth and control, down", 0.5f, down, up, true, 0.0f, 1.0f, 1.0f},
        {"base and product", up, 0.5f, down, false, 1.0f, 0.0f, 1.0f},
        {"base and product, down", up, 0.5f, down, true, 1.0f, 1.0f, 1.0f},
        {"base alone", down, 0.5f, 0.5f, false, 0.0f, 0.0f, 0.0f},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(modulateClamped<Operands::DepthFirst>(c.base, c.depth, c.control, c.invert), c.depthFirst) << c.name;
        EXPECT_EQ(modulateClamped<Operands::ControlFirst>(c.base, c.depth, c.control, c.invert), c.controlFirst)
            << c.name;
        EXPECT_EQ(modulateClamped<Operands::ProductControlFirst>(c.base, c.depth, c.control, c.invert),
                  c.productControlFirst)
            << c.name;
    }
}

}  // namespace
}  // namespace morvane
