#include "dlx/audio.h"

#include <sndfile.h>

#include <cmath>
#include <numbers>

#include "dlx/tool_error.h"

namespace morvane::dlx {
namespace {

SampleFormat formatOf(int sndfileFormat) {
    switch (sndfileFormat & SF_FORMAT_SUBMASK) {
        case SF_FORMAT_FLOAT: return SampleFormat::Float;
        case SF_FORMAT_PCM_16: return SampleFormat::Pcm16;
        case SF_FORMAT_PCM_24: return SampleFormat::Pcm24;
        case SF_FORMAT_PCM_32: return SampleFormat::Pcm32;
        default: return SampleFormat::Other;
    }
}

int subformatOf(SampleFormat format) {
    switch (format) {
        case SampleFormat::Pcm16: return SF_FORMAT_PCM_16;
        case SampleFormat::Pcm24: return SF_FORMAT_PCM_24;
        case SampleFormat::Pcm32: return SF_FORMAT_PCM_32;
        default: return SF_FORMAT_FLOAT;
    }
}

}  // namespace

Audio readAudio(const std::string& path) {
    SF_INFO info{};
    SNDFILE* file = sf_open(path.c_str(), SFM_READ, &info);
    if (!file) throw ToolError("cannot read audio file '" + path + "': " + sf_strerror(nullptr));
    Audio audio;
    audio.rate = info.samplerate;
    audio.channels = info.channels;
    audio.sndfileFormat = info.format;
    audio.format = formatOf(info.format);
    if (info.channels < 1 || info.samplerate < 1 || info.frames < 0) {
        sf_close(file);
        throw ToolError("cannot read audio file '" + path + "': no audio in it");
    }
    audio.samples.resize(static_cast<std::size_t>(info.frames) * static_cast<std::size_t>(info.channels));
    sf_count_t got = sf_readf_float(file, audio.samples.data(), info.frames);
    sf_close(file);
    if (got != info.frames) throw ToolError("cannot read audio file '" + path + "': it ends early");
    return audio;
}

void writeAudio(const std::string& path, const Audio& audio) {
    SF_INFO info{};
    info.samplerate = audio.rate;
    info.channels = audio.channels;
    info.format = SF_FORMAT_WAV | subformatOf(audio.format);
    SNDFILE* file = sf_open(path.c_str(), SFM_WRITE, &info);
    if (!file) throw ToolError("cannot write audio file '" + path + "': " + sf_strerror(nullptr));
    // Integer formats: clip rather than wrap a sample beyond full scale.
    sf_command(file, SFC_SET_CLIPPING, nullptr, SF_TRUE);
    auto frames = static_cast<sf_count_t>(audio.frames());
    sf_count_t written = sf_writef_float(file, audio.samples.data(), frames);
    std::string error = sf_strerror(file);
    sf_close(file);
    if (written != frames) throw ToolError("cannot write audio file '" + path + "': " + error);
}

Audio generateSignal(const SignalSpec& spec) {
    Audio audio;
    audio.rate = spec.rate;
    audio.channels = spec.channels;
    audio.format = spec.format;
    auto frames = static_cast<std::size_t>(std::llround(spec.seconds * spec.rate));
    audio.samples.assign(frames * static_cast<std::size_t>(spec.channels), 0.0f);
    const double amplitude = std::pow(10.0, spec.levelDb / 20.0);
    const double rate = spec.rate;
    std::uint32_t noise = spec.seed ? spec.seed : 1;
    for (std::size_t i = 0; i < frames; ++i) {
        double t = static_cast<double>(i) / rate;
        double x = 0.0;
        switch (spec.shape) {
            case SignalShape::Impulse:
                x = i == 0 ? amplitude : 0.0;
                break;
            case SignalShape::Sine:
                x = amplitude * std::sin(2.0 * std::numbers::pi * spec.frequency * t);
                break;
            case SignalShape::Sweep: {
                // Exponential sweep: equal time for every octave.
                double length = spec.seconds > 0.0 ? spec.seconds : 1.0;
                double ratio = std::log(spec.endFrequency / spec.frequency);
                double phase = ratio != 0.0
                                   ? 2.0 * std::numbers::pi * spec.frequency * length / ratio *
                                         (std::exp(t / length * ratio) - 1.0)
                                   : 2.0 * std::numbers::pi * spec.frequency * t;
                x = amplitude * std::sin(phase);
                break;
            }
            case SignalShape::Noise:
                // xorshift32: the same seed gives the same noise everywhere.
                noise ^= noise << 13;
                noise ^= noise >> 17;
                noise ^= noise << 5;
                x = amplitude * (static_cast<double>(noise) / 2147483648.0 - 1.0);
                break;
        }
        for (int c = 0; c < spec.channels; ++c) {
            audio.samples[i * static_cast<std::size_t>(spec.channels) + static_cast<std::size_t>(c)] =
                static_cast<float>(x);
        }
    }
    return audio;
}

bool parseSignalShape(const std::string& text, SignalShape& shape) {
    if (text == "impulse") shape = SignalShape::Impulse;
    else if (text == "sine") shape = SignalShape::Sine;
    else if (text == "sweep") shape = SignalShape::Sweep;
    else if (text == "noise") shape = SignalShape::Noise;
    else return false;
    return true;
}

bool parseSampleFormat(const std::string& text, SampleFormat& format) {
    if (text == "float") format = SampleFormat::Float;
    else if (text == "16" || text == "pcm16") format = SampleFormat::Pcm16;
    else if (text == "24" || text == "pcm24") format = SampleFormat::Pcm24;
    else return false;
    return true;
}

}  // namespace morvane::dlx
