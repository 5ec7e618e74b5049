// The cost of each plug-in format's face per frame: the large design played
// through the VST 2 descriptor's processReplacing, the LV2 descriptor's run
// and the CLAP plug-in's process (the built morvane.clap, loaded as a host
// loads it), same blocks, same input, in one interleaved run. All end in the
// same EffectObject::render; what differs is the boundary (the LV2 run also
// looks at every control port before each block, the CLAP process at its
// event list).
#include <benchmark/benchmark.h>

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#ifdef MORVANE_CLAP_PATH
#include "hosts/clap_host.h"
#endif
#include "formats/lv2/lv2_adapter.h"
#include "formats/lv2/lv2_description.h"
#include "plugin/library.h"
#include "formats/vst2/vst_adapter.h"
#include "tests/kit/designs.h"

namespace morvane::bench {
namespace {

namespace fs = std::filesystem;

// The large design written once as a bundle (less its library file, which
// is this program) in the temporary folder.
struct Bundle {
    // Order matters: the design bytes go to disk first, then the library is attached by the path
    // it would have beside them, and only then is an effect made from it to describe the ports.
    Bundle() {
        // The process id in the name keeps two runs started at the same time out of each other's
        // folder.
        folder = fs::temp_directory_path() / ("morvane-format-bench-" + std::to_string(::getpid()));
        fs::create_directories(folder);
        const std::vector<std::uint8_t> bytes = largeDesign().bytes();
        // The stream is a temporary, so it is flushed and closed at the end of this statement,
        // before attach runs.
        std::ofstream(folder / "large.sX", std::ios::binary)
            .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
        library.attach((folder / "large.so").string());
        std::ofstream(folder / "large.ttl") << lv2PluginTurtle(describeLv2Ports(*library.newEffect()), "Large", "");
    }
    // The error_code overload reports failure without throwing, so a folder that cannot be removed
    // does not end the program from a destructor.
    ~Bundle() {
        std::error_code ignored;
        fs::remove_all(folder, ignored);
    }
    fs::path folder;
    PluginLibrary library;
};

const Bundle& bundle() {
    // Built on the first call and shared by the paths after that; the folder therefore stays until
    // static destruction at exit.
    static const Bundle made;
    return made;
}

struct Audio {
    // One generator fills both channels in turn, so right continues the sequence where left
    // stopped instead of repeating it.
    explicit Audio(std::size_t frames) : left(frames), right(frames), outLeft(frames), outRight(frames) {
        Noise noise;
        noise.fill(left.data(), frames, 0.5f);
        noise.fill(right.data(), frames, 0.5f);
    }
    std::vector<float> left, right, outLeft, outRight;
};

void vst2Path(benchmark::State& state) {
    const auto block = static_cast<std::int32_t>(state.range(0));
    AEffect* fx = newVstEffect(bundle().library.newEffect());
    // The sample rate travels in the float argument and is set before effMainsChanged with value 1
    // switches processing on. Both happen before the loop, so neither is timed.
    fx->dispatcher(fx, effSetSampleRate, 0, 0, nullptr, 48000.0f);
    fx->dispatcher(fx, effMainsChanged, 0, 1, nullptr, 0.0f);
    Audio audio(static_cast<std::size_t>(block));
    float* inputs[2] = {audio.left.data(), audio.right.data()};
    float* outputs[2] = {audio.outLeft.data(), audio.outRight.data()};
    for (auto _ : state) {
        fx->processReplacing(fx, inputs, outputs, block);
        benchmark::DoNotOptimize(audio.outLeft.data());
    }
    // The rate is frames per second and kInvert turns it into seconds per frame. With blocks of
    // 64, 1,000,000 iterations in 0.64 s are 64,000,000 frames, so 1e-8 s each, which the console
    // prints as 10n.
    state.counters["ns/frame"] = benchmark::Counter(static_cast<double>(state.iterations()) * block,
                                                    benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
    fx->dispatcher(fx, effClose, 0, 0, nullptr, 0.0f);
}

void lv2Path(benchmark::State& state) {
    const auto block = static_cast<std::uint32_t>(state.range(0));
    const LV2_Descriptor* descriptor = lv2DescriptorFor((bundle().folder / "large.so").string());
    const LV2_Feature* const none[] = {nullptr};
    const std::string path = bundle().folder.string() + "/";
    // A missing descriptor and a failed instantiate both end as null, so the one check below
    // covers them.
    LV2_Handle fx = descriptor ? descriptor->instantiate(descriptor, 48000.0, path.c_str(), none) : nullptr;
    if (!fx) {
        state.SkipWithError("the LV2 plug-in did not instantiate");
        return;
    }
    // This effect serves only to describe the ports; the instance being timed is fx.
    const Lv2Ports ports = describeLv2Ports(*bundle().library.newEffect());
    std::vector<float> controls(ports.controls.size());
    // Control ports are numbered from 0, so i is also the port index. The plug-in keeps these
    // addresses, so controls must not be resized while fx is in use.
    for (std::size_t i = 0; i < controls.size(); ++i) {
        controls[i] = ports.controls[i].programNumbers[0];
        descriptor->connect_port(fx, static_cast<std::uint32_t>(i), &controls[i]);
    }
    Audio audio(block);
    float* inputs[2] = {audio.left.data(), audio.right.data()};
    float* outputs[2] = {audio.outLeft.data(), audio.outRight.data()};
    // The port counts come from the design, while inputs and outputs hold two channels each, so a
    // design used here may have at most two of either.
    for (int c = 0; c < ports.audioInputs; ++c) descriptor->connect_port(fx, lv2AudioInputPort(ports, c), inputs[c]);
    for (int c = 0; c < ports.audioOutputs; ++c) {
        descriptor->connect_port(fx, lv2AudioOutputPort(ports, c), outputs[c]);
    }
    descriptor->activate(fx);
    for (auto _ : state) {
        descriptor->run(fx, block);
        benchmark::DoNotOptimize(audio.outLeft.data());
    }
    state.counters["ns/frame"] = benchmark::Counter(static_cast<double>(state.iterations()) * block,
                                                    benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
    descriptor->deactivate(fx);
    descriptor->cleanup(fx);
}

#ifdef MORVANE_CLAP_PATH
void clapPath(benchmark::State& state) {
    const auto block = static_cast<std::uint32_t>(state.range(0));
    const fs::path library = bundle().folder / "large.clap";
    std::error_code ignored;
    // The benchmark library calls this function several times, for each block size and while it
    // settles the iteration count; the copies are made only once.
    if (!fs::exists(library, ignored)) {
        fs::copy_file(MORVANE_CLAP_PATH, library, ignored);
        fs::copy_file(bundle().folder / "large.sX", bundle().folder / "large.claX", ignored);
    }
    host::ClapPlugin clap(library.string());
    if (!clap.activate(48000.0, 1, block)) {
        state.SkipWithError("the CLAP plug-in did not activate");
        return;
    }
    Audio audio(block);
    float* inputs[2] = {audio.left.data(), audio.right.data()};
    float* outputs[2] = {audio.outLeft.data(), audio.outRight.data()};
    clap::AudioBuffer in{inputs, nullptr, clap.inputCount(), 0, 0};
    clap::AudioBuffer out{outputs, nullptr, clap.outputCount(), 0, 0};
    // An empty event list: size reports 0, so there is no index to ask for, and get answers null
    // regardless.
    const clap::InputEvents noEvents{nullptr, [](const clap::InputEvents*) -> std::uint32_t { return 0; },
                                     [](const clap::InputEvents*, std::uint32_t) -> const clap::EventHeader* {
                                         return nullptr;
                                     }};
    clap::Process process{};
    // In CLAP, -1 means that no steady time is available.
    process.steadyTime = -1;
    process.framesCount = block;
    process.audioInputs = &in;
    process.audioOutputs = &out;
    process.audioInputsCount = 1;
    process.audioOutputsCount = 1;
    process.inEvents = &noEvents;
    for (auto _ : state) {
        clap.plugin().process(&clap.plugin(), &process);
        benchmark::DoNotOptimize(audio.outLeft.data());
    }
    state.counters["ns/frame"] = benchmark::Counter(static_cast<double>(state.iterations()) * block,
                                                    benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
BENCHMARK(clapPath)->Name("format/clap/large")->Arg(64)->Arg(512);
#endif

// Two block sizes separate the costs: work done once per call is spread over 8 times as many
// frames at 512 as at 64, so it weighs less per frame there.
BENCHMARK(vst2Path)->Name("format/vst2/large")->Arg(64)->Arg(512);
BENCHMARK(lv2Path)->Name("format/lv2/large")->Arg(64)->Arg(512);

}  // namespace
}  // namespace morvane::bench
