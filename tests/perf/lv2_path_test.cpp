// The LV2 run callback allocates nothing and takes no lock either: the large
// design in a bundle written here, played in blocks of odd and usual sizes
// with its ports moving between them (numbers published by its programs and
// others, converted on the audio thread).
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "formats/lv2/lv2_adapter.h"
#include "formats/lv2/lv2_description.h"
#include "plugin/library.h"
#include "tests/kit/captured_messages.h"
#include "tests/kit/designs.h"
#include "tests/perf/usage_probe.h"

namespace morvane::test {
namespace {

namespace fs = std::filesystem;

TEST(Lv2AudioPath, RunAllocatesAndLocksNothing) {
    CapturedMessages messages;
    // A bundle as dlx writes it, less the library file, which the plug-in
    // only names (it is linked into this program).
    const fs::path bundle = fs::temp_directory_path() / ("morvane-lv2-path-" + std::to_string(::getpid()));
    fs::create_directories(bundle);
    DesignBuilder builder = bench::largeDesign();
    builder.design().programCount = 3;
    const std::vector<std::uint8_t> bytes = builder.bytes();
    std::ofstream(bundle / "large.sX", std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    PluginLibrary library;
    ASSERT_TRUE(library.attach((bundle / "large.so").string()));
    const Lv2Ports ports = describeLv2Ports(*library.newEffect());
    std::ofstream(bundle / "large.ttl") << lv2PluginTurtle(ports, "Large", "Morvane");

    const LV2_Descriptor* descriptor = lv2DescriptorFor((bundle / "large.so").string());
    ASSERT_NE(descriptor, nullptr);
    const LV2_Feature* const none[] = {nullptr};
    const std::string path = bundle.string() + "/";
    LV2_Handle fx = descriptor->instantiate(descriptor, 48000.0, path.c_str(), none);
    ASSERT_NE(fx, nullptr);

    std::vector<float> controls(ports.controls.size());
    for (std::size_t i = 0; i < controls.size(); ++i) {
        controls[i] = ports.controls[i].programNumbers[0];
        descriptor->connect_port(fx, static_cast<std::uint32_t>(i), &controls[i]);
    }
    std::vector<float> left(4096), right(4096);
    bench::Noise noise;
    noise.fill(left.data(), left.size(), 0.5f);
    float* buffers[2] = {left.data(), right.data()};
    for (int c = 0; c < ports.audioInputs; ++c) descriptor->connect_port(fx, lv2AudioInputPort(ports, c), buffers[c]);
    for (int c = 0; c < ports.audioOutputs; ++c) {
        descriptor->connect_port(fx, lv2AudioOutputPort(ports, c), buffers[c]);
    }
    descriptor->activate(fx);

    constexpr std::uint32_t Blocks[] = {1, 7, 64, 0, 512, 4096};
    Usage usage;
    long sounding = 0;
    {
        UsageWindow window;
        for (int call = 0; call < 60; ++call) {
            for (std::size_t i = 0; i < controls.size(); ++i) {
                const Lv2ControlPort& port = ports.controls[i];
                const float span = port.maximum - port.minimum;
                controls[i] = call % 3 == 0 ? port.programNumbers[static_cast<std::size_t>(call / 3) % 3]
                                            : port.minimum + span * static_cast<float>((call + i) % 7) / 6.0f;
            }
            const std::uint32_t n = Blocks[call % std::size(Blocks)];
            descriptor->run(fx, n);
            for (std::uint32_t k = 0; k < n; ++k) sounding += left[k] != 0.0f;
        }
        usage = window.close();
    }
    descriptor->deactivate(fx);
    descriptor->cleanup(fx);
    fs::remove_all(bundle);
    EXPECT_GT(sounding, 0) << "the design never sounded";
    EXPECT_EQ(usage.allocations, 0);
    EXPECT_EQ(usage.releases, 0);
    EXPECT_EQ(usage.locks, 0);
    EXPECT_EQ(messages.size(), 0u);
}

}  // namespace
}  // namespace morvane::test
