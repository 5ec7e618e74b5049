// plugin/ is the design as any plug-in format meets it: the format-neutral
// effect object (here), the library's kept design and bank, and the program
// bank file. Each format's adapter (formats/) sits on top; nothing here
// knows one.
//
// The effect as a host sees it, in no plug-in format's terms: identity,
// channel layout, parameters and programs, and the audio loops with the
// output stage. A format adapter (formats/vst2/vst_adapter.cpp) turns a host's
// calls into these operations. Each EffectObject owns its own Design (modules, registers,
// operation list) and its programs, so instances never share mutable state
// and may process on different threads at once.
//
// Threads: the host's parameter thread(s) call the parameter, program and
// text operations while its audio thread calls render/renderAdding.
// Parameter and program values are single relaxed atomic words; module
// settings and switches are written through the modules' own atomic stores.
// Whatever else must change the audio thread's state (a module reset, a new
// sample rate while playing) is posted and done by the audio thread at the
// start of its next callback. A restart at a new rate needs new delay lines:
// the thread that asks for it makes them, the audio thread only swaps them
// in and hands the old ones back to be freed elsewhere. Program names are
// read and written whole by a sequence count, without a lock.
//
// A resume runs its restart at once when no callback is running, as a host
// that keeps to the rules always has it. One that arrives during a callback
// (a host switching on from another thread while it processes) is posted
// like a rate change; a callback that finds a resume restarting the effect
// gives silence rather than wait.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "design/design.h"
#include "engine/block_engine.h"
#include "modules/signal_math.h"
#include "plugin/program_bank.h"
#include "values/parameter_info.h"

namespace morvane {

class DelayModule;
class OutModule;

// How the audio callbacks run the list: a block at a time, or frame by
// frame (the reference walk, kept for comparison). Both give the same samples.
enum class EngineMode : std::uint8_t { Block, Frame };

inline constexpr std::size_t ProgramNameSize = 24;  // 23 characters and the terminator

struct Program {
    std::vector<float> values;  // one per parameter
    // Only the effect's name functions touch these two, byte by byte
    // atomically; `nameVersion` is odd while a name is being written.
    char name[ProgramNameSize] = {};
    std::uint32_t nameVersion = 0;
};
using ProgramTable = std::vector<Program>;

class EffectObject {
public:
    // Takes a loaded design. Sets the channel mode and stereoInput, creates
    // the programs and applies program 0. Program k takes the name and
    // values of `stored`[k] where there is one (a saved bank), else it is
    // "Default" with every parameter's loaded value. Throws only std::bad_alloc.
    // `designHash` tells saved states of this design from those of another
    // (the library passes a hash of the design file's bytes).
    explicit EffectObject(std::unique_ptr<Design> design, const std::vector<NamedProgram>& stored = {},
                          std::uint64_t designHash = 0);
    ~EffectObject();
    EffectObject(const EffectObject&) = delete;
    EffectObject& operator=(const EffectObject&) = delete;

    Design& design() { return *design_; }
    const Design& design() const { return *design_; }
    const DesignHeader& header() const { return design_->header; }
    const ProgramTable& programs() const { return programs_; }

    // Inputs x 16 + outputs, both as bytes: 0x11, 0x12, 0x21, 0x22 play.
    std::uint8_t channelMode() const { return channelMode_; }
    std::int32_t parameterCount() const { return static_cast<std::int32_t>(design_->parameters.size()); }
    std::int32_t programCount() const { return static_cast<std::int32_t>(programs_.size()); }
    std::int32_t currentProgram() const { return currentProgram_.load(std::memory_order_relaxed); }

    // Identity. Texts are cut to fit `size` bytes, terminator included.
    void getEffectName(char* text, std::size_t size) const;
    void getProductName(char* text, std::size_t size) const;
    void getVendorName(char* text, std::size_t size) const;

    // The host's rate and largest block, kept as given (44100 and 1024
    // until it says). While on, a rate other than the running one takes
    // effect at the start of the next audio callback, as a resume at that
    // rate would, over delay lines made here; while off the next resume
    // reads it. A resume sizes the block engine's chunk to the largest
    // block (at most LargestChunk frames; longer calls run in chunks).
    void setSampleRate(float sampleRate);
    float sampleRate() const { return hostRate_.load(std::memory_order_relaxed); }
    static constexpr std::int32_t LargestChunk = 4096;
    void setBlockSize(std::int32_t frames) { blockSize_.store(frames, std::memory_order_relaxed); }
    std::int32_t blockSize() const { return blockSize_.load(std::memory_order_relaxed); }

    // The host switching the effect on: stores the rate (truncated) and
    // resets every module in order. Without an argument, at the host's rate.
    // Throws only std::bad_alloc (for its small record; a delay line that
    // cannot be had is reported and left out, as at load).
    void resume() { resume(sampleRate()); }
    void resume(float sampleRate);
    // The host switching the effect off.
    void suspend();
    // Every module's state cleared at the running rate, parameters kept: for
    // a format whose host asks it of the audio thread between two callbacks.
    // Allocates nothing unless a delay's line no longer fits its setting.
    void clearState();

    // Out-of-range indexes are ignored (getParameter answers 0, the texts
    // are empty).
    void setParameter(std::int32_t index, float value);
    float getParameter(std::int32_t index) const;
    void getParameterName(std::int32_t index, char* text, std::size_t size) const;
    void getParameterLabel(std::int32_t index, char* text, std::size_t size) const;
    void getParameterDisplay(std::int32_t index, char* text, std::size_t size) const;
    // Null text: true and nothing changes. Unparsable text: false, the
    // incompatible-value box shown, and the parameter keeps its value.
    bool setParameterFromText(std::int32_t index, const char* text);
    // The same entry without a word: what came of it is for the format to
    // show (VST 2 shows its message box on Unparsable).
    enum class TextEntry : std::uint8_t { Set, NoText, Unparsable, NoParameter };
    TextEntry enterParameterText(std::int32_t index, const char* text);
    // Range, default and unit as numbers, or the list of entries, of the
    // parameter; its default is its value once program 0 was applied at
    // creation. An empty description outside the table.
    ParameterInfo parameterInfo(std::int32_t index) const;
    // A value that is not the current one, for formats that ask about any:
    // its number (as parameterInfo counts), the value a number means, the
    // display text it would show, and the value typed text gives, quietly
    // (false when the text is no number). The number and text conversions
    // build strings: not for the audio thread; valueOfNumber is.
    float numberOfValue(std::int32_t index, float value) const;
    float valueOfNumber(std::int32_t index, float number) const;
    std::string displayOfValue(std::int32_t index, float value) const;
    bool valueOfText(std::int32_t index, const char* text, float& value) const;

    // A module's setting (index 0..7) or switch (8..15) changed from
    // outside the parameters, for a tool auditioning a design edit: the
    // same word a parameter aimed at that slot writes, so it reaches the
    // next block and the audio thread takes any reset it posts. False, and
    // nothing changes, for no such module or slot, or a delay's line length
    // (a new line is made by a restart, never in a callback).
    bool setModuleValue(std::int32_t module, std::int32_t index, float value);

    // Parameters as numbers, for formats whose hosts hold a number per
    // parameter and echo back what they were told. A number published for
    // a parameter stands for the exact value behind it: the one last
    // published or set (while the value is still that one), or, failing
    // that, any program's as the effect was created (presets carry those);
    // any other number is typed entry of it. So a host that echoes our
    // default or a preset plays the design's own float, although the number
    // read back as text need not give it. setParameterNumber allocates and
    // locks nothing (the tables are made at creation); parameterNumber
    // converts through text: not for the audio thread. Creation and
    // loadState publish every parameter's number.
    void setParameterNumber(std::int32_t index, float number);
    float parameterNumber(std::int32_t index) const;
    // The value setParameterNumber would give, nothing changed.
    float valueOfParameterNumber(std::int32_t index, float number) const;

    // Numbers outside the program table are ignored. Without programs there
    // is no current program: parameters still apply, nothing stores a value.
    void setProgram(std::int32_t number);
    void setProgramName(const char* text);
    void getProgramName(char* text, std::size_t size) const;
    // Program `index` by its stored name; false outside the table.
    bool getProgramNameAt(std::int32_t index, char* text, std::size_t size) const;
    bool copyProgram(std::int32_t destination);

    // The current program's number and values, for a host to keep in its
    // session: versioned, and marked with the design's hash so that a state
    // saved by another design is refused.
    std::vector<std::uint8_t> saveState() const;
    // False, with nothing changed, for a state of another version or design,
    // of another size, or holding a value that is no number; else the
    // program becomes current and takes the values (not applied from its
    // stored ones first).
    bool loadState(const std::uint8_t* bytes, std::size_t size);
    std::uint64_t designHash() const { return designHash_; }

    // Audio callbacks: render writes, renderAdding adds into the buffers.
    // Inputs are only read; they may be the output buffers themselves.
    void render(const float* const* inputs, float* const* outputs, std::int32_t sampleFrames);
    void renderAdding(const float* const* inputs, float* const* outputs, std::int32_t sampleFrames);

    // Set before the audio thread runs, as tests and benchmarks do.
    void setEngineMode(EngineMode mode) { engineMode_.store(mode, std::memory_order_relaxed); }
    EngineMode engineMode() const { return engineMode_.load(std::memory_order_relaxed); }
    const BlockEngine& blockEngine() const { return block_; }

private:
    struct Restart;
    Restart* prepareRestart(std::uint32_t sampleRate, std::uint32_t resumes) const;
    void restart(Restart& restart);
    void sizeEngine();
    void retire(Restart* restart);
    void reclaim();
    bool enterCallback();
    void leaveCallback() { owner_.store(Owner::Nobody, std::memory_order_release); }
    void silence(float* const* outputs, std::int32_t sampleFrames) const;
    void runPostedWork();
    template <bool Accumulate>
    void processBlock(const float* const* inputs, float* const* outputs, std::int32_t sampleFrames);
    template <std::uint8_t Mode, bool Accumulate>
    void runFrames(const float* const* inputs, float* const* outputs, std::int32_t sampleFrames);
    template <std::uint8_t Mode, bool Accumulate>
    void runChunk(const float* const* inputs, float* const* outputs, std::int32_t start, std::int32_t frames);
    template <std::uint8_t Mode, bool Accumulate>
    void runChunks(const float* const* inputs, float* const* outputs, std::int32_t sampleFrames);
    template <std::uint8_t Mode, bool Accumulate>
    void run(const float* const* inputs, float* const* outputs, std::int32_t sampleFrames);
    Program* current();
    // Every parameter's current number published (creation and loadState do it).
    void publishParameterNumbers();

    std::unique_ptr<Design> design_;
    OutModule* out_ = nullptr;      // module 1 when it is an OUT module
    std::vector<Module*> posting_;  // the modules that may post a reset
    std::vector<DelayModule*> delays_;
    ProgramTable programs_;
    std::atomic<std::int32_t> currentProgram_{0};
    std::uint8_t channelMode_ = 0;
    std::atomic<bool> switchedOn_{false};
    std::atomic<float> hostRate_{44100.0f};
    std::atomic<std::int32_t> blockSize_{1024};
    BlockEngine block_;
    std::atomic<EngineMode> engineMode_{EngineMode::Block};
    std::uint64_t designHash_ = 0;
    std::vector<float> defaults_;  // each parameter's value at creation
    // The number last published or set per parameter and the value it
    // stood for; and each program's number and value at creation, program
    // by program.
    std::unique_ptr<std::atomic<float>[]> publishedNumber_;
    std::unique_ptr<std::atomic<float>[]> publishedValue_;
    std::vector<float> programNumbers_;
    std::vector<float> programValues_;
    // Who is running the modules' state: a callback or a resume's restart
    // claims it, so the two never overlap, and neither waits for the other.
    enum class Owner : std::uint8_t { Nobody, Callback, Resume };
    std::atomic<Owner> owner_{Owner::Nobody};
    // A restart for the next callback, and the ones it has done with (a
    // chain, pushed by the audio thread, taken whole and freed elsewhere).
    std::atomic<Restart*> posted_{nullptr};
    std::atomic<Restart*> retired_{nullptr};
    // Resumes asked for, and the count the running state has restarted
    // for (touched only by the owner): a posted rate equal to the running
    // one still restarts when a resume is owed.
    std::atomic<std::uint32_t> resumes_{0};
    std::uint32_t resumesDone_ = 0;
};

}  // namespace morvane
