// The CLAP interface as far as an audio effect with parameters and state
// meets it: our own declarations of the public C layout (CLAP 1.x, whose
// field orders and types are the ABI). The static_asserts pin the x86-64
// sizes and offsets the interface fixes, so a slip shows at compile time.
// Every number of the format lives here and nowhere else.
#pragma once

#include <cstddef>
#include <cstdint>

namespace morvane::clap {

// These plain structs are what a host and the plug-in library hand each other across the C
// boundary. A host starts at Entry, asks it for a PluginFactory by id, reads a PluginDescriptor
// and creates a Plugin, passing the Host it can be called back through. Further abilities come
// from getExtension, which answers a string id with a table such as PluginParams or PluginState,
// and a block of audio arrives as one Process. Both sides compile separately, so member order,
// widths and padding must not change.
struct Version {
    std::uint32_t major;
    std::uint32_t minor;
    std::uint32_t revision;
};
inline constexpr Version InterfaceVersion{1, 2, 2};

struct Host;
struct Plugin;

struct PluginDescriptor {
    Version version;
    const char* id;
    const char* name;
    const char* vendor;
    const char* url;
    const char* manualUrl;
    const char* supportUrl;
    const char* versionText;
    const char* description;
    const char* const* features;  // null-terminated
};

struct Plugin {
    const PluginDescriptor* desc;
    // Belongs to the plug-in: the adapter stores its Instance here and finds it again from the
    // Plugin pointer a callback receives.
    void* pluginData;
    bool (*init)(const Plugin*);
    void (*destroy)(const Plugin*);
    bool (*activate)(const Plugin*, double sampleRate, std::uint32_t minFrames, std::uint32_t maxFrames);
    void (*deactivate)(const Plugin*);
    bool (*startProcessing)(const Plugin*);
    void (*stopProcessing)(const Plugin*);
    void (*reset)(const Plugin*);
    // The word struct introduces Process, defined further down, into this namespace; without it
    // the name would be unknown here.
    std::int32_t (*process)(const Plugin*, const struct Process*);
    const void* (*getExtension)(const Plugin*, const char* id);
    void (*onMainThread)(const Plugin*);
};

struct Host {
    Version version;
    void* hostData;
    const char* name;
    const char* vendor;
    const char* url;
    const char* versionText;
    const void* (*getExtension)(const Host*, const char* id);
    void (*requestRestart)(const Host*);
    void (*requestProcess)(const Host*);
    void (*requestCallback)(const Host*);
};

struct PluginFactory {
    std::uint32_t (*getPluginCount)(const PluginFactory*);
    const PluginDescriptor* (*getPluginDescriptor)(const PluginFactory*, std::uint32_t index);
    const Plugin* (*createPlugin)(const PluginFactory*, const Host*, const char* pluginId);
};

struct Entry {
    Version version;
    bool (*init)(const char* pluginPath);
    void (*deinit)();
    const void* (*getFactory)(const char* factoryId);
};

inline constexpr const char* PluginFactoryId = "clap.plugin-factory";

// Events.
struct EventHeader {
    // Length of the whole event including this header, so a receiver can check it before reading a
    // larger body.
    std::uint32_t size;
    std::uint32_t time;
    // A type number has meaning only within its space, so both have to be compared.
    std::uint16_t spaceId;
    std::uint16_t type;
    std::uint32_t flags;
};
inline constexpr std::uint16_t CoreEventSpace = 0;
inline constexpr std::uint16_t EventParamValue = 5;
inline constexpr std::uint16_t EventParamMod = 6;

// The header has to stay first: an EventHeader pointer with the right space, type and size is cast
// to this struct.
struct EventParamValueBody {
    EventHeader header;
    std::uint32_t paramId;
    void* cookie;
    std::int32_t noteId;
    std::int16_t portIndex;
    std::int16_t channel;
    std::int16_t key;
    double value;
};

struct InputEvents {
    void* ctx;
    std::uint32_t (*size)(const InputEvents*);
    const EventHeader* (*get)(const InputEvents*, std::uint32_t index);
};
struct OutputEvents {
    void* ctx;
    bool (*tryPush)(const OutputEvents*, const EventHeader*);
};

// Samples come as one pointer per channel, in 32-bit or 64-bit form; the form not in use may be
// null.
struct AudioBuffer {
    float** data32;
    double** data64;
    std::uint32_t channelCount;
    std::uint32_t latency;
    std::uint64_t constantMask;
};

struct Process {
    std::int64_t steadyTime;
    std::uint32_t framesCount;
    const void* transport;
    const AudioBuffer* audioInputs;
    AudioBuffer* audioOutputs;
    std::uint32_t audioInputsCount;
    std::uint32_t audioOutputsCount;
    const InputEvents* inEvents;
    const OutputEvents* outEvents;
};

enum ProcessStatus : std::int32_t {
    ProcessError = 0,
    ProcessContinue = 1,
    ProcessContinueIfNotQuiet = 2,
    ProcessTail = 3,
    ProcessSleep = 4,
};

// Parameters.
inline constexpr const char* ParamsExtension = "clap.params";
// Flags are or-ed together: a stepped, automatable enum has 0x1 | 0x20 | 0x10000 = 0x10021.
inline constexpr std::uint32_t ParamIsStepped = 1u << 0;
inline constexpr std::uint32_t ParamIsAutomatable = 1u << 5;
inline constexpr std::uint32_t ParamIsEnum = 1u << 16;
// Both sizes include the terminating null and are part of the layout of the structs that embed
// them.
inline constexpr std::size_t NameSize = 256;
inline constexpr std::size_t PathSize = 1024;

// The caller owns this struct and getInfo fills it, with the texts copied into the arrays rather
// than pointed to.
struct ParamInfo {
    std::uint32_t id;
    std::uint32_t flags;
    void* cookie;
    char name[NameSize];
    char module[PathSize];
    double minValue;
    double maxValue;
    double defaultValue;
};

struct PluginParams {
    std::uint32_t (*count)(const Plugin*);
    bool (*getInfo)(const Plugin*, std::uint32_t index, ParamInfo*);
    bool (*getValue)(const Plugin*, std::uint32_t paramId, double* out);
    bool (*valueToText)(const Plugin*, std::uint32_t paramId, double value, char* out, std::uint32_t capacity);
    bool (*textToValue)(const Plugin*, std::uint32_t paramId, const char* text, double* out);
    void (*flush)(const Plugin*, const InputEvents*, const OutputEvents*);
};

// Audio ports.
inline constexpr const char* AudioPortsExtension = "clap.audio-ports";
inline constexpr std::uint32_t AudioPortIsMain = 1u << 0;
inline constexpr std::uint32_t InvalidId = 0xFFFFFFFFu;

struct AudioPortInfo {
    std::uint32_t id;
    char name[NameSize];
    std::uint32_t flags;
    std::uint32_t channelCount;
    const char* portType;
    std::uint32_t inPlacePair;
};

struct PluginAudioPorts {
    std::uint32_t (*count)(const Plugin*, bool isInput);
    bool (*get)(const Plugin*, std::uint32_t index, bool isInput, AudioPortInfo*);
};

// State.
inline constexpr const char* StateExtension = "clap.state";
struct OutputStream {
    void* ctx;
    // Returns the bytes taken, which may be fewer than size, so a writer has to loop.
    std::int64_t (*write)(const OutputStream*, const void* buffer, std::uint64_t size);
};
struct InputStream {
    void* ctx;
    // Returns the bytes delivered, 0 at the end and a negative number on failure.
    std::int64_t (*read)(const InputStream*, void* buffer, std::uint64_t size);
};
struct PluginState {
    bool (*save)(const Plugin*, const OutputStream*);
    bool (*load)(const Plugin*, const InputStream*);
};

// Latency and tail.
inline constexpr const char* LatencyExtension = "clap.latency";
struct PluginLatency {
    std::uint32_t (*get)(const Plugin*);
};
inline constexpr const char* TailExtension = "clap.tail";
struct PluginTail {
    std::uint32_t (*get)(const Plugin*);
};

// The host's log.
inline constexpr const char* LogExtension = "clap.log";
enum LogSeverity : std::int32_t { LogDebug = 0, LogInfo, LogWarning, LogError, LogFatal };
struct HostLog {
    void (*log)(const Host*, std::int32_t severity, const char* message);
};

#if defined(__x86_64__) || defined(_M_X64)
// Version takes 12 bytes and 4 of padding align the pointers: 16 + 3 * 8 = 40.
static_assert(sizeof(Entry) == 40);
static_assert(sizeof(PluginDescriptor) == 88 && offsetof(PluginDescriptor, id) == 16);
static_assert(offsetof(Plugin, init) == 16 && sizeof(Plugin) == 96);
static_assert(offsetof(Host, getExtension) == 56);
static_assert(sizeof(EventHeader) == 16);
// Two gaps matter here: paramId ends at 20 but the cookie pointer starts at 24, and key ends at 42
// but the double starts at 48.
static_assert(offsetof(EventParamValueBody, paramId) == 16 && offsetof(EventParamValueBody, cookie) == 24 &&
              offsetof(EventParamValueBody, noteId) == 32 && offsetof(EventParamValueBody, key) == 40 &&
              offsetof(EventParamValueBody, value) == 48 && sizeof(EventParamValueBody) == 56);
static_assert(sizeof(AudioBuffer) == 32);
static_assert(offsetof(Process, audioInputs) == 24 && offsetof(Process, audioInputsCount) == 40 &&
              offsetof(Process, inEvents) == 48 && offsetof(Process, outEvents) == 56);
// 4 + 4 + 8 bytes precede name; then 16 + 256 = 272, 272 + 1024 = 1296, and the three doubles end
// at 1320.
static_assert(offsetof(ParamInfo, name) == 16 && offsetof(ParamInfo, module) == 272 &&
              offsetof(ParamInfo, minValue) == 1296 && offsetof(ParamInfo, defaultValue) == 1312 &&
              sizeof(ParamInfo) == 1320);
// name runs from 4 to 260; channelCount ends at 268, so 4 bytes of padding put portType at 272.
static_assert(offsetof(AudioPortInfo, flags) == 260 && offsetof(AudioPortInfo, channelCount) == 264 &&
              offsetof(AudioPortInfo, portType) == 272 && offsetof(AudioPortInfo, inPlacePair) == 280 &&
              sizeof(AudioPortInfo) == 288);
#endif

}  // namespace morvane::clap
