// Bad samples from the host must not leave the effect stuck. A NaN or an
// infinity, or a long stretch of a loud signal, used to drive recursive
// state (the filter's ladder, the glide, a soft-clipped delay line, the
// dither's error feedback) to infinity or NaN for good, so the output sat at
// full scale or silence until the host switched the effect off and on.
//
// Each case plays a normal signal, then the bad stretch, then the normal
// signal again, and compares the end with the same run where the bad stretch
// was silence: once the tails have died away both must sound alike.
//
// Finite input, however loud, must never bring a NaN or an infinity to the
// host: a resonant ladder overflowing in a tap, or a soft clip given an
// infinity, used to send NaN samples.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <fstream>
#include <functional>
#include <random>
#include <iterator>
#include <limits>
#include <string>
#include <vector>

#include "formats/vst2/vst2.h"
#include "tests/plugin/host/plugin_host.h"
#include "tests/kit/design_builder.h"

namespace morvane::test {
namespace {

constexpr float Rate = 44100.0f;
constexpr std::size_t Second = 44100;

std::vector<std::uint8_t> exampleDesign(const std::string& name) {
    std::ifstream file(std::string(MORVANE_EXAMPLE_DESIGNS) + "/" + name + ".dlX", std::ios::binary);
    return {std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
}

// IN -> Convert -> C.Glide steering a VCA's gain on IN -> VCA -> OUT.
std::vector<std::uint8_t> glideDesign() {
    DesignBuilder b;
    const auto in = b.module(ModuleType::In);
    const auto out = b.module(ModuleType::Out);
    const auto convert = b.module(ModuleType::Convert);
    const auto glide = b.module(ModuleType::CGlide);
    const auto vca = b.module(ModuleType::Vca);
    b.setting(out, 0, 0.25f);
    b.wire(in, 1, convert, 0).wire(convert, 1, glide, 0).wire(glide, 1, vca, 2);
    b.wire(in, 0, vca, 0).wire(vca, 1, out, 0);
    b.setting(glide, 1, 0.01f).setting(glide, 2, 0.01f);
    b.setting(vca, 1, 1.0f);
    b.target(b.parameter("Level", 0.25f), out, 0);
    return b.bytes();
}

// IN -> Delay -> OUT with soft-clipped feedback.
std::vector<std::uint8_t> softDelayDesign() {
    DesignBuilder b;
    const auto in = b.module(ModuleType::In);
    const auto out = b.module(ModuleType::Out);
    const auto delay = b.module(ModuleType::Delay);
    b.setting(out, 0, 0.25f);
    b.wire(in, 0, delay, 0).wire(delay, 1, out, 0);
    b.setting(delay, 0, 0.1f).setting(delay, 2, 0.5f).setting(delay, 4, 0.25f).setting(delay, 7, 200.0f);
    b.switchValue(delay, 4, 1).switchValue(delay, 5, 1);
    b.target(b.parameter("Feedback", 0.5f), delay, 2);
    return b.bytes();
}

// IN -> OUT with dither and quantisation.
std::vector<std::uint8_t> ditherDesign() {
    DesignBuilder b;
    const auto in = b.module(ModuleType::In);
    const auto out = b.module(ModuleType::Out);
    b.setting(out, 0, 0.25f);
    b.switchValue(out, 1, 1);
    b.wire(in, 0, out, 0);
    b.target(b.parameter("Level", 0.25f), out, 0);
    return b.bytes();
}

// IN -> VCF -> OUT with soft clip; with two inputs the second moves Q.
std::vector<std::uint8_t> resonantFilterDesign(std::uint8_t mode, float resonance, bool qFromAudio) {
    DesignBuilder b;
    b.design().inputCount = qFromAudio ? 2 : 1;
    const auto in = b.module(ModuleType::In);
    const auto out = b.module(ModuleType::Out);
    const auto vcf = b.module(ModuleType::Vcf);
    b.wire(in, 0, vcf, 0).wire(vcf, 1, out, 0);
    b.setting(vcf, 0, 0.5f).setting(vcf, 1, resonance).switchValue(vcf, 4, mode);
    if (qFromAudio) b.wire(in, 1, vcf, 3).setting(vcf, 3, 0.5f);
    b.setting(out, 0, 0.25f).switchValue(out, 0, 1);
    b.target(b.parameter("Resonance", resonance), vcf, 1);
    return b.bytes();
}

// IN -> VCA (boost, soft clip) -> OUT with soft clip: a loud finite input
// is infinite after the boost.
std::vector<std::uint8_t> boostedVcaDesign() {
    DesignBuilder b;
    const auto in = b.module(ModuleType::In);
    const auto out = b.module(ModuleType::Out);
    const auto vca = b.module(ModuleType::Vca);
    b.wire(in, 0, vca, 0).wire(vca, 1, out, 0);
    b.setting(vca, 0, 1.0f).switchValue(vca, 1, 1).switchValue(vca, 2, 1);
    b.setting(out, 0, 1.0f).switchValue(out, 0, 1);
    b.target(b.parameter("Level", 1.0f), out, 0);
    return b.bytes();
}

// IN -> OUT with soft clip at full level: a loud finite input is infinite
// after OUT's gain of four.
std::vector<std::uint8_t> softOutDesign() {
    DesignBuilder b;
    const auto in = b.module(ModuleType::In);
    const auto out = b.module(ModuleType::Out);
    b.wire(in, 0, out, 0);
    b.setting(out, 0, 1.0f).switchValue(out, 0, 1);
    b.target(b.parameter("Level", 1.0f), out, 0);
    return b.bytes();
}

std::vector<float> noise(std::size_t frames, float peak) {
    std::mt19937 generator(5);
    std::uniform_real_distribution<float> uniform(-peak, peak);
    std::vector<float> s(frames);
    for (float& x : s) x = uniform(generator);
    return s;
}


std::vector<float> sine(std::size_t frames, float amplitude, float frequency) {
    std::vector<float> s(frames);
    for (std::size_t i = 0; i < frames; ++i) {
        s[i] = amplitude * static_cast<float>(std::sin(2.0 * M_PI * frequency * static_cast<double>(i) / Rate));
    }
    return s;
}

std::vector<std::vector<float>> render(const std::vector<std::uint8_t>& design,
                                       const std::vector<std::vector<float>>& input) {
    Folder folder;
    Library library(folder.install("Fault", design));
    EXPECT_TRUE(library.loaded()) << library.refused();
    if (!library.loaded()) return {};
    Effect fx(library.entry("VSTPluginMain")(test::host));
    EXPECT_NE(fx.e, nullptr);
    if (!fx.e) return {};
    fx.start(Rate, 256);
    return fx.run(input, 256);
}

std::vector<float> render(const std::vector<std::uint8_t>& design, const std::vector<float>& input) {
    const std::vector<std::vector<float>> output = render(design, std::vector<std::vector<float>>{input});
    return output.empty() ? std::vector<float>{} : output[0];
}

double rms(const std::vector<float>& s, std::size_t from) {
    double sum = 0.0;
    for (std::size_t i = from; i < s.size(); ++i) sum += double(s[i]) * double(s[i]);
    return std::sqrt(sum / static_cast<double>(s.size() - from));
}

TEST(PluginSignalFaults, BadSamplesNeverLeaveTheOutputStuck) {
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();
    const struct {
        const char* name;
        std::function<std::vector<std::uint8_t>()> design;
        std::vector<float> bad;
    } cases[] = {
        {"autowah, one NaN", [] { return exampleDesign("autowah"); }, {nan}},
        {"autowah, +inf", [] { return exampleDesign("autowah"); }, {inf}},
        {"autowah, -NaN and -inf", [] { return exampleDesign("autowah"); }, {-nan, -inf, -inf}},
        {"autowah, 200 ms of a +9.5 dBFS sine", [] { return exampleDesign("autowah"); }, sine(Second / 5, 3.0f, 220)},
        {"programs, one NaN", [] { return exampleDesign("programs"); }, {nan}},
        {"glide, one NaN", glideDesign, {nan}},
        {"soft-clipped delay, one NaN", softDelayDesign, {nan}},
        {"soft-clipped delay, +inf", softDelayDesign, {inf}},
        {"dither, one NaN", ditherDesign, {nan}},
        {"dither, +inf", ditherDesign, {inf}},
    };
    const std::vector<float> music = sine(Second / 2, 0.25f, 440);
    const std::vector<float> after = sine(Second * 3 / 2, 0.25f, 440);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::vector<std::uint8_t> design = c.design();
        ASSERT_FALSE(design.empty());

        std::vector<float> faulty = music;
        faulty.insert(faulty.end(), c.bad.begin(), c.bad.end());
        faulty.insert(faulty.end(), after.begin(), after.end());
        std::vector<float> clean = music;
        clean.insert(clean.end(), c.bad.size(), 0.0f);
        clean.insert(clean.end(), after.begin(), after.end());

        const std::vector<float> heard = render(design, faulty);
        const std::vector<float> expected = render(design, clean);
        ASSERT_EQ(heard.size(), faulty.size());
        ASSERT_EQ(expected.size(), faulty.size());

        // The last quarter second: finite, off full scale and as loud as the
        // run that never saw the bad stretch.
        const std::size_t tail = heard.size() - Second / 4;
        float peak = 0.0f;
        for (std::size_t i = tail; i < heard.size(); ++i) {
            ASSERT_TRUE(std::isfinite(heard[i])) << i;
            peak = std::max(peak, std::fabs(heard[i]));
        }
        EXPECT_LT(peak, 1.0f);
        const double level = rms(expected, tail);
        ASSERT_GT(level, 0.01);
        EXPECT_NEAR(rms(heard, tail) / level, 1.0, 0.02);
    }
}

TEST(PluginSignalFaults, FiniteInputNeverGivesANaNOrAnInfinity) {
    const std::vector<float> loudSine = sine(2 * Second, 2.0f, 220);
    const struct {
        const char* name;
        std::vector<std::uint8_t> design;
        std::vector<std::vector<float>> input;
    } cases[] = {
        {"band-pass at resonance 1, noise of peak 2", resonantFilterDesign(2, 1.0f, false), {noise(2 * Second, 2.0f)}},
        {"band-pass at resonance 1, noise of peak 3", resonantFilterDesign(2, 1.0f, false), {noise(2 * Second, 3.0f)}},
        {"band-reject at resonance 1, noise of peak 2", resonantFilterDesign(3, 1.0f, false),
         {noise(2 * Second, 2.0f)}},
        {"band-reject at resonance 1, noise of peak 3", resonantFilterDesign(3, 1.0f, false),
         {noise(2 * Second, 3.0f)}},
        {"band-pass, Q from a 220 Hz sine of amplitude 2", resonantFilterDesign(2, 0.5f, true),
         {loudSine, loudSine}},
        {"band-reject, Q from a 220 Hz sine of amplitude 2", resonantFilterDesign(3, 0.5f, true),
         {loudSine, loudSine}},
        {"boosted soft-clipped VCA, samples near the float's largest",
         boostedVcaDesign(),
         {{1e38f, -1e38f, 3.4e38f, -3.4e38f, 0.5f, 1e30f, -2e38f, 0.25f}}},
        {"soft-clipped OUT, samples near the float's largest",
         softOutDesign(),
         {{1e38f, -1e38f, 3.4e38f, -3.4e38f, 0.5f, 1e30f, -2e38f, 0.25f}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::vector<std::vector<float>> heard = render(c.design, c.input);
        ASSERT_FALSE(heard.empty());
        std::size_t bad = 0, first = 0;
        for (std::size_t i = 0; i < heard[0].size(); ++i) {
            if (std::isfinite(heard[0][i])) continue;
            if (bad++ == 0) first = i;
        }
        EXPECT_EQ(bad, 0u) << "the first at frame " << first << ": " << heard[0][first];
    }
}

}  // namespace
}  // namespace morvane::test
