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

// `wrk -t4 -c64 -H 'Connection: close'` for seconds on the loopback port and
// path; requests per second, or a negative value with wrk's output (or the
// reason) in why. Any non-2xx reply fails the run.
inline double run(uint16_t port, const char *path, int seconds, std::string *why)
{
    std::string cmd = "wrk -t4 -c64 -d" + std::to_string(seconds) + "s -H 'Connection: close' http://127.0.0.1:" +
                      std::to_string(port) + path + " 2>&1";
    FILE *p = popen(cmd.c_str(), "r");
    if (!p) {
        *why = "cannot run wrk";
        return -1;
    }
    std::string out;
    char buf[512];
    for (size_t n; (n = fread(buf, 1, sizeof buf, p)) > 0;)
        out.append(buf, n);
    pclose(p);
    size_t at = out.find("Requests/sec:");
    if (at == std::string::npos || out.find("Non-2xx") != std::string::npos) {
        *why = out;
        return -1;
    }
    return atof(out.c_str() + at + 13);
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
