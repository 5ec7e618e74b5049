// Counts what the code under test asks of the heap and of pthread mutexes
// while a window is open. The program replaces every form of the global
// operator new and delete and interposes pthread_mutex_lock and
// pthread_mutex_trylock, so calls from the standard library count as well.
// Only the thread that opened the window is counted.
#pragma once

namespace morvane::test {

struct Usage {
    long allocations = 0;
    long releases = 0;
    long locks = 0;
};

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
