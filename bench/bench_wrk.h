// Driving an HTTP server with wrk from a benchmark: one run's requests per
// second, and the median of a side's runs. Header-only, for the benchmarks
// that compare a server of ours with a peer in the same run.
#pragma once

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace bench_wrk {

inline int env_int(const char *name, int def)
{
    const char *v = getenv(name);
    return v && atoi(v) > 0 ? atoi(v) : def;
}

// What one wrk run saw: requests per second, the 99th percentile of the
// latency (ms) and the replies that were not 2xx or 3xx.
struct result {
    double rate = -1;
    double p99_ms = 0;
    long non2xx = 0;
};

// A latency as wrk prints it ("812.00us", "12.34ms", "1.20s") in ms.
inline double latency_ms(const char *text)
{
    char *end = nullptr;
    double v = strtod(text, &end);
    std::string unit(end, end && end[0] && end[1] && end[1] != 's' ? 2 : 1);
    return unit == "us" ? v / 1000 : unit == "ms" ? v : unit == "s" ? v * 1000 : v;
}

// `wrk -t4 -c<connections> --latency -H 'Connection: close'` for seconds on
// the loopback port and path. A rate below 0 means the run failed, with
// wrk's output (or the reason) in why.
inline result run_full(uint16_t port, const char *path, int seconds, int connections, std::string *why)
{
    // Clients on cores of their own (VEXA_BENCH_WRK_CPUS, a taskset list),
    // so that they do not take the servers' time.
    const char *cpus = getenv("VEXA_BENCH_WRK_CPUS");
    std::string pin = cpus && *cpus ? std::string("taskset -c ") + cpus + " " : "";
    std::string cmd = pin + "wrk -t4 -c" + std::to_string(connections) + " -d" + std::to_string(seconds) +
                      "s --latency -H 'Connection: close' http://127.0.0.1:" + std::to_string(port) + path + " 2>&1";
    result r;
    FILE *p = popen(cmd.c_str(), "r");
    if (!p) {
        *why = "cannot run wrk";
        return r;
    }
    std::string out;
    char buf[512];
    for (size_t n; (n = fread(buf, 1, sizeof buf, p)) > 0;)
        out.append(buf, n);
    pclose(p);
    size_t at = out.find("Requests/sec:");
    if (at == std::string::npos) {
        *why = out;
        return r;
    }
    r.rate = atof(out.c_str() + at + 13);
    size_t p99 = out.find(" 99%");
    if (p99 != std::string::npos)
        r.p99_ms = latency_ms(out.c_str() + out.find_first_not_of(' ', p99 + 4));
    size_t bad = out.find("Non-2xx or 3xx responses:");
    if (bad != std::string::npos)
        r.non2xx = atol(out.c_str() + bad + 25);
    return r;
}

// 64 connections; requests per second, or a negative value with wrk's
// output in why. Any non-2xx reply fails the run.
inline double run(uint16_t port, const char *path, int seconds, std::string *why)
{
    result r = run_full(port, path, seconds, 64, why);
    if (r.rate >= 0 && r.non2xx) {
        *why = std::to_string(r.non2xx) + " replies not 2xx or 3xx";
        return -1;
    }
    return r.rate;
}

inline double median(std::vector<double> v)
{
    if (v.empty())
        return 0;
    std::sort(v.begin(), v.end());
    size_t n = v.size();
    return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

// The body of a benchmark that runs wrk once per iteration against port:
// each rate is kept in rates; a failed run skips the benchmark with why.
inline void measure(benchmark::State &state, uint16_t port, const char *path, int seconds,
                    std::vector<double> *rates)
{
    for (auto _ : state) {
        std::string why;
        double rate = run(port, path, seconds, &why);
        if (rate < 0) {
            state.SkipWithError(why.c_str());
            return;
        }
        rates->push_back(rate);
        state.counters["req_per_s"] = rate;
    }
}

}  // namespace bench_wrk
