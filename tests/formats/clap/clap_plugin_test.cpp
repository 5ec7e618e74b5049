// The CLAP plug-in as a CLAP host meets it, held against the VST 2 plug-in
// of the same design: the same samples at the defaults, at typed values and
// with parameter events inside a block; the VST 2 display texts; state round
// trips and refusals; the entry and factory rules validators check.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <thread>
#include <atomic>
#include <string>
#include <vector>

#include "hosts/clap_host.h"
#include "hosts/vst_host.h"

namespace morvane::test {
namespace {

namespace fs = std::filesystem;
using host::ClapPlugin;

// Answers the version query with 2400 and every other request with 0, so the plug-in gets no
// further help from this host.
std::intptr_t vstHost(AEffect*, std::int32_t opcode, std::int32_t, std::intptr_t, void*, float) {
    return opcode == audioMasterVersion ? 2400 : 0;
}

std::vector<std::string> exampleNames() {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(MORVANE_EXAMPLE_DESIGNS)) {
        if (entry.path().extension() == ".dlX") names.push_back(entry.path().stem().string());
    }
    // A directory is listed in no particular order; sorting makes each run go through the examples
    // in the same sequence.
    std::sort(names.begin(), names.end());
    return names;
}

// A folder with both plug-ins of one design: NAME.so + NAME.sX and
// NAME.clap + NAME.claX.
class Installed {
public:
    // With bytes given, both plug-ins get those bytes as their design and the example file is
    // never opened, so the name need not belong to an existing example.
    explicit Installed(const std::string& example, const std::vector<std::uint8_t>* bytes = nullptr) {
        std::string pattern = (fs::temp_directory_path() / "morvane-clap-XXXXXX").string();
        // mkdtemp writes the final name over the X's in place, so it needs the string's own
        // writable buffer, and pattern holds the real folder afterwards.
        if (!mkdtemp(pattern.data())) throw std::runtime_error("no temporary folder");
        folder_ = pattern;
        const fs::path design = fs::path(MORVANE_EXAMPLE_DESIGNS) / (example + ".dlX");
        // The two binaries are the same for every example; only the name they are copied under and
        // the design file with the same stem beside them differ.
        fs::copy_file(MORVANE_PLUGIN_PATH, folder_ / (example + ".so"));
        fs::copy_file(MORVANE_CLAP_PATH, folder_ / (example + ".clap"));
        if (bytes) {
            for (const char* suffix : {".sX", ".claX"}) {
                std::ofstream out(folder_ / (example + suffix), std::ios::binary);
                out.write(reinterpret_cast<const char*>(bytes->data()), static_cast<std::streamsize>(bytes->size()));
            }
        } else {
            fs::copy_file(design, folder_ / (example + ".sX"));
            fs::copy_file(design, folder_ / (example + ".claX"));
        }
        name_ = example;
    }
    // Removes the folder with the plug-ins in it, so the tests declare Installed before the
    // plug-in objects, which are then destroyed first. The error code overload keeps a failed
    // removal from throwing out of the destructor.
    ~Installed() {
        std::error_code ignored;
        fs::remove_all(folder_, ignored);
    }
    std::string vst() const { return (folder_ / (name_ + ".so")).string(); }
    std::string clap() const { return (folder_ / (name_ + ".clap")).string(); }

private:
    fs::path folder_;
    std::string name_;
};

// The seed fixes the samples, so a failure can be repeated. Values stay within half of full scale.
std::vector<float> noise(std::size_t frames, unsigned seed) {
    std::mt19937 random(seed);
    std::uniform_real_distribution<float> uniform(-0.5f, 0.5f);
    std::vector<float> samples(frames);
    for (float& s : samples) s = uniform(random);
    return samples;
}

// Per-channel buffers for one call, the input fed to every input channel.
struct Buffers {
    // Reads input from at to at + frames, which the caller must keep inside the vector. Outputs
    // start at 7 and not at silence, so a frame that one plug-in leaves unwritten cannot pass for
    // a rendered zero.
    Buffers(std::uint32_t inputs, std::uint32_t outputs, const std::vector<float>& input, std::size_t at,
            std::size_t frames)
        : in(inputs, std::vector<float>(frames)), out(outputs, std::vector<float>(frames, 7.0f)) {
        for (auto& channel : in) std::copy(input.begin() + at, input.begin() + at + frames, channel.begin());
        // The pointers refer to this object's own vectors; a copy of Buffers would still point
        // into the original.
        for (auto& channel : in) inPointers.push_back(channel.data());
        for (auto& channel : out) outPointers.push_back(channel.data());
    }
    std::vector<std::vector<float>> in, out;
    std::vector<float*> inPointers, outPointers;
};

// Stores frame by frame across the channels, so the result does not depend on how the calls were
// cut. Appending whole channels would give a different order for each block size. It needs at
// least one output channel.
void append(std::vector<float>& rendered, const Buffers& buffers) {
    for (std::size_t i = 0; i < buffers.out[0].size(); ++i) {
        for (const auto& channel : buffers.out) rendered.push_back(channel[i]);
    }
}

// Compares bits and not values: +0 and -0 count as different, and a NaN equals itself if its
// pattern is the same.
bool sameBits(const std::vector<float>& a, const std::vector<float>& b) {
    return a.size() == b.size() && std::memcmp(a.data(), b.data(), a.size() * sizeof(float)) == 0;
}

// A change of parameters at a frame: for VST 2 a typed text (or a value for
// a list), for CLAP the number the text means.
struct Change {
    // Counted from the start of the input, not of a block. A list of changes must be in ascending
    // frame order, because both renderers go through it once with a single index.
    std::uint32_t frame;
    std::uint32_t parameter;
    double number;
    std::string text;
    // Negative means unset, and the text is typed instead.
    float vstValue = -1.0f;  // set for list parameters
};

std::vector<float> renderVst(const Installed& installed, const std::vector<float>& input,
                             const std::vector<Change>& changes, std::size_t block) {
    host::Plugin vst(installed.vst(), vstHost);
    vst.switchOn(48000.0f, static_cast<int>(block));
    vst.startProcessing();
    std::vector<float> rendered;
    std::size_t next = 0;
    // The loop has no step of its own, because a call may be cut short: at moves to wherever the
    // last call ended.
    for (std::size_t at = 0; at < input.size();) {
        std::size_t end = std::min(input.size(), at + block);
        // Applies what is due at or before this frame ahead of the call. The next change then lies
        // beyond at, so the cut below always leaves at least one frame to render.
        while (next < changes.size() && changes[next].frame <= at) {
            const Change& c = changes[next++];
            if (c.vstValue >= 0.0f) {
                vst.setParameter(static_cast<int>(c.parameter), c.vstValue);
            } else {
                vst.dispatch(effString2Parameter, static_cast<std::int32_t>(c.parameter), 0,
                             const_cast<char*>(c.text.c_str()));
            }
        }
        // The host splits its call where the next change falls.
        if (next < changes.size() && changes[next].frame < end) end = changes[next].frame;
        // A plug-in without inputs still gets one channel, so the pointer array is never empty.
        Buffers buffers(static_cast<std::uint32_t>(std::max(vst.inputCount(), 1)),
                        static_cast<std::uint32_t>(vst.outputCount()), input, at, end - at);
        vst.process(buffers.inPointers.data(), buffers.outPointers.data(), static_cast<int>(end - at));
        append(rendered, buffers);
        at = end;
    }
    return rendered;
}

// Calls keep to whole blocks and changes travel as events inside them, where renderVst cuts its
// calls. The plug-in is deactivated at the end, so the caller can go on using the same instance.
std::vector<float> renderClap(ClapPlugin& clap, const std::vector<float>& input, const std::vector<Change>& changes,
                              std::size_t block) {
    EXPECT_TRUE(clap.activate(48000.0, 1, static_cast<std::uint32_t>(block)));
    std::vector<float> rendered;
    std::size_t next = 0;
    for (std::size_t at = 0; at < input.size(); at += block) {
        const std::size_t frames = std::min(block, input.size() - at);
        std::vector<ClapPlugin::Event> events;
        while (next < changes.size() && changes[next].frame < at + frames) {
            const Change& c = changes[next++];
            // Event times count from the start of the block: a change at frame 2400 with blocks of
            // 2048 goes into the second call at 352.
            events.push_back({static_cast<std::uint32_t>(c.frame - at), c.parameter, c.number});
        }
        Buffers buffers(std::max(clap.inputCount(), 1u), clap.outputCount(), input, at, frames);
        EXPECT_EQ(clap.process(buffers.inPointers, buffers.outPointers, static_cast<std::uint32_t>(frames), events),
                  clap::ProcessContinue);
        append(rendered, buffers);
    }
    clap.deactivate();
    return rendered;
}

TEST(ClapPlugin, EveryExamplePlaysTheVst2SamplesAtItsDefaults) {
    const std::vector<float> input = noise(24000, 3);
    for (const std::string& example : exampleNames()) {
        SCOPED_TRACE(example);
        Installed installed(example);
        ClapPlugin clap(installed.clap());
        // 24000 frames in blocks of 512 make 46 full calls and a last one of 448, so a short final
        // block is covered too.
        EXPECT_TRUE(sameBits(renderClap(clap, input, {}, 512), renderVst(installed, input, {}, 512)));
    }
}

// Every parameter of every example changed inside a block, to the middle of
// its range: the CLAP event at its frame sounds as VST 2 does when the host
// splits its call there and types the same number.
TEST(ClapPlugin, ParameterEventsInsideBlocksSoundAsTypedValuesAtASplitCall) {
    const std::vector<float> input = noise(16384, 5);
    for (const std::string& example : exampleNames()) {
        SCOPED_TRACE(example);
        Installed installed(example);
        ClapPlugin clap(installed.clap());
        std::vector<Change> changes;
        const std::uint32_t count = clap.params()->count(&clap.plugin());
        for (std::uint32_t p = 0; p < count; ++p) {
            const clap::ParamInfo info = clap.parameterInfo(p);
            // Changes are 700 frames apart, so each one sounds by itself for a while. The 16384
            // frames have room for 22 parameters, the last at 15700; a later change would never be
            // applied, and the value check at the end would fail.
            Change change{1000u + 700u * p, p, 0.0, {}};
            if (info.flags & clap::ParamIsEnum) {
                // Rounds the middle to a whole entry: a list from 0 to 3 gives floor(1.5 + 0.5) =
                // 2.
                change.number = std::floor((info.minValue + info.maxValue) / 2.0 + 0.5);
                // Aims at the centre of the entry's tenth of the VST 2 range, so entry 2 is sent
                // as 0.25 and rounding cannot tip it into a neighbour.
                change.vstValue = (static_cast<float>(change.number) + 0.5f) * 0.1f;
            } else {
                // A whole number survives the trip through text: a range from 0 to 100 gives 37,
                // printed as "37". %g keeps six significant digits, so larger numbers would not
                // come back exactly.
                change.number = std::round((info.minValue + info.maxValue) * 0.37);
                char text[32];
                std::snprintf(text, sizeof text, "%g", change.number);
                change.text = text;
                double parsed = -1.0;
                // Checks first that the typed text and the event's number mean the same value;
                // otherwise a difference in sound could come from the test's own input.
                ASSERT_TRUE(clap.textToValue(p, text, parsed)) << text;
                EXPECT_EQ(parsed, change.number) << text;
            }
            changes.push_back(change);
        }
        EXPECT_TRUE(sameBits(renderClap(clap, input, changes, 2048), renderVst(installed, input, changes, 2048)));
        // What the events set is what get_value reports.
        for (const Change& change : changes) EXPECT_EQ(clap.value(change.parameter), change.number);
    }
}

TEST(ClapPlugin, ParametersShowTheVst2DisplayAndDeclareTheirDefaults) {
    for (const std::string& example : exampleNames()) {
        SCOPED_TRACE(example);
        Installed installed(example);
        ClapPlugin clap(installed.clap());
        host::Plugin vst(installed.vst(), vstHost);
        const std::uint32_t count = clap.params()->count(&clap.plugin());
        // An ASSERT, because the loop uses the same index for both plug-ins.
        ASSERT_EQ(count, static_cast<std::uint32_t>(vst.parameterCount()));
        for (std::uint32_t p = 0; p < count; ++p) {
            const clap::ParamInfo info = clap.parameterInfo(p);
            EXPECT_EQ(info.id, p);
            EXPECT_EQ(std::string(info.name), vst.text(effGetParamName, static_cast<std::int32_t>(p), 64));
            EXPECT_TRUE(std::isfinite(info.minValue) && std::isfinite(info.maxValue) && info.minValue < info.maxValue);
            EXPECT_GE(info.defaultValue, info.minValue);
            EXPECT_LE(info.defaultValue, info.maxValue);
            EXPECT_EQ(clap.value(p), info.defaultValue);
            EXPECT_EQ(clap.text(p, clap.value(p)), vst.text(effGetParamDisplay, static_cast<std::int32_t>(p), 64));
            // Display, typed entry, display again: stable.
            const std::string shown = clap.text(p, info.defaultValue);
            double back = 0.0;
            ASSERT_TRUE(clap.textToValue(p, shown.c_str(), back)) << shown;
            // Compares the two texts and not the two numbers: the display may round, so the value
            // read back can differ from the default while showing the same.
            EXPECT_EQ(clap.text(p, back), shown);
            if (info.flags & clap::ParamIsEnum) {
                // Every entry of a list must have a name, from the first to the last.
                for (double k = info.minValue; k <= info.maxValue; k += 1.0) EXPECT_FALSE(clap.text(p, k).empty());
            }
            double ignored = 0.0;
            EXPECT_FALSE(clap.textToValue(p, "no number", ignored));
        }
    }
}

TEST(ClapPlugin, StateRoundTripsByteForByteAndRefusesWhatIsNotItsOwn) {
    Installed echo("echo");
    // Declared outside the block so that the bytes outlive the first instance; the state is then
    // loaded into a new one that has only those bytes to go by.
    std::vector<std::uint8_t> saved;
    {
        ClapPlugin clap(echo.clap());
        // Sets both parameters without activating or processing, to values the later checks can
        // recognise.
        clap.flush({{0, 0, 300.0}, {0, 1, 40.0}});
        ASSERT_TRUE(clap.save(saved));
    }
    ClapPlugin again(echo.clap());
    ASSERT_TRUE(again.load(saved));
    std::vector<std::uint8_t> resaved;
    ASSERT_TRUE(again.save(resaved));
    EXPECT_EQ(resaved, saved);
    EXPECT_EQ(again.value(0), 300.0);

    // Only the last byte is missing, so a check of the beginning alone would not notice.
    std::vector<std::uint8_t> truncated(saved.begin(), saved.end() - 1);
    std::vector<std::uint8_t> random(1u << 20);
    std::mt19937 generator(9);
    for (auto& byte : random) byte = static_cast<std::uint8_t>(generator());
    std::vector<std::uint8_t> foreign;
    {
        // A state that is well formed but was saved by the plug-in of another design, so it must
        // be refused for whose it is and not for its shape.
        Installed tremolo("tremolo");
        ClapPlugin other(tremolo.clap());
        ASSERT_TRUE(other.save(foreign));
    }
    for (const auto* bad : {&truncated, &random, &foreign}) {
        EXPECT_FALSE(again.load(*bad, 4096));
    }
    EXPECT_FALSE(again.load({}));
    // Nothing changed by the refusals.
    EXPECT_TRUE(again.save(resaved));
    EXPECT_EQ(resaved, saved);
}

TEST(ClapPlugin, EntryAndFactoryAnswerAsValidatorsExpect) {
    Installed echo("echo");
    ClapPlugin clap(echo.clap());
    // A second init is counted, not redone; deinit then balances it.
    EXPECT_TRUE(clap.entry().init(echo.clap().c_str()));
    clap.entry().deinit();
    // Starts with the real factory id, so comparing only a prefix would wrongly accept it. The
    // plug-in id with an "x" added, further down, tests the same for createPlugin.
    EXPECT_EQ(clap.entry().getFactory("clap.plugin-factory.nope"), nullptr);
    EXPECT_EQ(clap.entry().getFactory("clap.something-else"), nullptr);
    const clap::PluginFactory& factory = clap.factory();
    ASSERT_EQ(factory.getPluginCount(&factory), 1u);
    const clap::PluginDescriptor* d = factory.getPluginDescriptor(&factory, 0);
    ASSERT_NE(d, nullptr);
    EXPECT_EQ(factory.getPluginDescriptor(&factory, 1), nullptr);
    EXPECT_EQ(std::string(d->name), "Morvane Echo");
    EXPECT_EQ(std::string(d->id), "org.morvane.effect.4d764563");  // the unique id 'MvEc'
    const std::string trailing = std::string(d->id) + "x";
    EXPECT_EQ(factory.createPlugin(&factory, &clap.hostObject(), trailing.c_str()), nullptr);
    std::vector<std::string> features;
    for (const char* const* f = d->features; *f; ++f) features.push_back(*f);
    // Has to come before the sort below, which changes what is in front.
    EXPECT_EQ(features.front(), "audio-effect");
    EXPECT_NE(std::find(features.begin(), features.end(), "delay"), features.end());
    // adjacent_find sees only neighbours, so sorting is what makes it find any repeated feature.
    std::sort(features.begin(), features.end());
    EXPECT_EQ(std::adjacent_find(features.begin(), features.end()), features.end());
    EXPECT_EQ(clap.plugin().getExtension(&clap.plugin(), "clap.unknown"), nullptr);
}

TEST(ClapPlugin, ARefusedDesignGivesNoPluginAndTellsTheHostsLogWhy) {
    const std::vector<std::uint8_t> garbage = {'n', 'o', 't', ' ', 'a', ' ', 'd', 'e', 's', 'i', 'g', 'n'};
    Installed broken("broken", &garbage);
    // With false the plug-in is not created here; the test calls createPlugin itself below, where
    // it can catch the error.
    ClapPlugin clap(broken.clap(), false);
    // The entry still hands out a factory for a refused design; the factory just has nothing to
    // offer.
    EXPECT_EQ(clap.factory().getPluginCount(&clap.factory()), 0u);
    try {
        clap.createPlugin();
        ADD_FAILURE() << "a plug-in from a broken design";
    } catch (const host::HostError& error) {
        EXPECT_NE(error.detail().find("This is not a valid DLX-file !"), std::string::npos) << error.detail();
    }
}

// reset clears every module's state at the running rate: after it the same
// input plays as it did from activation.
TEST(ClapPlugin, ResetPlaysTheInputAgainAsFromActivation) {
    const std::vector<float> input = noise(9000, 13);
    for (const std::string& example : exampleNames()) {
        SCOPED_TRACE(example);
        Installed installed(example);
        ClapPlugin clap(installed.clap());
        ASSERT_TRUE(clap.activate(48000.0, 1, 9000));
        std::vector<float> first, second;
        // Both passes give the whole input in a single call, so block edges play no part. The
        // reset at the end of the first pass is the one under test: an echo left in a delay line
        // would sound in the second.
        for (std::vector<float>* rendered : {&first, &second}) {
            Buffers buffers(std::max(clap.inputCount(), 1u), clap.outputCount(), input, 0, input.size());
            ASSERT_EQ(clap.process(buffers.inPointers, buffers.outPointers, 9000), clap::ProcessContinue);
            append(*rendered, buffers);
            clap.plugin().reset(&clap.plugin());
        }
        EXPECT_TRUE(sameBits(first, second));
        clap.deactivate();
    }
}

// Rates and call sizes of the validators' lists: finite output throughout.
TEST(ClapPlugin, OddRatesAndCallSizesGiveFiniteOutput) {
    const std::vector<float> input = noise(4096, 11);
    for (const std::string& example : exampleNames()) {
        for (const double rate : {8000.0, 44100.5, 192000.0, 768000.0}) {
            SCOPED_TRACE(example + " at " + std::to_string(rate));
            Installed installed(example);
            ClapPlugin clap(installed.clap());
            // Activated for at most 4096 frames, the largest call made below.
            ASSERT_TRUE(clap.activate(rate, 1, 4096));
            for (const std::uint32_t frames : {1u, 10u, 17u, 2027u, 4096u}) {
                // Each call starts again at the first input sample, while the plug-in's state
                // carries over from the call before.
                Buffers buffers(std::max(clap.inputCount(), 1u), clap.outputCount(), input, 0, frames);
                ASSERT_EQ(clap.process(buffers.inPointers, buffers.outPointers, frames), clap::ProcessContinue);
                for (const auto& channel : buffers.out) {
                    // Stricter than finite: a sample must be zero or a normal number, so denormals
                    // fail as well as infinities and NaNs.
                    for (float s : channel) ASSERT_TRUE(std::isfinite(s) && (s == 0.0f || std::isnormal(s)));
                }
            }
            clap.plugin().reset(&clap.plugin());
            clap.deactivate();
            // After reset and deactivate the same instance must accept another activation at this
            // rate.
            ASSERT_TRUE(clap.activate(rate, 1, 4096));
        }
    }
}

// Qtractor's own scanner, where it is installed, lists each example's
// plug-in with its name and channels.
TEST(ClapPlugin, QtractorsScannerListsEveryExample) {
    const char* scanner = "/usr/lib/x86_64-linux-gnu/qtractor/qtractor_plugin_scan";
    if (!fs::exists(scanner)) GTEST_SKIP() << "Qtractor is not installed";
#ifdef MORVANE_SANITIZED_PLUGIN
    // GTEST_SKIP returns from the test, so in such a build the rest still compiles but does not
    // run.
    GTEST_SKIP() << "a sanitizer build's plug-in loads only into a sanitized process";
#endif
    for (const std::string& example : exampleNames()) {
        SCOPED_TRACE(example);
        Installed installed(example);
        ClapPlugin clap(installed.clap());
        // The scanner reads the plug-in's path from its standard input. The single quotes keep the
        // shell from splitting the path, and its error output is dropped so that only the listing
        // is read.
        const std::string command = "echo 'CLAP:" + installed.clap() + "' | " + scanner + " 2>/dev/null";
        FILE* pipe = popen(command.c_str(), "r");
        ASSERT_NE(pipe, nullptr);
        std::string listed;
        char line[1024];
        while (std::fgets(line, sizeof line, pipe)) listed += line;
        pclose(pipe);
        // For the echo with one input and one output this would be "CLAP|Morvane Echo|1:1|".
        const std::string expected = "CLAP|" + std::string(clap.descriptor().name) + "|" +
                                     std::to_string(clap.inputCount()) + ":" + std::to_string(clap.outputCount()) + "|";
        // rfind from position 0 can match only at the very start, so the listing has to begin with
        // the expected text; what follows it is left open.
        EXPECT_EQ(listed.rfind(expected, 0), 0u) << listed;
    }
}

}  // namespace
}  // namespace morvane::test

namespace morvane::test {
namespace {

// The host's main thread asks for values, texts and state while its audio
// thread processes with parameter events: ThreadSanitizer watches.
TEST(ClapThreads, MainThreadQueriesWhileTheAudioThreadProcesses) {
    Installed echo("echo");
    ClapPlugin clap(echo.clap());
    ASSERT_TRUE(clap.activate(48000.0, 1, 256));
    // Atomic because the audio thread writes it while the main thread polls; a plain bool would
    // itself be a data race.
    std::atomic<bool> done{false};
    std::thread audio([&] {
        const std::vector<float> input = noise(256, 2);
        for (int call = 0; call < 400; ++call) {
            Buffers buffers(std::max(clap.inputCount(), 1u), clap.outputCount(), input, 0, 256);
            // The event's frame runs through all 256 positions of the block and its value climbs
            // from 100 to 499, so parameter 0 changes in every call.
            clap.process(buffers.inPointers, buffers.outPointers, 256,
                         {{static_cast<std::uint32_t>(call % 256), 0, 100.0 + call}});
        }
        done = true;
    });
    std::vector<std::uint8_t> state;
    int rounds = 0;
    // Queries for as long as the audio thread runs, and at least ten times even if that thread
    // finishes first.
    while (!done || rounds < 10) {
        const double value = clap.value(0);
        EXPECT_FALSE(clap.text(0, value).empty());
        EXPECT_TRUE(clap.save(state));
        ++rounds;
    }
    // The join must come before deactivate, which would otherwise meet a process call still
    // running. The thread also uses clap and done by reference, so neither may go away earlier.
    audio.join();
    clap.deactivate();
}

}  // namespace
}  // namespace morvane::test
