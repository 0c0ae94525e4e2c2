// One readiness round on a Unix socket pair (write a byte, wait, read it in
// the callback) through the poller, beside the same round written straight
// on epoll, with 0, 1,000 and 5,000 idle watches beside the busy one.
#include <sys/epoll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <vector>

#include "bench_pairs.h"
#include "libpal/os/posix/os_poller.h"

namespace {

struct sockets {
    int busy[2];
    std::vector<int> idle;  // both ends of each idle pair
    explicit sockets(int idle_pairs)
    {
        socketpair(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK, 0, busy);
        for (int i = 0; i < idle_pairs; i++) {
            int fd[2];
            if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK, 0, fd) != 0)
                break;
            idle.insert(idle.end(), {fd[0], fd[1]});
        }
    }
    ~sockets()
    {
        for (int fd : idle)
            close(fd);
        close(busy[0]);
        close(busy[1]);
    }
};

int32_t read_byte(os_poller *, const os_poller_object *object, uint32_t, void *)
{
    char c;
    return (int32_t)read(object->sock - 1, &c, 1);
}

void round_trips_poller(benchmark::State &state, uint16_t type)
{
    sockets s((int)state.range(0));
    os_poller *p = os_poller_init_type(nullptr, type);
    os_poller_object busy{OS_POLLER_OBJECT_SOCK, s.busy[1] + 1};
    bool ok = p && os_poller_insert(p, &busy, OS_POLLER_READ, nullptr);
    for (size_t i = 0; ok && i < s.idle.size(); i += 2) {
        os_poller_object o{OS_POLLER_OBJECT_SOCK, s.idle[i] + 1};
        ok = os_poller_insert(p, &o, OS_POLLER_READ, nullptr);
    }
    if (!ok)
        state.SkipWithError("setup failed");
    for (auto _ : state) {
        if (write(s.busy[0], "x", 1) != 1 || os_poller_wait(p, read_byte, 1000) != 1) {
            state.SkipWithError("round failed");
            break;
        }
    }
    os_poller_exit(p);
}

void BM_poller_epoll(benchmark::State &state) { round_trips_poller(state, OS_POLLER_TYPE_EPOLL); }
void BM_poller_select(benchmark::State &state) { round_trips_poller(state, OS_POLLER_TYPE_SELECT); }

void BM_bare_epoll(benchmark::State &state)
{
    sockets s((int)state.range(0));
    int ep = epoll_create1(EPOLL_CLOEXEC);
    epoll_event ev{};
    ev.events = EPOLLIN;
    ev.data.fd = s.busy[1];
    epoll_ctl(ep, EPOLL_CTL_ADD, s.busy[1], &ev);
    for (size_t i = 0; i < s.idle.size(); i += 2) {
        ev.data.fd = s.idle[i];
        epoll_ctl(ep, EPOLL_CTL_ADD, s.idle[i], &ev);
    }
    epoll_event out[512];
    for (auto _ : state) {
        if (write(s.busy[0], "x", 1) != 1) {
            state.SkipWithError("round failed");
            break;
        }
        int n = epoll_wait(ep, out, 512, 1000);
        for (int i = 0; i < n; i++) {
            char c;
            benchmark::DoNotOptimize(read(out[i].data.fd, &c, 1));
        }
    }
    close(ep);
}

}  // namespace

BENCHMARK(BM_poller_epoll)->Name("round/os_poller_epoll")->Arg(0)->Arg(1000)->Arg(5000);
BENCHMARK(BM_bare_epoll)->Name("round/bare_epoll")->Arg(0)->Arg(1000)->Arg(5000);
// The select backend for scale only: it walks every watch each pass and
// holds no more than 1,024.
BENCHMARK(BM_poller_select)->Name("round/os_poller_select")->Arg(0)->Arg(400);

VEXA_BENCH_GOALS({"", "<= 1.2x"});
VEXA_BENCH_PAIRS_MAIN({"os_poller_epoll", "bare_epoll"})
