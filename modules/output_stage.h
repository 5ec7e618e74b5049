// The OUT module's last step for every output sample: dither and 16-bit
// quantisation (switch 1), then the soft clip (switch 0) or the hard clip.
// The audio callbacks call it once per output sample after the frame's pass.
#pragma once

#include <bit>
#include <cstdint>

#include "modules/module_classes.h"
#include "modules/signal_math.h"

namespace morvane {

// The float nearest 1/32767: the scale of a quantised output sample.
inline constexpr float quantiseStep = std::bit_cast<float>(0x38000100u);
inline constexpr float softClipFactor = SoftClipCurve;  // 0.28, the routines' constant

// A scaled sample truncated toward zero, saturating to the open range of 32
// bits; 0 for a NaN. The same in every x87 rounding mode and precision.
std::int32_t truncateSample(long double scaled);

// One output sample through dither/quantisation and soft or hard clipping,
// as the OUT module's switches 0 (soft clip) and 1 (dither) ask. Without an
// OUT module (null) the sample is hard-clipped alone.
float OutputStage(OutModule* out, float x);

}  // namespace morvane
