// Tracked allocation against the C library's malloc/free, in the same run, at
// one thread and at as many threads as the machine has cores (at most 8).
// The figure is the time per allocate+free pair; compare the two rows of the
// same thread count.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdlib>
#include <thread>

#include "libpal/memory/os_mem.h"

namespace {

constexpr int k_batch = 64;
constexpr uint32_t k_sizes[8] = {16, 24, 40, 64, 100, 128, 256, 512};

struct tracked {
    static void *alloc(uint32_t n) { return os_malloc(n); }
    static void release(void *p) { os_free(p); }
};

struct libc {
    static void *alloc(uint32_t n) { return malloc(n); }
    static void release(void *p) { free(p); }
};

template <typename A>
void BM_alloc_free(benchmark::State &state)
{
    void *blocks[k_batch];
    for (auto _ : state) {
        for (int i = 0; i < k_batch; i++) {
            blocks[i] = A::alloc(k_sizes[i & 7]);
            benchmark::DoNotOptimize(blocks[i]);
        }
        for (int i = 0; i < k_batch; i++)
            A::release(blocks[i]);
    }
    state.SetItemsProcessed(state.iterations() * k_batch);
}

int max_threads() { return (int)std::clamp(std::thread::hardware_concurrency(), 1u, 8u); }

}  // namespace

BENCHMARK(BM_alloc_free<libc>)->Name("malloc_free/libc")->ThreadRange(1, 1)->UseRealTime();
BENCHMARK(BM_alloc_free<tracked>)->Name("malloc_free/os_malloc")->ThreadRange(1, 1)->UseRealTime();
BENCHMARK(BM_alloc_free<libc>)->Name("malloc_free/libc")->Threads(max_threads())->UseRealTime();
BENCHMARK(BM_alloc_free<tracked>)->Name("malloc_free/os_malloc")->Threads(max_threads())->UseRealTime();

BENCHMARK_MAIN();
