// Capture records per second into a file: the log file's record callback
// (bsvf_pcap_file_proc: packet header from the record, one write, the size
// check, the flush) versus libpcap's pcap_dump of the same packet followed by
// pcap_dump_flush, in the same run, on the same log record. Each run starts
// its file anew; the size limit is far away, as it is for a log file between
// two cuts. Repetitions interleave; the table at the end gives the median ratios.
#include <benchmark/benchmark.h>
#include <pcap/pcap.h>
#include <stdlib.h>
#include <unistd.h>

#include <climits>
#include <cstring>
#include <string>

#include "bench_pairs.h"
#include "bench_tmp.h"
#include "libbsv/bsv_log.h"
#include "libbsv/bsv_type.h"
#include "libbsvf/bsvf_pcap.h"

namespace {

std::string bench_path(const char *name)
{
    return bench_tmp::path("bench_pcap") + "/" + name;
}

struct log_record {
    uint8_t bytes[BSV_LOG_MAX_SIZE];
    int32_t len;
    log_record()
    {
        len = bsv_log_record(bytes, 6, "net", "src/lib/libnet/sock_env.cc", 412, "sock_events_thread",
                             "accepted fd=17 from 127.0.0.1:40122\n");
    }
};

const log_record &record()
{
    static log_record r;
    return r;
}

void BM_pcap_record_ours(benchmark::State &state)
{
    std::string path = bench_path("ours.pcap");
    bsvf_pcap *w = bsvf_pcap_create_imp(path.c_str(), false, BSV_TYPE_LOG);
    static const int32_t max = INT32_MAX;
    w->max_size = &max;
    const log_record &r = record();
    for (auto _ : state)
        bsvf_pcap_file_proc(6, r.bytes, r.len, w);
    state.SetItemsProcessed(state.iterations());
    bsvf_pcap_close(w);
    unlink(path.c_str());
}

void BM_pcap_record_libpcap(benchmark::State &state)
{
    std::string path = bench_path("peer.pcap");
    pcap_t *p = pcap_open_dead(147, 65536);
    pcap_dumper_t *d = pcap_dump_open(p, path.c_str());
    const log_record &r = record();
    for (auto _ : state) {
        // The same packet header the capture output derives from the record.
        pcap_pkthdr h;
        uint64_t sec;
        uint32_t usec;
        memcpy(&sec, r.bytes, 8);
        memcpy(&usec, r.bytes + 8, 4);
        h.ts.tv_sec = (time_t)(uint32_t)sec;
        h.ts.tv_usec = usec;
        h.caplen = h.len = (bpf_u_int32)(r.len - BSVF_REC_SKIP);
        pcap_dump((u_char *)d, &h, r.bytes + BSVF_REC_SKIP);
        pcap_dump_flush(d);
    }
    state.SetItemsProcessed(state.iterations());
    pcap_dump_close(d);
    pcap_close(p);
    unlink(path.c_str());
}

BENCHMARK(BM_pcap_record_ours);
BENCHMARK(BM_pcap_record_libpcap);

}  // namespace

// At least as fast as pcap_dump with a flush per record.
VEXA_BENCH_GOALS({"", "<= 1.0x"});
VEXA_BENCH_PAIRS_MAIN({"ours", "libpcap"})
