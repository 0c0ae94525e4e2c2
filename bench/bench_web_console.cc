// The web console as it runs in the daemon: "metrics" driven by `wrk -t4
// -c64 -H 'Connection: close'` against libmicrohttpd (thread per connection)
// serving a fixed body of the same size with the same headers, rows
// alternating (VEXA_BENCH_WEB_SECONDS, VEXA_BENCH_WEB_ROUNDS); the same at
// 256 connections for the 99th percentile latency and the replies that were
// not 2xx (503 when the console turns requests away). Then the
// console's memory: tracked heap bytes and resident size at rest, and after
// VEXA_BENCH_WEB_POLLS (100000) polls of "log" by four clients on page
// readers, with a line logged every hundred polls, and after as many again.
#include <arpa/inet.h>
#include <benchmark/benchmark.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "bench_mhd.h"
#include "bench_summary.h"
#include "bench_wrk.h"
#include "libbsv/bsv_log.h"
#include "libdbg/debug_http.h"
#include "libdbg/debug_http_log.h"
#include "liblog/log2.h"
#include "libnet/sock_env.h"
#include "libpal/memory/os_mem.h"
#include "libpal/os/os_time.h"
#include "libpal/string/str_buf.h"

namespace {

uint16_t free_port()
{
    int s = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t n = sizeof a;
    bind(s, (sockaddr *)&a, sizeof a);
    getsockname(s, (sockaddr *)&a, &n);
    close(s);
    return ntohs(a.sin_port);
}

bench_mhd_peer g_peer;  // the metrics text once, as a fixed body with the same headers

uint16_t g_ports[2];
std::vector<double> g_rates[2];

void BM_metrics(benchmark::State &state)
{
    int which = (int)state.range(0);
    bench_wrk::measure(state, g_ports[which], "/metrics", bench_wrk::env_int("VEXA_BENCH_WEB_SECONDS", 3),
                       &g_rates[which]);
}

// At 256 connections, where a burst of connections meets the listen queue:
// each side's 99th percentile latency and the replies that were not 2xx.
std::vector<double> g_p99[2];
long g_non2xx[2];

void BM_metrics_256(benchmark::State &state)
{
    int which = (int)state.range(0);
    for (auto _ : state) {
        std::string why;
        bench_wrk::result r =
            bench_wrk::run_full(g_ports[which], "/metrics", bench_wrk::env_int("VEXA_BENCH_WEB_SECONDS", 3), 256, &why);
        if (r.rate < 0) {
            state.SkipWithError(why.c_str());
            return;
        }
        g_p99[which].push_back(r.p99_ms);
        g_non2xx[which] += r.non2xx;
        state.counters["p99_ms"] = r.p99_ms;
        state.counters["non2xx"] = (double)r.non2xx;
    }
}

// Rows of the 256-connection runs: median p99 against the peer's, and our
// failed replies in all runs (the peer's beside them).
void add_256_rows(const std::string &program)
{
    double mine = bench_wrk::median(g_p99[0]), theirs = bench_wrk::median(g_p99[1]);
    printf("256 connections: median p99 vexa %.1f ms, libmicrohttpd %.1f ms; replies not 2xx: %ld and %ld\n", mine,
           theirs, g_non2xx[0], g_non2xx[1]);
    bench_summary::add(program, "web_metrics_256 p99 latency vs libmicrohttpd", mine, theirs, "ms", "<= 1.5x");
    bench_summary::add(program, "web_metrics_256 replies not 2xx vs libmicrohttpd", (double)g_non2xx[0],
                       (double)g_non2xx[1], "replies", "== 0");
}

// One GET on a connection of its own; true when a 200 came back.
bool poll_once(uint16_t port, const std::string &request)
{
    int s = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bool ok = connect(s, (sockaddr *)&a, sizeof a) == 0 &&
              send(s, request.data(), request.size(), MSG_NOSIGNAL) == (ssize_t)request.size();
    char buf[16384];
    std::string head;
    for (ssize_t n; ok && (n = recv(s, buf, sizeof buf, 0)) > 0;)
        if (head.size() < 16)
            head.append(buf, (size_t)n);
    close(s);
    return ok && head.compare(0, 12, "HTTP/1.1 200") == 0;
}

long rss_kib()
{
    long pages = 0, resident = 0;
    FILE *f = fopen("/proc/self/statm", "r");
    if (f && fscanf(f, "%ld %ld", &pages, &resident) != 2)
        resident = 0;
    if (f)
        fclose(f);
    return resident * (sysconf(_SC_PAGESIZE) / 1024);
}

struct memory_figure {
    uint64_t bytes, blocks;
    long rss;
};

memory_figure memory_now()
{
    mem_stats m{};
    os_mem_stats_get(&m);
    return {m.malloc_bytes, m.malloc_count, rss_kib()};
}

constexpr int k_clients = 4;

// The polls of k_clients pages, each on its own reader.
std::vector<std::string> page_requests()
{
    std::vector<std::string> requests;
    for (int i = 0; i < k_clients; i++) {
        char id[DBG_LOG_ID_SIZE] = "";
        http_log_page_open(os_mono_ms(), id);
        requests.push_back("GET /log?reader=" + std::string(id) + " HTTP/1.1\r\nHost: 127.0.0.1\r\nX-Vexa-Token: " +
                           debug_http_token() + "\r\n\r\n");
    }
    return requests;
}

void poll_log(uint16_t port, const std::vector<std::string> &requests, int polls)
{
    std::atomic<int> failed{0}, next{0};
    std::vector<std::thread> clients;
    for (int c = 0; c < k_clients; c++)
        clients.emplace_back([&, c] {
            for (int i; (i = next.fetch_add(1)) < polls;) {
                if (i % 100 == 0)
                    LOGI("bench", "poll %d <&> of the log view\n", i);
                if (!poll_once(port, requests[c]))
                    failed++;
            }
        });
    for (auto &t : clients)
        t.join();
    if (failed)
        printf("log polls failed: %d\n", failed.load());
}

}  // namespace

int main(int argc, char **argv)
{
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    log2_set_level(nullptr, LOG2_INFO);
    log2_ioctl(nullptr, LOG2_IOC_TERM_ON, (void *)(intptr_t)0, 0);
    bsv_reg_log();
    sock_env_init();
    dbg_http_conf conf = {0, "VEXA Web Debug Tool", "", "", "vexa>"};
    debug_http_conf_set(&conf);
    g_ports[0] = free_port();
    if (debug_http_server_init("127.0.0.1", g_ports[0]) != 0) {
        fprintf(stderr, "cannot start the console\n");
        return 1;
    }
    str_buf *b = str_buf_new();
    http_metrics_text(b);
    g_peer.body.assign(b->data, b->used);
    str_buf_free(b);
    g_peer.headers = {{"X-Content-Type-Options", "nosniff"},
                      {"Content-Type", "text/plain; version=0.0.4; charset=utf-8"}};
    if (!g_peer.start()) {
        fprintf(stderr, "cannot start libmicrohttpd\n");
        return 1;
    }
    g_ports[1] = g_peer.port;
    int rounds = bench_wrk::env_int("VEXA_BENCH_WEB_ROUNDS", 5);
    for (int i = 0; i < rounds; i++) {
        benchmark::RegisterBenchmark("web_metrics_wrk_close/vexa", BM_metrics)->Arg(0)->Iterations(1)->UseRealTime();
        benchmark::RegisterBenchmark("web_metrics_wrk_close/libmicrohttpd", BM_metrics)
            ->Arg(1)->Iterations(1)->UseRealTime();
    }
    for (int i = 0; i < rounds; i++) {
        benchmark::RegisterBenchmark("web_metrics_256/vexa", BM_metrics_256)->Arg(0)->Iterations(1)->UseRealTime();
        benchmark::RegisterBenchmark("web_metrics_256/libmicrohttpd", BM_metrics_256)
            ->Arg(1)->Iterations(1)->UseRealTime();
    }
    benchmark::RunSpecifiedBenchmarks();
    double mine = bench_wrk::median(g_rates[0]), theirs = bench_wrk::median(g_rates[1]);
    printf("metrics body %zu bytes; median requests/s: vexa %.0f, libmicrohttpd %.0f, ratio %.2f\n",
           g_peer.body.size(), mine, theirs, theirs > 0 ? mine / theirs : 0.0);
    bench_summary::add(bench_summary::program_name(argv[0]), "web_metrics_wrk_close vs libmicrohttpd", mine, theirs,
                       "req/s", ">= 1.5x");
    add_256_rows(bench_summary::program_name(argv[0]));
    g_peer.stop();

    int polls = bench_wrk::env_int("VEXA_BENCH_WEB_POLLS", 100000);
    std::vector<std::string> requests = page_requests();
    poll_log(g_ports[0], requests, 2000);  // the readers and the threads' first use settle
    memory_figure rest = memory_now();
    printf("memory at rest: %llu tracked bytes in %llu blocks, rss %ld KiB\n", (unsigned long long)rest.bytes,
           (unsigned long long)rest.blocks, rest.rss);
    // Twice: the rings' pages are touched once as the lines wrap around them,
    // so only the second round shows whether anything keeps growing.
    for (int round = 1; round <= 2; round++) {
        int64_t t0 = os_mono_ms();
        poll_log(g_ports[0], requests, polls);
        int64_t ms = os_mono_ms() - t0;
        memory_figure after = memory_now();
        printf("after %d log polls (%.1f s): %llu tracked bytes in %llu blocks, rss %ld KiB\n", round * polls,
               ms / 1000.0, (unsigned long long)after.bytes, (unsigned long long)after.blocks, after.rss);
    }
    benchmark::Shutdown();
    dbg_http_server_stop();
    sock_env_exit();
    return 0;
}
