// Tracked allocation against the C library's malloc/free, in the same run, at
// one thread and at as many threads as the machine has cores (at most 8).
// The figure is the time per batch of 64 allocations and their releases, in
// four shapes: small (16-128 bytes), medium (128-1024), large (1024-4096)
// and mixed (16-4096, small blocks as common as large ones); the table at
// the end pairs the rows of the same shape and thread count.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>

#include "bench_pairs.h"
#include "libpal/memory/os_mem.h"

namespace {

constexpr int k_batch = 64;

// Sizes spread evenly over the powers of two from `low` to `high` (each
// somewhere inside its octave), from a fixed pseudo-random sequence.
constexpr std::array<uint32_t, k_batch> sizes_between(uint32_t low, uint32_t high)
{
    uint32_t octaves = 0;
    for (uint32_t v = low; v < high; v *= 2)
        octaves++;
    std::array<uint32_t, k_batch> sizes{};
    uint32_t x = 2463534242u;
    for (uint32_t &s : sizes) {
        x ^= x << 13, x ^= x >> 17, x ^= x << 5;
        uint32_t base = low << (x % octaves);
        s = base + (x >> 8) % base;
    }
    return sizes;
}

constexpr std::array<uint32_t, k_batch> k_shapes[] = {sizes_between(16, 128), sizes_between(128, 1024),
                                                       sizes_between(1024, 4096), sizes_between(16, 4096)};
constexpr const char *k_shape_names[] = {"small", "medium", "large", "mixed"};

struct tracked {
    static void *alloc(uint32_t n) { return os_malloc(n); }
    static void release(void *p) { os_free(p); }
};

struct libc {
    static void *alloc(uint32_t n) { return malloc(n); }
    static void release(void *p) { free(p); }
};

template <typename A>
void batch(void **blocks, const std::array<uint32_t, k_batch> &sizes)
{
    for (int i = 0; i < k_batch; i++) {
        blocks[i] = A::alloc(sizes[i]);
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
    const std::array<uint32_t, k_batch> &sizes = k_shapes[state.range(0)];
    for (auto _ : state) {
        batch<Other>(blocks, sizes);
        auto start = std::chrono::steady_clock::now();
        batch<Timed>(blocks, sizes);
        state.SetIterationTime(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
    }
    state.SetItemsProcessed(state.iterations() * k_batch);
}

int max_threads() { return (int)std::clamp(std::thread::hardware_concurrency(), 1u, 8u); }

// Registers the pair of rows of each shape at threads threads.
void register_rows(int threads)
{
    for (int shape = 0; shape < 4; shape++) {
        std::string name = std::string("malloc_free_") + k_shape_names[shape];
        for (auto *row : {benchmark::RegisterBenchmark((name + "/libc").c_str(), BM_alloc_free<libc, tracked>),
                          benchmark::RegisterBenchmark((name + "/os_malloc").c_str(), BM_alloc_free<tracked, libc>)}) {
            row->Arg(shape)->UseManualTime();
            if (threads > 1)  // only these rows' names say "threads:"
                row->Threads(threads);
        }
    }
}

struct rows {
    rows()
    {
        register_rows(1);
        register_rows(max_threads());
    }
} const g_rows;

}  // namespace

VEXA_BENCH_GOALS({"threads:", "<= 1.2x"}, {"", "<= 1.05x"});
VEXA_BENCH_PAIRS_MAIN({"os_malloc", "libc"})
