// The socket event engine on loopback: accept and work procedures, event
// procedures (one-shot, negative result, time-outs), deletions from other
// threads, a listener out of descriptors, and the stop.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <pthread.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <mutex>
#include <string>
#include <chrono>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <thread>
#include <vector>

#include "eventually.h"
#include "liblog/log2.h"
#include "libnet/sock_env.h"
#include "libpal/os/os_stop_deadline.h"
#include "libpal/os/os_thread.h"
#include "libpal/os/os_time.h"
#include "log_capture.h"

namespace {

using std::chrono::milliseconds;
using clock_type = std::chrono::steady_clock;

int64_t ms_since(clock_type::time_point t)
{
    return std::chrono::duration_cast<milliseconds>(clock_type::now() - t).count();
}

os_socket handle_of(int fd) { return (os_socket)(fd + 1); }
int fd_of(os_socket s) { return (int)s - 1; }

// A loopback TCP listener on a free port, registered as a server of the engine.
struct tcp_server {
    sock_server srv{};
    int fd = -1;
    uint16_t port = 0;

    explicit tcp_server(const char *name)
    {
        srv.type = SOCKET_TYPE_TCP;
        snprintf(srv.name, sizeof srv.name, "%s", name);
        fd = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        EXPECT_EQ(bind(fd, reinterpret_cast<sockaddr *>(&a), sizeof a), 0);
        EXPECT_EQ(listen(fd, 64), 0);
        socklen_t len = sizeof a;
        getsockname(fd, reinterpret_cast<sockaddr *>(&a), &len);
        port = ntohs(a.sin_port);
        srv.sock_count = 1;
        srv.socks[0] = handle_of(fd);
    }
    void start()
    {
        os_poller_object o{};
        o.type = OS_POLLER_OBJECT_SOCK;
        o.sock = srv.socks[0];
        ASSERT_TRUE(os_poller_insert(sock_env_poller(), &o, OS_POLLER_READ, &srv));
        os_poller_spak(sock_env_poller());
    }
    ~tcp_server()
    {
        sock_env_forget_listener(srv.socks[0]);
        if (sock_env_poller()) {
            os_poller_object o{};
            o.type = OS_POLLER_OBJECT_SOCK;
            o.sock = srv.socks[0];
            os_poller_remove(sock_env_poller(), &o);
        }
        close(fd);
    }
    int connect_client() const
    {
        int c = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        a.sin_port = htons(port);
        EXPECT_EQ(connect(c, reinterpret_cast<sockaddr *>(&a), sizeof a), 0);
        return c;
    }
};

// Reads until EOF or limit: true when the peer closed (a reset when it closed
// with bytes unread).
bool sees_eof(int fd, milliseconds limit = milliseconds(3000))
{
    fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    timeval tv{(time_t)(limit.count() / 1000), (suseconds_t)(limit.count() % 1000 * 1000)};
    setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    char buf[256];
    for (int i = 0; i < 1000; ++i) {
        ssize_t n = recv(fd, buf, sizeof buf, 0);
        if (n == 0 || (n < 0 && errno == ECONNRESET))
            return true;
        if (n < 0)
            return false;
    }
    return false;
}

// A connected pair: [0] goes to the engine, [1] stays with the test.
struct sock_pair {
    int fd[2] = {-1, -1};
    sock_pair() { EXPECT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0, fd), 0); }
    ~sock_pair()
    {
        if (fd[1] >= 0)
            close(fd[1]);
    }
    os_socket engine_end() { return handle_of(fd[0]); }  // the engine closes it
    void poke() { EXPECT_EQ(write(fd[1], "x", 1), 1); }
};

// Counts calls; reads what is there; answers result.
struct event_probe {
    std::atomic<int> calls{0};
    std::atomic<uint32_t> last_events{0};
    int32_t result = 0;
};

int32_t probe_proc(os_socket sock, uint32_t events, void *value)
{
    event_probe *p = static_cast<event_probe *>(value);
    char buf[64];
    while (recv(fd_of(sock), buf, sizeof buf, 0) > 0) {
    }
    p->last_events.store(events);
    p->calls.fetch_add(1);
    return p->result;
}

class SockEnvConcurrency : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_EQ(sock_env_init(), 0); }
    // Tests whose procedures use their own locals end the engine themselves.
    void TearDown() override
    {
        sock_env_timeout none{};
        sock_env_set_timeout(&none);
        sock_env_exit();
    }
};

// ---- accept and work procedures

// old with its soft limit at the lowest free descriptor: the next open fails.
rlimit &descriptors_used_up(const rlimit &old)
{
    static thread_local rlimit low;
    int probe = dup(0);
    low = old;
    low.rlim_cur = (rlim_t)probe;
    close(probe);
    return low;
}

struct accept_log {
    std::atomic<int> count{0};
    std::atomic<bool> loopback{true};
};

int32_t count_accept(os_socket sock, const os_ipaddr *peer, void *user)
{
    accept_log *log = static_cast<accept_log *>(user);
    if (!os_ipaddr_ip_is_loopback(peer))
        log->loopback.store(false);
    os_socket_exit(sock);
    log->count.fetch_add(1);
    return 0;
}

TEST_F(SockEnvConcurrency, AcceptProcedureTakesEveryPendingConnection)
{
    tcp_server server("acc");
    accept_log log;
    server.srv.accept = count_accept;
    server.srv.user_data = &log;
    // Connections queue before the listener is watched, so one pass finds them all.
    std::vector<int> clients;
    for (int i = 0; i < 5; ++i)
        clients.push_back(server.connect_client());
    server.start();
    EXPECT_TRUE(eventually([&] { return log.count.load() == 5; }));
    EXPECT_TRUE(log.loopback.load());
    for (int c : clients) {
        EXPECT_TRUE(sees_eof(c));
        close(c);
    }
}

int32_t greet_work(os_socket sock)
{
    char name[128];
    os_thread_name_get(name, sizeof name);
    const char *text = strstr(name, "greet_work") ? "hi" : "??";
    os_socket_send(sock, text, 2);
    os_socket_exit(sock);
    return 0;
}

TEST_F(SockEnvConcurrency, WorkProcedureOwnsTheSocketOnItsNamedThread)
{
    tcp_server server("greet");
    server.srv.work_proc = greet_work;
    server.start();
    int c = server.connect_client();
    char buf[2] = {};
    timeval tv{3, 0};
    setsockopt(c, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    EXPECT_EQ(recv(c, buf, 2, MSG_WAITALL), 2);
    EXPECT_EQ(std::string(buf, 2), "hi");
    EXPECT_TRUE(sees_eof(c));
    close(c);
}

size_t count_of(const std::string &text, const std::string &what)
{
    size_t n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1))
        ++n;
    return n;
}

// Neither accept nor work procedure: reported once, and the listener is no
// longer watched (it would stay readable for ever).
TEST_F(SockEnvConcurrency, ServerWithoutProceduresIsReportedAndDropped)
{
    tcp_server server("none");
    int c = server.connect_client();
    log_capture log;
    ASSERT_EQ(log.hooked, 0);
    server.start();
    std::this_thread::sleep_for(milliseconds(300));
    log.stop();
    EXPECT_EQ(count_of(log.text(), "tctx->work_proc!=NULL"), 1u) << log.text();
    close(c);
}

TEST_F(SockEnvConcurrency, ListenerOutOfDescriptorsRestsInsteadOfSpinning)
{
    tcp_server server("emfile");
    accept_log log;
    server.srv.accept = count_accept;
    server.srv.user_data = &log;
    int c = server.connect_client();
    std::atomic<int> passes{0};
    sock_env_timeout t{0, 0, [](void *arg) { static_cast<std::atomic<int> *>(arg)->fetch_add(1); }, &passes};
    ASSERT_EQ(sock_env_set_timeout(&t), 0);
    log_capture lines;

    // No descriptor left for the accepted socket.
    rlimit old{};
    getrlimit(RLIMIT_NOFILE, &old);
    ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &descriptors_used_up(old)), 0);
    server.start();
    std::this_thread::sleep_for(milliseconds(300));
    int seen = passes.load();
    setrlimit(RLIMIT_NOFILE, &old);

    // Resting 100 ms per refusal: a handful of passes, not one per microsecond.
    EXPECT_LT(seen, 50);
    EXPECT_EQ(log.count.load(), 0);
    EXPECT_TRUE(eventually([&] { return log.count.load() == 1; }));
    close(c);
    sock_env_exit();  // the hook counts into this frame
    // One warning when the rest began, one line with the count when it ended.
    std::string text = lines.text();
    EXPECT_EQ(count_of(text, "accept paused"), 1u) << text;
    EXPECT_EQ(count_of(text, "accept resumed after "), 1u) << text;
}

// The stop of a server meets an accept callback that runs out of
// descriptors: the callback must not pause the listener, or the engine would
// watch it again 100 ms later with the freed server as its value.
TEST_F(SockEnvConcurrency, StoppedListenerIsNeverPausedOrWatchedAgain)
{
    struct blocking_accept {
        std::atomic<bool> in_accept{false};
        std::atomic<bool> stop_started{false};
        rlimit old{};
    } state;
    getrlimit(RLIMIT_NOFILE, &state.old);
    auto *server = new tcp_server("stopped");
    server->srv.user_data = &state;
    server->srv.accept = [](os_socket sock, const os_ipaddr *, void *user) -> int32_t {
        auto *st = static_cast<blocking_accept *>(user);
        os_socket_exit(sock);
        st->in_accept = true;
        for (int i = 0; i < 5000 && !st->stop_started.load(); ++i)
            std::this_thread::sleep_for(milliseconds(1));
        // Let the stop reach its wait for this callback, then let the next
        // accept of this pass fail.
        std::this_thread::sleep_for(milliseconds(200));
        setrlimit(RLIMIT_NOFILE, &descriptors_used_up(st->old));
        return 0;
    };
    int c1 = server->connect_client();
    int c2 = server->connect_client();
    log_capture lines;
    server->start();
    ASSERT_TRUE(eventually([&] { return state.in_accept.load(); }));
    state.stop_started = true;
    sock_env_forget_listener(server->srv.socks[0]);
    setrlimit(RLIMIT_NOFILE, &state.old);
    // The server's memory as a freed one would look, and its descriptor gone.
    server->srv.type = 0x5a5a5a5a;
    close(server->fd);
    server->fd = -1;
    std::this_thread::sleep_for(milliseconds(400));
    std::string text = lines.text();
    EXPECT_EQ(text.find("invalid type"), std::string::npos) << text;
    EXPECT_EQ(text.find("os_poller_insert"), std::string::npos) << text;
    EXPECT_EQ(text.find("os_poller_wait"), std::string::npos) << text;
    delete server;
    close(c1);
    close(c2);
}

// ---- event procedures

TEST_F(SockEnvConcurrency, NegativeResultClosesTheSocketInTheSameCallback)
{
    sock_pair p;
    event_probe probe;
    probe.result = -1;
    ASSERT_NE(sock_insert_event_proc(p.engine_end(), OS_POLLER_READ, probe_proc, &probe), nullptr);
    p.poke();
    EXPECT_TRUE(sees_eof(p.fd[1]));
    EXPECT_EQ(probe.calls.load(), 1);
    EXPECT_TRUE(probe.last_events.load() & OS_POLLER_READ);
}

TEST_F(SockEnvConcurrency, OneShotWatchIsDeliveredOnce)
{
    sock_pair p;
    event_probe probe;
    sock_event_ctx *ctx = sock_insert_event_proc(p.engine_end(), OS_POLLER_READ | OS_POLLER_ONESHOT, probe_proc, &probe);
    ASSERT_NE(ctx, nullptr);
    p.poke();
    ASSERT_TRUE(eventually([&] { return probe.calls.load() == 1; }));
    p.poke();
    std::this_thread::sleep_for(milliseconds(200));
    EXPECT_EQ(probe.calls.load(), 1);
    EXPECT_EQ(sock_del_event_proc(ctx), 0);
    EXPECT_TRUE(sees_eof(p.fd[1]));
}

// Two sockets ready in the same pass; whichever procedure runs first deletes
// the other, which must then never be called.
struct rivals {
    event_probe probe[2];
    sock_event_ctx *ctx[2] = {};
    std::atomic<int> first{-1};
};

rivals *g_rivals;

int32_t rival_proc(os_socket sock, uint32_t events, void *value)
{
    int me = (int)(intptr_t)value;
    int expected = -1;
    if (g_rivals->first.compare_exchange_strong(expected, me))
        sock_del_event_proc(g_rivals->ctx[1 - me]);
    return probe_proc(sock, events, &g_rivals->probe[me]);
}

struct gate {
    std::mutex lock;
    std::condition_variable cv;
    bool hold = true;
};

TEST_F(SockEnvConcurrency, NoDeliveryToAContextDeletedEarlierInThePass)
{
    sock_pair a, b;
    rivals r;
    g_rivals = &r;
    // The pass hook holds the engine between two waits while both sockets
    // become readable, so that the next wait collects both.
    gate g;
    std::atomic<bool> in_hook{false};
    struct hook_state {
        gate *g;
        std::atomic<bool> *in_hook;
    } hs{&g, &in_hook};
    sock_env_timeout t{0, 0,
                       [](void *arg) {
                           hook_state *s = static_cast<hook_state *>(arg);
                           std::unique_lock<std::mutex> l(s->g->lock);
                           s->in_hook->store(true);
                           s->g->cv.wait_for(l, milliseconds(3000), [s] { return !s->g->hold; });
                       },
                       &hs};
    ASSERT_EQ(sock_env_set_timeout(&t), 0);
    ASSERT_TRUE(eventually([&] { return in_hook.load(); }));
    r.ctx[0] = sock_insert_event_proc(a.engine_end(), OS_POLLER_READ, rival_proc, (void *)0);
    r.ctx[1] = sock_insert_event_proc(b.engine_end(), OS_POLLER_READ, rival_proc, (void *)1);
    ASSERT_TRUE(r.ctx[0] && r.ctx[1]);
    a.poke();
    b.poke();
    sock_env_timeout none{};
    sock_env_set_timeout(&none);
    {
        std::lock_guard<std::mutex> l(g.lock);
        g.hold = false;
    }
    g.cv.notify_all();

    ASSERT_TRUE(eventually([&] { return r.first.load() >= 0; }));
    int first = r.first.load();
    EXPECT_TRUE(sees_eof(first == 0 ? b.fd[1] : a.fd[1]));  // the deleted one is closed
    std::this_thread::sleep_for(milliseconds(100));
    EXPECT_EQ(r.probe[1 - first].calls.load(), 0);
    EXPECT_EQ(r.probe[first].calls.load(), 1);
    sock_del_event_proc(r.ctx[first]);
}

TEST_F(SockEnvConcurrency, TimeOutsCloseIdleSockets)
{
    sock_env_timeout t{150, 400, nullptr, nullptr};
    ASSERT_EQ(sock_env_set_timeout(&t), 0);
    sock_pair quiet, active;
    event_probe pq, pa;
    auto start = clock_type::now();
    ASSERT_NE(sock_insert_event_proc(quiet.engine_end(), OS_POLLER_READ, probe_proc, &pq), nullptr);
    ASSERT_NE(sock_insert_event_proc(active.engine_end(), OS_POLLER_READ, probe_proc, &pa), nullptr);
    auto last_event = clock_type::now();
    active.poke();
    ASSERT_TRUE(eventually([&] { return pa.calls.load() == 1; }));

    // Never active: closed once the first time-out passed.
    EXPECT_TRUE(sees_eof(quiet.fd[1]));
    // The engine counts whole milliseconds: one less may show here.
    EXPECT_GE(ms_since(start), 149);
    // Active once: the idle time-out counts from that event.
    EXPECT_TRUE(sees_eof(active.fd[1]));
    EXPECT_GE(ms_since(last_event), 399);
    EXPECT_EQ(pq.calls.load(), 0);
}

TEST_F(SockEnvConcurrency, WithoutTimeOutsNothingExpires)
{
    sock_pair p;
    event_probe probe;
    sock_event_ctx *ctx = sock_insert_event_proc(p.engine_end(), OS_POLLER_READ, probe_proc, &probe);
    ASSERT_NE(ctx, nullptr);
    EXPECT_FALSE(sees_eof(p.fd[1], milliseconds(300)));
    sock_del_event_proc(ctx);
    EXPECT_TRUE(sees_eof(p.fd[1]));
}

// Other threads insert and delete while the engine delivers on its own.
TEST_F(SockEnvConcurrency, InsertAndDeleteFromOtherThreadsWhileEventsFlow)
{
    sock_pair busy;
    event_probe busy_probe;
    ASSERT_NE(sock_insert_event_proc(busy.engine_end(), OS_POLLER_READ, probe_proc, &busy_probe), nullptr);
    std::atomic<bool> done{false};
    std::thread feeder([&] {
        for (int i = 0; i < 2000 && !done.load(); ++i) {
            busy.poke();
            std::this_thread::sleep_for(std::chrono::microseconds(50));
        }
    });
    std::vector<std::thread> churn;
    for (int t = 0; t < 3; ++t)
        churn.emplace_back([] {
            // A call in flight when the deletion returns may still count:
            // the probes outlive the loop.
            std::vector<event_probe> probes(100);
            for (event_probe &probe : probes) {
                sock_pair p;
                sock_event_ctx *ctx = sock_insert_event_proc(p.engine_end(), OS_POLLER_READ, probe_proc, &probe);
                ASSERT_NE(ctx, nullptr);
                p.poke();
                sock_del_event_proc(ctx);
                // The engine closes it after its pass.
                EXPECT_TRUE(sees_eof(p.fd[1]));
            }
        });
    for (std::thread &t : churn)
        t.join();
    done.store(true);
    feeder.join();
    EXPECT_GT(busy_probe.calls.load(), 0);
    sock_env_exit();  // before busy_probe goes
}

// ---- stop

TEST_F(SockEnvConcurrency, StopEndsTheIdleWaitAtOnceAndOnlyOnce)
{
    std::this_thread::sleep_for(milliseconds(50));  // the thread is inside its wait
    auto start = clock_type::now();
    EXPECT_EQ(sock_env_stop(), 0);
    EXPECT_LT(ms_since(start), 500);  // the wait lasts 1000 ms; the kill ends it
    EXPECT_EQ(sock_env_stop(), 0);
    // Registered objects and the poller outlive the stop.
    EXPECT_NE(sock_env_poller(), nullptr);
}

TEST_F(SockEnvConcurrency, StartsAgainAfterExit)
{
    sock_env_exit();
    EXPECT_EQ(sock_env_poller(), nullptr);
    ASSERT_EQ(sock_env_init(), 0);
    EXPECT_EQ(sock_env_init(), -1);  // already running
    sock_pair p;
    event_probe probe;
    ASSERT_NE(sock_insert_event_proc(p.engine_end(), OS_POLLER_READ, probe_proc, &probe), nullptr);
    p.poke();
    EXPECT_TRUE(eventually([&] { return probe.calls.load() == 1; }));
    sock_env_exit();
}

int32_t stuck_proc(os_socket, uint32_t, void *value)
{
    static_cast<std::atomic<bool> *>(value)->store(true);
    std::this_thread::sleep_for(milliseconds(2500));
    return 0;
}

// A procedure that blocks past the stop's limit: the stop gives up on the
// thread after 1000 ms, tells the frame, and keeps what the thread uses.
// In a child process, since the thread is left behind.
TEST(SockEnvStopDeathTest, ThreadStuckInAProcedureIsLeftAtTheLimit)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            sock_env_init();
            sock_pair p;
            std::atomic<bool> entered{false};
            sock_insert_event_proc(p.engine_end(), OS_POLLER_READ, stuck_proc, &entered);
            p.poke();
            eventually([&] { return entered.load(); });
            auto start = clock_type::now();
            sock_env_stop();
            int64_t took = ms_since(start);
            bool ok = took >= 900 && took < 2000 && os_stop_deadline_threads_left() && sock_env_poller() != nullptr &&
                      sock_env_init() == -1;
            _exit(ok ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "");
}

// Contexts left at exit are closed with the engine.
TEST(SockEnv, ExitClosesRemainingEventSockets)
{
    ASSERT_EQ(sock_env_init(), 0);
    sock_pair p;
    event_probe probe;
    ASSERT_NE(sock_insert_event_proc(p.engine_end(), OS_POLLER_READ, probe_proc, &probe), nullptr);
    sock_env_exit();
    EXPECT_TRUE(sees_eof(p.fd[1], milliseconds(100)));
}

TEST(SockEnv, InsertWithoutEngineIsRefused)
{
    sock_pair p;
    event_probe probe;
    EXPECT_EQ(sock_insert_event_proc(p.engine_end(), OS_POLLER_READ, probe_proc, &probe), nullptr);
    close(p.fd[0]);  // stays with the caller
}

}  // namespace
