// dlx validate. Every group of checks runs in a forked child that talks to
// the plug-in only through its format's entry (hosts/), as a host
// does, and writes one line per check on a pipe; the parent relays them and
// turns a child that dies or stops answering into a failing line of its
// own. The checks are shared between formats through a small Instance
// interface, so that a format adds only its adapter.
#include "dlx/validate.h"

#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <bit>
#include <chrono>
#include <cerrno>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "dlx/tool_error.h"
#include "formats/lv2/lv2_description.h"
#include "hosts/clap_host.h"
#include "hosts/lv2_host.h"
#include "hosts/vst_host.h"
#include "plugin/library.h"

namespace morvane::dlx {

namespace fs = std::filesystem;

namespace {

enum class Format { Vst2, Clap, Lv2 };

// A failed check inside a group; the group goes on with its next check.
struct CheckFailure : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// A small xorshift generator. The groups seed it with fixed numbers, so the same plug-in meets the
// same noise and settings on each run at one strictness.
class Random {
public:
    // Xorshift never leaves a state of zero, so the + 1 matters: seed 0 would otherwise give
    // nothing but zeros.
    explicit Random(std::uint64_t seed) : state_(seed * 0x9E3779B97F4A7C15ull + 1) {}
    std::uint32_t next() {
        state_ ^= state_ << 13;
        state_ ^= state_ >> 7;
        state_ ^= state_ << 17;
        return static_cast<std::uint32_t>(state_ >> 16);
    }
    // Gives 0 to n - 1, so below(2049) can return 2048. n must be positive, since 0 would divide
    // by zero.
    int below(int n) { return static_cast<int>(next() % static_cast<std::uint32_t>(n)); }
    // Takes 24 bits and divides by the largest value they hold, so both 0.0 and 1.0 can come out
    // and a parameter can land exactly on either end of its range.
    double unit() { return static_cast<double>(next() & 0xFFFFFF) / 16777215.0; }

private:
    std::uint64_t state_;
};

// One plug-in instance, whatever its format. Parameter values are in the
// format's own terms (VST 2: 0..1; CLAP: the declared range; LV2: the
// control port's number).
class Instance {
public:
    virtual ~Instance() = default;
    virtual int inputs() const = 0;
    virtual int outputs() const = 0;
    virtual int parameters() const = 0;
    // Comes before process(); maxBlock is the largest call announced to the plug-in, though
    // blocksGroup goes past it on purpose.
    virtual void start(double rate, int maxBlock) = 0;
    virtual void stop() = 0;
    virtual void process(float** in, float** out, int frames) = 0;
    virtual double lowest(int index) const = 0;
    virtual double highest(int index) const = 0;
    virtual double get(int index) = 0;
    // Takes effect by the next processed block at the latest.
    virtual void set(int index, double value) = 0;
    // Takes effect now (the instance is stopped).
    virtual void setNow(int index, double value) = 0;
    // The text a host shows for `value`, and the value a typed text gives.
    virtual std::string display(int index, double value) = 0;
    // Returns false when the text is refused; the caller may then not rely on `value`.
    virtual bool enter(int index, const std::string& text, double& value) = 0;
    // A format without programs keeps these three defaults, and roundTripGroup leaves out its
    // program check when the count is not above 1.
    virtual int programs() const { return 0; }
    virtual void setProgram(int) {}
    virtual bool copyProgram(int) { return false; }
    // LV2: the host holds the numbers and shows them itself, so there is no
    // display or read-back of the plug-in's to check.
    virtual bool hostHoldsValues() const { return false; }
    // The plug-in's saved state as bytes; false without state or when it fails.
    virtual bool hasState() const { return false; }
    virtual bool saveState(std::vector<std::uint8_t>&) { return false; }
    // True when the plug-in took the bytes; `piece` is a read's size where
    // the format streams them.
    virtual bool loadState(const std::vector<std::uint8_t>&, std::size_t = 7) { return false; }
};

// The host side of the VST 2 interface: it answers the version question with 2400 and any other
// request with 0, so the plug-in has to work with a host that offers nothing more.
std::intptr_t vstCallback(AEffect*, std::int32_t opcode, std::int32_t, std::intptr_t, void*, float) {
    return opcode == audioMasterVersion ? 2400 : 0;
}

class VstInstance : public Instance {
public:
    explicit VstInstance(const std::string& path) : plugin_(path, &vstCallback, {"VSTPluginMain"}) {}
    int inputs() const override { return plugin_.inputCount(); }
    int outputs() const override { return plugin_.outputCount(); }
    int parameters() const override { return plugin_.parameterCount(); }
    void start(double rate, int maxBlock) override {
        plugin_.switchOn(static_cast<float>(rate), maxBlock);
        plugin_.startProcessing();
    }
    void stop() override { plugin_.stop(); }
    void process(float** in, float** out, int frames) override { plugin_.process(in, out, frames); }
    double lowest(int) const override { return 0.0; }
    double highest(int) const override { return 1.0; }
    double get(int index) override { return plugin_.parameter(index); }
    void set(int index, double value) override { plugin_.setParameter(index, static_cast<float>(value)); }
    // setParameter is a direct call with no queue between, so the value needs no separate way in
    // while the instance is stopped.
    void setNow(int index, double value) override { set(index, value); }
    // VST 2 shows a parameter's current value, not one passed in, so the value has to be set
    // first. The call therefore changes the instance and leaves the parameter there.
    std::string display(int index, double value) override {
        set(index, value);
        return plugin_.text(effGetParamDisplay, index, ParameterTextBytes);
    }
    bool enter(int index, const std::string& text, double& value) override {
        // The dispatcher takes a pointer it may write through, so it gets a copy. The plug-in
        // answers by moving the parameter itself, which is why the value is read back with get().
        std::string copy = text;
        if (plugin_.dispatch(effString2Parameter, index, 0, copy.data()) == 0) return false;
        value = get(index);
        return true;
    }
    int programs() const override { return plugin_.programCount(); }
    void setProgram(int number) override { plugin_.dispatch(effSetProgram, 0, number); }
    // The source is the program now selected, so call setProgram() with it first. A result of 0
    // means the plug-in refused.
    bool copyProgram(int destination) override { return plugin_.dispatch(effCopyProgram, destination) != 0; }

private:
    host::Plugin plugin_;
};

class ClapInstance : public Instance {
public:
    explicit ClapInstance(const std::string& path) : plugin_(path) {
        if (!plugin_.params()) throw CheckFailure("the plug-in offers no parameters extension");
        const std::uint32_t count = plugin_.params()->count(&plugin_.plugin());
        // The descriptions are read once, here. Later calls turn an index into the CLAP parameter
        // id through this list, because ids need not run from 0 upwards.
        for (std::uint32_t i = 0; i < count; ++i) info_.push_back(plugin_.parameterInfo(i));
    }
    host::ClapPlugin& plugin() { return plugin_; }
    const clap::ParamInfo& info(int index) const { return info_.at(static_cast<std::size_t>(index)); }
    int inputs() const override { return static_cast<int>(plugin_.inputCount()); }
    int outputs() const override { return static_cast<int>(plugin_.outputCount()); }
    int parameters() const override { return static_cast<int>(info_.size()); }
    void start(double rate, int maxBlock) override {
        // One frame is announced as the smallest block and maxBlock as the largest.
        if (!plugin_.activate(rate, 1, static_cast<std::uint32_t>(maxBlock)))
            throw CheckFailure("activate at " + std::to_string(rate) + " Hz was refused");
    }
    void stop() override { plugin_.deactivate(); }
    void process(float** in, float** out, int frames) override {
        std::vector<float*> ins(in, in + inputs());
        std::vector<float*> outs(out, out + outputs());
        const std::int32_t status = plugin_.process(ins, outs, static_cast<std::uint32_t>(frames), pending_);
        // Cleared before the status is looked at, so the changes handed over with a failed block
        // are not sent again with the next one.
        pending_.clear();
        if (status == clap::ProcessError) throw CheckFailure("process returned an error");
    }
    double lowest(int index) const override { return info(index).minValue; }
    double highest(int index) const override { return info(index).maxValue; }
    bool hasState() const override { return plugin_.state() != nullptr; }
    bool saveState(std::vector<std::uint8_t>& bytes) override { return plugin_.save(bytes); }
    bool loadState(const std::vector<std::uint8_t>& bytes, std::size_t piece) override {
        return plugin_.load(bytes, piece);
    }
    double get(int index) override { return plugin_.value(info(index).id); }
    // Only queued here: the plug-in learns of it when process() hands the list over. A check that
    // runs no blocks has to use setNow(), which goes through flush.
    void set(int index, double value) override { pending_.push_back({0, info(index).id, value}); }
    void setNow(int index, double value) override { plugin_.flush({{0, info(index).id, value}}); }
    std::string display(int index, double value) override { return plugin_.text(info(index).id, value); }
    bool enter(int index, const std::string& text, double& value) override {
        return plugin_.textToValue(info(index).id, text.c_str(), value);
    }

private:
    host::ClapPlugin plugin_;
    std::vector<clap::ParamInfo> info_;
    std::vector<host::ClapPlugin::Event> pending_;
};

// An LV2 bundle as the validator found it: the binary and URI its manifest
// names, and the ports as its Turtle file was written from the design.
struct Lv2Bundle {
    // folder is absolute, and binary is a plain file name inside it: findLv2Bundle refuses one
    // with a slash. The library's path is the two joined with "/".
    std::string folder;
    std::string binary;
    std::string uri;
};

struct Lv2Layout {
    // Three lists in step: entry i of each belongs to control i, and that same i is the parameter
    // index of Lv2Instance.
    std::vector<float> defaults, minimum, maximum;
    int inputs = 1;
    int outputs = 1;
};

// Once per check process: the design beside the binary, described as dlx
// install described it for the bundle's files.
const Lv2Layout& lv2Layout(const Lv2Bundle& bundle) {
    // Kept for the life of the process and not tied to the argument, so a second bundle in the
    // same process would get the first one's layout. Each check process deals with one bundle, so
    // this holds.
    static Lv2Layout layout;
    static bool made = false;
    if (made) return layout;
    PluginLibrary library;
    if (!library.attach(bundle.folder + "/" + bundle.binary)) throw CheckFailure("the bundle's design does not load");
    const std::unique_ptr<EffectObject> effect = library.newEffect();
    if (!effect) throw CheckFailure("the bundle's design does not load");
    const Lv2Ports ports = describeLv2Ports(*effect);
    for (const Lv2ControlPort& port : ports.controls) {
        // The first program's number serves as the control's default.
        layout.defaults.push_back(port.programNumbers[0]);
        layout.minimum.push_back(port.minimum);
        layout.maximum.push_back(port.maximum);
    }
    layout.inputs = ports.audioInputs;
    layout.outputs = ports.audioOutputs;
    // Set last, after the steps that can throw, so a failed attempt is not taken for a finished
    // layout and the next call tries again.
    made = true;
    return layout;
}

class Lv2Instance : public Instance {
public:
    explicit Lv2Instance(const Lv2Bundle& bundle)
        : layout_(lv2Layout(bundle)),
          plugin_(bundle.folder, bundle.binary, bundle.uri, layout_.defaults, layout_.inputs, layout_.outputs,
                  48000.0) {
        // The numbers for URIs are handed out by the host's map, so the key and type are looked up
        // on this instance's own plug-in and not shared between instances.
        stateKey_ = plugin_.map(Lv2StateKey);
        chunkType_ = plugin_.map(LV2_ATOM__Chunk);
    }
    int inputs() const override { return layout_.inputs; }
    int outputs() const override { return layout_.outputs; }
    int parameters() const override { return static_cast<int>(layout_.defaults.size()); }
    void start(double rate, int) override {
        // LV2 fixes the sample rate at instantiation, so another rate needs a new plug-in instance
        // and not just another activate. Starting again at the same rate keeps the present one.
        // LV2 ports carry no announced block size here, so the second argument goes unused.
        if (rate != plugin_.rate()) plugin_.instantiate(rate);
        plugin_.activate();
    }
    void stop() override { plugin_.deactivate(); }
    void process(float** in, float** out, int frames) override {
        plugin_.run(in, out, static_cast<std::uint32_t>(frames));
    }
    double lowest(int index) const override { return layout_.minimum.at(static_cast<std::size_t>(index)); }
    double highest(int index) const override { return layout_.maximum.at(static_cast<std::size_t>(index)); }
    double get(int index) override { return plugin_.control(static_cast<std::uint32_t>(index)); }
    void set(int index, double value) override {
        plugin_.setControl(static_cast<std::uint32_t>(index), static_cast<float>(value));
    }
    // A run of no frames is where the plug-in reads its ports.
    void setNow(int index, double value) override {
        set(index, value);
        // Two pointers each way cover mono and stereo. The run has no frames, so one float per
        // channel is enough to give the ports a valid address.
        float* in[2] = {scratch_, scratch_ + 1};
        float* out[2] = {scratch_ + 2, scratch_ + 3};
        plugin_.run(in, out, 0);
    }
    std::string display(int, double) override { return {}; }
    bool enter(int, const std::string&, double&) override { return false; }
    bool hostHoldsValues() const override { return true; }
    bool hasState() const override { return plugin_.stateInterface() != nullptr; }
    bool saveState(std::vector<std::uint8_t>& bytes) override {
        host::Lv2Plugin::State state;
        if (!plugin_.save(state)) return false;
        // The state has to be exactly one property under the expected key and of the chunk type.
        // Anything else throws instead of returning false, so the report says more than that
        // saving failed.
        if (state.size() != 1 || state[0].key != stateKey_ || state[0].type != chunkType_)
            throw CheckFailure("the state holds " + std::to_string(state.size()) + " properties, not the one chunk");
        bytes = state[0].bytes;
        return true;
    }
    bool loadState(const std::vector<std::uint8_t>& bytes, std::size_t) override {
        // The property is handed over whole, so the read size that CLAP streams use has no meaning
        // here.
        return plugin_.restore({{stateKey_, chunkType_, LV2_STATE_IS_POD | LV2_STATE_IS_PORTABLE, bytes}});
    }

private:
    // Must stay declared before plugin_, because members are initialised in this order and plugin_
    // is built from the layout. It refers to the static in lv2Layout, which outlives the instance.
    const Lv2Layout& layout_;
    host::Lv2Plugin plugin_;
    float scratch_[4] = {};
    std::uint32_t stateKey_ = 0;
    std::uint32_t chunkType_ = 0;
};

struct Context;
std::unique_ptr<Instance> open(const Context& c);

// Buffers for one instance's channels, input filled with noise.
class Buffers {
public:
    // At least one channel is made each way, even for a plug-in that announces none. `frames` is
    // the capacity: play() and noise() must not be asked for more. The vectors are not resized
    // later, so the pointers taken below stay good.
    Buffers(const Instance& instance, std::size_t frames)
        : in_(static_cast<std::size_t>(std::max(instance.inputs(), 1)), std::vector<float>(frames)),
          out_(static_cast<std::size_t>(std::max(instance.outputs(), 1)), std::vector<float>(frames)) {
        for (auto& b : in_) inPointers_.push_back(b.data());
        for (auto& b : out_) outPointers_.push_back(b.data());
    }
    float** in() { return inPointers_.data(); }
    float** out() { return outPointers_.data(); }
    // Samples lie between -peak and +peak: with peak 0.5, unit() of 0, 0.5 and 1 gives -0.5, 0 and
    // 0.5. Only the first `frames` samples change, while silence() clears the whole buffer.
    void noise(Random& random, float peak, int frames) {
        for (auto& b : in_) {
            for (int i = 0; i < frames; ++i)
                b[static_cast<std::size_t>(i)] = peak * static_cast<float>(2.0 * random.unit() - 1.0);
        }
    }
    void silence() {
        for (auto& b : in_) std::fill(b.begin(), b.end(), 0.0f);
    }
    // Why the output is unfit for a host (NaN, infinity, subnormal), or empty.
    std::string fault(int frames) const {
        // Looks only at the frames of the last call; what lies behind them is left from earlier,
        // larger calls. The first bad sample ends the search and is the one reported.
        for (std::size_t c = 0; c < out_.size(); ++c) {
            for (int i = 0; i < frames; ++i) {
                const float x = out_[c][static_cast<std::size_t>(i)];
                const int kind = std::fpclassify(x);
                // Subnormal numbers are valid floats but can make arithmetic many times slower on
                // common processors, so they count as a fault beside NaN and infinity.
                if (kind == FP_NAN || kind == FP_INFINITE || kind == FP_SUBNORMAL) {
                    char text[96];
                    std::snprintf(text, sizeof text, "%s output at frame %d of channel %zu",
                                  kind == FP_NAN        ? "NaN"
                                  : kind == FP_INFINITE ? "infinite"
                                                        : "subnormal",
                                  i, c);
                    return text;
                }
            }
        }
        return {};
    }

private:
    std::vector<std::vector<float>> in_, out_;
    std::vector<float*> inPointers_, outPointers_;
};

// Processes `frames` of noise (or silence) and fails on output a host must
// not get.
void play(Instance& instance, Buffers& buffers, Random& random, int frames, bool silent = false) {
    if (silent) {
        buffers.silence();
    } else {
        buffers.noise(random, 0.5f, frames);
    }
    instance.process(buffers.in(), buffers.out(), frames);
    const std::string fault = buffers.fault(frames);
    // The throw ends the check it is in; Reporter::check turns it into a FAIL line and the group
    // moves on.
    if (!fault.empty()) throw CheckFailure(fault + " of a " + std::to_string(frames) + "-frame call");
}

// The child's end of the line protocol: a text starting with "PASS " or "FAIL " is counted by
// relay() in the parent, and a line break ends it.
class Reporter {
public:
    explicit Reporter(int fd) : fd_(fd) {}
    void line(const std::string& text) {
        const std::string all = text + "\n";
        std::size_t done = 0;
        while (done < all.size()) {
            // Written straight to the pipe and not through stdio, so a finished check's line has
            // already left the process if the next check crashes it. A write may take only part of
            // the text, hence the loop.
            const ssize_t n = ::write(fd_, all.data() + done, all.size() - done);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) return;
            done += static_cast<std::size_t>(n);
        }
    }
    // Runs one check: its note, when it gives one, follows the name.
    void check(const std::string& name, const std::function<std::string()>& body) {
        // The body passes by returning, with a note or an empty string, and fails by throwing. A
        // note must not hold a line break, as the parent would read the rest as another line;
        // error texts are flattened by oneLine for the same reason.
        try {
            const std::string note = body();
            line("PASS " + name + (note.empty() ? "" : ": " + note));
        } catch (const std::exception& error) {
            line("FAIL " + name + ": " + oneLine(error.what()));
        }
    }

private:
    int fd_;
};

// What a group needs to open instances by itself. bundle is filled for LV2 alone, and path then
// names the binary inside it.
struct Context {
    Format format;
    std::string path;  // the library file
    int strictness;
    Lv2Bundle bundle{};
};

// Makes a new instance per call and shares none. Failure is an exception: inside a check it fails
// that check, outside one it ends the group with a line from runGroup.
std::unique_ptr<Instance> open(const Context& c) {
    if (c.format == Format::Vst2) return std::make_unique<VstInstance>(c.path);
    if (c.format == Format::Lv2) return std::make_unique<Lv2Instance>(c.bundle);
    return std::make_unique<ClapInstance>(c.path);
}

double milliseconds(std::chrono::steady_clock::duration d) {
    return std::chrono::duration<double, std::milli>(d).count();
}

// The arguments are doubles, so a pattern must use floating-point conversions: an integer index
// goes in as %.0f. A pattern with one conversion ignores b. Text past 159 characters is cut.
std::string formatted(const char* pattern, double a, double b = 0.0) {
    char text[160];
    std::snprintf(text, sizeof text, pattern, a, b);
    return text;
}

// --- the groups -----------------------------------------------------------

void loadGroup(const Context& c, Reporter& report) {
    report.check("load", [&] {
        // The time covers opening, starting, filling the noise and one block, so it is a little
        // more than the plug-in's own share.
        const auto begin = std::chrono::steady_clock::now();
        auto instance = open(c);
        instance->start(48000.0, 512);
        Buffers buffers(*instance, 512);
        Random random(1);
        play(*instance, buffers, random, 512);
        const double took = milliseconds(std::chrono::steady_clock::now() - begin);
        // Lv2Instance::setNow has pointers for two channels each way, so more must not get past
        // this point. A failure here stops the run after this group.
        if (instance->inputs() < 1 || instance->inputs() > 2 || instance->outputs() < 1 || instance->outputs() > 2)
            throw CheckFailure("announces " + std::to_string(instance->inputs()) + " inputs and " +
                               std::to_string(instance->outputs()) + " outputs");
        return formatted("%.1f ms from loading the library to the first processed block", took);
    });
}

void ratesGroup(const Context& c, Reporter& report) {
    // Common rates from low to very high, then three that are not whole numbers, which show up
    // code that treats the rate as an integer.
    static constexpr double Rates[] = {8000,   22050,  44100,     48000,     88200,  192000,
                                       384000, 768000, 1234.5678, 12345.678, 44100.5};
    // One instance goes through the whole list, so restarting at a different rate is tested along
    // with the rate itself.
    auto instance = open(c);
    Buffers buffers(*instance, 512);
    Random random(2);
    const double seconds = c.strictness >= 10 ? 2.0 : c.strictness >= 5 ? 0.25 : 0.05;
    for (const double rate : Rates) {
        report.check(formatted("rate %.7g Hz", rate), [&] {
            instance->start(rate, 512);
            // At least one block is played: at 8000 Hz and 0.05 s the product is 400, raised to
            // 512. At 48000 Hz it is 2400, which takes five blocks of 512.
            const int total = std::max(512, static_cast<int>(rate * seconds));
            for (int done = 0; done < total; done += 512) play(*instance, buffers, random, 512);
            // The same length again in silence, because a filter or reverb tail dying away is
            // where subnormal output tends to appear.
            for (int done = 0; done < total; done += 512) play(*instance, buffers, random, 512, true);
            instance->stop();
            return std::string();
        });
    }
}

void blocksGroup(const Context& c, Reporter& report) {
    Random random(3);
    report.check("blocks of 0, 1, 10, 17, 1536 and 2027 frames", [&] {
        auto instance = open(c);
        Buffers buffers(*instance, 2048);
        instance->start(48000.0, 2048);
        // Empty calls come both first and after the largest one, and the list ends small, so state
        // left by a long block meets very short ones.
        for (const int frames : {0, 1, 10, 17, 1536, 2027, 0, 1}) play(*instance, buffers, random, frames);
        return std::string();
    });
    report.check("blocks of random sizes up to 2048 frames", [&] {
        auto instance = open(c);
        Buffers buffers(*instance, 2048);
        instance->start(44100.0, 2048);
        const int calls = c.strictness >= 10 ? 5000 : c.strictness >= 5 ? 500 : 50;
        // Sizes run from 0 to 2048, both included, which the buffers just hold.
        for (int i = 0; i < calls; ++i) play(*instance, buffers, random, random.below(2049));
        return std::string();
    });
    report.check("blocks of 16384 frames", [&] {
        auto instance = open(c);
        Buffers buffers(*instance, 16384);
        instance->start(48000.0, 16384);
        for (int i = 0; i < 4; ++i) play(*instance, buffers, random, 16384);
        return std::string();
    });
    report.check("calls larger than the announced block", [&] {
        auto instance = open(c);
        Buffers buffers(*instance, 16384);
        // The plug-in is told 64 frames and then given up to 16384, so internal buffers sized from
        // the announcement are put to the test. The buffers here are made for the largest call.
        // The last call returns to 64 to see that normal use still works.
        instance->start(48000.0, 64);
        for (const int frames : {64, 65, 512, 4096, 16384, 64}) play(*instance, buffers, random, frames);
        return std::string();
    });
}

// Sets every parameter (random, or at `fixed` of its range) for the next
// block.
void setAll(Instance& instance, Random& random, double fixed = -1.0) {
    for (int p = 0; p < instance.parameters(); ++p) {
        // A negative `fixed` asks for random values; 0.0 is a real position, the minimum, which is
        // why the test is >= 0.
        const double t = fixed >= 0.0 ? fixed : random.unit();
        // Maps 0..1 onto the parameter's own range: from -60 to 0, t = 0.25 gives -60 + 0.25 * 60
        // = -45.
        instance.set(p, instance.lowest(p) + t * (instance.highest(p) - instance.lowest(p)));
    }
}

void fuzzGroup(const Context& c, Reporter& report) {
    Random random(4);
    // The checks of this group share one instance, so each begins with the settings and audio
    // state the one before left behind.
    auto instance = open(c);
    Buffers buffers(*instance, 512);
    instance->start(48000.0, 512);
    // Silent blocks after the noise are where a decaying state turns
    // subnormal.
    auto blocks = [&](int count) {
        // The last two blocks of a run are silent: blocks(40) plays 38 of noise and 2 of silence,
        // blocks(5) plays 3 and 2. A count below 3 would play no noise at all.
        for (int b = 0; b < count; ++b) play(*instance, buffers, random, 512, b >= count - 2);
    };
    report.check("every parameter at its minimum", [&] {
        setAll(*instance, random, 0.0);
        blocks(40);
        return std::string();
    });
    report.check("every parameter at its maximum", [&] {
        setAll(*instance, random, 1.0);
        blocks(40);
        return std::string();
    });
    report.check("each parameter alone at its extremes", [&] {
        // The other parameters stay where the previous check put them, at their maximum. Each one
        // moved here ends at its maximum too, so the next starts from the same picture.
        for (int p = 0; p < instance->parameters(); ++p) {
            for (const double t : {0.0, 1.0}) {
                instance->set(p, instance->lowest(p) + t * (instance->highest(p) - instance->lowest(p)));
                blocks(5);
            }
        }
        return std::string();
    });
    // Also sets the length of the check after it, which makes five moves per permutation: 15, 100
    // or 250.
    const int permutations = c.strictness >= 10 ? 50 : c.strictness >= 5 ? 20 : 3;
    report.check(std::to_string(permutations) + " random settings of every parameter, 5 blocks each", [&] {
        for (int k = 0; k < permutations; ++k) {
            setAll(*instance, random);
            blocks(5);
        }
        return std::string();
    });
    report.check("parameters moved at every block", [&] {
        for (int k = 0; k < permutations * 5; ++k) {
            setAll(*instance, random);
            // At least one frame, so each set of values reaches a block with audio in it; the
            // length changes along with the parameters.
            play(*instance, buffers, random, 1 + random.below(512));
        }
        return std::string();
    });
}

// Stricter than ==: 0.0 and -0.0 differ here, while a NaN equals another of the same bits. Values
// read back must be the very same number, not just close.
bool sameBits(double a, double b) { return std::bit_cast<std::uint64_t>(a) == std::bit_cast<std::uint64_t>(b); }

void stateChecks(const Context& c, Reporter& report, Instance& instance, Random& random);

void roundTripGroup(const Context& c, Reporter& report) {
    Random random(5);
    auto instance = open(c);
    const int steps = c.strictness >= 10 ? 40 : c.strictness >= 5 ? 10 : 3;
    // With the host holding the numbers there is no text or read-back to test, so LV2 goes
    // straight to the state checks.
    if (instance->hostHoldsValues()) {
        stateChecks(c, report, *instance, random);
        return;
    }
    report.check("display, typed entry, display", [&] {
        for (int p = 0; p < instance->parameters(); ++p) {
            for (int k = 0; k <= steps; ++k) {
                // Evenly spaced positions from the minimum up, then one random one: with steps = 3
                // that is 0, 1/3, 2/3 and a random value.
                const double t = k == steps ? random.unit() : static_cast<double>(k) / steps;
                const double value = instance->lowest(p) + t * (instance->highest(p) - instance->lowest(p));
                const std::string shown = instance->display(p, value);
                double typed = 0.0;
                if (!instance->enter(p, shown, typed))
                    throw CheckFailure("parameter " + std::to_string(p) + " refuses its own display \"" + shown + "\"");
                const std::string again = instance->display(p, typed);
                // Texts are compared, not numbers, because a display rounds: 0.12345 may show
                // "0.12", which typed back gives 0.12. That is fine as long as it shows "0.12"
                // again.
                if (again != shown)
                    throw CheckFailure("parameter " + std::to_string(p) + " shows \"" + shown +
                                       "\", typed back it shows \"" + again + "\"");
            }
        }
        return std::string();
    });
    if (c.format == Format::Clap) {
        report.check("defaults equal the values after load", [&] {
            // Made directly and not through open(), since the declared default is reached by
            // info(), which Instance does not have. It has to be a fresh one, with no parameter
            // touched yet.
            auto fresh = std::make_unique<ClapInstance>(c.path);
            for (int p = 0; p < fresh->parameters(); ++p) {
                if (!sameBits(fresh->info(p).defaultValue, fresh->get(p)))
                    throw CheckFailure(
                        formatted("parameter %.0f reports the default %.17g", p, fresh->info(p).defaultValue) +
                        formatted(" but holds %.17g", fresh->get(p)));
            }
            return std::string();
        });
    }
    report.check("get every parameter, set it back, get again", [&] {
        for (int round = 0; round < 3; ++round) {
            for (int p = 0; p < instance->parameters(); ++p) {
                // No audio runs in this check, so set() would leave a CLAP value waiting in its
                // queue; setNow() delivers it at once.
                instance->setNow(p, instance->lowest(p) + random.unit() * (instance->highest(p) - instance->lowest(p)));
            }
            std::vector<double> first;
            // What the plug-in reports is the reference, not what was sent, because it may round:
            // VST 2 narrows to float and a stepped parameter may snap. Only a value it has itself
            // reported must survive being set again.
            for (int p = 0; p < instance->parameters(); ++p) first.push_back(instance->get(p));
            for (int p = 0; p < instance->parameters(); ++p) instance->setNow(p, first[static_cast<std::size_t>(p)]);
            for (int p = 0; p < instance->parameters(); ++p) {
                if (!sameBits(first[static_cast<std::size_t>(p)], instance->get(p)))
                    throw CheckFailure(formatted("parameter %.0f read %.17g", p, first[static_cast<std::size_t>(p)]) +
                                       formatted(", set back it reads %.17g", instance->get(p)));
            }
        }
        return std::string();
    });
    // Of the formats here only VST 2 reports programs, so the others pass this by.
    if (instance->programs() > 1) {
        report.check("program switches and copies while parameters move", [&] {
            Buffers buffers(*instance, 512);
            instance->start(48000.0, 512);
            const int moves = c.strictness >= 10 ? 400 : c.strictness >= 5 ? 100 : 10;
            for (int k = 0; k < moves; ++k) {
                const int program = random.below(instance->programs());
                instance->setProgram(program);
                std::vector<double> values;
                // Read right after the switch, before parameters move, so these are the values the
                // copy below has to match.
                for (int p = 0; p < instance->parameters(); ++p) values.push_back(instance->get(p));
                // Copies at k = 3, 10, 17 and so on: once in 10 moves, 14 times in 100. The other
                // rounds test switching alone.
                if (k % 7 == 3) {
                    const int destination = random.below(instance->programs());
                    if (!instance->copyProgram(destination))
                        throw CheckFailure("copying program " + std::to_string(program) + " to " +
                                           std::to_string(destination) + " was refused");
                    // The copy can be read only after switching to it, as get() speaks for the
                    // selected program. Source and destination may be the same program, which must
                    // work as well.
                    instance->setProgram(destination);
                    for (int p = 0; p < instance->parameters(); ++p) {
                        if (!sameBits(values[static_cast<std::size_t>(p)], instance->get(p)))
                            throw CheckFailure("program " + std::to_string(destination) + ", a copy of " +
                                               std::to_string(program) + ", differs at parameter " + std::to_string(p));
                    }
                }
                play(*instance, buffers, random, 512);
                // The parameters move between two blocks, right after a switch, so both kinds of
                // change meet in the plug-in's running audio state.
                setAll(*instance, random);
                play(*instance, buffers, random, 1 + random.below(512));
            }
            instance->stop();
            return std::string();
        });
    }
    // VstInstance has no state methods, so hasState() would be false and stateChecks would report
    // a failure. LV2 has returned above, which leaves CLAP.
    if (c.format != Format::Vst2) stateChecks(c, report, *instance, random);
}

// State: saved, the plug-in made anew, loaded, saved again; and what is no
// state of its own refused.
void stateChecks(const Context& c, Reporter& report, Instance& instance, Random& random) {
    // A plug-in without state fails here; the check is not skipped.
    if (!instance.hasState()) {
        report.line("FAIL state: the plug-in offers no state extension");
        return;
    }
    report.check("state saved, reloaded in a new instance, saved again", [&] {
        std::vector<std::uint8_t> first, second;
        // Random values first, so a plug-in that ignored the loaded bytes and kept its defaults
        // would show in the second save.
        for (int p = 0; p < instance.parameters(); ++p) {
            instance.setNow(p, instance.lowest(p) + random.unit() * (instance.highest(p) - instance.lowest(p)));
        }
        if (!instance.saveState(first)) throw CheckFailure("save failed");
        auto other = open(c);
        // The call goes through Instance, whose default read size of 7 applies. So a CLAP stream
        // gives the bytes in small pieces that do not line up with its fields, and a plug-in that
        // expects one full read fails.
        if (!other->loadState(first)) throw CheckFailure("the saved state was refused");
        if (!other->saveState(second)) throw CheckFailure("the second save failed");
        // Byte equality, so a state must not hold anything that changes between saves, such as a
        // time or uninitialised padding.
        if (first != second) throw CheckFailure("the state saved again differs from the state loaded");
        return std::to_string(first.size()) + " bytes";
    });
    report.check("empty, truncated and random states refused", [&] {
        std::vector<std::uint8_t> before, after, good;
        if (!instance.saveState(before)) throw CheckFailure("save failed");
        // The outer braces make a list of one entry, the empty state; the truncated and random
        // ones are added below.
        std::vector<std::vector<std::uint8_t>> bad = {{}};
        // For a saved state of 100 bytes the cuts are 1, 50 and 99. If it were empty, size - 1
        // would wrap to a huge number, and the test below drops any cut that is not shorter than
        // the state.
        for (std::size_t cut : {std::size_t{1}, before.size() / 2, before.size() - 1}) {
            if (cut < before.size()) bad.emplace_back(before.begin(), before.begin() + static_cast<long>(cut));
        }
        std::vector<std::uint8_t> noise(1 << 20);
        for (auto& byte : noise) byte = static_cast<std::uint8_t>(random.next());
        bad.push_back(noise);
        for (const auto& state : bad) {
            if (instance.loadState(state, 4096))
                throw CheckFailure("a state of " + std::to_string(state.size()) + " bytes was taken");
            // Refusing is not enough: a load that fails halfway must not leave some values
            // changed. So the state is saved after each attempt and compared with the one from
            // before the first.
            if (!instance.saveState(after) || after != before)
                throw CheckFailure("a refused state of " + std::to_string(state.size()) + " bytes changed the plug-in");
        }
        return std::string();
    });
}

void lifecycleGroup(const Context& c, Reporter& report) {
    Random random(6);
    report.check("suspend and resume three times", [&] {
        auto instance = open(c);
        Buffers buffers(*instance, 512);
        for (int k = 0; k < 3; ++k) {
            // The middle round runs at 96000 Hz, so the plug-in has to change rate and come back.
            // For LV2 this makes a new plug-in instance each time.
            instance->start(k == 1 ? 96000.0 : 48000.0, 512);
            play(*instance, buffers, random, 512);
            instance->stop();
        }
        instance->start(48000.0, 512);
        // Stopped and started with no audio between, then played once to see that the instance
        // still works.
        for (int k = 0; k < 3; ++k) {
            instance->stop();
            instance->start(48000.0, 512);
        }
        play(*instance, buffers, random, 512);
        return std::string();
    });
    const int instances = c.strictness >= 10 ? 200 : c.strictness >= 5 ? 30 : 5;
    report.check("open and close " + std::to_string(instances) + " instances in a loop", [&] {
        // Stays open for the whole loop, so the others come and go beside a live instance. Opening
        // with none alive is left to the last check of this group.
        auto keep = open(c);
        for (int k = 0; k < instances; ++k) {
            auto instance = open(c);
            // Every third instance, from the first, processes a block and is then closed without
            // stop(), so closing is tried both on started and on idle instances.
            if (k % 3 == 0) {
                Buffers buffers(*instance, 64);
                instance->start(44100.0, 64);
                play(*instance, buffers, random, 64);
            }
        }
        return std::string();
    });
    report.check("a second instance opened while the first processes", [&] {
        auto first = open(c);
        Buffers buffers(*first, 256);
        first->start(48000.0, 256);
        std::atomic<bool> done{false};
        // Written by the audio thread and read only after join(), which orders the two; no lock is
        // needed.
        std::string fault;
        std::thread audio([&] {
            // A generator of its own, because the main thread draws from `random` at the same
            // time. The two threads use separate buffers and instances too.
            Random own(7);
            try {
                while (!done.load(std::memory_order_relaxed)) play(*first, buffers, own, 256);
            } catch (const std::exception& error) {
                // An exception leaving a thread function would end the process by std::terminate,
                // so its text is kept and thrown again from the main thread.
                fault = error.what();
            }
        });
        try {
            for (int k = 0; k < 5; ++k) {
                auto second = open(c);
                Buffers other(*second, 256);
                second->start(48000.0, 256);
                play(*second, other, random, 256);
            }
        } catch (...) {
            // The thread has to be stopped and joined before the exception goes on: destroying a
            // joinable std::thread calls std::terminate, and the thread still uses `first` and the
            // locals here.
            done = true;
            audio.join();
            throw;
        }
        done = true;
        audio.join();
        if (!fault.empty()) throw CheckFailure("the first instance: " + fault);
        return std::string();
    });
    if (c.strictness >= 5) {
        report.check("load and unload the library 100 times", [&] {
            // The temporary dies at the end of each statement, so an instance is gone before the
            // next is opened.
            for (int k = 0; k < 100; ++k) open(c);
            return std::string();
        });
    }
}

// --- linking: the ELF file's dynamic section and symbol table ------------

struct Elf {
    // needed holds the library names from the dynamic section, exports the names of defined global
    // and weak symbols.
    std::vector<std::string> needed;
    std::vector<std::string> exports;
};

template <typename T>
T readAt(const std::vector<char>& bytes, std::uint64_t at) {
    // Written as a subtraction so it cannot wrap: with at near the top of 64 bits, at + sizeof(T)
    // would overflow to a small number and pass. The first test keeps the subtraction from going
    // below zero.
    if (at > bytes.size() || sizeof(T) > bytes.size() - at) throw CheckFailure("the library is not a whole ELF file");
    T value;
    // Copied because a field's place in the byte buffer need not suit the alignment of T.
    std::memcpy(&value, bytes.data() + at, sizeof(T));
    return value;
}

std::string stringAt(const std::vector<char>& bytes, std::uint64_t table, std::uint64_t tableSize,
                     std::uint64_t offset) {
    if (offset >= tableSize || table > bytes.size() || tableSize > bytes.size() - table)
        throw CheckFailure("a name lies outside its string table");
    const char* begin = bytes.data() + table + offset;
    // The search for the closing NUL stops at the table's end, so a name without one gives the
    // rest of the table and reads no further.
    return std::string(begin, strnlen(begin, tableSize - offset));
}

// 64-bit little-endian ELF only: the build's own.
Elf readElf(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    const std::vector<char> bytes{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    // A file that cannot be opened reads as empty and fails on the size, 64 bytes being the length
    // of the ELF header. The magic is two literals because \x takes as many hex digits as follow,
    // and E would be one of them. Bytes 4 and 5 are the class and the byte order.
    if (bytes.size() < 64 ||
        std::memcmp(bytes.data(),
                    "\x7f"
                    "ELF",
                    4) != 0 ||
        bytes[4] != 2 || bytes[5] != 1)
        throw CheckFailure("not a 64-bit ELF library");
    // The section header table's offset, the size of one header and their number, at their fixed
    // places in the header.
    const auto sections = readAt<std::uint64_t>(bytes, 0x28);
    const auto entrySize = readAt<std::uint16_t>(bytes, 0x3A);
    const auto count = readAt<std::uint16_t>(bytes, 0x3C);
    // The fields read below reach up to byte 64 of a header, so with a smaller step they would run
    // into the next one.
    if (entrySize < 64) throw CheckFailure("the library's section headers are malformed");
    struct Section {
        std::uint32_t type;
        std::uint64_t offset, size, entry;
        std::uint32_t link;
    };
    // Collected in full before any is used, since a section's link may name one that comes later
    // in the table.
    std::vector<Section> all;
    for (std::uint32_t i = 0; i < count; ++i) {
        const std::uint64_t at = sections + static_cast<std::uint64_t>(i) * entrySize;
        // The link is at byte 40, ahead of the entry size at 56, but is given last because that is
        // the order of the members in Section.
        all.push_back({readAt<std::uint32_t>(bytes, at + 4), readAt<std::uint64_t>(bytes, at + 24),
                       readAt<std::uint64_t>(bytes, at + 32), readAt<std::uint64_t>(bytes, at + 56),
                       readAt<std::uint32_t>(bytes, at + 40)});
    }
    Elf elf;
    for (const Section& s : all) {
        // For both kinds handled here the link is the index of the string table with their names.
        // A section whose link points past the list is passed over.
        if (s.link >= all.size()) continue;
        const Section& strings = all[s.link];
        if (s.type == 6) {  // SHT_DYNAMIC: DT_NEEDED entries
            // An entry is two 8-byte numbers, tag and value. Tag 0 ends the list even when the
            // section is longer; for tag 1 the value is the name's offset in the string table.
            for (std::uint64_t at = 0; at + 16 <= s.size; at += 16) {
                const auto tag = readAt<std::int64_t>(bytes, s.offset + at);
                if (tag == 0) break;
                if (tag == 1) {
                    elf.needed.push_back(
                        stringAt(bytes, strings.offset, strings.size, readAt<std::uint64_t>(bytes, s.offset + at + 8)));
                }
            }
        } else if (s.type == 11 && s.entry >= 24) {  // SHT_DYNSYM
            // Starts at the second entry because the first in a symbol table is always the empty
            // one. Within a symbol the name is at byte 0, the info byte at 4 and the section index
            // at 6.
            for (std::uint64_t at = s.entry; at + 24 <= s.size; at += s.entry) {
                const auto name = readAt<std::uint32_t>(bytes, s.offset + at);
                const auto info = readAt<std::uint8_t>(bytes, s.offset + at + 4);
                const auto section = readAt<std::uint16_t>(bytes, s.offset + at + 6);
                const int binding = info >> 4;
                // Section 0 marks a symbol the library wants from elsewhere, so it is no export.
                // The binding is the upper half of the info byte: 1 is global and 2 weak; local
                // symbols are left out.
                if (section != 0 && (binding == 1 || binding == 2))
                    elf.exports.push_back(stringAt(bytes, strings.offset, strings.size, name));
            }
        }
    }
    return elf;
}

void linkingGroup(const Context& c, Reporter& report) {
    // Filled by the first check and read by the two after it, so that one has to stay first.
    Elf elf;
    report.check("the library is an ELF file", [&] {
        elf = readElf(c.path);
        return std::string();
    });
    report.check("links only the C and C++ runtimes", [&] {
        // Matched as prefixes so that the version at the end does not matter: "libm.so.6" starts
        // with "libm.so.". The loader's name varies with the processor, so only its beginning is
        // given.
        static constexpr const char* Allowed[] = {"libc.so.", "libm.so.", "libstdc++.so.", "libgcc_s.so.",
                                                  "libpthread.so.", "libdl.so.", "ld-linux",
                                                  // Sanitizer builds link their runtimes.
                                                  "libasan.so.", "libubsan.so.", "libtsan.so."};
        for (const std::string& name : elf.needed) {
            if (std::none_of(std::begin(Allowed), std::end(Allowed),
                             [&](const char* prefix) { return name.rfind(prefix, 0) == 0; }))
                throw CheckFailure("needs " + name);
        }
        return std::string();
    });
    report.check("exports only its entry points", [&] {
        std::vector<std::string> expected = c.format == Format::Vst2 ? std::vector<std::string>{"VSTPluginMain", "main"}
                                            : c.format == Format::Lv2 ? std::vector<std::string>{"lv2_descriptor"}
                                                                      : std::vector<std::string>{"clap_entry"};
        std::vector<std::string> found = elf.exports;
        // A symbol table has no order to rely on, so both lists are sorted before they are
        // compared. The match is exact: a missing entry point fails like an additional one, and
        // VST 2 has to export both of its names.
        std::sort(found.begin(), found.end());
        std::sort(expected.begin(), expected.end());
        if (found != expected) {
            std::string list;
            for (const std::string& name : found) list += (list.empty() ? "" : ", ") + name;
            throw CheckFailure("exports " + (list.empty() ? std::string("nothing") : list));
        }
        return std::string();
    });
}

void timingGroup(const Context& c, Reporter& report) {
    const int calls = c.strictness >= 10 ? 100000 : c.strictness >= 5 ? 10000 : 1000;
    report.check("call time over " + std::to_string(calls) + " calls of 512 frames at 48000 Hz", [&] {
        Random random(8);
        auto instance = open(c);
        Buffers buffers(*instance, 512);
        instance->start(48000.0, 512);
        std::vector<double> times;
        times.reserve(static_cast<std::size_t>(calls));
        for (int k = 0; k < calls; ++k) {
            // New values come every 64 calls, outside the measured span. For CLAP the queued
            // changes are handed over inside the next process call, so taking them in is part of
            // what is measured.
            if (k % 64 == 0) setAll(*instance, random);
            buffers.noise(random, 0.5f, 512);
            const auto begin = std::chrono::steady_clock::now();
            // Called directly and not through play(), whose search for bad samples would otherwise
            // be counted. The noise is made before the clock starts for the same reason.
            instance->process(buffers.in(), buffers.out(), 512);
            times.push_back(
                std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - begin).count());
        }
        std::sort(times.begin(), times.end());
        // With 10000 calls this is index 9990 of the sorted times. With 1000 it is 999, the last
        // one, so the percentile then equals the maximum.
        const double p999 = times[std::min(times.size() - 1, times.size() * 999 / 1000)];
        // The figures are only reported; a slow plug-in does not fail here. The real time given
        // for comparison is 512 / 48000 s, about 10667 us.
        return formatted("99.9th percentile %.1f us, maximum %.1f us", p999, times.back()) +
               formatted(" (the call's real time is %.0f us)", 512.0 / 48000.0 * 1e6);
    });
}

struct Group {
    const char* name;
    void (*run)(const Context&, Reporter&);
};

// "load" must stay first, as runValidate compares with Groups[0] to decide whether to go on. The
// name appears in the line for a group that crashes, hangs or throws outside a check.
constexpr Group Groups[] = {{"load", loadGroup},           {"linking", linkingGroup}, {"rates", ratesGroup},
                            {"blocks", blocksGroup},       {"fuzz", fuzzGroup},       {"round trips", roundTripGroup},
                            {"lifecycle", lifecycleGroup}, {"call time", timingGroup}};

// Counted across the whole run by relay(); the exit code is made from it.
struct Tally {
    int passed = 0;
    int failed = 0;
};

// Prints any line but counts only those with one of the two marks. The flush shows progress as it
// happens and leaves nothing in the buffer for the next fork to copy.
void relay(const std::string& line, Tally& tally) {
    if (line.rfind("PASS ", 0) == 0) ++tally.passed;
    if (line.rfind("FAIL ", 0) == 0) ++tally.failed;
    std::printf("%s\n", line.c_str());
    std::fflush(stdout);
}

// Runs one group in a child; what the child wrote on standard error (the
// plug-in's own messages) follows a failing group.
void runGroup(const Group& group, const Context& c, std::chrono::seconds limit, Tally& tally) {
    // Two pipes keep the results apart from whatever the plug-in prints, so its output cannot be
    // taken for a check's line.
    int lines[2], messages[2];
    if (::pipe(lines) != 0) throw ToolError("cannot make a pipe: " + std::string(std::strerror(errno)));
    if (::pipe(messages) != 0) {
        ::close(lines[0]);
        ::close(lines[1]);
        throw ToolError("cannot make a pipe: " + std::string(std::strerror(errno)));
    }
    // The child gets a copy of unwritten stdio text and would send it out a second time when it
    // flushes, so the buffers are emptied before the fork.
    std::fflush(stdout);
    std::fflush(stderr);
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::close(lines[0]);
        ::close(messages[0]);
        ::dup2(messages[1], 2);
        ::dup2(messages[1], 1);
        // By now both standard output and standard error lead to the messages pipe, and the result
        // lines have this descriptor to themselves.
        Reporter report(lines[1]);
        try {
            group.run(c, report);
        } catch (const std::exception& error) {
            // Catches what a group throws outside its checks, such as a failing open() at the
            // start of ratesGroup, so the parent gets a line naming the group.
            report.line(std::string("FAIL ") + group.name + ": " + oneLine(error.what()));
        }
        // _exit does not flush stdio, so text still buffered would be lost. It also skips the exit
        // handlers and static destructors the child inherited or the plug-in registered.
        std::fflush(stdout);
        std::fflush(stderr);
        ::_exit(0);
    }
    ::close(lines[1]);
    ::close(messages[1]);
    if (pid < 0) {
        ::close(lines[0]);
        ::close(messages[0]);
        throw ToolError("cannot start a process: " + std::string(std::strerror(errno)));
    }
    // The limit is for the whole group, not for one check.
    const auto end = std::chrono::steady_clock::now() + limit;
    // pending is a result line not yet complete, said is what the plug-in printed, and last is the
    // latest complete line, which shows how far a dead child had come.
    std::string pending, said, last;
    const int failedBefore = tally.failed;
    pollfd fds[2] = {{lines[0], POLLIN, 0}, {messages[0], POLLIN, 0}};
    bool finished = true;
    // Goes on until both pipes are at their end, which comes when no process holds the writing
    // side any more. poll skips negative descriptors, so -1 marks a pipe as done.
    while (fds[0].fd >= 0 || fds[1].fd >= 0) {
        // Worked out anew each round, so a plug-in that keeps printing cannot stretch the limit.
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
        if (left.count() <= 0) {
            finished = false;
            break;
        }
        const int ready = ::poll(fds, 2, static_cast<int>(left.count()));
        if (ready < 0 && errno == EINTR) continue;
        if (ready <= 0) {
            finished = ready < 0;
            if (ready == 0) finished = false;
            break;
        }
        for (int k = 0; k < 2; ++k) {
            // A hang-up can come while text is still in the pipe, so it leads to a read as well;
            // only a read of 0 bytes says the end is reached.
            if (fds[k].fd < 0 || !(fds[k].revents & (POLLIN | POLLHUP | POLLERR))) continue;
            char buffer[4096];
            const ssize_t got = ::read(fds[k].fd, buffer, sizeof buffer);
            if (got > 0) {
                if (k == 0) {
                    pending.append(buffer, static_cast<std::size_t>(got));
                    // One read may hold several lines or part of one: "PASS a\nPASS b" relays
                    // "PASS a" and keeps "PASS b" until its line break arrives.
                    for (std::size_t at; (at = pending.find('\n')) != std::string::npos;) {
                        last = pending.substr(0, at);
                        relay(last, tally);
                        pending.erase(0, at + 1);
                    }
                } else if (said.size() < (1 << 16)) {
                    // Past 64 KiB the text is dropped but still read, because a child facing a
                    // full pipe would block and look as if it hung.
                    said.append(buffer, static_cast<std::size_t>(got));
                }
            }
            if (got == 0 || (got < 0 && errno != EINTR)) fds[k].fd = -1;
        }
    }
    ::close(lines[0]);
    ::close(messages[0]);
    int status = 0;
    // Must come before the wait, which would otherwise not return for a child that hangs.
    if (!finished) ::kill(pid, SIGKILL);
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    // The check at fault has sent no line of its own, so the report names the one finished before
    // it, cut to 80 characters.
    const std::string after = last.empty() ? "" : " after \"" + last.substr(0, 80) + "\"";
    // Asked first because the SIGKILL sent above would otherwise be reported as a crash of the
    // plug-in.
    if (!finished) {
        relay(
            std::string("FAIL ") + group.name + ": no answer in " + std::to_string(limit.count()) + " seconds" + after,
            tally);
    } else if (WIFSIGNALED(status)) {
        relay(std::string("FAIL ") + group.name + ": the plug-in crashed (" + strsignal(WTERMSIG(status)) + ")" + after,
              tally);
    } else if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        // The child's own code leaves only with status 0, so another status means something else
        // ended the process, such as an exit call in the plug-in.
        relay(std::string("FAIL ") + group.name + ": the check process ended with status " +
                  std::to_string(WEXITSTATUS(status)) + after,
              tally);
    }
    // Compared with the count from before this group, so a failure in an earlier group does not
    // bring out the messages of one that passed.
    if (tally.failed > failedBefore) {
        while (!said.empty() && (said.back() == '\n' || said.back() == ' ')) said.pop_back();
        std::size_t start = 0;
        while (start < said.size()) {
            std::size_t stop = said.find('\n', start);
            if (stop == std::string::npos) stop = said.size();
            if (stop > start) std::printf("  the plug-in said: %s\n", said.substr(start, stop - start).c_str());
            start = stop + 1;
        }
    }
}

// The binary and the plug-in's URI as the bundle's manifest names them: the
// subject of "a lv2:Plugin" and its lv2:binary. Only what dlx install
// writes needs to be understood; anything else is refused by name.
Lv2Bundle findLv2Bundle(const fs::path& folder) {
    const fs::path manifest = folder / "manifest.ttl";
    std::ifstream in(manifest, std::ios::binary);
    if (!in) throw ToolError("'" + folder.string() + "' has no manifest.ttl: not an LV2 bundle");
    // Reads at most 1 MiB, so a huge file costs no more; the string is then cut to what was read.
    std::string text(1 << 20, '\0');
    in.read(text.data(), static_cast<std::streamsize>(text.size()));
    text.resize(static_cast<std::size_t>(in.gcount()));
    Lv2Bundle bundle;
    bundle.folder = fs::absolute(folder).string();
    const std::size_t plugin = text.find("a lv2:Plugin");
    // Looks backwards from the type for the subject: in "<urn:x> a lv2:Plugin ; lv2:binary <x.so>"
    // this finds the first "<" and gives the URI "urn:x". Each step that finds nothing passes npos
    // on, and the empty field is caught at the end.
    const std::size_t open = plugin == std::string::npos ? std::string::npos : text.rfind('<', plugin);
    const std::size_t close = open == std::string::npos ? std::string::npos : text.find('>', open);
    // The ">" has to come before the type; otherwise the "<" was not a closed subject in front of
    // it.
    if (close != std::string::npos && close < plugin) bundle.uri = text.substr(open + 1, close - open - 1);
    const std::string mark = "lv2:binary <";
    const std::size_t binary = plugin == std::string::npos ? std::string::npos : text.find(mark, plugin);
    const std::size_t end = binary == std::string::npos ? std::string::npos : text.find('>', binary + mark.size());
    if (end != std::string::npos) bundle.binary = text.substr(binary + mark.size(), end - binary - mark.size());
    // A slash would let the binary lie outside the bundle folder, where the paths built from
    // folder and binary are not meant to lead.
    if (bundle.uri.empty() || bundle.binary.empty() || bundle.binary.find('/') != std::string::npos)
        throw ToolError("'" + manifest.string() + "' names no plug-in with a binary in its bundle");
    return bundle;
}

}  // namespace

// Returns 0 when at least one check passed and none failed, otherwise 1. Wrong options or a path
// that is no plug-in throw ToolError before any check runs.
int runValidate(const ValidateOptions& options) {
    if (options.strictness < 1 || options.strictness > 10) throw ToolError("--strictness must be from 1 to 10");
    const fs::path path = options.path;
    std::error_code error;
    // The error_code form returns false where the other would throw, so an unreadable path ends in
    // the same message as a missing one.
    if (!fs::exists(path, error)) throw ToolError("no plug-in at '" + options.path + "'");
    Context context{Format::Vst2, fs::absolute(path).string(), options.strictness};
    const std::string extension = path.extension().string();
    // A folder is taken as LV2 whatever its name, and its manifest decides. Extensions count for
    // files only, and ".so" keeps the VST 2 format set above.
    if (fs::is_directory(path, error)) {
        context.format = Format::Lv2;
        context.bundle = findLv2Bundle(path);
        context.path = context.bundle.folder + "/" + context.bundle.binary;
    } else if (extension == ".clap") {
        context.format = Format::Clap;
    } else if (extension != ".so") {
        throw ToolError("'" + options.path +
                        "' is neither a VST 2 plug-in (NAME.so), a CLAP one (NAME.clap) nor an LV2 bundle (NAME.lv2)");
    }
    std::printf("Validating %s (%s) at strictness %d\n", options.path.c_str(),
                context.format == Format::Clap  ? "CLAP"
                : context.format == Format::Lv2 ? "LV2"
                                                : "VST 2",
                options.strictness);
    // A positive time limit from the options wins; without one a group gets 120 seconds, or 1200
    // at strictness 10, where the loops are far longer.
    const std::chrono::seconds limit(options.timeLimit > 0 ? options.timeLimit : options.strictness >= 10 ? 1200 : 120);
    const auto begin = std::chrono::steady_clock::now();
    Tally tally;
    for (const Group& group : Groups) {
        runGroup(group, context, limit, tally);
        // Nothing else can run when the plug-in does not load.
        if (&group == &Groups[0] && tally.failed > 0) break;
    }
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - begin).count();
    std::printf("%d checks: %d passed, %d failed (%.1f s)\n", tally.passed + tally.failed, tally.passed, tally.failed,
                seconds);
    // Requiring a pass keeps a run in which nothing was counted from looking like a success.
    return tally.failed == 0 && tally.passed > 0 ? 0 : 1;
}

}  // namespace morvane::dlx
