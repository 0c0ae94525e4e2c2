// The socket event engine against a bare epoll loop written here, in the
// same run:
//  - ping-pong: one byte to an echoing socket and back, with 0, 1,000 and
//    5,000 idle watches beside it (engine rows against epoll rows of the same
//    count; the figure is the time per round trip);
//  - idle connections held: a second process opens TCP connections from
//    several 127.0.0.x source addresses until the descriptor limit less a
//    margin of 100 is reached; the engine accepts and registers each one.
//    The counters report the connections held and the limit.
// Run with --benchmark_enable_random_interleaving=true --benchmark_repetitions=N
// to interleave the rows on a shared machine.
#include <benchmark/benchmark.h>
#include <netinet/in.h>
#include <signal.h>
#include <fcntl.h>
#include <sys/epoll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <thread>
#include <vector>

#include "bench_summary.h"
#include "libnet/sock_env.h"
#include "liblog/log2.h"
#include "libpal/env/pl_env.h"

namespace {

int fd_of(os_socket s) { return s - 1; }

rlim_t raise_descriptor_limit()
{
    rlimit r{};
    getrlimit(RLIMIT_NOFILE, &r);
    r.rlim_cur = r.rlim_max;
    setrlimit(RLIMIT_NOFILE, &r);
    return r.rlim_cur;
}

struct idle_pairs {
    std::vector<int> ours;  // the test's ends; the other ends belong to the loop under test
    std::vector<int> theirs;
    explicit idle_pairs(int n)
    {
        for (int i = 0; i < n; ++i) {
            int p[2];
            if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0, p) != 0)
                break;
            ours.push_back(p[1]);
            theirs.push_back(p[0]);
        }
    }
    ~idle_pairs()
    {
        for (int fd : ours)
            close(fd);
    }
};

// p[0] non-blocking for the loop under test, p[1] blocking for the client.
void echo_pair(int p[2])
{
    socketpair(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0, p);
    fcntl(p[1], F_SETFL, fcntl(p[1], F_GETFL) & ~O_NONBLOCK);
}

// One byte out, the same byte back, blocking on the client side.
void round_trips(benchmark::State &state, int client)
{
    char c = 'p';
    for (auto _ : state) {
        if (write(client, &c, 1) != 1 || read(client, &c, 1) != 1) {
            state.SkipWithError("echo failed");
            break;
        }
    }
    state.SetItemsProcessed(state.iterations());
}

int32_t echo_proc(os_socket sock, uint32_t, void *)
{
    char buf[64];
    ssize_t n;
    while ((n = recv(fd_of(sock), buf, sizeof buf, 0)) > 0)
        (void)!send(fd_of(sock), buf, (size_t)n, MSG_NOSIGNAL);
    return 0;
}

int32_t idle_proc(os_socket, uint32_t, void *) { return 0; }

void BM_pingpong_engine(benchmark::State &state)
{
    raise_descriptor_limit();
    if (sock_env_init() != 0) {
        state.SkipWithError("sock_env_init failed");
        return;
    }
    idle_pairs idle((int)state.range(0));
    for (int fd : idle.theirs)
        sock_insert_event_proc(fd + 1, OS_POLLER_READ, idle_proc, nullptr);
    int p[2];
    echo_pair(p);
    sock_insert_event_proc(p[0] + 1, OS_POLLER_READ, echo_proc, nullptr);
    round_trips(state, p[1]);
    close(p[1]);
    sock_env_exit();  // closes the engine's ends
}

// The bare loop: level-triggered epoll, one echo per ready descriptor.
void BM_pingpong_epoll(benchmark::State &state)
{
    raise_descriptor_limit();
    idle_pairs idle((int)state.range(0));
    int ep = epoll_create1(EPOLL_CLOEXEC);
    epoll_event ev{};
    ev.events = EPOLLIN;
    for (int fd : idle.theirs) {
        ev.data.fd = fd;
        epoll_ctl(ep, EPOLL_CTL_ADD, fd, &ev);
    }
    int p[2];
    echo_pair(p);
    int wake[2];
    pipe2(wake, O_CLOEXEC);
    for (int fd : {p[0], wake[0]}) {
        ev.data.fd = fd;
        epoll_ctl(ep, EPOLL_CTL_ADD, fd, &ev);
    }
    std::thread loop([&] {
        epoll_event got[512];
        for (;;) {
            int n = epoll_wait(ep, got, 512, 1000);
            for (int i = 0; i < n; ++i) {
                if (got[i].data.fd == wake[0])
                    return;
                echo_proc(got[i].data.fd + 1, 0, nullptr);
            }
        }
    });
    round_trips(state, p[1]);
    (void)!write(wake[1], "k", 1);
    loop.join();
    for (int fd : {p[0], p[1], wake[0], wake[1], ep})
        close(fd);
    for (int fd : idle.theirs)
        close(fd);
}

BENCHMARK(BM_pingpong_engine)->Arg(0)->Arg(1000)->Arg(5000)->UseRealTime();
BENCHMARK(BM_pingpong_epoll)->Arg(0)->Arg(1000)->Arg(5000)->UseRealTime();

// ---- idle connections held

constexpr int k_margin = 100;
constexpr int k_sources = 8;  // 127.0.0.2 .. 127.0.0.9

struct held {
    std::atomic<int> count{0};
};

int32_t hold_accept(os_socket sock, const os_ipaddr *, void *user)
{
    if (sock_insert_event_proc(sock, OS_POLLER_READ, idle_proc, nullptr))
        static_cast<held *>(user)->count.fetch_add(1);
    return 0;
}

// The client process: n connections spread over the source addresses, then
// it waits for its parent to end it.
[[noreturn]] void run_clients(uint16_t port, int n, int ready_fd)
{
    raise_descriptor_limit();
    int made = 0;
    for (int i = 0; i < n; ++i) {
        int c = socket(AF_INET, SOCK_STREAM, 0);
        if (c < 0)
            break;
        sockaddr_in src{};
        src.sin_family = AF_INET;
        src.sin_addr.s_addr = htonl(INADDR_LOOPBACK + 1 + (uint32_t)(i % k_sources));
        sockaddr_in dst{};
        dst.sin_family = AF_INET;
        dst.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        dst.sin_port = htons(port);
        if (bind(c, reinterpret_cast<sockaddr *>(&src), sizeof src) != 0 ||
            connect(c, reinterpret_cast<sockaddr *>(&dst), sizeof dst) != 0) {
            close(c);
            break;
        }
        ++made;
    }
    (void)!write(ready_fd, &made, sizeof made);
    pause();
    _exit(0);
}

// The last run's figures for the summary of make bench.
int g_held = 0, g_want = 0;

void BM_idle_connections_held(benchmark::State &state)
{
    rlim_t limit = raise_descriptor_limit();
    int want = (int)limit - k_margin;
    for (auto _ : state) {
        if (sock_env_init() != 0) {
            state.SkipWithError("sock_env_init failed");
            return;
        }
        held h;
        sock_server srv{};
        srv.type = SOCKET_TYPE_TCP;
        snprintf(srv.name, sizeof srv.name, "held");
        srv.accept = hold_accept;
        srv.user_data = &h;
        int lfd = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        bind(lfd, reinterpret_cast<sockaddr *>(&a), sizeof a);
        listen(lfd, 4096);
        socklen_t len = sizeof a;
        getsockname(lfd, reinterpret_cast<sockaddr *>(&a), &len);
        os_poller_object o{OS_POLLER_OBJECT_SOCK, lfd + 1};
        os_poller_insert(sock_env_poller(), &o, OS_POLLER_READ, &srv);
        os_poller_spak(sock_env_poller());

        int ready[2];
        pipe2(ready, O_CLOEXEC);
        pid_t child = fork();
        if (child == 0)
            run_clients(ntohs(a.sin_port), want, ready[1]);
        int made = 0;
        (void)!read(ready[0], &made, sizeof made);
        for (int i = 0; i < 30000 && h.count.load() < made; ++i)
            usleep(1000);
        state.counters["held"] = h.count.load();
        g_held = h.count.load();
        g_want = want;
        state.counters["clients"] = made;
        state.counters["limit"] = (double)limit;
        kill(child, SIGKILL);
        waitpid(child, nullptr, 0);
        close(ready[0]);
        close(ready[1]);
        os_poller_remove(sock_env_poller(), &o);
        close(lfd);
        sock_env_exit();
    }
}

BENCHMARK(BM_idle_connections_held)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

int main(int argc, char **argv)
{
    pl_init();
    log2_set_level(nullptr, (int32_t)LOG2_INFO);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    // The goal is the descriptor limit less the margin; that figure stands as the peer.
    if (g_want > 0)
        bench_summary::add(bench_summary::program_name(argv[0]), "idle connections held vs limit - 100", g_held,
                           g_want, "conns", ">= 1.0x");
    benchmark::Shutdown();
    return 0;
}
