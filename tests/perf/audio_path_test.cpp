// The audio path allocates nothing, takes no lock and never sleeps: counted
// across many process and processReplacing calls of odd and usual block
// sizes, after resume, again with parameter changes and program switches
// between the blocks, and in the callbacks after each rate change while on
// (whose delay lines are made by the thread that sets the rate), and in a
// resume at the running rate.
#include <gtest/gtest.h>

#include <semaphore.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <thread>
#include <set>
#include <string>
#include <vector>

#include "tests/kit/designs.h"
#include "plugin/effect_object.h"
#include "tests/perf/usage_probe.h"
#include "tests/kit/captured_messages.h"

namespace morvane::test {
namespace {

// Settings and switches are written by the parameter thread through these;
// a fallback that locks would put a lock on the audio path.
static_assert(std::atomic_ref<float>::is_always_lock_free);
static_assert(std::atomic_ref<std::uint8_t>::is_always_lock_free);

constexpr std::int32_t BlockSizes[] = {1, 7, 64, 512, 4096};
constexpr std::int32_t LargestBlock = 4096;
constexpr std::int32_t FramesPerRun = 48000;
constexpr float Sweep[] = {0.0f, 0.37f, 1.0f, 0.5f, 0.01f, 0.99f, 0.25f};

constexpr float Rates[] = {192000.0f, 44100.0f, 8000.0f, 96000.0f, 48000.0f};

struct PathUsage {
    Usage audio;
    Usage parameters;
    Usage rateChanges;
    Usage restart;
    long soundingSamples = 0;  // nonzero outputs: the loops really ran
    long ratesMissed = 0;      // rate changes the callbacks did not take up
};

class HostBuffers {
public:
    HostBuffers() : inLeft_(LargestBlock), inRight_(LargestBlock), outLeft_(LargestBlock), outRight_(LargestBlock) {
        bench::Noise noise;
        noise.fill(inLeft_.data(), inLeft_.size(), 0.5f);
        noise.fill(inRight_.data(), inRight_.size(), 0.5f);
    }
    float** inputs() { return inputs_; }
    float** outputs() { return outputs_; }
    long sounding(std::int32_t frames) const {
        long count = 0;
        for (std::int32_t i = 0; i < frames; ++i) count += (outLeft_[i] != 0.0f) + (outRight_[i] != 0.0f);
        return count;
    }

private:
    std::vector<float> inLeft_, inRight_, outLeft_, outRight_;
    float* inputs_[2] = {inLeft_.data(), inRight_.data()};
    float* outputs_[2] = {outLeft_.data(), outRight_.data()};
};

PathUsage play(EffectObject& effect) {
    HostBuffers host;
    PathUsage usage;
    {
        UsageWindow window;
        std::int32_t done = 0;
        for (int call = 0; done < FramesPerRun; ++call) {
            const std::int32_t block = BlockSizes[call % std::size(BlockSizes)];
            if (call % 2 == 0) {
                effect.render(host.inputs(), host.outputs(), block);
            } else {
                effect.renderAdding(host.inputs(), host.outputs(), block);
            }
            usage.soundingSamples += host.sounding(block);
            done += block;
        }
        usage.audio = window.close();
    }
    {
        UsageWindow window;
        std::int32_t done = 0;
        for (int call = 0; done < FramesPerRun; ++call) {
            for (std::int32_t p = 0; p < effect.parameterCount(); ++p) {
                effect.setParameter(p, Sweep[static_cast<std::size_t>(call + p) % std::size(Sweep)]);
            }
            if (effect.programCount() > 0) effect.setProgram(call % effect.programCount());
            const std::int32_t block = BlockSizes[call % std::size(BlockSizes)];
            effect.render(host.inputs(), host.outputs(), block);
            done += block;
        }
        usage.parameters = window.close();
    }
    for (float rate : Rates) {
        effect.setSampleRate(rate);  // outside the window: it makes the lines
        UsageWindow window;
        for (std::int32_t block : BlockSizes) effect.render(host.inputs(), host.outputs(), block);
        const Usage seen = window.close();
        usage.rateChanges.allocations += seen.allocations;
        usage.rateChanges.releases += seen.releases;
        usage.rateChanges.locks += seen.locks;
        usage.rateChanges.waits += seen.waits;
        if (effect.design().registers.sampleRate != static_cast<std::uint32_t>(rate)) ++usage.ratesMissed;
    }
    {
        // Off and on at the running rate: the lines are kept and cleared.
        // (The first resume frees what the rate changes above left behind.)
        effect.resume(Rates[std::size(Rates) - 1]);
        UsageWindow window;
        effect.suspend();
        effect.resume(Rates[std::size(Rates) - 1]);
        usage.restart = window.close();
    }
    return usage;
}

void expectQuiet(const Usage& usage, const char* when) {
    EXPECT_EQ(usage.allocations, 0) << when;
    EXPECT_EQ(usage.releases, 0) << when;
    EXPECT_EQ(usage.locks, 0) << when;
    EXPECT_EQ(usage.waits, 0) << when;
}

void expectQuietPath(const PathUsage& usage) {
    EXPECT_GT(usage.soundingSamples, 0) << "the design never sounded";
    expectQuiet(usage.audio, "playing");
    expectQuiet(usage.parameters, "with parameter changes and program switches");
    expectQuiet(usage.rateChanges, "after rate changes while on");
    expectQuiet(usage.restart, "switched off and on at the running rate");
    EXPECT_EQ(usage.ratesMissed, 0);
}

std::unique_ptr<EffectObject> playing(const std::vector<std::uint8_t>& bytes) {
    std::unique_ptr<Design> design = bench::loadBytes(bytes);
    if (!design) return nullptr;
    auto effect = std::make_unique<EffectObject>(std::move(design));
    effect->resume(48000.0f);
    return effect;
}

// Without this the zero counts below would prove nothing.
TEST(UsageProbe, SeesHeapMutexAndSleepUse) {
    std::mutex mutex;
    Usage usage;
    void* kept = nullptr;
    {
        UsageWindow window;
        // Direct calls: the compiler may not drop these as it may an unused
        // new-expression.
        void* volatile single = ::operator new(16);
        ::operator delete(single);
        void* volatile array = ::operator new[](16);
        ::operator delete[](array);
        kept = ::operator new (16, std::align_val_t{64});
        mutex.lock();
        mutex.unlock();
        usage = window.close();
    }
    ::operator delete (kept, std::align_val_t{64});
    EXPECT_EQ(usage.allocations, 3);
    EXPECT_EQ(usage.releases, 2);
    EXPECT_EQ(usage.locks, 1);

    // The C library's own entries, one at a time: each must count.
    using Call = void (*)();
    const struct {
        const char* name;
        Call call;
        bool heap;
        long Usage::*counter;
    } calls[] = {
        {"malloc",
         [] {
             void* volatile pointer = std::malloc(24);
             std::free(pointer);
         },
         true, &Usage::allocations},
        {"calloc",
         [] {
             void* volatile pointer = std::calloc(3, 8);
             std::free(pointer);
         },
         true, &Usage::allocations},
        {"realloc",
         [] {
             void* volatile pointer = std::realloc(nullptr, 24);
             std::free(pointer);
         },
         true, &Usage::allocations},
        {"posix_memalign",
         [] {
             void* pointer = nullptr;
             if (posix_memalign(&pointer, 64, 24) == 0) std::free(pointer);
         },
         true, &Usage::allocations},
        {"free",
         [] {
             void* volatile pointer = std::malloc(24);
             std::free(pointer);
         },
         true, &Usage::releases},
        {"sem_wait",
         [] {
             sem_t semaphore;
             sem_init(&semaphore, 0, 1);
             sem_wait(&semaphore);
             sem_destroy(&semaphore);
         },
         false, &Usage::waits},
        {"nanosleep",
         [] {
             const timespec time{0, 1000};
             nanosleep(&time, nullptr);
         },
         false, &Usage::waits},
        {"usleep", [] { usleep(1); }, false, &Usage::waits},
        {"sleep_for", [] { std::this_thread::sleep_for(std::chrono::microseconds(1)); }, false, &Usage::waits},
    };
    for (const auto& c : calls) {
        if (c.heap && !probesCAllocator()) continue;  // the sanitizer's allocator
        UsageWindow window;
        c.call();
        EXPECT_GE(window.close().*c.counter, 1) << c.name;
    }

    UsageWindow idle;
    const Usage none = idle.close();
    EXPECT_EQ(none.allocations + none.releases + none.locks + none.waits, 0);

    // The core's own allocations count too: the first resume makes the
    // delay line.
    std::unique_ptr<Design> design = bench::loadBytes(bench::tailDesign().bytes());
    ASSERT_NE(design, nullptr);
    EffectObject effect(std::move(design));
    UsageWindow resume;
    effect.resume(48000.0f);
    EXPECT_GE(resume.close().allocations, 1);
}

TEST(AudioPath, LargeAndTailDesignsAllocateAndLockNothing) {
    CapturedMessages messages;
    struct Case {
        const char* name;
        std::uint8_t inputs, outputs;
    };
    // Every channel layout has its own frame loop.
    for (const Case& c :
         {Case{"large 1x1", 1, 1}, Case{"large 1x2", 1, 2}, Case{"large 2x1", 2, 1}, Case{"large 2x2", 2, 2}}) {
        SCOPED_TRACE(c.name);
        DesignBuilder builder = bench::largeDesign();
        builder.design().inputCount = c.inputs;
        builder.design().outputCount = c.outputs;
        std::unique_ptr<EffectObject> effect = playing(builder.bytes());
        ASSERT_NE(effect, nullptr);
        expectQuietPath(play(*effect));
    }
    {
        SCOPED_TRACE("tail");
        std::unique_ptr<EffectObject> effect = playing(bench::tailDesign().bytes());
        ASSERT_NE(effect, nullptr);
        expectQuietPath(play(*effect));
    }
    {
        // Eight filters, none feeding another: two groups run side by side,
        // one call more each in the list a block lays out.
        SCOPED_TRACE("eight filters side by side");
        DesignBuilder b;
        const auto in = b.module(ModuleType::In), out = b.module(ModuleType::Out);
        std::size_t first = 0;
        for (int k = 0; k < 8; ++k) {
            const auto vcf = b.module(ModuleType::Vcf);
            if (k == 0) first = vcf;
            b.setting(vcf, 0, 0.1f + 0.1f * static_cast<float>(k)).setting(out, k, 0.05f);
            b.wire(in, k, vcf, 0).wire(vcf, 1, out, k);
        }
        b.target(b.parameter("Cutoff", 0.5f), first, 0);  // a design holds at least one parameter
        std::unique_ptr<EffectObject> effect = playing(b.bytes());
        ASSERT_NE(effect, nullptr);
        expectQuietPath(play(*effect));
    }
    EXPECT_EQ(messages.size(), 0u);
}

// The large design stands for "every module type" in the benchmarks: each
// type with a routine must have a place in its list.
TEST(AudioPath, LargeDesignRunsEveryRoutineType) {
    CapturedMessages messages;
    std::unique_ptr<Design> design = bench::loadBytes(bench::largeDesign().bytes());
    ASSERT_NE(design, nullptr);
    std::set<int> present;
    for (std::size_t i = 0; i < design->moduleCount(); ++i) present.insert(design->module(i)->type);
    EXPECT_EQ(present.size(), static_cast<std::size_t>(ModuleTypeCount));

    std::set<int> placed;
    for (std::int32_t k = 0; k < design->registers.operationCount / 3; ++k) {
        placed.insert(design->operations.triples[static_cast<std::size_t>(k)].module->type);
    }
    std::set<int> expected;
    for (int type = 0; type < ModuleTypeCount; ++type) {
        if (type != static_cast<int>(ModuleType::UserText) && type != static_cast<int>(ModuleType::VuMeter)) {
            expected.insert(type);
        }
    }
    EXPECT_EQ(placed, expected);
    EXPECT_GE(design->moduleCount(), 36u);
    EXPECT_EQ(messages.size(), 0u);
}

TEST(AudioPath, ExampleDesignsAllocateAndLockNothing) {
#if !defined(MORVANE_EXAMPLE_DESIGNS) || !defined(MORVANE_EXAMPLES_SOURCE)
    GTEST_SKIP() << "this build has no dlx tool to build the example designs";
#else
    namespace fs = std::filesystem;
    std::set<std::string> sources;
    for (const auto& entry : fs::directory_iterator(MORVANE_EXAMPLES_SOURCE)) {
        if (entry.path().extension() == ".json") sources.insert(entry.path().stem().string());
    }
    std::set<std::string> built;
    CapturedMessages messages;
    for (const bench::DesignFile& file : bench::designFilesIn(MORVANE_EXAMPLE_DESIGNS)) {
        if (!sources.count(file.name)) continue;  // a stale build output
        SCOPED_TRACE(file.name);
        built.insert(file.name);
        std::unique_ptr<EffectObject> effect = playing(file.bytes);
        ASSERT_NE(effect, nullptr);
        expectQuietPath(play(*effect));
    }
    EXPECT_EQ(built, sources) << "every example must be built and measured";
    EXPECT_EQ(messages.size(), 0u);
#endif
}

}  // namespace
}  // namespace morvane::test
