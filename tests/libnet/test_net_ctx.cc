// Stream contexts over the memory and standard-output kinds: reads, writes,
// formatted output and the line readers.
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "libnet/net_ctx.h"
#include "libpal/os/os_time.h"
#include "libpal/os/posix/os_socket.h"

namespace {
struct mem_ctx {
    net_ctx ctx = {};
    mem_ctx() { EXPECT_EQ(net_open(&ctx, "net://mem", 0), 0); }
    ~mem_ctx() { net_close(&ctx); }
    void put(const std::string &s) { ASSERT_EQ(net_write(&ctx, s.data(), (int32_t)s.size()), (int32_t)s.size()); }
    std::string take()
    {
        char buf[8192];
        int32_t n = net_read(&ctx, buf, sizeof buf);
        return n > 0 ? std::string(buf, (size_t)n) : std::string();
    }
};
}  // namespace

TEST(NetCtx, MemoryStreamWriteThenRead)
{
    mem_ctx m;
    EXPECT_EQ(m.ctx.type, NET_TYPE_MEM);
    m.put("hello");
    char buf[10];
    EXPECT_EQ(net_read(&m.ctx, buf, 10), 5);
    EXPECT_EQ(std::string(buf, 5), "hello");
    EXPECT_EQ(net_read(&m.ctx, buf, 10), 0);  // nothing more
    m.put("xy");                              // after a read: a fresh buffer
    EXPECT_EQ(m.take(), "xy");
}

TEST(NetCtx, MemoryStreamPartialReadThenWriteKeepsUnreadBytes)
{
    mem_ctx m;
    m.put("abcdef");
    char buf[2];
    EXPECT_EQ(net_read(&m.ctx, buf, 2), 2);
    m.put("Z");
    EXPECT_EQ(m.take(), "cdefZ");
    m.put("1");
    m.put("2");  // writes without a read in between accumulate
    EXPECT_EQ(m.take(), "12");
}

TEST(NetCtx, MemoryStreamGrowsBeyondInitialCapacity)
{
    mem_ctx m;
    std::string big(100000, 'b');
    m.put(big);
    EXPECT_EQ(net_write(&m.ctx, "", 0), 0);
    std::string got;
    char buf[4096];
    for (int32_t n; (n = net_read(&m.ctx, buf, sizeof buf)) > 0;)
        got.append(buf, (size_t)n);
    EXPECT_EQ(got, big);
}

TEST(NetCtx, PrintfFormatsAndCutsAt4095)
{
    mem_ctx m;
    EXPECT_EQ(net_printf(&m.ctx, "%d-%s\n", 42, "x"), 5);
    EXPECT_EQ(m.take(), "42-x\n");
    std::string longer(5000, 'L');
    EXPECT_EQ(net_printf(&m.ctx, "%s", longer.c_str()), 4095);
    EXPECT_EQ(m.take(), longer.substr(0, 4095));
}

TEST(NetCtx, GetsLineTable)
{
    struct {
        std::string input;
        int32_t size;
        int32_t result;
        const char *line;
    } cases[] = {
        {"abc\r\n", 64, 3, "abc"},
        {"\n", 64, 1, ""},              // empty line
        {std::string(1, '\0'), 64, 1, ""},  // a zero byte ends a line too
        {"\r\n", 64, 1, ""},            // an empty line from a CR LF client
        {"abc", 64, 3, "abc"},          // nothing more came
        {"", 64, 0, ""},                // nothing at all
        {"a\rb\rc\n", 64, 3, "abc"},    // every carriage return goes
        {"abcdefgh\n", 5, -1, ""},      // longer than the buffer
        {"abcd\n", 5, 4, "abcd"},       // exactly fits with its terminator
        {"x\ny\n", 64, 1, "x"},         // one line per call
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.input));
        mem_ctx m;
        m.put(c.input);
        char buf[64];
        EXPECT_EQ(net_gets(&m.ctx, buf, c.size), c.result);
        EXPECT_STREQ(buf, c.line);
    }
}

TEST(NetCtx, GetsReadsConsecutiveLinesAndDropsOverlongRest)
{
    mem_ctx m;
    m.put(std::string("one\ntoo long line\nthree") + '\0' + "four");
    char buf[8];
    EXPECT_EQ(net_gets(&m.ctx, buf, sizeof buf), 3);
    EXPECT_STREQ(buf, "one");
    EXPECT_EQ(net_gets(&m.ctx, buf, sizeof buf), -1);  // its rest is consumed
    EXPECT_EQ(net_gets(&m.ctx, buf, sizeof buf), 5);
    EXPECT_STREQ(buf, "three");
    EXPECT_EQ(net_gets(&m.ctx, buf, sizeof buf), 4);
    EXPECT_STREQ(buf, "four");
}

TEST(NetCtx, Gets0KeepsLineFeeds)
{
    mem_ctx m;
    m.put(std::string("a\r\nb\n") + '\0' + "next");
    char buf[64];
    EXPECT_EQ(net_gets0(&m.ctx, buf, sizeof buf), 4);
    EXPECT_STREQ(buf, "a\nb\n");
    EXPECT_EQ(net_gets0(&m.ctx, buf, sizeof buf), 4);
    EXPECT_STREQ(buf, "next");
}

TEST(NetCtx, GetcAndReadFirst)
{
    mem_ctx m;
    int32_t got = -5;
    EXPECT_EQ(net_getc(&m.ctx, &got), 0);
    EXPECT_EQ(got, 0);
    m.put("\xff" "bcdef");
    EXPECT_EQ(net_getc(&m.ctx, &got), 255);
    EXPECT_EQ(got, 1);
    char buf[8] = {};
    m.ctx.timeout = 77;
    EXPECT_EQ(net_read_first(&m.ctx, buf, 3, 5), 3);
    EXPECT_STREQ(buf, "bcd");
    EXPECT_EQ(m.ctx.timeout, 77);  // restored after the rest was read
    EXPECT_EQ(net_read_first(&m.ctx, buf, 0, 5), 0);
}

TEST(NetCtx, StdoutTypeWritesAndFlushes)
{
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    fflush(stdout);
    int saved = dup(STDOUT_FILENO);
    dup2(fds[1], STDOUT_FILENO);
    net_ctx ctx = {};
    ctx.type = NET_TYPE_STDIO;
    int32_t n = net_printf(&ctx, "to stdout %d", 7);
    dup2(saved, STDOUT_FILENO);
    close(saved);
    close(fds[1]);
    char buf[64] = {};
    EXPECT_EQ(n, 11);
    EXPECT_EQ(read(fds[0], buf, sizeof buf), 11);  // already flushed
    close(fds[0]);
    EXPECT_STREQ(buf, "to stdout 7");
    EXPECT_EQ(net_close(&ctx), 0);
}

TEST(NetCtx, OpenAndCloseFailures)
{
    net_ctx ctx = {};
    EXPECT_EQ(net_open(&ctx, "udp://127.0.0.1:9", 0), -1);
    EXPECT_EQ(net_open(&ctx, "no url", 0), -1);
    ctx.type = 99;
    char c;
    EXPECT_EQ(net_read(&ctx, &c, 1), -1);
    EXPECT_EQ(net_write(&ctx, "x", 1), -1);
    EXPECT_EQ(net_close(&ctx), -1);
    ctx.type = NET_TYPE_SERIAL;  // closed by its owner, not by the stream
    ctx.stop = 1;
    ctx.disconnected = 1;
    EXPECT_EQ(net_close(&ctx), -1);
    EXPECT_EQ(ctx.stop, 0);
    EXPECT_EQ(ctx.disconnected, 0);
}

TEST(NetCtx, CloseReleasesMemoryStream)
{
    net_ctx ctx = {};
    ASSERT_EQ(net_open(&ctx, "net://mem", 0), 0);
    EXPECT_NE(ctx.handle, 0);
    EXPECT_EQ(net_close(&ctx), 0);
    EXPECT_EQ(ctx.handle, 0);
}

namespace {
std::string peer_has(os_socket peer);

// A connected stream pair: ctx on one end, the raw peer socket on the other.
struct sock_pair {
    net_ctx ctx = {};
    os_socket peer = 0;
    explicit sock_pair(int32_t timeout)
    {
        os_socket p[2] = {0, 0};
        EXPECT_TRUE(os_socket_pair(OS_SOCKET_TCP, p));
        ctx.type = NET_TYPE_TCP_SERVER;
        ctx.handle = p[0];
        ctx.timeout = timeout;
        peer = p[1];
    }
    ~sock_pair()
    {
        net_close(&ctx);
        close_peer();
    }
    void send(const std::string &s) { ASSERT_TRUE(os_socket_send_all(peer, s.data(), (uint32_t)s.size())); }
    void close_peer()
    {
        if (peer)
            os_socket_exit(peer);
        peer = 0;
    }
};
}  // namespace

TEST(NetCtxSocket, ReadIsByteExactAndKeepsTheRestInTheSocket)
{
    sock_pair s(200);
    s.send("abcdef");
    char buf[8] = {};
    EXPECT_EQ(net_read(&s.ctx, buf, 2), 2);
    EXPECT_EQ(std::string(buf, 2), "ab");
    // Fewer bytes than asked within the budget: the count so far.
    EXPECT_EQ(net_read(&s.ctx, buf, 8), 4);
    EXPECT_EQ(std::string(buf, 4), "cdef");
    EXPECT_EQ(net_read(&s.ctx, buf, 1), 0);  // nothing came within 200 ms
    EXPECT_FALSE(s.ctx.disconnected);
}

TEST(NetCtxSocket, WriteReachesPeerAndPrintfUsesIt)
{
    sock_pair s(200);
    EXPECT_EQ(net_write(&s.ctx, "hi", 2), 2);
    EXPECT_EQ(net_printf(&s.ctx, "%d\r\n", 7), 3);
    char buf[5] = {};
    ASSERT_TRUE(os_socket_recv_all(s.peer, buf, 5));
    EXPECT_EQ(std::string(buf, 5), "hi7\r\n");
}

TEST(NetCtxSocket, PeerCloseMarksDisconnectedAndLaterCallsFail)
{
    sock_pair s(-1);  // no limit: only the close ends the read
    s.send("xy");
    s.close_peer();
    char buf[8];
    EXPECT_EQ(net_read(&s.ctx, buf, 8), 2);
    EXPECT_TRUE(s.ctx.disconnected);
    EXPECT_EQ(net_read(&s.ctx, buf, 1), -1);
    EXPECT_EQ(net_write(&s.ctx, "a", 1), -1);
    EXPECT_EQ(net_close(&s.ctx), 0);
    EXPECT_FALSE(s.ctx.disconnected);
    EXPECT_EQ(s.ctx.handle, 0);
}

TEST(NetCtxSocket, ResetMidReadReturnsMinusOneNotTheBytesSoFar)
{
    sock_pair s(2000);
    // The peer closes with bytes of ours unread: the connection is reset.
    ASSERT_EQ(net_write(&s.ctx, "q", 1), 1);
    s.send("ab");
    std::thread t([&] {
        os_msleep(50);
        s.close_peer();
    });
    char buf[8];
    EXPECT_EQ(net_read(&s.ctx, buf, 8), -1);
    t.join();
    EXPECT_TRUE(s.ctx.disconnected);
}

TEST(NetCtxSocket, StopEndsAnUnlimitedReadWithinASlice)
{
    sock_pair s(-1);
    std::thread t([&] {
        os_msleep(50);
        __atomic_store_n(&s.ctx.stop, 1, __ATOMIC_SEQ_CST);
    });
    int64_t start = os_mono_ms();
    char c;
    EXPECT_EQ(net_read(&s.ctx, &c, 1), -1);
    t.join();
    EXPECT_LT(os_mono_ms() - start, 5000);
}

TEST(NetCtxSocket, GetsWaitsThroughAPauseMidLine)
{
    sock_pair s(100);  // budget shorter than the pause
    std::thread t([&] {
        s.send("sh");
        os_msleep(400);
        s.send(std::string("ow info\r\npwd\0", 13));
    });
    char line[64];
    EXPECT_EQ(net_gets(&s.ctx, line, sizeof line), 9);
    EXPECT_STREQ(line, "show info");
    t.join();
    EXPECT_EQ(net_gets(&s.ctx, line, sizeof line), 3);
    EXPECT_STREQ(line, "pwd");
    EXPECT_EQ(net_gets(&s.ctx, line, sizeof line), 0);  // nothing more came
}

TEST(NetCtxSocket, GetsEndsALineAtThePeersClose)
{
    sock_pair s(200);
    s.send(std::string("a\nb\n\0tail", 9));
    s.close_peer();
    char line[64];
    EXPECT_EQ(net_gets0(&s.ctx, line, sizeof line), 4);
    EXPECT_STREQ(line, "a\nb\n");
    EXPECT_EQ(net_gets(&s.ctx, line, sizeof line), 4);
    EXPECT_STREQ(line, "tail");
    EXPECT_TRUE(s.ctx.disconnected);
    EXPECT_EQ(net_gets(&s.ctx, line, sizeof line), -1);
}

TEST(NetCtxSocket, ReadFirstWaitsLongForTheFirstByteOnly)
{
    sock_pair s(2000);
    std::thread t([&] {
        os_msleep(100);
        s.send("GE");
    });
    char buf[8];
    // First byte within 2 s; the rest only what arrives within 50 ms.
    EXPECT_EQ(net_read_first(&s.ctx, buf, 8, 50), 2);
    t.join();
    EXPECT_EQ(std::string(buf, 2), "GE");
    EXPECT_EQ(s.ctx.timeout, 2000);
}

// Without waiting for the rest: what is there now, and the context's
// time-out only while nothing is.
TEST(NetCtxSocket, ReadFirstWithoutRestTimeTakesWhatIsThere)
{
    sock_pair s(100);
    s.send("GET / HTTP/1.1\r\n\r\n");
    ASSERT_EQ(os_socket_wait(s.ctx.handle, OS_SOCKET_WAIT_READ, 5000), OS_SOCKET_WAIT_READ);
    char buf[64];
    EXPECT_EQ(net_read_first(&s.ctx, buf, sizeof buf, 0), 18);
    EXPECT_EQ(std::string(buf, 18), "GET / HTTP/1.1\r\n\r\n");
    EXPECT_EQ(net_read_first(&s.ctx, buf, sizeof buf, 0), 0);  // nothing within 100 ms
    EXPECT_FALSE(s.ctx.disconnected);
    s.send("x");
    s.close_peer();
    // The pair is a local stream: the byte and the end are there as the calls return.
    ASSERT_EQ(os_socket_wait(s.ctx.handle, OS_SOCKET_WAIT_READ, 5000), OS_SOCKET_WAIT_READ);
    EXPECT_EQ(net_read_first(&s.ctx, buf, sizeof buf, 0), 1);
    EXPECT_EQ(net_read_first(&s.ctx, buf, sizeof buf, 0), 0);  // the end
    EXPECT_TRUE(s.ctx.disconnected);
}

// Both pieces arrive whole and in order, on a socket (one send, the rest
// after a wait when the socket takes less) and on the other kinds.
TEST(NetCtxSocket, Write2SendsBothPiecesInOrder)
{
    struct {
        const char *name;
        size_t head, body;
    } cases[] = {{"small", 40, 300}, {"past the socket buffer", 100, 8 << 20}, {"empty body", 40, 0}};
    for (const auto &c : cases) {
        sock_pair s(5000);
        std::string head(c.head, 'h'), body(c.body, 'b');
        for (size_t i = 0; i < body.size(); i += 4096)
            body[i] = (char)('0' + i / 4096 % 10);
        std::string got;
        std::thread reader([&] {
            char buf[65536];
            while (got.size() < c.head + c.body && os_socket_wait(s.peer, OS_SOCKET_WAIT_READ, 5000) > 0) {
                int32_t n = os_socket_recv(s.peer, buf, sizeof buf);
                if (n <= 0)
                    break;
                got.append(buf, (size_t)n);
            }
        });
        EXPECT_EQ(net_write2(&s.ctx, head.data(), (int32_t)head.size(), body.data(), (int32_t)body.size()),
                  (int32_t)(c.head + c.body))
            << c.name;
        reader.join();
        EXPECT_TRUE(got == head + body) << c.name << ": " << got.size() << " bytes";
    }
    mem_ctx m;
    EXPECT_EQ(net_write2(&m.ctx, "head ", 5, "body", 4), 9);
    EXPECT_EQ(m.take(), "head body");
    char bytes[16];
    sock_pair s(200);
    net_hold hold = {bytes, sizeof bytes, 0};
    s.ctx.hold = &hold;
    EXPECT_EQ(net_write2(&s.ctx, "ab", 2, "cd", 2), 4);
    EXPECT_EQ(peer_has(s.peer), "") << "a hold keeps both";
    EXPECT_EQ(net_flush(&s.ctx), 4);
    EXPECT_EQ(peer_has(s.peer), "abcd");
    s.ctx.hold = nullptr;
}

TEST(NetCtxSocket, SecureContextGoesThroughItsOwnProcedures)
{
    sock_pair s(100);
    s.ctx.secure = 1;
    char buf[4];
    EXPECT_EQ(net_read(&s.ctx, buf, 4), -1);  // no procedure installed anywhere
    EXPECT_EQ(net_write(&s.ctx, "x", 1), -1);
    s.ctx.ssl_read = [](net_ctx *, void *b, int32_t n) { return (int32_t)(memset(b, 'S', (size_t)n), n); };
    s.ctx.ssl_write = [](net_ctx *, const void *, int32_t n) { return n - 1; };
    EXPECT_EQ(net_read(&s.ctx, buf, 4), 4);
    EXPECT_EQ(std::string(buf, 4), "SSSS");
    EXPECT_EQ(net_write(&s.ctx, "abc", 3), 2);
}

TEST(NetCtxSocket, StopEndsALineWaitingMidway)
{
    sock_pair s(50);
    s.send("half");
    std::thread t([&] {
        os_msleep(200);
        __atomic_store_n(&s.ctx.stop, 1, __ATOMIC_SEQ_CST);
    });
    char line[16];
    EXPECT_EQ(net_gets(&s.ctx, line, sizeof line), -1);
    t.join();
}

namespace {
// A loopback TCP connection: the accepted side in a context, the client raw.
struct tcp_pair : sock_pair {
    tcp_pair() : sock_pair(2000)
    {
        os_socket_exit((os_socket)ctx.handle);
        close_peer();
        ctx.handle = 0;
        os_ipaddr a = {};
        os_socket l = os_socket_init(OS_SOCKET_TCP, OS_FAMILY_IPV4);
        EXPECT_TRUE(os_ipaddr_set(&a, "127.0.0.1", 0, OS_FAMILY_IPV4));
        EXPECT_TRUE(os_socket_bind(l, &a) && os_socket_listen(l, 1) && os_socket_local(l, &a));
        peer = os_socket_init(OS_SOCKET_TCP, OS_FAMILY_IPV4);
        for (int i = 0; i < 100 && os_socket_connect(peer, &a) != 1; i++)
            os_socket_wait(peer, OS_SOCKET_WAIT_WRITE, 20);
        for (int i = 0; i < 100 && !ctx.handle; i++)
            if (os_socket_wait(l, OS_SOCKET_WAIT_READ, 20) > 0)
                ctx.handle = os_socket_accept(l, nullptr);
        os_socket_exit(l);
        ctx.type = NET_TYPE_TCP_CLIENT;
        EXPECT_NE(ctx.handle, 0);
    }
};
}  // namespace

TEST(NetCtxSocket, LoopbackCloseAndReset)
{
    {
        tcp_pair t;
        t.send("bye");
        t.close_peer();
        char buf[8];
        EXPECT_EQ(net_read(&t.ctx, buf, 8), 3);  // the bytes, then the orderly end
        EXPECT_TRUE(t.ctx.disconnected);
    }
    {
        tcp_pair t;
        t.send("ab");
        struct linger lg = {1, 0};
        ASSERT_EQ(setsockopt(t.peer - 1, SOL_SOCKET, SO_LINGER, &lg, sizeof lg), 0);
        std::thread c([&] {
            os_msleep(50);
            t.close_peer();  // an abortive close: the reader sees a reset
        });
        char buf[8];
        EXPECT_EQ(net_read(&t.ctx, buf, 8), -1);
        c.join();
        EXPECT_TRUE(t.ctx.disconnected);
    }
}

// The buffered line read: a whole batch comes in one read and its lines are
// cut out of the buffer, with the same line ends as net_gets.
TEST(NetCtxLineIn, BatchIsCutIntoLinesWithTheirEnds)
{
    sock_pair s(200);
    s.send(std::string("show info\r\n\npwd\0echo a\r\rb\n", 26));
    net_line_in in = {};
    char line[NET_LINE_SIZE];
    struct {
        int32_t len;
        const char *text;
        bool more;  // another complete line stays buffered
    } cases[] = {{9, "show info", true}, {1, "", true}, {3, "pwd", true}, {7, "echo ab", false}};
    for (const auto &c : cases) {
        EXPECT_EQ(net_gets_buf(&s.ctx, &in, line, 200), c.len) << c.text;
        EXPECT_STREQ(line, c.text);
        EXPECT_EQ(net_line_waiting(&in), c.more) << c.text;
    }
    EXPECT_EQ(net_gets_buf(&s.ctx, &in, line, 100), 0);  // nothing more within the wait
    EXPECT_FALSE(s.ctx.disconnected);
}

TEST(NetCtxLineIn, PartOfALineWaitsAcrossCallsForItsRest)
{
    sock_pair s(200);
    net_line_in in = {};
    char line[NET_LINE_SIZE];
    s.send("ech");
    EXPECT_EQ(net_gets_buf(&s.ctx, &in, line, 100), 0);
    EXPECT_FALSE(net_line_waiting(&in));
    std::thread t([&] {
        os_msleep(100);
        s.send("o x\n");
    });
    EXPECT_EQ(net_gets_buf(&s.ctx, &in, line, 5000), 6);
    t.join();
    EXPECT_STREQ(line, "echo x");
}

// The peer's close ends the input, not the connection: the last lines are
// still returned and replies to them can still be written.
TEST(NetCtxLineIn, PeersCloseEndsTheInputAfterItsLastLines)
{
    tcp_pair t;
    t.send("a\nb");
    t.close_peer();
    net_line_in in = {};
    char line[NET_LINE_SIZE];
    EXPECT_EQ(net_gets_buf(&t.ctx, &in, line, 2000), 1);
    EXPECT_STREQ(line, "a");
    EXPECT_EQ(net_gets_buf(&t.ctx, &in, line, 2000), 1);
    EXPECT_STREQ(line, "b");
    EXPECT_FALSE(t.ctx.disconnected);
    EXPECT_EQ(net_gets_buf(&t.ctx, &in, line, 2000), -1);
}

// Typed lines (the terminal): only a line feed ends one, and the line keeps
// it and its carriage returns.
TEST(NetCtxLineIn, TypedLinesKeepWhatWasTyped)
{
    mem_ctx m;
    m.put(std::string("a\r\nx\0y\n\nlast", 12));
    net_line_in in = {};
    in.typed = 1;
    char line[NET_LINE_SIZE];
    for (std::string want : {std::string("a\r\n"), std::string("x\0y\n", 4), std::string("\n")}) {
        int32_t n = net_gets_buf(&m.ctx, &in, line, 0);
        EXPECT_EQ(std::string(line, n > 0 ? (size_t)n : 0), want);
    }
    EXPECT_EQ(net_gets_buf(&m.ctx, &in, line, 0), 0);  // "last" waits for its line feed
}

TEST(NetCtxLineIn, OverLongLineFailsOrWhenTypedIsCutAndItsRestDropped)
{
    std::string input = "echo " + std::string(5000, 'x') + " tail\nnext\n";
    for (bool typed : {false, true}) {
        mem_ctx m;
        m.put(input);
        net_line_in in = {};
        in.typed = typed;
        char line[NET_LINE_SIZE];
        if (!typed) {
            EXPECT_EQ(net_gets_buf(&m.ctx, &in, line, 0), -1);
            continue;
        }
        EXPECT_EQ(net_gets_buf(&m.ctx, &in, line, 0), NET_LINE_SIZE - 1);
        EXPECT_EQ(std::string(line, 5), "echo ");
        EXPECT_EQ(net_gets_buf(&m.ctx, &in, line, 0), 5);  // the rest of the long line never comes as a line
        EXPECT_STREQ(line, "next\n");
        EXPECT_EQ(net_gets_buf(&m.ctx, &in, line, 0), 0);
    }
}

TEST(NetCtxLineIn, StopEndsAnUnlimitedWaitWithinASlice)
{
    sock_pair s(-1);
    s.send("half");
    std::thread t([&] {
        os_msleep(100);
        __atomic_store_n(&s.ctx.stop, 1, __ATOMIC_SEQ_CST);
    });
    net_line_in in = {};
    char line[NET_LINE_SIZE];
    int64_t start = os_mono_ms();
    EXPECT_EQ(net_gets_buf(&s.ctx, &in, line, -1), -1);
    t.join();
    EXPECT_LT(os_mono_ms() - start, 5000);
}

namespace {
// What the peer has received by now, without waiting.
std::string peer_has(os_socket peer)
{
    std::string out;
    char buf[4096];
    while (os_socket_wait(peer, OS_SOCKET_WAIT_READ, 0) > 0) {
        int32_t n = os_socket_recv(peer, buf, sizeof buf);
        if (n <= 0)
            break;
        out.append(buf, (size_t)n);
    }
    return out;
}
}  // namespace

// Held output leaves on the flush, in the order written; a text that does not
// fit makes room first, and one larger than the hold follows what was held.
TEST(NetCtxHold, WritesLeaveTogetherOnTheFlushInOrder)
{
    sock_pair s(1000);
    char bytes[8];
    net_hold hold = {bytes, sizeof bytes, 0};
    s.ctx.hold = &hold;
    EXPECT_EQ(net_write(&s.ctx, "ab\0", 3), 3);
    EXPECT_EQ(net_printf(&s.ctx, "%d", 42), 2);
    EXPECT_EQ(peer_has(s.peer), "");
    EXPECT_EQ(net_flush(&s.ctx), 5);
    EXPECT_EQ(net_flush(&s.ctx), 0);  // nothing held
    EXPECT_EQ(peer_has(s.peer), std::string("ab\0" "42", 5));

    EXPECT_EQ(net_write(&s.ctx, "12345", 5), 5);
    EXPECT_EQ(net_write(&s.ctx, "6789", 4), 4);  // does not fit: the first five go
    EXPECT_EQ(peer_has(s.peer), "12345");
    EXPECT_EQ(net_write(&s.ctx, "larger-than-8", 13), 13);
    EXPECT_EQ(peer_has(s.peer), "6789larger-than-8");
    EXPECT_EQ(net_write(&s.ctx, "end", 3), 3);
    EXPECT_EQ(net_close(&s.ctx), 0);  // the close sends what is held
    EXPECT_EQ(peer_has(s.peer), "end");
}

// A flush that cannot go out whole within the time-out marks the stream, so
// that no later byte follows the gap.
TEST(NetCtxHold, ShortFlushMarksTheStreamDisconnected)
{
    sock_pair s(100);
    std::vector<char> bytes(8 << 20, 'x');  // more than the socket pair buffers
    net_hold hold = {bytes.data(), (int32_t)bytes.size(), 0};
    s.ctx.hold = &hold;
    EXPECT_EQ(net_write(&s.ctx, bytes.data(), hold.size), hold.size);
    int32_t sent = net_flush(&s.ctx);
    EXPECT_GE(sent, 0);
    EXPECT_LT(sent, hold.size);
    EXPECT_TRUE(s.ctx.disconnected);
    EXPECT_EQ(net_write(&s.ctx, "y", 1), 1);  // held
    EXPECT_EQ(net_flush(&s.ctx), -1);
    s.ctx.hold = nullptr;
}
