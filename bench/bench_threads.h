// Rows with threads, timed by the wall clock: each iteration is a batch in
// which n threads start together and each does the same number of steps;
// its time runs from the common start until the last thread is done, so the
// rate is the whole work over the time it took, however a lock shares it
// out. Each batch's fastest and slowest thread are kept as well, for how
// evenly the work was shared. Header-only; rows use UseManualTime().
#pragma once

#include <benchmark/benchmark.h>

#include "bench_summary.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <map>
#include <string>
#include <thread>
#include <vector>

namespace bench_threads {

// Per row, each batch's fastest and slowest thread (seconds).
struct spread {
    std::vector<double> first, last;
};

inline std::map<std::string, spread> &spreads()
{
    static std::map<std::string, spread> all;
    return all;
}

// One batch: step(i) is called for i in [0, steps) on each of n threads.
template <typename F>
void batch(benchmark::State &state, int n, int steps, F step, spread *sp)
{
    using clock = std::chrono::steady_clock;
    std::atomic<int> ready{0};
    std::atomic<bool> go{false};
    clock::time_point t0;
    std::vector<double> done(n);
    std::vector<std::thread> threads;
    for (int t = 0; t < n; t++)
        threads.emplace_back([&, t] {
            ready.fetch_add(1);
            while (!go.load(std::memory_order_acquire))
                std::this_thread::yield();
            for (int i = 0; i < steps; i++)
                step(i);
            done[t] = std::chrono::duration<double>(clock::now() - t0).count();
        });
    while (ready.load() < n)
        std::this_thread::yield();
    t0 = clock::now();
    go.store(true, std::memory_order_release);
    for (std::thread &t : threads)
        t.join();
    auto [first, last] = std::minmax_element(done.begin(), done.end());
    state.SetIterationTime(*last);
    sp->first.push_back(*first);
    sp->last.push_back(*last);
}

// The row: batches until the benchmark has enough; items are the steps of
// all threads. key names the row's spread.
template <typename F>
void run(benchmark::State &state, const char *key, int n, int steps, F step)
{
    spread &sp = spreads()[key];
    for (auto _ : state)
        batch(state, n, steps, step, &sp);
    state.SetItemsProcessed(state.iterations() * n * steps);
}

inline double median(std::vector<double> v)
{
    if (v.empty())
        return 0;
    std::nth_element(v.begin(), v.begin() + v.size() / 2, v.end());
    return v[v.size() / 2];
}

// A row per spread: the slowest thread's time against the fastest's (the
// medians over the batches, in ms); rows whose key holds goal_match get goal.
inline void add_spread_rows(const std::string &program, const char *goal_match, const char *goal)
{
    for (const auto &[key, sp] : spreads()) {
        double last = median(sp.last) * 1e3, first = median(sp.first) * 1e3;
        std::printf("%-30s slowest thread %.2f ms, fastest %.2f ms: %.2fx\n", key.c_str(), last, first,
                    first > 0 ? last / first : 0);
        bool goal_here = key.find(goal_match) != std::string::npos;
        bench_summary::add(program, key + ": slowest vs fastest thread", last, first, "ms", goal_here ? goal : "-");
    }
}

}  // namespace bench_threads
