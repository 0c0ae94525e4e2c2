// Log lines per second to a UDP syslog receiver on loopback, against a bare
// loop of send(2) on a connected socket with the same message bytes, in the
// same run:
// - udp: log_net_write, the log's syslog output step (message formatting and
//   one send per line);
// - log2: the whole log call into a context whose only output is syslog
//   (prefix "time|tid|func", history included), at 1 thread and at 4
//   threads on each side (timed by the wall clock, bench_threads.h). A
// receiver thread drains the socket; "lost" counts the datagrams sent in a
// run that did not arrive. Repetitions interleave; the table at the end gives
// the median ratios.
#include <arpa/inet.h>
#include <benchmark/benchmark.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <string>
#include <thread>

#include "bench_pairs.h"
#include "bench_threads.h"
#include "liblog/log2.h"
#include "liblog/log_net.h"
#include "liblog/log_syslog.h"

namespace {

// A loopback UDP receiver that counts what it gets, on its own thread.
class udp_sink {
public:
    udp_sink()
    {
        fd_ = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        int big = 8 << 20;
        setsockopt(fd_, SOL_SOCKET, SO_RCVBUF, &big, sizeof big);
        addr_.sin_family = AF_INET;
        addr_.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        bind(fd_, (sockaddr *)&addr_, sizeof addr_);
        socklen_t n = sizeof addr_;
        getsockname(fd_, (sockaddr *)&addr_, &n);
        thread_ = std::thread([this] { drain(); });
    }
    ~udp_sink()
    {
        stop_ = true;
        thread_.join();
        close(fd_);
    }
    const sockaddr_in &addr() const { return addr_; }
    int port() const { return ntohs(addr_.sin_port); }
    uint64_t received() const { return count_.load(); }
    // Waits until the count stops moving (at most about a second).
    uint64_t settled() const
    {
        uint64_t last = ~0ull;
        for (int i = 0; i < 100 && last != received(); i++) {
            last = received();
            usleep(10000);
        }
        return received();
    }

private:
    void drain()
    {
        char buf[2048];
        while (!stop_) {
            pollfd p = {fd_, POLLIN, 0};
            if (poll(&p, 1, 50) != 1)
                continue;
            while (recv(fd_, buf, sizeof buf, MSG_DONTWAIT) > 0)
                count_.fetch_add(1, std::memory_order_relaxed);
        }
    }
    int fd_;
    sockaddr_in addr_{};
    std::thread thread_;
    std::atomic<bool> stop_{false};
    std::atomic<uint64_t> count_{0};
};

udp_sink &sink()
{
    static udp_sink s;
    return s;
}

// A composed log line with the frame's prefix "time|tid|func".
const std::string k_line = "12:00:00 [4242] sock_events_thread(): accepted fd=17 from 127.0.0.1:40122\n";
const uint32_t k_flags = LOG_F_TIME | LOG_F_TID | LOG_F_FUNC;

void report(benchmark::State &state, uint64_t before, uint64_t sent)
{
    uint64_t got = sink().settled() - before;
    state.SetItemsProcessed((int64_t)sent);
    state.counters["lost"] = (double)(sent > got ? sent - got : 0);
}

void BM_syslog_udp_ours(benchmark::State &state)
{
    log_net r;
    log_net_init(&r, &k_flags);
    std::string url = "udp://127.0.0.1:" + std::to_string(sink().port());
    log_net_open(&r, url.c_str());
    log_net_write(&r, LOG2_INFO, "net", k_line.data(), (int32_t)k_line.size());  // connects
    uint64_t before = sink().settled();
    uint64_t sent = 0;
    for (auto _ : state)
        sent += log_net_write(&r, LOG2_INFO, "net", k_line.data(), (int32_t)k_line.size()) > 0;
    report(state, before, sent);
    log_net_close(&r);
}

// The floor: the same message bytes, one send(2) per line on a socket
// connected to the receiver.
int connected_socket()
{
    int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    const sockaddr_in &to = sink().addr();
    if (connect(fd, (const sockaddr *)&to, sizeof to) != 0)
        abort();
    return fd;
}

const std::string &floor_message()
{
    static const std::string msg = [] {
        char buf[SYSLOG_MSG_SIZE];
        uint32_t n = syslog_format(buf, 14, k_flags, "net", k_line.data(), (uint32_t)k_line.size(), false);
        return std::string(buf, n);
    }();
    return msg;
}

bool floor_send(int fd)
{
    const std::string &msg = floor_message();
    return send(fd, msg.data(), msg.size(), 0) == (ssize_t)msg.size();
}

struct socket_of_thread {
    int fd = connected_socket();
    ~socket_of_thread() { close(fd); }
};

void BM_syslog_udp_send(benchmark::State &state)
{
    int fd = connected_socket();
    uint64_t before = sink().settled();
    uint64_t sent = 0;
    for (auto _ : state)
        sent += floor_send(fd);
    report(state, before, sent);
    close(fd);
}

log2_ctx *syslog_ctx()
{
    static log2_ctx *c = [] {
        log_net_register();
        log2_ctx *ctx = log2_ctx_claim();  // the default context
        ctx = log2_ctx_claim();
        log2_ioctl(ctx, LOG2_IOC_LEVEL, (void *)(intptr_t)LOG2_INFO, 0);
        log2_ioctl(ctx, LOG2_IOC_FLAGS_TEXT, (void *)"time|tid|func", 0);
        log2_ioctl(ctx, LOG2_IOC_TERM_ON, (void *)(intptr_t)0, 0);
        std::string url = "udp://127.0.0.1:" + std::to_string(sink().port());
        log2_ioctl(ctx, LOG2_IOC_SYSLOG, (void *)url.c_str(), 0);
        log2_ioctl(ctx, LOG2_IOC_SYSLOG_ON, (void *)(intptr_t)1, 0);
        return ctx;
    }();
    return c;
}

void log2_line(log2_ctx *c)
{
    log2_print(c, LOG2_INFO, "net", "sock_env.cc", 412, "sock_events_thread", "accepted fd=%d from %s:%d\n", 17,
               "127.0.0.1", 40122);
}

void BM_syslog_log2_ours(benchmark::State &state)
{
    log2_ctx *c = syslog_ctx();
    log2_print(c, LOG2_INFO, "net", "sock_env.cc", 412, "sock_events_thread", "connects\n");
    uint64_t before = sink().settled();
    uint64_t sent = 0;
    for (auto _ : state) {
        log2_line(c);
        sent++;
    }
    report(state, before, sent);
}

// Four threads on each side, by the wall clock; each floor thread has its
// own connected socket, as each would in a program without a shared output.
constexpr int k_threads = 4, k_batch_lines = 2000;

void BM_syslog_log2_4threads_ours(benchmark::State &state)
{
    log2_ctx *c = syslog_ctx();
    uint64_t before = sink().settled();
    bench_threads::run(state, "syslog_4threads/ours", k_threads, k_batch_lines, [c](int) { log2_line(c); });
    report(state, before, (uint64_t)state.iterations() * k_threads * k_batch_lines);
}

void BM_syslog_log2_4threads_send(benchmark::State &state)
{
    uint64_t before = sink().settled();
    bench_threads::run(state, "syslog_4threads/send", k_threads, k_batch_lines, [](int) {
        thread_local socket_of_thread s;
        floor_send(s.fd);
    });
    report(state, before, (uint64_t)state.iterations() * k_threads * k_batch_lines);
}

BENCHMARK(BM_syslog_udp_ours);
BENCHMARK(BM_syslog_udp_send);
BENCHMARK(BM_syslog_log2_ours);
// The same floor, paired with the row above.
BENCHMARK(BM_syslog_udp_send)->Name("BM_syslog_log2_send");
BENCHMARK(BM_syslog_log2_4threads_ours)->UseManualTime();
BENCHMARK(BM_syslog_log2_4threads_send)->UseManualTime();

}  // namespace

// Speed ratios of the whole log call against the send loop.
VEXA_BENCH_GOALS({"log2_4threads", ">= 0.6x"}, {"log2_ours", ">= 0.8x"});

int main(int argc, char **argv)
{
    int r = bench_pairs::run(argc, argv, {{"ours", "send", true}});
    if (r == 0)
        bench_threads::add_spread_rows(bench_summary::program_name(argv[0]), "", "-");
    return r;
}
