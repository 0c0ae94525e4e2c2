// The log call against spdlog, in the same run, on the same lines:
// - file: log2_print with the prefix flags "time|tid|func" into a log file
//   versus spdlog's basic_file_sink_mt with a pattern giving the same fields
//   (date, time with microseconds, level, process id, thread id, tag,
//   function, message) and a flush after every line, and versus the floor:
//   one write(2) per preformatted line of the same length to an O_APPEND
//   file; 1 and 4 threads. The run ends with the ratios of the file rows
//   (medians when repeated: --benchmark_repetitions=5
//   --benchmark_enable_random_interleaving=true);
// - memory: the history only versus spdlog's ringbuffer_sink_mt;
// - filtered: a call below the level.
// Compare items_per_second of the rows with the same name after the prefix.
// spdlog's macros keep every level in; the logger's own level filters.
#define SPDLOG_ACTIVE_LEVEL SPDLOG_LEVEL_TRACE
#include <benchmark/benchmark.h>
#include <spdlog/sinks/basic_file_sink.h>
#include <spdlog/sinks/ringbuffer_sink.h>
#include <spdlog/spdlog.h>
#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstdio>
#include <map>
#include <string>
#include <utility>

#include "bench_log_file.h"
#include "bench_summary.h"
#include "liblog/log2.h"
#include "liblog/log2_conf.h"

namespace {

std::string bench_dir()
{
    static std::string dir = [] {
        char tmpl[] = "/tmp/bench_log_XXXXXX";
        return std::string(mkdtemp(tmpl));
    }();
    return dir;
}

// The file context has no size cut in the way: spdlog's file grows freely too.
log2_ctx *log2_file_ctx()
{
    static log2_ctx *c = bench_log_file_ctx(bench_dir() + "/log2.log");
    return c;
}

log2_ctx *log2_memory_ctx()
{
    static log2_ctx *c = [] {
        log2_file_ctx();
        log2_ctx *ctx = log2_init(nullptr, nullptr);
        log2_ioctl(ctx, LOG2_IOC_LEVEL, (void *)(intptr_t)LOG2_INFO, 0);
        log2_ioctl(ctx, LOG2_IOC_FLAGS_TEXT, (void *)"time|tid|func", 0);
        log2_ioctl(ctx, LOG2_IOC_TERM_ON, (void *)(intptr_t)0, 0);
        return ctx;
    }();
    return c;
}

constexpr const char *k_pattern = "%Y-%m-%d %H:%M:%S.%f %-5l %P --- [%t] bench %!(): %v";

spdlog::logger *spd_file()
{
    static spdlog::logger lg = [] {
        auto sink = std::make_shared<spdlog::sinks::basic_file_sink_mt>(bench_dir() + "/spdlog.log", true);
        spdlog::logger l("file", sink);
        l.set_pattern(k_pattern);
        l.flush_on(spdlog::level::trace);
        return l;
    }();
    return &lg;
}

spdlog::logger *spd_ring()
{
    static spdlog::logger lg = [] {
        spdlog::logger l("ring", std::make_shared<spdlog::sinks::ringbuffer_sink_mt>(16));
        l.set_pattern(k_pattern);
        return l;
    }();
    return &lg;
}

void log2_lines(benchmark::State &state, log2_ctx *c)
{
    int i = 0;
    for (auto _ : state)
        log2_print(c, LOG2_INFO, "bench", __FILE__, __LINE__, __func__, "message number %d with some text", i++);
    state.SetItemsProcessed(state.iterations());
}

void spd_lines(benchmark::State &state, spdlog::logger *lg)
{
    int i = 0;
    for (auto _ : state)
        lg->log(spdlog::source_loc{__FILE__, __LINE__, __func__}, spdlog::level::info,
                "message number {} with some text", i++);
    state.SetItemsProcessed(state.iterations());
}

// A line as long as the log call writes, each thread writing its own.
void BM_file_floor(benchmark::State &state)
{
    static int fd =
        open((bench_dir() + "/floor.log").c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_APPEND | O_CLOEXEC, 0644);
    const std::string line = "2026-01-01 12:00:00.123456 INFO  123456 --- [main_123456] bench BM_file_floor(): "
                             "message number 1234567 with some text\n";
    for (auto _ : state)
        if (write(fd, line.data(), line.size()) != (ssize_t)line.size())
            state.SkipWithError("write");
    state.SetItemsProcessed(state.iterations());
}

void BM_file_log2(benchmark::State &state) { log2_lines(state, log2_file_ctx()); }
void BM_file_spdlog(benchmark::State &state) { spd_lines(state, spd_file()); }
void BM_memory_log2(benchmark::State &state) { log2_lines(state, log2_memory_ctx()); }
void BM_memory_spdlog(benchmark::State &state) { spd_lines(state, spd_ring()); }

// As every module logs: the default context, level info, a debug line.
void BM_filtered_log2(benchmark::State &state)
{
    log2_set_level(nullptr, LOG2_INFO);
    int i = 0;
    for (auto _ : state)
        benchmark::DoNotOptimize(LOGD("bench", "hidden %d", i++));
    state.SetItemsProcessed(state.iterations());
}

void BM_filtered_spdlog(benchmark::State &state)
{
    spdlog::logger *lg = spd_ring();
    int i = 0;
    for (auto _ : state)
        SPDLOG_LOGGER_DEBUG(lg, "hidden {}", i++);
    state.SetItemsProcessed(state.iterations());
}

// The console table, then the file rows' ratios: log2 to spdlog and to the floor.
class ratio_reporter : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run> &runs) override
    {
        ConsoleReporter::ReportRuns(runs);
        for (const Run &r : runs) {
            bool median = r.run_type == Run::RT_Aggregate && r.aggregate_name == "median";
            auto it = r.counters.find("items_per_second");
            if ((median || r.run_type == Run::RT_Iteration) && it != r.counters.end() && !r.error_occurred)
                if (median || !rates_.count({r.run_name.function_name, r.threads}))
                    rates_[{r.run_name.function_name, r.threads}] = it->second.value;
        }
    }
    void Finalize() override
    {
        ConsoleReporter::Finalize();
        for (int64_t t : {1, 4}) {
            double ours = rate("BM_file_log2", t), spd = rate("BM_file_spdlog", t), floor = rate("BM_file_floor", t);
            if (ours <= 0 || spd <= 0 || floor <= 0)
                continue;
            char text[256];
            snprintf(text, sizeof text,
                     "file, %lld thread%s: log2 %.0fk/s, spdlog %.0fk/s, floor %.0fk/s; "
                     "log2/spdlog %.2fx, log2/floor %.2fx\n",
                     (long long)t, t == 1 ? "" : "s", ours / 1e3, spd / 1e3, floor / 1e3, ours / spd, ours / floor);
            GetOutputStream() << text;
            std::string threads = std::to_string(t) + (t == 1 ? " thread" : " threads");
            bench_summary::add("bench_log", "file log2 vs spdlog, " + threads, ours, spd, "lines/s", ">= 1.5x");
            bench_summary::add("bench_log", "file log2 vs floor, " + threads, ours, floor, "lines/s",
                               t == 1 ? ">= 0.8x" : ">= 0.7x");
        }
    }

private:
    double rate(const char *name, int64_t threads)
    {
        auto it = rates_.find({name, threads});
        return it == rates_.end() ? 0 : it->second;
    }
    std::map<std::pair<std::string, int64_t>, double> rates_;
};

}  // namespace

BENCHMARK(BM_file_floor)->Threads(1)->Threads(4)->UseRealTime();
BENCHMARK(BM_file_log2)->Threads(1)->Threads(4)->UseRealTime();
BENCHMARK(BM_file_spdlog)->Threads(1)->Threads(4)->UseRealTime();
BENCHMARK(BM_memory_log2)->Threads(1)->Threads(4)->UseRealTime();
BENCHMARK(BM_memory_spdlog)->Threads(1)->Threads(4)->UseRealTime();
BENCHMARK(BM_filtered_log2);
BENCHMARK(BM_filtered_spdlog);

int main(int argc, char **argv)
{
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    ratio_reporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    return 0;
}
