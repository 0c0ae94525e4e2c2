// Locks of the log core.
#include "liblog/log2_lock.h"

#include <time.h>

#include <cstdint>

namespace {

// About as long as a few writes of a line take; a holder slower than this
// (a slow disk or terminal) is waited for asleep.
constexpr int64_t k_spin_ns = 20000;

inline void relax()
{
#if defined(__x86_64__) || defined(__i386__)
    __builtin_ia32_pause();
#elif defined(__aarch64__)
    asm volatile("yield");
#endif
}

int64_t now_ns()
{
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return (int64_t)ts.tv_sec * 1000000000 + ts.tv_nsec;
}

}  // namespace

void log2_lock::wait()
{
    int64_t until = now_ns() + k_spin_ns;
    for (int i = 1;; i++) {
        relax();
        if (!busy.load(std::memory_order_relaxed) && pthread_mutex_trylock(&m) == 0)
            return;
        if (i % 16 == 0 && now_ns() > until)
            break;
    }
    pthread_mutex_lock(&m);
}
