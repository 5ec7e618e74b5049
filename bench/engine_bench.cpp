// What a frame costs: processReplacing over every example design and a large
// design at the block sizes hosts use (16 to 64 frames, and 512), chains of
// 5 to 63 modules at two block sizes; the echo and auto-wah examples against
// their hand-fused loops and, when the build found faust, against the C++ it
// generates from the same networks; many instances of one design called in
// turn, as a session's tracks are; the worst block over 10^5 calls against
// the median, so that a periodic spike shows; and a decaying tail against
// steady noise. After the usual console output the
// program prints a Markdown summary (medians when repetitions are asked
// for), with how closely the generated networks follow the engine's samples.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <bit>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#if defined(__SSE__) || defined(_M_X64)
#include <xmmintrin.h>
#endif

#include "tests/kit/designs.h"
#include "bench/fused_autowah.h"
#include "bench/fused_echo.h"
#include "bench/scaling_designs.h"
#include "engine/executor.h"
#include "modules/module_classes.h"
#include "modules/output_stage.h"
#include "modules/signal_math.h"
#include "plugin/effect_object.h"

#if defined(MORVANE_FAUST)
#include "autowah_dsp.h"
#include "autowah_ordered_dsp.h"
#include "echo_dsp.h"
#endif

#ifndef MORVANE_EXAMPLE_DESIGNS
// Fallback for a build that does not set the path; main hands the macro to designFilesIn and
// repeats it in the message it prints when no design turns up.
#define MORVANE_EXAMPLE_DESIGNS ""
#endif

namespace morvane::bench {
namespace {

constexpr double HostRate = 48000.0;
// 65536 frames, a multiple of each block size used here, so blocks of 16, 32, 64 or 512 frames use
// the whole ring before it starts over. A block must not be longer than this.
constexpr std::size_t NoiseFrames = 1 << 16;  // a ring the blocks slide through
constexpr std::int32_t InstanceBlock = 128;
constexpr int InstanceCounts[] = {1, 8, 64, 256};
constexpr std::int32_t WorstCaseBlock = 64;
// At 64 frames a call this is 6.4 million frames, a little over two minutes of audio at 48 kHz, so
// even a spike that comes seconds apart falls into the sample.
constexpr int WorstCaseCalls = 100000;

// Noise for up to two input channels, shared by every benchmark.
struct InputRing {
    InputRing() : left(NoiseFrames), right(NoiseFrames) {
        Noise noise;
        noise.fill(left.data(), left.size(), 0.5f);
        noise.fill(right.data(), right.size(), 0.5f);
    }
    std::vector<float> left, right;
};

const InputRing& inputRing() {
    // Filled on the first call and then shared read-only. The constructors of Buffers and
    // TrackBuffers make that call, so the cost of filling the ring falls outside the timed loops.
    static const InputRing ring;
    return ring;
}

// Host-style buffers: the input pointers move through the ring, the outputs
// are one block each.
class Buffers {
public:
    // Ends by calling advance(), so inputs() is valid before the first block and callers process
    // first and advance afterwards. outputs_ points into this object's own vectors; a copied
    // Buffers would still write into the vectors of its source.
    explicit Buffers(std::int32_t block) : block_(block), outLeft_(block), outRight_(block) {
        outputs_[0] = outLeft_.data();
        outputs_[1] = outRight_.data();
        advance();
    }

    // Hands out the block at offset_ and then works out the next offset, going back to 0 when
    // another whole block would not fit. With 512 frames the last block starts at 65024; the next
    // offset, 65536, has no room for a block and becomes 0.
    void advance() {
        const InputRing& ring = inputRing();
        // The const_cast only satisfies the float** signature of the callback. The ring is shared
        // by all benchmarks, so code under test must not write to its inputs: it would change the
        // signal of whatever runs later.
        inputs_[0] = const_cast<float*>(ring.left.data()) + offset_;
        inputs_[1] = const_cast<float*>(ring.right.data()) + offset_;
        offset_ += static_cast<std::size_t>(block_);
        if (offset_ + static_cast<std::size_t>(block_) > NoiseFrames) offset_ = 0;
    }

    float** inputs() { return inputs_; }
    float** outputs() { return outputs_; }

private:
    std::int32_t block_;
    std::size_t offset_ = 0;
    std::vector<float> outLeft_, outRight_;
    float* inputs_[2] = {};
    float* outputs_[2] = {};
};

// CPU time per frame (shown in seconds with a prefix, e.g. "25.1ns") and the
// real-time factor: seconds of 48 kHz audio rendered per second of CPU.
void setFrameCounters(benchmark::State& state, std::int32_t block) {
    const double frames = static_cast<double>(block);
    // The library multiplies the count by the iterations and divides by the CPU time; kInvert
    // turns frames per second into seconds per frame. A 64-frame block that takes 1.6 us gives 40
    // million frames per second, shown as 25 ns.
    state.counters["frame_time"] =
        benchmark::Counter(frames, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
    // Not inverted, so larger is faster: 64 frames are 1.333 ms of audio, and rendering them in
    // 1.6 us gives a factor of about 833.
    state.counters["rtf_48k"] = benchmark::Counter(frames / HostRate, benchmark::Counter::kIsIterationInvariantRate);
}

// `block`: the largest block, announced as a host announces it before
// switching the effect on (0: none).
std::unique_ptr<EffectObject> playingEffect(const std::vector<std::uint8_t>& bytes,
                                            EngineMode mode = EngineMode::Block, std::int32_t block = 0) {
    // Gives null when the bytes do not load, which each caller has to test. On success the effect
    // owns the design, and callers reach it through effect->design().
    std::unique_ptr<Design> design = loadBytes(bytes);
    if (!design) return nullptr;
    auto effect = std::make_unique<EffectObject>(std::move(design));
    // Mode and block size are set before resume, so the effect already has both when it is
    // switched on. With block 0 setBlockSize is not called at all.
    effect->setEngineMode(mode);
    if (block > 0) effect->setBlockSize(block);
    effect->resume(static_cast<float>(HostRate));
    return effect;
}

// One second of audio before timing, so delay lines hold signal and caches
// are warm.
template <typename Process>
void warmUp(Buffers& buffers, std::int32_t block, Process&& process) {
    // Runs whole blocks until at least 48000 frames are done: 750 blocks of 64 frames, or 94
    // blocks of 512, which make 48128. The position in the ring carries over into the timed loop.
    for (std::int32_t done = 0; done < static_cast<std::int32_t>(HostRate); done += block) {
        process();
        buffers.advance();
    }
}

void engineBenchmark(benchmark::State& state, const std::vector<std::uint8_t>& bytes, std::int32_t block,
                     EngineMode mode) {
    // Loading, resuming and warming up all happen before the loop over state, the only part that
    // is timed.
    std::unique_ptr<EffectObject> effect = playingEffect(bytes, mode, block);
    if (!effect) {
        state.SkipWithError("the design does not load");
        return;
    }
    Buffers buffers(block);
    // Asks for the buffer pointers on each call, because advance() changes where the inputs point
    // between blocks.
    auto process = [&] { effect->render(buffers.inputs(), buffers.outputs(), block); };
    warmUp(buffers, block, process);
    for (auto _ : state) {
        process();
        // Makes the last output sample count as used, so the compiler cannot drop the work that
        // produces it.
        benchmark::DoNotOptimize(buffers.outputs()[0][block - 1]);
        buffers.advance();
    }
    setFrameCounters(state, block);
    state.counters["modules"] = static_cast<double>(effect->design().moduleCount());
    // operationCount counts single entries, three to an operation, so 60 entries are reported as
    // 20 triples. The summary divides time by this figure for the chains.
    state.counters["triples"] = effect->design().registers.operationCount / 3;
}

// A hand-fused loop or a generated network: anything that processes one
// input into one output, made from the playing design it stands for.
template <typename Make>
void standInBenchmark(benchmark::State& state, const std::vector<std::uint8_t>& bytes, std::int32_t block, Make make) {
    // The engine renders nothing in this benchmark. The effect is loaded and resumed only so that
    // make can read a design in its playing state, and it stays alive until the timing is over.
    std::unique_ptr<EffectObject> effect = playingEffect(bytes);
    // A design that does not load and a design that make refuses both end as an empty function, so
    // the single test below covers the two cases with one message.
    auto process = effect ? make(effect->design()) : nullptr;
    if (!process) {
        state.SkipWithError("the design is not the shape the stand-in is written for");
        return;
    }
    Buffers buffers(block);
    auto run = [&] { process(buffers.inputs()[0], buffers.outputs()[0], block); };
    warmUp(buffers, block, run);
    for (auto _ : state) {
        run();
        benchmark::DoNotOptimize(buffers.outputs()[0][block - 1]);
        buffers.advance();
    }
    setFrameCounters(state, block);
    state.counters["modules"] = static_cast<double>(effect->design().moduleCount());
}

using Process = std::function<void(const float*, float*, std::int32_t)>;

Process fusedEcho(const Design& design, FusedEcho::Form form) {
    // The shape is tested before construction, and an empty function tells the caller that this
    // design cannot be measured this way.
    if (!FusedEcho::fits(design)) return nullptr;
    // Held by shared_ptr because std::function needs a callable it can copy. Copies of the
    // returned function therefore share one delay state; separate tracks need separate calls of
    // this function.
    auto fused = std::make_shared<FusedEcho>(design);
    return [fused, form](const float* in, float* out, std::int32_t n) { fused->process(in, out, n, form); };
}

Process fusedAutowah(const Design& design) {
    if (!FusedAutowah::fits(design)) return nullptr;
    auto fused = std::make_shared<FusedAutowah>(design);
    return [fused](const float* in, float* out, std::int32_t n) { fused->process(in, out, n); };
}

// How closely a generated network follows the engine.
struct Agreement {
    std::string network;
    // Stays 0 when no comparison took place, because the design did not load or the network
    // refused it; the summary then prints a row of zeros.
    std::int64_t frames = 0;
    // Samples whose bits differ, a stricter test than comparing values: +0 and -0 count as
    // different although they add nothing to maxDifference.
    std::int64_t differing = 0;
    // Largest absolute difference of two samples, in sample units and not in decibels or relative
    // to the signal.
    double maxDifference = 0.0;
};

#if defined(MORVANE_FAUST)
// A generated network set to what the engine derived from the design, run
// in the callbacks' floating-point mode like the engine and the fused loops.
template <typename Dsp, typename Configure>
Process generated(const Design& design, Configure configure) {
    auto dsp = std::make_shared<Dsp>();
    // init puts a generated network's controls at their defaults, so it has to come before
    // configure; called later it would undo the settings taken from the design.
    dsp->init(static_cast<int>(HostRate));
    auto ui = std::make_shared<faust::UI>();
    dsp->buildUserInterface(ui.get());
    // configure returns false for a design the network cannot represent, and the empty function
    // passes that on to the caller.
    if (!configure(design, *ui)) return nullptr;
    return [dsp, ui](const float* in, float* out, std::int32_t n) {
        const unsigned saved = _mm_getcsr();
        // Switches on the two subnormal bits of the SSE control register: bit 15 flushes subnormal
        // results to zero and bit 6 reads subnormal operands as zero. All other bits keep the
        // thread's values.
        _mm_setcsr(saved | 0x8040u);
        float* inputs[1] = {const_cast<float*>(in)};
        float* outputs[1] = {out};
        dsp->compute(n, inputs, outputs);
        // The old mode has to come back after each call. The raw tail benchmark measures in the
        // thread's own mode, and a leftover setting would remove the very slowdown it is there to
        // show.
        _mm_setcsr(saved);
    };
}

Process generatedEcho(const Design& design) {
    // This test has to stay first: the code below reads modules 1 and 2 without a null check and
    // casts module 2 to a DelayModule without checking its type.
    if (!FusedEcho::fits(design)) return nullptr;
    return generated<faust::EchoDsp>(design, [](const Design& d, const faust::UI& ui) {
        const auto& delay = static_cast<const DelayModule&>(*d.module(2));
        const Module& out = *d.module(1);
        // The network takes its delay as a number of words, so the time setting is clamped and
        // converted here against the length of the engine's own line, not passed on as a raw
        // setting.
        const std::uint32_t words = wordsOfTime(delay.bufferLength, clampUnit(delay.setting(0)));
        // The generated line takes one to its longest delay in frames.
        if (words == 0 || words >= delay.bufferLength || words > 393216) return false;
        // The chain stops at the first set that returns false, and the network is then refused as
        // a whole, not run half configured. The output level is the OUT setting numbered like the
        // OUT pin the delay is wired to: a link to pin 0 reads setting 0.
        return ui.set("words", static_cast<float>(words)) && ui.set("feedback", delay.setting(2)) &&
               ui.set("level", delay.setting(4)) && ui.set("dry", delay.switchValue(4) != 0 ? 1.0f : 0.0f) &&
               ui.set("out-level", out.setting(delay.pin(1)->linkPin));
    });
}

// The auto-wah networks: the low-pass whose cutoff rises with the envelope.
template <typename Dsp>
Process generatedAutowah(const Design& design) {
    // Narrower than the hand-fused loop: besides the shape, the filter's switch 2 must be 0 and so
    // must the low two bits of switch 4. A value of 4 passes, since 4 & 3 is 0, while 1 is
    // refused. The shape test comes first because the others read module 2.
    if (!FusedAutowah::fits(design) || (design.module(2)->switchValue(4) & 3u) != 0 ||
        design.module(2)->switchValue(2) != 0) {
        return nullptr;
    }
    // Unlike the echo, this network receives the settings as they stand in the design, so deriving
    // coefficients from them is left to the generated code.
    return generated<Dsp>(design, [](const Design& d, const faust::UI& ui) {
        const Module& follower = *d.module(3);
        const Module& filter = *d.module(2);
        const Module& out = *d.module(1);
        return ui.set("threshold", follower.setting(0)) && ui.set("attack", follower.setting(3)) &&
               ui.set("release", follower.setting(4)) && ui.set("gain", follower.setting(5)) &&
               ui.set("cutoff", filter.setting(0)) && ui.set("depth", filter.setting(2)) &&
               ui.set("resonance", filter.setting(1)) && ui.set("out-level", out.setting(filter.pin(1)->linkPin));
    });
}

// The engine and a generated network render the same ten seconds of noise
// in blocks of 512 frames.
Agreement compare(const std::string& network, const std::vector<std::uint8_t>& bytes, Process (*make)(const Design&)) {
    Agreement agreement{network};
    std::unique_ptr<EffectObject> effect = playingEffect(bytes);
    Process process = effect ? make(effect->design()) : nullptr;
    // Returned with frames at 0, so the network still gets its row in the summary.
    if (!process) return agreement;
    constexpr std::int32_t block = 512;
    Buffers buffers(block);
    std::vector<float> own(block);
    // There is no warm-up: both sides start from their initial state and see the same input, so
    // sample i of one belongs to sample i of the other. Whole blocks make it 938 rounds, 480256
    // frames.
    for (std::int32_t done = 0; done < static_cast<std::int32_t>(HostRate) * 10; done += block) {
        effect->render(buffers.inputs(), buffers.outputs(), block);
        // Writes to a buffer of its own, because the engine's output for this block is still
        // needed for the comparison below.
        process(buffers.inputs()[0], own.data(), block);
        for (std::int32_t i = 0; i < block; ++i) {
            const float engine = buffers.outputs()[0][i];
            // Compares bit patterns, so two NaNs of the same bits agree and the count shows exact
            // reproduction, not closeness. How far the samples lie apart is kept separately in
            // maxDifference.
            if (std::bit_cast<std::uint32_t>(engine) != std::bit_cast<std::uint32_t>(own[i])) {
                ++agreement.differing;
                agreement.maxDifference =
                    std::max(agreement.maxDifference, std::fabs(static_cast<double>(engine) - own[i]));
            }
        }
        agreement.frames += block;
        buffers.advance();
    }
    return agreement;
}
#endif

// The frame loop of a one-in, one-out callback without the callback itself:
// inputs in, operations, output stage, in the thread's own floating-point
// mode. Against processReplacing it shows what the callback's handling of
// the floating-point mode changes.
void rawFrames(Design& design, OutModule* out, const float* in, float* result, std::int32_t frames) {
    EngineRegisters& r = design.registers;
    for (std::int32_t i = 0; i < frames; ++i) {
        // Cleared for each frame so that nothing from the frame before remains in the output
        // register. The order matters: input and output registers are set first, then the
        // operations run, and only then is the output read.
        r.outputLeft = 0.0f;
        r.inputLeft = in[i];
        runOperations(r, design.operations);
        result[i] = OutputStage(out, r.outputLeft);
    }
}

double subnormalShare(const Design& design) {
    // Relies on the tail design having its delay as module 3. Another module type, or a delay
    // without a line, gives a share of 0 and not an error.
    const auto* delay = dynamic_cast<const DelayModule*>(design.module(3));
    if (!delay || !delay->buffer || delay->bufferLength == 0) return 0.0;
    std::uint32_t count = 0;
    // Looks at the whole allocated line, including words the current delay time may not reach. If
    // 12000 of 48000 words are subnormal the share is 0.25, which the summary prints as 25 %.
    for (std::uint32_t i = 0; i < delay->bufferLength; ++i) {
        if (std::fpclassify(delay->buffer[i]) == FP_SUBNORMAL) ++count;
    }
    return static_cast<double>(count) / delay->bufferLength;
}

// Steady: noise all the time. Decay: a quarter second of full-scale noise,
// then silence; three seconds of silence pass before timing starts, by which
// time the resonant tail has sunk into the subnormal range (or, flushed, to
// zero).
void tailBenchmark(benchmark::State& state, bool decay, bool raw) {
    constexpr std::int32_t block = 512;
    std::unique_ptr<EffectObject> effect = playingEffect(tailDesign().bytes());
    if (!effect) {
        state.SkipWithError("the tail design does not load");
        return;
    }
    Design& design = effect->design();
    // Looked up once, outside the timed loop; only the raw path needs it, since render finds the
    // output module by itself.
    auto* const out = dynamic_cast<OutModule*>(design.module(1));
    Buffers buffers(block);
    std::vector<float> silence(block, 0.0f);
    std::vector<float> burst(block);
    // These arrays hold one pointer each, so the decay path suits only a design with a single
    // input channel; a second channel would be read past their end.
    float* silent[1] = {silence.data()};
    float* loud[1] = {burst.data()};
    Noise noise(7);

    // Both paths go through this one lambda, so the raw and callback timings carry the same
    // overhead around the code they compare.
    auto run = [&](float** inputs) {
        if (raw) {
            rawFrames(design, out, inputs[0], buffers.outputs()[0], block);
        } else {
            effect->render(inputs, buffers.outputs(), block);
        }
    };

    if (decay) {
        // A quarter second is 12000 frames, rounded up to 24 blocks. Each block gets fresh noise,
        // so the burst does not repeat itself.
        for (std::int32_t done = 0; done < static_cast<std::int32_t>(HostRate / 4); done += block) {
            noise.fill(burst.data(), burst.size());
            run(loud);
        }
        for (std::int32_t done = 0; done < static_cast<std::int32_t>(HostRate * 3); done += block) run(silent);
        // Input stays silent and the design is not reset between iterations, so the timed calls
        // carry on with the tail that the silence before them left in the line.
        for (auto _ : state) {
            run(silent);
            benchmark::DoNotOptimize(buffers.outputs()[0][block - 1]);
        }
    } else {
        warmUp(buffers, block, [&] { run(buffers.inputs()); });
        for (auto _ : state) {
            run(buffers.inputs());
            benchmark::DoNotOptimize(buffers.outputs()[0][block - 1]);
            buffers.advance();
        }
    }
    setFrameCounters(state, block);
    // Taken after the timed loop, so it describes the line at the end of the run. In the raw path
    // a high share goes with the slow case; flushing is expected to keep it near zero in the
    // callback.
    state.counters["subnormal_line"] = subnormalShare(design);
}

// One host track: its own input and output buffers, filled once from the
// noise ring at an offset of its own, so instances share no memory.
struct TrackBuffers {
    TrackBuffers(std::int32_t block, std::size_t track)
        : inLeft(block), inRight(block), outLeft(block), outRight(block) {
        const InputRing& ring = inputRing();
        // Spreads the tracks over the ring and keeps each block inside it: the modulus NoiseFrames
        // - block leaves room for a whole block behind any offset. With blocks of 128 frames track
        // 0 starts at 0, track 1 at 125056 mod 65408 = 59648 and track 2 at 53888.
        const std::size_t offset = (track * 977u * static_cast<std::size_t>(block)) % (NoiseFrames - block);
        std::copy_n(ring.left.begin() + static_cast<std::ptrdiff_t>(offset), block, inLeft.begin());
        std::copy_n(ring.right.begin() + static_cast<std::ptrdiff_t>(offset), block, inRight.begin());
        // The pointer arrays refer to this object's own vectors, so a copy would point into its
        // source. The benchmarks hold tracks by unique_ptr and do not copy them.
        inputs[0] = inLeft.data();
        inputs[1] = inRight.data();
        outputs[0] = outLeft.data();
        outputs[1] = outRight.data();
    }
    std::vector<float> inLeft, inRight, outLeft, outRight;
    float* inputs[2] = {};
    float* outputs[2] = {};
};

// A session: `count` instances of one design, each with its buffers, called
// in turn one block each. The time is per frame of one instance, so against
// one instance it shows what the instances cost each other (caches).
void instancesBenchmark(benchmark::State& state, const std::vector<std::uint8_t>& bytes, int count) {
    constexpr std::int32_t block = InstanceBlock;
    std::vector<std::unique_ptr<EffectObject>> effects;
    std::vector<std::unique_ptr<TrackBuffers>> tracks;
    for (int i = 0; i < count; ++i) {
        // Each instance is loaded from the bytes again, so every one has a design and state of its
        // own, as separate tracks in a host do.
        effects.push_back(playingEffect(bytes, EngineMode::Block, block));
        if (!effects.back()) {
            state.SkipWithError("the design does not load");
            return;
        }
        tracks.push_back(std::make_unique<TrackBuffers>(block, static_cast<std::size_t>(i)));
    }
    // One round is one block from each instance in the same order. By the time an instance's turn
    // comes again all the others have run, and with many instances its data may have left the
    // caches.
    const auto round = [&] {
        for (int i = 0; i < count; ++i) effects[i]->render(tracks[i]->inputs, tracks[i]->outputs, block);
    };
    // A quarter second per instance, not a whole one: with 256 instances even this is 94 rounds,
    // or about 3 million frames.
    for (std::int32_t done = 0; done < static_cast<std::int32_t>(HostRate / 4); done += block) round();
    for (auto _ : state) {
        round();
        benchmark::DoNotOptimize(tracks.back()->outputs[0][block - 1]);
    }
    // Counts the frames of all instances together, 128 * 256 = 32768 for the largest session. That
    // makes frame_time the cost of one frame of one instance, so if the instances did not disturb
    // each other the figure would stay flat as the count grows.
    setFrameCounters(state, block * count);
    state.counters["modules"] = static_cast<double>(effects[0]->design().moduleCount());
}

// The same session of a stand-in (FAUST's code), one object per track.
template <typename Make>
void standInInstancesBenchmark(benchmark::State& state, const std::vector<std::uint8_t>& bytes, int count, Make make) {
    constexpr std::int32_t block = InstanceBlock;
    std::unique_ptr<EffectObject> effect = playingEffect(bytes);
    std::vector<std::function<void(const float*, float*, std::int32_t)>> processes;
    std::vector<std::unique_ptr<TrackBuffers>> tracks;
    for (int i = 0; i < count && effect; ++i) {
        // make is called once per track on the same design, so the tracks share the settings they
        // were made from but each has its own running state.
        processes.push_back(make(effect->design()));
        if (!processes.back()) break;
        tracks.push_back(std::make_unique<TrackBuffers>(block, static_cast<std::size_t>(i)));
    }
    // Catches both failures at once: when the effect is null the loop does not run, and when make
    // refuses the design it stops before adding a track. In either case fewer than count tracks
    // exist.
    if (tracks.size() != static_cast<std::size_t>(count)) {
        state.SkipWithError("the design is not the shape the stand-in is written for");
        return;
    }
    const auto round = [&] {
        for (int i = 0; i < count; ++i) processes[i](tracks[i]->inputs[0], tracks[i]->outputs[0], block);
    };
    for (std::int32_t done = 0; done < static_cast<std::int32_t>(HostRate / 4); done += block) round();
    for (auto _ : state) {
        round();
        benchmark::DoNotOptimize(tracks.back()->outputs[0][block - 1]);
    }
    setFrameCounters(state, block * count);
}

// Every call timed alone, 10^5 of them after the warm-up: the median, the
// 99.9th percentile and the maximum, in nanoseconds per call. A periodic
// spike (a chunk boundary, work posted once in a while) shows in the tail.
void worstCaseBenchmark(benchmark::State& state, const std::vector<std::uint8_t>& bytes) {
    constexpr std::int32_t block = WorstCaseBlock;
    std::unique_ptr<EffectObject> effect = playingEffect(bytes, EngineMode::Block, block);
    if (!effect) {
        state.SkipWithError("the design does not load");
        return;
    }
    Buffers buffers(block);
    auto process = [&] { effect->render(buffers.inputs(), buffers.outputs(), block); };
    warmUp(buffers, block, process);
    // Allocated at full size before the timed loop, so that recording a time does not allocate
    // between calls.
    std::vector<double> times(WorstCaseCalls);
    for (auto _ : state) {
        for (double& time : times) {
            // Only process() lies between the two clock readings. Moving the input and marking the
            // output as used stay outside, though each time still includes the cost of reading the
            // clock.
            const auto start = std::chrono::steady_clock::now();
            process();
            const auto end = std::chrono::steady_clock::now();
            benchmark::DoNotOptimize(buffers.outputs()[0][block - 1]);
            time = std::chrono::duration<double, std::nano>(end - start).count();
            buffers.advance();
        }
    }
    // Picks one order statistic without sorting everything, with the index rounded down: of 100000
    // times a share of 0.5 gives index 49999 and 0.999 gives 99899. nth_element reorders times, so
    // nothing after this may rely on the order of the calls.
    const auto at = [&](double share) {
        const auto k = static_cast<std::ptrdiff_t>(share * static_cast<double>(times.size() - 1));
        std::nth_element(times.begin(), times.begin() + k, times.end());
        return times[static_cast<std::size_t>(k)];
    };
    // Plain counters without rate flags, so the library reports them as they are. No frame_time is
    // set here, and these rows have 0 ns per frame in the summary.
    state.counters["call_median_ns"] = at(0.5);
    state.counters["call_p999_ns"] = at(0.999);
    // Maximum over all calls, so a single interruption by the operating system decides it; the
    // 99.9th percentile is the steadier figure.
    state.counters["call_max_ns"] = *std::max_element(times.begin(), times.end());
}

// Collects the results for the summary: the median of each benchmark when
// repetitions ran, else its single run.
class SummaryReporter : public benchmark::ConsoleReporter {
public:
    struct Row {
        double nsPerFrame = 0.0;
        double realTimeFactor = 0.0;
        double modules = 0.0;
        double triples = 0.0;
        double subnormal = 0.0;
        double medianCall = 0.0, p999Call = 0.0, maxCall = 0.0;  // worst-case benchmarks, in ns
        // Set once the row holds the median of repetitions, which later single runs then may not
        // replace.
        bool median = false;
    };

    void ReportRuns(const std::vector<Run>& runs) override {
        // The base class still prints the usual console table; this override only collects the
        // numbers besides.
        ConsoleReporter::ReportRuns(runs);
        for (const Run& run : runs) {
            if (run.error_occurred) continue;
            const bool median = run.run_type == Run::RT_Aggregate && run.aggregate_name == "median";
            // Mean, standard deviation and the other aggregates would overwrite the row with a
            // different kind of number, so only single runs and the median get through.
            if (run.run_type == Run::RT_Aggregate && !median) continue;
            // Keyed by the function name alone, because the full name can carry suffixes: the
            // worst-case benchmarks are registered with a fixed iteration count, which the library
            // adds to their names. Runs and their median also meet in the same row this way.
            Row& row = rows_[run.run_name.function_name];
            // While repetitions run, each single run replaces the one before it; the median then
            // takes over the row and keeps it.
            if (row.median && !median) continue;
            row.median = median;
            // The counter holds seconds per frame, so 25e-9 becomes 25.
            row.nsPerFrame = counter(run, "frame_time") * 1e9;
            row.realTimeFactor = counter(run, "rtf_48k");
            row.modules = counter(run, "modules");
            row.triples = counter(run, "triples");
            row.subnormal = counter(run, "subnormal_line");
            row.medianCall = counter(run, "call_median_ns");
            row.p999Call = counter(run, "call_p999_ns");
            row.maxCall = counter(run, "call_max_ns");
        }
    }

    const Row* row(const std::string& name) const {
        // Null means the benchmark did not finish or was left out, for instance by a filter on the
        // command line. printSummary depends on this to skip rows or print a dash.
        const auto found = rows_.find(name);
        return found == rows_.end() ? nullptr : &found->second;
    }

private:
    static double counter(const Run& run, const char* name) {
        const auto found = run.counters.find(name);
        // A counter the benchmark did not set reads as 0, so tables that divide by a value test it
        // for being above 0 first.
        return found == run.counters.end() ? 0.0 : found->second.value;
    }

    std::map<std::string, Row> rows_;
};

struct Subject {
    std::string name;
    std::vector<std::uint8_t> bytes;
};

// The walk, the chains and the summary's older tables at two sizes; the
// examples, `large` and the stand-ins also at the small blocks hosts cut
// for automation and low latency.
constexpr std::int32_t BlockSizes[] = {64, 512};
constexpr std::int32_t AllBlockSizes[] = {16, 32, 64, 512};

// Used both to register a benchmark and to find its result, for example "engine/echo/64" or
// "walk/echo/64". A name spelled differently in either place would make its table row vanish
// without an error.
std::string engineName(const std::string& design, std::int32_t block, EngineMode mode = EngineMode::Block) {
    return (mode == EngineMode::Block ? "engine/" : "walk/") + design + "/" + std::to_string(block);
}

// IN into a delay whose send runs through a filter and a VCA back into its
// return: everything after IN reads a value written later in the frame, so
// the list is one feedback island run frame by frame.
test::DesignBuilder feedbackDesign() {
    test::DesignBuilder b;
    const auto in = b.module(ModuleType::In), out = b.module(ModuleType::Out);
    const auto delay = b.module(ModuleType::Delay), vcf = b.module(ModuleType::Vcf), vca = b.module(ModuleType::Vca);
    b.wire(in, 0, delay, 0);
    b.wire(delay, 1, out, 0);
    b.wire(delay, 5, vcf, 0);
    b.wire(vcf, 1, vca, 0);
    // This wire closes the loop: delay to filter to amplifier and back to the delay. Without it
    // the design would be an ordinary chain and would no longer measure the frame-by-frame case.
    b.wire(vca, 1, delay, 4);
    b.setting(out, 0, 0.25f);
    b.setting(delay, 0, 0.1f);
    b.setting(delay, 4, 0.25f);
    b.switchValue(delay, 2, 1);  // the line records what comes back on Return
    b.switchValue(delay, 4, 1);
    b.setting(vcf, 0, 0.3f);
    b.setting(vcf, 1, 0.2f);
    b.setting(vca, 0, 0.6f);
    // Starts at the same 0.25 that OUT's setting 0 was given above; the two belong together and
    // should be changed together.
    b.target(b.parameter("Level", 0.25f), out, 0);
    return b;
}
std::string standInName(const char* kind, const std::string& network, std::int32_t block) {
    return std::string(kind) + "/" + network + "/" + std::to_string(block);
}
std::string fusedName(std::int32_t block, FusedEcho::Form form = FusedEcho::Form::Hoisted) {
    return standInName(form == FusedEcho::Form::Hoisted ? "fused" : "fused-per-frame", "echo", block);
}

constexpr int ChainSizes[] = {5, 10, 20, 40, 63};

constexpr const char* InstanceDesigns[] = {"echo", "autowah", "large"};

std::string instancesName(const char* kind, const std::string& design, int count) {
    return std::string(kind) + "/" + design + "/" + std::to_string(count);
}
std::string worstName(const std::string& design) { return "worst/" + design + "/" + std::to_string(WorstCaseBlock); }

std::string chainName(int modules) { return "chain-" + std::to_string(modules); }

std::string ratio(const SummaryReporter::Row* engine, const SummaryReporter::Row* standIn) {
    // A dash stands for a result that is absent or a divisor of 0, so one side filtered out does
    // not spoil the table. The first argument is the dividend: 50 ns against 25 ns prints "2.00
    // x", meaning the first is slower.
    if (!engine || !standIn || standIn->nsPerFrame <= 0.0) return "-";
    char text[32];
    std::snprintf(text, sizeof text, "%.2f x", engine->nsPerFrame / standIn->nsPerFrame);
    return text;
}

std::string nanoseconds(const SummaryReporter::Row* row) {
    if (!row) return "-";
    char text[32];
    std::snprintf(text, sizeof text, "%.1f", row->nsPerFrame);
    return text;
}

void printSummary(const SummaryReporter& reporter, const std::vector<Subject>& subjects,
                  const std::vector<Agreement>& agreements) {
    // This header is printed unconditionally; the tables further down print theirs only with the
    // first row they have, so a filtered run leaves no empty tables behind.
    std::printf(
        "\n| design | modules | triples | block | ns per frame | real-time factor at 48 kHz | "
        "frame walk, ns per frame | walk / block |\n");
    std::printf("|---|---:|---:|---:|---:|---:|---:|---:|\n");
    for (const Subject& subject : subjects) {
        if (subject.name.starts_with("chain-")) continue;  // a table of their own
        for (const std::int32_t block : AllBlockSizes) {
            const SummaryReporter::Row* row = reporter.row(engineName(subject.name, block));
            if (!row) continue;
            // The frame walk is not registered at 16 and 32 frames, so this is null there and the
            // last two columns show a dash.
            const SummaryReporter::Row* walk = reporter.row(engineName(subject.name, block, EngineMode::Frame));
            std::printf("| %s | %.0f | %.0f | %d | %.1f | %.0f | %s | %s |\n", subject.name.c_str(), row->modules,
                        row->triples, block, row->nsPerFrame, row->realTimeFactor, nanoseconds(walk).c_str(),
                        ratio(walk, row).c_str());
        }
    }

    // The same networks three ways: the engine, the loop fused by hand and
    // the code faust generates.
    struct Yardstick {
        const char* label;
        const char* network;
        const char* generatedKind;
    };
    // The last two rows share their engine and hand-fused results and differ only in which
    // generated network is set against them.
    const Yardstick rows[] = {{"echo", "echo", "faust"},
                              {"autowah", "autowah", "faust"},
                              {"autowah, FAUST's ladder in the engine's order", "autowah", "faust-ordered"}};
    bool yardsticks = false;
    for (const Yardstick& y : rows) {
        for (const std::int32_t block : AllBlockSizes) {
            const SummaryReporter::Row* engine = reporter.row(engineName(y.network, block));
            const SummaryReporter::Row* fused = reporter.row(standInName("fused", y.network, block));
            const SummaryReporter::Row* generated = reporter.row(standInName(y.generatedKind, y.network, block));
            if (!engine || (!fused && !generated)) continue;
            if (!yardsticks) {
                std::printf(
                    "\n| network | block | engine, ns per frame | fused by hand | FAUST | "
                    "engine / fused | engine / FAUST |\n");
                std::printf("|---|---:|---:|---:|---:|---:|---:|\n");
                yardsticks = true;
            }
            std::printf("| %s | %d | %s | %s | %s | %s | %s |\n", y.label, block, nanoseconds(engine).c_str(),
                        nanoseconds(fused).c_str(), nanoseconds(generated).c_str(), ratio(engine, fused).c_str(),
                        ratio(engine, generated).c_str());
        }
    }
    if (!agreements.empty()) {
        std::printf("\n| FAUST against the engine | frames | samples that differ | largest difference |\n");
        std::printf("|---|---:|---:|---:|\n");
        for (const Agreement& a : agreements) {
            std::printf("| %s | %lld | %lld | %.3g |\n", a.network.c_str(), static_cast<long long>(a.frames),
                        static_cast<long long>(a.differing), a.maxDifference);
        }
    }

    // Cost against size: chains of filters, amplifiers and delays.
    bool scaling = false;
    // Chains are registered at 64 and 512 frames only. One of the two results is enough for a row.
    for (const int modules : ChainSizes) {
        const SummaryReporter::Row* small = reporter.row(engineName(chainName(modules), 64));
        const SummaryReporter::Row* large = reporter.row(engineName(chainName(modules), 512));
        if (!small && !large) continue;
        if (!scaling) {
            std::printf(
                "\n| chain, modules | triples | block 64, ns per frame | block 512, ns per frame | "
                "ns per triple at 512 |\n");
            std::printf("|---:|---:|---:|---:|---:|\n");
            scaling = true;
        }
        // Not null after the test above. The triple count belongs to the design and not to the
        // block size, so either result can supply it.
        const SummaryReporter::Row* any = large ? large : small;
        std::string perTriple = "-";
        if (large && large->triples > 0.0) {
            char text[32];
            // For instance 300 ns per frame over 60 triples is 5.00 ns per triple. Read down the
            // column, it shows whether cost grows in step with the size of the design.
            std::snprintf(text, sizeof text, "%.2f", large->nsPerFrame / large->triples);
            perTriple = text;
        }
        std::printf("| %d | %.0f | %s | %s | %s |\n", modules, any->triples, nanoseconds(small).c_str(),
                    nanoseconds(large).c_str(), perTriple.c_str());
    }

    // Where the echo's frame goes: the routines' own per-frame work (setting
    // loads, the delay in words derived every frame) against the list walk.
    bool split = false;
    for (const std::int32_t block : BlockSizes) {
        const SummaryReporter::Row* engine = reporter.row(engineName("echo", block));
        const SummaryReporter::Row* hoisted = reporter.row(fusedName(block));
        const SummaryReporter::Row* perFrame = reporter.row(fusedName(block, FusedEcho::Form::PerFrame));
        // All three results are needed here, because each column divides neighbouring ones, and a
        // zero divisor is refused.
        if (!engine || !hoisted || !perFrame || hoisted->nsPerFrame <= 0.0 || perFrame->nsPerFrame <= 0.0) continue;
        if (!split) {
            std::printf(
                "\n| echo, block | fused, settings per block | fused, settings per frame | engine | "
                "per-frame work | list walk |\n");
            std::printf("|---:|---:|---:|---:|---:|---:|\n");
            split = true;
        }
        // The two factors split the engine's distance from the hoisted loop and multiply back to
        // it. With 10, 15 and 30 ns they are 1.50 and 2.00, together the 3.00 between engine and
        // hoisted loop.
        std::printf("| %d | %.1f ns | %.1f ns | %.1f ns | %.2f x | %.2f x |\n", block, hoisted->nsPerFrame,
                    perFrame->nsPerFrame, engine->nsPerFrame, perFrame->nsPerFrame / hoisted->nsPerFrame,
                    engine->nsPerFrame / perFrame->nsPerFrame);
    }

    // Many instances called in turn, against one.
    bool session = false;
    for (const char* network : InstanceDesigns) {
        // The single instance is the base of the comparison. If a filter leaves it out, the ratio
        // columns show a dash while the times still appear.
        const SummaryReporter::Row* one = reporter.row(instancesName("instances", network, 1));
        const SummaryReporter::Row* faustOne = reporter.row(instancesName("faust-instances", network, 1));
        for (const int count : InstanceCounts) {
            const SummaryReporter::Row* row = reporter.row(instancesName("instances", network, count));
            if (!row) continue;
            if (!session) {
                std::printf(
                    "\n| design, block %d | instances | engine, ns per frame of one instance | against one instance | "
                    "FAUST, ns per frame of one instance | FAUST against one instance |\n",
                    InstanceBlock);
                std::printf("|---|---:|---:|---:|---:|---:|\n");
                session = true;
            }
            const SummaryReporter::Row* faust = reporter.row(instancesName("faust-instances", network, count));
            std::printf("| %s | %d | %s | %s | %s | %s |\n", network, count, nanoseconds(row).c_str(),
                        ratio(row, one).c_str(), nanoseconds(faust).c_str(), ratio(faust, faustOne).c_str());
        }
    }

    // The worst block against the median one.
    bool worst = false;
    for (const Subject& subject : subjects) {
        const SummaryReporter::Row* row = reporter.row(worstName(subject.name));
        // Also passes over the chains, for which no worst-case benchmark is registered.
        if (!row || row->medianCall <= 0.0) continue;
        if (!worst) {
            std::printf(
                "\n| design, block %d, %d calls | median call, us | 99.9th percentile, us | maximum, us | "
                "99.9th / median | maximum / median |\n",
                WorstCaseBlock, WorstCaseCalls);
            std::printf("|---|---:|---:|---:|---:|---:|\n");
            worst = true;
        }
        // Times were collected in nanoseconds and are printed in microseconds; the ratios need no
        // conversion.
        std::printf("| %s | %.2f | %.2f | %.1f | %.2f x | %.1f x |\n", subject.name.c_str(), row->medianCall / 1e3,
                    row->p999Call / 1e3, row->maxCall / 1e3, row->p999Call / row->medianCall,
                    row->maxCall / row->medianCall);
    }

    // The first string of each pair is the end of the benchmark's name as main registers it, the
    // second is what the table shows.
    const char* const variants[][2] = {{"callback", "processReplacing"},
                                       {"raw", "bare frame loop, host floating-point mode"}};
    bool header = false;
    for (const auto& [key, label] : variants) {
        const SummaryReporter::Row* steady = reporter.row(std::string("tail/steady/") + key);
        const SummaryReporter::Row* decay = reporter.row(std::string("tail/decay/") + key);
        if (!steady || !decay) continue;
        if (!header) {
            std::printf(
                "\n| tail design, block 512 | steady noise, ns per frame | decaying tail, ns per frame | "
                "tail / steady | subnormal share of the line in the tail |\n");
            std::printf("|---|---:|---:|---:|---:|\n");
            header = true;
        }
        std::printf("| %s | %.1f | %.1f | %.2f | %.0f %% |\n", label, steady->nsPerFrame, decay->nsPerFrame,
                    decay->nsPerFrame / steady->nsPerFrame, decay->subnormal * 100.0);
    }
}

}  // namespace
}  // namespace morvane::bench

int main(int argc, char** argv) {
    using namespace morvane::bench;
    using morvane::Design;
    // Takes the library's own flags out of argv, so whatever remains is unknown to it and ends the
    // program on the next line.
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;

    std::vector<Subject> subjects;
    std::vector<std::uint8_t> echo, autowah;
    for (DesignFile& file : designFilesIn(MORVANE_EXAMPLE_DESIGNS)) {
        if (file.name == "echo") echo = file.bytes;
        if (file.name == "autowah") autowah = file.bytes;
        subjects.push_back({file.name, std::move(file.bytes)});
    }
    // Only a notice: the designs built in code below are still measured.
    if (subjects.empty()) {
        std::fprintf(stderr, "no example designs in '%s': build with the dlx tool to measure them\n",
                     MORVANE_EXAMPLE_DESIGNS);
    }
    // The order of subjects is also the order of the rows in the summary.
    subjects.push_back({"large", largeDesign().bytes()});
    for (const int modules : ChainSizes) subjects.push_back({chainName(modules), chainDesign(modules).bytes()});
    subjects.push_back({"feedback", feedbackDesign().bytes()});

    for (const Subject& subject : subjects) {
        const bool chain = subject.name.starts_with("chain-");
        for (const std::int32_t block : AllBlockSizes) {
            const bool small = block < 64;
            for (const auto mode : {morvane::EngineMode::Block, morvane::EngineMode::Frame}) {
                // Keeps the run short: blocks of 16 and 32 frames are measured only in block mode
                // and not for chains. A chain gets 4 engine benchmarks this way, any other design
                // 6.
                if (small && (chain || mode == morvane::EngineMode::Frame)) continue;
                benchmark::RegisterBenchmark(engineName(subject.name, block, mode).c_str(), engineBenchmark,
                                             subject.bytes, block, mode);
            }
        }
        if (!chain) {
            // Fixed at one iteration, since one pass already makes all 100000 calls. Further
            // passes would overwrite the recorded times and take minutes of audio each.
            benchmark::RegisterBenchmark(worstName(subject.name).c_str(), worstCaseBenchmark, subject.bytes)
                ->Iterations(1);
        }
    }
    for (const char* network : InstanceDesigns) {
        const auto found = std::find_if(subjects.begin(), subjects.end(),
                                        [&](const Subject& subject) { return subject.name == network; });
        // The echo and auto-wah come from the example files and may be absent; they are then left
        // out quietly, while "large" is built above.
        if (found == subjects.end()) continue;
        for (const int count : InstanceCounts) {
            benchmark::RegisterBenchmark(instancesName("instances", network, count).c_str(), instancesBenchmark,
                                         found->bytes, count);
        }
    }

    struct StandIn {
        const char* kind;
        const char* network;
        // Points at echo or autowah in main, which outlive the run; the lambdas registered below
        // copy this pointer, not the bytes.
        const std::vector<std::uint8_t>* bytes;
        // A plain function pointer, so only lambdas without captures fit; that is why the echo's
        // form is written into two separate lambdas.
        Process (*make)(const Design&);
    };
    std::vector<StandIn> standIns = {
        {"fused", "echo", &echo, [](const Design& d) { return fusedEcho(d, FusedEcho::Form::Hoisted); }},
        {"fused-per-frame", "echo", &echo, [](const Design& d) { return fusedEcho(d, FusedEcho::Form::PerFrame); }},
        {"fused", "autowah", &autowah, fusedAutowah},
    };
    std::vector<Agreement> agreements;
#if defined(MORVANE_FAUST)
    standIns.push_back({"faust", "echo", &echo, generatedEcho});
    standIns.push_back({"faust", "autowah", &autowah, generatedAutowah<faust::AutowahDsp>});
    standIns.push_back({"faust-ordered", "autowah", &autowah, generatedAutowah<faust::AutowahOrderedDsp>});
    // Runs at once, before any benchmark and whatever filter was given, so each comparison adds
    // ten seconds' worth of rendering to the start of the program.
    if (!echo.empty()) agreements.push_back(compare("echo", echo, generatedEcho));
    if (!autowah.empty()) {
        agreements.push_back(compare("autowah", autowah, generatedAutowah<faust::AutowahDsp>));
        agreements.push_back(
            compare("autowah, ladder in the engine's order", autowah, generatedAutowah<faust::AutowahOrderedDsp>));
    }
#else
    std::fprintf(stderr, "faust was not found when the build was configured: no FAUST benchmarks\n");
#endif
#if defined(MORVANE_FAUST)
    for (const StandIn& standIn : standIns) {
        // Only the plain kind goes on. The names below do not contain the kind, so letting
        // "faust-ordered" through would register the auto-wah twice under the same names.
        if (std::string(standIn.kind) != "faust" || standIn.bytes->empty()) continue;
        for (const int count : InstanceCounts) {
            benchmark::RegisterBenchmark(instancesName("faust-instances", standIn.network, count).c_str(),
                                         [standIn, count](benchmark::State& state) {
                                             standInInstancesBenchmark(state, *standIn.bytes, count, standIn.make);
                                         });
        }
    }
#endif
    for (const StandIn& standIn : standIns) {
        // A design that was not found gets no benchmarks at all, so the output is not filled with
        // skipped entries.
        if (standIn.bytes->empty()) continue;
        for (const std::int32_t block : AllBlockSizes) {
            benchmark::RegisterBenchmark(standInName(standIn.kind, standIn.network, block).c_str(),
                                         [standIn, block](benchmark::State& state) {
                                             // standIn and block are captured by value, because
                                             // the lambda runs only after this loop has ended.
                                             standInBenchmark(state, *standIn.bytes, block, standIn.make);
                                         });
        }
    }
    for (const bool raw : {false, true}) {
        const std::string key = raw ? "raw" : "callback";
        // printSummary builds the same names from its own list of variants, so the two places have
        // to agree.
        benchmark::RegisterBenchmark(("tail/steady/" + key).c_str(), tailBenchmark, false, raw);
        benchmark::RegisterBenchmark(("tail/decay/" + key).c_str(), tailBenchmark, true, raw);
    }

    SummaryReporter reporter;
    // Passing the reporter replaces the library's default console output; it derives from
    // ConsoleReporter, so that output still appears.
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    // The rows live in the reporter and not in the library, so they can still be read after
    // Shutdown, and the tables come last in the output.
    printSummary(reporter, subjects, agreements);
    return 0;
}
