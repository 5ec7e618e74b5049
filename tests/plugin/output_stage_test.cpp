/*
 * Checks the last step of the audio path, where a sample is dithered, quantised and clipped, and
 * the render loops that feed it. The first tests call OutputStage directly on an OUT module; the
 * numeric ones compare its fast arithmetic, mostly bit for bit, with a plain version of the same
 * sums in each rounding mode. The later ones load a built design into an EffectObject and render
 * small buffers. The OUT module carries the dither generator and the error feedback from call to
 * call, so results depend on how many calls came before, and each comparison starts from a fresh
 * or reset stage.
 */
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cfenv>
#include <cstdint>
#include <limits>
#include <utility>
#include <vector>

#if defined(__SSE__) || defined(_M_X64)
#include <xmmintrin.h>
#endif

#include "design/loader.h"
#include "modules/output_stage.h"
#include "plugin/effect_object.h"
#include "tests/kit/captured_messages.h"
#include "tests/plugin/shell_fixtures.h"

namespace morvane {
namespace {

using test::DesignBuilder;

// An OUT module on its own, outside any design. The registers are declared first so that they
// exist before the module is given their address.
struct OutStage {
    EngineRegisters registers;
    OutModule out{&registers};
    explicit OutStage(bool softClip, bool dither) {
        registers.outputBits = 16;
        out.reset();
        out.switches[0] = softClip ? 1 : 0;
        out.switches[1] = dither ? 1 : 0;
    }
};

// 0x38000000 would be 2^-15, or 1/32768; the extra 0x100 in the mantissa makes it 1/32767. The
// soft clip's factor is the float nearest 0.28.
TEST(OutputStage, ConstantsHaveTheirBitPatterns) {
    EXPECT_EQ(std::bit_cast<std::uint32_t>(quantiseStep), 0x38000100u);
    EXPECT_FLOAT_EQ(quantiseStep, 1.0f / 32767.0f);
    EXPECT_EQ(std::bit_cast<std::uint32_t>(softClipFactor), 0x3e8f5c29u);
}

// Seen as bits, a NaN lies beyond infinity, so it clips to full scale with the sign of its sign
// bit. Results are compared as bits too, because -0.0f == 0.0f would hide a lost sign.
TEST(OutputStage, HardClipDecidesOnBitPatterns) {
    const float inf = std::numeric_limits<float>::infinity();
    struct Case {
        float in, out;
    };
    const Case cases[] = {
        {1.5f, 1.0f},
        {-3.0f, -1.0f},
        {0.25f, 0.25f},
        {1.0f, 1.0f},
        {-1.0f, -1.0f},
        {inf, 1.0f},
        {-inf, -1.0f},
        {std::bit_cast<float>(0x7fc00000u), 1.0f},
        {std::bit_cast<float>(0xffc00000u), -1.0f},
        {-0.0f, -0.0f},
    };
    OutStage stage(false, false);
    for (const Case& c : cases) {
        // With the OUT module's switches off and without any OUT module.
        EXPECT_EQ(std::bit_cast<std::uint32_t>(OutputStage(&stage.out, c.in)), std::bit_cast<std::uint32_t>(c.out))
            << c.in;
        EXPECT_EQ(std::bit_cast<std::uint32_t>(OutputStage(nullptr, c.in)), std::bit_cast<std::uint32_t>(c.out))
            << c.in;
    }
}

// The curve is x / (1 + 0.28 x²): 1 gives 1 / 1.28 = 0.78125 and 2 gives 2 / 2.12 = 0.9434. An
// input of 2 clipped to 1 beforehand would give 0.78125 instead, so this also shows that no hard
// clip comes first.
TEST(OutputStage, SoftClipReplacesTheHardClip) {
    OutStage stage(true, false);
    EXPECT_EQ(OutputStage(&stage.out, 1.0f), 0.78125f);
    EXPECT_EQ(OutputStage(&stage.out, -1.0f), -0.78125f);
    EXPECT_NEAR(OutputStage(&stage.out, 2.0f), 0.9434f, 5e-5);
    EXPECT_NEAR(OutputStage(&stage.out, 1.89f), 0.945f, 5e-4);  // the curve's peak, never clipped to 1
    EXPECT_EQ(OutputStage(&stage.out, 0.0f), 0.0f);
    // Past 1.8e19 the square overflows and the curve is ±0; an infinity
    // gets that limit too, and a NaN of either sign +0.
    const float inf = std::numeric_limits<float>::infinity(), nan = std::numeric_limits<float>::quiet_NaN();
    const std::pair<float, float> limits[] = {{3e38f, 0.0f}, {-3e38f, -0.0f}, {inf, 0.0f},
                                              {-inf, -0.0f}, {nan, 0.0f},     {-nan, 0.0f}};
    // Compared as bits, since the sign of the zero is part of the expected result.
    for (const auto& [in, out] : limits) {
        EXPECT_EQ(std::bit_cast<std::uint32_t>(OutputStage(&stage.out, in)), std::bit_cast<std::uint32_t>(out)) << in;
    }
}

// Each call computes state * 196314165 + 907633515 modulo 2^32 and keeps the upper 16 bits as a
// signed number. From the seed 22222 the 32-bit result is -285764591, whose upper half is -4361,
// the first value expected. The value before it stays in ditherPrevious, because the dither is
// made from the difference of the two.
TEST(OutputStage, DitherGeneratorRunsFromItsSeed) {
    OutStage stage(false, true);
    const std::int32_t expected[] = {-4361, -7934, -28546, 28317, -31232, -22248};
    std::int32_t previous = 22222;
    for (std::int32_t value : expected) {
        OutputStage(&stage.out, 0.0f);
        EXPECT_EQ(stage.out.ditherPrevious, previous);
        EXPECT_EQ(stage.out.ditherState, value);
        previous = value;
    }
}

TEST(OutputStage, DitheredSilenceQuantisesToSteps) {
    OutStage stage(false, true);
    // The dither follows the jump between neighbouring generator values. The fourth call, going
    // from -28546 to 28317, lifts silence by a step, and the fifth, falling to -31232, takes it
    // two steps down.
    const float expected[] = {0.0f, 0.0f, 0.0f, 1.0f * quantiseStep, -2.0f * quantiseStep};
    for (float sample : expected) EXPECT_EQ(OutputStage(&stage.out, 0.0f), sample);

    // Every result is a whole number of steps, the error feedback stays
    // within a few steps, and a reset restarts the same sequence.
    std::vector<float> first;
    // reset brings back the seed and clears the error feedback but leaves the switches alone, so
    // the stage still dithers afterwards.
    stage.out.reset();
    for (int i = 0; i < 200; ++i) {
        // 0.3 is about 9830.1 steps, so no single step can hold it and the output has to move
        // between neighbouring ones.
        const float y = OutputStage(&stage.out, 0.3f);
        first.push_back(y);
        const float steps = y / quantiseStep;
        EXPECT_EQ(steps, std::trunc(steps)) << i;
        EXPECT_NEAR(y, 0.3f, 4.0f / 32768.0f) << i;
    }
    stage.out.reset();
    for (float y : first) EXPECT_EQ(OutputStage(&stage.out, 0.3f), y);
}

TEST(OutputStage, SoftClipShapesTheQuantisedSample) {
    // Three stages kept over the whole loop: the two with dither start from the same seed and get
    // the same input, so they stay in step. That holds only because the error feedback is taken
    // from the quantised sample before the soft clip.
    OutStage both(true, true);
    OutStage ditherOnly(false, true);
    OutStage softOnly(true, false);
    for (float x : {0.9f, -0.7f, 0.2f, 0.99f}) {  // inside the hard clip of ditherOnly
        const float q = OutputStage(&ditherOnly.out, x);
        EXPECT_EQ(OutputStage(&both.out, x), OutputStage(&softOnly.out, q)) << x;
    }
}

// --- the audio loops -------------------------------------------------------

struct Buffers {
    std::vector<std::vector<float>> in, out;
    // Pointers into the vectors above, in the form the callbacks take. A copy of Buffers would
    // still point at the original's samples.
    std::vector<float*> inputs, outputs;
    // The input is a ramp in which each frame has its own value and the second channel its
    // opposite sign: frame 3 holds 0.2 and -0.2. A sample from the wrong frame or channel
    // therefore shows. The default fill of -9 lies outside the clipped range, so memory that was
    // not written shows too.
    Buffers(int inputs_, int outputs_, int frames, float outFill = -9.0f) {
        for (int c = 0; c < inputs_; ++c) {
            in.emplace_back(frames);
            for (int i = 0; i < frames; ++i) in[c][i] = 0.05f * static_cast<float>(i + 1) * (c == 0 ? 1.0f : -1.0f);
        }
        for (int c = 0; c < outputs_; ++c) out.emplace_back(frames, outFill);
        for (auto& b : in) inputs.push_back(b.data());
        for (auto& b : out) outputs.push_back(b.data());
    }
};

// The truncation against the C library's rounding, stepped toward zero: over
// values near every kind of edge (halves, integers, the ends of the 32-bit
// range, NaN, infinities, fractions finer than a double holds) and random
// ones, in each rounding mode of the thread and, on x86, at the x87 unit's
// 53- and 64-bit precision.
std::int32_t truncatedByLibrary(long double scaled) {
    if (scaled != scaled) return 0;
    if (scaled >= 2147483648.0L) return std::numeric_limits<std::int32_t>::max();
    // The low end stops one above the smallest integer. The quantiser takes 1 from negative
    // results, and -2147483647 - 1 still fits where the smallest integer minus 1 would overflow.
    if (scaled <= -2147483648.0L) return std::numeric_limits<std::int32_t>::min() + 1;
    // llrint follows the thread's rounding mode and may land on either neighbour, so a result
    // further from zero than the input goes back by one. Rounding upward, 2.5 gives 3 and then 2;
    // rounding downward, -2.5 gives -3 and then -2. The range checks above keep the value within
    // what llrint can return.
    long long rounded = std::llrint(scaled);
    if (scaled >= 0.0L) {
        if (static_cast<long double>(rounded) > scaled) --rounded;
    } else if (static_cast<long double>(rounded) < scaled) {
        ++rounded;
    }
    return static_cast<std::int32_t>(rounded);
}

#if defined(__GNUC__) && (defined(__x86_64__) || defined(__i386__))
// Sets the x87 mantissa width for the length of a scope, since long double arithmetic runs on that
// unit here. The destructor puts back the whole saved control word.
class X87Precision {
public:
    explicit X87Precision(bool double53) {
        __asm__ volatile("fnstcw %0" : "=m"(saved_));
        // Bits 8 and 9 select the precision: binary 10 for 53 bits, 11 for 64. The other bits, the
        // rounding mode among them, stay as they were: 0x037f becomes 0x027f for 53 bits.
        std::uint16_t word = static_cast<std::uint16_t>((saved_ & ~0x0300u) | (double53 ? 0x0200u : 0x0300u));
        __asm__ volatile("fldcw %0" : : "m"(word));
    }
    ~X87Precision() { __asm__ volatile("fldcw %0" : : "m"(saved_)); }

private:
    std::uint16_t saved_ = 0;
};
constexpr bool Double53[] = {false, true};
#else
// Does nothing, so the tests can declare a precision on other platforms as well; the list below
// then has a single entry and the loops run once.
struct X87Precision {
    explicit X87Precision(bool) {}
};
constexpr bool Double53[] = {false};
#endif

TEST(OutputStage, TruncationMatchesTheLibrarysInEveryMode) {
    std::vector<long double> values = {0.0L,
                                       -0.0L,
                                       std::numeric_limits<long double>::quiet_NaN(),
                                       -std::numeric_limits<long double>::quiet_NaN(),
                                       std::numeric_limits<long double>::infinity(),
                                       -std::numeric_limits<long double>::infinity(),
                                       std::numeric_limits<long double>::denorm_min(),
                                       -std::numeric_limits<long double>::denorm_min(),
                                       std::numeric_limits<long double>::max(),
                                       std::numeric_limits<long double>::lowest()};
    // Whole numbers, halves and the limits of 16-bit and 32-bit integers, where an error in the
    // last place changes the truncated result.
    const long double edges[] = {0.0L,          0.5L,          1.0L,         1.5L,          2.5L,
                                 32767.0L,      32767.5L,      65535.5L,     2147483646.5L, 2147483647.0L,
                                 2147483647.5L, 2147483648.0L, 2147483649.0L};
    for (const long double edge : edges) {
        for (const long double sign : {1.0L, -1.0L}) {
            const long double at = sign * edge;
            values.push_back(at);
            // Steps of one unit in the last place of the 64-bit mantissa, and
            // of the double's, which the double conversion rounds over.
            for (int k = 1; k <= 4; ++k) {
                values.push_back(std::nextafter(at, 4e9L * k));
                values.push_back(std::nextafter(at, -4e9L * k));
            }
            // Near 2147483647.5 a double's spacing is 2^-22, while a 64-bit mantissa has 2^-33. A
            // step of 2^-30 is thus kept by the long double and lost in a conversion to double.
            for (const long double step : {0x1p-11L, 0x1p-21L, 0x1p-22L, 0x1p-30L, 0x1p-40L, 0x1p-52L}) {
                values.push_back(at + step);
                values.push_back(at - step);
            }
        }
    }
    // A xorshift generator with a fixed start, so each run tests the same values. The start must
    // not be zero, from which it would never move.
    std::uint64_t state = 0x9E3779B97F4A7C15ull;
    const auto next = [&state] {
        state ^= state << 13;
        state ^= state >> 7;
        state ^= state << 17;
        return state;
    };
    for (int i = 0; i < 200000; ++i) {
        // A 64-bit mantissa scaled to between 2^-40 and 2^33.
        const long double mantissa = std::ldexp(static_cast<long double>(next() | (1ull << 63)), -63);
        // Exponents run from -40 to 33, so the values range from tiny fractions to ones past 2^31
        // that must saturate.
        const int exponent = static_cast<int>(next() % 74) - 40;
        values.push_back((next() & 1 ? -1.0L : 1.0L) * std::ldexp(mantissa, exponent));
    }
    for (const int mode : {FE_TONEAREST, FE_UPWARD, FE_DOWNWARD, FE_TOWARDZERO}) {
        for (const bool double53 : Double53) {
            const int saved = std::fegetround();
            std::fesetround(mode);
            std::size_t wrong = 0;
            long double first = 0.0L;
            {
                // Lives in its own block so that the precision is restored before the rounding
                // mode and before the failure message is formatted.
                const X87Precision precision(double53);
                for (const long double v : values) {
                    if (truncateSample(v) == truncatedByLibrary(v)) continue;
                    // Failures are counted and only the first is kept, so that a broken mode gives
                    // one message and not one for each of the 200000 values.
                    if (wrong++ == 0) first = v;
                }
            }
            std::fesetround(saved);
            EXPECT_EQ(wrong, 0u) << "mode " << mode << (double53 ? ", 53 bits" : ", 64 bits") << ", first at "
                                 << static_cast<double>(first);
        }
    }
}

// The dither's feedback against its plain form, (2 current - previous) / 2,
// bit for bit: over pairs near the edges of its shortcut (zeros, subnormals,
// 2^-100, 2^100, the largest floats, infinities, NaN), close pairs that
// cancel, and random ones, in each rounding mode, with and without flushing
// subnormals.
TEST(OutputStage, DitherFeedbackMatchesItsPlainFormInEveryMode) {
    const float inf = std::numeric_limits<float>::infinity();
    std::vector<float> values = {0.0f, std::numeric_limits<float>::denorm_min(), 0x1p-127f, 0x1p-126f, 0x1p-125f,
                                 0x1p-101f, 0x1p-60f, 1e-5f, 0.3f, 1.0f, 0x1p60f, 0x1p99f, 0x1p126f,
                                 std::numeric_limits<float>::max(), inf, std::numeric_limits<float>::quiet_NaN()};
    // The shortcut's two limits, each with the next float below and above it, so that both sides
    // of the decision are compared.
    for (const float edge : {0x1p-100f, 0x1p100f}) {
        values.push_back(edge);
        values.push_back(std::nextafter(edge, 0.0f));
        values.push_back(std::nextafter(edge, inf));
    }
    // Taken before the loop because values grows inside it; each number is then added once more
    // with its sign turned.
    const std::size_t edges = values.size();
    for (std::size_t i = 0; i < edges; ++i) values.push_back(-values[i]);
    std::vector<std::pair<float, float>> pairs;
    for (const float current : values) {
        for (const float previous : values) {
            pairs.emplace_back(current, previous);
            pairs.emplace_back(current, 2.0f * current + previous * 0x1p-24f);  // cancels to a few bits
        }
    }
    std::uint32_t state = 2463534242u;
    for (int i = 0; i < 100000; ++i) {
        state ^= state << 13;
        state ^= state >> 17;
        state ^= state << 5;
        // Any 32 random bits are taken as a float, so subnormals, infinities and NaNs turn up
        // among the ordinary numbers.
        const float a = std::bit_cast<float>(state);
        state ^= state << 13;
        state ^= state >> 17;
        state ^= state << 5;
        pairs.emplace_back(a, std::bit_cast<float>(state));
    }
    // The steps are rounded to float one by one, overflow included. Rounding to nearest, a current
    // of 3e38 makes 2 * current infinite and the feedback stays infinite, though with a previous
    // of 3e38 the exact answer, 1.5e38, would fit. The shortcut has to give the same infinity.
    const auto plain = [](float current, float previous) {
        volatile float feedback = 2.0f * current;  // kept apart from the constant folding of the shortcut
        feedback = feedback - previous;
        return feedback * 0.5f;
    };
    // Equal bits, so +0 and -0 differ; two NaNs count as equal whatever their sign and payload.
    const auto same = [](float a, float b) {
        return std::bit_cast<std::uint32_t>(a) == std::bit_cast<std::uint32_t>(b) || (a != a && b != b);
    };
    for (const int mode : {FE_TONEAREST, FE_UPWARD, FE_DOWNWARD, FE_TOWARDZERO}) {
        for (const bool flush : {false, true}) {
            const int saved = std::fegetround();
            std::fesetround(mode);
#if defined(__SSE__) || defined(_M_X64)
            const unsigned savedCsr = _mm_getcsr();
            // 0x8000 flushes subnormal results to zero and 0x0040 treats subnormal operands as
            // zero. Both sides of the comparison run under the same setting.
            if (flush) _mm_setcsr(savedCsr | 0x8040u);
#endif
            std::size_t wrong = 0;
            std::pair<float, float> first;
            for (const auto& [current, previous] : pairs) {
                if (same(ditherFeedback(current, previous), plain(current, previous))) continue;
                if (wrong++ == 0) first = {current, previous};
            }
#if defined(__SSE__) || defined(_M_X64)
            // Must come before fesetround(saved): this register also holds the SSE rounding mode,
            // and savedCsr was read after the test's mode was set. The other way round the thread
            // would be left in that mode.
            _mm_setcsr(savedCsr);
#endif
            std::fesetround(saved);
            EXPECT_EQ(wrong, 0u) << "mode " << mode << (flush ? ", flushing" : "") << ", first at " << first.first
                                 << ", " << first.second;
        }
    }
}

// The dithered stage against its plain arithmetic, step by step, over audio,
// quiet and huge samples, infinities and NaNs, in each rounding mode and x87
// precision: its quick guess of the quantisation must never show.
TEST(OutputStage, DitherFollowsItsPlainArithmeticInEveryMode) {
    // The reference for a dithered sample: the same steps in order, with no shortcut. It keeps its
    // own generator and error state but reads the gains and scales from the module under test, so
    // only the arithmetic is compared. The result is not yet clipped.
    struct Plain {
        std::int32_t state = 22222, previous = 0;
        float current = 0.0f, before = 0.0f, unquantised = 0.0f;
        float step(const OutModule& out, float x) {
            previous = state;
            // The product is unsigned so that it wraps modulo 2^32 without signed overflow; the
            // shift then acts on the signed value and keeps its sign.
            state = static_cast<std::int32_t>(static_cast<std::uint32_t>(state) * 196314165u + 907633515u) >> 16;
            volatile float feedback = 2.0f * current;
            feedback = feedback - before;
            // Error feedback of the last error minus half the one before it, added to the input
            // before the dither.
            const float t = x + feedback * 0.5f;
            long double u = static_cast<long double>(state - previous) * out.ditherGain;
            u = u + out.ditherOffset;
            u = u + t;
            unquantised = static_cast<float>(u);
            std::int32_t q = truncatedByLibrary(u * out.quantiseScale);
            // Truncation goes toward zero, so negative values move down one step: -0.4 steps
            // truncates to 0 and becomes -1. An exact -3 becomes -4. The test is on the value
            // rounded to float, not on the long double.
            if (unquantised < 0.0f) q -= 1;
            before = current;
            // The old error has to move to before first. An infinite or NaN error becomes 0, so a
            // bad sample does not live on in the feedback.
            current = finiteOrZero(t - static_cast<float>(q) * out.quantiseLsb);
            return static_cast<float>(q) * quantiseStep;
        }
    };
    const float specials[] = {std::numeric_limits<float>::quiet_NaN(), std::numeric_limits<float>::infinity(),
                              -std::numeric_limits<float>::infinity(), 3e38f, -1e20f, 70000.0f, -1e-30f, 0x1p-149f};
    for (const int mode : {FE_TONEAREST, FE_UPWARD, FE_DOWNWARD, FE_TOWARDZERO}) {
        for (const bool double53 : Double53) {
            OutStage stage(false, true);
            Plain plain;
            std::uint32_t noise = 1;
            std::size_t wrong = 0;
            int first = -1;
            const int saved = std::fegetround();
            std::fesetround(mode);
            {
                const X87Precision precision(double53);
                for (int i = 0; i < 20000; ++i) {
                    noise = noise * 1664525u + 1013904223u;
                    float x = static_cast<float>(static_cast<std::int32_t>(noise)) * 0x1p-31f;
                    // Every third sample is made quieter by up to 2^-39, which leaves many of them
                    // far below one quantisation step.
                    if (i % 3 == 1) x = std::ldexp(x, -static_cast<int>(noise % 40));  // quiet, on finer steps
                    // Every 97th sample is a special one, taken in turn, so each is followed by
                    // ordinary samples that show whether the feedback recovered.
                    if (i % 97 == 0) x = specials[(i / 97) % std::size(specials)];
                    const float got = OutputStage(&stage.out, x);
                    const float want = clampAudio(plain.step(stage.out, x));
                    // The stored error and the unquantised value are compared along with the
                    // output, so a drift shows on the sample where it starts, even if that output
                    // still rounds to the same step.
                    if (std::bit_cast<std::uint32_t>(got) != std::bit_cast<std::uint32_t>(want) ||
                        std::bit_cast<std::uint32_t>(stage.out.errorCurrent) !=
                            std::bit_cast<std::uint32_t>(plain.current) ||
                        std::bit_cast<std::uint32_t>(stage.out.lastUnquantised) !=
                            std::bit_cast<std::uint32_t>(plain.unquantised))
                        if (wrong++ == 0) first = i;
                }
            }
            std::fesetround(saved);
            EXPECT_EQ(wrong, 0u) << "mode " << mode << (double53 ? ", 53 bits" : ", 64 bits") << " first " << first;
        }
    }
}

TEST(AudioCallbacks, EveryChannelModePassesItsInputs) {
    // Sixteen frames take the ramp up to 0.05 * 16 = 0.8, below the hard clip, so samples must
    // come through exactly.
    constexpr int frames = 16;
    struct Case {
        std::uint8_t inputs, outputs;
        // A rightSource of -1 marks a mono output and is not used as an index.
        int leftSource, rightSource;  // input channel each output carries
    };
    // One input reaches both outputs as a copy; two inputs stay apart.
    for (const Case& c : {Case{1, 1, 0, -1}, Case{1, 2, 0, 0}, Case{2, 1, 0, -1}, Case{2, 2, 0, 1}}) {
        EffectObject effect(test::loadBuilt(test::passThrough(c.inputs, c.outputs)));
        for (bool accumulate : {false, true}) {
            // Outputs start at 0.5, which tells the two calls apart: for an input of 0.05, render
            // must leave 0.05 and renderAdding 0.55.
            Buffers b(c.inputs, c.outputs, frames, 0.5f);
            if (accumulate) {
                effect.renderAdding(b.inputs.data(), b.outputs.data(), frames);
            } else {
                effect.render(b.inputs.data(), b.outputs.data(), frames);
            }
            const float base = accumulate ? 0.5f : 0.0f;
            for (int i = 0; i < frames; ++i) {
                EXPECT_EQ(b.out[0][i], base + b.in[c.leftSource][i]) << int(c.inputs) << int(c.outputs) << " " << i;
                if (c.outputs == 2) {
                    EXPECT_EQ(b.out[1][i], base + b.in[c.rightSource][i]) << i;
                }
            }
        }
    }
}

// IN -> VCA -> OUT, the VCA making the mono input stereo and panning it:
// left at 0.25, right at 1 - 0.25.
DesignBuilder pannedMono() {
    DesignBuilder b;
    b.design().outputCount = 2;
    const auto in = b.module(ModuleType::In);
    // OUT is made second and so becomes module 1, the index at which the dither test below
    // switches it and looks it up.
    const auto out = b.module(ModuleType::Out);
    const auto vca = b.module(ModuleType::Vca);
    b.wire(in, 0, vca, 0).wire(vca, 1, out, 0);
    b.setting(out, 0, 0.25f);
    b.setting(vca, 0, 0.25f);
    b.switchValue(vca, 4, 1);
    b.switchValue(vca, 3, 1);
    b.parameter("Volume", 0.25f);
    return b;
}

TEST(AudioCallbacks, OneInTwoOutFollowsTheStereoSignal) {
    constexpr int frames = 4;
    {
        EffectObject effect(test::loadBuilt(pannedMono()));
        Buffers b(1, 2, frames);
        effect.render(b.inputs.data(), b.outputs.data(), frames);
        for (int i = 0; i < frames; ++i) {
            // The first frame's 0.05 becomes 0.0125 on the left and 0.0375 on the right.
            EXPECT_FLOAT_EQ(b.out[0][i], 0.25f * b.in[0][i]);
            EXPECT_FLOAT_EQ(b.out[1][i], 0.75f * b.in[0][i]);
        }
    }
    // With dither on the stage runs once per frame without the stereo
    // signal (both outputs get the same sample) and twice with it.
    struct Case {
        DesignBuilder builder;
        int stagesPerFrame;
    };
    Case cases[] = {{test::passThrough(1, 2), 1}, {pannedMono(), 2}};
    for (Case& c : cases) {
        c.builder.switchValue(1, 1, 1);
        EffectObject effect(test::loadBuilt(c.builder));
        effect.resume(44100.0f);
        OutStage reference(false, true);
        Buffers b(1, 2, frames);
        effect.render(b.inputs.data(), b.outputs.data(), frames);
        // The generator does not depend on the audio, so silence will do here. Only the number of
        // calls counts: 4 for the copied mono signal, 8 for the stereo one.
        for (int n = 0; n < frames * c.stagesPerFrame; ++n) OutputStage(&reference.out, 0.0f);
        auto* out = dynamic_cast<OutModule*>(effect.design().module(1));
        ASSERT_NE(out, nullptr);
        EXPECT_EQ(out->ditherState, reference.out.ditherState) << c.stagesPerFrame;
        if (c.stagesPerFrame == 1) {
            for (int i = 0; i < frames; ++i) EXPECT_EQ(b.out[0][i], b.out[1][i]);
            EXPECT_EQ(effect.design().registers.outputLeft, b.out[0][frames - 1]);
        }
    }
}

TEST(AudioCallbacks, NothingIsTouchedWithoutFramesOrAPlayableLayout) {
    EffectObject effect(test::loadBuilt(test::passThrough(2, 2)));
    Buffers b(2, 2, 4);
    // The smallest integer is included because a loop that negated the count or took 1 from it
    // would overflow.
    for (std::int32_t frames : {0, -1, std::numeric_limits<std::int32_t>::min()}) {
        effect.render(b.inputs.data(), b.outputs.data(), frames);
        effect.renderAdding(b.inputs.data(), b.outputs.data(), frames);
    }
    effect.render(nullptr, b.outputs.data(), 4);
    // With only the second channel missing, the first output must stay untouched too: the call is
    // dropped as a whole.
    float* missing[] = {b.in[0].data(), nullptr};
    effect.render(missing, b.outputs.data(), 4);
    for (const auto& channel : b.out) {
        for (float sample : channel) EXPECT_EQ(sample, -9.0f);
    }

    // A layout the callbacks cannot serve never reaches them: the loader
    // refuses it rather than announce channels no loop would write.
    for (auto [inputs, outputs] : {std::pair{1, 3}, std::pair{0, 1}, std::pair{3, 2}, std::pair{1, 0}}) {
        // Starts from a layout that loads and changes only the two counts, so they are the reason
        // for the refusal.
        DesignBuilder odd = test::passThrough(1, 1);
        odd.design().inputCount = static_cast<std::uint8_t>(inputs);
        odd.design().outputCount = static_cast<std::uint8_t>(outputs);
        const std::vector<std::uint8_t> bytes = odd.bytes();
        test::CapturedMessages messages;
        Design design;
        EXPECT_FALSE(loadDesign(bytes.data(), bytes.size(), design)) << inputs << outputs;
        EXPECT_EQ(messages.size(), 1u) << inputs << outputs;
    }
}

// Both inputs of a frame must be read before either output is written. In frame 0 the inputs are
// 0.05 and -0.05; writing the left output first would put 0.05 over input 1, and the right output
// would then carry 0.05 instead of -0.05.
TEST(AudioCallbacks, SharedInputAndOutputBuffersWork) {
    EffectObject effect(test::loadBuilt(test::passThrough(2, 2)));
    Buffers b(2, 0, 8);
    // Copied before the call, because render writes over the input memory.
    const auto expected = b.in;
    // Swapped on purpose: output 0 is input 1's memory and the other way.
    float* outputs[] = {b.in[1].data(), b.in[0].data()};
    effect.render(b.inputs.data(), outputs, 8);
    EXPECT_EQ(b.in[1], expected[0]);
    EXPECT_EQ(b.in[0], expected[1]);
}

}  // namespace
}  // namespace morvane
