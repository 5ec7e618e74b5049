// The block engine against the frame walk, driven by a host that does what
// hosts do and what they should not: two effect objects from the same
// design bytes, one per engine mode, get the same calls and must give the
// same samples, bit for bit. The input is a design and a host script:
//
//   u16 design length (little-endian), the design's bytes, then the script,
//   one operation after another until the bytes run out.
//
// The script processes calls of 1 to 4096 frames (replacing or adding) of
// noise, loud, subnormal, non-finite or raw input, sets parameters and
// programs in and out of range, changes the rate while on and at resume,
// suspends, sets the block size and types text. The run also fails on a
// non-finite sample out after finite input with every parameter and rate
// in range so far.
#include <algorithm>
#include <bit>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <memory>
#include <vector>

#include "base/messages.h"
#include "design/design.h"
#include "design/loader.h"
#include "plugin/effect_object.h"

namespace {

// On: the plug-in owes the host finite samples after finite input.
// MORVANE_FUZZ_FINITE=0 (or 1) chooses for one run, e.g. to look for
// differences alone.
constexpr bool CheckFiniteByDefault = true;

bool checkFinite() {
    static const bool check = [] {
        const char* value = std::getenv("MORVANE_FUZZ_FINITE");
        return value ? value[0] == '1' : CheckFiniteByDefault;
    }();
    return check;
}

void discard(const char*, const char*, unsigned) {}

constexpr std::int32_t MaxFrames = 4096;

// Frames one input may play, calls cut to fit: 32768 by default, which lets
// delay lines wrap; MORVANE_FUZZ_FRAMES=N sets fewer for a long campaign of
// many more inputs (the time goes on frames, not on the rest).
std::int64_t framesPerInput() {
    static const std::int64_t frames = [] {
        const char* value = std::getenv("MORVANE_FUZZ_FRAMES");
        const long long n = value ? std::atoll(value) : 0;
        return n > 0 ? static_cast<std::int64_t>(n) : std::int64_t{1} << 15;
    }();
    return frames;
}

class Script {
public:
    Script(const std::uint8_t* data, std::size_t size) : data_(data), size_(size) {}
    bool more() const { return at_ < size_; }
    std::uint8_t byte() { return at_ < size_ ? data_[at_++] : 0; }
    std::uint16_t word() { return static_cast<std::uint16_t>(byte() | byte() << 8); }
    std::uint32_t bits() { return static_cast<std::uint32_t>(word()) | static_cast<std::uint32_t>(word()) << 16; }

private:
    const std::uint8_t* data_;
    std::size_t size_;
    std::size_t at_ = 0;
};

// Hosts' rates, odd ones, and ones no host should send.
constexpr float Rates[] = {44100.0f,   48000.0f,   8000.0f,  22050.0f, 88200.0f, 192000.0f, 384000.0f, 768000.0f,
                           1234.5678f, 12345.678f, 44100.5f, 1.0f,     0.0f,     -48000.0f, 96000.0f};

float valueFrom(Script& script, bool& inRange) {
    const std::uint8_t kind = script.byte();
    if (kind < 200) return static_cast<float>(script.word()) / 65535.0f;
    inRange = false;
    switch (kind % 8) {
    case 0:
        return -1.0f;
    case 1:
        return 2.0f;
    case 2:
        return std::numeric_limits<float>::quiet_NaN();
    case 3:
        return std::numeric_limits<float>::infinity();
    case 4:
        return -std::numeric_limits<float>::infinity();
    case 5:
        return 1.0e30f;
    case 6:
        return -0.0f;  // in range after all
    default:
        return std::bit_cast<float>(script.bits());
    }
}

// Fills `frames` samples of both channels; false when a sample is not finite.
bool fillInput(Script& script, std::vector<float> (&input)[2], std::int32_t frames) {
    const std::uint8_t kind = script.byte();
    std::uint32_t seed = script.bits() | 1u;
    auto next = [&] {
        seed ^= seed << 13;
        seed ^= seed >> 17;
        seed ^= seed << 5;
        return seed;
    };
    auto unit = [&] { return static_cast<float>(static_cast<std::int32_t>(next())) / 2147483648.0f; };
    bool finite = true;
    for (auto& channel : input) {
        for (std::int32_t i = 0; i < frames; ++i) {
            float x = 0.0f;
            switch (kind % 6) {
            case 0:
                x = unit();
                break;  // noise
            case 1:
                x = unit() * (next() & 1 ? 3.0e38f : 4.0f);
                break;  // loud
            case 2:
                x = unit() * std::numeric_limits<float>::denorm_min() * 1000;
                break;  // subnormal
            case 3: {
                const float special[] = {std::numeric_limits<float>::quiet_NaN(),
                                         std::numeric_limits<float>::infinity(),
                                         -std::numeric_limits<float>::infinity()};
                x = next() % 97 == 0 ? special[next() % 3] : unit();
                break;
            }
            case 4:
                break;  // silence
            default:
                x = std::bit_cast<float>(next());
                break;  // any bit pattern
            }
            finite = finite && std::isfinite(x);
            channel[static_cast<std::size_t>(i)] = x;
        }
    }
    return finite;
}

[[noreturn]] void fail(const char* what, std::int64_t frame, int channel, float walk, float block) {
    std::fprintf(stderr, "%s at frame %lld, channel %d: walk %a (0x%08x), block %a (0x%08x)\n", what,
                 static_cast<long long>(frame), channel, static_cast<double>(walk), std::bit_cast<std::uint32_t>(walk),
                 static_cast<double>(block), std::bit_cast<std::uint32_t>(block));
    __builtin_trap();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static const bool quiet = (morvane::setMessageSink(discard), true);
    (void)quiet;
    if (size < 2) return 0;
    const std::size_t length = std::min<std::size_t>(data[0] | data[1] << 8, size - 2);
    std::unique_ptr<morvane::EffectObject> effects[2];
    for (int k = 0; k < 2; ++k) {
        auto design = std::make_unique<morvane::Design>();
        if (!morvane::loadDesign(data + 2, length, *design)) return 0;
        effects[k] = std::make_unique<morvane::EffectObject>(std::move(design));
    }
    morvane::EffectObject& walk = *effects[0];
    morvane::EffectObject& block = *effects[1];
    walk.setEngineMode(morvane::EngineMode::Frame);
    block.setEngineMode(morvane::EngineMode::Block);
    for (auto& effect : effects) effect->resume(48000.0f);

    static std::vector<float> input[2] = {std::vector<float>(MaxFrames), std::vector<float>(MaxFrames)};
    static std::vector<float> output[2][2];
    for (auto& pair : output)
        for (auto& channel : pair) channel.assign(MaxFrames, 0.0f);

    Script script(data + 2 + length, size - 2 - length);
    const std::int32_t parameters = walk.parameterCount();
    bool clean = true;  // finite input and in-range parameters so far
    std::int64_t played = 0;
    const std::int64_t budget = framesPerInput();
    while (script.more() && played < budget) {
        switch (script.byte() % 10) {
        case 0:
        case 1:
        case 2: {
            const std::int32_t frames =
                static_cast<std::int32_t>(std::min<std::int64_t>(1 + script.word() % MaxFrames, budget - played));
            const bool adding = (script.byte() & 7) == 0;
            clean = fillInput(script, input, frames) && clean;
            float* in[2] = {input[0].data(), input[1].data()};
            for (int k = 0; k < 2; ++k) {
                float* out[2] = {output[k][0].data(), output[k][1].data()};
                for (float* channel : out) std::fill_n(channel, frames, adding ? 0.25f : -7.0f);
                if (adding) {
                    effects[k]->renderAdding(in, out, frames);
                } else {
                    effects[k]->render(in, out, frames);
                }
            }
            for (int c = 0; c < 2; ++c) {
                for (std::int32_t i = 0; i < frames; ++i) {
                    const float a = output[0][c][static_cast<std::size_t>(i)];
                    const float b = output[1][c][static_cast<std::size_t>(i)];
                    if (std::bit_cast<std::uint32_t>(a) != std::bit_cast<std::uint32_t>(b)) {
                        fail("the engine modes differ", played + i, c, a, b);
                    }
                    if (clean && checkFinite() && !std::isfinite(a)) {
                        fail("non-finite output after finite input", played + i, c, a, b);
                    }
                }
            }
            played += frames;
            break;
        }
        case 3: {
            const std::int32_t index = static_cast<std::int8_t>(script.byte()) % (parameters + 3);
            bool inRange = index >= 0 && index < parameters;
            const float value = valueFrom(script, inRange);
            clean = clean && inRange;
            for (auto& effect : effects) effect->setParameter(index, value);
            break;
        }
        case 4: {
            const std::int32_t number = static_cast<std::int8_t>(script.byte());
            for (auto& effect : effects) effect->setProgram(number);
            break;
        }
        case 5: {
            const float rate = Rates[script.byte() % std::size(Rates)];
            clean = clean && rate >= 8000.0f && rate <= 768000.0f;
            if (script.byte() & 1) {
                for (auto& effect : effects) effect->setSampleRate(rate);
            } else {
                for (auto& effect : effects) {
                    effect->suspend();
                    effect->resume(rate);
                }
            }
            break;
        }
        case 6: {
            const std::uint8_t how = script.byte();
            for (auto& effect : effects) {
                if (how & 1) effect->suspend();
                if (how & 2) effect->resume();
            }
            break;
        }
        case 7: {
            const std::int32_t index = static_cast<std::int8_t>(script.byte()) % (parameters + 3);
            char text[17] = {};
            const std::size_t count = script.byte() % sizeof text;
            for (std::size_t i = 0; i < count; ++i) text[i] = static_cast<char>(script.byte());
            bool accepted[2];
            for (int k = 0; k < 2; ++k) accepted[k] = effects[k]->setParameterFromText(index, text);
            if (accepted[0] != accepted[1]) fail("typed text taken by one mode only", played, index, 0, 0);
            // Typed text may set any value the parser allows.
            break;
        }
        case 8: {
            const std::uint8_t what = script.byte();
            const std::int32_t number = static_cast<std::int8_t>(script.byte());
            for (auto& effect : effects) {
                if (what & 1) {
                    effect->copyProgram(number);
                } else {
                    effect->setProgramName("fuzzed");
                }
            }
            break;
        }
        default: {
            const std::int32_t frames = static_cast<std::int16_t>(script.word());
            for (auto& effect : effects) effect->setBlockSize(frames);
            break;
        }
        }
    }
    return 0;
}
