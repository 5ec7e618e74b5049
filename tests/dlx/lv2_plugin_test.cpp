// The LV2 plug-in as a host process holds it: bundles loaded side by side,
// several instances of several designs, blocks of any size in place, the
// switch off and on; and each way a bundle can fail to load, with the
// message it shows on standard error and the host going on. Bundles come
// from dlx install --format lv2; the library is reached through the host
// layer only.
#include <lv2/core/lv2.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <functional>
#include <optional>
#include <random>

#include "formats/lv2/lv2_description.h"
#include "hosts/loaded_library.h"
#include "hosts/lv2_host.h"
#include "plugin/library.h"
#include "tests/dlx/tool_harness.h"

namespace morvane::dlx::test {
namespace {

// Standard error while it lives, into a file, read back by `text()`.
class StandardErrorCapture {
public:
    StandardErrorCapture() {
        std::fflush(stderr);
        saved_ = dup(2);
        const int file = ::open((dir_ / "err").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        dup2(file, 2);
        ::close(file);
    }
    ~StandardErrorCapture() { restore(); }
    std::string text() {
        restore();
        return readText(dir_ / "err");
    }

private:
    void restore() {
        if (saved_ < 0) return;
        std::fflush(stderr);
        dup2(saved_, 2);
        ::close(saved_);
        saved_ = -1;
    }
    TempDir dir_;
    int saved_ = -1;
};

// One bundle's library, opened as a host opens it; a refused load is kept
// with the system's reason. Its descriptor may serve several instances.
struct LoadedBundle {
    explicit LoadedBundle(const fs::path& bundleFolder, const std::string& name) : bundle(bundleFolder) {
        try {
            library.emplace((bundle / (name + ".so")).string());
        } catch (const host::HostError& error) {
            refused = error.detail();
            return;
        }
        auto entry = reinterpret_cast<LV2_Descriptor_Function>(library->symbol("lv2_descriptor"));
        descriptor = entry ? entry(0) : nullptr;
        second = entry ? entry(1) : nullptr;
    }
    LV2_Handle instantiate(double rate = 48000.0) const {
        const LV2_Feature* const none[] = {nullptr};
        const std::string path = bundle.string() + "/";
        return descriptor ? descriptor->instantiate(descriptor, rate, path.c_str(), none) : nullptr;
    }
    fs::path bundle;
    std::optional<host::Library> library;
    std::string refused;
    const LV2_Descriptor* descriptor = nullptr;
    const LV2_Descriptor* second = nullptr;
};

// A mono instance with its control ports at their defaults (as numbers
// from the bundle) and its audio ports on the given buffers.
struct Instance {
    Instance(const LoadedBundle& bundle, std::vector<float> controls, int audioInputs)
        : descriptor(bundle.descriptor), handle(bundle.instantiate()), ports(std::move(controls)), inputs(audioInputs) {
        for (std::uint32_t i = 0; handle && i < ports.size(); ++i) descriptor->connect_port(handle, i, &ports[i]);
        if (handle) descriptor->activate(handle);
    }
    ~Instance() {
        if (!handle) return;
        descriptor->deactivate(handle);
        descriptor->cleanup(handle);
    }
    void connect(const float* const* in, float* const* out, int outputs) {
        const auto first = static_cast<std::uint32_t>(ports.size());
        for (int c = 0; c < inputs; ++c) descriptor->connect_port(handle, first + c, const_cast<float*>(in[c]));
        for (int c = 0; c < outputs; ++c) descriptor->connect_port(handle, first + inputs + c, out[c]);
    }
    const LV2_Descriptor* descriptor;
    LV2_Handle handle;
    std::vector<float> ports;
    int inputs;
};

std::vector<float> noise(std::size_t frames, unsigned seed) {
    std::mt19937 random(seed);
    std::uniform_real_distribution<float> sample(-0.5f, 0.5f);
    std::vector<float> out(frames);
    for (float& x : out) x = sample(random);
    return out;
}

// Echo's four ports at its defaults, as its bundle publishes them.
const std::vector<float> EchoDefaults = {350.0f, 45.0f, -4.4f, 1.0f};

// The control ports' defaults of an installed bundle.
std::vector<float> defaultsOf(const fs::path& bundle, const std::string& name) {
    PluginLibrary library;
    EXPECT_TRUE(library.attach((bundle / (name + ".so")).string()));
    std::vector<float> numbers;
    for (const Lv2ControlPort& port : describeLv2Ports(*library.newEffect()).controls) {
        numbers.push_back(port.programNumbers[0]);
    }
    return numbers;
}

// Plays `input` through a mono instance in blocks of the sizes given in
// turn; in place when asked, the output then written over a copy of the input.
std::vector<float> play(Instance& fx, const std::vector<float>& input, const std::vector<std::uint32_t>& blocks,
                        bool inPlace) {
    std::vector<float> buffer = input;
    std::vector<float> output(input.size(), 0.0f);
    std::size_t done = 0;
    for (std::size_t b = 0; done < input.size(); ++b) {
        const std::uint32_t n =
            static_cast<std::uint32_t>(std::min<std::size_t>(blocks[b % blocks.size()], input.size() - done));
        const float* in[1] = {buffer.data() + done};
        float* out[1] = {inPlace ? buffer.data() + done : output.data() + done};
        fx.connect(in, out, 1);
        fx.descriptor->run(fx.handle, n);
        done += n;
    }
    return inPlace ? buffer : output;
}

class Lv2Plugin : public ::testing::Test {
protected:
    void SetUp() override {
        for (const char* name : {"echo", "stereo", "tremolo"}) {
            const RunResult run =
                runDlx({"install", example(name), "--name", name, "--format", "lv2", "--dir", folder.path()});
            ASSERT_EQ(run.status, 0) << run.err;
        }
    }
    fs::path bundle(const std::string& name) const { return folder / (name + ".lv2"); }
    TempDir folder;
};

TEST_F(Lv2Plugin, InstancesOfSeveralDesignsPlayAnyBlockInPlace) {
    LoadedBundle echo(bundle("echo"), "echo");
    LoadedBundle stereo(bundle("stereo"), "stereo");
    ASSERT_TRUE(echo.descriptor && stereo.descriptor);
    EXPECT_STREQ(echo.descriptor->URI, "urn:morvane:effect:4d764563");
    EXPECT_EQ(echo.second, nullptr);
    const std::vector<float> input = noise(9000, 5);

    Instance reference(echo, EchoDefaults, 1);
    Instance apart(echo, EchoDefaults, 1);
    Instance shared(echo, EchoDefaults, 1);
    ASSERT_TRUE(reference.handle && apart.handle && shared.handle);
    EXPECT_EQ(defaultsOf(bundle("echo"), "echo"), EchoDefaults);
    Instance other(stereo, defaultsOf(bundle("stereo"), "stereo"), 2);
    ASSERT_TRUE(other.handle);

    const std::vector<float> expected = play(reference, input, {512}, false);
    // Blocks of 0, 1, odd and larger than any before, the other design
    // playing in between on the same thread.
    const std::vector<std::uint32_t> sizes = {0, 1, 7, 0, 333, 4096, 3, 5000};
    std::vector<float> left = noise(300, 9), right = noise(300, 10);
    const float* otherIn[2] = {left.data(), right.data()};
    float* otherOut[2] = {left.data(), right.data()};
    other.connect(otherIn, otherOut, 2);
    other.descriptor->run(other.handle, 300);
    EXPECT_EQ(play(apart, input, sizes, false), expected);
    other.descriptor->run(other.handle, 0);
    EXPECT_EQ(play(shared, input, sizes, true), expected);

    // Off and on again starts afresh, as a host's switch does in VST 2.
    apart.descriptor->deactivate(apart.handle);
    apart.descriptor->activate(apart.handle);
    EXPECT_EQ(play(apart, input, {64}, false), expected);
}

TEST_F(Lv2Plugin, APortNumberMeansTypingItAndAPublishedOneTheExactValue) {
    LoadedBundle echo(bundle("echo"), "echo");
    const std::vector<float> input = noise(24000, 3);  // past the first echo, 16800 frames in
    // What the effect plays at its program 0, as VST 2 plays it.
    PluginLibrary library;
    ASSERT_TRUE(library.attach((bundle("echo") / "echo.so").string()));
    const std::unique_ptr<EffectObject> effect = library.newEffect();
    effect->resume(48000.0f);
    std::vector<float> expected(input.size());
    for (std::size_t at = 0; at < input.size(); at += 256) {
        const float* in[1] = {input.data() + at};
        float* out[1] = {expected.data() + at};
        effect->render(in, out, static_cast<std::int32_t>(std::min<std::size_t>(256, input.size() - at)));
    }
    Instance atDefaults(echo, EchoDefaults, 1);
    EXPECT_EQ(play(atDefaults, input, {256}, false), expected);

    // -4.4 dB typed is not the design's 0.15: moving away and back to the
    // published number must give the design's own value again.
    Instance moved(echo, EchoDefaults, 1);
    moved.ports[2] = -12.0f;
    play(moved, std::vector<float>(1, 0.0f), {1}, false);
    moved.ports[2] = -4.4f;
    moved.descriptor->deactivate(moved.handle);
    moved.descriptor->activate(moved.handle);
    EXPECT_EQ(play(moved, input, {256}, false), expected);

    Instance typed(echo, EchoDefaults, 1);
    typed.ports[2] = -4.5f;
    EXPECT_NE(play(typed, input, {256}, false), expected);
}

// State through state:interface as a host keeps it: the exact values go to
// another instance, which then plays what the first plays; what is not a
// state of this design is refused and changes nothing.
TEST_F(Lv2Plugin, StateCarriesTheExactValuesAndRefusesWhatIsNotOurs) {
    const std::string uri = "urn:morvane:effect:4d764563";
    host::Lv2Plugin saved(bundle("echo").string(), "echo.so", uri, EchoDefaults, 1, 1, 48000.0);
    ASSERT_NE(saved.stateInterface(), nullptr);
    saved.setControl(0, 123.4f);
    saved.setControl(2, -7.25f);
    std::vector<float> scratch(1);
    const float* in[1] = {scratch.data()};
    float* out[1] = {scratch.data()};
    saved.run(in, out, 0);
    host::Lv2Plugin::State state;
    ASSERT_TRUE(saved.save(state));
    ASSERT_EQ(state.size(), 1u);
    EXPECT_EQ(state[0].key, saved.map(Lv2StateKey));
    EXPECT_EQ(state[0].type, saved.map(LV2_ATOM__Chunk));

    host::Lv2Plugin restored(bundle("echo").string(), "echo.so", uri, EchoDefaults, 1, 1, 48000.0);
    ASSERT_TRUE(restored.restore(state));
    host::Lv2Plugin::State again;
    ASSERT_TRUE(restored.save(again));
    ASSERT_EQ(again.size(), 1u);
    EXPECT_EQ(again[0].bytes, state[0].bytes);

    const std::vector<float> input = noise(24000, 4);
    auto render = [&](host::Lv2Plugin& plugin) {
        std::vector<float> buffer = input;
        plugin.activate();
        for (std::size_t at = 0; at < buffer.size(); at += 500) {
            const float* i[1] = {buffer.data() + at};
            float* o[1] = {buffer.data() + at};
            plugin.run(i, o, 500);
        }
        return buffer;
    };
    EXPECT_EQ(render(restored), render(saved));

    const std::vector<std::uint8_t>& good = state[0].bytes;
    std::vector<std::vector<std::uint8_t>> bad = {{}, {good.begin(), good.begin() + 1}, {good.begin(), good.end() - 1}};
    std::vector<std::uint8_t> noiseBytes(1 << 20);
    std::mt19937 random(11);
    for (auto& byte : noiseBytes) byte = static_cast<std::uint8_t>(random());
    bad.push_back(noiseBytes);
    host::Lv2Plugin target(bundle("echo").string(), "echo.so", uri, EchoDefaults, 1, 1, 48000.0);
    host::Lv2Plugin::State before;
    ASSERT_TRUE(target.save(before));
    for (const auto& bytes : bad) {
        EXPECT_FALSE(target.restore({{state[0].key, state[0].type, state[0].flags, bytes}})) << bytes.size();
    }
    EXPECT_FALSE(target.restore({{state[0].key, saved.map("urn:another:type"), 0, good}})) << "another type";
    EXPECT_FALSE(target.restore({})) << "no property";
    host::Lv2Plugin::State after;
    ASSERT_TRUE(target.save(after));
    EXPECT_EQ(after[0].bytes, before[0].bytes);

    // The state of another design is refused.
    const LoadedBundle other(bundle("tremolo"), "tremolo");
    ASSERT_NE(other.descriptor, nullptr);
    host::Lv2Plugin tremolo(bundle("tremolo").string(), "tremolo.so", other.descriptor->URI,
                            defaultsOf(bundle("tremolo"), "tremolo"), 1, 1, 48000.0);
    EXPECT_FALSE(tremolo.restore(state));
}

TEST_F(Lv2Plugin, ABundleThatCannotLoadSaysWhyAndTheNextLoads) {
    const std::string echoFolder = bundle("echo").string();
    const RunResult built = runDlx({"build", std::string(MORVANE_FIXTURES_DIR) + "/lv2/echo-feedback-plain.json", "-o",
                                    (folder / "feedback-plain.dlX").string()});
    ASSERT_EQ(built.status, 0) << built.err;
    struct Case {
        const char* name;
        std::function<void(const fs::path&)> spoil;
        bool descriptor;  // the library still gives its descriptor
        std::string message;
        bool afterOpening = false;  // spoilt once the host has the descriptor
    };
    const Case cases[] = {
        {"missing design", [](const fs::path& b) { fs::remove(b / "echo.sX"); }, false,
         "Can't open file\n%B/echo.sX\nPlease verify !"},
        {"corrupt design",
         [](const fs::path& b) {
             fs::copy_file(std::string(MORVANE_FIXTURES_DIR) + "/invalid/truncated-header.dlX", b / "echo.sX",
                           fs::copy_options::overwrite_existing);
         },
         false, "This is not a valid DLX-file !\n%B/echo.sX"},
        {"design changed after install",
         [&](const fs::path& b) {
             fs::copy_file(folder / "feedback-plain.dlX", b / "echo.sX", fs::copy_options::overwrite_existing);
         },
         true,
         "LV2 bundle %B/: its design echo.sX no longer fits echo.ttl: port 1 is Feedback (a number, percent) in "
         "the files but Feedback (a number, plain) in the design"},
        {"description without its ports line",
         [](const fs::path& b) {
             std::string text = readText(b / "echo.ttl");
             const std::size_t at = text.find("# morvane-ports:");
             text.replace(at, 2, "#-");
             writeText(b / "echo.ttl", text);
         },
         true, "LV2 bundle %B/: echo.ttl does not say which ports it was written for"},
        {"design removed once the host has the descriptor", [](const fs::path& b) { fs::remove(b / "echo.sX"); }, true,
         "Can't open file\n%B/echo.sX\nPlease verify !", true},
    };
    int round = 0;
    for (const Case& c : cases) {
        const fs::path spoilt = folder / ("case" + std::to_string(++round)) / "echo.lv2";
        fs::create_directories(spoilt.parent_path());
        fs::copy(echoFolder, spoilt);
        if (!c.afterOpening) c.spoil(spoilt);
        std::string expected = c.message;
        expected.replace(expected.find("%B"), 2, spoilt.string());

        StandardErrorCapture err;
        {
            LoadedBundle broken(spoilt, "echo");
            ASSERT_TRUE(broken.library) << c.name << ": " << broken.refused;
            if (c.afterOpening) c.spoil(spoilt);
            EXPECT_EQ(broken.descriptor != nullptr, c.descriptor) << c.name;
            EXPECT_EQ(broken.instantiate(), nullptr) << c.name;
        }
        LoadedBundle good(bundle("tremolo"), "tremolo");
        const LV2_Handle next = good.instantiate();
        EXPECT_NE(next, nullptr) << c.name;
        if (next) good.descriptor->cleanup(next);
        const std::string shown = err.text();
        EXPECT_NE(shown.find(expected), std::string::npos) << c.name << ": " << shown;
    }
}

}  // namespace
}  // namespace morvane::dlx::test
