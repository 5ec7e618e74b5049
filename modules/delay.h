// The Delay's module class: it owns its line, made when the time or the
// sample rate changes, off the audio path.
#pragma once

#include <cstdint>
#include <memory>

#include "network/module.h"

namespace morvane {

// The line holds bufferLength samples followed by 8 spare floats that take
// the writes running past its end. No line (buffer null) means the routine
// must not touch it. A time below 1 ms (or a rate too low for one sample)
// makes a line of length 0, its spare words alone, which carries each sample
// to the next frame. A negative or NaN time leaves buffer null and
// bufferLength 0, as does a failed allocation. A time whose 32-bit sample
// product would wrap gets MaxDelayLineLength samples instead.
//
// A reset on the audio thread must not allocate: the line it needs is made
// beforehand, on the thread that asks for the reset (makeLine), and handed
// to reset(DelayLine&), which swaps it in and gives the old one back to be
// freed off the audio thread.
struct DelayLine {
    std::unique_ptr<float[]> buffer;  // bufferLength + DelaySpareWords floats, zero; null: no line
    std::uint32_t length = 0;
};

// The settings and switches a block form reads, taken once per block. The
// depths and their directions count only with a modulating input.
struct DelaySettings {
    float timeBase, timeDepth, gainBase, gainDepth, level;
    bool timeMoves, gainMoves, timeInvert, gainInvert, externalLoop, softClip, invertFeedback, dry;
};

// The words a block form's settings come from, as one call read them.
struct DelayBlockWords {
    std::uint32_t settings[5];   // bit patterns of settings 0..4
    std::uint32_t length = ~0u;  // the line's; no line is that long, so nothing was seen yet
    std::uint8_t switches[6];
    std::uint8_t inputs;  // bit 0: the time input linked, bit 1: the feedback input, bit 2: stereo
};

// What the block form made of the words it read at its last call, kept for
// the next (the audio thread's alone): a call whose words all read the same
// compares them and goes straight to its loop, without working out again
// the settings, the delay in words and the shape of loop that serves them.
struct DelayBlockChoice {
    DelayBlockWords seen{};
    DelaySettings settings{};
    std::uint32_t words = 0;
    void (*shape)() = nullptr;  // delay.cpp's, cast back to its own type
};

class DelayModule final : public Module {
public:
    using Module::Module;
    ~DelayModule() override;
    float setValue(std::int32_t index, float value) override;
    void reset() override;
    // The line reset() would allocate at `sampleRate` (not 0) for the time
    // the module holds now, already cleared.
    DelayLine makeLine(std::uint32_t sampleRate) const;
    // reset() over the given line, which takes the old one in exchange.
    void reset(DelayLine& line);

    float* buffer = nullptr;
    std::uint32_t bufferLength = 0;
    std::uint32_t writeIndex = 0;
    std::uint32_t readIndex = 0;
    float sendLeft = 0.0f;
    float sendRight = 0.0f;
    DelayBlockChoice blockChoice;
};

inline constexpr std::uint32_t DelaySpareWords = 8;
// (2^32 - 1) / 1000: the longest line a 32-bit ms x rate x 2 product gives.
inline constexpr std::uint32_t MaxDelayLineLength = 4294967;

}  // namespace morvane
