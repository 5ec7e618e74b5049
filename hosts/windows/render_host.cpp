// morvane-host: a small Windows VST 2 host for the plug-in DLL. It loads the
// library the way a host application does (LoadLibrary, then
// GetProcAddress("VSTPluginMain"), falling back to "main"), and talks to the
// effect only through the AEffect it gets back. It prints the effect's
// identity, parameter names and display texts as JSON, renders a float32 WAV
// or raw file through it, and compares its output with a reference render.
//
//   morvane-host PLUGIN.dll [--info] [-i IN] [-o OUT] [--rate R] [--channels N]
//                [--block N] [--program P] [--host-version V] [--x87-precision 53|64]
//                [--reference REF] [--tolerance T]
//
// Exit codes: 0 done, 1 output differs from the reference by more than the
// tolerance, 2 usage or file error, 3 LoadLibrary refused the plug-in,
// 4 the plug-in has no entry or gave no effect, 5 it wrote a text past the
// bound it documents.
#include <windows.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "formats/vst2/vst2.h"
#include "hosts/vst_host.h"
#include "hosts/windows1252_utf8.h"

namespace {

using morvane::AEffect;
using morvane::host::HostError;
using morvane::host::Plugin;

constexpr int ExitDiffers = 1;
constexpr int ExitUsage = 2;
constexpr int ExitLoadRefused = 3;
constexpr int ExitNoEffect = 4;
constexpr int ExitTextOverrun = 5;

// What fail throws and main turns into a message on stderr and an exit code. It does not derive
// from std::exception, so main needs a handler of its own for it.
struct Failure {
    int code;
    std::string text;
};

// Throws instead of calling exit, so the stack unwinds: when a failure comes up while a Plugin is
// open, its destructor still switches the effect off and closes it.
[[noreturn]] void fail(int code, const std::string& text) { throw Failure{code, text}; }

// A global because the plug-in's callback carries no pointer of ours. parse may change it, and
// does so before the library is loaded, since a plug-in can ask for the version inside its entry
// function.
std::intptr_t hostVersion = 2400;

// Answers the version question and returns 0 to every other opcode. The effect argument is left
// unused, so the call also works while the entry is still running and no effect exists yet.
std::intptr_t hostCallback(AEffect*, std::int32_t opcode, std::int32_t, std::intptr_t, void*, float) {
    return opcode == morvane::audioMasterVersion ? hostVersion : 0;
}

// ---------------------------------------------------------------------------
// Audio files: interleaved 32-bit floats, as a WAV file (PCM 16/24/32 or
// IEEE float read, IEEE float written) or as raw little-endian samples.

struct Audio {
    int rate = 48000;
    int channels = 1;
    std::vector<float> samples;

    // Divides by the channel count, so channels must never be 0: readWav refuses such a file, and
    // the callers of readRaw pass at least 1. Six stereo samples make 3 frames.
    std::size_t frames() const { return samples.size() / static_cast<std::size_t>(channels); }
};

bool endsWithWav(const std::string& path) {
    // Keeps the substr below in range: with a shorter path the subtraction would wrap around and
    // substr would throw.
    if (path.size() < 4) return false;
    std::string tail = path.substr(path.size() - 4);
    // The cast to unsigned char matters for bytes above 0x7F, which are negative as a plain char
    // and outside what tolower accepts.
    for (char& c : tail) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return tail == ".wav";
}

// Reads the whole file in 64 KiB pieces. An empty file gives an empty vector and no failure; the
// callers decide what that means.
std::vector<std::uint8_t> readBytes(const std::string& path) {
    std::FILE* file = std::fopen(path.c_str(), "rb");
    if (!file) fail(ExitUsage, "cannot open '" + path + "'");
    std::vector<std::uint8_t> bytes;
    std::uint8_t buffer[65536];
    std::size_t got;
    while ((got = std::fread(buffer, 1, sizeof buffer, file)) > 0) bytes.insert(bytes.end(), buffer, buffer + got);
    // fread returns 0 at the end of the file and on an error alike, so the error flag tells them
    // apart. It has to be read before fclose, and the file is closed before fail throws.
    const bool error = std::ferror(file) != 0;
    std::fclose(file);
    if (error) fail(ExitUsage, "cannot read '" + path + "'");
    return bytes;
}

void writeBytes(const std::string& path, const std::vector<std::uint8_t>& bytes) {
    std::FILE* file = std::fopen(path.c_str(), "wb");
    if (!file) fail(ExitUsage, "cannot create '" + path + "'");
    const bool written = std::fwrite(bytes.data(), 1, bytes.size(), file) == bytes.size();
    // fclose stands first in the condition so that it runs even after a short write. It also
    // flushes the last buffered bytes, so a full disk may show only here.
    if (std::fclose(file) != 0 || !written) fail(ExitUsage, "cannot write '" + path + "'");
}

std::uint32_t le16(const std::uint8_t* p) { return static_cast<std::uint32_t>(p[0] | (p[1] << 8)); }
std::uint32_t le32(const std::uint8_t* p) {
    // Each byte is widened to unsigned before its shift, because shifting a byte of 0x80 or more
    // by 24 in a signed int would reach the sign bit.
    return static_cast<std::uint32_t>(p[0]) | static_cast<std::uint32_t>(p[1]) << 8 |
           static_cast<std::uint32_t>(p[2]) << 16 | static_cast<std::uint32_t>(p[3]) << 24;
}

void put16(std::vector<std::uint8_t>& out, std::uint32_t v) {
    out.push_back(static_cast<std::uint8_t>(v));
    out.push_back(static_cast<std::uint8_t>(v >> 8));
}
// Low half first, which makes the order little-endian whatever the machine's own: 0x12345678 is
// written as 78 56 34 12.
void put32(std::vector<std::uint8_t>& out, std::uint32_t v) {
    put16(out, v & 0xFFFF);
    put16(out, v >> 16);
}
// Copies exactly four characters without the terminator, so the tag must have at least four; "fmt
// " needs its trailing space.
void putTag(std::vector<std::uint8_t>& out, const char* tag) { out.insert(out.end(), tag, tag + 4); }

constexpr std::uint32_t FormatPcm = 1;
constexpr std::uint32_t FormatFloat = 3;
constexpr std::uint32_t FormatExtensible = 0xFFFE;

// Walks the RIFF chunks to find the format and the samples, then converts the samples to floats.
// Chunks with other names are stepped over, and when a name comes twice the later chunk counts.
Audio readWav(const std::string& path) {
    const std::vector<std::uint8_t> bytes = readBytes(path);
    const std::size_t size = bytes.size();
    if (size < 12 || std::memcmp(bytes.data(), "RIFF", 4) != 0 || std::memcmp(bytes.data() + 8, "WAVE", 4) != 0) {
        fail(ExitUsage, "'" + path + "' is not a WAV file");
    }
    std::uint32_t format = 0, channels = 0, rate = 0, bits = 0;
    const std::uint8_t* data = nullptr;
    std::size_t dataSize = 0;
    // Starts behind the 12-byte RIFF header. A chunk needs its 8 bytes of name and size to be
    // looked at, so a few stray bytes at the end of the file finish the walk.
    for (std::size_t at = 12; at + 8 <= size;) {
        const std::uint32_t chunkSize = le32(&bytes[at + 4]);
        const std::size_t body = at + 8;
        // The size in the file is cut to the bytes that are really there. A data chunk that claims
        // 1000 bytes with 600 left is read as 600, and no later read leaves the buffer.
        const std::size_t available = std::min<std::size_t>(chunkSize, size - body);
        // The fields read below reach up to byte 16 of the chunk. A shorter fmt chunk is passed
        // over, which leaves channels at 0 and ends in the failure after the loop.
        if (std::memcmp(&bytes[at], "fmt ", 4) == 0 && available >= 16) {
            format = le16(&bytes[body]);
            channels = le16(&bytes[body + 2]);
            rate = le32(&bytes[body + 4]);
            bits = le16(&bytes[body + 14]);
            // The sub-format GUID starts with the plain format code.
            if (format == FormatExtensible && available >= 26) format = le16(&bytes[body + 24]);
        } else if (std::memcmp(&bytes[at], "data", 4) == 0) {
            // Points into bytes, which therefore has to live until the samples are converted.
            data = &bytes[body];
            dataSize = available;
        }
        // RIFF pads chunks of odd length to an even one, and the pad byte is not in the size: a
        // body of 5 bytes moves on by 6. Without this the next name would be read one byte early.
        at = body + available + (available & 1);
    }
    // Zero channels would divide by zero in the count below and in Audio::frames.
    if (!data || channels == 0 || rate == 0) fail(ExitUsage, "'" + path + "' has no fmt or data chunk");
    // Tested after the extensible code has been replaced by the plain one, so both ways of writing
    // a format pass here.
    const bool isFloat = format == FormatFloat && bits == 32;
    const bool isPcm = format == FormatPcm && (bits == 16 || bits == 24 || bits == 32);
    if (!isFloat && !isPcm) fail(ExitUsage, "'" + path + "': only 16, 24 or 32-bit PCM and 32-bit float WAV are read");

    Audio audio;
    audio.rate = static_cast<int>(rate);
    audio.channels = static_cast<int>(channels);
    const std::size_t width = bits / 8;
    // Rounds down to whole samples, then to whole frames. For 24-bit stereo, 22 bytes give 22 / 3
    // = 7 samples, 7 / 2 = 3 frames and so 6 samples; the rest is dropped.
    const std::size_t count = dataSize / width / channels * channels;
    audio.samples.resize(count);
    for (std::size_t i = 0; i < count; ++i) {
        const std::uint8_t* p = data + i * width;
        if (isFloat) {
            // The bits are copied, not converted, so NaNs and signed zeros arrive as the file
            // holds them.
            const std::uint32_t word = le32(p);
            std::memcpy(&audio.samples[i], &word, sizeof word);
        } else if (bits == 16) {
            // The cast to int16_t restores the sign. The range is -1.0 (from -32768) to just under
            // 1.0 (32767 / 32768).
            audio.samples[i] = static_cast<float>(static_cast<std::int16_t>(le16(p))) / 32768.0f;
        } else {
            // 24 and 32-bit PCM: the sample in the top bits of a signed word.
            const std::uint32_t word = bits == 24 ? static_cast<std::uint32_t>(p[0]) << 8 |
                                                        static_cast<std::uint32_t>(p[1]) << 16 |
                                                        static_cast<std::uint32_t>(p[2]) << 24
                                                  : le32(p);
            // Dividing by 2^31 fits both widths because 24-bit samples were moved up by 8 bits:
            // the bytes 00 00 40 become 0x40000000, which is 0.5. The division is done in double
            // and rounded to float once.
            const double scaled = static_cast<double>(static_cast<std::int32_t>(word)) / 2147483648.0;
            audio.samples[i] = static_cast<float>(scaled);
        }
    }
    return audio;
}

// Raw files carry no header, so the caller supplies the channels (at least 1, as they divide here)
// and the rate.
Audio readRaw(const std::string& path, int channels, int rate) {
    const std::vector<std::uint8_t> bytes = readBytes(path);
    Audio audio;
    audio.rate = rate;
    audio.channels = channels;
    const auto width = static_cast<std::size_t>(channels);
    // Here width counts channels, not bytes. 30 bytes of stereo are 7 whole floats, cut to 6,
    // which is 3 frames.
    const std::size_t count = bytes.size() / 4 / width * width;
    audio.samples.resize(count);
    for (std::size_t i = 0; i < count; ++i) {
        const std::uint32_t word = le32(&bytes[4 * i]);
        std::memcpy(&audio.samples[i], &word, sizeof word);
    }
    return audio;
}

// The name alone decides how a file is read. For a WAV file the raw channels and rate are ignored,
// and its header counts.
Audio readAudio(const std::string& path, int rawChannels, int rawRate) {
    return endsWithWav(path) ? readWav(path) : readRaw(path, rawChannels, rawRate);
}

void writeAudio(const std::string& path, const Audio& audio) {
    // The samples are serialised first because both kinds of file hold the same bytes; a WAV file
    // only puts its header in front.
    std::vector<std::uint8_t> samples;
    samples.reserve(audio.samples.size() * 4);
    for (float x : audio.samples) {
        std::uint32_t word;
        std::memcpy(&word, &x, sizeof word);
        put32(samples, word);
    }
    if (!endsWithWav(path)) {
        writeBytes(path, samples);
        return;
    }
    const auto channels = static_cast<std::uint32_t>(audio.channels);
    const auto dataSize = static_cast<std::uint32_t>(samples.size());
    std::vector<std::uint8_t> out;
    putTag(out, "RIFF");
    // Counts everything after this field: "WAVE", then the fmt, fact and data chunks, each with
    // its 8-byte head. 100 stereo frames are 800 data bytes, so 850 stands here and the file has
    // 858. A change to any chunk below must be carried into this sum.
    put32(out, 4 + (8 + 18) + (8 + 4) + (8 + dataSize));
    putTag(out, "WAVE");
    putTag(out, "fmt ");
    // 18 is the 16 bytes of plain fields plus the 2-byte extension size written last, as a format
    // other than PCM has it.
    put32(out, 18);
    put16(out, FormatFloat);
    put16(out, channels);
    put32(out, static_cast<std::uint32_t>(audio.rate));
    // Bytes per second, then bytes per frame; the 4 is the size of one float sample.
    put32(out, static_cast<std::uint32_t>(audio.rate) * channels * 4);
    put16(out, channels * 4);
    put16(out, 32);
    put16(out, 0);  // no extension
    putTag(out, "fact");
    put32(out, 4);
    put32(out, static_cast<std::uint32_t>(audio.frames()));
    putTag(out, "data");
    put32(out, dataSize);
    out.insert(out.end(), samples.begin(), samples.end());
    writeBytes(path, out);
}

// ---------------------------------------------------------------------------
// JSON output. The plug-in's texts are Windows-1252 bytes.

std::string jsonString(const std::string& bytes) {
    std::string out = "\"";
    for (char b : bytes) {
        // As a plain char a byte above 0x7F may be negative and would pass the control-character
        // test below.
        const auto byte = static_cast<unsigned char>(b);
        if (b == '"' || b == '\\') {
            out += '\\';
            out += b;
        } else if (byte < 0x20) {
            char escape[8];
            std::snprintf(escape, sizeof escape, "\\u%04x", static_cast<unsigned>(byte));
            out += escape;
        } else {
            morvane::host::appendWindows1252AsUtf8(out, byte);
        }
    }
    return out + "\"";
}

std::string jsonFloat(float x) {
    // JSON has no spelling for NaN or infinity.
    if (!std::isfinite(x)) return "null";
    char text[32];
    // Nine significant digits are enough to get the same float back when the text is parsed.
    std::snprintf(text, sizeof text, "%.9g", static_cast<double>(x));
    return text;
}

// The host's own words and exit code for what went wrong in the host.
[[noreturn]] void fail(const HostError& error, const std::string& path) {
    // Each call to fail throws, so no case runs into the next. Only the overrun leaves the switch,
    // to be reported in the error's own words, which name the opcode and the bound.
    switch (error.fault()) {
    case HostError::Fault::LoadRefused:
        fail(ExitLoadRefused, "LoadLibrary refused '" + path + "' (error " + error.detail() + ")");
    case HostError::Fault::NoEntry:
        fail(ExitNoEffect, "'" + path + "' exports neither VSTPluginMain nor main");
    case HostError::Fault::NoEffect:
        fail(ExitNoEffect, "the plug-in gave no effect");
    case HostError::Fault::NotAnEffect:
        fail(ExitNoEffect, "the plug-in gave a descriptor without the VST magic");
    case HostError::Fault::TextOverrun:
        break;
    }
    fail(ExitTextOverrun, error.what());
}

// Builds the whole JSON text before printing it, so a text that breaks its bound throws with
// nothing of the object on stdout.
void printInfo(Plugin& plugin) {
    const AEffect& e = plugin.effect();
    std::string out = "{\n";
    // Every text of the plug-in passes through here, which checks it against its bound and then
    // escapes it.
    auto text = [&](std::int32_t opcode, std::int32_t index, std::size_t bound) {
        return jsonString(plugin.text(opcode, index, bound));
    };
    out += "  \"effect\": " + text(morvane::effGetEffectName, 0, morvane::EffectNameBytes) + ",\n";
    out += "  \"product\": " + text(morvane::effGetProductString, 0, morvane::ProductStringBytes) + ",\n";
    out += "  \"vendor\": " + text(morvane::effGetVendorString, 0, morvane::VendorStringBytes) + ",\n";
    out += "  \"vendorVersion\": " + std::to_string(plugin.dispatch(morvane::effGetVendorVersion)) + ",\n";
    out += "  \"category\": " + std::to_string(plugin.dispatch(morvane::effGetPlugCategory)) + ",\n";
    out += "  \"vstVersion\": " + std::to_string(plugin.dispatch(morvane::effGetVstVersion)) + ",\n";
    // Printed as unsigned, since an identifier with its top bit set would otherwise come out
    // negative.
    out += "  \"uniqueId\": " + std::to_string(static_cast<std::uint32_t>(e.uniqueID)) + ",\n";
    out += "  \"version\": " + std::to_string(e.version) + ",\n";
    out += "  \"inputs\": " + std::to_string(e.numInputs) + ",\n";
    out += "  \"outputs\": " + std::to_string(e.numOutputs) + ",\n";
    out += "  \"flags\": " + std::to_string(e.flags) + ",\n";
    out += std::string("  \"canMono\": ") + ((e.flags & morvane::effFlagsCanMono) ? "true" : "false") + ",\n";
    out += std::string("  \"canReplacing\": ") + ((e.flags & morvane::effFlagsCanReplacing) ? "true" : "false") + ",\n";
    out += "  \"programs\": " + std::to_string(e.numPrograms) + ",\n";
    out += "  \"programNames\": [";
    for (int k = 0; k < e.numPrograms; ++k) {
        out += (k ? ", " : "") + text(morvane::effGetProgramNameIndexed, k, morvane::ProgramNameBytes);
    }
    out += "],\n  \"parameters\": [";
    for (int i = 0; i < e.numParams; ++i) {
        out += i ? ",\n" : "\n";
        out += "    {\"index\": " + std::to_string(i);
        out += ", \"name\": " + text(morvane::effGetParamName, i, morvane::ParameterTextBytes);
        out += ", \"display\": " + text(morvane::effGetParamDisplay, i, morvane::ParameterTextBytes);
        out += ", \"label\": " + text(morvane::effGetParamLabel, i, morvane::ParameterTextBytes);
        out += ", \"value\": " + jsonFloat(plugin.parameter(i)) + "}";
    }
    // With no parameters the bracket closes at once, giving "[]".
    out += e.numParams ? "\n  ]\n}\n" : "]\n}\n";
    std::fputs(out.c_str(), stdout);
}

// The x87 unit rounds every long double operation to the precision set in
// its control word. Windows starts every thread at 53 bits (32 and 64-bit),
// and hosts built with Microsoft's compiler keep that; programs built with
// mingw-w64, this one included, start at 64. A host is copied here, so the
// plug-in is loaded and run at the host's precision.
void setX87Precision(int bits) {
    unsigned short control = 0;
    __asm__ volatile("fnstcw %0" : "=m"(control));
    // Only the two precision bits change, so the rounding mode and exception masks stay: 0x037F
    // becomes 0x027F for 53 bits. The control word belongs to the calling thread.
    control = static_cast<unsigned short>((control & ~0x300u) | (bits == 64 ? 0x300u : 0x200u));
    __asm__ volatile("fldcw %0" : : "m"(control));
}

// Defaults of 0 or below mean that the option was not given; the code that uses each one puts the
// real value in its place.
struct Options {
    std::string plugin;
    bool info = false;
    std::string input;
    std::string output;
    std::string reference;
    double tolerance = -1.0;  // below 0: report only
    int rate = 0;             // 0: the input's rate
    int channels = 0;         // of a raw input; 0: the plug-in's inputs
    int block = 512;
    int program = -1;
    int x87Bits = 53;  // precision of x87 arithmetic while the plug-in runs
};

// Runs the input through the effect. A mono input feeds every effect input;
// input channels beyond the effect's are left out.
Audio render(Plugin& plugin, const Audio& input, const Options& options) {
    const AEffect& e = plugin.effect();
    if (e.numOutputs < 1) fail(ExitUsage, "the effect has no audio output");
    // The effect hears --rate when it is given and the input's rate otherwise. The samples
    // themselves are not resampled.
    plugin.switchOn(static_cast<float>(options.rate > 0 ? options.rate : input.rate), options.block);
    if (options.program >= 0 && options.program >= e.numPrograms) {
        fail(ExitUsage, "--program " + std::to_string(options.program) + ": the effect has " +
                            std::to_string(e.numPrograms) + " program(s)");
    }
    // Without --program the value is -1, which passes the check above and selects program 0 here.
    if (e.numPrograms > 0) plugin.dispatch(morvane::effSetProgram, 0, std::max(options.program, 0));
    plugin.startProcessing();

    Audio result;
    result.rate = input.rate;
    result.channels = e.numOutputs;
    const std::size_t frames = input.frames();
    // Sized in advance because Plugin::render writes through a bare pointer. The output is as long
    // as the input, so a tail that rings on past it is not rendered.
    result.samples.resize(frames * static_cast<std::size_t>(e.numOutputs));
    plugin.render(input.samples.data(), frames, static_cast<std::size_t>(input.channels), result.samples.data(), frames,
                  static_cast<std::size_t>(options.block), [](std::size_t) {});
    return result;
}

// Prints the largest sample difference from the reference; NaN against a
// number, or a different length or channel count, counts as infinite.
bool compare(const Audio& output, const Audio& reference, double tolerance) {
    double largest = 0.0;
    std::size_t at = 0, differing = 0;
    bool shapeDiffers = output.channels != reference.channels || output.samples.size() != reference.samples.size();
    if (!shapeDiffers) {
        for (std::size_t i = 0; i < output.samples.size(); ++i) {
            const float a = output.samples[i];
            const float b = reference.samples[i];
            std::uint32_t wa, wb;
            std::memcpy(&wa, &a, 4);
            std::memcpy(&wb, &b, 4);
            // Compares bits, so equal NaNs count as the same, while +0 and -0 count as differing
            // even though their difference is 0.
            if (wa == wb) continue;
            ++differing;
            const double d = std::isnan(a) || std::isnan(b) ? INFINITY : std::fabs(static_cast<double>(a) - b);
            // The second condition records the first differing sample even when its difference is
            // 0, so the report names a sample that does differ.
            if (d > largest || differing == 1) {
                largest = d;
                at = i;
            }
        }
    }
    if (shapeDiffers) {
        std::printf("largest difference: inf (output %d channel(s) x %zu frames, reference %d x %zu)\n",
                    output.channels, output.frames(), reference.channels, reference.frames());
        largest = INFINITY;
    } else if (differing == 0) {
        std::printf("largest difference: 0 (bit-identical, %zu samples)\n", output.samples.size());
    } else {
        const auto channels = static_cast<std::size_t>(output.channels);
        // Turns the sample's index into its place: index 7 in stereo is frame 3, channel 1.
        std::printf("largest difference: %.9g (frame %zu, channel %zu; %zu of %zu samples differ)\n", largest,
                    at / channels, at % channels, differing, output.samples.size());
    }
    // Without a tolerance the comparison only reports and always passes, even when the shapes
    // differ.
    return tolerance < 0.0 || largest <= tolerance;
}

int number(const char* text, const char* what) {
    char* end = nullptr;
    const long v = std::strtol(text, &end, 10);
    // Refuses empty text, trailing characters ("512x") and negative numbers. A number too large
    // for long is clamped by strtol to its maximum, which is above the limit too.
    if (!*text || *end || v < 0 || v > 100000000) fail(ExitUsage, std::string(what) + ": not a count: " + text);
    return static_cast<int>(v);
}

Options parse(int argc, char** argv) {
    Options o;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        // Advances the loop's own i through the reference, so the value is not parsed again as an
        // argument. It takes the next argument even when that begins with a dash.
        auto value = [&]() -> const char* {
            if (i + 1 >= argc) fail(ExitUsage, a + " needs a value");
            return argv[++i];
        };
        if (a == "--info")
            o.info = true;
        else if (a == "-i" || a == "--input")
            o.input = value();
        else if (a == "-o" || a == "--output")
            o.output = value();
        else if (a == "--reference")
            o.reference = value();
        else if (a == "--tolerance") {
            const char* t = value();
            char* end = nullptr;
            o.tolerance = std::strtod(t, &end);
            // Written as a negated comparison so that "nan", which strtod accepts, is refused
            // along with negative numbers.
            if (!*t || *end || !(o.tolerance >= 0.0)) fail(ExitUsage, std::string("--tolerance: not a bound: ") + t);
        } else if (a == "--rate")
            o.rate = number(value(), "--rate");
        else if (a == "--channels")
            o.channels = number(value(), "--channels");
        else if (a == "--block")
            o.block = number(value(), "--block");
        else if (a == "--program")
            o.program = number(value(), "--program");
        else if (a == "--host-version")
            hostVersion = number(value(), "--host-version");
        else if (a == "--x87-precision") {
            o.x87Bits = number(value(), "--x87-precision");
            if (o.x87Bits != 53 && o.x87Bits != 64) fail(ExitUsage, "--x87-precision: 53 or 64");
        } else if (!a.empty() && a[0] == '-')
            fail(ExitUsage, "unknown option " + a);
        else if (o.plugin.empty())
            o.plugin = a;
        else
            fail(ExitUsage, "one plug-in only: " + a);
    }
    if (o.plugin.empty()) fail(ExitUsage, "usage: morvane-host PLUGIN.dll [--info] [-i IN -o OUT] [--reference REF]");
    // The render loop steps by this number and would never end at 0, which number() lets through.
    if (o.block < 1) fail(ExitUsage, "--block must be at least 1");
    if (!o.reference.empty() && o.input.empty()) fail(ExitUsage, "--reference needs an --input to render");
    return o;
}

// Loads the plug-in, shows it and renders through it as the options ask.
int runPlugin(const Options& options) {
    // Lives until this function returns or throws; its destructor then stops and closes the
    // effect, so no path below has to.
    Plugin plugin(options.plugin, &hostCallback);
    std::fprintf(stderr, "morvane-host: loaded '%s'\n", options.plugin.c_str());
    if (options.info) printInfo(plugin);
    if (options.input.empty()) return 0;

    // An effect without inputs still gets one channel, so that a raw file can be split into
    // frames.
    const int rawChannels = options.channels > 0 ? options.channels : std::max(plugin.effect().numInputs, 1);
    const Audio input = readAudio(options.input, rawChannels, options.rate > 0 ? options.rate : 48000);
    if (input.frames() == 0) fail(ExitUsage, "'" + options.input + "' holds no audio");
    const Audio output = render(plugin, input, options);
    // Written before the comparison, so the file is there to look at when the result differs.
    if (!options.output.empty()) writeAudio(options.output, output);
    std::printf("rendered %zu frames, %d channel(s), %d Hz\n", output.frames(), output.channels, output.rate);
    if (options.reference.empty()) return 0;
    // A raw reference is read in the shape of the output. A WAV reference brings its own channel
    // count, which compare checks.
    const Audio reference = readAudio(options.reference, output.channels, output.rate);
    return compare(output, reference, options.tolerance) ? 0 : ExitDiffers;
}

int run(int argc, char** argv) {
    const Options options = parse(argc, argv);
    // Has to come before the plug-in is loaded, so that its start-up code already runs at this
    // precision.
    setX87Precision(options.x87Bits);
    try {
        return runPlugin(options);
    } catch (const HostError& error) {
        // Replaces the library's error with a Failure that names the plug-in's path; it is thrown
        // from inside the handler and caught in main.
        fail(error, options.plugin);
    }
}

}  // namespace

int main(int argc, char** argv) {
    try {
        return run(argc, argv);
    } catch (const Failure& failure) {
        // Puts what was already printed ahead of the message when both streams go to the same
        // place.
        std::fflush(stdout);
        std::fprintf(stderr, "morvane-host: %s\n", failure.text.c_str());
        return failure.code;
    } catch (const std::exception& error) {
        // Other errors of the C++ library, such as running out of memory, end here with the usage
        // code.
        std::fflush(stdout);
        std::fprintf(stderr, "morvane-host: %s\n", error.what());
        return ExitUsage;
    }
}
