// Arbitrary bytes as the audio file `dlx render -i` reads, through the same
// reader from memory (libsndfile's virtual I/O): it must end with samples or
// a ToolError and never touch memory it does not own. The check render makes
// before it reserves memory is played by a bound here, as large as the
// fuzzer's memory allows.
#include <cstddef>
#include <cstdint>
#include <string>

#include "dlx/audio.h"
#include "dlx/tool_error.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    try {
        std::string warning;
        const morvane::dlx::Audio audio =
            morvane::dlx::readAudioBytes(data, size, "input.wav", &warning, [](std::size_t frames, int channels, int) {
                if (frames > (std::size_t{1} << 24) / static_cast<std::size_t>(channels))
                    throw morvane::dlx::ToolError("too long for the fuzzer");
            });
        if (audio.channels < 1 || audio.samples.size() % static_cast<std::size_t>(audio.channels) != 0)
            __builtin_trap();
    } catch (const morvane::dlx::ToolError&) {
    }
    return 0;
}
