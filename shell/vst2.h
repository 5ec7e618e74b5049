// Our own description of the VST 2 binary interface: the descriptor a host
// receives, the callback signatures and the opcode numbers we answer. Only
// fixed-width types: opcode and index are 32 bits on every platform, value
// and result are pointer-sized (a `long` would be 32 bits on Win64).
#pragma once

#include <cstddef>
#include <cstdint>

namespace morvane {

struct AEffect;

using HostCallback = std::intptr_t (*)(AEffect* effect, std::int32_t opcode, std::int32_t index,
                                       std::intptr_t value, void* ptr, float opt);
using DispatcherProc = HostCallback;
using ProcessProc = void (*)(AEffect* effect, float** inputs, float** outputs, std::int32_t sampleFrames);
using ProcessDoubleProc = void (*)(AEffect* effect, double** inputs, double** outputs, std::int32_t sampleFrames);
using SetParameterProc = void (*)(AEffect* effect, std::int32_t index, float value);
using GetParameterProc = float (*)(AEffect* effect, std::int32_t index);

// 'VstP' read as a big-endian word.
inline constexpr std::int32_t EffectMagic = 0x56737450;

struct AEffect {
    std::int32_t magic;
    DispatcherProc dispatcher;
    ProcessProc process;  // accumulating
    SetParameterProc setParameter;
    GetParameterProc getParameter;
    std::int32_t numPrograms;
    std::int32_t numParams;
    std::int32_t numInputs;
    std::int32_t numOutputs;
    std::int32_t flags;
    std::intptr_t resvd1;  // the host's
    std::intptr_t resvd2;  // the host's
    std::int32_t initialDelay;
    std::int32_t obsolete[2];
    float ioRatio;
    void* object;  // ours: the effect behind this descriptor
    void* user;    // the host's
    std::int32_t uniqueID;
    std::int32_t version;
    ProcessProc processReplacing;
    ProcessDoubleProc processDoubleReplacing;
    char future[56];
};

// The layout hosts were compiled against (x86-64 Linux and Win64 alike).
static_assert(sizeof(void*) == 8, "the descriptor layout below is the 64-bit one");
static_assert(offsetof(AEffect, magic) == 0);
static_assert(offsetof(AEffect, dispatcher) == 8);
static_assert(offsetof(AEffect, process) == 16);
static_assert(offsetof(AEffect, setParameter) == 24);
static_assert(offsetof(AEffect, getParameter) == 32);
static_assert(offsetof(AEffect, numPrograms) == 40);
static_assert(offsetof(AEffect, numParams) == 44);
static_assert(offsetof(AEffect, numInputs) == 48);
static_assert(offsetof(AEffect, numOutputs) == 52);
static_assert(offsetof(AEffect, flags) == 56);
static_assert(offsetof(AEffect, resvd1) == 64);
static_assert(offsetof(AEffect, resvd2) == 72);
static_assert(offsetof(AEffect, initialDelay) == 80);
static_assert(offsetof(AEffect, obsolete) == 84);
static_assert(offsetof(AEffect, ioRatio) == 92);
static_assert(offsetof(AEffect, object) == 96);
static_assert(offsetof(AEffect, user) == 104);
static_assert(offsetof(AEffect, uniqueID) == 112);
static_assert(offsetof(AEffect, version) == 116);
static_assert(offsetof(AEffect, processReplacing) == 120);
static_assert(offsetof(AEffect, processDoubleReplacing) == 128);
static_assert(offsetof(AEffect, future) == 136);
static_assert(sizeof(AEffect) == 192);

// Descriptor flags.
inline constexpr std::int32_t effFlagsHasEditor = 1;
inline constexpr std::int32_t effFlagsCanMono = 8;
inline constexpr std::int32_t effFlagsCanReplacing = 16;
inline constexpr std::int32_t effFlagsProgramChunks = 32;
inline constexpr std::int32_t effFlagsIsSynth = 256;
inline constexpr std::int32_t effFlagsNoSoundInStop = 512;
inline constexpr std::int32_t effFlagsCanDoubleReplacing = 4096;

// Dispatcher opcodes (host to plug-in).
enum EffectOpcode : std::int32_t {
    effOpen = 0,
    effClose = 1,
    effSetProgram = 2,
    effGetProgram = 3,
    effSetProgramName = 4,
    effGetProgramName = 5,
    effGetParamLabel = 6,
    effGetParamDisplay = 7,
    effGetParamName = 8,
    effSetSampleRate = 10,
    effSetBlockSize = 11,
    effMainsChanged = 12,
    effIdentify = 22,
    effGetChunk = 23,
    effSetChunk = 24,
    effProcessEvents = 25,
    effCanBeAutomated = 26,
    effString2Parameter = 27,
    effGetProgramNameIndexed = 29,
    effCopyProgram = 30,
    effGetInputProperties = 33,
    effGetOutputProperties = 34,
    effGetPlugCategory = 35,
    effGetEffectName = 45,
    effGetVendorString = 47,
    effGetProductString = 48,
    effGetVendorVersion = 49,
    effCanDo = 51,
    effGetTailSize = 52,
    effKeysRequired = 57,
    effGetVstVersion = 58,
    effStartProcess = 71,
    effStopProcess = 72,
    effSetProcessPrecision = 77,
};

// Host callback opcodes (plug-in to host).
enum HostOpcode : std::int32_t {
    audioMasterAutomate = 0,
    audioMasterVersion = 1,
    audioMasterCurrentId = 2,
    audioMasterIdle = 3,
};

inline constexpr std::int32_t kPlugCategEffect = 1;

// Bytes we write into host text buffers, terminator included. The nominal
// 8 characters for parameter texts is too short for our 15-character names;
// hosts reserve far more and accept 24, so that is our documented bound.
inline constexpr std::size_t ParameterTextBytes = 24;
inline constexpr std::size_t ProgramNameBytes = 24;
inline constexpr std::size_t EffectNameBytes = 32;
inline constexpr std::size_t VendorStringBytes = 64;
inline constexpr std::size_t ProductStringBytes = 64;

}  // namespace morvane
