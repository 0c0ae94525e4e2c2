/*
 * Keeps one process-wide deadline and a flag that is never reset, both atomic, so no lock is
 * needed.
 */
#include "libpal/os/os_stop_deadline.h"

#include <atomic>

#include "libpal/os/os_time.h"

namespace {

std::atomic<int64_t> g_deadline_ms{0};  // os_mono_ms of the deadline, 0 while no stop runs
std::atomic<bool> g_threads_left{false};

}  // namespace

void os_stop_deadline_begin() { g_deadline_ms.store(os_mono_ms() + OS_STOP_BUDGET_MS); }

void os_stop_deadline_end() { g_deadline_ms.store(0); }

uint32_t os_stop_deadline_left_ms()
{
    // Loaded once, so a concurrent end cannot zero it between test and subtraction.
    int64_t deadline = g_deadline_ms.load();
    if (deadline == 0)
        return OS_STOP_BUDGET_MS;
    // With deadline 13000, time 12000 leaves 1000; 13500 gives 0, not a wrapped value.
    int64_t left = deadline - os_mono_ms();
    return left > 0 ? (uint32_t)left : 0;
}

void os_stop_deadline_thread_left() { g_threads_left.store(true); }

bool os_stop_deadline_threads_left() { return g_threads_left.load(); }
