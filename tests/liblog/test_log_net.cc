// The syslog output: priority names, the message text, URLs, and what a
// loopback receiver gets when it is there, gone, stalled or back.
#include "liblog/log_net.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <thread>
#include <string>
#include <vector>

#include "liblog/log2.h"
#include "liblog/log2_sink.h"
#include "liblog/log_syslog.h"
#include "log2_helpers.h"

namespace {

// A loopback socket on a free port: a bound UDP socket or a TCP listener.
struct receiver {
    int fd = -1;
    int conn = -1;  // the accepted TCP connection
    int port = 0;
    // port 0 picks a free one; a given port is taken again after an earlier receiver.
    explicit receiver(int type, int backlog = 4, int at = 0)
    {
        fd = socket(AF_INET, type | SOCK_CLOEXEC, 0);
        int on = 1;
        // Lets a later receiver bind the port of an earlier one while that one's closed
        // connections still linger in the kernel.
        setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        a.sin_port = htons((uint16_t)at);
        bind(fd, (sockaddr *)&a, sizeof a);
        socklen_t n = sizeof a;
        // With port 0 the kernel picks the port at bind, so the real number has to be read back.
        // The result of bind is not checked here; a test that asks for a given port compares port
        // with it afterwards.
        getsockname(fd, (sockaddr *)&a, &n);
        port = ntohs(a.sin_port);
        if (type == SOCK_STREAM)
            listen(fd, backlog);
    }
    ~receiver() { stop(); }
    void stop()
    {
        if (conn >= 0)
            close(conn);
        if (fd >= 0)
            close(fd);
        // Makes a second call harmless: the destructor runs stop() again after a test has called
        // it, and by then the old numbers may belong to other descriptors.
        fd = conn = -1;
    }
    static bool readable(int s, int ms)
    {
        // poll also returns 1 for a connection that was closed by its peer; recv then gives 0 and
        // take() returns "".
        pollfd p = {s, POLLIN, 0};
        return poll(&p, 1, ms) == 1;
    }
    // One datagram, or what the TCP connection holds (accepted on first use); "" after ms.
    std::string take(int ms = 2000)
    {
        int s = fd;
        int type = 0;
        socklen_t n = sizeof type;
        getsockopt(fd, SOL_SOCKET, SO_TYPE, &type, &n);
        if (type == SOCK_STREAM) {
            // Only one connection is accepted until stop(). The wait for it and the wait for data
            // each last up to ms, so a first TCP take may need twice that time.
            if (conn < 0 && readable(fd, ms))
                conn = accept(fd, nullptr, nullptr);
            s = conn;
        }
        char buf[4096];
        if (s < 0 || !readable(s, ms))
            return "";
        // A single recv: for UDP that is one message, but a TCP read may hold part of a message or
        // several, so tests that expect more than one line over TCP collect in a loop.
        ssize_t got = recv(s, buf, sizeof buf, 0);
        return got > 0 ? std::string(buf, (size_t)got) : "";
    }
    std::string url(const char *scheme) const { return std::string(scheme) + "://127.0.0.1:" + std::to_string(port); }
};

// text as a pattern that matches it literally.
std::string literal(const std::string &text)
{
    std::string out;
    for (char ch : text) {
        if (strchr("[](){}.*+?^$|\\", ch))
            out += '\\';
        out += ch;
    }
    return out;
}

// The pattern for everything before the line's text. The day is padded with a space, as in "Nov
// 4", hence the class that starts with one. The default pid is evaluated at each call, in the
// calling process; for a message of a forked child the parent must pass the child's pid.
std::string header_re(int priority, const char *tag, pid_t pid = getpid())
{
    return "<" + std::to_string(priority) + ">[A-Z][a-z]{2} [ 1-3][0-9] [0-2][0-9]:[0-5][0-9]:[0-6][0-9] " +
           literal(syslog_host_name()) + " " + literal(tag) + "\\[" + std::to_string(pid) + "\\]: ";
}

// The whole of text matches pattern.
bool matches(const std::string &text, const std::string &pattern) { return log2_match(text, "^" + pattern + "$"); }

// The sender is given the address of flags, so both live in the fixture: init runs once both
// members exist, and close runs before either is gone.
struct LogNet : testing::Test {
    log_net r;
    uint32_t flags = LOG_F_TIME | LOG_F_TID | LOG_F_FUNC;
    LogNet() { log_net_init(&r, &flags); }
    ~LogNet() override { log_net_close(&r); }
    // Passes on the result of the write: the size of the message when it was sent or queued, 0
    // when no output is configured, -1 when the line could not be delivered.
    int32_t line(const std::string &text, uint32_t level = LOG2_INFO)
    {
        return log_net_write(&r, level, "net", text.data(), (int32_t)text.size());
    }
};

}  // namespace

TEST(SyslogName, PriorityOfNames)
{
    // A priority is facility * 8 + severity: local7.err is 23 * 8 + 3 = 187. A severity alone
    // falls under user, so "err" is 8 + 3 = 11 and "5" is 13. A numeric facility is already
    // multiplied, so "128.3" is 131. Case does not matter, and "none" adds nothing to the
    // facility.
    const struct {
        const char *name;
        int32_t priority;
    } cases[] = {
        {"user.debug", 15}, {"LOCAL7.Err", 187}, {"kern.emerg", 0},    {"auth.warning", 36},
        {"err", 11},        {"5", 13},           {"128.3", 131},       {"mark.none", 192},
        {"bogus.info", -1}, {"user.bogus", -1},  {"99", -1},           {"user.", -1},
        {"12x", -1},        {"", -1},
    };
    testing::internal::CaptureStderr();
    for (const auto &c : cases)
        EXPECT_EQ(syslog_priority(c.name), c.priority) << c.name;
    std::string err = testing::internal::GetCapturedStderr();
    // The message repeats the whole name as given, not just the half that was unknown.
    EXPECT_NE(err.find("unknown facility name: bogus.info\n"), std::string::npos) << err;
    EXPECT_NE(err.find("unknown priority name: user.bogus\n"), std::string::npos) << err;
}

TEST(SyslogName, SeverityOfLevelIsMaskedAndClamped)
{
    // Bits from 0x100 up are ignored and what remains is limited to 7: 0x202 counts as 2, "crit",
    // while 0x108 leaves 8 and so becomes "debug".
    const struct {
        uint32_t level;
        const char *name;
    } cases[] = {{0, "panic"}, {2, "crit"}, {3, "error"}, {5, "notice"}, {7, "debug"},
                 {8, "debug"}, {9, "debug"}, {255, "debug"}, {0x202, "crit"}, {0x108, "debug"}};
    for (const auto &c : cases)
        EXPECT_STREQ(syslog_severity_name(c.level), c.name) << c.level;
}

TEST(SyslogFormat, TimePieceLeftOutWithinTheText)
{
    // The flags alone tell how many characters to leave out, 9 for "12:00:01 " and 13 for
    // "12:00:01.123 "; without a time flag the text stays whole. The header already carries the
    // time.
    const struct {
        uint32_t flags;
        const char *line;
        const char *body;
    } cases[] = {
        {LOG_F_TIME | LOG_F_TID, "12:00:01 [7] m\n", "[7] m\n"},
        {LOG_F_TIME_MS, "12:00:01.123 m\n", "m\n"},
        {LOG_F_TIME | LOG_F_TIME_MS, "12:00:01 m\n", "m\n"},  // the seconds form wins
        {LOG_F_TID, "[7] m\n", "[7] m\n"},
        {LOG_F_TIME_MS, "12:00\n", ""},  // shorter than the piece: nothing past its end is read
    };
    for (const auto &c : cases) {
        char out[SYSLOG_MSG_SIZE];
        uint32_t n = syslog_format(out, 14, c.flags, "net", c.line, (uint32_t)strlen(c.line), false);
        // The returned size does not count the terminator, which is written all the same.
        EXPECT_EQ(n, strlen(out));
        EXPECT_TRUE(matches(out, header_re(14, "net") + literal(c.body))) << out;
    }
}

TEST(SyslogFormat, StreamMessagesEndWithOneLineFeed)
{
    // Longer than a message may be, and without a line feed. Over a stream the cut must still
    // leave room for one, since it is what separates the messages there.
    std::string long_line(2000, 'x');
    const struct {
        std::string line;
        bool stream;
        std::string tail;
    } cases[] = {
        {"a\n", true, ": a\n"},
        {"a", true, ": a\n"},
        {"a", false, ": a"},
        {long_line, true, std::string(799, 'x') + "x\n"},
        {long_line, false, std::string(800, 'x')},
    };
    for (const auto &c : cases) {
        char out[SYSLOG_MSG_SIZE];
        uint32_t n = syslog_format(out, 14, 0, "", c.line.data(), (uint32_t)c.line.size(), c.stream);
        std::string msg(out, n);
        EXPECT_EQ(msg.substr(msg.size() - c.tail.size()), c.tail);
        // An empty tag is replaced, so that the header keeps its shape.
        EXPECT_NE(msg.find(" <someone>["), std::string::npos) << msg;
    }
}

// The header carries the line's own second, not the clock's at sending: a
// line made just before a second boundary keeps its second.
TEST(LogNetFormat, HeaderTimeIsTheLinesOwnTime)
{
    for (time_t when : {(time_t)1700000000, (time_t)1700000059, (time_t)946684799}) {
        tm t;
        localtime_r(&when, &t);
        char want[32];
        strftime(want, sizeof want, "%b %e %H:%M:%S", &t);
        char out[SYSLOG_MSG_SIZE];
        uint32_t n = syslog_format(out, 14, 0, "net", "x\n", 2, false, when);
        // "<14>" takes 4 characters and the time after it 15, as in "Nov 14 22:13:20".
        EXPECT_EQ(std::string(out, n).substr(4, 15), want) << when;
    }
}

TEST_F(LogNet, UrlsGiveHostPortAndTransport)
{
    // Brackets are taken off an IPv6 host; user, password, path and query are skipped. A missing
    // port is stored as 0, and 70000 is refused as above 65535.
    const struct {
        const char *url;
        int32_t result;
        const char *host;
        int32_t port;
        int32_t transport;
    } cases[] = {
        {"udp://127.0.0.1:514", 0, "127.0.0.1", 514, SYSLOG_UDP},
        {"tcp://[::1]:601/x", 0, "::1", 601, SYSLOG_TCP},
        {"tcp://loghost", 0, "loghost", 0, SYSLOG_TCP},
        {"TCP://h:1", 0, "h", 1, SYSLOG_UDP},  // only "tcp" itself means TCP
        {"syslog://u:p@h:9?q", 0, "h", 9, SYSLOG_UDP},
        {"udp://:514", -1, "", 0, 0},
        {"udp://h:70000", -1, "", 0, 0},
        {"udp://[::1", -1, "", 0, 0},
        {"127.0.0.1:514", -1, "", 0, 0},
    };
    for (const auto &c : cases) {
        ASSERT_EQ(log_net_open(&r, c.url), c.result) << c.url;
        // A good URL leaves the output idle, not connected: the connection is made when a line is
        // written. A bad one turns it off, even though the URL before it was good.
        EXPECT_EQ(r.state, c.result == 0 ? LOG_NET_IDLE : LOG_NET_OFF) << c.url;
        if (c.result != 0)
            continue;
        EXPECT_STREQ(r.host, c.host);
        EXPECT_EQ(r.port, c.port);
        EXPECT_EQ(r.transport, c.transport);
        EXPECT_STREQ(r.url, c.url);
    }
    // The last URL of the table was refused, so the output is off here; a line is then passed over
    // with 0, which is not the -1 of a failure.
    EXPECT_EQ(line("not configured\n"), 0);
}

TEST_F(LogNet, LinesReachUdpAndTcpReceivers)
{
    for (int type : {SOCK_DGRAM, SOCK_STREAM}) {
        receiver rx(type);
        ASSERT_EQ(log_net_open(&r, rx.url(type == SOCK_STREAM ? "tcp" : "udp").c_str()), 0);
        // The priorities are those of facility user, 8 + level. Level 8 is limited to severity 7
        // first, which gives 15.
        const struct {
            uint32_t level;
            int priority;
        } levels[] = {{8, 15}, {6, 14}, {4, 12}, {3, 11}, {2, 10}};
        for (const auto &l : levels) {
            std::string body = "[1] fn(): level " + std::to_string(l.level) + "\n";
            std::string text = "12:00:00 " + body;
            int32_t sent = line(text, l.level);
            std::string got = rx.take();
            // The result counts the whole message with its header, not just the text that was
            // handed in.
            EXPECT_EQ(sent, (int32_t)got.size());
            EXPECT_TRUE(matches(got, header_re(l.priority, "net") + literal(body))) << got;
        }
        EXPECT_EQ(r.state, LOG_NET_CONNECTED);
    }
}

TEST_F(LogNet, TcpReceiverRestartedGetsTheNextLineOnce)
{
    receiver first(SOCK_STREAM);
    int port = first.port;
    ASSERT_EQ(log_net_open(&r, first.url("tcp").c_str()), 0);
    ASSERT_GT(line("12:00:00 one\n"), 0);
    ASSERT_NE(first.take().find(": one\n"), std::string::npos);
    // Closes the listener and the accepted connection, so the sender still holds a connection
    // whose other end is gone when it writes the next line.
    first.stop();
    receiver second(SOCK_STREAM, 4, port);
    // Another process may have taken the port in between; the test would then wait at the wrong
    // place, so it stops here.
    ASSERT_EQ(second.port, port);
    testing::internal::CaptureStderr();
    EXPECT_GT(line("12:00:00 two\n"), 0);
    EXPECT_GT(line("12:00:00 three\n"), 0);
    std::string got;
    // The two lines may arrive in one read or in several, as TCP keeps no message borders.
    for (int i = 0; i < 10 && got.find("three") == std::string::npos; i++)
        got += second.take(500);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    // The pattern spans all that was received, so a line lost with the old connection or sent
    // twice would fail it. The empty stderr shows that the restart was not reported as an outage.
    EXPECT_TRUE(matches(got, header_re(14, "net") + "two\n" + header_re(14, "net") + "three\n")) << got;
}

// Over TCP the lines logged while the receiver is away wait in the queue
// and reach it in order, each once, when it is back.
TEST_F(LogNet, TcpLinesWaitForTheReceiverAndArriveInOrderOnce)
{
    // The port comes from a listener that is closed at the end of the block: connects to it are
    // refused until another receiver binds it.
    int port;
    {
        receiver gone(SOCK_STREAM);
        port = gone.port;
    }
    ASSERT_EQ(log_net_open(&r, ("tcp://127.0.0.1:" + std::to_string(port)).c_str()), 0);
    testing::internal::CaptureStderr();
    // A result above 0 with nobody listening means that the line was queued, so nothing may count
    // as dropped.
    for (const char *text : {"12:00:00 one\n", "12:00:00 two\n", "12:00:00 three\n"})
        EXPECT_GT(line(text), 0) << text;
    EXPECT_EQ(r.dropped, 0u);
    receiver back(SOCK_STREAM, 4, port);
    ASSERT_EQ(back.port, port);
    // The time is in milliseconds of the monotonic clock, where 1 is long past. The next line
    // therefore tries to connect at once, and the test need not sleep.
    r.down_until_ms = 1;  // the rest is over
    EXPECT_GT(line("12:00:00 four\n"), 0);
    std::string got;
    for (int i = 0; i < 20 && got.find("four") == std::string::npos; i++) {
        got += back.take(250);
        line("12:00:00 more\n");  // a connect still under way completes with a later line
    }
    std::string err = testing::internal::GetCapturedStderr();
    // The first and the last find agree when the message came once, but also when it never came;
    // the check after this one rules that out.
    EXPECT_EQ(err.find("receiver unreachable"), err.rfind("receiver unreachable")) << err;
    EXPECT_NE(err.find("receiver unreachable"), std::string::npos) << err;
    std::string h = header_re(14, "net");
    // Open at the end, because any number of "more" lines may follow "four".
    EXPECT_TRUE(log2_match(got, "^" + h + "one\n" + h + "two\n" + h + "three\n" + h + "four\n")) << got;
    EXPECT_EQ(got.find("one", got.find("one") + 1), std::string::npos) << got;
}

// The rest grows with every failure in a row: 100 ms, 200 ms ... up to 5 s.
TEST_F(LogNet, RestsGrowFromAShortOneAndStartShortAgainOnceBack)
{
    int port;
    {
        receiver gone(SOCK_STREAM);
        port = gone.port;
    }
    ASSERT_EQ(log_net_open(&r, ("tcp://127.0.0.1:" + std::to_string(port)).c_str()), 0);
    testing::internal::CaptureStderr();
    // Each failure doubles the rest, and 2 * 3200 = 6400 is cut to the limit of 5000, which then
    // stays.
    const int32_t rests[] = {100, 200, 400, 800, 1600, 3200, 5000, 5000};
    for (int32_t rest : rests) {
        r.down_until_ms = 1;  // the previous rest is over
        timespec ts;
        // The same clock as down_until_ms, so that the two can be subtracted.
        clock_gettime(CLOCK_MONOTONIC, &ts);
        int64_t before = (int64_t)ts.tv_sec * 1000 + ts.tv_nsec / 1000000;
        EXPECT_GT(line("12:00:00 kept\n"), 0);  // queued
        EXPECT_GE(r.down_until_ms - before, rest) << rest;
        // The rest starts after the failed attempt, while before was read ahead of it; the 2000 ms
        // leave room for that attempt.
        EXPECT_LE(r.down_until_ms - before, rest + 2000) << rest;
    }
    testing::internal::GetCapturedStderr();
    receiver rx(SOCK_DGRAM);
    ASSERT_EQ(log_net_open(&r, rx.url("udp").c_str()), 0);
    // Set after the open, so that it is the delivered line that must bring the rest back to its
    // short start.
    r.retry_ms = LOG_NET_RETRY_MAX_MS;
    testing::internal::CaptureStderr();
    EXPECT_GT(line("12:00:00 back\n"), 0);
    testing::internal::GetCapturedStderr();
    EXPECT_EQ(r.retry_ms, LOG_NET_RETRY_MS);
}

TEST_F(LogNet, ReceiverBackAfterTheRestGetsTheLine)
{
    receiver rx(SOCK_DGRAM);
    ASSERT_EQ(log_net_open(&r, rx.url("udp").c_str()), 0);
    // These fields are set after log_net_open and imitate an outage that cost three lines. The
    // next line must go out, report the count once and set it back to 0.
    r.retry_ms = 100;
    r.down_until_ms = 1;  // as after a failure whose rest is over
    r.dropped = 3;
    testing::internal::CaptureStderr();
    EXPECT_GT(line("12:00:00 back\n"), 0);
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "syslog " + std::string(r.url) + ": 3 lines dropped while the receiver was unreachable\n");
    EXPECT_NE(rx.take().find(": back\n"), std::string::npos);
    EXPECT_EQ(r.dropped, 0u);
}

TEST_F(LogNet, UnresolvableHostIsPrintedAndTriedAgainAfterTheRest)
{
    // Names under .invalid are reserved and do not resolve. Opening succeeds all the same, because
    // the name is looked up only when a line is written.
    ASSERT_EQ(log_net_open(&r, "udp://nothere.invalid:514"), 0);
    r.retry_ms = 50;
    testing::internal::CaptureStderr();
    EXPECT_EQ(line("12:00:00 a\n"), -1);
    // Longer than the rest of 50 ms. Without the wait, the second line would fall into the rest
    // and no second lookup would be printed.
    std::this_thread::sleep_for(std::chrono::milliseconds(80));
    EXPECT_EQ(line("12:00:00 b\n"), -1);
    std::string err = testing::internal::GetCapturedStderr();
    size_t first = err.find("failed to resolve name nothere.invalid port 514\n");
    ASSERT_NE(first, std::string::npos) << err;
    EXPECT_NE(err.find("failed to resolve name nothere.invalid port 514\n", first + 1), std::string::npos) << err;
    EXPECT_NE(err.find("getaddrinfo: "), std::string::npos) << err;
}

TEST_F(LogNet, StalledTcpReceiverHoldsNoLineLongerThanTheTimeOuts)
{
    // The kernel completes the connection and buffers data although nobody accepts it, so the
    // first lines succeed; failures start once the buffers are full.
    receiver rx(SOCK_STREAM, 1);  // never accepted, never read
    ASSERT_EQ(log_net_open(&r, rx.url("tcp").c_str()), 0);
    std::string text = "12:00:00 " + std::string(700, 'x') + "\n";
    testing::internal::CaptureStderr();
    double longest = 0;
    int failed = 0;
    // The upper limit only keeps the test finite. Three failures are asked for, so that the sends
    // after the first failure are timed too.
    for (int i = 0; i < 200000 && failed < 3; i++) {
        auto t0 = std::chrono::steady_clock::now();
        failed += line(text) < 0;
        longest = std::max(longest, std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count());
    }
    testing::internal::GetCapturedStderr();
    EXPECT_EQ(failed, 3);
    // A send, a connect and a resend, each bounded by about a second.
    EXPECT_LT(longest, 6.0);
}

namespace {

// A context whose only output is syslog to rx, with the prefix "time|tid|func".
struct syslog_ctx {
    // log_net_register comes before the URL is set, so that reopen() really opens the output and
    // its result says whether that worked. Setting the URL again with reopen() replaces an output
    // that is already open.
    log2_ctx *c = log2_test_ctx();
    std::string url;
    explicit syslog_ctx(const receiver &rx) : url(rx.url("udp"))
    {
        log2_ioctl(c, LOG2_IOC_TERM_ON, (void *)(intptr_t)0, 0);
        log2_ioctl(c, LOG2_IOC_FLAGS_TEXT, (void *)"time|tid|func", 0);
        log_net_register();
        // EXPECT and not ASSERT, as a fatal gtest assertion cannot be used in a constructor.
        EXPECT_EQ(reopen(), 0);
        log2_ioctl(c, LOG2_IOC_SYSLOG_ON, (void *)(intptr_t)1, 0);
    }
    ~syslog_ctx()
    {
        log2_exit(c);
        log2_sinks_unregister();
    }
    int32_t reopen() { return log2_ioctl(c, LOG2_IOC_SYSLOG, (void *)url.c_str(), 0); }
};

}  // namespace

TEST(LogNetHooks, ContextLinesGoOutWithoutTheirTimePiece)
{
    receiver rx(SOCK_DGRAM);
    syslog_ctx s(rx);
    // The text has no line feed, yet the message ends with one. The prefix "time|tid|func" shows
    // up without its time, and the priority is 8 + 2 = 10.
    log2_print(s.c, LOG2_CRIT | LOG_NOEXIT, "net", "f.cc", 1, "fn", "still here %d", 7);
    std::string got = rx.take();
    EXPECT_TRUE(matches(got, header_re(10, "net") + R"(\[[0-9]+\] fn\(\): still here 7\n)")) << got;
}

// Threads send side by side while the output is opened again and again:
// every message arrives whole, and each thread's in the order it logged them.
TEST(LogNetConcurrency, ThreadsLinesArriveWholeAndInOrderWhileTheOutputIsReopened)
{
    receiver rx(SOCK_DGRAM);
    // Asks for 4 MiB so that bursts of the writers find room. The kernel may grant less and UDP
    // may lose messages, so the checks below accept gaps.
    int big = 4 << 20;
    setsockopt(rx.fd, SOL_SOCKET, SO_RCVBUF, &big, sizeof big);
    syslog_ctx s(rx);
    constexpr int k_writers = 4, k_lines = 300;
    std::atomic<int> running{k_writers};
    std::vector<std::string> got;
    std::thread drain([&] {
        // Ends after three empty waits of 100 ms in a row with all writers done. An empty wait
        // while one still runs sets the count back to 0, so a pause does not end it early.
        for (int quiet = 0; quiet < 3;) {
            std::string m = rx.take(100);
            quiet = m.empty() && running == 0 ? quiet + 1 : 0;
            if (!m.empty())
                got.push_back(m);
        }
    });
    std::vector<std::thread> writers;
    for (int w = 0; w < k_writers; w++)
        writers.emplace_back([&, w] {
            for (int n = 0; n < k_lines; n++)
                log2_print(s.c, LOG2_INFO, "net", "f.cc", 1, "fn", "w%d n%d %s\n", w, n,
                           std::string(10 + n % 40, 'x').c_str());
            running--;
        });
    // Runs for as long as the writers do, so that reopening and sending overlap; the limit on i
    // keeps it finite.
    for (int i = 0; running > 0 && i < 5000; i++) {
        EXPECT_EQ(s.reopen(), 0);
        usleep(200);
    }
    for (auto &t : writers)
        t.join();
    drain.join();
    const std::string whole = header_re(14, "net") + R"(\[[0-9]+\] fn\(\): w[0-9] n[0-9]+ x+\n)";
    int last[k_writers] = {-1, -1, -1, -1};
    for (const std::string &m : got) {
        ASSERT_TRUE(matches(m, whole)) << m;
        int w = 0, n = 0;
        // The pattern above has just matched, so "): w" is there and strstr cannot return null.
        ASSERT_EQ(sscanf(strstr(m.c_str(), "): w"), "): w%d n%d", &w, &n), 2) << m;
        // Strictly greater: a lost message is allowed, but one that comes twice or out of order
        // fails.
        EXPECT_GT(n, last[w]) << m;
        last[w] = n;
    }
    // Without this, a run in which nothing arrived would pass, since the loop above would have
    // nothing to check.
    for (int w = 0; w < k_writers; w++)
        EXPECT_GE(last[w], 0) << "nothing arrived from writer " << w;
}

// Forks taken while other threads send: each child finds the output free
// (no sender of the parent is caught halfway) and sends its own line. The
// forks start once each thread has logged: a thread making its first line
// reads the time zone under the C library's lock, which a child forked
// meanwhile would wait for forever.
TEST(LogNetConcurrency, ChildrenForkedWhileThreadsSendCanSend)
{
    receiver rx(SOCK_DGRAM);
    syslog_ctx s(rx);
    std::atomic<bool> stop{false};
    std::atomic<int> started{0};
    std::vector<std::thread> writers;
    for (int w = 0; w < 2; w++)
        writers.emplace_back([&] {
            log2_print(s.c, LOG2_INFO, "net", "f.cc", 1, "fn", "parent\n");
            // Counted only after the first line is done, which is what the wait before the forks
            // relies on.
            started++;
            while (!stop)
                log2_print(s.c, LOG2_INFO, "net", "f.cc", 1, "fn", "parent\n");
        });
    for (int i = 0; i < 1000 && started < 2; i++)
        usleep(1000);
    for (int i = 0; i < 10; i++) {
        pid_t pid = fork();
        if (pid == 0) {
            alarm(10);  // a guard left taken would hold the child forever
            log2_print(s.c, LOG2_INFO, "net", "f.cc", 1, "fn", "child\n");
            // Leaves without running destructors: the child has copies of the std::thread objects
            // but not the threads, so it must not go through the end of the test.
            _exit(0);
        }
        ASSERT_GT(pid, 0);
        int status = 0;
        ASSERT_EQ(waitpid(pid, &status, 0), pid);
        // A child that hangs is ended by its alarm, and WIFEXITED is then false. Status 0 shows
        // that its log call returned.
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "child status " << status;
    }
    stop = true;
    for (auto &t : writers)
        t.join();
}

// The header carries the process id of the process that logs: a forked
// child's lines carry its own.
TEST(LogNetHooks, ForkedChildSendsUnderItsOwnProcessId)
{
    receiver rx(SOCK_DGRAM);
    syslog_ctx s(rx);
    log2_print(s.c, LOG2_INFO, "net", "f.cc", 1, "fn", "parent\n");
    // Takes the parent's message out of the socket, so that the next one read is the child's. The
    // parent's line also puts the output to use before the fork, so a process id remembered from
    // then would show up in the child's header.
    std::string got = rx.take();
    EXPECT_TRUE(matches(got, header_re(14, "net") + R"(\[[0-9]+\] fn\(\): parent\n)")) << got;
    pid_t pid = fork();
    if (pid == 0) {
        alarm(10);
        log2_print(s.c, LOG2_INFO, "net", "f.cc", 1, "fn", "child\n");
        _exit(0);
    }
    ASSERT_GT(pid, 0);
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    // The child has ended by now, but its datagram waits in the receiver's socket. Its pid is
    // passed to the pattern because getpid() here gives the parent's.
    got = rx.take();
    EXPECT_TRUE(matches(got, header_re(14, "net", pid) + R"(\[[0-9]+\] fn\(\): child\n)")) << got;
}
