// The block engine runs the compiled list a block of frames at a time, with
// the same samples as the frame-by-frame walk. A plan made once, off the
// audio path, splits the list into segments:
//  - a block segment holds triples that read only values written earlier in
//    the same frame (or never written); each of its triples runs over the
//    whole block before the next one, its target pin carrying one value per
//    frame in a buffer of the arena;
//  - a frame segment (a feedback island) holds the triples between one that
//    reads a value and the later triple that writes it, so the read sees
//    the previous frame; it runs frame by frame as the walk does. Triples of
//    a module that keeps state between its own triples (the delay and its
//    send) stay in one island too.
// What the switches decide (which branches are muted, whether each triple
// sees a stereo signal) is worked out once per block by walking the list
// the way a frame would. Buffers are carved from one arena allocated by
// prepare(); run() allocates nothing.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "network/registers.h"

namespace morvane {

class BlockEngine {
public:
    static constexpr std::int32_t DefaultCapacity = 256;

    struct Segment {
        std::int32_t first;  // triple index
        std::int32_t last;   // inclusive
        bool perFrame;
    };

    // Plans the compiled list and sizes the arena for `capacity` frames.
    // Not on the audio path; the list must not change afterwards.
    void prepare(EngineRegisters& registers, const OperationList& list, std::int32_t capacity = DefaultCapacity);

    // Runs `frames` frames (1..capacity) of the list. `inputRight` may be
    // null without a second input. OUT sums into left()/right(); afterwards
    // registers.stereoSignal is what every frame of the block ended with.
    void run(const float* inputLeft, const float* inputRight, std::int32_t frames);

    const float* left() const { return accumulated_[0]; }
    const float* right() const { return accumulated_[1]; }
    std::int32_t capacity() const { return capacity_; }
    const std::vector<Segment>& segments() const { return segments_; }

private:
    enum class Kind : std::uint8_t {
        Generic,
        In,
        Out,
        LineSplit,
        AudioSplit,
        // block forms of the modules
        Delay,
        Vcf,
        EnvelopeFollower,
        Vca,
        ControlAdjust,
        Glide,
        Lfo,
        Adsr,
        ControlMixer,
        StereoSplit,
        StereoReunify,
        Convert,
    };
    enum class State : std::uint8_t { Run, Muted, Skipped };  // this block's lot of each triple

    struct Step {
        const Operation* op;
        Kind kind;
        std::int32_t target;     // buffer of the target pin
        std::int32_t firstLoad;  // into loads_
        std::int32_t loadCount;
        std::int32_t source;    // buffer of input pin 0 for the line splits, -1: none
        std::int32_t slots[8];  // buffer of each pin slot read from an earlier segment, -1: none
        bool store;             // the target's buffer is read outside the triple's island
    };
    struct Load {
        Pin* pin;
        std::int32_t buffer;
    };

    // Which triples run and what stereo flag each sees, for a frame that
    // starts with `stereo`; returns the flag at the end of the frame.
    bool decide(bool stereo);
    void runFrameByFrame(std::size_t segment, const float* inputLeft, const float* inputRight, std::int32_t begin,
                         std::int32_t frames);
    void runBlock(std::int32_t t, const float* inputLeft, const float* inputRight, std::int32_t begin,
                  std::int32_t frames);
    void callOnce(std::int32_t t, std::int32_t frame, const float* inputLeft, const float* inputRight);
    void holdTarget(std::int32_t t, std::int32_t begin, std::int32_t frames);
    float* bufferLeft(std::int32_t b) { return arena_.data() + static_cast<std::size_t>(2 * b) * capacity_; }
    float* bufferRight(std::int32_t b) { return bufferLeft(b) + capacity_; }
    bool runBlockForm(std::int32_t t, std::int32_t begin, std::int32_t frames);

    EngineRegisters* registers_ = nullptr;
    const OperationList* list_ = nullptr;
    std::vector<Step> steps_;
    std::vector<Load> loads_;
    std::vector<Segment> segments_;
    // For each island: the pins it reads from other segments, and the triples
    // whose targets other segments read.
    std::vector<std::vector<Load>> islandLoads_;
    std::vector<std::vector<std::int32_t>> islandStores_;
    std::vector<State> state_;
    std::vector<std::uint8_t> stereoBefore_;
    std::vector<float> arena_;
    float* accumulated_[2] = {nullptr, nullptr};
    std::int32_t constants_ = 0;  // first of eight buffers holding unwritten pins' values
    std::int32_t capacity_ = 0;
};

}  // namespace morvane
