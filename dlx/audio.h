// Audio for `dlx render`: WAV files through libsndfile and the generated
// test signals. Samples are interleaved 32-bit floats.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace morvane::dlx {

enum class SampleFormat { Float, Pcm16, Pcm24, Pcm32, Other };

struct Audio {
    int rate = 48000;
    int channels = 1;
    SampleFormat format = SampleFormat::Float;
    int sndfileFormat = 0;  // the file's own format word, kept for writing alike
    std::vector<float> samples;

    std::size_t frames() const { return channels > 0 ? samples.size() / static_cast<std::size_t>(channels) : 0; }
};

// Sees the frames, channels and rate of a file before its samples are read;
// may throw to refuse it.
using ReadCheck = std::function<void(std::size_t frames, int channels, int rate)>;

// Throws ToolError when the file cannot be read as audio. Data that ends
// before its header says is read as far as it goes, with a `warning`.
Audio readAudio(const std::string& path, std::string* warning = nullptr, const ReadCheck& admit = {});
// The same from bytes in memory; `name` stands for the file in messages.
Audio readAudioBytes(const void* data, std::size_t size, const std::string& name, std::string* warning = nullptr,
                     const ReadCheck& admit = {});
// The file format for an output path, by its extension: WAV (float in the
// extensible header) without one or with .wav, any other format libsndfile
// writes by its extension, and AU for "-" (standard output). A format that
// cannot hold the samples takes its nearest encoding with a `note`, unless
// the user asked for that sample format. Throws ToolError for an extension
// no format has.
struct OutputFormat {
    int sndfileFormat = 0;
    std::string note;
};
OutputFormat outputFormatFor(const std::string& path, SampleFormat format, bool formatGiven, int channels);

// Writes the audio in the format outputFormatFor gives (another input format
// becomes float), whole or not at all; "-" streams it to standard output.
// Throws ToolError on failure.
void writeAudio(const std::string& path, const Audio& audio, bool formatGiven = false);

enum class SignalShape { Impulse, Sine, Sweep, Noise };

struct GeneratedSignal {
    SignalShape shape = SignalShape::Sine;
    double seconds = 2.0;
    double frequency = 440.0;       // sine; start of the sweep
    double endFrequency = 20000.0;  // end of the sweep
    double levelDb = -12.0;         // peak level in dBFS
    int rate = 48000;
    int channels = 1;
    std::uint32_t seed = 1;
    SampleFormat format = SampleFormat::Float;
};

Audio generateSignal(const GeneratedSignal& spec);

bool parseSignalShape(const std::string& text, SignalShape& shape);
bool parseSampleFormat(const std::string& text, SampleFormat& format);

}  // namespace morvane::dlx
