// A tiny host for the plug-in tests: it copies the built plug-in library
// into a temporary folder next to a design file of the matching name, loads
// it through the host layer dlx uses and talks to it only through the
// exported entries and the AEffect.
#pragma once

#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

#include "formats/vst2/vst2.h"
#include "hosts/vst_host.h"

namespace morvane::test {

namespace fs = std::filesystem;
using Entry = AEffect* (*)(HostCallback);

inline std::intptr_t host(AEffect*, std::int32_t opcode, std::int32_t, std::intptr_t, void*, float) {
    return opcode == audioMasterVersion ? 2400 : 0;
}

inline std::intptr_t ancientHost(AEffect*, std::int32_t, std::int32_t, std::intptr_t, void*, float) { return 0; }

class Folder {
public:
    Folder() {
        std::string pattern = (fs::temp_directory_path() / "morvane-host-XXXXXX").string();
        if (mkdtemp(pattern.data())) path_ = pattern;
    }
    ~Folder() {
        if (!path_.empty()) fs::remove_all(path_);
    }
    Folder(const Folder&) = delete;
    Folder& operator=(const Folder&) = delete;

    // A copy of the plug-in under `name`.so and, unless empty, its design.
    fs::path install(const std::string& name, const std::vector<std::uint8_t>& design) const {
        const fs::path library = path_ / (name + ".so");
        fs::copy_file(MORVANE_PLUGIN_PATH, library);
        if (!design.empty()) {
            std::ofstream file(path_ / (name + ".sX"), std::ios::binary);
            file.write(reinterpret_cast<const char*>(design.data()), static_cast<std::streamsize>(design.size()));
        }
        return library;
    }
    const fs::path& path() const { return path_; }

private:
    fs::path path_;
};

// The library through the host layer dlx uses; a refused load is kept as
// such, with the system's reason, for the tests that expect one.
class Library {
public:
    explicit Library(const fs::path& file) {
        try {
            library_.emplace(file.string());
        } catch (const host::HostError& error) {
            refused_ = error.detail();
        }
    }

    bool loaded() const { return library_.has_value(); }
    const std::string& refused() const { return refused_; }
    Entry entry(const char* name) const { return reinterpret_cast<Entry>(library_->symbol(name)); }

private:
    std::optional<host::Library> library_;
    std::string refused_;
};

class Effect {
public:
    explicit Effect(AEffect* effect) : e(effect) {}
    ~Effect() {
        if (e) e->dispatcher(e, effClose, 0, 0, nullptr, 0.0f);
    }
    Effect(const Effect&) = delete;
    Effect& operator=(const Effect&) = delete;

    std::intptr_t call(std::int32_t opcode, std::int32_t index = 0, std::intptr_t value = 0, void* ptr = nullptr,
                       float opt = 0.0f) const {
        return e->dispatcher(e, opcode, index, value, ptr, opt);
    }
    std::string text(std::int32_t opcode, std::int32_t index = 0) const {
        char buffer[128] = {};
        call(opcode, index, 0, buffer);
        return buffer;
    }
    // The usual start of playback: rate, block size, switch on.
    void start(float rate = 44100.0f, std::int32_t block = 64) const {
        call(effSetSampleRate, 0, 0, nullptr, rate);
        call(effSetBlockSize, 0, block);
        call(effMainsChanged, 0, 1);
    }
    // Runs `input` (channel-major) through in blocks; replacing or adding
    // onto `start`.
    std::vector<std::vector<float>> run(const std::vector<std::vector<float>>& input, std::size_t block,
                                        bool replacing = true, float start = 0.0f) const {
        const std::size_t frames = input[0].size();
        std::vector<std::vector<float>> output(static_cast<std::size_t>(e->numOutputs),
                                               std::vector<float>(frames, start));
        for (std::size_t at = 0; at < frames; at += block) {
            const auto n = static_cast<std::int32_t>(std::min(block, frames - at));
            std::vector<float*> ins, outs;
            for (auto& channel : input) ins.push_back(const_cast<float*>(channel.data()) + at);
            for (auto& channel : output) outs.push_back(channel.data() + at);
            (replacing ? e->processReplacing : e->process)(e, ins.data(), outs.data(), n);
        }
        return output;
    }

    AEffect* e;
};

inline std::vector<std::vector<float>> signal(int channels, std::size_t frames) {
    std::vector<std::vector<float>> s(static_cast<std::size_t>(channels), std::vector<float>(frames));
    for (int c = 0; c < channels; ++c) {
        for (std::size_t i = 0; i < frames; ++i) {
            s[c][i] = 0.5f * static_cast<float>((i * 7 + static_cast<std::size_t>(c) * 13) % 32) / 31.0f - 0.25f;
        }
    }
    return s;
}

// The library writes its messages to standard error on Linux.
template <typename F>
inline std::string standardErrorOf(F action) {
    std::fflush(stderr);
    char name[] = "/tmp/morvane-stderr-XXXXXX";
    const int file = mkstemp(name);
    const int saved = dup(2);
    dup2(file, 2);
    action();
    std::fflush(stderr);
    dup2(saved, 2);
    close(saved);
    close(file);
    std::ifstream in(name);
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    unlink(name);
    return text;
}

inline std::size_t occurrences(const std::string& text, const std::string& part) {
    std::size_t count = 0;
    for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++count;
    return count;
}

}  // namespace morvane::test
