/*
 * Reads sound files into interleaved float samples, writes such samples out as WAV, and makes test
 * signals in the same form. Reading opens the descriptor itself, lets the caller refuse the size
 * before memory is taken, and warns when fewer frames arrive than were announced. Writing sends
 * libsndfile's output through callbacks into a temporary file, which takes its final name only
 * after the last step has succeeded. Two small parsers turn option words into signal shapes and
 * sample formats.
 */
#include "dlx/audio.h"

#include <fcntl.h>
#include <sndfile.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <numbers>
#include <optional>

#include "dlx/output_file.h"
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

// Float is the fallback, so Other, the mark of an encoding formatOf does not know, is written as
// float too.
int subformatOf(SampleFormat format) {
    switch (format) {
        case SampleFormat::Pcm16: return SF_FORMAT_PCM_16;
        case SampleFormat::Pcm24: return SF_FORMAT_PCM_24;
        case SampleFormat::Pcm32: return SF_FORMAT_PCM_32;
        default: return SF_FORMAT_FLOAT;
    }
}

// The frames a WAV file's data chunk says it holds, when that can be told:
// libsndfile quietly counts only what is there.
std::optional<std::size_t> promisedFrames(SNDFILE* file, const SF_INFO& info) {
    const int type = info.format & SF_FORMAT_TYPEMASK;
    if (type != SF_FORMAT_WAV && type != SF_FORMAT_WAVEX) return std::nullopt;
    // Bytes per sample. An encoding not listed here gives no answer, since its chunk length cannot
    // be turned into frames by a fixed width.
    std::size_t width = 0;
    switch (info.format & SF_FORMAT_SUBMASK) {
        case SF_FORMAT_PCM_U8: width = 1; break;
        case SF_FORMAT_PCM_16: width = 2; break;
        case SF_FORMAT_PCM_24: width = 3; break;
        case SF_FORMAT_PCM_32:
        case SF_FORMAT_FLOAT: width = 4; break;
        case SF_FORMAT_DOUBLE: width = 8; break;
        default: return std::nullopt;
    }
    SF_CHUNK_INFO chunk{};
    std::memcpy(chunk.id, "data", 4);
    chunk.id_size = 4;
    SF_CHUNK_ITERATOR* it = sf_get_chunk_iterator(file, &chunk);
    if (!it || sf_get_chunk_size(it, &chunk) != SF_ERR_NO_ERROR) return std::nullopt;
    // Writers that stream leave 0 or all ones for "unknown".
    if (chunk.datalen == 0 || chunk.datalen == 0xFFFFFFFFu) return std::nullopt;
    // Whole frames only: 1002 bytes of 16-bit stereo are 1002 / 4 = 250 frames. readAudio has
    // refused files with fewer than one channel by now, so the divisor is not zero.
    return chunk.datalen / (width * static_cast<std::size_t>(info.channels));
}

// libsndfile writes through these, so that the system's own error reaches
// the message and nothing but the temporary file is touched.
struct VirtualFile {
    // Borrowed from the OutputFile in writeAudio; the callbacks do not close it.
    int fd;
    // Stays 0 until a system call fails, and later successes do not clear it, so writeAudio can
    // look at it once after closing.
    int error = 0;
};

sf_count_t virtualLength(void* user) {
    auto* file = static_cast<VirtualFile*>(user);
    struct stat status {};
    if (::fstat(file->fd, &status) != 0) {
        file->error = errno;
        return -1;
    }
    return status.st_size;
}

sf_count_t virtualSeek(sf_count_t offset, int whence, void* user) {
    auto* file = static_cast<VirtualFile*>(user);
    const off_t at = ::lseek(file->fd, offset, whence);
    if (at < 0) file->error = errno;
    return at;
}

sf_count_t virtualRead(void* data, sf_count_t count, void* user) {
    auto* file = static_cast<VirtualFile*>(user);
    sf_count_t done = 0;
    // A short read is not yet the end, so it goes on until the count is met, the file ends or an
    // error comes. EINTR only means a signal arrived, and the read is tried again.
    while (done < count) {
        const ssize_t got = ::read(file->fd, static_cast<char*>(data) + done, static_cast<std::size_t>(count - done));
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) file->error = errno;
        if (got <= 0) break;
        done += got;
    }
    return done;
}

sf_count_t virtualWrite(const void* data, sf_count_t count, void* user) {
    auto* file = static_cast<VirtualFile*>(user);
    sf_count_t done = 0;
    while (done < count) {
        const ssize_t put =
            ::write(file->fd, static_cast<const char*>(data) + done, static_cast<std::size_t>(count - done));
        if (put < 0 && errno == EINTR) continue;
        if (put <= 0) {
            // A write that returns 0 sets no errno, so EIO is recorded; otherwise the failure
            // would reach writeAudio without a cause.
            file->error = put < 0 ? errno : EIO;
            break;
        }
        done += put;
    }
    return done;
}

// Moving by 0 from the current position returns that position.
sf_count_t virtualTell(void* user) { return virtualSeek(0, SEEK_CUR, user); }

}  // namespace

// Throws ToolError for a file that cannot be opened or has no audio, but a file cut short only
// fills in the warning and returns the frames that are there. The warning pointer may be null and
// admit may be empty.
Audio readAudio(const std::string& path, std::string* warning, const ReadCheck& admit) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) throw ToolError(fileError(errno, path));
    struct stat status {};
    if (::fstat(fd, &status) != 0 || S_ISDIR(status.st_mode)) {
        // Opening a directory for reading succeeds, so it is turned away here. When fstat itself
        // failed, status is still all zero and errno is taken. The error is saved before close can
        // change errno.
        const int error = S_ISDIR(status.st_mode) ? EISDIR : errno;
        ::close(fd);
        throw ToolError(fileError(error, path));
    }
    SF_INFO info{};
    // SF_FALSE keeps sf_close from closing the descriptor, so each way out has to close it as
    // well.
    SNDFILE* file = sf_open_fd(fd, SFM_READ, &info, SF_FALSE);
    if (!file) {
        const std::string reason = sf_strerror(nullptr);
        ::close(fd);
        throw ToolError("cannot read audio file '" + path + "': " + reason);
    }
    auto close = [&] {
        sf_close(file);
        ::close(fd);
    };
    Audio audio;
    audio.rate = info.samplerate;
    audio.channels = info.channels;
    audio.sndfileFormat = info.format;
    audio.format = formatOf(info.format);
    if (info.channels < 1 || info.samplerate < 1 || info.frames < 0) {
        close();
        throw ToolError("cannot read audio file '" + path + "': no audio in it");
    }
    const auto frames = static_cast<std::size_t>(info.frames);
    try {
        // admit sees the size before the buffer is resized, so a header with a huge frame count
        // can be refused without taking the memory. If either of the two throws, the file is
        // closed first.
        if (admit) admit(frames, info.channels, info.samplerate);
        audio.samples.resize(frames * static_cast<std::size_t>(info.channels));
    } catch (...) {
        close();
        throw;
    }
    // Needs the open handle, so it comes before close().
    const std::optional<std::size_t> promised = promisedFrames(file, info);
    const sf_count_t got = sf_readf_float(file, audio.samples.data(), info.frames);
    close();
    const auto read = static_cast<std::size_t>(std::max<sf_count_t>(got, 0));
    audio.samples.resize(read * static_cast<std::size_t>(info.channels));
    // libsndfile's count may already be cut down to the bytes present, so the larger figure is
    // used. A data chunk announcing 1000 frames with 600 there gives read 600 and expected 1000,
    // and the caller is warned.
    const std::size_t expected = std::max(frames, promised.value_or(0));
    if (read < expected && warning) {
        *warning = "'" + path + "' ends after " + std::to_string(read) + " of the " + std::to_string(expected) +
                   " frames its header promises";
    }
    return audio;
}

void writeAudio(const std::string& path, const Audio& audio) {
    OutputFile output(path);
    // Both target and io have to outlive the open handle, as libsndfile calls back into them up to
    // and during sf_close.
    VirtualFile target{output.fd()};
    SF_VIRTUAL_IO io{&virtualLength, &virtualSeek, &virtualRead, &virtualWrite, &virtualTell};
    SF_INFO info{};
    info.samplerate = audio.rate;
    info.channels = audio.channels;
    info.format = SF_FORMAT_WAV | subformatOf(audio.format);
    SNDFILE* file = sf_open_virtual(&io, SFM_WRITE, &info, &target);
    if (!file) {
        if (target.error) throw ToolError(fileError(target.error, path));
        throw ToolError("cannot write audio file '" + path + "': " + sf_strerror(nullptr));
    }
    // Integer formats: clip rather than wrap a sample beyond full scale.
    sf_command(file, SFC_SET_CLIPPING, nullptr, SF_TRUE);
    const auto frames = static_cast<sf_count_t>(audio.frames());
    const sf_count_t written = sf_writef_float(file, audio.samples.data(), frames);
    // Copied now, because the handle is gone after sf_close.
    const std::string error = sf_strerror(file);
    const int closed = sf_close(file);  // writes the final header
    // The system's own error, such as a full disk, says most and is looked at first, then a short
    // frame count, then a failed close. Each throw leaves before commit, so the final name is not
    // taken by an incomplete file.
    if (target.error) throw ToolError(fileError(target.error, path));
    if (written != frames) throw ToolError("cannot write audio file '" + path + "': " + error);
    if (closed != 0) throw ToolError("cannot write audio file '" + path + "': " + sf_error_number(closed));
    output.commit();
}

Audio generateSignal(const SignalSpec& spec) {
    Audio audio;
    audio.rate = spec.rate;
    audio.channels = spec.channels;
    audio.format = spec.format;
    // Rounded, not truncated, so that a product landing just below a whole number does not lose a
    // frame: 0.1 s at 44100 Hz is 4410 frames.
    auto frames = static_cast<std::size_t>(std::llround(spec.seconds * spec.rate));
    audio.samples.assign(frames * static_cast<std::size_t>(spec.channels), 0.0f);
    // 0 dB is a peak of 1.0, and -6 dB about 0.501.
    const double amplitude = std::pow(10.0, spec.levelDb / 20.0);
    const double rate = spec.rate;
    // Xorshift never leaves a state of zero, so a seed of 0 is taken as 1.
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
                // The phase is the integral of a frequency that grows as e^(t / length * ratio).
                // From 20 to 20000 Hz it passes about 632 Hz halfway. Equal start and end make
                // ratio 0, which cannot be divided by, so the plain sine phase is used.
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
                // Maps the 32-bit state to just above -1 up to just below 1 before scaling:
                // 1073741824 gives 0.5 - 1 = -0.5.
                x = amplitude * (static_cast<double>(noise) / 2147483648.0 - 1.0);
                break;
        }
        // One value is made per frame and copied to every channel, so noise too is the same on all
        // of them.
        for (int c = 0; c < spec.channels; ++c) {
            audio.samples[i * static_cast<std::size_t>(spec.channels) + static_cast<std::size_t>(c)] =
                static_cast<float>(x);
        }
    }
    return audio;
}

// An unknown word returns false and leaves shape as it was.
bool parseSignalShape(const std::string& text, SignalShape& shape) {
    if (text == "impulse") shape = SignalShape::Impulse;
    else if (text == "sine") shape = SignalShape::Sine;
    else if (text == "sweep") shape = SignalShape::Sweep;
    else if (text == "noise") shape = SignalShape::Noise;
    else return false;
    return true;
}

// Spellings must match exactly, and format is untouched on false. 32-bit integer is not among the
// words, though readAudio can report it for a file.
bool parseSampleFormat(const std::string& text, SampleFormat& format) {
    if (text == "float") format = SampleFormat::Float;
    else if (text == "16" || text == "pcm16") format = SampleFormat::Pcm16;
    else if (text == "24" || text == "pcm24") format = SampleFormat::Pcm24;
    else return false;
    return true;
}

}  // namespace morvane::dlx
