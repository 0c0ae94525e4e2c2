// The HTTP server against libmicrohttpd (thread per connection), in the same
// run, both serving the same small reply to `wrk -t4 -c64 -H 'Connection:
// close'` on loopback. Ours runs as the web console runs it: the event
// engine accepts, one detached thread per connection reads, processes and
// closes. Rows alternate between the two servers (five rounds of 3 s each by
// default; VEXA_BENCH_HTTPD_SECONDS and VEXA_BENCH_HTTPD_ROUNDS change that),
// and the run ends with the medians of requests per second and their ratio.
#include <benchmark/benchmark.h>
#include <microhttpd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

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

// --- the peer: the same body and the same fixed headers ------------------------

MHD_Result peer_answer(void *, MHD_Connection *conn, const char *, const char *, const char *, const char *,
                       size_t *, void **)
{
    MHD_Response *r = MHD_create_response_from_buffer(sizeof k_body - 1, (void *)k_body, MHD_RESPMEM_PERSISTENT);
    MHD_add_response_header(r, "Server", "TOLMI Http Server");
    MHD_add_response_header(r, "Content-Type", "text/html");
    MHD_add_response_header(r, "Cache-Control", "no-store, must-revalidate");
    MHD_add_response_header(r, "Expires", "0");
    MHD_add_response_header(r, "Pragma", "no-cache");
    MHD_add_response_header(r, "Last-Modified", "Mon, 21 Dec 2026 12:00:00 GMT");
    MHD_Result rc = MHD_queue_response(conn, MHD_HTTP_OK, r);
    MHD_destroy_response(r);
    return rc;
}

struct peer {
    MHD_Daemon *daemon = nullptr;
    uint16_t port = 0;

    bool start()
    {
        daemon = MHD_start_daemon(MHD_USE_THREAD_PER_CONNECTION | MHD_USE_INTERNAL_POLLING_THREAD, 0, nullptr,
                                  nullptr, peer_answer, nullptr, MHD_OPTION_LISTEN_BACKLOG_SIZE, 1024u,
                                  MHD_OPTION_END);
        if (!daemon)
            return false;
        const MHD_DaemonInfo *info = MHD_get_daemon_info(daemon, MHD_DAEMON_INFO_BIND_PORT);
        port = info ? info->port : 0;
        return port != 0;
    }
    void stop() { MHD_stop_daemon(daemon); }
};

ours g_ours;
peer g_peer;
std::vector<double> g_rates[2];  // requests per second: ours, the peer

void BM_wrk(benchmark::State &state)
{
    int which = (int)state.range(0);
    uint16_t port = which == 0 ? g_ours.port : g_peer.port;
    int seconds = bench_wrk::env_int("VEXA_BENCH_HTTPD_SECONDS", 3);
    for (auto _ : state) {
        std::string why;
        double rate = bench_wrk::run(port, "/", seconds, &why);
        if (rate < 0) {
            state.SkipWithError(why.c_str());
            return;
        }
        g_rates[which].push_back(rate);
        state.counters["req_per_s"] = rate;
    }
}


}  // namespace

int main(int argc, char **argv)
{
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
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
