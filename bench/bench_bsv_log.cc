// The record log's cost, in one run:
// - file_alone: log2_print into a log file ("time|tid|func", no terminal)
//   with no record log attached: the peer every other row is held against;
// - file_handoff/readers:N: the same call with the record log attached and
//   N readers (0, 1, 2) queuing every record;
// - bsv_log_write/readers:N: records per second through bsv_log_write alone.
// Repetitions run interleaved; the run ends with the time ratio of each
// hand-off row to file_alone (1.30x is a 30 % longer log call). Readers are
// never drained: their rings stay full and every record drops the oldest,
// the steady state of a live view nobody polls.
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <string>
#include <vector>

#include "bench_log_file.h"
#include "bench_tmp.h"
#include "bench_pairs.h"

#include "libbsv/bsv_log.h"
#include "liblog/log2.h"
#include "liblog/log2_conf.h"
#include "liblog/log2_sink.h"

namespace {

log2_ctx *file_ctx()
{
    static log2_ctx *c = bench_log_file_ctx(bench_tmp::path("bench_bsv_log") + "/log2.log");
    return c;
}

void hand_off(uint32_t word, const char *tag, const char *file, int32_t line, const char *func, const char *msg)
{
    bsv_log_write(word, tag, file, line, func, msg);
}

// The record log attached to the log core for the scope, with n readers.
struct attached {
    std::vector<bsv_log_handle *> readers;
    explicit attached(int64_t n)
    {
        bsv_reg_log();
        log2_sinks hooks{};
        hooks.rec_write = hand_off;
        log2_sinks_register(&hooks);
        for (int64_t i = 0; i < n; i++)
            readers.push_back(bsv_open_log());
    }
    ~attached()
    {
        for (bsv_log_handle *h : readers)
            bsv_close_log(h);
        log2_sinks_unregister();
    }
};

void log_line(log2_ctx *c, int i)
{
    log2_print(c, LOG2_INFO, "bench", __FILE__, __LINE__, __func__, "request %d served in %d us from %s", i, 250,
               "10.0.0.7");
}

void BM_file_alone(benchmark::State &state)
{
    log2_ctx *c = file_ctx();
    log2_sinks_unregister();
    int i = 0;
    for (auto _ : state)
        log_line(c, i++);
    state.SetItemsProcessed(state.iterations());
}

void BM_file_handoff(benchmark::State &state)
{
    log2_ctx *c = file_ctx();
    attached a(state.range(0));
    int i = 0;
    for (auto _ : state)
        log_line(c, i++);
    state.SetItemsProcessed(state.iterations());
}

void BM_bsv_log_write(benchmark::State &state)
{
    attached a(state.range(0));
    for (auto _ : state)
        bsv_log_write(LOG2_INFO, "bench", __FILE__, __LINE__, __func__, "request 1234 served in 250 us from 10.0.0.7");
    state.SetItemsProcessed(state.iterations());
}

}  // namespace

// The alone rows ignore the reader count: it only pairs them with the hand-off rows by name.
BENCHMARK(BM_file_alone)->ArgName("readers")->Arg(0)->Arg(1)->Arg(2)->UseRealTime();
BENCHMARK(BM_file_handoff)->ArgName("readers")->Arg(0)->Arg(1)->Arg(2)->UseRealTime();
BENCHMARK(BM_bsv_log_write)->ArgName("readers")->Arg(0)->Arg(1)->Arg(2)->UseRealTime();

// The record hand-off adds at most 30 % to a log call with no reader; the
// rows with readers have no goal.
VEXA_BENCH_GOALS({"readers:0", "<= 1.3x"});
VEXA_BENCH_PAIRS_MAIN({"handoff", "alone"})
