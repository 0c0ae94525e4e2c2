// The HTTP server against libmicrohttpd (thread per connection), in the same
// run, both serving the same small reply to `wrk -t4 -c64 -H 'Connection:
// close'` on loopback. Ours runs as the web console runs it: the event
// engine accepts, one detached thread per connection reads, processes and
// closes. Rows alternate between the two servers (five rounds of 3 s each by
// default; VEXA_BENCH_HTTPD_SECONDS and VEXA_BENCH_HTTPD_ROUNDS change that),
// and the run ends with the medians of requests per second and their ratio.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "bench_mhd.h"
#include "bench_wrk.h"
#include "bench_summary.h"
#include "libhttpd/httpd_output.h"
#include "libhttpd/httpd_serve.h"
#include "libhttpd/httpd_server.h"
#include "liblog/log2.h"
#include "libnet/sock_server.h"

namespace {

const char k_body[] = "<html><body>hello from the bench</body></html>\n";

// --- ours --------------------------------------------------------------------

void bench_page(httpd_server *, httpd_conn *conn)
{
    httpdWriteText(conn, k_body);
}

struct ours {
    httpd_server *srv = nullptr;
    sock_server *tcp = nullptr;
    uint16_t port = 0;

    bool start()
    {
        log2_set_level(nullptr, LOG2_WARN);
        if (sock_env_init() != 0)
            return false;
        srv = httpdServerNew();
        httpdAddProcEntry(srv, "/", "", 1, nullptr, bench_page);
        sock_tcp_server_param p{};
        p.name = "bench_httpd";
        p.backlog = 1024;
        p.accept = httpdAcceptConnection;
        p.user_data = srv;
        tcp = sock_tcp_server_init("127.0.0.1", 0, &p);
        port = p.bound_port;
        return tcp != nullptr;
    }
    void stop()
    {
        sock_server_exit(tcp);
        httpdServerFree(srv);
        sock_env_exit();
    }
};

ours g_ours;
bench_mhd_peer g_peer;  // the same body and the same fixed headers
std::vector<double> g_rates[2];  // requests per second: ours, the peer

void BM_wrk(benchmark::State &state)
{
    int which = (int)state.range(0);
    uint16_t port = which == 0 ? g_ours.port : g_peer.port;
    bench_wrk::measure(state, port, "/", bench_wrk::env_int("VEXA_BENCH_HTTPD_SECONDS", 3), &g_rates[which]);
}

}  // namespace

int main(int argc, char **argv)
{
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    g_peer.body = k_body;
    g_peer.headers = {{"Content-Type", "text/html"}};
    if (!g_ours.start() || !g_peer.start()) {
        fprintf(stderr, "cannot start the servers\n");
        return 1;
    }
    int rounds = bench_wrk::env_int("VEXA_BENCH_HTTPD_ROUNDS", 5);
    for (int i = 0; i < rounds; i++) {
        benchmark::RegisterBenchmark("httpd_wrk_close/vexa", BM_wrk)->Arg(0)->Iterations(1)->UseRealTime();
        benchmark::RegisterBenchmark("httpd_wrk_close/libmicrohttpd", BM_wrk)->Arg(1)->Iterations(1)->UseRealTime();
    }
    benchmark::RunSpecifiedBenchmarks();
    double mine = bench_wrk::median(g_rates[0]), theirs = bench_wrk::median(g_rates[1]);
    printf("median requests/s: vexa %.0f, libmicrohttpd %.0f, ratio %.2f\n", mine, theirs,
           theirs > 0 ? mine / theirs : 0.0);
    bench_summary::add(bench_summary::program_name(argv[0]), "httpd_wrk_close vs libmicrohttpd", mine, theirs, "req/s",
                       ">= 1.0x");
    benchmark::Shutdown();
    g_peer.stop();
    g_ours.stop();
    return 0;
}
