// The locks of the log core. A line's outputs hold a lock for about one
// system call (a write to the terminal or the file), and while logging
// threads queue behind it, a waiter put to sleep costs its wake-up (another
// system call) on every hand-over. A waiter therefore first spins, reading
// only, for about as long as a few such writes take, and sleeps on the system
// mutex only when the holder takes longer (a slow disk or terminal).
#pragma once

#include <pthread.h>

#include <atomic>

struct log2_lock {
    pthread_mutex_t m = PTHREAD_MUTEX_INITIALIZER;
    std::atomic<bool> busy{false};  // a hint for spinners: set while held

    void lock()
    {
        if (pthread_mutex_trylock(&m) != 0)
            wait();
        busy.store(true, std::memory_order_relaxed);
    }
    void unlock()
    {
        busy.store(false, std::memory_order_relaxed);
        pthread_mutex_unlock(&m);
    }

private:
    void wait();  // spins, then sleeps on m; returns with m held
};

// Holds a log2_lock for a scope.
class log2_lock_guard {
public:
    explicit log2_lock_guard(log2_lock &l) : l_(l) { l_.lock(); }
    ~log2_lock_guard() { l_.unlock(); }
    log2_lock_guard(const log2_lock_guard &) = delete;
    log2_lock_guard &operator=(const log2_lock_guard &) = delete;

private:
    log2_lock &l_;
};
