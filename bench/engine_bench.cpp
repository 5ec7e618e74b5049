// What a frame costs: processReplacing over every example design and a large
// design at two block sizes, the echo example against its hand-fused loop,
// and a decaying tail against steady noise. After the usual console output
// the program prints a Markdown summary (medians when repetitions are asked
// for).
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdio>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "bench/designs.h"
#include "bench/fused_echo.h"
#include "network/module_classes.h"
#include "shell/effect_object.h"

#ifndef MORVANE_EXAMPLE_DESIGNS
#define MORVANE_EXAMPLE_DESIGNS ""
#endif

namespace morvane::bench {
namespace {

constexpr double HostRate = 48000.0;
constexpr std::size_t NoiseFrames = 1 << 16;  // a ring the blocks slide through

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
    static const InputRing ring;
    return ring;
}

// Host-style buffers: the input pointers move through the ring, the outputs
// are one block each.
class Buffers {
public:
    explicit Buffers(std::int32_t block) : block_(block), outLeft_(block), outRight_(block) {
        outputs_[0] = outLeft_.data();
        outputs_[1] = outRight_.data();
        advance();
    }

    void advance() {
        const InputRing& ring = inputRing();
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
    state.counters["frame_time"] =
        benchmark::Counter(frames, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
    state.counters["rtf_48k"] = benchmark::Counter(frames / HostRate, benchmark::Counter::kIsIterationInvariantRate);
}

std::unique_ptr<EffectObject> playingEffect(const std::vector<std::uint8_t>& bytes,
                                           EngineMode mode = EngineMode::Block) {
    std::unique_ptr<Design> design = loadBytes(bytes);
    if (!design) return nullptr;
    auto effect = std::make_unique<EffectObject>(std::move(design));
    effect->setEngineMode(mode);
    effect->resume(static_cast<float>(HostRate));
    return effect;
}

// One second of audio before timing, so delay lines hold signal and caches
// are warm.
template <typename Process>
void warmUp(Buffers& buffers, std::int32_t block, Process&& process) {
    for (std::int32_t done = 0; done < static_cast<std::int32_t>(HostRate); done += block) {
        process();
        buffers.advance();
    }
}

void engineBenchmark(benchmark::State& state, const std::vector<std::uint8_t>& bytes, std::int32_t block,
                     EngineMode mode) {
    std::unique_ptr<EffectObject> effect = playingEffect(bytes, mode);
    if (!effect) {
        state.SkipWithError("the design does not load");
        return;
    }
    Buffers buffers(block);
    auto process = [&] { effect->processReplacing(buffers.inputs(), buffers.outputs(), block); };
    warmUp(buffers, block, process);
    for (auto _ : state) {
        process();
        benchmark::DoNotOptimize(buffers.outputs()[0][block - 1]);
        buffers.advance();
    }
    setFrameCounters(state, block);
    state.counters["modules"] = static_cast<double>(effect->design().moduleCount());
    state.counters["triples"] = effect->design().registers.operationCount / 3;
}

void fusedEchoBenchmark(benchmark::State& state, const std::vector<std::uint8_t>& bytes, std::int32_t block,
                        FusedEcho::Form form) {
    std::unique_ptr<EffectObject> effect = playingEffect(bytes);
    if (!effect || !FusedEcho::fits(effect->design())) {
        state.SkipWithError("the echo design is not the shape the fused loop is written for");
        return;
    }
    FusedEcho fused(effect->design());
    Buffers buffers(block);
    auto process = [&] { fused.process(buffers.inputs()[0], buffers.outputs()[0], block, form); };
    warmUp(buffers, block, process);
    for (auto _ : state) {
        process();
        benchmark::DoNotOptimize(buffers.outputs()[0][block - 1]);
        buffers.advance();
    }
    setFrameCounters(state, block);
    state.counters["modules"] = static_cast<double>(effect->design().moduleCount());
}

// The frame loop of a one-in, one-out callback without the callback itself:
// inputs in, operations, output stage, in the thread's own floating-point
// mode. Against processReplacing it shows what the callback's handling of
// the floating-point mode changes.
void rawFrames(Design& design, OutModule* out, const float* in, float* result, std::int32_t frames) {
    EngineRegisters& r = design.registers;
    for (std::int32_t i = 0; i < frames; ++i) {
        r.outputLeft = 0.0f;
        r.inputLeft = in[i];
        runOperations(r, design.operations);
        result[i] = OutputStage(out, r.outputLeft);
    }
}

double subnormalShare(const Design& design) {
    const auto* delay = dynamic_cast<const DelayModule*>(design.module(3));
    if (!delay || !delay->buffer || delay->bufferLength == 0) return 0.0;
    std::uint32_t count = 0;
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
    auto* const out = dynamic_cast<OutModule*>(design.module(1));
    Buffers buffers(block);
    std::vector<float> silence(block, 0.0f);
    std::vector<float> burst(block);
    float* silent[1] = {silence.data()};
    float* loud[1] = {burst.data()};
    Noise noise(7);

    auto run = [&](float** inputs) {
        if (raw) {
            rawFrames(design, out, inputs[0], buffers.outputs()[0], block);
        } else {
            effect->processReplacing(inputs, buffers.outputs(), block);
        }
    };

    if (decay) {
        for (std::int32_t done = 0; done < static_cast<std::int32_t>(HostRate / 4); done += block) {
            noise.fill(burst.data(), burst.size());
            run(loud);
        }
        for (std::int32_t done = 0; done < static_cast<std::int32_t>(HostRate * 3); done += block) run(silent);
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
    state.counters["subnormal_line"] = subnormalShare(design);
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
        bool median = false;
    };

    void ReportRuns(const std::vector<Run>& runs) override {
        ConsoleReporter::ReportRuns(runs);
        for (const Run& run : runs) {
            if (run.error_occurred) continue;
            const bool median = run.run_type == Run::RT_Aggregate && run.aggregate_name == "median";
            if (run.run_type == Run::RT_Aggregate && !median) continue;
            Row& row = rows_[run.run_name.function_name];
            if (row.median && !median) continue;
            row.median = median;
            row.nsPerFrame = counter(run, "frame_time") * 1e9;
            row.realTimeFactor = counter(run, "rtf_48k");
            row.modules = counter(run, "modules");
            row.triples = counter(run, "triples");
            row.subnormal = counter(run, "subnormal_line");
        }
    }

    const Row* row(const std::string& name) const {
        const auto found = rows_.find(name);
        return found == rows_.end() ? nullptr : &found->second;
    }

private:
    static double counter(const Run& run, const char* name) {
        const auto found = run.counters.find(name);
        return found == run.counters.end() ? 0.0 : found->second.value;
    }

    std::map<std::string, Row> rows_;
};

struct Subject {
    std::string name;
    std::vector<std::uint8_t> bytes;
};

constexpr std::int32_t BlockSizes[] = {64, 512};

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
    b.wire(vca, 1, delay, 4);
    b.setting(out, 0, 0.25f);
    b.setting(delay, 0, 0.1f);
    b.setting(delay, 4, 0.25f);
    b.switchValue(delay, 2, 1);  // the line records what comes back on Return
    b.switchValue(delay, 4, 1);
    b.setting(vcf, 0, 0.3f);
    b.setting(vcf, 1, 0.2f);
    b.setting(vca, 0, 0.6f);
    b.target(b.parameter("Level", 0.25f), out, 0);
    return b;
}
std::string fusedName(std::int32_t block, FusedEcho::Form form = FusedEcho::Form::Hoisted) {
    return (form == FusedEcho::Form::Hoisted ? "fused/echo/" : "fused-per-frame/echo/") + std::to_string(block);
}

void printSummary(const SummaryReporter& reporter, const std::vector<Subject>& subjects) {
    std::printf("\n| design | modules | triples | block | ns per frame | real-time factor at 48 kHz | "
                "overhead over the fused loop | frame walk, ns per frame | walk / block |\n");
    std::printf("|---|---:|---:|---:|---:|---:|---:|---:|---:|\n");
    for (const Subject& subject : subjects) {
        for (const std::int32_t block : BlockSizes) {
            const SummaryReporter::Row* row = reporter.row(engineName(subject.name, block));
            if (!row) continue;
            std::string overhead = "";
            const SummaryReporter::Row* fused = subject.name == "echo" ? reporter.row(fusedName(block)) : nullptr;
            if (fused && fused->nsPerFrame > 0.0) {
                char text[32];
                std::snprintf(text, sizeof text, "%.2f x", row->nsPerFrame / fused->nsPerFrame);
                overhead = text;
            }
            std::string walked = "";
            const SummaryReporter::Row* walk = reporter.row(engineName(subject.name, block, EngineMode::Frame));
            if (walk && row->nsPerFrame > 0.0) {
                char text[48];
                std::snprintf(text, sizeof text, "%.1f | %.2f x", walk->nsPerFrame, walk->nsPerFrame / row->nsPerFrame);
                walked = text;
            } else {
                walked = " | ";
            }
            std::printf("| %s | %.0f | %.0f | %d | %.1f | %.0f | %s | %s |\n", subject.name.c_str(), row->modules,
                        row->triples, block, row->nsPerFrame, row->realTimeFactor, overhead.c_str(), walked.c_str());
        }
    }
    for (const std::int32_t block : BlockSizes) {
        if (const SummaryReporter::Row* fused = reporter.row(fusedName(block))) {
            std::printf("| echo, fused by hand | %.0f | - | %d | %.1f | %.0f | 1.00 x | | |\n", fused->modules, block,
                        fused->nsPerFrame, fused->realTimeFactor);
        }
    }

    // Where the echo's frame goes: the routines' own per-frame work (setting
    // loads, the delay in words derived every frame) against the list walk.
    bool split = false;
    for (const std::int32_t block : BlockSizes) {
        const SummaryReporter::Row* engine = reporter.row(engineName("echo", block));
        const SummaryReporter::Row* hoisted = reporter.row(fusedName(block));
        const SummaryReporter::Row* perFrame = reporter.row(fusedName(block, FusedEcho::Form::PerFrame));
        if (!engine || !hoisted || !perFrame || hoisted->nsPerFrame <= 0.0 || perFrame->nsPerFrame <= 0.0) continue;
        if (!split) {
            std::printf("\n| echo, block | fused, settings per block | fused, settings per frame | engine | "
                        "per-frame work | list walk |\n");
            std::printf("|---:|---:|---:|---:|---:|---:|\n");
            split = true;
        }
        std::printf("| %d | %.1f ns | %.1f ns | %.1f ns | %.2f x | %.2f x |\n", block, hoisted->nsPerFrame,
                    perFrame->nsPerFrame, engine->nsPerFrame, perFrame->nsPerFrame / hoisted->nsPerFrame,
                    engine->nsPerFrame / perFrame->nsPerFrame);
    }

    const char* const variants[][2] = {{"callback", "processReplacing"},
                                       {"raw", "bare frame loop, host floating-point mode"}};
    bool header = false;
    for (const auto& [key, label] : variants) {
        const SummaryReporter::Row* steady = reporter.row(std::string("tail/steady/") + key);
        const SummaryReporter::Row* decay = reporter.row(std::string("tail/decay/") + key);
        if (!steady || !decay) continue;
        if (!header) {
            std::printf("\n| tail design, block 512 | steady noise, ns per frame | decaying tail, ns per frame | "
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
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;

    std::vector<Subject> subjects;
    std::vector<std::uint8_t> echo;
    for (DesignFile& file : designFilesIn(MORVANE_EXAMPLE_DESIGNS)) {
        if (file.name == "echo") echo = file.bytes;
        subjects.push_back({file.name, std::move(file.bytes)});
    }
    if (subjects.empty()) {
        std::fprintf(stderr, "no example designs in '%s': build with the dlx tool to measure them\n",
                     MORVANE_EXAMPLE_DESIGNS);
    }
    subjects.push_back({"large", largeDesign().bytes()});
    subjects.push_back({"feedback", feedbackDesign().bytes()});

    for (const Subject& subject : subjects) {
        for (const std::int32_t block : BlockSizes) {
            for (const auto mode : {morvane::EngineMode::Block, morvane::EngineMode::Frame}) {
                benchmark::RegisterBenchmark(engineName(subject.name, block, mode).c_str(), engineBenchmark,
                                             subject.bytes, block, mode);
            }
        }
    }
    if (!echo.empty()) {
        for (const std::int32_t block : BlockSizes) {
            for (const auto form : {FusedEcho::Form::Hoisted, FusedEcho::Form::PerFrame}) {
                benchmark::RegisterBenchmark(fusedName(block, form).c_str(), fusedEchoBenchmark, echo, block, form);
            }
        }
    }
    for (const bool raw : {false, true}) {
        const std::string key = raw ? "raw" : "callback";
        benchmark::RegisterBenchmark(("tail/steady/" + key).c_str(), tailBenchmark, false, raw);
        benchmark::RegisterBenchmark(("tail/decay/" + key).c_str(), tailBenchmark, true, raw);
    }

    SummaryReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    printSummary(reporter, subjects);
    return 0;
}
