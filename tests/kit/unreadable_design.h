// What may lie at a design's place that no load may read: a FIFO, which
// would block a reader for good, a link to /dev/zero, which never ends, and
// a sparse file past the largest design. Shared by the library's own test
// and the test that loads the real plug-in.
#pragma once

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>

namespace morvane::test {

inline void makeFifo(const std::filesystem::path& at) { ASSERT_EQ(mkfifo(at.c_str(), 0600), 0); }

inline void makeEndless(const std::filesystem::path& at) { std::filesystem::create_symlink("/dev/zero", at); }

// Sparse: `size` bytes of hole, nothing to read.
inline void makeSparse(const std::filesystem::path& at, std::uintmax_t size) {
    std::ofstream(at).close();
    std::filesystem::resize_file(at, size);
}

// Runs `load` on a thread of its own; true when it ends within 10 s. Else a
// reader stuck on a FIFO at `design` is let go, the load is waited for, and
// the answer is false.
inline bool endsWithoutBlocking(const std::function<void()>& load, const std::filesystem::path& design) {
    auto loading = std::async(std::launch::async, load);
    if (loading.wait_for(std::chrono::seconds(10)) == std::future_status::ready) return true;
    const int writer = open(design.c_str(), O_WRONLY | O_NONBLOCK);
    if (writer >= 0) close(writer);
    loading.wait();
    return false;
}

}  // namespace morvane::test
