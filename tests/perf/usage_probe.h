// Counts what the code under test asks of the heap, of locks and of the
// clock while a window is open, as a real-time checker that interposes the
// C library would: every form of the global operator new and delete is
// replaced, and malloc, calloc, realloc, posix_memalign, aligned_alloc,
// memalign, free, pthread_mutex_lock and _trylock, sem_wait and
// _timedwait, nanosleep, clock_nanosleep, usleep and sleep are interposed,
// so calls from the standard library count as well. Only the thread that
// opened the window is counted.
//
// Under AddressSanitizer or ThreadSanitizer the sanitizer owns the C
// allocator: there only operator new and delete count as heap use.
#pragma once

namespace morvane::test {

struct Usage {
    long allocations = 0;
    long releases = 0;
    long locks = 0;
    long waits = 0;  // semaphores and sleeps
};

// Whether malloc and its relatives are counted in this build.
bool probesCAllocator();

class UsageWindow {
public:
    UsageWindow();
    ~UsageWindow();
    UsageWindow(const UsageWindow&) = delete;
    UsageWindow& operator=(const UsageWindow&) = delete;

    // Closes the window (if open) and returns what it saw.
    Usage close();
};

}  // namespace morvane::test
