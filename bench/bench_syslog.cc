// Log lines per second to a UDP syslog receiver on loopback, against a bare
// sendto loop of the same message bytes in the same run:
// - udp: log_net_write, the log's syslog output step (message formatting and
//   one send per line);
// - log2: the whole log call into a context whose only output is syslog
//   (prefix "time|tid|func", history included). A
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
#include <string>
#include <thread>

#include "bench_pairs.h"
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

void BM_syslog_udp_sendto(benchmark::State &state)
{
    char msg[SYSLOG_MSG_SIZE];
    uint32_t n = syslog_format(msg, 14, k_flags, "net", k_line.data(), (uint32_t)k_line.size(), false);
    int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    const sockaddr_in &to = sink().addr();
    uint64_t before = sink().settled();
    uint64_t sent = 0;
    for (auto _ : state)
        sent += sendto(fd, msg, n, 0, (const sockaddr *)&to, sizeof to) == (ssize_t)n;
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

void BM_syslog_log2_ours(benchmark::State &state)
{
    log2_ctx *c = syslog_ctx();
    log2_print(c, LOG2_INFO, "net", "sock_env.cc", 412, "sock_events_thread", "connects\n");
    uint64_t before = sink().settled();
    uint64_t sent = 0;
    for (auto _ : state) {
        log2_print(c, LOG2_INFO, "net", "sock_env.cc", 412, "sock_events_thread", "accepted fd=%d from %s:%d\n", 17,
                   "127.0.0.1", 40122);
        sent++;
    }
    report(state, before, sent);
}

BENCHMARK(BM_syslog_udp_ours);
BENCHMARK(BM_syslog_udp_sendto);
BENCHMARK(BM_syslog_log2_ours);
// The same floor, paired with the row above.
BENCHMARK(BM_syslog_udp_sendto)->Name("BM_syslog_log2_sendto");

}  // namespace

VEXA_BENCH_PAIRS_MAIN({"ours", "sendto"})
