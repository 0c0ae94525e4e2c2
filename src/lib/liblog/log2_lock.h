// The locks of the log core. A line's outputs hold a lock for about one
// system call (a write to the terminal or the file). The lock is handed over
// in the order it was asked for (a ticket lock): a thread that gives it back
// and asks again queues behind the threads already waiting, so none of them
// starves and each logging thread gets its turn. A waiter near the head of
// the queue spins, reading only, for longer than most writes take (a waiter
// asleep when its turn comes adds its wake-up to the hand-over); a waiter
// further back, or one whose turn takes longer (a slow disk or terminal),
// sleeps on a futex. Any thread may call; not recursive.
#pragma once

#include <atomic>
#include <cstdint>

// One round of a spin: tells the processor that this thread waits.
inline void log2_relax()
{
#if defined(__x86_64__) || defined(__i386__)
    __builtin_ia32_pause();
#elif defined(__aarch64__)
    asm volatile("yield");
#endif
}

// The futex call on a lock word (FUTEX_WAIT_PRIVATE, FUTEX_WAKE_PRIVATE, ...).
long log2_futex(std::atomic<uint32_t> *word, int op, uint32_t value);

// Waiters read serving in a loop: it has a cache line of its own, so that
// neither threads taking a ticket nor data the holder writes beside the lock
// pull it away from them.
struct alignas(64) log2_lock {
    std::atomic<uint32_t> next{0};      // ticket of the next thread to ask
    std::atomic<uint32_t> sleepers{0};  // waiters asleep on serving
    alignas(64) std::atomic<uint32_t> serving{0};  // ticket that holds the lock; == next when free

    void lock()
    {
        uint32_t ticket = next.fetch_add(1, std::memory_order_relaxed);
        if (serving.load(std::memory_order_acquire) != ticket)
            wait(ticket);
    }
    void unlock()
    {
        // Sequentially consistent with the sleepers' count: either a waiter
        // going to sleep sees the new ticket, or this sees the waiter.
        serving.fetch_add(1, std::memory_order_seq_cst);
        if (sleepers.load(std::memory_order_seq_cst) != 0)
            wake();
    }
    // Threads queued behind the holder (0 when free or held alone); a snapshot.
    uint32_t waiting() const
    {
        uint32_t queued = next.load(std::memory_order_relaxed) - serving.load(std::memory_order_relaxed);
        return queued > 1 ? queued - 1 : 0;
    }
    // In a forked child, where the caller holds the lock and the threads
    // queued behind it in the parent do not exist: frees it, their tickets void.
    void unlock_in_child()
    {
        sleepers.store(0, std::memory_order_relaxed);
        serving.store(next.load(std::memory_order_relaxed), std::memory_order_release);
    }

private:
    void wait(uint32_t ticket);  // returns when serving reaches ticket
    void wake();                 // wakes the sleepers to check their turn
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
