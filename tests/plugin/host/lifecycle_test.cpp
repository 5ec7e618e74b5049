// The plug-in's life as the validators drive it: switched off and on again
// and again, the library loaded and unloaded a hundred times in one
// process, instances opened and closed in a loop, and one opened while
// another plays. Each start must play exactly as the first one did.
#include <dlfcn.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "formats/vst2/vst2.h"
#include "tests/kit/designs.h"
#include "tests/plugin/host/plugin_host.h"

namespace morvane::test {
namespace {

namespace fs = std::filesystem;

using Output = std::vector<std::vector<float>>;

// A filter into a delay with feedback: state that a missed reset, a stale
// line or a shared table would all show in the samples.
const std::vector<std::uint8_t>& tail() {
    static const std::vector<std::uint8_t> bytes = bench::tailDesign().bytes();
    return bytes;
}

const Output& input() {
    static const Output in = signal(1, 6000);
    return in;
}

Output playFromStart(const Effect& fx) {
    fx.start(48000.0f, 256);
    return fx.run(input(), 256);
}

bool sounds(const Output& out) {
    for (const auto& channel : out) {
        for (float sample : channel) {
            if (sample != 0.0f) return true;
        }
    }
    return false;
}

std::size_t openFiles() {
    std::size_t count = 0;
    for ([[maybe_unused]] const auto& entry : fs::directory_iterator("/proc/self/fd")) ++count;
    return count;
}

TEST(PluginHost, SwitchingOffAndOnInAnyRunRestartsAsTheFirstStart) {
    Folder folder;
    Library library(folder.install("Tail", tail()));
    ASSERT_TRUE(library.loaded()) << library.refused();
    Effect fx(library.entry("VSTPluginMain")(host));
    ASSERT_NE(fx.e, nullptr);
    const Output first = playFromStart(fx);
    ASSERT_TRUE(sounds(first));

    const struct {
        const char* name;
        std::vector<std::intptr_t> switches;  // effMainsChanged values before the last start
    } runs[] = {
        {"off and on three times", {0, 1, 0, 1, 0, 1, 0}},
        {"on three times", {1, 1, 1}},
        {"off three times", {0, 0, 0}},
    };
    for (const auto& run : runs) {
        SCOPED_TRACE(run.name);
        for (const std::intptr_t value : run.switches) fx.call(effMainsChanged, 0, value);
        EXPECT_EQ(playFromStart(fx), first);
    }
}

TEST(PluginHost, LoadsAndUnloadsAHundredTimesInOneProcess) {
    Folder folder;
    const fs::path file = folder.install("Tail", tail());
    Output first;
    const std::size_t filesBefore = openFiles();
    for (const int flags : {RTLD_LAZY, RTLD_NOW | RTLD_LOCAL}) {
        SCOPED_TRACE(flags);
        for (int round = 0; round < 100; ++round) {
            void* handle = dlopen(file.c_str(), flags);
            ASSERT_NE(handle, nullptr) << round << ": " << dlerror();
            const auto entry = reinterpret_cast<Entry>(dlsym(handle, "VSTPluginMain"));
            ASSERT_NE(entry, nullptr);
            {
                Effect fx(entry(host));
                ASSERT_NE(fx.e, nullptr) << round;
                const Output out = playFromStart(fx);
                if (first.empty()) first = out;
                ASSERT_EQ(out, first) << round;
            }
            ASSERT_EQ(dlclose(handle), 0);
            // Really gone: the next load runs the library's start again.
            void* still = dlopen(file.c_str(), RTLD_NOW | RTLD_NOLOAD);
            EXPECT_EQ(still, nullptr) << round;
            if (still) dlclose(still);
        }
    }
    EXPECT_TRUE(sounds(first));
    EXPECT_EQ(openFiles(), filesBefore);
}

TEST(PluginHost, InstancesOpenedAndClosedInALoopEachPlayAsTheFirst) {
    Folder folder;
    Library library(folder.install("Tail", tail()));
    ASSERT_TRUE(library.loaded()) << library.refused();
    const Entry entry = library.entry("VSTPluginMain");
    Output first;
    {
        Effect fx(entry(host));
        ASSERT_NE(fx.e, nullptr);
        first = playFromStart(fx);
    }
    ASSERT_TRUE(sounds(first));
    // One at a time, then three alive at once, the oldest closed each round.
    for (int round = 0; round < 200; ++round) {
        Effect fx(entry(host));
        ASSERT_NE(fx.e, nullptr) << round;
        ASSERT_EQ(playFromStart(fx), first) << round;
    }
    std::vector<std::unique_ptr<Effect>> alive;
    for (int round = 0; round < 100; ++round) {
        alive.push_back(std::make_unique<Effect>(entry(host)));
        ASSERT_NE(alive.back()->e, nullptr) << round;
        if (alive.size() > 3) alive.erase(alive.begin());
        ASSERT_EQ(playFromStart(*alive.back()), first) << round;
    }
}

TEST(PluginThreads, InstancesOpenedWhileAnotherPlaysLeaveItUntouched) {
    Folder folder;
    Library library(folder.install("Tail", tail()));
    ASSERT_TRUE(library.loaded()) << library.refused();
    const Entry entry = library.entry("VSTPluginMain");
    Output alone;
    {
        Effect fx(entry(host));
        ASSERT_NE(fx.e, nullptr);
        alone = playFromStart(fx);
    }
    ASSERT_TRUE(sounds(alone));

    Effect first(entry(host));
    ASSERT_NE(first.e, nullptr);
    first.start(48000.0f, 256);
    std::atomic<bool> playing{true};
    std::atomic<int> runs{0};
    std::vector<Output> played;  // the audio thread's until it is joined
    std::thread audio([&] {
        while (playing.load()) {
            played.push_back(first.run(input(), 256));
            ++runs;
        }
    });
    for (int opened = 0; opened < 20 || (runs.load() < 3 && opened < 10000); ++opened) {
        Effect second(entry(host));
        if (!second.e) {
            ADD_FAILURE() << "no effect at " << opened;
            break;
        }
        EXPECT_EQ(playFromStart(second), alone) << opened;
    }
    playing = false;
    audio.join();
    ASSERT_FALSE(played.empty());
    // Only the first run starts from a reset; the later ones carry the tail
    // on, and must match a run that was alone.
    EXPECT_EQ(played.front(), alone);
    Effect check(entry(host));
    check.start(48000.0f, 256);
    for (std::size_t k = 0; k < played.size(); ++k) {
        EXPECT_EQ(played[k], check.run(input(), 256)) << k;
    }
}

}  // namespace
}  // namespace morvane::test
