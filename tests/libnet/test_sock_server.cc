// Listening servers and outgoing connections on loopback: address lists,
// the port range, servers that bind nothing, UDP, the plain listener, and
// connects that are refused, time out, are cancelled or do not wait.
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdarg>
#include <cstdio>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "eventually.h"
#include "liblog/log2.h"
#include "libnet/sock_cli.h"
#include "libnet/sock_server.h"
#include "log_capture.h"

namespace {

using std::chrono::milliseconds;
using clock_type = std::chrono::steady_clock;

// Runs listening servers and outgoing connects against each other on loopback. The fixture tests
// start a server on port 0, read the chosen port from the parameter record, connect to it and poll
// a counter that the accept or receive callback raises. That counter is atomic and polled because
// a connect can return before the callback has run. The later tests use plain listeners outside
// the fixture and check what a failed connect leaves in its error record.
std::atomic<int> g_accepted{0};

int32_t count_accept(os_socket sock, const os_ipaddr *, void *)
{
    // Each accepted connection counts once. The callback closes the socket itself, so the client's
    // end is the one left for the test to close.
    g_accepted++;
    os_socket_exit(sock);
    return 0;
}

sock_tcp_server_param tcp_param(const char *name)
{
    // Zeroing the record leaves bound_port at 0, so a non-zero value after the init proves that
    // the init wrote it.
    sock_tcp_server_param p{};
    p.name = name;
    p.backlog = 16;
    p.accept = count_accept;
    return p;
}

os_socket connect_to(const char *host, int32_t port, verr_info *err = nullptr)
{
    sock_tcp_opt opt{};
    opt.timeout = 2000;
    return sock_tcp_connect(host, port, &opt, err);
}

class SockServerConcurrency : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The counter outlives each test, and tests compare it with exact values such as 2, so it
        // starts again from 0 before any server can accept.
        g_accepted = 0;
        ASSERT_EQ(sock_env_init(), 0);
    }
    void TearDown() override { sock_env_exit(); }
};

TEST_F(SockServerConcurrency, ListedAddressesShareTheChosenPortAndBadTokensAreSkipped)
{
    // Capturing starts before the init, which is where the unusable name gets logged.
    log_capture log;
    sock_tcp_server_param p = tcp_param("lst");
    // Semicolons, commas and blanks all separate, empty entries are dropped and an IPv6 address
    // may stand in brackets. Of the three entries left, two bind, so sock_count is 2.
    sock_server *srv = sock_tcp_server_init(";127.0.0.1;;[::1] nosuchaddr.invalid,", 0, &p);
    ASSERT_NE(srv, nullptr);
    EXPECT_EQ(srv->sock_count, 2u);
    ASSERT_NE(p.bound_port, 0);
    // The logged port is the one already chosen, not the 0 asked for, which shows that later
    // entries reuse it.
    EXPECT_NE(log.text().find("addr[nosuchaddr.invalid]:" + std::to_string(p.bound_port) + " error\n"),
              std::string::npos)
        << log.text();
    for (const char *host : {"127.0.0.1", "::1"}) {
        os_socket c = connect_to(host, p.bound_port);
        EXPECT_NE(c, 0) << host;
        sock_close(c);
    }
    EXPECT_TRUE(eventually([] { return g_accepted == 2; }));
    uint16_t port = p.bound_port;
    sock_server_exit(srv);
    verr_info err{};
    // The port is read from a copy taken before the exit. The same address was reachable above, so
    // the refusal comes from the listener being gone.
    EXPECT_EQ(connect_to("127.0.0.1", port, &err), 0);  // listener closed
    EXPECT_EQ(err.code, ECONNREFUSED);
}

// A host name listens on each of its addresses.
TEST_F(SockServerConcurrency, HostNameListensOnItsAddresses)
{
    sock_tcp_server_param p = tcp_param("name");
    sock_server *srv = sock_tcp_server_init("localhost", 0, &p);
    ASSERT_NE(srv, nullptr);
    // How many addresses localhost has depends on the machine: IPv4 alone gives 1, IPv4 and IPv6
    // give 2.
    EXPECT_GE(srv->sock_count, 1u);
    os_socket c = connect_to("127.0.0.1", p.bound_port);
    EXPECT_NE(c, 0);
    sock_close(c);
    sock_server_exit(srv);
}

TEST_F(SockServerConcurrency, EmptyListListensOnBothWildcardsAndReportsTheIpv4Port)
{
    sock_tcp_server_param p = tcp_param("any");
    sock_server *srv = sock_tcp_server_init("", 0, &p);
    ASSERT_NE(srv, nullptr);
    EXPECT_GE(srv->sock_count, 1u);
    os_ipaddr local;
    // The first socket must carry the reported port, since that is the port the IPv4 client below
    // connects to.
    ASSERT_TRUE(os_socket_local(srv->socks[0], &local));
    EXPECT_EQ(os_ipaddr_port(&local), p.bound_port);
    os_socket c = connect_to("127.0.0.1", p.bound_port);
    EXPECT_NE(c, 0);
    sock_close(c);
    EXPECT_TRUE(eventually([] { return g_accepted == 1; }));
    sock_server_exit(srv);
}

TEST_F(SockServerConcurrency, AtMostThirtyTwoAddressesAreBound)
{
    std::string list;
    for (int i = 1; i <= 33; i++)
        list += "127.0.0." + std::to_string(i) + (i % 2 ? ";" : ",");
    sock_tcp_server_param p = tcp_param("many");
    // The port chosen on the first address may be taken on another one by a
    // client of a concurrent test: try a few ports before judging the count.
    sock_server *srv = nullptr;
    for (int attempt = 0; attempt < 5; attempt++) {
        // On the first pass this gets a null server. Later passes release the previous server
        // before starting the next, so at most one is alive.
        sock_server_exit(srv);
        srv = sock_tcp_server_init(list.c_str(), 0, &p);
        ASSERT_NE(srv, nullptr);
        if (srv->sock_count == 32u)
            break;
    }
    EXPECT_EQ(srv->sock_count, 32u);
    verr_info err{};
    // Address 33 fails while 32 connects, so the entry dropped is the last one in the list.
    EXPECT_EQ(connect_to("127.0.0.33", p.bound_port, &err), 0);
    os_socket c = connect_to("127.0.0.32", p.bound_port);
    EXPECT_NE(c, 0);
    sock_close(c);
    sock_server_exit(srv);
}

// A server reachable nowhere is a failure, and ports outside 0..65535 are
// refused rather than cut to their low 16 bits.
TEST_F(SockServerConcurrency, ServerThatBindsNothingOrHasABadPortIsRefused)
{
    log_capture log;
    sock_tcp_server_param p = tcp_param("bad");
    EXPECT_EQ(sock_tcp_server_init("nosuchaddr;alsonot", 0, &p), nullptr);
    EXPECT_NE(log.text().find("bad server bound no address\n"), std::string::npos) << log.text();
    // Cut to 16 bits these would turn into 65535, 0 and 80, all usable as ports, so a missing
    // range check would show up as a successful bind.
    for (int32_t port : {-1, 65536, 65536 + 80}) {
        EXPECT_EQ(sock_tcp_server_init("127.0.0.1", port, &p), nullptr) << port;
        EXPECT_EQ(sock_tcp_bind("127.0.0.1", port, &p), 0) << port;
        EXPECT_EQ(sock_server2("127.0.0.1", port, nullptr, 0, 0, 4), 0) << port;
    }
    // 65535 is a valid port: whether it is free is up to the machine, but
    // it is never refused as out of range.
    std::string before = log.text();
    os_socket s = sock_tcp_bind("127.0.0.1", 65535, &p);
    if (s)
        os_socket_exit(s);
    // The search starts where the log ended before this bind, so messages from the refused ports
    // above do not count.
    EXPECT_EQ(log.text().find("assert failed", before.size()), std::string::npos) << log.text();
}

std::atomic<int> g_datagrams{0};

int32_t udp_proc(os_socket sock, uint32_t, void *)
{
    char buf[64];
    // One call may find several datagrams queued, so it reads until nothing more comes and counts
    // each one.
    while (os_socket_urecv(sock, nullptr, buf, sizeof buf) > 0)
        g_datagrams++;
    return 0;
}

TEST_F(SockServerConcurrency, UdpServerReceivesFromAConnectedUdpSocket)
{
    g_datagrams = 0;
    sock_udp_server_param p{"udp", udp_proc, 0, nullptr};
    sock_server *srv = sock_udp_server_init("127.0.0.1", 0, &p);
    ASSERT_NE(srv, nullptr);
    ASSERT_NE(p.bound_port, 0);
    verr_info err{};
    os_socket c = sock_udp_open("127.0.0.1", p.bound_port, &err);
    ASSERT_NE(c, 0) << verr_info_str(&err);
    // Opening a UDP socket exchanges nothing with the server, so only the count below proves that
    // the datagram arrived.
    EXPECT_EQ(sock_send(c, "ping", 4), 4);
    EXPECT_TRUE(eventually([] { return g_datagrams == 1; }));
    sock_close(c);
    sock_server_exit(srv);
}

TEST(SockServer, PlainListenerIsInNoPoller)
{
    uint16_t port = 0;
    os_socket l = sock_server2("127.0.0.1", 0, &port, 1, 65536, 4);
    ASSERT_NE(l, 0);
    ASSERT_NE(port, 0);
    os_socket c = connect_to("127.0.0.1", port);
    ASSERT_NE(c, 0);
    // The kernel completes the handshake from the listen queue, so the connect above succeeds
    // before anyone accepts. The wait then reports the listener readable, and the test accepts by
    // hand.
    ASSERT_GT(os_socket_wait(l, OS_SOCKET_WAIT_READ, 2000), 0);
    os_socket a = os_socket_accept(l, nullptr);
    EXPECT_NE(a, 0);
    os_socket_exit(a);
    sock_close(c);
    os_socket_exit(l);
}

// A listener whose queue is full drops new handshakes, so a connect to it
// stays in progress: a loopback stand-in for an unroutable address.
struct stalled_listener {
    os_socket listener = 0;
    uint16_t port = 0;
    std::vector<os_socket> fillers;
    stalled_listener()
    {
        // Nothing accepts from this listener, and its queue length is 0, so a few pending
        // connections are enough to fill it.
        listener = sock_server2("127.0.0.1", 0, &port, 0, 0, 0);
        for (int i = 0; i < 4; i++) {
            sock_tcp_opt opt{};
            // Without nowait the constructor would itself get stuck on the fillers that find the
            // queue full.
            opt.nowait = 1;
            fillers.push_back(sock_tcp_connect("127.0.0.1", port, &opt, nullptr));
        }
        // Gives the fillers' handshakes time to settle, so that the queue is full before the test
        // makes its own connect.
        std::this_thread::sleep_for(milliseconds(50));
    }
    ~stalled_listener()
    {
        for (os_socket s : fillers)
            if (s)
                sock_close(s);
        os_socket_exit(listener);
    }
};

TEST(SockTcpConnect, RefusedAndBadArgumentsFillTheErrorRecord)
{
    uint16_t port = 0;
    os_socket l = sock_server2("127.0.0.1", 0, &port, 0, 0, 4);
    ASSERT_NE(l, 0);
    os_socket_exit(l);  // the port is now closed
    verr_info err{};
    EXPECT_EQ(connect_to("127.0.0.1", port, &err), 0);
    EXPECT_EQ(err.code, ECONNREFUSED);
    std::string want = "connect 127.0.0.1:" + std::to_string(port) + " : ";
    // Searching backwards from position 0 makes this a prefix test, which leaves the system's own
    // error text after the colon unchecked.
    EXPECT_EQ(std::string(err.message).rfind(want, 0), 0u) << err.message;
    EXPECT_STREQ(err.func, "sock_connect_imp");

    verr_info bad{};
    // 70000 is above 65535, so the call fails while building the address and reports -2 instead of
    // an errno value.
    EXPECT_EQ(connect_to("127.0.0.1", 70000, &bad), 0);
    EXPECT_EQ(bad.code, -2);
    EXPECT_STREQ(bad.message, "addrinfo_addr 127.0.0.1 failed");
    sock_tcp_opt proxied{};
    proxied.proxy.type = 1;
    EXPECT_EQ(sock_tcp_connect("127.0.0.1", port, &proxied, &bad), 0);
    EXPECT_EQ(bad.code, -2);
}

TEST(SockTcpConnect, TimesOutAndDoesNotWaitWhenAskedNotTo)
{
    stalled_listener stalled;
    ASSERT_NE(stalled.listener, 0);
    sock_tcp_opt opt{};
    opt.timeout = 300;
    verr_info err{};
    auto t0 = clock_type::now();
    EXPECT_EQ(sock_tcp_connect("127.0.0.1", stalled.port, &opt, &err), 0);
    auto took = clock_type::now() - t0;
    // The lower bound allows 10 ms of timer slack under the 300 ms time-out; the upper one leaves
    // room for a busy machine.
    EXPECT_GE(took, milliseconds(290));
    EXPECT_LT(took, milliseconds(3000));
    EXPECT_EQ(err.code, -1);
    EXPECT_EQ(std::string(err.message), "connect 127.0.0.1:" + std::to_string(stalled.port) + " timeout");

    sock_tcp_opt nowait{};
    nowait.nowait = 1;
    // The queue is still full, so this handle belongs to a connect in progress; it must be closed
    // like any other.
    os_socket s = sock_tcp_connect("127.0.0.1", stalled.port, &nowait, nullptr);
    EXPECT_NE(s, 0);
    sock_close(s);
}

bool stop_check(void *arg, int32_t) { return static_cast<std::atomic<bool> *>(arg)->load(); }

// Without a time-out the wait still goes in slices, so a stop set by another
// thread (flag or check function) ends it.
TEST(SockTcpConnectConcurrency, StopFromAnotherThreadEndsAnUnlimitedWait)
{
    stalled_listener stalled;
    ASSERT_NE(stalled.listener, 0);
    // Both ways of stopping are attached in each round, but just one is triggered: the flag first,
    // then the check function.
    for (bool by_flag : {true, false}) {
        sock_cancel cancel{};
        std::atomic<bool> stop_now{false};
        cancel.check = stop_check;
        cancel.arg = &stop_now;
        sock_tcp_opt opt{};
        opt.timeout = -1;
        opt.cancel = &cancel;
        std::thread stopper([&] {
            // The delay lets the connect reach its wait first, so the stop has to interrupt a wait
            // already under way.
            std::this_thread::sleep_for(milliseconds(100));
            if (by_flag)
                __atomic_store_n(&cancel.stop, 1, __ATOMIC_SEQ_CST);
            else
                stop_now = true;
        });
        verr_info err{};
        auto t0 = clock_type::now();
        EXPECT_EQ(sock_tcp_connect("127.0.0.1", stalled.port, &opt, &err), 0);
        EXPECT_LT(clock_type::now() - t0, milliseconds(3000));
        // The thread holds references to cancel and stop_now, so it must end before they go out of
        // scope.
        stopper.join();
        EXPECT_STREQ(err.message, "User request stop") << by_flag;
        EXPECT_EQ(err.code, -1);
    }
}

}  // namespace
