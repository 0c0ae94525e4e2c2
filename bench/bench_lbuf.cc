// Block-list storage against the C library, in the same run: the slab
// manager's allocate+free pair of a 64-byte node against malloc/free (the
// figure is the time per pair; compare the two rows), releasing 1000 nodes at
// once with destroy against freeing each with free, and one draw of the
// atomic xorshift generator against one rand().
#include <benchmark/benchmark.h>

#include <cstdlib>

#include "bench_pairs.h"
#include "libpal/memory/mem_mgr.h"
#include "libpal/memory/mem_random.h"

namespace {

constexpr int k_batch = 64;
constexpr uint32_t k_node = 64;

void BM_pair_libc(benchmark::State &state)
{
    void *p[k_batch];
    for (auto _ : state) {
        for (void *&x : p)
            benchmark::DoNotOptimize(x = malloc(k_node));
        for (void *x : p)
            free(x);
    }
    state.SetItemsProcessed(state.iterations() * k_batch);
}

void BM_pair_slab(benchmark::State &state)
{
    mem_alloc_mgr *m = mem_slab_mgr_init(0, 0, k_node);
    void *p[k_batch];
    for (auto _ : state) {
        for (void *&x : p)
            benchmark::DoNotOptimize(x = m->alloc(m, 0));
        for (void *x : p)
            m->free(m, x);
    }
    m->destroy(m);
    state.SetItemsProcessed(state.iterations() * k_batch);
}

void BM_release_libc(benchmark::State &state)
{
    static void *p[1000];
    for (auto _ : state) {
        for (void *&x : p)
            benchmark::DoNotOptimize(x = malloc(k_node));
        for (void *x : p)
            free(x);
    }
}

void BM_release_slab_destroy(benchmark::State &state)
{
    for (auto _ : state) {
        mem_alloc_mgr *m = mem_slab_mgr_init(0, 0, k_node);
        for (int i = 0; i < 1000; i++)
            benchmark::DoNotOptimize(m->alloc(m, 0));
        m->destroy(m);
    }
}

void BM_random_rand(benchmark::State &state)
{
    for (auto _ : state)
        benchmark::DoNotOptimize(rand());
}

void BM_random_xorshift(benchmark::State &state)
{
    for (auto _ : state)
        benchmark::DoNotOptimize(os_random_u32());
}

}  // namespace

BENCHMARK(BM_pair_libc)->Name("node_pair/libc");
BENCHMARK(BM_pair_slab)->Name("node_pair/slab_mgr");
BENCHMARK(BM_release_libc)->Name("release_1000/libc_free_each");
BENCHMARK(BM_release_slab_destroy)->Name("release_1000/slab_destroy");
BENCHMARK(BM_random_rand)->Name("random/rand");
BENCHMARK(BM_random_xorshift)->Name("random/os_random_u32");

VEXA_BENCH_PAIRS_MAIN({"slab_mgr", "libc"}, {"slab_destroy", "libc_free_each"}, {"os_random_u32", "rand"})
