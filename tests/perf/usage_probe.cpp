/*
 * Replaces heap, mutex, semaphore and sleep functions with wrappers that note the call in a
 * thread-local counter and then pass it on. Without a sanitizer, operator new runs through
 * allocate into the malloc defined below, which counts it and calls glibc; under a sanitizer,
 * allocate and release do the counting themselves. The mutex, semaphore and sleep wrappers forward
 * through pointers that next looks up. A UsageWindow zeroes the counters and sets the counting
 * flag, and close clears the flag and returns the totals, so both must run on the same thread.
 */
#include "tests/perf/usage_probe.h"

#include <dlfcn.h>
#include <errno.h>
#include <pthread.h>
#include <semaphore.h>
#include <time.h>
#include <unistd.h>

#include <cstdlib>
#include <new>

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define MORVANE_SANITIZED 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
// Tested in a nested condition because a compiler without __has_feature could not parse its
// call-like use in the same line as the defined check.
#define MORVANE_SANITIZED 1
#endif
#endif

namespace {

// Plain thread-locals: the probes run inside the allocator and the mutex
// functions, where nothing may allocate or lock.
thread_local bool counting = false;
thread_local long allocations = 0;
thread_local long releases = 0;
thread_local long locks = 0;
thread_local long waits = 0;

#ifdef MORVANE_SANITIZED
constexpr bool CAllocatorProbed = false;
#else
constexpr bool CAllocatorProbed = true;
#endif

// Where malloc is probed, operator new is counted there, once.
void* allocate(std::size_t size) {
    // With the C allocator probed, the malloc call below does the counting; adding one here too
    // would count each new twice.
    if (counting && !CAllocatorProbed) ++allocations;
    // malloc(0) may return null, which orThrow would take for exhausted memory, so an empty
    // request asks for one byte.
    return std::malloc(size == 0 ? 1 : size);
}

void* allocateAligned(std::size_t size, std::align_val_t alignment) {
    if (counting && !CAllocatorProbed) ++allocations;
    const auto align = static_cast<std::size_t>(alignment);
    // Rounds up to a multiple of the alignment, as aligned_alloc traditionally requires: 20 bytes
    // at alignment 16 give 35 / 16 * 16 = 32. Size 0 rounds to 0 and is raised to one full
    // alignment unit on the next line.
    const std::size_t rounded = (size + align - 1) / align * align;
    return std::aligned_alloc(align, rounded == 0 ? align : rounded);
}

void release(void* pointer) {
    // Deleting null is legal and frees nothing, so it does not count as a release.
    if (!pointer) return;
    if (counting && !CAllocatorProbed) ++releases;
    std::free(pointer);
}

void* orThrow(void* pointer) {
    if (!pointer) throw std::bad_alloc();
    return pointer;
}

// The next definition of an interposed function, resolved at start-up
// before any window can open, or on first use for a call made earlier.
template <typename Function>
Function next(Function& slot, const char* name) {
    // RTLD_NEXT skips the definition in this program; a plain look-up could find the wrapper
    // itself and recurse without end.
    if (!slot) slot = reinterpret_cast<Function>(dlsym(RTLD_NEXT, name));
    return slot;
}

using MutexFunction = int (*)(pthread_mutex_t*);
using SemaphoreFunction = int (*)(sem_t*);
using TimedSemaphoreFunction = int (*)(sem_t*, const timespec*);
using SleepFunction = int (*)(const timespec*, timespec*);
using ClockSleepFunction = int (*)(clockid_t, int, const timespec*, timespec*);
using MicrosecondSleepFunction = int (*)(useconds_t);
using SecondSleepFunction = unsigned (*)(unsigned);

// These slots are constant-initialised, so they are null before any constructor runs, and a slot
// filled by an early call is not reset afterwards.
MutexFunction nextLock = nullptr;
MutexFunction nextTryLock = nullptr;
SemaphoreFunction nextSemaphoreWait = nullptr;
TimedSemaphoreFunction nextSemaphoreTimedWait = nullptr;
SleepFunction nextSleep = nullptr;
ClockSleepFunction nextClockSleep = nullptr;
MicrosecondSleepFunction nextMicrosecondSleep = nullptr;
SecondSleepFunction nextSecondSleep = nullptr;

// Evaluated for its side effect: the chain of && fills the slots one after another while the
// program starts.
[[maybe_unused]] const bool resolved =
    next(nextLock, "pthread_mutex_lock") && next(nextTryLock, "pthread_mutex_trylock") &&
    next(nextSemaphoreWait, "sem_wait") && next(nextSemaphoreTimedWait, "sem_timedwait") &&
    next(nextSleep, "nanosleep") && next(nextClockSleep, "clock_nanosleep") && next(nextMicrosecondSleep, "usleep") &&
    next(nextSecondSleep, "sleep");

}  // namespace

void* operator new(std::size_t size) { return orThrow(allocate(size)); }
void* operator new[](std::size_t size) { return orThrow(allocate(size)); }
// The nothrow forms skip orThrow and hand a null result straight to the caller.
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

// Every form of delete ends in release. The size and alignment arguments go unused, since free
// needs only the pointer, also for blocks from aligned_alloc.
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

#ifndef MORVANE_SANITIZED
// glibc's own entry points under their internal names: calling them needs
// no look-up, which itself would allocate.
extern "C" {
void* __libc_malloc(std::size_t size);
void* __libc_calloc(std::size_t count, std::size_t size);
void* __libc_realloc(void* pointer, std::size_t size);
void __libc_free(void* pointer);
void* __libc_memalign(std::size_t alignment, std::size_t size);

void* malloc(std::size_t size) noexcept {
    if (counting) ++allocations;
    return __libc_malloc(size);
}

void* calloc(std::size_t count, std::size_t size) noexcept {
    if (counting) ++allocations;
    return __libc_calloc(count, size);
}

void* realloc(void* pointer, std::size_t size) noexcept {
    // One call counts as one allocation and never as a release, even if the block moves and the
    // old one is given up.
    if (counting) ++allocations;
    return __libc_realloc(pointer, size);
}

void free(void* pointer) noexcept {
    if (pointer && counting) ++releases;
    __libc_free(pointer);
}

int posix_memalign(void** result, std::size_t alignment, std::size_t size) noexcept {
    // Counted before the arguments are checked, so a rejected call still shows up in the window.
    if (counting) ++allocations;
    // The alignment must be a power of two no smaller than a pointer: 24 fails because 24 & 23 is
    // 16, while 32 & 31 is 0. On either error return, the caller's pointer is left untouched.
    if (alignment < sizeof(void*) || (alignment & (alignment - 1)) != 0) return EINVAL;
    void* pointer = __libc_memalign(alignment, size);
    if (!pointer) return ENOMEM;
    *result = pointer;
    return 0;
}

void* aligned_alloc(std::size_t alignment, std::size_t size) noexcept {
    if (counting) ++allocations;
    return __libc_memalign(alignment, size);
}

void* memalign(std::size_t alignment, std::size_t size) noexcept {
    if (counting) ++allocations;
    return __libc_memalign(alignment, size);
}
}
#endif

extern "C" int pthread_mutex_lock(pthread_mutex_t* mutex) noexcept {
    // Counted on entry, so an uncontended lock shows up just as a blocking one does.
    if (counting) ++locks;
    return next(nextLock, "pthread_mutex_lock")(mutex);
}

extern "C" int pthread_mutex_trylock(pthread_mutex_t* mutex) noexcept {
    // An attempt counts whether or not it obtains the mutex.
    if (counting) ++locks;
    return next(nextTryLock, "pthread_mutex_trylock")(mutex);
}

extern "C" int sem_wait(sem_t* semaphore) {
    // Counted before the call can block, even if the semaphore is available at once.
    if (counting) ++waits;
    return next(nextSemaphoreWait, "sem_wait")(semaphore);
}

extern "C" int sem_timedwait(sem_t* semaphore, const timespec* until) {
    if (counting) ++waits;
    return next(nextSemaphoreTimedWait, "sem_timedwait")(semaphore, until);
}

extern "C" int nanosleep(const timespec* time, timespec* left) {
    if (counting) ++waits;
    return next(nextSleep, "nanosleep")(time, left);
}

extern "C" int clock_nanosleep(clockid_t clock, int flags, const timespec* time, timespec* left) {
    if (counting) ++waits;
    return next(nextClockSleep, "clock_nanosleep")(clock, flags, time, left);
}

extern "C" int usleep(useconds_t microseconds) {
    if (counting) ++waits;
    return next(nextMicrosecondSleep, "usleep")(microseconds);
}

extern "C" unsigned sleep(unsigned seconds) {
    if (counting) ++waits;
    return next(nextSecondSleep, "sleep")(seconds);
}

namespace morvane::test {

bool probesCAllocator() { return CAllocatorProbed; }

UsageWindow::UsageWindow() {
    // The counters are cleared before counting starts. They belong to the thread, not to this
    // object, so opening a second window inside the first would wipe the first one's numbers.
    allocations = 0;
    releases = 0;
    locks = 0;
    waits = 0;
    counting = true;
}

// Stops the counting when a scope is left without close, for instance by an early return from a
// test.
UsageWindow::~UsageWindow() { counting = false; }

Usage UsageWindow::close() {
    // Counting stops before the totals are read. A second close returns the same numbers, as long
    // as no new window has opened on this thread.
    counting = false;
    return Usage{allocations, releases, locks, waits};
}

}  // namespace morvane::test
