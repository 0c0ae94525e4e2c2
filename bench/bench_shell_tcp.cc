// The TCP debug shell, served in this process, against a bare poll() server
// written here that answers every line with the same bytes ("x\r\n" and the
// zero byte) and does nothing else:
//  - round trip: one `echo x` line out, its reply back, on one connection;
//  - pipelined: 100 lines in one write, then their 100 replies (items/s);
//  - sessions: connect, one command, close, one after another (1,000 per run).
// Ours is served in this process, or by a running vexa (VEXA_SHELL_PORT).
// The pair table at the end gives our time over the peer's for each row; the
// pipelined row's commands per second also go against their goal rate.
//
// System calls per command, counted on a running vexa (the session thread;
// the client is not traced) with
//   strace -c -f -p $(pidof vexa) -o calls.txt & python3 client.py
// over 2,000 round trips: one poll, one recvfrom and one sendto per command
// (3; the peer's floor is the same three); with 100 lines per write the
// same three per batch.
#include <benchmark/benchmark.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "bench_pairs.h"
#include "libdbg/debug_shell_srv.h"
#include "liblog/log2.h"
#include "libnet/sock_env.h"
#include "libpal/env/pl_env.h"
#include "libsh/libsh.h"

namespace {

const std::string k_line = "echo x\n";
const std::string k_reply("x\r\n\0", 4);
constexpr int k_pipelined = 100;
constexpr int k_sessions = 1000;

int connect_to(uint16_t port)
{
    int fd = socket(AF_INET, SOCK_STREAM, 0);
    int one = 1;
    setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_port = htons(port);
    sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (connect(fd, (sockaddr *)&sa, sizeof sa) != 0) {
        close(fd);
        return -1;
    }
    return fd;
}

// Reads until n zero bytes came; false when the connection ends first.
bool read_markers(int fd, int n, std::string *got)
{
    char buf[65536];
    got->clear();
    int seen = 0;
    while (seen < n) {
        ssize_t r = recv(fd, buf, sizeof buf, 0);
        if (r <= 0)
            return false;
        for (ssize_t i = 0; i < r; i++)
            seen += buf[i] == 0;
        got->append(buf, r);
    }
    return true;
}

bool ask(int fd, const std::string &lines, int replies, std::string *got)
{
    return send(fd, lines.data(), lines.size(), MSG_NOSIGNAL) == (ssize_t)lines.size() &&
           read_markers(fd, replies, got);
}

// The peer: one thread, poll() over the listener and its connections, one
// fixed reply per line feed received.
class poll_server {
public:
    poll_server()
    {
        listener_ = socket(AF_INET, SOCK_STREAM, 0);
        int one = 1;
        setsockopt(listener_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
        sockaddr_in sa{};
        sa.sin_family = AF_INET;
        sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t len = sizeof sa;
        bind(listener_, (sockaddr *)&sa, sizeof sa);
        listen(listener_, 64);
        getsockname(listener_, (sockaddr *)&sa, &len);
        port = ntohs(sa.sin_port);
        if (pipe(wake_) != 0)
            wake_[0] = wake_[1] = -1;
        thread_ = std::thread([this] { loop(); });
    }
    ~poll_server()
    {
        (void)!write(wake_[1], "x", 1);
        thread_.join();
        for (pollfd &p : fds_)
            close(p.fd);
        close(wake_[1]);
    }
    uint16_t port = 0;

private:
    void loop()
    {
        fds_ = {{wake_[0], POLLIN, 0}, {listener_, POLLIN, 0}};
        std::string replies;
        for (;;) {
            if (poll(fds_.data(), fds_.size(), -1) < 0)
                continue;
            if (fds_[0].revents)
                return;
            if (fds_[1].revents & POLLIN) {
                int c = accept(listener_, nullptr, nullptr);
                int one = 1;
                setsockopt(c, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
                fds_.push_back({c, POLLIN, 0});
            }
            for (size_t i = 2; i < fds_.size(); i++) {
                if (!fds_[i].revents)
                    continue;
                char buf[65536];
                ssize_t r = recv(fds_[i].fd, buf, sizeof buf, 0);
                if (r <= 0) {
                    close(fds_[i].fd);
                    fds_.erase(fds_.begin() + (long)i--);
                    continue;
                }
                replies.clear();
                for (ssize_t k = 0; k < r; k++)
                    if (buf[k] == '\n')
                        replies += k_reply;
                send(fds_[i].fd, replies.data(), replies.size(), MSG_NOSIGNAL);
            }
        }
    }
    int listener_ = -1;
    int wake_[2] = {-1, -1};
    std::vector<pollfd> fds_;
    std::thread thread_;
};

// Our server, started once for the whole run; with VEXA_SHELL_PORT set, the
// shell of a vexa already running on that loopback port instead.
uint16_t our_port()
{
    static uint16_t port = []() -> uint16_t {
        if (const char *given = getenv("VEXA_SHELL_PORT"))
            return (uint16_t)atoi(given);
        pl_init();
        log2_ioctl(nullptr, LOG2_IOC_LEVEL_NAME, (void *)"err", 0);
        libsh_init();
        sock_env_init();
        debug_shell_server_init("127.0.0.1", 0);
        return debug_shell_server_port();
    }();
    return port;
}

uint16_t peer_port()
{
    static poll_server *peer = new poll_server();
    return peer->port;
}

void round_trip(benchmark::State &state, uint16_t port)
{
    int fd = connect_to(port);
    std::string got;
    for (auto _ : state)
        if (!ask(fd, k_line, 1, &got) || got != k_reply) {
            state.SkipWithError("unexpected reply");
            break;
        }
    close(fd);
}

// Commands per second of each repetition of our pipelined row, for its
// goal of 500,000 (a figure of its own, not a ratio to the peer).
std::vector<double> g_pipelined_rates;

void pipelined(benchmark::State &state, uint16_t port, std::vector<double> *rates = nullptr)
{
    int fd = connect_to(port);
    std::string lines, got, expected;
    for (int i = 0; i < k_pipelined; i++) {
        lines += k_line;
        expected += k_reply;
    }
    auto t0 = std::chrono::steady_clock::now();
    for (auto _ : state)
        if (!ask(fd, lines, k_pipelined, &got) || got != expected) {
            state.SkipWithError("unexpected replies");
            break;
        }
    double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    if (rates && seconds > 0)
        rates->push_back((double)state.iterations() * k_pipelined / seconds);
    state.SetItemsProcessed(state.iterations() * k_pipelined);
    close(fd);
}

void add_pipelined_row(const std::string &program)
{
    std::vector<double> &v = g_pipelined_rates;
    if (v.empty())
        return;
    std::sort(v.begin(), v.end());
    double rate = v[v.size() / 2];
    std::printf("pipelined: %.0f commands/s (goal 500000)\n", rate);
    bench_summary::add(program, "BM_pipelined_ours commands/s vs goal of 500k", rate, 500000, "cmd/s", ">= 1.0x");
}

void sessions(benchmark::State &state, uint16_t port)
{
    std::string got;
    for (auto _ : state) {
        int fd = connect_to(port);
        bool ok = fd >= 0 && ask(fd, k_line, 1, &got) && got == k_reply;
        if (fd >= 0)
            close(fd);
        if (!ok) {
            state.SkipWithError("session failed");
            break;
        }
    }
}

void BM_round_trip_ours(benchmark::State &s) { round_trip(s, our_port()); }
void BM_round_trip_peer(benchmark::State &s) { round_trip(s, peer_port()); }
void BM_pipelined_ours(benchmark::State &s) { pipelined(s, our_port(), &g_pipelined_rates); }
void BM_pipelined_peer(benchmark::State &s) { pipelined(s, peer_port()); }
void BM_sessions_ours(benchmark::State &s) { sessions(s, our_port()); }
void BM_sessions_peer(benchmark::State &s) { sessions(s, peer_port()); }

}  // namespace

BENCHMARK(BM_round_trip_ours)->UseRealTime();
BENCHMARK(BM_round_trip_peer)->UseRealTime();
BENCHMARK(BM_pipelined_ours)->UseRealTime();
BENCHMARK(BM_pipelined_peer)->UseRealTime();
BENCHMARK(BM_sessions_ours)->Iterations(k_sessions)->UseRealTime();
BENCHMARK(BM_sessions_peer)->Iterations(k_sessions)->UseRealTime();

VEXA_BENCH_GOALS({"round_trip", "<= 1.2x"});

int main(int argc, char **argv)
{
    int r = bench_pairs::run(argc, argv, {{"ours", "peer"}});
    if (r == 0)
        add_pipelined_row(bench_summary::program_name(argv[0]));
    return r;
}
