// Locks of the log core.
#include "liblog/log2_lock.h"

#include <linux/futex.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

#include <climits>
#include <cstdint>

namespace {

// Longer than most writes of a line take, the slower ones too (a page
// allocated, the journal): a waiter asleep when its turn comes adds its
// wake-up to the hand-over, and waiters queued behind it wait for that as
// well. A turn that takes longer still (a slow disk or terminal) is waited
// for asleep.
constexpr int64_t k_spin_ns = 50000;
// Waiters this near the head of the queue spin; those further back would
// spin through several hand-overs and sleep instead.
constexpr uint32_t k_spin_queue = 4;

int64_t now_ns()
{
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return (int64_t)ts.tv_sec * 1000000000 + ts.tv_nsec;
}

// Whether the spin that started at the first call (*until 0) has run out;
// the clock is read on every 16th round only.
bool spun_out(uint32_t round, int64_t *until)
{
    if (round % 16 != 0)
        return false;
    int64_t now = now_ns();
    if (*until == 0)
        *until = now + k_spin_ns;
    return now > *until;
}

}  // namespace

long log2_futex(std::atomic<uint32_t> *word, int op, uint32_t value)
{
    return syscall(SYS_futex, reinterpret_cast<uint32_t *>(word), op, value, nullptr, nullptr, 0);
}

void log2_lock::wait(uint32_t ticket)
{
    int64_t until = 0;
    for (uint32_t round = 1;; round++) {
        uint32_t seen = serving.load(std::memory_order_acquire);
        if (seen == ticket)
            return;
        if (ticket - seen <= k_spin_queue && !spun_out(round, &until)) {
            log2_relax();
            continue;
        }
        // The kernel sleeps only while serving still holds seen, so a
        // hand-over between the load and the sleep is never missed.
        sleepers.fetch_add(1, std::memory_order_seq_cst);
        if (serving.load(std::memory_order_seq_cst) == seen)
            log2_futex(&serving, FUTEX_WAIT_PRIVATE, seen);
        sleepers.fetch_sub(1, std::memory_order_relaxed);
        until = 0;  // nearer the head now: a fresh spin
    }
}

// Every sleeper wakes and checks whether its ticket came up; they are few,
// as only waiters far back in the queue or behind a slow turn sleep.
void log2_lock::wake() { log2_futex(&serving, FUTEX_WAKE_PRIVATE, INT_MAX); }
