// Several instances of the plug-in over several designs, each played by an
// audio thread while two control threads (a host's automation and user
// interface) move every parameter, program, program name and the sample
// rate, and read every text back. Under the tsan preset ThreadSanitizer
// fails the run on any data race; in every build the test checks that no
// program name is ever read half written.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstring>
#include <memory>
#include <set>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "tests/kit/designs.h"
#include "tests/plugin/host/plugin_host.h"
#include "tests/kit/design_builder.h"

namespace morvane::test {
namespace {

constexpr auto PlayTime = std::chrono::seconds(2);

// The case: a list parameter on an LFO switch (the wave shape)
// restarts the oscillator while the audio thread runs it.
DesignBuilder tremolo() {
    DesignBuilder b;
    b.design().effectName = "Tremolo";
    b.design().programCount = 4;
    const auto in = b.module(ModuleType::In);
    const auto out = b.module(ModuleType::Out);
    const auto amp = b.module(ModuleType::Vca);
    const auto lfo = b.module(ModuleType::Lfo);
    b.wire(in, 0, amp, 0).wire(lfo, 3, amp, 2).wire(amp, 1, out, 0);
    b.setting(out, 0, 0.25f);
    b.setting(amp, 0, 1.0f).setting(amp, 1, 0.5f).switchValue(amp, 0, 1);
    b.setting(lfo, 0, 0.005f).setting(lfo, 2, 0.5f);
    b.target(b.parameter("Rate", 0.005f), lfo, 0);
    b.target(b.parameter("Depth", 0.5f), amp, 1);
    const auto shape = b.parameter("Shape", 0.0f);
    b.target(shape, lfo, 8 + 5);
    b.param(shape).mode = 3;
    b.param(shape).invertMask = 4;  // the entry count of a list
    b.param(shape).entries = "Sine,Triangle,Square,Random";
    b.param(shape).setListBytes({0, 1, 2, 3});
    return b;
}

// Full-length names differ in every byte, so a name read while another is
// written shows up as a text that is none of them.
const char* const Names[] = {"Alpha Alpha Alpha Alpha", "Zulu-Zulu-Zulu-Zulu-Zul", "Mi"};

bool knownName(const std::string& name, bool numbered) {
    if (std::find(std::begin(Names), std::end(Names), name) != std::end(Names)) return true;
    if (!numbered) return name == "Default";
    return name.rfind("Default ", 0) == 0 && name.size() > 8;
}

struct Instance {
    Effect fx;
    std::atomic<long> blocks{0};
    std::atomic<long> tornNames{0};
    std::string firstTorn;  // written once, read after the threads end
    std::atomic<bool> tornSeen{false};

    explicit Instance(AEffect* effect) : fx(effect) {}

    void noteName(const std::string& name, bool numbered) {
        if (knownName(name, numbered)) return;
        if (!tornSeen.exchange(true)) firstTorn = name;
        ++tornNames;
    }
};

void playAudio(Instance& instance, const std::atomic<bool>& stop) {
    AEffect* e = instance.fx.e;
    constexpr std::int32_t Blocks[] = {1, 64, 17, 256};
    std::vector<std::vector<float>> in(2, std::vector<float>(256)), out(2, std::vector<float>(256));
    for (std::size_t i = 0; i < 256; ++i) in[0][i] = in[1][i] = static_cast<float>(i % 32) / 64.0f - 0.25f;
    float* inputs[] = {in[0].data(), in[1].data()};
    float* outputs[] = {out[0].data(), out[1].data()};
    for (long call = 0; !stop.load(std::memory_order_relaxed); ++call) {
        const std::int32_t frames = Blocks[call % 4];
        if (call % 3 == 2) {
            e->process(e, inputs, outputs, frames);
        } else {
            e->processReplacing(e, inputs, outputs, frames);
        }
        ++instance.blocks;
    }
}

// One round touches everything a host's other threads may touch; `offset`
// keeps two control threads out of step with each other.
void control(Instance& instance, int offset, const std::atomic<bool>& stop) {
    const Effect& fx = instance.fx;
    AEffect* e = fx.e;
    constexpr float Values[] = {0.0f, 0.05f, 0.15f, 0.25f, 0.35f, 0.5f, 0.75f, 1.0f, 0.002f};
    constexpr const char* Typed[] = {"0.5", "12", "0,25", "3"};
    char text[128];
    for (int round = offset; !stop.load(std::memory_order_relaxed); ++round) {
        for (std::int32_t p = 0; p < e->numParams; ++p) {
            e->setParameter(e, p, Values[static_cast<std::size_t>(round + p) % std::size(Values)]);
            (void)e->getParameter(e, p);
            fx.call(effGetParamDisplay, p, 0, text);
            fx.call(effGetParamName, p, 0, text);
            if (round % 5 == 0) {
                char typed[8];
                std::strcpy(typed, Typed[static_cast<std::size_t>(round + p) % std::size(Typed)]);
                fx.call(effString2Parameter, p, 0, typed);
            }
        }
        if (e->numPrograms > 0) {
            const std::int32_t program = round % e->numPrograms;
            if (round % 3 == 0) fx.call(effSetProgram, 0, program);
            char name[32];
            std::strcpy(name, Names[static_cast<std::size_t>(round) % std::size(Names)]);
            fx.call(effSetProgramName, 0, 0, name);
            instance.noteName(fx.text(effGetProgramName), true);
            for (std::int32_t k = 0; k < e->numPrograms; ++k) {
                char indexed[32] = {};
                fx.call(effGetProgramNameIndexed, k, 0, indexed);
                instance.noteName(indexed, false);
            }
            if (round % 7 == 0) fx.call(effCopyProgram, (program + 1) % e->numPrograms);
            (void)fx.call(effGetProgram);
        }
        // Our tools auditioning setting and switch edits while it plays.
        if (round % 4 == 0) {
            for (std::intptr_t slot = 0; slot < 16 * 16; ++slot) {
                fx.call(effVendorSpecific, ModuleValueTag, slot, nullptr,
                        slot % 16 < 8 ? Values[static_cast<std::size_t>(round + slot) % std::size(Values)]
                                      : static_cast<float>(round % 2));
            }
        }
        // A host that changes the rate while the effect plays.
        if (round % 50 == 0) fx.call(effSetSampleRate, 0, 0, nullptr, round % 100 == 0 ? 48000.0f : 44100.0f);
        std::this_thread::yield();
    }
}

TEST(PluginThreads, AudioAutomationAndInterfaceThreadsShareNothingUnsafely) {
    struct Design {
        std::string name;
        std::vector<std::uint8_t> bytes;
        int instances;
    };
    std::vector<Design> designs = {{"Tremolo", tremolo().bytes(), 2}, {"Large", bench::largeDesign().bytes(), 2}};
#ifdef MORVANE_EXAMPLE_DESIGNS
    for (bench::DesignFile& file : bench::designFilesIn(MORVANE_EXAMPLE_DESIGNS)) {
        designs.push_back({file.name, std::move(file.bytes), 1});
    }
#endif

    Folder folder;
    std::vector<std::unique_ptr<Library>> libraries;
    std::vector<std::unique_ptr<Instance>> instances;
    for (const Design& design : designs) {
        libraries.push_back(std::make_unique<Library>(folder.install(design.name, design.bytes)));
        ASSERT_TRUE(libraries.back()->loaded()) << design.name << ": " << libraries.back()->refused();
        for (int k = 0; k < design.instances; ++k) {
            instances.push_back(std::make_unique<Instance>(libraries.back()->entry("VSTPluginMain")(test::host)));
            ASSERT_NE(instances.back()->fx.e, nullptr) << design.name;
            instances.back()->fx.start(44100.0f);
        }
    }

    std::atomic<bool> stop{false};
    std::vector<std::thread> threads;
    for (auto& instance : instances) {
        threads.emplace_back(playAudio, std::ref(*instance), std::cref(stop));
        threads.emplace_back(control, std::ref(*instance), 0, std::cref(stop));
        threads.emplace_back(control, std::ref(*instance), 1, std::cref(stop));
    }
    std::this_thread::sleep_for(PlayTime);
    stop = true;
    for (std::thread& thread : threads) thread.join();

    for (std::size_t k = 0; k < instances.size(); ++k) {
        SCOPED_TRACE(k);
        EXPECT_GT(instances[k]->blocks.load(), 0);
        EXPECT_EQ(instances[k]->tornNames.load(), 0) << "first: \"" << instances[k]->firstTorn << '"';
    }
    instances.clear();
}

// A host breaking the rules: its audio thread keeps processing while
// another thread switches the effect off and on and changes the rate. A
// restart must not free or rewrite what the running callback uses (the
// sanitizer builds see it), and the output stays finite.
TEST(PluginThreads, SwitchingOnAndOffWhileProcessingLeavesTheCallbackItsState) {
    std::vector<std::pair<std::string, std::vector<std::uint8_t>>> designs = {{"Tail", bench::tailDesign().bytes()},
                                                                              {"Large", bench::largeDesign().bytes()}};
    Folder folder;
    for (const auto& [name, bytes] : designs) {
        SCOPED_TRACE(name);
        Library library(folder.install(name, bytes));
        ASSERT_TRUE(library.loaded()) << library.refused();
        Effect fx(library.entry("VSTPluginMain")(test::host));
        ASSERT_NE(fx.e, nullptr);
        fx.start(44100.0f, 256);

        std::atomic<bool> stop{false};
        std::atomic<long> blocks{0}, unfinite{0};
        std::thread audio([&] {
            AEffect* e = fx.e;
            std::vector<std::vector<float>> in(2, std::vector<float>(256, 0.25f)), out(2, std::vector<float>(256));
            float* inputs[] = {in[0].data(), in[1].data()};
            float* outputs[] = {out[0].data(), out[1].data()};
            while (!stop.load(std::memory_order_relaxed)) {
                e->processReplacing(e, inputs, outputs, 256);
                for (int c = 0; c < e->numOutputs; ++c) {
                    for (float sample : out[static_cast<std::size_t>(c)]) unfinite += !std::isfinite(sample);
                }
                ++blocks;
            }
        });
        constexpr float Rates[] = {44100.0f, 192000.0f, 8000.0f, 48000.0f};
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(1);
        for (int round = 0; std::chrono::steady_clock::now() < until || blocks.load() < 10; ++round) {
            fx.call(effMainsChanged, 0, 0);
            fx.call(effSetSampleRate, 0, 0, nullptr, Rates[round % 4]);
            fx.call(effMainsChanged, 0, 1);
            // Audacity's order: the rate again while on.
            fx.call(effSetSampleRate, 0, 0, nullptr, Rates[(round + 1) % 4]);
        }
        stop = true;
        audio.join();
        EXPECT_GT(blocks.load(), 0);
        EXPECT_EQ(unfinite.load(), 0);
    }
}

}  // namespace
}  // namespace morvane::test
