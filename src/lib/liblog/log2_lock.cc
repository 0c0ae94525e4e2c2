// Locks of the log core.
#include "liblog/log2_lock.h"

namespace {

// A few microseconds on current processors: several writes of a line.
constexpr int k_spins = 2000;

inline void relax()
{
#if defined(__x86_64__) || defined(__i386__)
    __builtin_ia32_pause();
#elif defined(__aarch64__)
    asm volatile("yield");
#endif
}

}  // namespace

void log2_lock::wait()
{
    for (int i = 0; i < k_spins; i++) {
        relax();
        if (!busy.load(std::memory_order_relaxed) && pthread_mutex_trylock(&m) == 0)
            return;
    }
    pthread_mutex_lock(&m);
}
