// Our own description of the VST 2 binary interface: the descriptor a host
// receives, the callback signatures and the opcode numbers we answer. Only
// fixed-width types: opcode and index are 32 bits on every platform, value
// and result are pointer-sized (a `long` would be 32 bits on Win64).
#pragma once

#include <cstddef>
#include <cstdint>

// 32-bit x86 has several calling conventions and VST 2 callbacks use the C
// one, whatever the compiler's default; the types say so, so that a build
// with another default refuses to hand a host a mismatched pointer. x86-64
// has a single convention and warns about the attribute.
#if defined(__i386__)
#define MORVANE_VST_CALL __attribute__((__cdecl__))
#else
#define MORVANE_VST_CALL
#endif

namespace morvane {

struct AEffect;

using HostCallback = std::intptr_t(MORVANE_VST_CALL*)(AEffect* effect, std::int32_t opcode, std::int32_t index,
                                                      std::intptr_t value, void* ptr, float opt);
using DispatcherProc = HostCallback;
using ProcessProc = void(MORVANE_VST_CALL*)(AEffect* effect, float** inputs, float** outputs,
                                            std::int32_t sampleFrames);
using ProcessDoubleProc = void(MORVANE_VST_CALL*)(AEffect* effect, double** inputs, double** outputs,
                                                  std::int32_t sampleFrames);
using SetParameterProc = void(MORVANE_VST_CALL*)(AEffect* effect, std::int32_t index, float value);
using GetParameterProc = float(MORVANE_VST_CALL*)(AEffect* effect, std::int32_t index);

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

// The layout hosts were compiled against: natural alignment, so each
// pointer-sized field takes 8 bytes on x86-64 (Linux and Win64 alike) and 4
// on 32-bit Windows, where no padding follows magic or flags. Offsets are
// given as (64-bit, 32-bit).
static_assert(sizeof(void*) == 8 || sizeof(void*) == 4);
inline constexpr std::size_t offsetFor(std::size_t wide, std::size_t narrow) {
    return sizeof(void*) == 8 ? wide : narrow;
}
static_assert(offsetof(AEffect, magic) == offsetFor(0, 0));
static_assert(offsetof(AEffect, dispatcher) == offsetFor(8, 4));
static_assert(offsetof(AEffect, process) == offsetFor(16, 8));
static_assert(offsetof(AEffect, setParameter) == offsetFor(24, 12));
static_assert(offsetof(AEffect, getParameter) == offsetFor(32, 16));
static_assert(offsetof(AEffect, numPrograms) == offsetFor(40, 20));
static_assert(offsetof(AEffect, numParams) == offsetFor(44, 24));
static_assert(offsetof(AEffect, numInputs) == offsetFor(48, 28));
static_assert(offsetof(AEffect, numOutputs) == offsetFor(52, 32));
static_assert(offsetof(AEffect, flags) == offsetFor(56, 36));
static_assert(offsetof(AEffect, resvd1) == offsetFor(64, 40));
static_assert(offsetof(AEffect, resvd2) == offsetFor(72, 44));
static_assert(offsetof(AEffect, initialDelay) == offsetFor(80, 48));
static_assert(offsetof(AEffect, obsolete) == offsetFor(84, 52));
static_assert(offsetof(AEffect, ioRatio) == offsetFor(92, 60));
static_assert(offsetof(AEffect, object) == offsetFor(96, 64));
static_assert(offsetof(AEffect, user) == offsetFor(104, 68));
static_assert(offsetof(AEffect, uniqueID) == offsetFor(112, 72));
static_assert(offsetof(AEffect, version) == offsetFor(116, 76));
static_assert(offsetof(AEffect, processReplacing) == offsetFor(120, 80));
static_assert(offsetof(AEffect, processDoubleReplacing) == offsetFor(128, 84));
static_assert(offsetof(AEffect, future) == offsetFor(136, 88));
static_assert(sizeof(AEffect) == offsetFor(192, 144));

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
    effVendorSpecific = 50,
    effCanDo = 51,
    effGetTailSize = 52,
    effKeysRequired = 57,
    effGetVstVersion = 58,
    effStartProcess = 71,
    effStopProcess = 72,
    effSetProcessPrecision = 77,
};

// effVendorSpecific's `index` for our tools' setting and switch audition
// ('MvSV'); see the adapter.
inline constexpr std::int32_t ModuleValueTag = 0x4D765356;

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
