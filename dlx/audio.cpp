/*
 * Moves audio between files, byte blocks or standard output and interleaved float samples, and
 * makes test signals. Both readers open a libsndfile handle in their own way and then share
 * readOpened, which checks the header, reads the frames and warns about a short file. Writing
 * settles the container and encoding first in outputFormatFor; then a file is written through
 * descriptor callbacks and committed last, while the path "-" goes through a memory buffer to
 * standard output. The callbacks reach their state through a user pointer, so the VirtualFile or
 * MemoryFile behind it has to outlive the sf_close of its handle. Reading and writing report
 * failure by throwing ToolError.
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
#include <filesystem>
#include <numbers>
#include <optional>

#include "dlx/output_file.h"
#include "dlx/tool_error.h"

namespace morvane::dlx {
namespace fs = std::filesystem;
namespace {

// Encodings without a value of their own, such as 8-bit PCM, double or a codec, become Other;
// readOpened keeps the exact libsndfile code beside it in sndfileFormat.
SampleFormat formatOf(int sndfileFormat) {
    switch (sndfileFormat & SF_FORMAT_SUBMASK) {
    case SF_FORMAT_FLOAT:
        return SampleFormat::Float;
    case SF_FORMAT_PCM_16:
        return SampleFormat::Pcm16;
    case SF_FORMAT_PCM_24:
        return SampleFormat::Pcm24;
    case SF_FORMAT_PCM_32:
        return SampleFormat::Pcm32;
    default:
        return SampleFormat::Other;
    }
}

// Not the exact reverse of formatOf: Other falls to the default and becomes float, so audio read
// from an 8-bit file is written as float unless another format is set.
int subformatOf(SampleFormat format) {
    switch (format) {
    case SampleFormat::Pcm16:
        return SF_FORMAT_PCM_16;
    case SampleFormat::Pcm24:
        return SF_FORMAT_PCM_24;
    case SampleFormat::Pcm32:
        return SF_FORMAT_PCM_32;
    default:
        return SF_FORMAT_FLOAT;
    }
}

// The frames a WAV file's data chunk says it holds, when that can be told:
// libsndfile quietly counts only what is there.
std::optional<std::size_t> promisedFrames(SNDFILE* file, const SF_INFO& info) {
    // Only the two WAV types are looked at, as the chunk query below asks for the chunk named
    // "data". The empty result means "cannot tell", and the caller then relies on the frame count
    // of libsndfile alone.
    const int type = info.format & SF_FORMAT_TYPEMASK;
    if (type != SF_FORMAT_WAV && type != SF_FORMAT_WAVEX) return std::nullopt;
    std::size_t width = 0;
    switch (info.format & SF_FORMAT_SUBMASK) {
    case SF_FORMAT_PCM_U8:
        width = 1;
        break;
    case SF_FORMAT_PCM_16:
        width = 2;
        break;
    case SF_FORMAT_PCM_24:
        width = 3;
        break;
    case SF_FORMAT_PCM_32:
    case SF_FORMAT_FLOAT:
        width = 4;
        break;
    case SF_FORMAT_DOUBLE:
        width = 8;
        break;
    // Compressed encodings have no fixed number of bytes per sample, so a byte count gives no
    // frame count.
    default:
        return std::nullopt;
    }
    SF_CHUNK_INFO chunk{};
    std::memcpy(chunk.id, "data", 4);
    chunk.id_size = 4;
    SF_CHUNK_ITERATOR* it = sf_get_chunk_iterator(file, &chunk);
    if (!it || sf_get_chunk_size(it, &chunk) != SF_ERR_NO_ERROR) return std::nullopt;
    // Writers that stream leave 0 or all ones for "unknown".
    if (chunk.datalen == 0 || chunk.datalen == 0xFFFFFFFFu) return std::nullopt;
    // Bytes divided by the size of one frame: 48000 bytes of 16-bit stereo are 48000 / (2 * 2) =
    // 12000 frames, and a partial frame at the end is dropped. The channel count cannot be 0 here,
    // because readOpened refuses such a file before it calls this.
    return chunk.datalen / (width * static_cast<std::size_t>(info.channels));
}

// libsndfile writes through these, so that the system's own error reaches
// the message and nothing but the temporary file is touched.
struct VirtualFile {
    // Borrowed: nothing here closes the descriptor.
    int fd;
    // The errno of the latest failed call, 0 while none has failed. libsndfile sees only a short
    // count or -1, so writeAudio looks here for the cause after the handle is closed.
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

// Repeats short reads until count bytes are there. The end of the file returns what was read so
// far and leaves error alone; a failed read also returns the bytes so far but records errno.
sf_count_t virtualRead(void* data, sf_count_t count, void* user) {
    auto* file = static_cast<VirtualFile*>(user);
    sf_count_t done = 0;
    while (done < count) {
        const ssize_t got = ::read(file->fd, static_cast<char*>(data) + done, static_cast<std::size_t>(count - done));
        // A signal that interrupts the call before any byte moved is no failure, so the same read
        // is tried again.
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) file->error = errno;
        if (got <= 0) break;
        done += got;
    }
    return done;
}

// Returns less than count only after a failure, with the cause in error. Short writes, which are
// normal on a pipe, continue from the first byte not yet written.
sf_count_t virtualWrite(const void* data, sf_count_t count, void* user) {
    auto* file = static_cast<VirtualFile*>(user);
    sf_count_t done = 0;
    while (done < count) {
        const ssize_t put =
            ::write(file->fd, static_cast<const char*>(data) + done, static_cast<std::size_t>(count - done));
        if (put < 0 && errno == EINTR) continue;
        if (put <= 0) {
            // A write that takes 0 bytes sets no errno. It counts as an I/O error, so that the
            // loop ends and the caller still has a reason to show.
            file->error = put < 0 ? errno : EIO;
            break;
        }
        done += put;
    }
    return done;
}

// Moving by 0 from the current place changes nothing and returns the offset.
sf_count_t virtualTell(void* user) { return virtualSeek(0, SEEK_CUR, user); }

}  // namespace

namespace {

// A growing buffer libsndfile reads and writes as a file.
struct MemoryFile {
    std::vector<std::uint8_t> bytes;
    // May lie beyond the end of bytes after a seek: memoryRead then gives nothing, and memoryWrite
    // fills the gap with zeros.
    sf_count_t position = 0;
};

sf_count_t memoryLength(void* user) { return static_cast<sf_count_t>(static_cast<MemoryFile*>(user)->bytes.size()); }

sf_count_t memorySeek(sf_count_t offset, int whence, void* user) {
    auto* file = static_cast<MemoryFile*>(user);
    // Whatever is neither SEEK_SET nor SEEK_CUR counts from the end.
    const sf_count_t base = whence == SEEK_SET ? 0 : whence == SEEK_CUR ? file->position : memoryLength(user);
    // A place before the start is refused and the old position stays.
    if (base + offset < 0) return -1;
    file->position = base + offset;
    return file->position;
}

sf_count_t memoryRead(void* data, sf_count_t count, void* user) {
    auto* file = static_cast<MemoryFile*>(user);
    const sf_count_t size = memoryLength(user);
    // Cuts the request to what is left: with 100 bytes, position 90 and count 16 this is 10. A
    // position past the end makes the difference negative, which the clamp turns into 0.
    const sf_count_t n = std::clamp<sf_count_t>(size - file->position, 0, count);
    if (n == 0) return 0;  // at or past the end, or no bytes at all
    std::memcpy(data, file->bytes.data() + file->position, static_cast<std::size_t>(n));
    file->position += n;
    return n;
}

sf_count_t memoryWrite(const void* data, sf_count_t count, void* user) {
    auto* file = static_cast<MemoryFile*>(user);
    const auto end = static_cast<std::size_t>(file->position + count);
    // Grows only when the write passes the end, so going back to rewrite a header changes those
    // bytes and keeps the rest. The data pointer is taken after this line because resize may move
    // the buffer.
    if (file->bytes.size() < end) file->bytes.resize(end);
    std::memcpy(file->bytes.data() + file->position, data, static_cast<std::size_t>(count));
    file->position += count;
    return count;
}

sf_count_t memoryTell(void* user) { return static_cast<MemoryFile*>(user)->position; }

// The samples of an open file, `name` in the messages. The caller closes it.
Audio readOpened(SNDFILE* file, const SF_INFO& info, const std::string& name, std::string* warning,
                 const ReadCheck& admit) {
    Audio audio;
    audio.rate = info.samplerate;
    audio.channels = info.channels;
    audio.sndfileFormat = info.format;
    audio.format = formatOf(info.format);
    // Has to come before the casts to an unsigned type and before promisedFrames divides by the
    // channel count.
    if (info.channels < 1 || info.samplerate < 1 || info.frames < 0) {
        throw ToolError("cannot read audio file '" + name + "': no audio in it");
    }
    const auto frames = static_cast<std::size_t>(info.frames);
    // Runs before the sample buffer is allocated, so a check that throws on too many frames stops
    // the read before that memory is taken. The callers close the file on the way out.
    if (admit) admit(frames, info.channels, info.samplerate);
    audio.samples.resize(frames * static_cast<std::size_t>(info.channels));
    const std::optional<std::size_t> promised = promisedFrames(file, info);
    const sf_count_t got = sf_readf_float(file, audio.samples.data(), info.frames);
    // A negative count would turn into a huge size in the cast.
    const auto read = static_cast<std::size_t>(std::max<sf_count_t>(got, 0));
    // Drops the silent tail that was allocated for frames the file did not deliver.
    audio.samples.resize(read * static_cast<std::size_t>(info.channels));
    // Two counts can exceed what was read. If the data chunk of a cut WAV file promises 500 frames
    // but libsndfile counts and reads 400, expected is 500 and the warning says 400 of 500. The
    // short audio is still returned; without a warning string the shortfall goes unmentioned.
    const std::size_t expected = std::max(frames, promised.value_or(0));
    if (read < expected && warning) {
        *warning = "'" + name + "' ends after " + std::to_string(read) + " of the " + std::to_string(expected) +
                   " frames its header promises";
    }
    return audio;
}

}  // namespace

// Opens the file itself instead of leaving that to libsndfile, so that a missing file or a denied
// permission is reported with the system's own error.
Audio readAudio(const std::string& path, std::string* warning, const ReadCheck& admit) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) throw ToolError(fileError(errno, path));
    struct stat status {};
    // Opening a directory for reading succeeds, so it has to be turned away here.
    if (::fstat(fd, &status) != 0 || S_ISDIR(status.st_mode)) {
        // status starts zeroed, so when fstat fails the directory test is false and errno is used.
        // The value is saved before close, which may change errno.
        const int error = S_ISDIR(status.st_mode) ? EISDIR : errno;
        ::close(fd);
        throw ToolError(fileError(error, path));
    }
    SF_INFO info{};
    // SF_FALSE leaves the descriptor with this function: sf_close does not close it, so each path
    // below closes both.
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
    // readOpened can throw after the handle is open, through its own checks, the admit callback or
    // a failed allocation. The handle and the descriptor are released before the exception goes
    // on.
    try {
        Audio audio = readOpened(file, info, path, warning, admit);
        close();
        return audio;
    } catch (...) {
        close();
        throw;
    }
}

Audio readAudioBytes(const void* data, std::size_t size, const std::string& name, std::string* warning,
                     const ReadCheck& admit) {
    const auto* bytes = static_cast<const std::uint8_t*>(data);
    // Works on a copy of the caller's bytes, which therefore stay unchanged.
    MemoryFile memory{std::vector<std::uint8_t>(bytes, bytes + size)};
    SF_VIRTUAL_IO io{&memoryLength, &memorySeek, &memoryRead, &memoryWrite, &memoryTell};
    SF_INFO info{};
    SNDFILE* file = sf_open_virtual(&io, SFM_READ, &info, &memory);
    if (!file) throw ToolError("cannot read audio file '" + name + "': " + sf_strerror(nullptr));
    try {
        Audio audio = readOpened(file, info, name, warning, admit);
        sf_close(file);
        return audio;
    } catch (...) {
        sf_close(file);
        throw;
    }
}

namespace {

std::string lowercase(std::string text) {
    // The cast to unsigned char is needed because tolower is undefined for negative values, which
    // a plain char can hold for bytes above 127.
    for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return text;
}

// The major format libsndfile writes for a file extension: its simple
// formats first (they know "aif", "oga" and the like), then every major
// format by its own extension. 0 when it knows none.
int majorFormatFor(const std::string& extension) {
    // The extension has to arrive in lower case and without its dot, since only libsndfile's side
    // is lowered for the comparison.
    int count = 0;
    sf_command(nullptr, SFC_GET_SIMPLE_FORMAT_COUNT, &count, sizeof count);
    for (int i = 0; i < count; ++i) {
        SF_FORMAT_INFO info{};
        // The field works both ways: it carries the list index in, and the command replaces it
        // with the format code.
        info.format = i;
        if (sf_command(nullptr, SFC_GET_SIMPLE_FORMAT, &info, sizeof info) == 0 && info.extension &&
            lowercase(info.extension) == extension) {
            // A simple format also names a sample encoding. Only the container is kept, because
            // outputFormatFor chooses the encoding itself.
            return info.format & SF_FORMAT_TYPEMASK;
        }
    }
    sf_command(nullptr, SFC_GET_FORMAT_MAJOR_COUNT, &count, sizeof count);
    for (int i = 0; i < count; ++i) {
        SF_FORMAT_INFO info{};
        info.format = i;
        if (sf_command(nullptr, SFC_GET_FORMAT_MAJOR, &info, sizeof info) == 0 && info.extension &&
            lowercase(info.extension) == extension) {
            return info.format & SF_FORMAT_TYPEMASK;
        }
    }
    return 0;
}

std::string subformatName(int subformat) {
    SF_FORMAT_INFO info{};
    info.format = subformat;
    if (sf_command(nullptr, SFC_GET_FORMAT_INFO, &info, sizeof info) == 0 && info.name) return info.name;
    return "another sample format";
}

bool writable(int format, int channels) {
    // Asks libsndfile about the combination without opening a file. The channel count belongs to
    // the question because a container or codec may limit it.
    SF_INFO probe{};
    probe.samplerate = 48000;
    probe.channels = channels;
    probe.format = format;
    return sf_format_check(&probe) != 0;
}

// Standard output: AU, the one format libsndfile writes that needs no seek
// back. It is made whole in memory first, so the header gives the exact
// length, and its header gets the 4-byte annotation field that some readers
// (sox) expect after the 24 bytes libsndfile writes.
void writeAuStream(SF_INFO info, const Audio& audio) {
    MemoryFile memory;
    SF_VIRTUAL_IO io{&memoryLength, &memorySeek, &memoryRead, &memoryWrite, &memoryTell};
    SNDFILE* file = sf_open_virtual(&io, SFM_WRITE, &info, &memory);
    if (!file) throw ToolError("cannot write audio to standard output: " + std::string(sf_strerror(nullptr)));
    // Samples beyond full scale are limited in the integer encodings instead of wrapping round.
    sf_command(file, SFC_SET_CLIPPING, nullptr, SF_TRUE);
    const auto frames = static_cast<sf_count_t>(audio.frames());
    const sf_count_t written = sf_writef_float(file, audio.samples.data(), frames);
    // Copied while the handle is still open, since sf_close frees it. The text is used only if the
    // frame count turns out short.
    const std::string error = sf_strerror(file);
    const int closed = sf_close(file);
    if (written != frames || closed != 0) {
        throw ToolError("cannot write audio to standard output: " +
                        (written != frames ? error : sf_error_number(closed)));
    }
    std::vector<std::uint8_t>& bytes = memory.bytes;
    // Bytes 4 to 7 of an AU header hold the offset of the samples, big-endian. The header is
    // changed only if that offset is exactly 24: it becomes 28 and four zero bytes go in at 24, so
    // the offset still points at the first sample. The length field counts only sample bytes and
    // stays right.
    if (bytes.size() >= 24 && bytes[4] == 0 && bytes[5] == 0 && bytes[6] == 0 && bytes[7] == 24) {
        bytes[7] = 28;
        bytes.insert(bytes.begin() + 24, 4, 0);
    }
    VirtualFile out{STDOUT_FILENO};
    if (virtualWrite(bytes.data(), static_cast<sf_count_t>(bytes.size()), &out) !=
        static_cast<sf_count_t>(bytes.size())) {
        throw ToolError(fileError(out.error, "standard output"));
    }
}

}  // namespace

// Decides in this order: standard output, WAV, the requested encoding in the container of the
// extension, and last a substitute encoding. The substitute is used only if the user named no
// format, and it leaves a note saying what was chosen.
OutputFormat outputFormatFor(const std::string& path, SampleFormat format, bool formatGiven, int channels) {
    const int subformat = subformatOf(format);
    OutputFormat out;
    if (path == "-") {
        // A pipe cannot seek back to finish a header; AU leaves the length
        // open and every reader takes it from a stream.
        out.sndfileFormat = SF_FORMAT_AU | subformat;
        return out;
    }
    std::string extension = lowercase(fs::path(path).extension().string());
    if (!extension.empty()) extension.erase(0, 1);
    // Float WAV carries the extensible header that strict readers insist on;
    // PCM stays in the plain header every reader knows. No extension (a
    // device such as /dev/null) is WAV as well.
    if (extension.empty() || extension == "wav" || extension == "wave") {
        out.sndfileFormat = (subformat == SF_FORMAT_FLOAT ? SF_FORMAT_WAVEX : SF_FORMAT_WAV) | subformat;
        return out;
    }
    const int major = majorFormatFor(extension);
    if (major == 0) {
        throw ToolError("'" + path + "': no audio format is known by the extension ." + extension +
                        "; use .wav, or another extension libsndfile writes (.flac, .aiff, .au, .ogg, ...)");
    }
    if (writable(major | subformat, channels)) {
        out.sndfileFormat = major | subformat;
        return out;
    }
    // An encoding asked for by name is not replaced by another; the user gets an error instead.
    if (formatGiven) {
        throw ToolError("'" + path + "': the ." + extension + " format cannot hold " + subformatName(subformat) +
                        " samples; choose another --format or extension");
    }
    // The format has its own sample encodings (FLAC has no float, Ogg only
    // its codecs): the most precise one it takes.
    int subtypes = 0;
    sf_command(nullptr, SFC_GET_FORMAT_SUBTYPE_COUNT, &subtypes, sizeof subtypes);
    // The order is the preference, and the first one accepted wins. For a .flac path with float
    // samples, float is refused and 24-bit PCM is taken, so the note names both encodings.
    for (int preferred : {SF_FORMAT_FLOAT, SF_FORMAT_PCM_24, SF_FORMAT_PCM_16, SF_FORMAT_VORBIS, SF_FORMAT_OPUS,
                          SF_FORMAT_MPEG_LAYER_III}) {
        if (writable(major | preferred, channels)) {
            out.sndfileFormat = major | preferred;
            out.note = "." + extension + " holds no " + subformatName(subformat) + " samples: written as " +
                       subformatName(preferred);
            // For a lossy codec the note is replaced, as the loss matters more than the encoding
            // that did not fit.
            if (preferred == SF_FORMAT_VORBIS || preferred == SF_FORMAT_OPUS || preferred == SF_FORMAT_MPEG_LAYER_III) {
                out.note = "." + extension + " written as " + subformatName(preferred) + " (lossy)";
            }
            return out;
        }
    }
    // Reached when none of the preferred encodings fits: the first one in libsndfile's own list
    // that the container accepts with this channel count is taken.
    for (int i = 0; i < subtypes; ++i) {
        SF_FORMAT_INFO info{};
        info.format = i;
        if (sf_command(nullptr, SFC_GET_FORMAT_SUBTYPE, &info, sizeof info) != 0) continue;
        if (writable(major | (info.format & SF_FORMAT_SUBMASK), channels)) {
            out.sndfileFormat = major | (info.format & SF_FORMAT_SUBMASK);
            out.note = "." + extension + " written as " + std::string(info.name ? info.name : "its own encoding");
            return out;
        }
    }
    throw ToolError("'" + path + "': libsndfile cannot write ." + extension + " files with " +
                    std::to_string(channels) + " channel(s)");
}

void writeAudio(const std::string& path, const Audio& audio, bool formatGiven) {
    // Comes before the output is opened, so an unknown extension or a refused encoding throws
    // before any file is touched.
    const OutputFormat format = outputFormatFor(path, audio.format, formatGiven, audio.channels);
    SF_INFO info{};
    info.samplerate = audio.rate;
    info.channels = audio.channels;
    info.format = format.sndfileFormat;
    const auto frames = static_cast<sf_count_t>(audio.frames());
    if (path == "-") {
        writeAuStream(info, audio);
        return;
    }
    OutputFile output(path);
    VirtualFile target{output.fd()};
    SF_VIRTUAL_IO io{&virtualLength, &virtualSeek, &virtualRead, &virtualWrite, &virtualTell};
    SNDFILE* file = sf_open_virtual(&io, SFM_WRITE, &info, &target);
    if (!file) {
        if (target.error) throw ToolError(fileError(target.error, path));
        throw ToolError("cannot write audio file '" + path + "': " + sf_strerror(nullptr));
    }
    // Integer formats: clip rather than wrap a sample beyond full scale.
    sf_command(file, SFC_SET_CLIPPING, nullptr, SF_TRUE);
    const sf_count_t written = sf_writef_float(file, audio.samples.data(), frames);
    const std::string error = sf_strerror(file);
    const int closed = sf_close(file);  // writes the final header
    // The system error is tested first because it is the cause: a full disk also makes the frame
    // count short or the close fail, and those messages would say less. The test comes after
    // sf_close, which can still write and fail.
    if (target.error) throw ToolError(fileError(target.error, path));
    if (written != frames) throw ToolError("cannot write audio file '" + path + "': " + error);
    if (closed != 0) throw ToolError("cannot write audio file '" + path + "': " + sf_error_number(closed));
    // Reached only when the samples and the final header were written without an error; each throw
    // above leaves the output uncommitted.
    output.commit();
}

Audio generateSignal(const GeneratedSignal& spec) {
    Audio audio;
    audio.rate = spec.rate;
    audio.channels = spec.channels;
    audio.format = spec.format;
    // Rounded to the nearest frame: 0.5 seconds at 44100 Hz are 22050 frames.
    auto frames = static_cast<std::size_t>(std::llround(spec.seconds * spec.rate));
    audio.samples.assign(frames * static_cast<std::size_t>(spec.channels), 0.0f);
    // Decibels to a linear peak: 0 dB gives 1.0 and -20 dB gives 0.1.
    const double amplitude = std::pow(10.0, spec.levelDb / 20.0);
    const double rate = spec.rate;
    // A state of 0 would stay 0 through every shift and xor, so seed 0 is replaced by 1 and gives
    // the same noise as seed 1.
    std::uint32_t noise = spec.seed ? spec.seed : 1;
    for (std::size_t i = 0; i < frames; ++i) {
        // Computed from the frame number instead of being added up, so rounding errors do not grow
        // over a long signal.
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
            // The phase is the integral of a frequency that grows as frequency * exp(t / length *
            // ratio). From 20 to 20480 Hz in 10 seconds, ten octaves, it passes 640 Hz at 5
            // seconds. With equal start and end the ratio is 0 and would be a divisor, so the
            // plain sine phase is used.
            double phase = ratio != 0.0 ? 2.0 * std::numbers::pi * spec.frequency * length / ratio *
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
            // Maps the 32-bit state to the range from -1 to just below 1. Seed 1 gives 270369 as
            // its first state, which becomes about -0.99987 before the amplitude is applied.
            x = amplitude * (static_cast<double>(noise) / 2147483648.0 - 1.0);
            break;
        }
        // Each channel gets the same value, interleaved: frame 3 of a stereo signal goes to
        // samples 6 and 7.
        for (int c = 0; c < spec.channels; ++c) {
            audio.samples[i * static_cast<std::size_t>(spec.channels) + static_cast<std::size_t>(c)] =
                static_cast<float>(x);
        }
    }
    return audio;
}

// The match is exact, lower case included. On false, shape keeps the value it had.
bool parseSignalShape(const std::string& text, SignalShape& shape) {
    if (text == "impulse")
        shape = SignalShape::Impulse;
    else if (text == "sine")
        shape = SignalShape::Sine;
    else if (text == "sweep")
        shape = SignalShape::Sweep;
    else if (text == "noise")
        shape = SignalShape::Noise;
    else
        return false;
    return true;
}

// As with the shapes, an unknown word returns false and leaves format as it was.
bool parseSampleFormat(const std::string& text, SampleFormat& format) {
    if (text == "float")
        format = SampleFormat::Float;
    else if (text == "16" || text == "pcm16")
        format = SampleFormat::Pcm16;
    else if (text == "24" || text == "pcm24")
        format = SampleFormat::Pcm24;
    else
        return false;
    return true;
}

}  // namespace morvane::dlx
