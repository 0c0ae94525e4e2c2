// The log call against spdlog and against the floor of one write(2) per line,
// in the same run, on the same lines:
// - file: log2_print with the prefix flags "time|tid|func" into a log file
//   versus spdlog's basic_file_sink_mt with a pattern giving the same fields
//   (date, time with microseconds, level, process id, thread id, tag,
//   function, message) and a flush after every line, and versus the floor:
//   one write(2) per preformatted line of the same length to an O_APPEND
//   file;
// - memory: the history only versus spdlog's ringbuffer_sink_mt;
// - filtered: a call below the level (also against a bound of 2 ns).
// Each at one thread, and at 4 threads as batches of 4,000 lines per thread
// timed by the wall clock from the common start to the last thread's end:
// the rate is the whole work over that time, however the lock shares it.
// The batches also give how evenly the lock shares: the time of the slowest
// thread of a batch against the fastest's (medians over the batches).
// Repetitions run interleaved (bench_pairs.h); the files are removed at exit.
// spdlog's macros keep every level in; the logger's own level filters.
#define SPDLOG_ACTIVE_LEVEL SPDLOG_LEVEL_TRACE
#include <benchmark/benchmark.h>
#include <spdlog/sinks/basic_file_sink.h>
#include <spdlog/sinks/ringbuffer_sink.h>
#include <spdlog/spdlog.h>
#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <vector>

#include "bench_log_file.h"
#include "bench_pairs.h"
#include "bench_threads.h"
#include "bench_tmp.h"
#include "liblog/log2.h"
#include "liblog/log2_conf.h"

namespace {

using clock_type = std::chrono::steady_clock;

std::string bench_path(const char *name) { return bench_tmp::path("bench_log") + "/" + name; }

// The file context has no size cut in the way: spdlog's file grows freely too.
log2_ctx *log2_file_ctx()
{
    static log2_ctx *c = bench_log_file_ctx(bench_path("log2.log"));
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
        auto sink = std::make_shared<spdlog::sinks::basic_file_sink_mt>(bench_path("spdlog.log"), true);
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

// One line of each side; i numbers the line.
void log2_line(log2_ctx *c, int i)
{
    log2_print(c, LOG2_INFO, "bench", __FILE__, __LINE__, __func__, "message number %d with some text", i);
}

void spd_line(spdlog::logger *lg, int i)
{
    lg->log(spdlog::source_loc{__FILE__, __LINE__, __func__}, spdlog::level::info, "message number {} with some text",
            i);
}

// A line as long as the log call writes.
void floor_line(int)
{
    static int fd = open(bench_path("floor.log").c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_APPEND | O_CLOEXEC, 0644);
    static const std::string line = "2026-01-01 12:00:00.123456 INFO  123456 --- [123457] bench log2_line(): "
                                    "message number 1234567 with some text\n";
    if (write(fd, line.data(), line.size()) != (ssize_t)line.size())
        abort();
}

template <typename F>
void one_thread(benchmark::State &state, F line)
{
    int i = 0;
    for (auto _ : state)
        line(i++);
    state.SetItemsProcessed(state.iterations());
}

constexpr int k_threads = 4;
constexpr int k_batch_lines = 4000;

template <typename F>
void four_threads(benchmark::State &state, const char *key, F line)
{
    bench_threads::run(state, key, k_threads, k_batch_lines, line);
}

double since(clock_type::time_point t0) { return std::chrono::duration<double>(clock_type::now() - t0).count(); }

void BM_file_floor(benchmark::State &state) { one_thread(state, floor_line); }
void BM_file_log2(benchmark::State &state)
{
    one_thread(state, [c = log2_file_ctx()](int i) { log2_line(c, i); });
}
void BM_file_spdlog(benchmark::State &state)
{
    one_thread(state, [lg = spd_file()](int i) { spd_line(lg, i); });
}
void BM_file4_floor(benchmark::State &state) { four_threads(state, "file_4threads/floor", floor_line); }
void BM_file4_log2(benchmark::State &state)
{
    four_threads(state, "file_4threads/log2", [c = log2_file_ctx()](int i) { log2_line(c, i); });
}
void BM_file4_spdlog(benchmark::State &state)
{
    four_threads(state, "file_4threads/spdlog", [lg = spd_file()](int i) { spd_line(lg, i); });
}
void BM_memory_log2(benchmark::State &state)
{
    one_thread(state, [c = log2_memory_ctx()](int i) { log2_line(c, i); });
}
void BM_memory_spdlog(benchmark::State &state)
{
    one_thread(state, [lg = spd_ring()](int i) { spd_line(lg, i); });
}
void BM_memory4_log2(benchmark::State &state)
{
    four_threads(state, "memory_4threads/log2", [c = log2_memory_ctx()](int i) { log2_line(c, i); });
}
void BM_memory4_spdlog(benchmark::State &state)
{
    four_threads(state, "memory_4threads/spdlog", [lg = spd_ring()](int i) { spd_line(lg, i); });
}

// Nanoseconds per filtered call of each repetition, for the bound.
std::vector<double> g_filtered_ns;

// As every module logs: the default context, level info, a debug line.
void BM_filtered_log2(benchmark::State &state)
{
    log2_set_level(nullptr, LOG2_INFO);
    int i = 0;
    auto t0 = clock_type::now();
    for (auto _ : state)
        benchmark::DoNotOptimize(LOGD("bench", "hidden %d", i++));
    g_filtered_ns.push_back(since(t0) * 1e9 / (double)state.iterations());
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

// The rows that are not pairs of benchmark rows: how evenly each 4-thread
// row shared the work (every thread within 1.25x of the others for ours),
// and the filtered call against its bound.
void add_extra_rows(const std::string &program)
{
    bench_threads::add_spread_rows(program, "/log2", "<= 1.25x");
    if (g_filtered_ns.empty())
        return;
    double ns = bench_threads::median(g_filtered_ns);
    std::printf("filtered log2: %.2f ns per call (bound 2 ns)\n", ns);
    bench_summary::add(program, "filtered/log2 vs bound of 2 ns", ns, 2.0, "ns", "<= 1.0x");
}

}  // namespace

BENCHMARK(BM_file_floor)->Name("file/floor")->UseRealTime();
BENCHMARK(BM_file_log2)->Name("file/log2")->UseRealTime();
BENCHMARK(BM_file_spdlog)->Name("file/spdlog")->UseRealTime();
BENCHMARK(BM_file4_floor)->Name("file_4threads/floor")->UseManualTime();
BENCHMARK(BM_file4_log2)->Name("file_4threads/log2")->UseManualTime();
BENCHMARK(BM_file4_spdlog)->Name("file_4threads/spdlog")->UseManualTime();
BENCHMARK(BM_memory_log2)->Name("memory/log2")->UseRealTime();
BENCHMARK(BM_memory_spdlog)->Name("memory/spdlog")->UseRealTime();
BENCHMARK(BM_memory4_log2)->Name("memory_4threads/log2")->UseManualTime();
BENCHMARK(BM_memory4_spdlog)->Name("memory_4threads/spdlog")->UseManualTime();
BENCHMARK(BM_filtered_log2)->Name("filtered/log2");
BENCHMARK(BM_filtered_spdlog)->Name("filtered/spdlog");

// Speed ratios: at least 1.5x spdlog and 0.8x the floor for the file, 1.2x
// spdlog for the other pairs.
VEXA_BENCH_GOALS({"file/log2/real_time vs spdlog", ">= 1.5x"}, {"file_4threads/log2/manual_time vs spdlog", ">= 1.5x"},
                 {"vs floor", ">= 0.8x"}, {"vs spdlog", ">= 1.2x"});

int main(int argc, char **argv)
{
    int r = bench_pairs::run(argc, argv, {{"log2", "spdlog", true}, {"log2", "floor", true}});
    if (r == 0)
        add_extra_rows(bench_summary::program_name(argv[0]));
    return r;
}
