#include "design/loader.h"
#include "tests/kit/designs.h"

#include <algorithm>
#include <filesystem>
#include <initializer_list>
#include <fstream>
#include <iterator>
#include <utility>

namespace morvane::bench {

namespace {

using T = ModuleType;

// A continuous parameter whose value is the setting it drives, so applying
// program 0 leaves the design as wired.
std::size_t drive(test::DesignBuilder& b, const char* name, float value,
                  std::initializer_list<std::pair<std::size_t, std::uint8_t>> targets) {
    const std::size_t p = b.parameter(name, value);
    for (const auto& [module, index] : targets) b.target(p, module, index);
    return p;
}

}  // namespace

test::DesignBuilder largeDesign() {
    test::DesignBuilder b;
    DlxDesign& d = b.design();
    d.effectName = "Large";
    d.productName = "Morvane Bench";
    d.vendorName = "Morvane";
    d.inputCount = 2;
    d.outputCount = 2;
    d.operationCount = 3 * 96;

    const auto in = b.module(T::In);
    const auto out = b.module(T::Out);

    // Control section: a free-running LFO fans out through a control
    // splitter into a glide, an adjuster, a meter and a mixer that drives a
    // second LFO; a free-running ADSR loops on its hold time.
    const auto lfoA = b.module(T::Lfo);
    const auto controlSplit = b.module(T::CLSplit);
    const auto glideA = b.module(T::CGlide);
    const auto adjustA = b.module(T::CAdjust);
    const auto meter = b.module(T::VuMeter);
    const auto mixerA = b.module(T::CMixer);
    const auto lfoB = b.module(T::Lfo);
    const auto adsrFree = b.module(T::Adsr);

    // Branch of IN output 0: filter, audio splitter, amplifier into a delay
    // whose feedback leaves through Send and a VCA and comes back on Return,
    // then split, filtered on the right and reunited. The other splitter
    // outputs feed an envelope follower, an ADSR and a converter that
    // modulate the modules around them.
    const auto vcfA = b.module(T::Vcf);
    const auto audioSplitA = b.module(T::ALSplit);
    const auto vcaA = b.module(T::Vca);
    const auto delayA = b.module(T::Delay);
    const auto sendVca = b.module(T::Vca);
    const auto stereoSplitA = b.module(T::StSplit);
    const auto vcfB = b.module(T::Vcf);
    const auto reunifyA = b.module(T::StReunify);
    const auto followerA = b.module(T::EnvFol);
    const auto adsrAudio = b.module(T::Adsr);
    const auto convert = b.module(T::Convert);
    const auto adjustB = b.module(T::CAdjust);
    const auto glideB = b.module(T::CGlide);
    const auto lfoC = b.module(T::Lfo);

    // IN output 1: amplifier, delay, high-pass.
    const auto vcaB = b.module(T::Vca);
    const auto delayB = b.module(T::Delay);
    const auto vcfC = b.module(T::Vcf);

    // IN output 2: a splitter into a band-reject filter and, on its other
    // side, a mono delay behind a stereo splitter.
    const auto audioSplitB = b.module(T::ALSplit);
    const auto vcfD = b.module(T::Vcf);
    const auto vcaC = b.module(T::Vca);
    const auto stereoSplitB = b.module(T::StSplit);
    const auto vcaD = b.module(T::Vca);
    const auto delayC = b.module(T::Delay);
    const auto reunifyB = b.module(T::StReunify);

    // IN output 3: a follower whose mixer sets the gain of branch 2.
    const auto followerB = b.module(T::EnvFol);
    const auto mixerB = b.module(T::CMixer);

    // IN output 4: mono-to-stereo amplifier, resonant filter, short delay.
    const auto vcaE = b.module(T::Vca);
    const auto vcfE = b.module(T::Vcf);
    const auto delayD = b.module(T::Delay);

    const auto note = b.module(T::UserText);
    b.record(note).text1 = "Bench";
    b.record(note).text2 = "Every module type in one network.";

    // Settings.
    b.switchValue(out, 0, 1);  // soft clip
    b.switchValue(out, 1, 1);  // dither
    for (int i = 0; i < 5; ++i) b.setting(out, i, 0.05f);

    b.setting(lfoA, 0, 0.002f);  // 2 Hz sine
    b.setting(glideA, 1, 0.05f).setting(glideA, 2, 0.2f);
    b.setting(adjustA, 0, 0.1f).setting(adjustA, 1, 0.125f);
    b.setting(mixerA, 0, 0.3f).setting(mixerA, 1, 0.3f).setting(mixerA, 2, 0.3f).setting(mixerA, 7, 0.125f);
    b.setting(lfoB, 0, 0.005f).setting(lfoB, 1, 0.5f).setting(lfoB, 2, 0.5f).switchValue(lfoB, 5, 2);  // pulse
    b.setting(adsrFree, 0, 0.5f).setting(adsrFree, 1, 0.5f).setting(adsrFree, 2, 0.01f);
    b.setting(adsrFree, 3, 0.05f).setting(adsrFree, 4, 0.1f).setting(adsrFree, 6, 0.0625f);
    b.switchValue(adsrFree, 0, 1).switchValue(adsrFree, 1, 1).switchValue(adsrFree, 3, 1);  // loop, hold, manual gate

    b.setting(vcfA, 0, 0.3f).setting(vcfA, 1, 0.5f).setting(vcfA, 2, 0.2f).setting(vcfA, 3, 0.3f);
    b.setting(vcaA, 0, 0.25f).setting(vcaA, 1, 0.2f);
    b.setting(delayA, 0, 0.3f).setting(delayA, 1, 0.05f).setting(delayA, 2, 0.5f).setting(delayA, 4, 0.25f);
    b.setting(delayA, 7, 1000.0f);
    b.switchValue(delayA, 2, 1).switchValue(delayA, 4, 1).switchValue(delayA, 5, 1);  // external loop, dry, soft
    b.setting(sendVca, 0, 0.2f);
    b.setting(vcfB, 0, 0.4f).setting(vcfB, 1, 0.2f).setting(vcfB, 3, 0.3f).switchValue(vcfB, 4, 2);  // band-pass
    b.setting(followerA, 1, 0.01f).setting(followerA, 2, 0.1f).setting(followerA, 5, 0.25f);
    b.setting(adsrAudio, 0, 0.25f).setting(adsrAudio, 1, 0.6f).setting(adsrAudio, 2, 0.005f);
    b.setting(adsrAudio, 3, 0.05f).setting(adsrAudio, 4, 0.2f).setting(adsrAudio, 5, 0.05f);
    b.setting(adjustB, 0, 0.0f).setting(adjustB, 1, 0.125f);
    b.setting(glideB, 1, 0.1f).setting(glideB, 2, 0.1f);
    b.setting(lfoC, 0, 0.0003f).setting(lfoC, 4, 0.8f);

    b.setting(vcaB, 0, 0.25f).setting(vcaB, 1, 0.3f);
    b.setting(delayB, 0, 0.5f).setting(delayB, 2, 0.6f).setting(delayB, 4, 0.2f).setting(delayB, 7, 500.0f);
    b.switchValue(delayB, 4, 1);
    b.setting(vcfC, 0, 0.05f).setting(vcfC, 1, 0.1f).switchValue(vcfC, 4, 1);  // high-pass

    b.setting(vcfD, 0, 0.5f).setting(vcfD, 1, 0.3f).switchValue(vcfD, 4, 3);  // band-reject
    b.setting(vcaC, 0, 0.25f).setting(vcaC, 1, 0.5f);
    b.setting(vcaD, 0, 0.25f);
    b.setting(delayC, 0, 0.1f).setting(delayC, 2, 0.7f).setting(delayC, 4, 0.25f).setting(delayC, 7, 2000.0f);
    b.switchValue(delayC, 3, 1);  // negative feedback

    b.setting(followerB, 1, 0.02f).setting(followerB, 2, 0.3f).setting(followerB, 5, 0.25f);
    b.setting(mixerB, 0, 0.5f).setting(mixerB, 7, 0.125f);

    b.setting(vcaE, 0, 0.25f).switchValue(vcaE, 4, 1);
    b.setting(vcfE, 0, 0.2f).setting(vcfE, 1, 0.7f);
    b.setting(delayD, 0, 0.9f).setting(delayD, 2, 0.3f).setting(delayD, 4, 0.25f).setting(delayD, 7, 250.0f);

    // Wires.
    b.wire(lfoA, 3, controlSplit, 0);
    b.wire(controlSplit, 1, vcfA, 2);
    b.wire(controlSplit, 2, glideA, 0);
    b.wire(controlSplit, 3, meter, 0);
    b.wire(controlSplit, 4, mixerA, 1);
    b.wire(glideA, 1, adjustA, 0);
    b.wire(adjustA, 1, mixerA, 0);
    b.wire(meter, 1, mixerA, 2);
    b.wire(mixerA, 7, lfoB, 0);
    b.wire(lfoB, 3, vcaA, 2);
    b.wire(adsrFree, 1, delayA, 3);

    b.wire(in, 0, vcfA, 0);
    b.wire(vcfA, 1, audioSplitA, 0);
    b.wire(audioSplitA, 1, vcaA, 0);
    b.wire(audioSplitA, 2, followerA, 0);
    b.wire(audioSplitA, 3, adsrAudio, 0);
    b.wire(audioSplitA, 4, convert, 0);
    b.wire(vcaA, 1, delayA, 0);
    b.wire(delayA, 1, stereoSplitA, 0);
    b.wire(delayA, 5, sendVca, 0);
    b.wire(sendVca, 1, delayA, 4);
    b.wire(stereoSplitA, 1, reunifyA, 0);
    b.wire(stereoSplitA, 2, vcfB, 0);
    b.wire(vcfB, 1, reunifyA, 1);
    b.wire(reunifyA, 2, out, 0);
    b.wire(followerA, 1, vcfA, 3);
    b.wire(adsrAudio, 1, vcaB, 3);
    b.wire(convert, 1, adjustB, 0);
    b.wire(adjustB, 1, delayA, 2);
    b.wire(convert, 2, glideB, 0);
    b.wire(glideB, 1, lfoC, 2);
    b.wire(lfoC, 3, vcfB, 3);

    b.wire(in, 1, vcaB, 0);
    b.wire(vcaB, 1, delayB, 0);
    b.wire(delayB, 1, vcfC, 0);
    b.wire(vcfC, 1, out, 1);

    b.wire(in, 2, audioSplitB, 0);
    b.wire(audioSplitB, 1, vcfD, 0);
    b.wire(vcfD, 1, vcaC, 0);
    b.wire(vcaC, 1, out, 2);
    b.wire(audioSplitB, 2, stereoSplitB, 0);
    b.wire(stereoSplitB, 1, vcaD, 0);
    b.wire(vcaD, 1, delayC, 0);
    b.wire(delayC, 1, reunifyB, 0);
    b.wire(reunifyB, 2, out, 3);

    b.wire(in, 3, followerB, 0);
    b.wire(followerB, 1, mixerB, 0);
    b.wire(mixerB, 7, vcaC, 2);

    b.wire(in, 4, vcaE, 0);
    b.wire(vcaE, 1, vcfE, 0);
    b.wire(vcfE, 1, delayD, 0);
    b.wire(delayD, 1, out, 4);

    // Parameters: the words a host automates while audio runs.
    drive(b, "Cutoff", 0.3f, {{vcfA, 0}, {vcfE, 0}});
    drive(b, "Resonance", 0.5f, {{vcfA, 1}});
    drive(b, "Feedback", 0.5f, {{delayA, 2}, {delayB, 2}, {delayC, 2}});
    drive(b, "Drive", 0.25f, {{vcaA, 0}, {vcaB, 0}});
    drive(b, "Rate", 0.002f, {{lfoA, 0}});
    drive(b, "Attack", 0.01f, {{followerA, 1}, {adsrAudio, 2}});
    const std::size_t mode = b.parameter("Mode", 0.1f);
    DlxParameterRecord& list = b.param(mode);
    list.mode = 3;
    list.entries = "Low,High,Band,Notch";
    list.invertMask = 4;
    list.setListBytes({0, 1, 2, 3});
    b.target(mode, vcfC, 8 + 4);
    return b;
}

test::DesignBuilder tailDesign() {
    test::DesignBuilder b;
    DlxDesign& d = b.design();
    d.effectName = "Tail";
    const auto in = b.module(T::In);
    const auto out = b.module(T::Out);
    const auto vcf = b.module(T::Vcf);
    const auto delay = b.module(T::Delay);
    b.setting(out, 0, 0.25f);
    b.setting(vcf, 0, 0.1f).setting(vcf, 1, 0.9f);
    // A 20 ms line with a 2 ms repeat: the tail reaches the subnormal range
    // within seconds instead of minutes.
    b.setting(delay, 0, 0.05f).setting(delay, 2, 0.9f).setting(delay, 4, 0.25f).setting(delay, 7, 20.0f);
    b.wire(in, 0, vcf, 0);
    b.wire(vcf, 1, delay, 0);
    b.wire(delay, 1, out, 0);
    drive(b, "Feedback", 0.9f, {{delay, 2}});
    return b;
}

std::vector<DesignFile> designFilesIn(const std::string& folder) {
    namespace fs = std::filesystem;
    std::vector<DesignFile> files;
    std::error_code error;
    if (!fs::is_directory(folder, error)) return files;
    for (const auto& entry : fs::directory_iterator(folder, error)) {
        if (!entry.is_regular_file() || entry.path().extension() != ".dlX") continue;
        std::ifstream stream(entry.path(), std::ios::binary);
        DesignFile file;
        file.name = entry.path().stem().string();
        file.bytes.assign(std::istreambuf_iterator<char>(stream), std::istreambuf_iterator<char>());
        files.push_back(std::move(file));
    }
    std::sort(files.begin(), files.end(), [](const DesignFile& a, const DesignFile& b) { return a.name < b.name; });
    return files;
}

std::unique_ptr<Design> loadBytes(const std::vector<std::uint8_t>& bytes) {
    auto design = std::make_unique<Design>();
    if (!loadDesign(bytes.data(), bytes.size(), *design)) return nullptr;
    return design;
}

float Noise::next(float amplitude) {
    // xorshift32: cheap, and the same sequence on every platform.
    state_ ^= state_ << 13;
    state_ ^= state_ >> 17;
    state_ ^= state_ << 5;
    const float unit = static_cast<float>(state_ >> 8) * (1.0f / 8388608.0f);  // [0, 2)
    return (unit - 1.0f) * amplitude;
}

void Noise::fill(float* samples, std::size_t count, float amplitude) {
    for (std::size_t i = 0; i < count; ++i) samples[i] = next(amplitude);
}

}  // namespace morvane::bench
