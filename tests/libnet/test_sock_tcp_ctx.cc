// Per-connection families on a real loopback server, "tcp://" stream opens
// and cancelled reads.
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <string>
#include <thread>

#include "eventually.h"
#include "libnet/sock_cli.h"
#include "libnet/sock_server.h"
#include "libnet/sock_tcp_ctx.h"
#include "libpal/os/os_stop_deadline.h"
#include "libpal/os/os_time.h"
#include "log_capture.h"

namespace {

// One family behind one loopback server; items echo each line back until
// the peer closes, or run a per-test body instead.
struct echo_item {
    // Stands first so that a pointer to the item is also a pointer to its sock_tcp_ctx, the type
    // the thread function and the family calls work with.
    sock_tcp_ctx head;
    char name[16];
};

std::atomic<int> g_closed{0};
std::atomic<int> g_started{0};
std::atomic<bool> g_release{false};
// Read by the accept callback, so it is set before the server starts. A test that ends the family
// itself sets it to null, which keeps TearDown from ending it twice.
sock_ctx *g_family = nullptr;

enum class body { echo, exit_on_line, stuck };
// Read at thread start and again for each line, so a change also reaches connections that are
// already running, at their next line.
std::atomic<body> g_body{body::echo};

void on_close(void *) { g_closed++; }

int32_t run_echo(sock_tcp_ctx *item)
{
    char line[256];
    for (;;) {
        int32_t n = net_gets(&item->net, line, sizeof line);
        if (n < 0)
            break;
        // Zero does not end the session; only a negative result does.
        if (n == 0)
            continue;
        if (g_body == body::exit_on_line) {
            // The family's exit on a connection's own thread must not wait for it.
            sock_tcp_ctx_exit(item->family);
            // The item is still open here. Going back to the read lets the loop end through its
            // normal exit, after which item_thread closes the item.
            continue;
        }
        net_printf(&item->net, "%s\n", line);
    }
    return 0;
}

int32_t item_thread(void *arg)
{
    auto *item = static_cast<sock_tcp_ctx *>(arg);
    g_started++;
    // The wait is capped at 10 s, so the thread ends even if the release never comes.
    if (g_body == body::stuck)
        eventually([] { return g_release.load(); }, std::chrono::milliseconds(10000));
    else
        run_echo(item);
    // Every body ends here. The close may release the item, and the family with it if this was the
    // last one, so neither is touched afterwards.
    sock_tcp_ctx_close(item->family, item);
    return 0;
}

int32_t accept_item(os_socket sock, const os_ipaddr *, void *)
{
    // When the open fails, the socket still belongs to this callback and has to be closed here.
    if (!sock_tcp_ctx_open(g_family, sock))
        os_socket_exit(sock);
    return 0;
}

class SockTcpCtxConcurrency : public ::testing::Test {
protected:
    sock_server *server = nullptr;
    uint16_t port = 0;
    void SetUp() override
    {
        g_closed = 0;
        g_started = 0;
        g_release = false;
        g_body = body::echo;
        sock_tcp_ctx_param p = {"fam_test", sizeof(echo_item), on_close, item_thread};
        // The family must exist before the server does, because a connection may be accepted as
        // soon as the server listens.
        g_family = sock_tcp_ctx_init(&p);
        ASSERT_NE(g_family, nullptr);
        ASSERT_EQ(sock_env_init(), 0);
        sock_tcp_server_param sp{};
        sp.name = "fam_srv";
        sp.backlog = 16;
        sp.accept = accept_item;
        server = sock_tcp_server_init("127.0.0.1", 0, &sp);
        ASSERT_NE(server, nullptr);
        port = sp.bound_port;
    }
    void TearDown() override
    {
        // The server goes first, so no new connection can be opened in a family that is being
        // ended.
        sock_server_exit(server);
        sock_env_exit();
        if (g_family)
            sock_tcp_ctx_exit(g_family);
        g_family = nullptr;
    }
    os_socket client()
    {
        sock_tcp_opt opt{};
        opt.timeout = 2000;
        os_socket s = sock_tcp_connect("127.0.0.1", port, &opt, nullptr);
        EXPECT_NE(s, 0);
        return s;
    }
    // Sends a line and reads the echo within 2 s.
    std::string ask(os_socket s, const std::string &line)
    {
        std::string out = line + "\n";
        EXPECT_TRUE(os_socket_send_all(s, out.data(), (uint32_t)out.size()));
        // A temporary stream around the socket, deliberately not closed, so the caller can go on
        // using the socket for further lines.
        net_ctx c = {};
        c.type = NET_TYPE_TCP_CLIENT;
        c.handle = s;
        c.timeout = 2000;
        char buf[256];
        int32_t n = net_gets(&c, buf, sizeof buf);
        // A failed or empty read comes back as text such as "<-1>", so a failed comparison shows
        // the result code.
        return n > 0 ? std::string(buf) : std::string("<") + std::to_string(n) + ">";
    }
};

}  // namespace

TEST_F(SockTcpCtxConcurrency, EachConnectionRunsOnItsOwnThreadAndIsReleasedAtItsEnd)
{
    os_socket a = client(), b = client();
    // An echo proves that the connection is registered and its thread running, which makes the
    // count of 2 below reliable without a wait.
    EXPECT_EQ(ask(a, "one"), "one");
    EXPECT_EQ(ask(b, "two"), "two");
    EXPECT_EQ(sock_tcp_ctx_count(g_family), 2u);
    os_socket_exit(a);
    EXPECT_TRUE(eventually([] { return sock_tcp_ctx_count(g_family) == 1; }));
    // Checked without waiting, so this relies on the close callback having run by the time the
    // count drops.
    EXPECT_EQ(g_closed.load(), 1);
    EXPECT_EQ(ask(b, "still"), "still");
    os_socket_exit(b);
    EXPECT_TRUE(eventually([] { return sock_tcp_ctx_count(g_family) == 0; }));
    EXPECT_EQ(g_closed.load(), 2);
}

TEST_F(SockTcpCtxConcurrency, ExitEndsConnectionsBlockedInReads)
{
    os_socket a = client(), b = client();
    EXPECT_EQ(ask(a, "x"), "x");
    EXPECT_EQ(ask(b, "y"), "y");
    // Both echoes have returned, so the threads are back in their reads. The exit has to wake and
    // join them, and the close count must be 2 as soon as it returns.
    EXPECT_EQ(sock_tcp_ctx_exit(g_family), 0);
    g_family = nullptr;
    EXPECT_EQ(g_closed.load(), 2);
    for (os_socket s : {a, b}) {
        net_ctx c = {};
        c.type = NET_TYPE_TCP_CLIENT;
        c.handle = s;
        c.timeout = 2000;
        char buf[4];
        EXPECT_EQ(net_read(&c, buf, sizeof buf), 0);  // the server side closed
        EXPECT_TRUE(c.disconnected);
        net_close(&c);
    }
}

TEST_F(SockTcpCtxConcurrency, ExitOnAConnectionsOwnThreadDoesNotWaitForItself)
{
    g_body = body::echo;
    // This connection must be seen running before the body changes. It gets no further line, so it
    // stays in its read until the exit ends it.
    os_socket other = client();
    EXPECT_EQ(ask(other, "o"), "o");
    g_body = body::exit_on_line;
    os_socket a = client();
    ASSERT_TRUE(os_socket_send_all(a, "bye\n", 4));
    // Both sessions end: the other one joined by the exit, the calling one on
    // its own, releasing the family as the last item.
    EXPECT_TRUE(eventually([] { return g_closed.load() == 2; }));
    // The last item has released the family, so the pointer must not reach TearDown.
    g_family = nullptr;
    os_socket_exit(a);
    os_socket_exit(other);
    EXPECT_FALSE(os_stop_deadline_threads_left());
}

namespace {
// A connection that never reads: the exit gives up on it, and its own end
// later releases the item and the family. True when all of that holds.
bool stuck_connection_is_left()
{
    g_body = body::stuck;
    sock_tcp_ctx_param p = {"fam_stuck", sizeof(echo_item), on_close, item_thread};
    g_family = sock_tcp_ctx_init(&p);
    // A connected pair replaces the server; holding the far end open keeps the connection from
    // ending by itself.
    os_socket pair[2] = {0, 0};
    os_socket_pair(OS_SOCKET_TCP, pair);
    // Each later step runs only if the earlier ones held, so the result is true only when the
    // whole sequence worked.
    bool ok = sock_tcp_ctx_open(g_family, pair[0]) != nullptr;
    ok = ok && eventually([] { return g_started.load() == 1; });
    // The exit reports -1 for the thread it gave up on, and the process-wide mark for threads left
    // behind is set.
    ok = ok && sock_tcp_ctx_exit(g_family) == -1 && os_stop_deadline_threads_left();
    // Set whatever the result so far, so the stuck thread can end after a failed step too.
    g_release = true;
    ok = ok && eventually([] { return g_closed.load() == 1; });
    // The close callback runs before the item's thread is done; the pause lets the remaining
    // release finish before the process exits.
    os_msleep(50);
    return ok;
}
}  // namespace

TEST(SockTcpCtxDeathTest, ConnectionThatDoesNotEndIsLeftAndReleasesTheFamilyLater)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // The sequence runs in a child process, so the left-behind mark and g_family do not reach the
    // other tests.
    EXPECT_EXIT(_exit(stuck_connection_is_left() ? 0 : 1), ::testing::ExitedWithCode(0), "");
}

TEST(SockTcpCtx, ParametersAreChecked)
{
    log_capture cap;
    // A size of 4 cannot hold the sock_tcp_ctx each item begins with, so the init refuses it.
    sock_tcp_ctx_param small = {"x", 4, nullptr, item_thread};
    EXPECT_EQ(sock_tcp_ctx_init(&small), nullptr);
    sock_tcp_ctx_param none = {"x", sizeof(echo_item), nullptr, nullptr};
    EXPECT_EQ(sock_tcp_ctx_init(&none), nullptr);
    EXPECT_EQ(sock_tcp_ctx_open(nullptr, 1), nullptr);
    EXPECT_EQ(sock_tcp_ctx_exit(nullptr), 0);
    EXPECT_NE(cap.text().find("assert failed"), std::string::npos);
}

namespace {
// A plain listener on a free loopback port.
struct listener {
    os_socket sock = 0;
    uint16_t port = 0;
    listener()
    {
        sock = sock_server2("127.0.0.1", 0, &port, 1, 0, 4);
        EXPECT_NE(sock, 0);
    }
    ~listener() { os_socket_exit(sock); }
    os_socket take()
    {
        // Up to 100 waits of 20 ms, about 2 s in all, before giving up with 0.
        for (int i = 0; i < 100; i++)
            if (os_socket_wait(sock, OS_SOCKET_WAIT_READ, 20) > 0)
                return os_socket_accept(sock, nullptr);
        return 0;
    }
};
}  // namespace

TEST(NetOpenTcp, ConnectsReadsAndWrites)
{
    listener l;
    net_ctx c = {};
    ASSERT_EQ(net_open(&c, ("tcp://127.0.0.1:" + std::to_string(l.port)).c_str(), 2000), 0);
    EXPECT_EQ(c.type, NET_TYPE_TCP_CLIENT);
    os_socket peer = l.take();
    ASSERT_NE(peer, 0);
    EXPECT_EQ(net_write(&c, "ping", 4), 4);
    char buf[8] = {};
    // The wait returns a set of bits, so the read bit is masked out before comparing.
    ASSERT_EQ(os_socket_wait(peer, OS_SOCKET_WAIT_READ, 2000) & OS_SOCKET_WAIT_READ, OS_SOCKET_WAIT_READ);
    EXPECT_EQ(os_socket_recv(peer, buf, sizeof buf), 4);
    EXPECT_STREQ(buf, "ping");
    os_socket_exit(peer);
    EXPECT_EQ(net_close(&c), 0);
    EXPECT_EQ(c.handle, 0);
}

TEST(NetOpenTcp, RefusedAndMalformedTargetsFail)
{
    uint16_t port;
    {
        listener l;  // a port that was free a moment ago and is closed now
        port = l.port;
    }
    log_capture cap;
    // Changes the log level for the messages checked below; it is set back to 6 at the end so that
    // later tests do not inherit 7.
    log2_set_level(nullptr, 7);
    net_ctx c = {};
    std::string url = "tcp://127.0.0.1:" + std::to_string(port);
    EXPECT_EQ(net_open(&c, url.c_str(), 1000), -1);
    EXPECT_EQ(net_open(&c, "tcp://", 1000), -1);
    EXPECT_EQ(c.handle, 0);
    std::string t = cap.text();
    EXPECT_NE(t.find("tcp_connect " + url + " error: "), std::string::npos) << t;
    EXPECT_NE(t.find("url tcp:// syntax error"), std::string::npos) << t;
    log2_set_level(nullptr, 6);
}

TEST(NetOpenTcp, CancelRecordEndsAReadWithTheCancelledCode)
{
    listener l;
    net_ctx c = {};
    ASSERT_EQ(net_open(&c, ("tcp://127.0.0.1:" + std::to_string(l.port)).c_str(), -1), 0);
    os_socket peer = l.take();
    sock_cancel cancel = {};
    // Attached after the open, so the cancel concerns the read alone.
    c.cancel = &cancel;
    std::thread t([&] {
        os_msleep(50);
        __atomic_store_n(&cancel.stop, 1, __ATOMIC_RELEASE);
    });
    char buf[4];
    // Cleared so that ECANCELED below can only have been set during the read.
    errno = 0;
    EXPECT_EQ(net_read(&c, buf, sizeof buf), -1);  // no time-out: only the cancel ends it
    EXPECT_EQ(errno, ECANCELED);
    t.join();
    // A cancelled read is not a closed peer: here the flag stays false, while a read that returns
    // 0 at the peer's close sets it.
    EXPECT_FALSE(c.disconnected);
    net_close(&c);
    os_socket_exit(peer);
}
