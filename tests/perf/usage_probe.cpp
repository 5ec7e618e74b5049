/*
 * Replacement heap operators and interposed mutex calls feed three thread-local counters, which
 * count only between the opening and closing of a window. Each form of new goes through one of two
 * allocating helpers and each form of delete through one releasing helper, so a request is counted
 * at a single point before the C library serves it. The mutex functions count, then forward to the
 * next definition that the dynamic linker finds. A window object holds no state of its own:
 * opening a second one on the same thread zeroes the counts of the first.
 */
#include "tests/perf/usage_probe.h"

#include <dlfcn.h>
#include <pthread.h>

#include <cstdlib>
#include <new>

namespace {

// Plain thread-locals: the probes run inside the allocator and the mutex
// functions, where nothing may allocate or lock.
thread_local bool counting = false;
thread_local long allocations = 0;
thread_local long releases = 0;
thread_local long locks = 0;

// The request is counted before malloc runs, so a failed one counts too. A size of 0 becomes 1,
// because malloc(0) may return null and orThrow would turn that into bad_alloc.
void* allocate(std::size_t size) {
    if (counting) ++allocations;
    return std::malloc(size == 0 ? 1 : size);
}

void* allocateAligned(std::size_t size, std::align_val_t alignment) {
    if (counting) ++allocations;
    const auto align = static_cast<std::size_t>(alignment);
    // Rounds up to a multiple of the alignment, as aligned_alloc may demand: 100 bytes at 64 give
    // 163 / 64 * 64 = 128. Size 0 rounds to 0 and takes one whole alignment unit instead.
    const std::size_t rounded = (size + align - 1) / align * align;
    return std::aligned_alloc(align, rounded == 0 ? align : rounded);
}

// Serves plain and aligned blocks alike, since free accepts both. Deleting null returns before the
// count, so it is no release.
void release(void* pointer) {
    if (!pointer) return;
    if (counting) ++releases;
    std::free(pointer);
}

void* orThrow(void* pointer) {
    if (!pointer) throw std::bad_alloc();
    return pointer;
}

using MutexFunction = int (*)(pthread_mutex_t*);

// Resolved at start-up, before any window can open; resolved on first use
// for a lock taken earlier in start-up.
MutexFunction nextLock = nullptr;
MutexFunction nextTryLock = nullptr;

MutexFunction resolve(MutexFunction& slot, const char* name) {
    // RTLD_NEXT skips this program's own definition; a plain lookup by name could find the
    // interposer again and recurse without end.
    if (!slot) slot = reinterpret_cast<MutexFunction>(dlsym(RTLD_NEXT, name));
    return slot;
}

[[maybe_unused]] const bool resolved =
    resolve(nextLock, "pthread_mutex_lock") != nullptr && resolve(nextTryLock, "pthread_mutex_trylock") != nullptr;

}  // namespace

void* operator new(std::size_t size) { return orThrow(allocate(size)); }
void* operator new[](std::size_t size) { return orThrow(allocate(size)); }
void* operator new(std::size_t size, const std::nothrow_t&) noexcept { return allocate(size); }
void* operator new[](std::size_t size, const std::nothrow_t&) noexcept { return allocate(size); }
void* operator new(std::size_t size, std::align_val_t alignment) { return orThrow(allocateAligned(size, alignment)); }
void* operator new[](std::size_t size, std::align_val_t alignment) { return orThrow(allocateAligned(size, alignment)); }
void* operator new(std::size_t size, std::align_val_t alignment, const std::nothrow_t&) noexcept {
    return allocateAligned(size, alignment);
}
void* operator new[](std::size_t size, std::align_val_t alignment, const std::nothrow_t&) noexcept {
    return allocateAligned(size, alignment);
}

void operator delete(void* pointer) noexcept { release(pointer); }
void operator delete[](void* pointer) noexcept { release(pointer); }
void operator delete(void* pointer, const std::nothrow_t&) noexcept { release(pointer); }
void operator delete[](void* pointer, const std::nothrow_t&) noexcept { release(pointer); }
void operator delete(void* pointer, std::size_t) noexcept { release(pointer); }
void operator delete[](void* pointer, std::size_t) noexcept { release(pointer); }
void operator delete(void* pointer, std::align_val_t) noexcept { release(pointer); }
void operator delete[](void* pointer, std::align_val_t) noexcept { release(pointer); }
void operator delete(void* pointer, std::align_val_t, const std::nothrow_t&) noexcept { release(pointer); }
void operator delete[](void* pointer, std::align_val_t, const std::nothrow_t&) noexcept { release(pointer); }
void operator delete(void* pointer, std::size_t, std::align_val_t) noexcept { release(pointer); }
void operator delete[](void* pointer, std::size_t, std::align_val_t) noexcept { release(pointer); }

extern "C" int pthread_mutex_lock(pthread_mutex_t* mutex) {
    if (counting) ++locks;
    return resolve(nextLock, "pthread_mutex_lock")(mutex);
}

extern "C" int pthread_mutex_trylock(pthread_mutex_t* mutex) {
    // The attempt is counted whether or not it gets the mutex.
    if (counting) ++locks;
    return resolve(nextTryLock, "pthread_mutex_trylock")(mutex);
}

namespace morvane::test {

UsageWindow::UsageWindow() {
    allocations = 0;
    releases = 0;
    locks = 0;
    // Counting starts last, once the totals left by an earlier window are cleared.
    counting = true;
}

// Stops the count when a scope is left without close().
UsageWindow::~UsageWindow() { counting = false; }

Usage UsageWindow::close() {
    counting = false;
    return Usage{allocations, releases, locks};
}

}  // namespace morvane::test
