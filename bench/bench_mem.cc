// Tracked allocation against the C library's malloc/free, in the same run, at
// one thread and at as many threads as the machine has cores (at most 8).
// The figure is the time per batch of 64 allocations and their releases, in
// mixed sizes from 16 to 4096 bytes; the table at the end pairs the rows of
// the same thread count.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdlib>
#include <thread>

#include "bench_pairs.h"
#include "libpal/memory/os_mem.h"

namespace {

constexpr int k_batch = 64;

// Spread evenly over the powers of two from 16 to 4096 (small blocks are as
// common as large ones), each somewhere inside its octave.
constexpr std::array<uint32_t, k_batch> k_sizes = [] {
    std::array<uint32_t, k_batch> sizes{};
    uint32_t x = 2463534242u;
    for (uint32_t &s : sizes) {
        x ^= x << 13, x ^= x >> 17, x ^= x << 5;
        uint32_t low = 16u << (x % 8);
        s = low + (x >> 8) % low;
    }
    return sizes;
}();

struct tracked {
    static void *alloc(uint32_t n) { return os_malloc(n); }
    static void release(void *p) { os_free(p); }
};

struct libc {
    static void *alloc(uint32_t n) { return malloc(n); }
    static void release(void *p) { free(p); }
};

template <typename A>
void batch(void **blocks)
{
    for (int i = 0; i < k_batch; i++) {
        blocks[i] = A::alloc(k_sizes[i]);
        benchmark::DoNotOptimize(blocks[i]);
    }
    for (int i = 0; i < k_batch; i++)
        A::release(blocks[i]);
}

// The C library's cost depends a good deal on the shape its heap has been
// left in, so a row measured after the other would see another heap. Each
// row therefore runs the other side's batch, untimed, before each of its own:
// both rows work on the same heap.
template <typename Timed, typename Other>
void BM_alloc_free(benchmark::State &state)
{
    void *blocks[k_batch];
    for (auto _ : state) {
        batch<Other>(blocks);
        auto start = std::chrono::steady_clock::now();
        batch<Timed>(blocks);
        state.SetIterationTime(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
    }
    state.SetItemsProcessed(state.iterations() * k_batch);
}

int max_threads() { return (int)std::clamp(std::thread::hardware_concurrency(), 1u, 8u); }

}  // namespace

BENCHMARK(BM_alloc_free<libc, tracked>)->Name("malloc_free/libc")->UseManualTime();
BENCHMARK(BM_alloc_free<tracked, libc>)->Name("malloc_free/os_malloc")->UseManualTime();
BENCHMARK(BM_alloc_free<libc, tracked>)->Name("malloc_free/libc")->Threads(max_threads())->UseManualTime();
BENCHMARK(BM_alloc_free<tracked, libc>)->Name("malloc_free/os_malloc")->Threads(max_threads())->UseManualTime();

VEXA_BENCH_GOALS({"threads:", "<= 1.2x"}, {"", "<= 1.05x"});
VEXA_BENCH_PAIRS_MAIN({"os_malloc", "libc"})
