// The stateful module classes: coefficients at the usual rates and at rate 0,
// the VCF cutoff rescaling, the Delay's line sizing, reuse and failure, and
// the OUT quantiser values.
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <limits>
#include <memory>
#include <new>

#include "network/registers.h"
#include "network/module_catalogue.h"
#include "base/messages.h"
#include "modules/module_classes.h"
#include "tests/kit/captured_messages.h"

// Lets a test make the next array allocation without exceptions fail, the
// way the Delay asks for its line. Everything else allocates as usual.
namespace {
// One-shot request: the operator below clears it when it refuses an allocation.
bool failNextNothrowArray = false;
}

// Replaces the global operator for the whole test program, not just this file. Memory comes from
// the ordinary array form, so the ordinary delete[] releases it.
void* operator new[](std::size_t size, const std::nothrow_t&) noexcept {
    if (failNextNothrowArray) {
        // Cleared before returning, so that only one allocation fails and a later retry can
        // succeed.
        failNextNothrowArray = false;
        return nullptr;
    }
    // The function is noexcept, so a bad_alloc escaping from the ordinary form would end the
    // program; it becomes a null result instead.
    try {
        return ::operator new[](size);
    } catch (...) {
        return nullptr;
    }
}

namespace morvane {
namespace {

// Compares floats by pattern where == is too loose or too strict: 0.0 and -0.0 differ here, and a
// NaN matches itself.
std::uint32_t bits(float value) { return std::bit_cast<std::uint32_t>(value); }

constexpr float Nan = std::numeric_limits<float>::quiet_NaN();

// Setting 7 keeps the cutoff as given, while setting 0 gets given * 44100 / rate, held within 0 to
// 1. At 88200 Hz, 0.1 becomes 0.05; at 22050 Hz, 0.7 becomes 1.4 and is cut to 1.
TEST(VcfModule, CutoffIsRescaledToTheSampleRate) {
    const struct {
        std::uint32_t rate;
        float given;
        float setting0;
    } rows[] = {
        {44100, 0.1f, 0.1f},
        {88200, 0.1f, 0.05f},
        {22050, 0.7f, 1.0f},
        {22050, 0.5f, 1.0f},
        {22050, 0.25f, 0.5f},
        {44100, -0.5f, 0.0f},
        {88200, 2.0f, 1.0f},
        // Before the host gives a rate: any positive cutoff is 1, none is 0.
        {0, 0.3f, 1.0f},
        {0, 1e-30f, 1.0f},
        {0, 0.0f, 0.0f},
        {0, -0.0f, 0.0f},
        {0, -0.5f, 0.0f},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(testing::Message() << row.rate << " Hz, " << row.given);
        EngineRegisters registers;
        registers.sampleRate = row.rate;
        VcfModule vcf(&registers);
        // Compared by bits because a given -0.0 must come back as -0.0, although setting 0 then
        // holds plain 0.0.
        EXPECT_EQ(bits(vcf.setValue(0, row.given)), bits(row.given));
        EXPECT_EQ(bits(vcf.settings[7]), bits(row.given));
        EXPECT_EQ(bits(vcf.settings[0]), bits(row.setting0));
        // Reading the value back gives the caller's number, not the rescaled one the filter works
        // with.
        EXPECT_EQ(bits(vcf.getValue(0)), bits(row.given));
    }
    EngineRegisters registers;
    VcfModule vcf(&registers);
    EXPECT_EQ(vcf.setValue(1, 1.5f), 1.0f);  // other indices clamp as any module
    EXPECT_EQ(vcf.getValue(1), 1.0f);
}

// A cutoff set before the rate is known must come right once the rate arrives, so reset() derives
// setting 0 again from setting 7. That happens only after setValue(0, ...) has been called.
TEST(VcfModule, ResetFollowsTheRateOnlyForACutoffGivenThroughSetValue) {
    EngineRegisters registers;
    VcfModule given(&registers);
    given.setValue(0, 0.1f);
    EXPECT_EQ(given.settings[0], 1.0f);  // rate still 0
    given.reset();
    EXPECT_EQ(given.settings[0], 1.0f);  // nothing to rescale to yet

    // Non-zero memory on both sides, so the checks below can see that reset() clears it.
    given.leftState[2] = 0.5f;
    given.rightState[4] = -0.5f;
    registers.sampleRate = 44100;
    given.reset();
    EXPECT_EQ(given.settings[0], 0.1f);
    EXPECT_EQ(given.settings[7], 0.1f);
    EXPECT_EQ(given.leftState[2], 0.0f);
    EXPECT_EQ(given.rightState[4], 0.0f);

    registers.sampleRate = 96000;
    given.reset();
    EXPECT_FLOAT_EQ(given.settings[0], 0.0459375f);  // 0.1 x 44100 / 96000
    // Setting 7 must stay unscaled, as every reset starts from it. Scaling the scaled value again
    // at 96000 Hz would give about 0.0211 instead of 0.0459.
    EXPECT_EQ(given.settings[7], 0.1f);

    // A cutoff only the design file gave is left as the file has it.
    VcfModule fromFile(&registers);
    // Written straight into the array, as a loader would, so setValue never runs. The two values
    // disagree on purpose: rescaling from setting 7 would give 0.8 * 44100 / 96000 = 0.3675
    // instead of 0.3.
    fromFile.settings[0] = 0.3f;
    fromFile.settings[7] = 0.8f;
    fromFile.reset();
    EXPECT_EQ(fromFile.settings[0], 0.3f);
}

// The factor is exp(-4.60517 / (time * rate)), which leaves a hundredth of the distance after the
// given time. For 0.15 at 44100 Hz that is 6615 samples and 0.9993041 per sample.
TEST(TimeConstantModule, TimesBecomePerSampleFactors) {
    const struct {
        std::uint32_t rate;
        float expected;
    } rows[] = {{44100, 0.9993041f}, {88200, 0.99965197f}, {22050, 0.99860865f}};
    for (int code : {3, 5}) {
        for (const auto& row : rows) {
            SCOPED_TRACE(testing::Message() << "type " << code << ", " << row.rate << " Hz");
            EngineRegisters registers;
            registers.sampleRate = row.rate;
            // newModuleOfType returns a module the caller owns, and the unique_ptr deletes it.
            // Both type codes must follow the same rule.
            std::unique_ptr<Module> module(newModuleOfType(code, &registers));
            EXPECT_EQ(module->setValue(1, 0.15f), 0.15f);
            // The tolerance is about one float step just below 1, so it allows for rounding in the
            // last place and nothing more.
            EXPECT_NEAR(module->settings[3], row.expected, 6e-8);
            module->setValue(2, 0.15f);
            // Time 1 feeds factor 3 and time 2 feeds factor 4 by the same formula, so equal times
            // must give identical bits.
            EXPECT_EQ(bits(module->settings[4]), bits(module->settings[3]));
        }
    }
}

TEST(TimeConstantModule, ZeroTimeOrRateGivesZeroAndOtherIndicesComputeNothing) {
    EngineRegisters registers;
    registers.sampleRate = 44100;
    TimeConstantModule glide(&registers);
    // Marker values: a factor that is not recomputed would still read 0.5.
    glide.settings[3] = 0.5f;
    glide.settings[4] = 0.5f;
    EXPECT_EQ(glide.setValue(2, -0.0f), -0.0f);
    // The bit comparison demands a positive zero even though the time was -0.0.
    EXPECT_EQ(bits(glide.settings[4]), bits(0.0f));
    EXPECT_EQ(glide.setValue(1, -3.0f), -3.0f);  // returned unchanged, stored clamped
    EXPECT_EQ(glide.settings[1], 0.0f);
    EXPECT_EQ(glide.settings[3], 0.0f);

    // Index 0 is no time, so the marker in setting 3 must survive. The call returns 1.5 as given
    // while 1.0 is stored.
    glide.settings[3] = 0.5f;
    EXPECT_EQ(glide.setValue(0, 1.5f), 1.5f);
    EXPECT_EQ(glide.settings[0], 1.0f);
    EXPECT_EQ(glide.settings[3], 0.5f);

    // Reset re-derives both factors at the current rate from the file's times.
    glide.settings[1] = 0.15f;
    // Out of range on purpose: reset() must clamp it to 1 before deriving factor 4, which is why
    // the last check uses a time of one second.
    glide.settings[2] = 7.0f;
    glide.level = 0.4f;
    // With no rate there are no samples to spread the time over, so the factors become 0 instead
    // of coming from a division by zero.
    registers.sampleRate = 0;
    glide.reset();
    EXPECT_EQ(glide.settings[3], 0.0f);
    EXPECT_EQ(glide.level, 0.0f);
    registers.sampleRate = 44100;
    glide.reset();
    EXPECT_NEAR(glide.settings[3], 0.9993041f, 6e-8);
    EXPECT_EQ(glide.settings[2], 1.0f);
    EXPECT_NEAR(glide.settings[4], std::exp(-4.605170185988091 / 44100.0), 6e-8);
}

// The expected value is 1 - 0.0625 / (time * (rate / 8)) with rate / 8 in whole numbers. At 44100
// Hz and 0.025 that is 1 - 0.0625 / (0.025 * 5512), about 0.9995464. A zero time, a zero divisor
// or a negative result gives 0.
TEST(AdsrModule, CoefficientsFollowTimeAndRate) {
    const struct {
        std::uint32_t rate;
        float time;
        float expected;
    } rows[] = {
        {44100, 0.025f, 0.9995464f},
        {88200, 0.025f, 0.99977326f},
        {22050, 0.025f, 0.99909288f},
        {44100, 0.0f, 0.0f},
        {44100, -0.0f, 0.0f},
        {0, 0.025f, 0.0f},
        {7, 1.0f, 0.0f},   // rate / 8 is 0
        {8, 0.01f, 0.0f},  // 1 - 6.25 is negative
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(testing::Message() << row.rate << " Hz, " << row.time);
        EngineRegisters registers;
        registers.sampleRate = row.rate;
        AdsrModule adsr(&registers);
        EXPECT_EQ(bits(adsr.setValue(2, row.time)), bits(row.time));
        adsr.setValue(3, row.time);
        adsr.setValue(4, row.time);
        EXPECT_NEAR(adsr.attackCoefficient, row.expected, 6e-8);
        // EXPECT_NEAR cannot tell -0.0 from 0.0, so the sign is checked separately.
        EXPECT_FALSE(std::signbit(adsr.attackCoefficient));
        // Settings 2, 3 and 4 drive attack, decay and release through one formula, so equal times
        // must agree bit for bit.
        EXPECT_EQ(bits(adsr.decayCoefficient), bits(adsr.attackCoefficient));
        EXPECT_EQ(bits(adsr.releaseCoefficient), bits(adsr.attackCoefficient));
    }
}

// setValue returns the caller's number unchanged and raises only the stored one. The floor is
// spelled as a bit pattern so that the comparison is exact.
TEST(AdsrModule, SustainNeverFallsBelowItsFloor) {
    const float floor = std::bit_cast<float>(0x378001BEu);
    const struct {
        float in;
        float stored;
    } rows[] = {{0.0f, floor}, {-0.0f, floor}, {-1.0f, floor}, {1e-6f, floor}, {floor, floor}, {0.5f, 0.5f}};
    EngineRegisters registers;
    AdsrModule adsr(&registers);
    for (const auto& row : rows) {
        EXPECT_EQ(bits(adsr.setValue(1, row.in)), bits(row.in));
        EXPECT_EQ(bits(adsr.settings[1]), bits(row.stored)) << row.in;
    }
}

TEST(AdsrModule, ResetArmsOrStartsAndDerivesHoldAndGateDecay) {
    EngineRegisters registers;
    registers.sampleRate = 44100;
    AdsrModule adsr(&registers);
    EXPECT_EQ(adsr.stage, 0x40);
    // Everything reset() should rewrite is first set to something else, including a sustain below
    // its floor, which a direct write can leave behind.
    adsr.settings[1] = 0.0f;
    adsr.settings[2] = 0.025f;
    adsr.settings[6] = 0.5f;
    adsr.level = 0.7f;
    adsr.gateLevel = 0.6f;
    adsr.attackPhase = 0.5f;
    adsr.stage = 0x04;
    adsr.reset();
    EXPECT_EQ(adsr.stage, 0x40);
    EXPECT_EQ(adsr.level, 0.0f);
    EXPECT_EQ(adsr.gateLevel, 0.0f);
    EXPECT_EQ(adsr.attackPhase, 0.0f);
    // The floor applies on reset as well, since values written straight to the array never pass
    // through setValue.
    EXPECT_EQ(bits(adsr.settings[1]), 0x378001BEu);
    EXPECT_NEAR(adsr.attackCoefficient, 0.9995464f, 6e-8);
    EXPECT_EQ(adsr.decayCoefficient, 0.0f);
    // 5512 is 44100 / 8 in whole numbers, the same divisor the attack, decay and release
    // coefficients use.
    EXPECT_FLOAT_EQ(adsr.gateDecay, 1.0f - 1.25f / 5512.0f);
    EXPECT_EQ(adsr.holdCount, 176400);  // 352800 samples x 0.5

    // The stage after a reset depends on switch 0: with 0 the envelope stands at 0x40, with 3 it
    // goes to 0x80.
    adsr.switches[0] = 3;
    adsr.reset();
    EXPECT_EQ(adsr.stage, 0x80);

    // Hold times from the file are not clamped; the count must still be defined.
    const struct {
        // Converting a float outside the int32 range, or a NaN, is undefined in C++, so large
        // values must stop at the limits and NaN must give 0. Ordinary values truncate: 0.999 *
        // 352800 = 352447.2 becomes 352447.
        float hold;
        std::int32_t count;
    } holds[] = {{0.999f, 352447},
                 {-0.5f, -176400},
                 {Nan, 0},
                 {1e10f, std::numeric_limits<std::int32_t>::max()},
                 {-1e10f, std::numeric_limits<std::int32_t>::min()}};
    for (const auto& row : holds) {
        adsr.settings[6] = row.hold;
        adsr.reset();
        EXPECT_EQ(adsr.holdCount, row.count) << row.hold;
    }

    // At rate 0 the divisions give nothing usable, but nothing undefined.
    registers.sampleRate = 0;
    adsr.settings[6] = 0.5f;
    adsr.reset();
    EXPECT_EQ(adsr.attackCoefficient, 0.0f);
    EXPECT_EQ(adsr.holdCount, 0);
    // 1.25 divided by a zero rate is infinity, and 1 minus that is negative infinity; in floating
    // point this is a defined result.
    EXPECT_EQ(adsr.gateDecay, -std::numeric_limits<float>::infinity());
}

// Index 0 is held between low and high, so 0.005 is raised and 1.0 is lowered. A NaN must not get
// through either: its sign decides which end it takes. Index 2 has only the usual 0 to 1 range and
// even keeps -0.0.
TEST(DelayModule, TimeSettingIsKeptWithinItsRange) {
    const float low = std::bit_cast<float>(0x3C23D70Au);
    const float high = std::bit_cast<float>(0x3F7D70A4u);
    const struct {
        std::int32_t index;
        float in;
        float stored;
    } rows[] = {
        {0, 1.0f, high}, {0, -3.0f, low}, {0, -0.0f, low}, {0, 0.005f, low}, {0, 0.5f, 0.5f},   {0, Nan, high},
        {0, -Nan, low},  {0, low, low},   {0, high, high}, {2, 1.5f, 1.0f},  {2, -0.0f, -0.0f}, {2, 0.005f, 0.005f},
    };
    EngineRegisters registers;
    DelayModule delay(&registers);
    for (const auto& row : rows) {
        SCOPED_TRACE(testing::Message() << row.index << ": " << row.in);
        // The return value is the stored one here, unlike the envelope's setValue, which hands
        // back its argument.
        EXPECT_EQ(bits(delay.setValue(row.index, row.in)), bits(row.stored));
        EXPECT_EQ(bits(delay.settings[row.index]), bits(row.stored));
    }
}

// Touches every word the line promises, spares included, so that the
// address sanitizer sees an allocation that is too short.
void scribble(DelayModule& delay) {
    // Needs a line to exist, since the buffer is not checked for null. The non-zero filling also
    // lets a later reset show that it clears the line.
    for (std::uint32_t i = 0; i < delay.bufferLength + DelaySpareWords; ++i) delay.buffer[i] = 0.5f;
}

TEST(DelayModule, ResetSizesReusesAndClearsTheLine) {
    EngineRegisters registers;
    DelayModule delay(&registers);
    // Setting 7 is the longest delay in milliseconds. The length is twice rate * milliseconds /
    // 1000, so 1000 ms at 44100 Hz takes 88200 words.
    delay.settings[7] = 1000.0f;
    delay.readIndex = 9;
    delay.reset();  // rate 0: no line, nothing cleared
    EXPECT_EQ(delay.buffer, nullptr);
    EXPECT_EQ(delay.bufferLength, 0u);
    EXPECT_EQ(delay.readIndex, 9u);

    registers.sampleRate = 44100;
    delay.reset();
    ASSERT_NE(delay.buffer, nullptr);
    EXPECT_EQ(delay.bufferLength, 88200u);

    scribble(delay);
    // An unchanged length must keep the same block, so the address is remembered; the old samples
    // then have to be cleared by reset().
    float* const line = delay.buffer;
    delay.readIndex = 17;
    delay.writeIndex = 23;
    delay.sendLeft = 0.25f;
    delay.sendRight = -0.25f;
    delay.reset();
    EXPECT_EQ(delay.buffer, line);
    for (std::uint32_t i = 0; i < delay.bufferLength; ++i) ASSERT_EQ(delay.buffer[i], 0.0f) << i;
    EXPECT_EQ(delay.readIndex, 0u);
    // The write index is the one position reset() leaves alone, while the read index and both
    // sends go back to 0.
    EXPECT_EQ(delay.writeIndex, 23u);
    EXPECT_EQ(delay.sendLeft, 0.0f);
    EXPECT_EQ(delay.sendRight, 0.0f);

    // A new rate changes the length to 96000, so the old block no longer fits; the scribble below
    // reaches the end of the new one.
    registers.sampleRate = 48000;
    delay.reset();
    ASSERT_NE(delay.buffer, nullptr);
    EXPECT_EQ(delay.bufferLength, 96000u);
    scribble(delay);

    // 2.9 ms truncates to 2 ms: 192 samples at 48 kHz.
    delay.settings[7] = 2.9f;
    delay.reset();
    EXPECT_EQ(delay.bufferLength, 192u);
    scribble(delay);
}

// Two kinds of bad time are kept apart: negative or NaN gives no line at all, while one too long
// is cut to MaxDelayLineLength. Between them, a time that rounds to no samples still gets a block
// of spare words: 1 ms at 400 Hz is 0.8 words, truncated to 0.
TEST(DelayModule, TimesTheLineCannotHoldGiveNoLineOrTheLongestLine) {
    const float inf = std::numeric_limits<float>::infinity();
    const struct {
        float milliseconds;
        std::uint32_t rate;
        std::uint32_t length;
        bool line;
    } rows[] = {
        // Under a millisecond (or a rate too low for a sample): a line of
        // length 0, its spare words alone.
        {0.0f, 44100, 0, true},
        {0.99f, 44100, 0, true},
        {1.0f, 400, 0, true},
        {-1.0f, 44100, 0, false},
        {-1e9f, 44100, 0, false},
        {Nan, 44100, 0, false},
        {-Nan, 44100, 0, false},
        {-inf, 44100, 0, false},
        {1.0f, 44100, 88, true},
        {48000.0f, 44100, 4233600, true},             // the largest product that fits stays exact
        {48700.0f, 44100, MaxDelayLineLength, true},  // 4 295 340 000 would wrap 32 bits
        {1e30f, 44100, MaxDelayLineLength, true},
        {inf, 192000, MaxDelayLineLength, true},
        {3e9f, 4294967295u, MaxDelayLineLength, true},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(testing::Message() << row.milliseconds << " ms at " << row.rate);
        EngineRegisters registers;
        registers.sampleRate = row.rate;
        DelayModule delay(&registers);
        delay.settings[7] = row.milliseconds;
        delay.reset();
        EXPECT_EQ(delay.bufferLength, row.length);
        if (!row.line) {
            EXPECT_EQ(delay.buffer, nullptr);
        } else {
            ASSERT_NE(delay.buffer, nullptr);
            // Writes the last spare word, so an allocation that is too short shows up under the
            // address sanitizer even when the length is 0.
            delay.buffer[row.length + DelaySpareWords - 1] = 1.0f;
        }
    }

    // A line that shrinks to nothing is freed, not kept at length 0.
    EngineRegisters registers;
    registers.sampleRate = 44100;
    DelayModule delay(&registers);
    delay.settings[7] = 10.0f;
    delay.reset();
    ASSERT_NE(delay.buffer, nullptr);
    // Starts from an existing line, so the reset has to release it and put both the pointer and
    // the length back to nothing.
    delay.settings[7] = -10.0f;
    delay.reset();
    EXPECT_EQ(delay.buffer, nullptr);
    EXPECT_EQ(delay.bufferLength, 0u);
}

TEST(DelayModule, FailedAllocationReportsFifteenAndLeavesNoLine) {
    // Must exist before the reset, so that the message is caught here.
    test::CapturedMessages messages;
    EngineRegisters registers;
    registers.sampleRate = 44100;
    DelayModule delay(&registers);
    delay.settings[7] = 100.0f;
    // Set right before the reset, so that no other allocation of this kind uses up the single
    // failure.
    failNextNothrowArray = true;
    delay.reset();
    EXPECT_EQ(delay.buffer, nullptr);
    // The length has to drop to 0 along with the pointer; otherwise it would promise words that do
    // not exist.
    EXPECT_EQ(delay.bufferLength, 0u);
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_EQ(messages.all()[0].text, test::systemErrorText(15));
    EXPECT_EQ(messages.all()[0].style, MessageStyleAlarm);

    // The next reset tries again.
    delay.reset();
    ASSERT_NE(delay.buffer, nullptr);
    EXPECT_EQ(delay.bufferLength, 8820u);
    // Still one message: the retry succeeds and reports nothing, and 100 ms at 44100 Hz gives the
    // 8820 words.
    EXPECT_EQ(messages.size(), 1u);
}

TEST(OutModule, QuantiserFollowsTheOutputWordLength) {
    EngineRegisters registers;
    registers.outputBits = 16;
    OutModule out(&registers);  // construction ends with a reset
    // The scale is 2 to the power of bits - 1, so 16 bits give 32768. One step is its inverse, and
    // the dither offset is half a step.
    EXPECT_EQ(out.quantiseScale, 32768.0f);
    EXPECT_EQ(out.quantiseLsb, 3.0517578e-05f);
    EXPECT_EQ(out.ditherOffset, 1.5258789e-05f);
    EXPECT_EQ(out.ditherGain, 3.0517578e-05f * 1.5259022e-05f);
    EXPECT_EQ(out.ditherState, 22222);

    // Changes the running state so that the reset has something to undo; the dither generator must
    // return to its fixed start, which makes each run repeatable.
    out.ditherState = 5;
    out.errorCurrent = 0.1f;
    out.errorPrevious = 0.2f;
    out.initialise(1, 0);
    out.pin(5)->value = 0.5f;
    registers.outputBits = 24;
    out.reset();
    EXPECT_EQ(out.ditherState, 22222);
    EXPECT_EQ(out.errorCurrent, 0.0f);
    EXPECT_EQ(out.errorPrevious, 0.0f);
    // The word length is read again on reset, so going from 16 to 24 bits moves the scale to 2 to
    // the 23rd, 8388608.
    EXPECT_EQ(out.quantiseScale, 8388608.0f);
    EXPECT_EQ(out.quantiseLsb, 1.0f / 8388608.0f);
    // Reset clears the pin value too, so the 0.5 written above does not linger into the next run.
    EXPECT_EQ(out.pin(5)->value, 0.0f);
}

// A module that is built but never reset must already hold these values. The level of 1.0 matters
// to the waveform, because it stands for the first frame before any segment begins.
TEST(LfoModule, ConstructionStartsAtTheResetValues) {
    EngineRegisters registers;
    LfoModule lfo(&registers);
    EXPECT_EQ(lfo.direction, 1);
    EXPECT_EQ(lfo.phaseCount, 2);
    EXPECT_EQ(lfo.countdown, 0);
    EXPECT_EQ(lfo.halfPeriod, 0);
    EXPECT_EQ(lfo.step, 0.0f);
    EXPECT_EQ(lfo.level, 1.0f);
    EXPECT_EQ(lfo.generator, 0);
}

}  // namespace
}  // namespace morvane
