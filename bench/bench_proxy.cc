// Tunnels through a SOCKS5 proxy (microsocks on loopback) to a local echo
// server: sock_tcp_connect against `curl --socks5` in the same run.
//  - tunnel_open: from the call until the tunnel is open. Ours is timed
//    around sock_tcp_connect; curl's is its own time_pretransfer (connect to
//    the proxy and the SOCKS5 exchange, without the process start).
//  - tunnel_echo: open, send an 80-byte request, read its echo until the
//    server closes. Curl's figure is its own time_total for an HTTP/0.9
//    request to the same server (the echo of its request is its reply).
//  - curl_process: one whole curl run started through popen, for scale; it
//    has no pair.
// The echo server closes each connection after its first echo, so curl ends.
// Both sides' rows run interleaved (bench_pairs.h).
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>

#include "bench_pairs.h"
#include "libnet/net_ctx.h"
#include "libnet/sock_cli.h"
#include "liblog/log2.h"
#include "loopback_peer.h"

namespace {

using clock_type = std::chrono::steady_clock;

// The echo server and microsocks, started once for all rows.
struct bench_env {
    loopback::echo_server echo{true};
    uint16_t proxy_port = loopback::free_port();
    std::unique_ptr<loopback::peer_process> proxy;
    std::string curl;
    std::string error;  // why the rows cannot run, or empty
    sock_tcp_opt opt{};

    bench_env()
    {
        std::string microsocks = loopback::find_program("microsocks");
        curl = loopback::find_program("curl");
        if (microsocks.empty() || curl.empty()) {
            error = "microsocks and curl are needed (scripts/deps.sh bench)";
            return;
        }
        proxy = std::make_unique<loopback::peer_process>(
            std::vector<std::string>{microsocks, "-i", "127.0.0.1", "-p", std::to_string(proxy_port)}, "/dev/null");
        if (!loopback::accepting(proxy_port, std::chrono::milliseconds(5000)))
            error = "microsocks did not start";
        opt.timeout = 5000;
        opt.proxy.type = SOCK_PROXY_SOCKS5;
        snprintf(opt.proxy.host, sizeof opt.proxy.host, "127.0.0.1");
        opt.proxy.port = proxy_port;
    }
};

bench_env &env()
{
    static bench_env e;
    return e;
}

// Curl's own -w figures of one run, in seconds.
struct curl_figures {
    double pretransfer = 0;  // until the tunnel is open, before the request goes
    double total = 0;
};

// One curl run; false when it failed.
bool run_curl(curl_figures *f)
{
    std::string cmd = env().curl + " -s --http0.9 -o /dev/null -w '%{time_pretransfer} %{time_total}' --socks5 127.0.0.1:" +
                      std::to_string(env().proxy_port) + " http://127.0.0.1:" + std::to_string(env().echo.port) +
                      "/ </dev/null";
    FILE *p = popen(cmd.c_str(), "r");
    if (!p)
        return false;
    bool ok = fscanf(p, "%lf %lf", &f->pretransfer, &f->total) == 2;
    return pclose(p) == 0 && ok;
}

double seconds_since(clock_type::time_point t0)
{
    return std::chrono::duration<double>(clock_type::now() - t0).count();
}

void BM_tunnel_open_vexa(benchmark::State &state)
{
    if (!env().error.empty())
        return state.SkipWithError(env().error.c_str());
    for (auto _ : state) {
        verr_info err;
        auto t0 = clock_type::now();
        os_socket s = sock_tcp_connect("127.0.0.1", env().echo.port, &env().opt, &err);
        state.SetIterationTime(seconds_since(t0));
        if (!s)
            return state.SkipWithError(verr_info_str(&err));
        sock_close(s);
    }
}

void BM_tunnel_echo_vexa(benchmark::State &state)
{
    if (!env().error.empty())
        return state.SkipWithError(env().error.c_str());
    const std::string request(80, 'r');
    for (auto _ : state) {
        verr_info err;
        auto t0 = clock_type::now();
        os_socket s = sock_tcp_connect("127.0.0.1", env().echo.port, &env().opt, &err);
        if (!s)
            return state.SkipWithError(verr_info_str(&err));
        net_ctx ctx = {};
        ctx.type = NET_TYPE_TCP_CLIENT;
        ctx.handle = (intptr_t)s;
        ctx.timeout = 5000;
        char buf[128];
        bool ok = net_write(&ctx, request.data(), (int32_t)request.size()) == (int32_t)request.size();
        // Up to the server's close, as curl reads its reply.
        int32_t got = 0;
        for (int32_t r; ok && (r = net_read(&ctx, buf, sizeof buf)) > 0;)
            got += r;
        state.SetIterationTime(seconds_since(t0));
        net_close(&ctx);
        if (!ok || got != (int32_t)request.size())
            return state.SkipWithError("echo failed");
    }
}

// One curl run per iteration; figure picks the self-reported time that
// becomes the iteration's (null: the benchmark's own wall clock).
void curl_row(benchmark::State &state, double curl_figures::*figure)
{
    if (!env().error.empty())
        return state.SkipWithError(env().error.c_str());
    for (auto _ : state) {
        curl_figures f;
        if (!run_curl(&f))
            return state.SkipWithError("curl failed");
        if (figure)
            state.SetIterationTime(f.*figure);
    }
}

void BM_tunnel_open_curl(benchmark::State &state) { curl_row(state, &curl_figures::pretransfer); }
void BM_tunnel_echo_curl(benchmark::State &state) { curl_row(state, &curl_figures::total); }
void BM_curl_process(benchmark::State &state) { curl_row(state, nullptr); }

// Keeps the handshakes' dbg and verb lines out of the timing.
const int g_quiet = [] {
    log2_set_level(nullptr, (int32_t)LOG2_WARN);
    return 0;
}();

}  // namespace

// The same count of tunnels per repetition on both sides: about one tunnel
// in a few thousand stalls for a second on loopback whoever the client is
// (a SYN retransmission between the proxy and the target), and equal counts
// give both sides the same chance of meeting one.
constexpr int64_t k_tunnels = 200;
BENCHMARK(BM_tunnel_open_vexa)->UseManualTime()->Iterations(k_tunnels)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_tunnel_open_curl)->UseManualTime()->Iterations(k_tunnels)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_tunnel_echo_vexa)->UseManualTime()->Iterations(k_tunnels)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_tunnel_echo_curl)->UseManualTime()->Iterations(k_tunnels)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_curl_process)->UseRealTime()->Iterations(k_tunnels)->Unit(benchmark::kMicrosecond);

VEXA_BENCH_PAIRS_MAIN({"vexa", "curl"})
