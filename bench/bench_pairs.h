// Main program of a benchmark that compares our rows with a peer's rows of
// the same run. Repetitions run interleaved in random order, so that both
// sides see the same load on a shared machine; at the end one line per pair
// gives the medians, the time ratio (our time / the peer's time, lower is
// better) and its inverse, the speed ratio (higher is better). A pair is found by name: the peer's row is our row's name with
// the "ours" word replaced by the "peer" word. Goals for the summary of make
// bench are registered with VEXA_BENCH_GOALS (bench_summary.h).
#pragma once

#include <benchmark/benchmark.h>

#include "bench_summary.h"

#include <cstdio>
#include <map>
#include <string>
#include <vector>

namespace bench_pairs {

struct pair_words {
    const char *ours;
    const char *peer;
    // The summary row gives items per second (a speed ratio, higher is
    // better) instead of the time; the rows set their items processed.
    bool rate = false;
};

class reporter : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run> &runs) override
    {
        ConsoleReporter::ReportRuns(runs);
        for (const Run &r : runs) {
            if (r.error_occurred)
                continue;
            // The median of the repetitions, or the single run without them.
            if (r.run_type == Run::RT_Aggregate ? r.aggregate_name == "median" : r.repetitions <= 1)
                medians_[r.run_name.str()] = {r.GetAdjustedRealTime(), benchmark::GetTimeUnitString(r.time_unit),
                                              items_per_second(r)};
        }
    }

    // Prints the pair table and adds each pair to the summary of make bench.
    void print_pairs(const std::vector<pair_words> &pairs, const std::string &program) const
    {
        std::printf("\n%-48s %13s %13s %7s %7s\n", "ours vs peer (median real time)", "ours", "peer", "time",
                    "speed");
        for (const auto &[name, ours] : medians_)
            for (const pair_words &w : pairs) {
                size_t at = name.find(w.ours);
                if (at == std::string::npos)
                    continue;
                std::string peer_name = name;
                peer_name.replace(at, std::string(w.ours).size(), w.peer);
                auto peer = medians_.find(peer_name);
                if (peer == medians_.end())
                    continue;
                double ratio = ours.time / peer->second.time;
                std::printf("%-48s %10.1f %-2s %10.1f %-2s %6.2fx %6.2fx\n", name.c_str(), ours.time, ours.unit,
                            peer->second.time, peer->second.unit, ratio, 1 / ratio);
                std::string row = name + " vs " + w.peer;
                if (w.rate)
                    bench_summary::add(program, row, ours.rate, peer->second.rate, "items/s",
                                       bench_summary::goal_for(row));
                else
                    bench_summary::add(program, row, ours.time,
                                       peer->second.time * unit_scale(peer->second.unit, ours.unit), ours.unit,
                                       bench_summary::goal_for(row));
            }
    }

private:
    // Factor that turns a time in unit `from` into unit `to`.
    static double unit_scale(const char *from, const char *to)
    {
        auto ns = [](const std::string &u) {
            return u == "s" ? 1e9 : u == "ms" ? 1e6 : u == "us" ? 1e3 : 1.0;
        };
        return ns(from) / ns(to);
    }

    static double items_per_second(const Run &r)
    {
        auto it = r.counters.find("items_per_second");
        return it == r.counters.end() ? 0 : it->second.value;
    }

    struct figure {
        double time;
        const char *unit;
        double rate;  // items per second, 0 when not counted
    };
    std::map<std::string, figure> medians_;
};

// Runs every registered benchmark with interleaved repetitions (five unless
// the command line says otherwise) and prints the pair table.
inline int run(int argc, char **argv, const std::vector<pair_words> &pairs)
{
    std::vector<char *> args{argv[0]};
    static char reps[] = "--benchmark_repetitions=5";
    static char interleave[] = "--benchmark_enable_random_interleaving=true";
    static char aggregates[] = "--benchmark_display_aggregates_only=true";
    args.insert(args.end(), {reps, interleave, aggregates});
    args.insert(args.end(), argv + 1, argv + argc);  // later flags win
    int n = (int)args.size();
    benchmark::Initialize(&n, args.data());
    if (benchmark::ReportUnrecognizedArguments(n, args.data()))
        return 1;
    reporter rep;
    benchmark::RunSpecifiedBenchmarks(&rep);
    rep.print_pairs(pairs, bench_summary::program_name(argv[0]));
    benchmark::Shutdown();
    return 0;
}

}  // namespace bench_pairs

// Defines main for the given pairs, e.g. VEXA_BENCH_PAIRS_MAIN({"os_malloc", "libc"}).
#define VEXA_BENCH_PAIRS_MAIN(...)                          \
    int main(int argc, char **argv)                          \
    {                                                        \
        return bench_pairs::run(argc, argv, {__VA_ARGS__}); \
    }
