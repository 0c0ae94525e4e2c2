// The cost of counting through the metrics registry: one increment of a
// registered counter through its series handle (an out-of-line call with a
// null check around one relaxed atomic add) against the bare relaxed atomic
// add an application would write without the registry. Both counters sit
// alone on their cache line and are touched by one thread.
#include <benchmark/benchmark.h>

#include <atomic>
#include <cstdint>

#include "bench_pairs.h"
#include "libpal/metric/metric.h"

namespace {

void BM_counter_inc_registry(benchmark::State &state)
{
    static metric *counter = metric_counter_new("bench_increments_total", "Increments of the benchmark");
    for (auto _ : state)
        metric_inc(counter);
    benchmark::DoNotOptimize(metric_value(counter));
}

void BM_counter_inc_atomic(benchmark::State &state)
{
    alignas(64) static std::atomic<int64_t> counter{0};
    for (auto _ : state)
        counter.fetch_add(1, std::memory_order_relaxed);
    benchmark::DoNotOptimize(counter.load(std::memory_order_relaxed));
}

}  // namespace

BENCHMARK(BM_counter_inc_registry);
BENCHMARK(BM_counter_inc_atomic);

VEXA_BENCH_GOALS({"counter_inc_registry", "<= 1.5x"});
VEXA_BENCH_PAIRS_MAIN({"registry", "atomic"})
