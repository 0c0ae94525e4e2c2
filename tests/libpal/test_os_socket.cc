// Socket layer on loopback and Unix sockets: connections in every family,
// try-again mapping, waits and pending errors, exact transfers, datagrams.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "libpal/os/posix/os_socket.h"
#include "temp_dir.h"

namespace {

// Owns a handle for the length of a test.
struct sock_guard {
    // A handle is the descriptor plus one, as the tests below show with s.s - 1, so 0 can mean "no
    // socket" while descriptor 0 stays usable as handle 1.
    os_socket s = 0;
    explicit sock_guard(os_socket h = 0) : s(h) {}
    ~sock_guard()
    {
        if (s)
            os_socket_exit(s);
    }
    // Two guards on one handle would close it twice, and the second close could hit an unrelated
    // socket that had been given the same number.
    sock_guard(const sock_guard &) = delete;
    sock_guard &operator=(const sock_guard &) = delete;
    // Gives up ownership: s is zeroed, so the destructor does nothing and the caller must close
    // the returned handle. Tests use it to close a socket at a chosen moment.
    os_socket release()
    {
        os_socket h = s;
        s = 0;
        return h;
    }
};

os_ipaddr addr_of(const char *text, uint16_t port, int family)
{
    os_ipaddr a;
    os_ipaddr_clear(&a);
    EXPECT_TRUE(os_ipaddr_set(&a, text, port, family)) << text;
    return a;
}

os_ipaddr abstract_addr(const std::string &name)
{
    os_ipaddr a;
    os_ipaddr_clear(&a);
    EXPECT_TRUE(os_ipaddr_unix_set_cstr(&a, name.c_str(), true));
    return a;
}

// A listener on a free port (or an abstract Unix name); its bound address
// is read back into where.
os_socket listen_on(const os_ipaddr &addr, os_ipaddr *where)
{
    // The guard closes the half-made socket on the early return; only a complete listener is
    // released to the caller, who then owns it.
    sock_guard l(os_socket_init(OS_SOCKET_TCP, os_ipaddr_family(&addr)));
    // The order matters: with port 0 the kernel picks the port while binding and listening, so the
    // address is read back last, when where can receive the real port.
    if (!l.s || !os_socket_bind(l.s, &addr) || !os_socket_listen(l.s, 16) || !os_socket_local(l.s, where))
        return 0;
    return l.release();
}

// Non-blocking connect: 0 (in progress) or 1 first, then 1 once writable.
bool connect_loop(os_socket c, const os_ipaddr &to)
{
    // Up to 50 rounds with waits of at most 1000 ms each. A wait that times out returns 0 and
    // leads to another connect call, which reports whether the connection is made.
    for (int i = 0; i < 50; i++) {
        int r = os_socket_connect(c, &to);
        if (r == 1)
            return true;
        // A refused connection can show up in either call, and both end the loop at once, so errno
        // still holds the cause for ConnectToClosedPortFails.
        if (r < 0 || os_socket_wait(c, OS_SOCKET_WAIT_WRITE, 1000) < 0)
            return false;
    }
    return false;
}

// Returns 0 when no connection arrives within two seconds, so a broken test fails instead of
// hanging. The caller owns the accepted handle.
os_socket accept_one(os_socket l, os_ipaddr *peer)
{
    if (os_socket_wait(l, OS_SOCKET_WAIT_READ, 2000) != OS_SOCKET_WAIT_READ)
        return 0;
    return os_socket_accept(l, peer);
}

// A connected client and server with their listener, for Unix streams as well as TCP. Call open
// once per object: it assigns the handles directly and does not close earlier ones. After a failed
// open, the guards still close whatever was made.
struct tcp_link {
    sock_guard listener, client, server;
    os_ipaddr bound{}, peer{};
    bool open(const os_ipaddr &at)
    {
        listener.s = listen_on(at, &bound);
        if (!listener.s)
            return false;
        client.s = os_socket_init(OS_SOCKET_TCP, os_ipaddr_family(&at));
        // One thread is enough here, because the kernel completes the connection into the
        // listener's queue before accept is called.
        if (!client.s || !connect_loop(client.s, bound))
            return false;
        server.s = accept_one(listener.s, &peer);
        return server.s != 0;
    }
};

// Creating an IPv6 socket can succeed on a machine with no IPv6 loopback address, so the probe
// also binds ::1, on port 0 to avoid clashing with a port in use.
bool ipv6_loopback_usable()
{
    sock_guard s(os_socket_init(OS_SOCKET_TCP, OS_FAMILY_IPV6));
    os_ipaddr a = addr_of("::1", 0, OS_FAMILY_IPV6);
    return s.s && os_socket_bind(s.s, &a);
}

bool is_nonblocking(os_socket s)
{
    // Starts at a value that is neither 0 nor 1, so a get that reports success without writing
    // anything is not mistaken for non-blocking.
    uint8_t block = 7;
    return os_socket_ctrl(s, OS_SOCKET_CTRL_GET_BLOCK, (uintptr_t)&block) && block == 0;
}

}  // namespace

// Transfers and waits must give -1 here, since their 0 already means try again, end of stream or
// time-out. Accept gives 0, the empty handle.
TEST(OsSocket, NullHandleFailsEveryCall)
{
    char buf[4];
    os_ipaddr a = addr_of("127.0.0.1", 1, OS_FAMILY_IPV4);
    struct iovec v = {buf, sizeof buf};
    EXPECT_FALSE(os_socket_ctrl(0, OS_SOCKET_CTRL_SET_BLOCK, 0));
    EXPECT_EQ(os_socket_connect(0, &a), -1);
    EXPECT_FALSE(os_socket_bind(0, &a));
    EXPECT_FALSE(os_socket_listen(0, 1));
    EXPECT_EQ(os_socket_accept(0, nullptr), 0);
    EXPECT_FALSE(os_socket_local(0, &a));
    EXPECT_FALSE(os_socket_kill(0, 2));
    EXPECT_FALSE(os_socket_exit(0));
    EXPECT_EQ(os_socket_recv(0, buf, 4), -1);
    EXPECT_EQ(os_socket_send(0, buf, 4), -1);
    EXPECT_EQ(os_socket_urecv(0, &a, buf, 4), -1);
    EXPECT_EQ(os_socket_usend(0, &a, buf, 4), -1);
    EXPECT_EQ(os_socket_recvv(0, &v, 1), -1);
    EXPECT_EQ(os_socket_sendv(0, &v, 1), -1);
    EXPECT_EQ(os_socket_wait(0, OS_SOCKET_WAIT_READ, 0), -1);
    EXPECT_FALSE(os_socket_recv_all(0, buf, 4));
    EXPECT_FALSE(os_socket_send_all(0, buf, 4));
    EXPECT_FALSE(os_socket_pair(0, nullptr));
}

TEST(OsSocket, InitRejectsUnknownTypesAndMakesNonBlockingSockets)
{
    EXPECT_EQ(os_socket_init(0x0401, OS_FAMILY_IPV4), 0);
    EXPECT_EQ(os_socket_init(0x0109, OS_FAMILY_IPV4), 0);
    sock_guard s(os_socket_init(OS_SOCKET_TCP, OS_FAMILY_IPV4));
    ASSERT_NE(s.s, 0);
    EXPECT_TRUE(is_nonblocking(s.s));
    // fcntl takes the raw descriptor, hence the minus one.
    EXPECT_TRUE(fcntl(s.s - 1, F_GETFD) & FD_CLOEXEC);
    sock_guard u(os_socket_init(OS_SOCKET_UDP, OS_FAMILY_UNIX));
    EXPECT_NE(u.s, 0);
}

TEST(OsSocket, ConnectAcceptAndTransferInEveryFamily)
{
    // Abstract names are shared by all processes in a network namespace, so the process id keeps
    // parallel test runs from colliding.
    std::string name = "vexa-test-sock-" + std::to_string(getpid());
    struct {
        const char *label;
        os_ipaddr at;
        // False for the Unix case: it skips the address comparison and the no-delay check, which
        // is a TCP option.
        bool stream_tcp;
    } cases[] = {
        {"ipv4", addr_of("127.0.0.1", 0, OS_FAMILY_IPV4), true},
        {"ipv6", addr_of("::1", 0, OS_FAMILY_IPV6), true},
        {"unix abstract", abstract_addr(name), false},
    };
    for (auto &c : cases) {
        SCOPED_TRACE(c.label);
        if (os_ipaddr_family(&c.at) == OS_FAMILY_IPV6 && !ipv6_loopback_usable())
            continue;
        tcp_link t;
        ASSERT_TRUE(t.open(c.at));
        EXPECT_TRUE(is_nonblocking(t.server.s));

        os_ipaddr client_local;
        ASSERT_TRUE(os_socket_local(t.client.s, &client_local));
        if (c.stream_tcp) {
            // The whole peer address (an IPv6 one included) and no-delay on.
            EXPECT_TRUE(os_ipaddr_is_equal(&t.peer, &client_local));
            // Starts at 0, so the expected 1 must come from the call. The test never sets the
            // option itself; the accepted socket has to arrive with it on.
            uint8_t nodelay = 0;
            EXPECT_TRUE(os_socket_ctrl(t.server.s, OS_SOCKET_CTRL_GET_TCP_NODELAY, (uintptr_t)&nodelay));
            EXPECT_EQ(nodelay, 1);
        }

        char buf[16];
        // A return of 0 has two meanings that only errno separates: EAGAIN for no data yet,
        // unchanged for a closed peer. It is cleared first so that a stale value cannot decide the
        // check.
        errno = 0;
        EXPECT_EQ(os_socket_recv(t.server.s, buf, sizeof buf), 0) << "no data yet is try again";
        EXPECT_EQ(errno, EAGAIN);
        EXPECT_EQ(os_socket_recv(t.server.s, buf, 0), 0);

        EXPECT_EQ(os_socket_send(t.client.s, "hello", 5), 5);
        // The result is the set of events that are ready, not just the first one: the five bytes
        // make the socket readable and its empty send buffer makes it writable.
        ASSERT_EQ(os_socket_wait(t.server.s, OS_SOCKET_WAIT_READ | OS_SOCKET_WAIT_WRITE, 2000),
                  OS_SOCKET_WAIT_READ | OS_SOCKET_WAIT_WRITE);
        EXPECT_EQ(os_socket_recv(t.server.s, buf, sizeof buf), 5);
        EXPECT_EQ(std::string(buf, 5), "hello");

        // A closed peer reads as 0 with errno untouched.
        os_socket_exit(t.client.release());
        // End of stream counts as readable, so the wait returns READ, not an error, and the
        // following recv finds the end.
        ASSERT_EQ(os_socket_wait(t.server.s, OS_SOCKET_WAIT_READ, 2000), OS_SOCKET_WAIT_READ);
        errno = 0;
        EXPECT_EQ(os_socket_recv(t.server.s, buf, sizeof buf), 0);
        EXPECT_EQ(errno, 0);
    }
}

TEST(OsSocket, ConnectToClosedPortFails)
{
    os_ipaddr bound;
    // Opened only to learn a port number that was free a moment ago.
    os_socket l = listen_on(addr_of("127.0.0.1", 0, OS_FAMILY_IPV4), &bound);
    ASSERT_NE(l, 0);
    os_socket_exit(l);  // the port is now free and refuses
    sock_guard c(os_socket_init(OS_SOCKET_TCP, OS_FAMILY_IPV4));
    EXPECT_FALSE(connect_loop(c.s, bound));
    EXPECT_EQ(errno, ECONNREFUSED);
}

TEST(OsSocket, AcceptReturnsDescriptorZeroAsAValidHandle)
{
    os_ipaddr bound;
    sock_guard l(listen_on(addr_of("127.0.0.1", 0, OS_FAMILY_IPV4), &bound));
    ASSERT_NE(l.s, 0);
    sock_guard c(os_socket_init(OS_SOCKET_TCP, OS_FAMILY_IPV4));
    ASSERT_TRUE(connect_loop(c.s, bound));
    // The connection must already be queued before descriptor 0 is closed, so that the
    // non-blocking accept succeeds at once and takes that number.
    ASSERT_EQ(os_socket_wait(l.s, OS_SOCKET_WAIT_READ, 2000), OS_SOCKET_WAIT_READ);

    int saved_stdin = dup(0);
    ASSERT_GE(saved_stdin, 0);
    close(0);  // the accepted connection takes the lowest free descriptor
    os_socket s = os_socket_accept(l.s, nullptr);
    EXPECT_EQ(s, 1);
    // The outcome is kept in a variable because a failing ASSERT would return here and leave the
    // process without its standard input. It is checked after the restore below.
    bool works = s == 1 && os_socket_send(c.s, "x", 1) == 1 && os_socket_wait(s, OS_SOCKET_WAIT_READ, 2000) == 1;
    if (s)
        os_socket_exit(s);
    dup2(saved_stdin, 0);
    close(saved_stdin);
    EXPECT_TRUE(works);
}

TEST(OsSocket, WaitReportsPeerResetAsPendingError)
{
    tcp_link t;
    ASSERT_TRUE(t.open(addr_of("127.0.0.1", 0, OS_FAMILY_IPV4)));
    // Linger on with a time of zero makes close drop the connection with a reset instead of the
    // normal ending, which would read as a plain end of stream.
    struct linger hard = {1, 0};  // close sends a reset
    ASSERT_EQ(setsockopt(t.client.s - 1, SOL_SOCKET, SO_LINGER, &hard, sizeof hard), 0);
    os_socket_exit(t.client.release());
    errno = 0;
    // The reset has to come back as -1 with the socket's own error in errno, though only READ was
    // asked for.
    EXPECT_EQ(os_socket_wait(t.server.s, OS_SOCKET_WAIT_READ, 2000), -1);
    EXPECT_EQ(errno, ECONNRESET);
}

TEST(OsSocket, WaitEdgeCases)
{
    os_socket pair[2];
    ASSERT_TRUE(os_socket_pair(OS_SOCKET_TCP, pair));
    sock_guard a(pair[0]), b(pair[1]);
    // A time-out of 0 only looks and returns at once; 0 means nothing is ready.
    EXPECT_EQ(os_socket_wait(a.s, OS_SOCKET_WAIT_READ, 0), 0);
    EXPECT_EQ(os_socket_wait(a.s, OS_SOCKET_WAIT_WRITE, 0), OS_SOCKET_WAIT_WRITE);
    // No event bits: only a sleep, even with the peer gone.
    os_socket_exit(b.release());
    EXPECT_EQ(os_socket_wait(a.s, 0, 1), 0);
    // A closed descriptor fails instead of looking like a time-out.
    os_socket stale = a.release();
    // The number is kept after the close, with the guard already emptied. Nothing opens a
    // descriptor before the wait, so it still names no socket.
    os_socket_exit(stale);
    errno = 0;
    EXPECT_EQ(os_socket_wait(stale, OS_SOCKET_WAIT_READ, 0), -1);
    EXPECT_EQ(errno, EBADF);
}

TEST(OsSocket, SocketMovedToHighDescriptorStillWorks)
{
    // Above the 1024 descriptors that an fd_set holds on Linux, so a wait built on select could
    // not handle this socket.
    constexpr int high = 2000;
    struct rlimit lim;
    ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &lim), 0);
    // The limit is one past the highest descriptor allowed: a limit of 2000 permits 0 to 1999, so
    // it must be greater than 2000. Raising the soft limit up to the hard one needs no privilege,
    // and it stays raised for the rest of the process.
    if (lim.rlim_cur <= (rlim_t)high) {
        if (lim.rlim_max <= (rlim_t)high)
            GTEST_SKIP() << "open-files limit below " << high;
        lim.rlim_cur = lim.rlim_max;
        ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &lim), 0);
    }
    // dup2 silently closes whatever already holds the target number, so the number must be unused.
    ASSERT_EQ(fcntl(high, F_GETFD), -1) << "descriptor " << high << " already in use";
    tcp_link t;
    ASSERT_TRUE(t.open(addr_of("127.0.0.1", 0, OS_FAMILY_IPV4)));
    ASSERT_EQ(dup2(t.server.s - 1, high), high);
    // Both descriptors refer to one open socket, so closing the old one leaves the connection up.
    // The non-blocking flag belongs to that shared socket and therefore moves along.
    os_socket_exit(t.server.release());
    sock_guard moved(high + 1);

    EXPECT_EQ(os_socket_wait(moved.s, OS_SOCKET_WAIT_READ, 0), 0);
    EXPECT_EQ(os_socket_send(t.client.s, "ping", 4), 4);
    char buf[4];
    EXPECT_TRUE(os_socket_recv_all(moved.s, buf, 4));
    EXPECT_EQ(std::string(buf, 4), "ping");
    EXPECT_TRUE(os_socket_send_all(moved.s, "pong", 4));
    EXPECT_TRUE(os_socket_recv_all(t.client.s, buf, 4));
    EXPECT_EQ(std::string(buf, 4), "pong");
}

TEST(OsSocket, ExactTransfersWaitThroughFullBuffersAndStopAtEnd)
{
    os_socket pair[2];
    ASSERT_TRUE(os_socket_pair(OS_SOCKET_TCP, pair));
    sock_guard a(pair[0]), b(pair[1]);
    // Far more than the socket buffers hold, so both sides must wait.
    std::vector<char> out(4 << 20), in(out.size());
    // The factor is odd, so the bytes go through all 256 values before repeating: 7, 138, 13 and
    // so on. Lost or shifted data shows up unless the offset is a multiple of 256.
    for (size_t i = 0; i < out.size(); i++)
        out[i] = (char)(i * 131 + 7);
    bool received = false;
    // The reader needs its own thread, since the sender cannot finish until someone drains the
    // buffers. received and in are looked at only after the join.
    std::thread reader([&] { received = os_socket_recv_all(b.s, in.data(), (uint32_t)in.size()); });
    EXPECT_TRUE(os_socket_send_all(a.s, out.data(), (uint32_t)out.size()));
    reader.join();
    EXPECT_TRUE(received);
    EXPECT_TRUE(out == in);

    // The stream ends before the bytes asked for.
    EXPECT_EQ(os_socket_send(a.s, "abc", 3), 3);
    // Ends the sending side only, with a still open. The reader gets three of its eight bytes and
    // then the end, so the exact receive must fail rather than wait for more.
    EXPECT_TRUE(os_socket_kill(a.s, 1));
    char buf[8];
    EXPECT_FALSE(os_socket_recv_all(b.s, buf, sizeof buf));
}

TEST(OsSocket, PairCarriesVectoredTransfers)
{
    os_socket pair[2];
    ASSERT_TRUE(os_socket_pair(OS_SOCKET_TCP, pair));
    sock_guard a(pair[0]), b(pair[1]);
    EXPECT_TRUE(is_nonblocking(a.s));
    EXPECT_TRUE(is_nonblocking(b.s));
    char h[] = "head-", t[] = "tail";
    // The lengths leave out the terminating zeros: 5 + 4 gives the 9 bytes expected.
    struct iovec out[2] = {{h, 5}, {t, 4}};
    EXPECT_EQ(os_socket_sendv(a.s, out, 2), 9);
    char x[3], y[16];
    // The buffers fill in order: x takes "hea" and y the remaining six bytes, "d-tail".
    struct iovec in[2] = {{x, sizeof x}, {y, sizeof y}};
    EXPECT_EQ(os_socket_recvv(b.s, in, 2), 9);
    EXPECT_EQ(std::string(x, 3) + std::string(y, 6), "head-tail");
    EXPECT_EQ(os_socket_recvv(b.s, in, 2), 0) << "empty is try again";
    // An empty vector is an error, kept apart from the 0 that means try again.
    EXPECT_EQ(os_socket_sendv(a.s, out, 0), -1);
}

TEST(OsSocket, SendToResetPeerFailsWithoutSignal)
{
    os_socket pair[2];
    ASSERT_TRUE(os_socket_pair(OS_SOCKET_TCP, pair));
    sock_guard a(pair[0]);
    os_socket_exit(pair[1]);
    // Writing to a closed peer raises SIGPIPE by default, which would end the test program.
    // Reaching the errno check shows that the signal was held back.
    EXPECT_EQ(os_socket_send(a.s, "x", 1), -1);
    EXPECT_EQ(errno, EPIPE);
}

TEST(OsSocket, DatagramsCarryTheSenderAddress)
{
    sock_guard srv(os_socket_init(OS_SOCKET_UDP, OS_FAMILY_IPV4));
    os_ipaddr at = addr_of("127.0.0.1", 0, OS_FAMILY_IPV4), bound;
    ASSERT_TRUE(os_socket_bind(srv.s, &at));
    ASSERT_TRUE(os_socket_local(srv.s, &bound));

    sock_guard cli(os_udp_open("127.0.0.1", os_ipaddr_port(&bound)));
    ASSERT_NE(cli.s, 0);
    uint8_t block = 0;
    EXPECT_TRUE(os_socket_ctrl(cli.s, OS_SOCKET_CTRL_GET_BLOCK, (uintptr_t)&block));
    EXPECT_EQ(block, 1) << "the connected UDP socket blocks";
    os_ipaddr cli_local;
    // The client bound nothing itself; the kernel chose its address, which must match the sender
    // the server sees.
    ASSERT_TRUE(os_socket_local(cli.s, &cli_local));

    EXPECT_EQ(os_udp_send(cli.s, "one", 3), 3);
    ASSERT_EQ(os_socket_wait(srv.s, OS_SOCKET_WAIT_READ, 2000), OS_SOCKET_WAIT_READ);
    char buf[16];
    os_ipaddr from;
    EXPECT_EQ(os_socket_urecv(srv.s, &from, buf, sizeof buf), 3);
    EXPECT_TRUE(os_ipaddr_is_equal(&from, &cli_local));
    // The same from is passed again and then used as the reply address below, so a read that finds
    // nothing must leave the earlier sender in place.
    EXPECT_EQ(os_socket_urecv(srv.s, &from, buf, sizeof buf), 0) << "nothing queued is try again";

    // Vectored reply to the sender, read back vectored.
    char p1[] = "tw", p2[] = "o";
    struct iovec out[2] = {{p1, 2}, {p2, 1}};
    // The two pieces leave as one datagram, "two". Each read takes one datagram: the first returns
    // 3 and the next 5, although the buffer has room for both.
    EXPECT_EQ(os_socket_usendv(srv.s, &from, out, 2), 3);
    EXPECT_EQ(os_socket_usend(srv.s, &from, "three", 5), 5);
    os_ipaddr from2;
    struct iovec in[1] = {{buf, sizeof buf}};
    ASSERT_EQ(os_socket_wait(cli.s, OS_SOCKET_WAIT_READ, 2000), OS_SOCKET_WAIT_READ);
    EXPECT_EQ(os_socket_urecvv(cli.s, &from2, in, 1), 3);
    EXPECT_EQ(std::string(buf, 3), "two");
    EXPECT_TRUE(os_ipaddr_is_equal(&from2, &bound));
    EXPECT_EQ(os_socket_recv(cli.s, buf, sizeof buf), 5);
    // Closing is itself under test, so the handle is released first to keep the guard from closing
    // it again.
    EXPECT_TRUE(os_udp_close(cli.release()));
}

TEST(OsSocket, IPv4AndIPv6ListenersShareAPort)
{
    if (!ipv6_loopback_usable())
        GTEST_SKIP() << "no IPv6 loopback";
    os_ipaddr bound4;
    sock_guard l4(listen_on(addr_of("0.0.0.0", 0, OS_FAMILY_IPV4), &bound4));
    ASSERT_NE(l4.s, 0);
    sock_guard l6(os_socket_init(OS_SOCKET_TCP, OS_FAMILY_IPV6));
    // Uses the port the IPv4 listener was given. On Linux an IPv6 wildcard that also covered IPv4
    // would clash with it, so the bind succeeds only for an IPv6-only socket.
    os_ipaddr any6 = addr_of("::", os_ipaddr_port(&bound4), OS_FAMILY_IPV6);
    EXPECT_TRUE(os_socket_bind(l6.s, &any6));
    EXPECT_TRUE(os_socket_listen(l6.s, 4));
}

TEST(OsSocket, Controls)
{
    sock_guard s(os_socket_init(OS_SOCKET_TCP, OS_FAMILY_IPV4));
    ASSERT_NE(s.s, 0);
    uint8_t byte = 0;
    EXPECT_TRUE(os_socket_ctrl(s.s, OS_SOCKET_CTRL_SET_BLOCK, 1));
    EXPECT_TRUE(os_socket_ctrl(s.s, OS_SOCKET_CTRL_GET_BLOCK, (uintptr_t)&byte));
    EXPECT_EQ(byte, 1);
    EXPECT_TRUE(os_socket_ctrl(s.s, OS_SOCKET_CTRL_SET_BLOCK, 0));
    EXPECT_TRUE(is_nonblocking(s.s));

    EXPECT_TRUE(os_socket_ctrl(s.s, OS_SOCKET_CTRL_SET_RECV_BUFF_SIZE, 65536));
    int32_t size = 0;
    EXPECT_TRUE(os_socket_ctrl(s.s, OS_SOCKET_CTRL_GET_RECV_BUFF_SIZE, (uintptr_t)&size));
    // Not an equality, because Linux doubles the requested size for its own bookkeeping and
    // reports the doubled figure.
    EXPECT_GE(size, 65536);
    EXPECT_TRUE(os_socket_ctrl(s.s, OS_SOCKET_CTRL_GET_SEND_BUFF_SIZE, (uintptr_t)&size));
    EXPECT_GT(size, 0);

    // The same 5 goes to switches and to counts alike. For a switch any non-zero value means on,
    // which is why no-delay reads back as 1 below.
    for (uint32_t ctrl : {OS_SOCKET_CTRL_SET_TCP_NODELAY, OS_SOCKET_CTRL_SET_KEEPALIVE, OS_SOCKET_CTRL_SET_KEEPIDLE,
                          OS_SOCKET_CTRL_SET_KEEPINTVL, OS_SOCKET_CTRL_SET_KEEPCNT, OS_SOCKET_CTRL_SET_NOSIGPIPE,
                          OS_SOCKET_CTRL_SET_REUSEPORT})
        EXPECT_TRUE(os_socket_ctrl(s.s, ctrl, 5)) << ctrl;
    EXPECT_TRUE(os_socket_ctrl(s.s, OS_SOCKET_CTRL_GET_TCP_NODELAY, (uintptr_t)&byte));
    EXPECT_EQ(byte, 1);

    EXPECT_FALSE(os_socket_ctrl(s.s, 99, 0));
    EXPECT_FALSE(os_socket_ctrl(s.s, OS_SOCKET_CTRL_GET_BLOCK, 0));
    // A get the system refuses (no TCP option on a Unix socket) writes 0.
    sock_guard u(os_socket_init(OS_SOCKET_TCP, OS_FAMILY_UNIX));
    // A non-zero start shows that the failed get really overwrites the result with 0.
    byte = 9;
    EXPECT_FALSE(os_socket_ctrl(u.s, OS_SOCKET_CTRL_GET_TCP_NODELAY, (uintptr_t)&byte));
    EXPECT_EQ(byte, 0);
}

TEST(OsSocket, BindLeavesPortReuseToTheCaller)
{
    // Without SO_REUSEPORT a second bind of a listening port fails; with it
    // set on both sockets it succeeds.
    os_ipaddr bound;
    sock_guard l(listen_on(addr_of("127.0.0.1", 0, OS_FAMILY_IPV4), &bound));
    ASSERT_NE(l.s, 0);
    sock_guard second(os_socket_init(OS_SOCKET_TCP, OS_FAMILY_IPV4));
    // bound holds the exact port in use, and the failure shows that init and bind do not turn on
    // port sharing by themselves.
    EXPECT_FALSE(os_socket_bind(second.s, &bound));

    sock_guard a(os_socket_init(OS_SOCKET_TCP, OS_FAMILY_IPV4)), b(os_socket_init(OS_SOCKET_TCP, OS_FAMILY_IPV4));
    os_ipaddr any = addr_of("127.0.0.1", 0, OS_FAMILY_IPV4), at;
    // The option must be set before each bind, and on both sockets: the kernel checks the first
    // holder of the port as well as the newcomer.
    ASSERT_TRUE(os_socket_ctrl(a.s, OS_SOCKET_CTRL_SET_REUSEPORT, 1));
    ASSERT_TRUE(os_socket_bind(a.s, &any) && os_socket_listen(a.s, 4) && os_socket_local(a.s, &at));
    ASSERT_TRUE(os_socket_ctrl(b.s, OS_SOCKET_CTRL_SET_REUSEPORT, 1));
    EXPECT_TRUE(os_socket_bind(b.s, &at));
}

TEST(OsSocket, NamedPipeServerServesNoData)
{
    EXPECT_EQ(os_name_pipe_srv_open("/nonexistent/vexa-pipe"), nullptr);
    temp_dir dir;
    std::string path = dir.file("pipe");
    // The temporary stream closes at the end of the statement and leaves an empty file, so the
    // open has an existing path where the one above had none.
    ASSERT_TRUE(std::ofstream(path).good());
    os_name_pipe_srv *srv = os_name_pipe_srv_open(path.c_str());
    ASSERT_NE(srv, nullptr);
    char buf[4];
    EXPECT_EQ(os_name_pipe_srv_wait(srv), 0);
    EXPECT_EQ(os_name_pipe_srv_read(srv, buf, sizeof buf), -1);
    EXPECT_EQ(os_name_pipe_srv_write(srv, buf, sizeof buf), -1);
    // The failed read and write must not mark the server as closed.
    EXPECT_FALSE(os_name_pipe_srv_is_closed(srv));
    os_name_pipe_srv_disconnect(srv);
    os_name_pipe_srv_close(srv);
}
