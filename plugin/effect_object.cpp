#include "plugin/effect_object.h"

#include <algorithm>
#include <atomic>
#include <bit>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>
#include <thread>

#if defined(__SSE__) || defined(_M_X64)
#include <xmmintrin.h>
#endif

#include "base/messages.h"
#include "base/relaxed.h"
#include "design/parameters.h"
#include "engine/executor.h"
#include "modules/module_classes.h"
#include "modules/output_stage.h"
#include "plugin/bounded_text.h"
#include "values/value_text.h"

namespace morvane {
namespace {

constexpr char DefaultProgramName[] = "Default";

// Program names, whole or not at all: a writer makes the version odd,
// stores the bytes and makes it even again; a reader retries until it read
// the bytes between two equal even versions. Only writers wait, for one
// another, and none of this runs on the audio thread.
void storeName(Program& program, const char* text) {
    std::atomic_ref<std::uint32_t> version(program.nameVersion);
    std::uint32_t seen = version.load(std::memory_order_relaxed);
    while ((seen & 1u) != 0 ||
           !version.compare_exchange_weak(seen, seen + 1, std::memory_order_acquire, std::memory_order_relaxed)) {
        if ((seen & 1u) != 0) {
            std::this_thread::yield();
            seen = version.load(std::memory_order_relaxed);
        }
    }
    char copy[ProgramNameSize] = {};
    copyHostText(copy, sizeof copy, text);
    for (std::size_t i = 0; i < ProgramNameSize; ++i) {
        std::atomic_ref<char>(program.name[i]).store(copy[i], std::memory_order_release);
    }
    version.store(seen + 2, std::memory_order_release);
}

void loadName(const Program& program, char (&text)[ProgramNameSize]) {
    std::atomic_ref<std::uint32_t> version(const_cast<std::uint32_t&>(program.nameVersion));
    for (;;) {
        const std::uint32_t before = version.load(std::memory_order_acquire);
        if ((before & 1u) != 0) {
            std::this_thread::yield();
            continue;
        }
        for (std::size_t i = 0; i < ProgramNameSize; ++i) {
            text[i] = std::atomic_ref<char>(const_cast<char&>(program.name[i])).load(std::memory_order_acquire);
        }
        if (version.load(std::memory_order_relaxed) == before) break;
    }
    text[ProgramNameSize - 1] = '\0';
}

// The host's rate truncated toward zero; anything a 32-bit count cannot
// hold (negative, NaN, huge) is clamped instead of converted.
std::uint32_t truncateRate(float rate) {
    if (!(rate >= 1.0f)) return 0;
    if (rate >= 4294967296.0f) return UINT32_MAX;
    return static_cast<std::uint32_t>(rate);
}

// A copy of what the display reads, taken word by word so that a
// concurrent setParameter never races with the text conversion.
Parameter shownParameter(const Parameter& p) {
    Parameter shown;
    shown.value = loadRelaxed(p.value);
    std::memcpy(shown.listBytes, p.listBytes, sizeof shown.listBytes);
    std::memcpy(shown.name, p.name, sizeof shown.name);
    shown.entries = p.entries;
    shown.mode = p.mode;
    shown.valueKind = p.valueKind;
    shown.invertMask = p.invertMask;
    shown.targetCount = p.targetCount;
    return shown;
}

}  // namespace

// A restart at one rate with a fresh line for each delay (in the order of
// delays_), made off the audio thread. Once run, it holds the lines it
// replaced, and whoever frees it frees those.
struct EffectObject::Restart {
    std::uint32_t sampleRate = 0;
    std::uint32_t resumes = 0;
    std::vector<DelayLine> lines;  // none: each delay keeps or makes its own (in hand, or at rate 0)
    Restart* next = nullptr;       // in the retired chain
};

EffectObject::EffectObject(std::unique_ptr<Design> design, const std::vector<NamedProgram>& stored,
                           std::uint64_t designHash)
    : design_(std::move(design)), designHash_(designHash) {
    const DesignHeader& h = design_->header;
    channelMode_ = static_cast<std::uint8_t>(static_cast<std::uint8_t>(h.inputCount << 4) |
                                             static_cast<std::uint8_t>(h.outputCount));
    design_->registers.stereoInput = h.inputCount == 2;
    out_ = dynamic_cast<OutModule*>(design_->module(1));
    for (std::size_t i = 0; i < design_->moduleCount(); ++i) {
        Module* module = design_->module(i);
        if (module && module->postsResets()) posting_.push_back(module);
        if (auto* delay = dynamic_cast<DelayModule*>(module)) delays_.push_back(delay);
    }
    block_.prepare(design_->registers, design_->operations);

    programs_.resize(h.programCount);
    for (std::size_t k = 0; k < programs_.size(); ++k) {
        Program& program = programs_[k];
        const NamedProgram* saved = k < stored.size() ? &stored[k] : nullptr;
        program.values.reserve(design_->parameters.size());
        for (std::size_t i = 0; i < design_->parameters.size(); ++i) {
            const auto& parameter = design_->parameters[i];
            const float loaded = parameter ? parameter->value : 0.0f;
            program.values.push_back(saved && i < saved->values.size() ? saved->values[i] : loaded);
        }
        storeName(program, saved ? saved->name.c_str() : DefaultProgramName);
    }
    const auto count = static_cast<std::size_t>(parameterCount());
    publishedNumber_ = std::make_unique<std::atomic<float>[]>(count);
    publishedValue_ = std::make_unique<std::atomic<float>[]>(count);
    programNumbers_.reserve(programs_.size() * count);
    programValues_.reserve(programs_.size() * count);
    for (const Program& program : programs_) {
        for (std::size_t i = 0; i < count; ++i) {
            programValues_.push_back(program.values[i]);
            programNumbers_.push_back(numberOfValue(static_cast<std::int32_t>(i), program.values[i]));
        }
    }
    setProgram(0);
    publishParameterNumbers();
    for (std::int32_t i = 0; i < parameterCount(); ++i) defaults_.push_back(getParameter(i));
}

void EffectObject::getEffectName(char* text, std::size_t size) const { copyHostText(text, size, header().effectName); }

void EffectObject::getProductName(char* text, std::size_t size) const {
    copyHostText(text, size, header().productName);
}

void EffectObject::getVendorName(char* text, std::size_t size) const { copyHostText(text, size, header().vendorName); }

EffectObject::~EffectObject() {
    delete posted_.load(std::memory_order_acquire);
    reclaim();
}

// With the state in hand, each delay keeps its line (cleared) or makes the
// one the rate needs, as a resume always has: a resume at the running rate
// allocates nothing and never holds two sets of lines. Only a resume that
// finds a callback running makes every line beforehand.
void EffectObject::resume(float sampleRate) {
    reclaim();
    const std::uint32_t rate = truncateRate(sampleRate);
    const std::uint32_t resumes = resumes_.fetch_add(1, std::memory_order_relaxed) + 1;
    Owner nobody = Owner::Nobody;
    if (owner_.compare_exchange_strong(nobody, Owner::Resume, std::memory_order_acquire, std::memory_order_relaxed)) {
        delete posted_.exchange(nullptr, std::memory_order_acquire);  // overtaken by this resume
        Restart inPlace;
        inPlace.sampleRate = rate;
        inPlace.resumes = resumes;
        restart(inPlace);
        sizeEngine();
        owner_.store(Owner::Nobody, std::memory_order_release);
    } else {
        std::unique_ptr<Restart> made(prepareRestart(rate, resumes));
        delete posted_.exchange(made.release(), std::memory_order_acq_rel);
    }
    switchedOn_.store(true, std::memory_order_relaxed);
}

// The engine's chunk is the host's largest block, within bounds: a call of
// more frames still runs in chunks, and a host announcing nothing sensible
// gets the default. Only with the state in hand, off the audio thread.
void EffectObject::sizeEngine() {
    std::int32_t frames = blockSize();
    if (frames < 1) frames = BlockEngine::DefaultCapacity;
    if (frames > LargestChunk) frames = LargestChunk;
    if (frames != block_.capacity()) block_.prepare(design_->registers, design_->operations, frames);
}

void EffectObject::suspend() { switchedOn_.store(false, std::memory_order_relaxed); }

void EffectObject::clearState() {
    if (!switchedOn_.load(std::memory_order_relaxed)) return;
    for (std::size_t i = 0; i < design_->moduleCount(); ++i) {
        Module* module = design_->module(i);
        if (!module) continue;
        module->takePostedReset();  // this reset covers it
        module->reset();
    }
}

void EffectObject::setSampleRate(float sampleRate) {
    hostRate_.store(sampleRate, std::memory_order_relaxed);
    if (!switchedOn_.load(std::memory_order_relaxed)) return;
    reclaim();
    // The audio thread alone changes the running rate while the effect is
    // on; the lines for the new one are made here.
    const std::uint32_t rate = truncateRate(sampleRate);
    if (rate == loadRelaxed(design_->registers.sampleRate) && !posted_.load(std::memory_order_relaxed)) return;
    std::unique_ptr<Restart> made(prepareRestart(rate, resumes_.load(std::memory_order_relaxed)));
    delete posted_.exchange(made.release(), std::memory_order_acq_rel);
}

EffectObject::Restart* EffectObject::prepareRestart(std::uint32_t sampleRate, std::uint32_t resumes) const {
    auto made = std::make_unique<Restart>();
    made->sampleRate = sampleRate;
    made->resumes = resumes;
    if (sampleRate != 0) {
        made->lines.reserve(delays_.size());
        for (const DelayModule* delay : delays_) made->lines.push_back(delay->makeLine(sampleRate));
    }
    return made.release();
}

// Whoever owns the state: every module reset in order, the delays over the
// lines made for them, if any (so that the audio thread allocates and frees
// nothing here).
void EffectObject::restart(Restart& restart) {
    resumesDone_ = restart.resumes;
    storeRelaxed(design_->registers.sampleRate, restart.sampleRate);
    std::size_t line = 0;
    for (std::size_t i = 0; i < design_->moduleCount(); ++i) {
        Module* module = design_->module(i);
        if (!module) continue;
        module->takePostedReset();  // this reset covers it
        if (line < restart.lines.size() && module == delays_[line]) {
            delays_[line]->reset(restart.lines[line]);
            ++line;
        } else {
            module->reset();
        }
    }
}

// The audio thread's one pusher loop: a reclaim takes the whole chain, so
// the head it compares can never come back.
void EffectObject::retire(Restart* restart) {
    restart->next = retired_.load(std::memory_order_relaxed);
    while (
        !retired_.compare_exchange_weak(restart->next, restart, std::memory_order_release, std::memory_order_relaxed)) {
    }
}

void EffectObject::reclaim() {
    Restart* restart = retired_.exchange(nullptr, std::memory_order_acquire);
    while (restart) {
        Restart* const next = restart->next;
        delete restart;
        restart = next;
    }
}

bool EffectObject::enterCallback() {
    Owner nobody = Owner::Nobody;
    return owner_.compare_exchange_strong(nobody, Owner::Callback, std::memory_order_acquire,
                                          std::memory_order_relaxed);
}

// On the audio thread, before the block: what the other threads asked of it.
// A posted restart runs when its rate differs from the running one or a
// resume is owed; either way its record goes back to be freed elsewhere.
void EffectObject::runPostedWork() {
    if (posted_.load(std::memory_order_relaxed) != nullptr) {
        if (Restart* posted = posted_.exchange(nullptr, std::memory_order_acq_rel)) {
            const bool due =
                posted->resumes != resumesDone_ || posted->sampleRate != loadRelaxed(design_->registers.sampleRate);
            if (due) restart(*posted);
            retire(posted);
            if (due) return;
        }
    }
    for (Module* module : posting_) {
        if (module->takePostedReset()) module->reset();
    }
}

Program* EffectObject::current() {
    const std::int32_t number = currentProgram();
    if (number < 0 || number >= programCount()) return nullptr;
    return &programs_[static_cast<std::size_t>(number)];
}

void EffectObject::setParameter(std::int32_t index, float value) {
    if (index < 0 || index >= parameterCount()) return;
    Parameter* parameter = design_->parameters[static_cast<std::size_t>(index)].get();
    if (!parameter) return;
    storeRelaxed(parameter->value, value);
    if (Program* program = current()) storeRelaxed(program->values[static_cast<std::size_t>(index)], value);
    applyParameter(*parameter);
}

float EffectObject::getParameter(std::int32_t index) const {
    if (index < 0 || index >= parameterCount()) return 0.0f;
    const Parameter* parameter = design_->parameters[static_cast<std::size_t>(index)].get();
    return parameter ? loadRelaxed(parameter->value) : 0.0f;
}

void EffectObject::getParameterName(std::int32_t index, char* text, std::size_t size) const {
    const Parameter* parameter =
        index >= 0 && index < parameterCount() ? design_->parameters[static_cast<std::size_t>(index)].get() : nullptr;
    copyHostText(text, size, parameter ? parameter->name : "");
}

void EffectObject::getParameterLabel(std::int32_t, char* text, std::size_t size) const {
    // Units are part of the display text.
    copyHostText(text, size, " ");
}

void EffectObject::getParameterDisplay(std::int32_t index, char* text, std::size_t size) const {
    const Parameter* parameter =
        index >= 0 && index < parameterCount() ? design_->parameters[static_cast<std::size_t>(index)].get() : nullptr;
    if (!parameter) {
        copyHostText(text, size, "");
        return;
    }
    const std::string shown = parameterDisplayText(shownParameter(*parameter));
    copyHostText(text, size, shown.c_str());
}

bool EffectObject::setParameterFromText(std::int32_t index, const char* text) {
    switch (enterParameterText(index, text)) {
    case TextEntry::Set:
    case TextEntry::NoText:
        return true;
    case TextEntry::Unparsable:
        ShowMessage(IncompatibleValueText, MessageStyleOk);
        return false;
    case TextEntry::NoParameter:
        break;
    }
    return false;
}

EffectObject::TextEntry EffectObject::enterParameterText(std::int32_t index, const char* text) {
    if (!text) return TextEntry::NoText;
    if (index < 0 || index >= parameterCount()) return TextEntry::NoParameter;
    const Parameter* parameter = design_->parameters[static_cast<std::size_t>(index)].get();
    if (!parameter) return TextEntry::NoParameter;
    const TypedValue typed = readValue(text, parameter->valueKind);
    if (!typed.parsed) return TextEntry::Unparsable;
    setParameter(index, typed.value);
    return TextEntry::Set;
}

ParameterInfo EffectObject::parameterInfo(std::int32_t index) const {
    if (index < 0 || index >= parameterCount()) return {};
    const Parameter* parameter = design_->parameters[static_cast<std::size_t>(index)].get();
    if (!parameter) return {};
    Parameter loaded = shownParameter(*parameter);
    loaded.value = defaults_[static_cast<std::size_t>(index)];
    return describeParameter(loaded);
}

float EffectObject::numberOfValue(std::int32_t index, float value) const {
    if (index < 0 || index >= parameterCount() || !design_->parameters[static_cast<std::size_t>(index)]) return 0.0f;
    return morvane::numberOfValue(*design_->parameters[static_cast<std::size_t>(index)], value);
}

float EffectObject::valueOfNumber(std::int32_t index, float number) const {
    if (index < 0 || index >= parameterCount() || !design_->parameters[static_cast<std::size_t>(index)]) return 0.0f;
    return morvane::valueOfNumber(*design_->parameters[static_cast<std::size_t>(index)], number);
}

std::string EffectObject::displayOfValue(std::int32_t index, float value) const {
    if (index < 0 || index >= parameterCount() || !design_->parameters[static_cast<std::size_t>(index)]) return {};
    Parameter shown = shownParameter(*design_->parameters[static_cast<std::size_t>(index)]);
    shown.value = value;
    return parameterDisplayText(shown);
}

bool EffectObject::valueOfText(std::int32_t index, const char* text, float& value) const {
    if (!text || index < 0 || index >= parameterCount() || !design_->parameters[static_cast<std::size_t>(index)]) {
        return false;
    }
    const TypedValue typed = readValue(text, design_->parameters[static_cast<std::size_t>(index)]->valueKind);
    if (typed.parsed) value = typed.value;
    return typed.parsed;
}

bool EffectObject::setModuleValue(std::int32_t module, std::int32_t index, float value) {
    if (module < 0 || index < 0 || index > 15) return false;
    Module* target = design_->module(static_cast<std::size_t>(module));
    if (!target) return false;
    if (index == 7 && dynamic_cast<DelayModule*>(target)) return false;  // sizes the line
    target->setValue(index, value);
    return true;
}

void EffectObject::setParameterNumber(std::int32_t index, float number) {
    if (index < 0 || index >= parameterCount()) return;
    const auto i = static_cast<std::size_t>(index);
    if (number == publishedNumber_[i].load(std::memory_order_relaxed) &&
        getParameter(index) == publishedValue_[i].load(std::memory_order_relaxed)) {
        return;  // our own number echoed: the value stays
    }
    setParameter(index, valueOfParameterNumber(index, number));
    publishedNumber_[i].store(number, std::memory_order_relaxed);
    publishedValue_[i].store(getParameter(index), std::memory_order_relaxed);
}

float EffectObject::valueOfParameterNumber(std::int32_t index, float number) const {
    if (index < 0 || index >= parameterCount()) return 0.0f;
    const auto i = static_cast<std::size_t>(index);
    const float current = getParameter(index);
    if (number == publishedNumber_[i].load(std::memory_order_relaxed) &&
        current == publishedValue_[i].load(std::memory_order_relaxed)) {
        return current;
    }
    const auto count = static_cast<std::size_t>(parameterCount());
    for (std::size_t at = i; at < programNumbers_.size(); at += count) {
        if (programNumbers_[at] == number) return programValues_[at];
    }
    return valueOfNumber(index, number);
}

float EffectObject::parameterNumber(std::int32_t index) const {
    if (index < 0 || index >= parameterCount()) return 0.0f;
    const auto i = static_cast<std::size_t>(index);
    const float value = getParameter(index);
    return value == publishedValue_[i].load(std::memory_order_relaxed)
               ? publishedNumber_[i].load(std::memory_order_relaxed)
               : numberOfValue(index, value);
}

void EffectObject::publishParameterNumbers() {
    for (std::int32_t index = 0; index < parameterCount(); ++index) {
        const auto i = static_cast<std::size_t>(index);
        const float value = getParameter(index);
        publishedNumber_[i].store(numberOfValue(index, value), std::memory_order_relaxed);
        publishedValue_[i].store(value, std::memory_order_relaxed);
    }
}

void EffectObject::setProgram(std::int32_t number) {
    if (number < 0 || number >= programCount()) return;
    currentProgram_.store(number, std::memory_order_relaxed);
    const Program& program = programs_[static_cast<std::size_t>(number)];
    for (std::int32_t i = 0; i < parameterCount(); ++i) {
        setParameter(i, loadRelaxed(program.values[static_cast<std::size_t>(i)]));
    }
}

void EffectObject::setProgramName(const char* text) {
    if (Program* program = current()) storeName(*program, text);
}

void EffectObject::getProgramName(char* text, std::size_t size) const {
    const std::int32_t number = currentProgram();
    if (number < 0 || number >= programCount()) {
        copyHostText(text, size, "");
        return;
    }
    char name[ProgramNameSize];
    loadName(programs_[static_cast<std::size_t>(number)], name);
    if (std::strcmp(name, DefaultProgramName) == 0) {
        char numbered[ProgramNameSize + 16];
        std::snprintf(numbered, sizeof numbered, "%s %d", name, static_cast<int>(number + 1));
        copyHostText(text, size, numbered);
    } else {
        copyHostText(text, size, name);
    }
}

bool EffectObject::getProgramNameAt(std::int32_t index, char* text, std::size_t size) const {
    if (index < 0 || index >= programCount()) return false;
    char name[ProgramNameSize];
    loadName(programs_[static_cast<std::size_t>(index)], name);
    copyHostText(text, size, name);
    return true;
}

bool EffectObject::copyProgram(std::int32_t destination) {
    const Program* source = current();
    if (!source || destination < 0 || destination >= programCount()) return false;
    Program& target = programs_[static_cast<std::size_t>(destination)];
    if (&target == source) return true;
    char name[ProgramNameSize];
    loadName(*source, name);
    storeName(target, name);
    for (std::size_t i = 0; i < target.values.size(); ++i)
        storeRelaxed(target.values[i], loadRelaxed(source->values[i]));
    return true;
}

namespace {

// A saved state: "MVST", the version, the design's hash, the program number
// and the parameter count, then each value's bits; all little-endian.
constexpr std::uint8_t StateMagic[4] = {'M', 'V', 'S', 'T'};
constexpr std::uint32_t StateVersion = 1;
constexpr std::size_t StateHeaderBytes = 4 + 4 + 8 + 4 + 4;

void putWord(std::vector<std::uint8_t>& bytes, std::uint64_t word, int count) {
    for (int i = 0; i < count; ++i) bytes.push_back(static_cast<std::uint8_t>(word >> (8 * i)));
}

std::uint64_t wordAt(const std::uint8_t* bytes, int count) {
    std::uint64_t word = 0;
    for (int i = 0; i < count; ++i) word |= static_cast<std::uint64_t>(bytes[i]) << (8 * i);
    return word;
}

}  // namespace

std::vector<std::uint8_t> EffectObject::saveState() const {
    std::vector<std::uint8_t> bytes(StateMagic, StateMagic + 4);
    putWord(bytes, StateVersion, 4);
    putWord(bytes, designHash_, 8);
    putWord(bytes, static_cast<std::uint32_t>(currentProgram()), 4);
    putWord(bytes, static_cast<std::uint32_t>(parameterCount()), 4);
    for (std::int32_t i = 0; i < parameterCount(); ++i)
        putWord(bytes, std::bit_cast<std::uint32_t>(getParameter(i)), 4);
    return bytes;
}

bool EffectObject::loadState(const std::uint8_t* bytes, std::size_t size) {
    if (!bytes || size < StateHeaderBytes || std::memcmp(bytes, StateMagic, 4) != 0) return false;
    if (wordAt(bytes + 4, 4) != StateVersion || wordAt(bytes + 8, 8) != designHash_) return false;
    const auto number = static_cast<std::int32_t>(static_cast<std::uint32_t>(wordAt(bytes + 16, 4)));
    const std::uint64_t count = wordAt(bytes + 20, 4);
    if (count != static_cast<std::uint64_t>(parameterCount()) || size != StateHeaderBytes + 4 * count) return false;
    // With no programs the number is the one saved, "none".
    if (programCount() > 0 ? number < 0 || number >= programCount() : number != currentProgram()) return false;
    std::vector<float> values(count);
    for (std::size_t i = 0; i < count; ++i) {
        values[i] = std::bit_cast<float>(static_cast<std::uint32_t>(wordAt(bytes + StateHeaderBytes + 4 * i, 4)));
        if (!std::isfinite(values[i])) return false;
    }
    currentProgram_.store(number, std::memory_order_relaxed);
    for (std::int32_t i = 0; i < parameterCount(); ++i) setParameter(i, values[static_cast<std::size_t>(i)]);
    publishParameterNumbers();
    return true;
}

// One loop per channel layout, the layout decided once per call. Out of
// line: the block engine's call carries none of its state.
template <std::uint8_t Mode, bool Accumulate>
[[gnu::noinline]] void EffectObject::runFrames(const float* const* inputs, float* const* outputs,
                                               std::int32_t sampleFrames) {
    constexpr bool twoInputs = (Mode >> 4) == 2;
    constexpr bool twoOutputs = (Mode & 0x0f) == 2;
    EngineRegisters& r = design_->registers;
    const OperationList& list = design_->operations;
    OutModule* const out = out_;
    const float* const inLeft = inputs[0];
    const float* const inRight = twoInputs ? inputs[1] : nullptr;
    float* const outLeft = outputs[0];
    float* const outRight = twoOutputs ? outputs[1] : nullptr;

    for (std::int32_t i = 0; i < sampleFrames; ++i) {
        // Inputs are read before any output is written: hosts may hand the
        // same buffer for both.
        r.outputLeft = 0.0f;
        if constexpr (twoOutputs) r.outputRight = 0.0f;
        r.inputLeft = inLeft[i];
        if constexpr (twoInputs) r.inputRight = inRight[i];

        runOperations(r, list);

        if constexpr (Mode == 0x12) {
            if (r.stereoSignal) {
                emitSample<Accumulate>(outLeft[i], OutputStage(out, r.outputLeft));
                emitSample<Accumulate>(outRight[i], OutputStage(out, r.outputRight));
            } else {
                const float y = OutputStage(out, r.outputLeft);
                r.outputLeft = y;
                emitSample<Accumulate>(outLeft[i], y);
                emitSample<Accumulate>(outRight[i], y);
            }
        } else if constexpr (twoOutputs) {
            emitSample<Accumulate>(outLeft[i], OutputStage(out, r.outputLeft));
            emitSample<Accumulate>(outRight[i], OutputStage(out, r.outputRight));
        } else {
            emitSample<Accumulate>(outLeft[i], OutputStage(out, r.outputLeft));
        }
    }
}

// The block engine over frames [start, start + frames), a chunk of at most
// the arena's frames (the host's largest block), its sums through the output
// stage. The whole chunk of input is read before its output is written:
// hosts may hand the same buffer for both.
template <std::uint8_t Mode, bool Accumulate>
inline void EffectObject::runChunk(const float* const* inputs, float* const* outputs, std::int32_t start,
                                   std::int32_t frames) {
    constexpr bool twoInputs = (Mode >> 4) == 2;
    constexpr bool twoOutputs = (Mode & 0x0f) == 2;
    block_.run(inputs[0] + start, twoInputs ? inputs[1] + start : nullptr, frames);
    float* const outRight = twoOutputs ? outputs[1] + start : nullptr;
    outputStageBlock<Mode, Accumulate>(out_, block_.left(), block_.right(), outputs[0] + start, outRight, frames,
                                       design_->registers);
}

// A call longer than the chunk, chunk by chunk. Out of line, so that the
// usual call, one chunk, carries none of its loop state.
template <std::uint8_t Mode, bool Accumulate>
[[gnu::noinline]] void EffectObject::runChunks(const float* const* inputs, float* const* outputs,
                                               std::int32_t sampleFrames) {
    const std::int32_t chunk = block_.capacity();
    for (std::int32_t start = 0; start < sampleFrames; start += chunk)
        runChunk<Mode, Accumulate>(inputs, outputs, start, sampleFrames - start < chunk ? sampleFrames - start : chunk);
}

template <std::uint8_t Mode, bool Accumulate>
void EffectObject::run(const float* const* inputs, float* const* outputs, std::int32_t sampleFrames) {
    if (engineMode() == EngineMode::Frame) [[unlikely]] {
        runFrames<Mode, Accumulate>(inputs, outputs, sampleFrames);
    } else if (sampleFrames > block_.capacity()) [[unlikely]] {
        runChunks<Mode, Accumulate>(inputs, outputs, sampleFrames);
    } else {
        runChunk<Mode, Accumulate>(inputs, outputs, 0, sampleFrames);
    }
}

// The layout made once, from the design; each layout checks the channels
// it reads and writes, no more.
template <bool Accumulate>
void EffectObject::processBlock(const float* const* inputs, float* const* outputs, std::int32_t sampleFrames) {
    if (sampleFrames <= 0 || !inputs || !outputs || !inputs[0] || !outputs[0]) return;
    switch (channelMode_) {
    case 0x11:
        run<0x11, Accumulate>(inputs, outputs, sampleFrames);
        break;
    case 0x12:
        if (outputs[1]) run<0x12, Accumulate>(inputs, outputs, sampleFrames);
        break;
    case 0x21:
        if (inputs[1]) run<0x21, Accumulate>(inputs, outputs, sampleFrames);
        break;
    case 0x22:
        if (inputs[1] && outputs[1]) run<0x22, Accumulate>(inputs, outputs, sampleFrames);
        break;
    default:
        break;
    }
}

namespace {

// A decaying tail sinks into subnormal numbers, which the x86 vector unit
// handles many times slower than normal ones; a silent tail would then cost
// more than loud music. The callbacks flush them to zero (inputs and
// results) and give the host its own floating-point mode back on return.
class FlushSubnormals {
public:
#if defined(__SSE__) || defined(_M_X64)
    FlushSubnormals() : hostMode_(_mm_getcsr()) { _mm_setcsr(hostMode_ | FlushToZero | DenormalsAreZero); }
    ~FlushSubnormals() { _mm_setcsr(hostMode_); }

private:
    static constexpr unsigned FlushToZero = 0x8000;
    static constexpr unsigned DenormalsAreZero = 0x0040;
    unsigned hostMode_;
#endif
};

}  // namespace

// Posted work runs before the floating-point mode changes, so that a new
// rate gives the coefficients a resume would; most calls find none, told
// without a call. A callback that finds the
// state taken (a resume restarting it, or another callback) leaves it alone
// and gives silence.
void EffectObject::render(const float* const* inputs, float* const* outputs, std::int32_t sampleFrames) {
    if (!enterCallback()) {
        silence(outputs, sampleFrames);
        return;
    }
    if (posted_.load(std::memory_order_relaxed) != nullptr || !posting_.empty()) runPostedWork();
    {
        [[maybe_unused]] const FlushSubnormals flush{};
        processBlock<false>(inputs, outputs, sampleFrames);
    }
    leaveCallback();
}

void EffectObject::renderAdding(const float* const* inputs, float* const* outputs, std::int32_t sampleFrames) {
    if (!enterCallback()) return;
    if (posted_.load(std::memory_order_relaxed) != nullptr || !posting_.empty()) runPostedWork();
    {
        [[maybe_unused]] const FlushSubnormals flush{};
        processBlock<true>(inputs, outputs, sampleFrames);
    }
    leaveCallback();
}

void EffectObject::silence(float* const* outputs, std::int32_t sampleFrames) const {
    const int outputCount = channelMode_ & 0x0f;
    if (sampleFrames <= 0 || !outputs || outputCount < 1 || outputCount > 2) return;
    for (int c = 0; c < outputCount; ++c) {
        if (outputs[c]) std::fill(outputs[c], outputs[c] + sampleFrames, 0.0f);
    }
}

}  // namespace morvane
