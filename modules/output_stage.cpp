#include "modules/output_stage.h"

#include <cmath>
#include <cstdint>
#include <limits>

namespace morvane {

// u x scale truncated toward zero; the open range keeps q - 1 defined.
// A cast from long double would switch the x87 rounding mode for every
// sample, and llrint is a call into the C library. Instead the value goes to
// a double, rounded in whatever mode the thread has set: every integer in
// range is a double, so the rounding lands on or between the two integers
// around the value. The SSE2 unit truncates that without any mode, and a
// comparison with the value, exact in long double at any x87 precision,
// steps back where the rounding went away from zero past an integer.
std::int32_t truncateSample(long double scaled) {
    if (scaled != scaled) return 0;
    if (scaled >= 2147483648.0L) return std::numeric_limits<std::int32_t>::max();
    if (scaled <= -2147483648.0L) return std::numeric_limits<std::int32_t>::min() + 1;
    double near = static_cast<double>(scaled);
    // A value just under 2^31 may round to it, beyond the 32-bit conversion.
    if (near > 2147483647.0) near = 2147483647.0;
    std::int32_t whole = static_cast<std::int32_t>(near);
    if (scaled >= 0.0L) {
        if (static_cast<long double>(whole) > scaled) --whole;
    } else if (static_cast<long double>(whole) < scaled) {
        ++whole;
    }
    return whole;
}

float OutputStage(OutModule* out, float x) {
    if (out) {
        if (out->switchValue(1) != 0) {
            out->ditherPrevious = out->ditherState;
            // 32-bit wrapping step, then an arithmetic shift keeps 16 bits.
            const std::uint32_t mixed = static_cast<std::uint32_t>(out->ditherState) * 196314165u + 907633515u;
            out->ditherState = static_cast<std::int32_t>(mixed) >> 16;
            const std::int32_t d = out->ditherState - out->ditherPrevious;
            float feedback = 2.0f * out->errorCurrent;
            feedback = feedback - out->errorPrevious;
            feedback = feedback * 0.5f;
            const float t = x + feedback;
            // Only this sum is kept in extended precision.
            long double u = static_cast<long double>(d) * out->ditherGain;
            u = u + out->ditherOffset;
            u = u + t;
            out->lastUnquantised = static_cast<float>(u);
            std::int32_t q = truncateSample(u * out->quantiseScale);
            if (out->lastUnquantised < 0.0f) q -= 1;
            out->errorPrevious = out->errorCurrent;
            const float quantised = static_cast<float>(q) * out->quantiseLsb;
            // A NaN or infinite sample must not stay in the error feedback for good.
            out->errorCurrent = finiteOrZero(t - quantised);
            x = static_cast<float>(q) * quantiseStep;
        }
        if (out->switchValue(0) != 0) {
            float denominator = x * x;
            denominator = softClipFactor * denominator;
            denominator = 1.0f + denominator;
            return x / denominator;
        }
    }
    // Decided on the bit patterns, so NaNs and infinities clip by their sign.
    return clampAudio(x);
}

}  // namespace morvane
