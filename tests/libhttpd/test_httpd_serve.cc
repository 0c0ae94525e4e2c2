// A real HTTP server on a loopback port of its own, with curl as the client:
// the reply head, error pages, login, path cleaning, query variables,
// templates, refused requests, the head deadline and the admission caps.
#include <gtest/gtest.h>
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "eventually.h"
#include "httpd_test_text.h"
#include "libhttpd/httpd_conn.h"
#include "libhttpd/httpd_guard.h"
#include "libhttpd/httpd_output.h"
#include "libhttpd/httpd_serve.h"
#include "libhttpd/httpd_server.h"
#include "libhttpd/httpd_var.h"
#include "libnet/sock_cli.h"
#include "libnet/sock_server.h"
#include "libpal/os/os_thread.h"
#include "temp_dir.h"

namespace {

using std::chrono::milliseconds;
using clock_type = std::chrono::steady_clock;

// Runs a shell command and returns what it printed. The exit status is not looked at, so a command
// that fails shows up as an empty or unexpected text in the comparison of the test.
std::string run(const std::string &cmd)
{
    std::string out;
    FILE *p = popen(cmd.c_str(), "r");
    if (!p)
        return out;
    char buf[4096];
    for (size_t n; (n = fread(buf, 1, sizeof buf, p)) > 0;)
        out.append(buf, n);
    pclose(p);
    return out;
}

void hello(httpd_server *, httpd_conn *conn)
{
    // httpdWriteText sends the whole body at once, so this reply carries a Content-Length, 6 for
    // "hello\n".
    httpdWriteText(conn, "hello\n");
}

void echo_path(httpd_server *, httpd_conn *conn)
{
    httpdWriteFormat(conn, "path=%s", conn->path);
}

void dump_vars(httpd_server *, httpd_conn *conn)
{
    for (httpd_var *v = conn->vars; v; v = v->next)
        httpdWriteFormat(conn, "%s=[%s];", v->name, v->value);
}

void secret(httpd_server *, httpd_conn *conn)
{
    // On 0 the 401 reply is already on its way, and writing more would add to its body.
    if (!httpdRequireLogin(conn, "tolmi"))
        return;
    httpdWriteFormat(conn, "user=%s password=%s", conn->user, conn->password);
}

// What the pool tests' handlers saw: the thread of each request, and how
// many are inside "hold" now; "hold" waits until released (5 s at most).
struct pool_probe {
    // Guards the fields below; handlers run on the server's threads while the test reads and
    // changes them on its own.
    std::mutex lock;
    std::condition_variable changed;
    std::vector<uint32_t> tids;
    std::vector<std::string> names;
    int32_t held = 0;
    bool release = false;
};
// It is global because the handlers are plain functions without a user pointer. SetUp clears it,
// since it outlives the single test.
pool_probe g_probe;

void note_thread(httpd_server *, httpd_conn *conn)
{
    {
        // The block ends before the reply is written, so the lock is not held during network
        // output.
        std::lock_guard<std::mutex> hold(g_probe.lock);
        g_probe.tids.push_back(os_thread_id());
        g_probe.names.push_back(os_thread_name_ref());
    }
    httpdWriteText(conn, "noted\n");
}

void hold_until_released(httpd_server *, httpd_conn *conn)
{
    std::unique_lock<std::mutex> hold(g_probe.lock);
    g_probe.held++;
    g_probe.changed.notify_all();
    // The lock is given up while waiting, which lets several requests be inside together. The
    // condition is tested before the first wait too, so a release that came earlier is not missed.
    g_probe.changed.wait_for(hold, std::chrono::seconds(5), [] { return g_probe.release; });
    g_probe.held--;
    // Unlocks before the write, so that the other released handlers need not wait for this client.
    hold.unlock();
    httpdWriteText(conn, "released\n");
}

// Sends the head, then waits for a byte the client never sends (10 s).
void wait_for_client(httpd_server *, httpd_conn *conn)
{
    httpdWriteStr(conn, "begin\n");
    char c;
    // The wait is made far longer than the grace used by the stop test, so an early end of the
    // read can only come from the stop. The handler then still writes "end", which shows that it
    // was allowed to finish.
    conn->net.timeout = 10000;
    net_read(&conn->net, &c, 1);
    httpdWriteStr(conn, "end\n");
}

// A raw client from a chosen loopback source address.
os_socket raw_client(const char *source, uint16_t port)
{
    // The socket is closed on exec because run() starts curl as a child process. A child that
    // inherited it would keep the connection open after the test closed its own copy.
    int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return 0;
    sockaddr_in a{};
    a.sin_family = AF_INET;
    inet_pton(AF_INET, source, &a.sin_addr);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(port);
    inet_pton(AF_INET, "127.0.0.1", &to.sin_addr);
    // Binding before connecting sets the source address the server sees, which is what the limits
    // per client count. The port in it is left at 0, so the system picks one.
    if (bind(fd, (sockaddr *)&a, sizeof a) != 0 || connect(fd, (sockaddr *)&to, sizeof to) != 0) {
        close(fd);
        return 0;
    }
    timeval tv{5, 0};
    setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    // Returns the descriptor plus one, so that 0 can mean failure; users subtract one again before
    // a system call.
    return fd + 1;
}

// Everything the server sends until it closes (5 s at most per read).
std::string read_all(os_socket s)
{
    std::string out;
    char buf[4096];
    // The loop ends on a close by the server, but also on a timeout or a reset; what arrived
    // before that is still returned.
    for (ssize_t n; (n = recv(s - 1, buf, sizeof buf, 0)) > 0;)
        out.append(buf, (size_t)n);
    return out;
}

// Keeps heads incomplete but alive: one more byte to each socket every
// 300 ms, well inside the connection's wait for its next byte.
class trickler {
public:
    // Sends the beginning of a head, 19 + 2 + 8 = 29 bytes, without the empty line that would
    // finish it. A failed socket is stored as 0 too, so that an index matches the order of the
    // calls.
    void add(os_socket s)
    {
        std::lock_guard<std::mutex> hold(lock_);
        if (s)
            send(s - 1, "GET /hello HTTP/1.1\r\nX-Slow: ", 29, MSG_NOSIGNAL);
        socks_.push_back(s);
    }
    os_socket operator[](size_t i)
    {
        std::lock_guard<std::mutex> hold(lock_);
        return socks_[i];
    }
    // Takes the socket out of the trickling and hands it to the caller, who has to close it. The
    // slot is set to 0 and not erased, so the other indexes stay valid.
    void forget(size_t i)
    {
        std::lock_guard<std::mutex> hold(lock_);
        socks_[i] = 0;
    }
    ~trickler()
    {
        // The thread is stopped and joined before the sockets are closed, so it cannot send to a
        // descriptor that has been closed or given out again.
        stop_ = true;
        thread_.join();
        for (os_socket s : socks_)
            if (s)
                close(s - 1);
    }

private:
    std::mutex lock_;
    std::vector<os_socket> socks_;
    std::atomic<bool> stop_{false};
    // This member is declared last because members are initialized in order: the thread starts at
    // once and uses the lock, the list and the flag.
    std::thread thread_{[this] {
        while (!stop_.load()) {
            {
                // The lock is held while sending but not while sleeping, so add() and forget()
                // wait for one round at most. After forget() returns, no further byte goes to that
                // socket.
                std::lock_guard<std::mutex> hold(lock_);
                for (os_socket s : socks_)
                    if (s)
                        send(s - 1, "z", 1, MSG_NOSIGNAL);
            }
            std::this_thread::sleep_for(milliseconds(300));
        }
    }};
};

// A server with its handlers registered but not yet listening. A test first sets limits, access
// list or hooks, then calls start(), so the first connection already meets them.
class HttpdServeConcurrency : public ::testing::Test {
protected:
    httpd_server *srv = nullptr;
    sock_server *tcp = nullptr;
    uint16_t port = 0;
    FILE *errors = tmpfile();

    void SetUp() override
    {
        ASSERT_EQ(sock_env_init(), 0);
        srv = httpdServerNew();
        ASSERT_NE(srv, nullptr);
        httpdSetErrorLogFile(srv, errors);
        ASSERT_EQ(httpdAddProcEntry(srv, "/", "hello", 0, nullptr, hello), 0);
        ASSERT_EQ(httpdAddProcEntry(srv, "/", "vars", 0, nullptr, dump_vars), 0);
        ASSERT_EQ(httpdAddProcEntry(srv, "/", "secret", 0, nullptr, secret), 0);
        ASSERT_EQ(httpdAddProcEntry(srv, "/a/b", "d", 0, nullptr, echo_path), 0);
        ASSERT_EQ(httpdAddProcEntry(srv, "/", "x", 0, nullptr, echo_path), 0);
        ASSERT_EQ(httpdAddTextEntry(srv, "/", "page", 0, nullptr, "<title>$title</title>$none"), 0);
        ASSERT_EQ(httpdAddProcEntry(srv, "/", "note", 0, nullptr, note_thread), 0);
        ASSERT_EQ(httpdAddProcEntry(srv, "/", "hold", 0, nullptr, hold_until_released), 0);
        ASSERT_EQ(httpdAddProcEntry(srv, "/", "wait", 0, nullptr, wait_for_client), 0);
        // Resets what an earlier test left behind; a release flag that was still true would let
        // "hold" return at once.
        std::lock_guard<std::mutex> hold(g_probe.lock);
        g_probe.tids.clear();
        g_probe.names.clear();
        g_probe.held = 0;
        g_probe.release = false;
    }
    void start()
    {
        sock_tcp_server_param p{};
        p.name = "httpd_test";
        p.backlog = 128;
        p.accept = httpdAcceptConnection;
        p.user_data = srv;
        // Port 0 lets the system choose a free port, which is read back from p.bound_port, so
        // tests running side by side do not collide. The accept callback gets the HTTP server
        // through user_data.
        tcp = sock_tcp_server_init("127.0.0.1", 0, &p);
        ASSERT_NE(tcp, nullptr);
        port = p.bound_port;
    }
    void TearDown() override
    {
        {
            // Handlers still waiting in "hold" are let go first, otherwise they would delay the
            // end. Then the listener stops, the live connections run out, and only after that is
            // the server they use freed.
            std::lock_guard<std::mutex> hold(g_probe.lock);
            g_probe.release = true;
            g_probe.changed.notify_all();
        }
        sock_server_exit(tcp);
        EXPECT_TRUE(eventually([this] { return httpdLiveCount(srv) == 0; }, milliseconds(5000)));
        httpdServerFree(srv);
        sock_env_exit();
        fclose(errors);
    }
    std::string url(const std::string &target) { return "http://127.0.0.1:" + std::to_string(port) + target; }
    std::string curl(const std::string &args)
    {
        // The reply head is printed with the body, in the form status_line and body_of expect. The
        // time limit turns a server that hangs into a failed comparison instead of a blocked test.
        return run("curl -s -i --max-time 10 " + args + " 2>&1");
    }
    void set_idle(int32_t idle_ms, int32_t idle_max)
    {
        // Starts from the current limits, so the deadlines and caps set elsewhere are kept.
        httpd_limits l = srv->limits;
        l.idle_ms = idle_ms;
        l.idle_max = idle_max;
        httpdSetLimits(srv, &l);
    }
    bool pool_is(int32_t threads, int32_t idle)
    {
        // It starts at -1, which matches no expected count, in case the call leaves it unset. The
        // comparison with it stands after the && and so runs after the call has filled it.
        int32_t now_idle = -1;
        return httpdPoolThreads(srv, &now_idle) == threads && now_idle == idle;
    }
    void set_limits(int32_t timeout_ms, int32_t total, int32_t per_client)
    {
        // The deadline is for the whole head in milliseconds, followed by the cap on unfinished
        // heads in total and the cap for one client address.
        httpd_limits l = srv->limits;
        l.head_timeout_ms = timeout_ms;
        l.pending_max = total;
        l.pending_per_client = per_client;
        httpdSetLimits(srv, &l);
    }
};

TEST_F(HttpdServeConcurrency, ReplyHeadAndBody)
{
    start();
    std::string r = curl(url("/hello"));
    EXPECT_EQ(status_line(r), "HTTP/1.1 200 Output Follows") << r;
    // The texts begin with the line end before them, so a header is matched at the start of its
    // line and not inside another value.
    for (const char *h : {"\r\nServer: TOLMI Http Server\r\n", "\r\nConnection: close\r\n",
                          "\r\nContent-Type: text/html\r\n", "\r\nCache-Control: no-store, must-revalidate\r\n",
                          "\r\nExpires: 0\r\n", "\r\nPragma: no-cache\r\n", "\r\nContent-Length: 6\r\n",
                          "\r\nLast-Modified: ", "\r\nDate: "})
        EXPECT_NE(r.find(h), std::string::npos) << h << r;
    EXPECT_EQ(body_of(r), "hello\n");
    // A POST body is never read; the reply still arrives whole.
    temp_dir dir;
    std::string body = dir.file("body");
    // The stream is a temporary, closed at the end of this statement, so the file is complete
    // before curl opens it.
    std::ofstream(body, std::ios::binary) << std::string(32768, 'p');
    r = curl("--data-binary @" + body + " " + url("/hello"));
    EXPECT_EQ(status_line(r), "HTTP/1.1 200 Output Follows") << r.substr(0, 200);
    EXPECT_EQ(body_of(r), "hello\n");
}

TEST_F(HttpdServeConcurrency, ErrorPagesAndLogin)
{
    start();
    std::string r = curl(url("/missing"));
    EXPECT_EQ(status_line(r), "HTTP/1.1 404 Not Found");
    EXPECT_EQ(body_of(r), "<HTML><HEAD><TITLE>404 Not Found</TITLE></HEAD>\n"
                          "<BODY><H1>The request URL was not found!</H1>\n</BODY></HTML>\n");
    r = curl(url("/secret"));
    EXPECT_EQ(status_line(r), "HTTP/1.1 401 Please Authenticate");
    EXPECT_NE(r.find("\r\nWWW-Authenticate: Basic realm=\"tolmi\"\r\n"), std::string::npos) << r;
    // The password itself contains a colon: only the first one separates it from the user name.
    r = curl("-u 'admin:pa:ss' " + url("/secret"));
    EXPECT_EQ(status_line(r), "HTTP/1.1 200 Output Follows");
    EXPECT_EQ(body_of(r), "user=admin password=pa:ss");
    r = curl("-X PUT " + url("/hello"));
    EXPECT_EQ(status_line(r), "HTTP/1.1 501 Not Implemented");
    // The target is 1101 characters with its slash, over the 1023 that the server accepts.
    r = curl(url("/" + std::string(1100, 'L')));
    EXPECT_EQ(status_line(r), "HTTP/1.1 414 URI Too Long");
    r = curl("-H 'X-Big: " + std::string(17000, 'h') + "' " + url("/hello"));
    EXPECT_EQ(status_line(r), "HTTP/1.1 431 Request Header Fields Too Large");
}

TEST_F(HttpdServeConcurrency, PathsQueriesAndTemplates)
{
    start();
    struct {
        const char *target;
        const char *body;
    } cases[] = {
        {"//a//b/d", "path=/a/b/d"},
        {"/a/./b/./d", "path=/a/b/d"},
        {"/a/b/c/../d", "path=/a/b/d"},
        {"/../../x", "path=/x"},
        {"/vars?x=1&y=a+b%21&z", "x=[1];y=[a b!];"},
        {"/page?title=Console%20%3Cone%3E", "<title>Console <one></title>$none"},
    };
    for (const auto &c : cases) {
        // The option stops curl from tidying the path itself, so the server receives the dots and
        // has to clean them. The quotes keep the shell from taking '&' as its own.
        std::string r = curl("--path-as-is '" + url(c.target) + "'");
        EXPECT_EQ(status_line(r), "HTTP/1.1 200 Output Follows") << c.target << r;
        EXPECT_EQ(body_of(r), c.body) << c.target;
    }
}

TEST_F(HttpdServeConcurrency, SlowClientIsCutOffWhileOthersAreServed)
{
    // The deadline is cut to 800 ms, while the caps are high enough to play no part here.
    set_limits(800, 1024, 64);
    start();
    os_socket slow = raw_client("127.0.0.1", port);
    ASSERT_NE(slow, 0);
    os_socket silent = raw_client("127.0.0.1", port);
    ASSERT_NE(silent, 0);
    auto t0 = clock_type::now();
    // A byte every 100 ms keeps the connection active, so a limit on the gap between bytes would
    // not end it; only the deadline for the whole head does. The sending fails once the server has
    // closed, which ends the loop.
    std::thread trickle([slow] {
        const char *head = "GET /hello HTTP/1.1\r\nX-Slow: ";
        send(slow - 1, head, strlen(head), MSG_NOSIGNAL);
        for (int i = 0; i < 40; i++) {  // 4 s of one byte every 100 ms, far past the deadline
            if (send(slow - 1, "z", 1, MSG_NOSIGNAL) != 1)
                break;
            std::this_thread::sleep_for(milliseconds(100));
        }
    });
    int served = 0;
    // These requests run while both unfinished clients are connected, so they succeed only if a
    // slow head does not hold up the others.
    for (int i = 0; i < 3; i++)
        served += status_line(curl(url("/hello"))) == "HTTP/1.1 200 Output Follows";
    EXPECT_EQ(served, 3);
    std::string r = read_all(slow);
    auto took = clock_type::now() - t0;
    EXPECT_EQ(status_line(r), "HTTP/1.1 408 Request Timeout") << r;
    // The bound lies below the 4 s that the trickling could last, so the end must have come from
    // the server.
    EXPECT_LT(took, milliseconds(3500));
    // A client that connected and sent nothing gets the same 408 when the deadline passes.
    EXPECT_EQ(status_line(read_all(silent)), "HTTP/1.1 408 Request Timeout");
    // The thread is joined before its socket is closed, as it may still be sending.
    trickle.join();
    close(slow - 1);
    close(silent - 1);
}

TEST_F(HttpdServeConcurrency, IncompleteHeadsAreCappedPerClientAndTheOldestMakesRoom)
{
    // With 10 s the deadline stays out of the way: 3 unfinished heads in total and 2 for one
    // address are what decides.
    set_limits(10000, 3, 2);
    start();
    trickler idle;
    idle.add(raw_client("127.0.0.1", port));
    // Waiting for the count after each client fixes the order of arrival, so idle[0] really is the
    // oldest when the table overflows.
    ASSERT_TRUE(eventually([this] { return httpdPendingCount(srv) == 1; }));
    idle.add(raw_client("127.0.0.1", port));
    ASSERT_TRUE(eventually([this] { return httpdPendingCount(srv) == 2; }));
    std::string r = curl(url("/hello"));  // a third head from 127.0.0.1
    EXPECT_EQ(status_line(r), "HTTP/1.1 503 Service Unavailable") << r;
    // Another address still gets in, because two of the three slots are taken and the cap for one
    // client is counted by address.
    r = curl("--interface 127.0.0.2 " + url("/hello"));
    EXPECT_EQ(status_line(r), "HTTP/1.1 200 Output Follows") << r;
    idle.add(raw_client("127.0.0.3", port));
    ASSERT_TRUE(eventually([this] { return httpdPendingCount(srv) == 3; }));
    // The table is full: the head that waited longest gives way with 408.
    r = curl("--interface 127.0.0.4 " + url("/hello"));
    EXPECT_EQ(status_line(r), "HTTP/1.1 200 Output Follows") << r;
    os_socket oldest = idle[0];
    // The trickler lets go of the socket before it is read to its end, because this test closes it
    // itself.
    idle.forget(0);
    EXPECT_EQ(status_line(read_all(oldest)), "HTTP/1.1 408 Request Timeout");
    close(oldest - 1);
    ASSERT_TRUE(eventually([this] { return httpdPendingCount(srv) == 2; }));
    // A finished head gives its slot back and is answered.
    os_socket second = idle[1];
    idle.forget(1);
    // The first CR LF ends the X-Slow line and the second the head. The socket was taken from the
    // trickler beforehand, so no stray byte can follow.
    send(second - 1, "\r\n\r\n", 4, MSG_NOSIGNAL);
    EXPECT_EQ(status_line(read_all(second)), "HTTP/1.1 200 Output Follows");
    close(second - 1);
    ASSERT_TRUE(eventually([this] { return httpdPendingCount(srv) == 1; }));
}

// Slow heads from many addresses, each under its own cap, keep the table
// full and come back when evicted; a client that sends its head at once is
// read all the same.
TEST_F(HttpdServeConcurrency, SlowHeadsFromManyAddressesLeaveRoomForAFreshClient)
{
    constexpr int k_sources = 8, k_per_source = 4;  // 32 slow heads for 16 slots
    set_limits(10000, 16, k_per_source);
    start();
    std::atomic<bool> stop{false};
    std::atomic<int> evicted{0};
    std::thread attack([&] {
        std::vector<os_socket> slow(k_sources * k_per_source, 0);
        while (!stop.load()) {
            for (size_t i = 0; i < slow.size(); i++) {
                // Any end of a slow head is an eviction (its deadline is far
                // off); the 408 may arrive, or be lost to a reset over the
                // bytes the server left unread.
                char c;
                // Asks without waiting. An open connection with nothing to read gives -1 with
                // EAGAIN or EWOULDBLOCK, while a byte of a reply, a close or another error means
                // that the server is done with it.
                ssize_t n = slow[i] ? recv(slow[i] - 1, &c, 1, MSG_DONTWAIT) : -1;
                if (slow[i] && (n >= 0 || (errno != EAGAIN && errno != EWOULDBLOCK))) {
                    evicted++;
                    close(slow[i] - 1);
                    slow[i] = 0;
                }
                if (!slow[i]) {
                    std::string source = "127.0.1." + std::to_string(10 + i / k_per_source);
                    slow[i] = raw_client(source.c_str(), port);
                    if (slow[i])
                        send(slow[i] - 1, "GET /hello HTTP/1.1\r\nX-Slow: ", 29, MSG_NOSIGNAL);
                } else {
                    send(slow[i] - 1, "z", 1, MSG_NOSIGNAL);
                }
            }
            std::this_thread::sleep_for(milliseconds(100));
        }
        for (os_socket s : slow)
            if (s)
                close(s - 1);
    });
    // The probes start only once the table is full; before that they would find a free slot and
    // prove nothing.
    ASSERT_TRUE(eventually([this] { return httpdPendingCount(srv) == 16; }));
    for (int probe = 0; probe < 20; probe++) {
        auto t0 = clock_type::now();
        // The address is none of those used by the slow heads, so its own cap is not touched and
        // it competes for the full table alone.
        std::string r = curl("--interface 127.0.0.2 " + url("/hello"));
        auto took = std::chrono::duration_cast<milliseconds>(clock_type::now() - t0);
        EXPECT_EQ(status_line(r), "HTTP/1.1 200 Output Follows") << "probe " << probe << ": " << r;
        EXPECT_LT(took.count(), 1000) << "probe " << probe;
    }
    // Confirms that the slow heads were really pushed out, and that the probes did not succeed
    // merely because there was room.
    EXPECT_TRUE(eventually([&] { return evicted.load() > 0; }, milliseconds(10000)));
    stop = true;
    attack.join();
}

TEST_F(HttpdServeConcurrency, AccessListRefusesWithForbidden)
{
    httpdSetAclList(srv, httpdAclAppend(srv, nullptr, "127.0.0.2", HTTPD_ACL_ALLOW));
    start();
    std::string r = curl(url("/hello"));
    EXPECT_EQ(status_line(r), "HTTP/1.1 403 Permission Denied") << r;
    EXPECT_NE(body_of(r).find("Access to the request URL was denied!"), std::string::npos);
    r = curl("--interface 127.0.0.2 " + url("/hello"));
    EXPECT_EQ(status_line(r), "HTTP/1.1 200 Output Follows") << r;
}

// Requests one after the other run on one "http_cli" thread.
TEST_F(HttpdServeConcurrency, PoolReusesAThread)
{
    set_idle(60000, 256);  // nothing ends while the test looks
    start();
    for (int i = 0; i < 5; i++) {
        EXPECT_EQ(body_of(curl(url("/note"))), "noted\n");
        // The thread is back in the pool only after its connection is freed.
        ASSERT_TRUE(eventually([this] { return pool_is(1, 1); }));
    }
    std::lock_guard<std::mutex> hold(g_probe.lock);
    ASSERT_EQ(g_probe.tids.size(), 5u);
    // Five requests leave five entries, but as a set the thread ids shrink to one.
    EXPECT_EQ(std::set<uint32_t>(g_probe.tids.begin(), g_probe.tids.end()).size(), 1u);
    // rfind with position 0 can match only at the start, so this tests the prefix of the thread
    // name.
    EXPECT_EQ(g_probe.names[0].rfind("http_cli_", 0), 0u) << g_probe.names[0];
}

// A thread idle for its idle time ends; the next request gets a new one.
TEST_F(HttpdServeConcurrency, PoolThreadsEndWhenIdle)
{
    set_idle(100, 256);
    start();
    for (int i = 0; i < 2; i++) {
        EXPECT_EQ(body_of(curl(url("/note"))), "noted\n");
        // The pool has to be empty before the next request; a thread still idling would be used
        // again and the two ids would be equal.
        EXPECT_TRUE(eventually([this] { return pool_is(0, 0); }, milliseconds(10000)));
    }
    std::lock_guard<std::mutex> hold(g_probe.lock);
    ASSERT_EQ(g_probe.tids.size(), 2u);
    EXPECT_NE(g_probe.tids[0], g_probe.tids[1]);
}

// Every request in flight has a thread of its own: none waits for another;
// afterwards no more threads stay than the idle cap allows.
TEST_F(HttpdServeConcurrency, PoolGivesEveryRequestInFlightItsThread)
{
    constexpr int k_requests = 6, k_idle_max = 4;
    set_idle(60000, k_idle_max);
    start();
    std::vector<std::thread> clients;
    // The vector has its full size before the threads start, so each one writes its own element
    // and nothing is moved.
    std::vector<std::string> replies(k_requests);
    for (int i = 0; i < k_requests; i++)
        clients.emplace_back([this, &replies, i] { replies[i] = curl(url("/hold")); });
    {
        std::unique_lock<std::mutex> hold(g_probe.lock);
        // All six can be inside "hold" together only if each has a thread; with fewer, the count
        // would stay below 6 and this wait would run out.
        EXPECT_TRUE(g_probe.changed.wait_for(hold, std::chrono::seconds(10),
                                             [] { return g_probe.held == k_requests; }));
    }
    EXPECT_EQ(httpdPoolThreads(srv, nullptr), k_requests);
    {
        std::lock_guard<std::mutex> hold(g_probe.lock);
        g_probe.release = true;
        g_probe.changed.notify_all();
    }
    for (auto &c : clients)
        c.join();
    for (const std::string &r : replies)
        EXPECT_EQ(body_of(r), "released\n");
    // Six threads come back and the cap is 4, so two end and four stay idle. The idle time of 60 s
    // is too long to be the cause.
    ASSERT_TRUE(eventually([this] { return pool_is(k_idle_max, k_idle_max); }));
    EXPECT_EQ(body_of(curl(url("/note"))), "noted\n");  // one of them, no new one
    ASSERT_TRUE(eventually([this] { return pool_is(k_idle_max, k_idle_max); }));
}

// A stop lets a request end within its grace, asks one that does not to
// stop, and leaves no thread; later connections are closed unanswered.
TEST_F(HttpdServeConcurrency, StopGivesGraceThenEndsRequestsInFlight)
{
    start();
    std::string quick, stuck;
    std::thread a([&] { quick = curl(url("/hold")); });
    std::thread b([&] { stuck = curl(url("/wait")); });
    {
        std::unique_lock<std::mutex> hold(g_probe.lock);
        ASSERT_TRUE(g_probe.changed.wait_for(hold, std::chrono::seconds(10), [] { return g_probe.held == 1; }));
    }
    // Two live connections with no unfinished head mean that both requests are past reading when
    // the stop begins.
    ASSERT_TRUE(eventually([this] { return httpdLiveCount(srv) == 2 && httpdPendingCount(srv) == 0; }));
    // Releases the first request after 200 ms, well within the grace of 1000 ms, so it ends by
    // itself. It runs on its own thread because httpdServeStop blocks this one.
    std::thread releaser([] {
        std::this_thread::sleep_for(milliseconds(200));
        std::lock_guard<std::mutex> hold(g_probe.lock);
        g_probe.release = true;
        g_probe.changed.notify_all();
    });
    auto t0 = clock_type::now();
    EXPECT_TRUE(httpdServeStop(srv, 1000));
    auto took = clock_type::now() - t0;
    releaser.join();
    a.join();
    b.join();
    EXPECT_EQ(body_of(quick), "released\n");
    EXPECT_EQ(body_of(stuck), "begin\nend\n");  // its wait ended by the stop, not by its 10 s
    // The request in "wait" does not end by itself, so the stop uses up the whole grace before it
    // interrupts it. The upper bound allows for the wait after that and 2 s of slack.
    EXPECT_GE(took, milliseconds(1000));
    EXPECT_LT(took, milliseconds(1000 + HTTPD_STOP_WAIT_MS + 2000));
    EXPECT_EQ(httpdPoolThreads(srv, nullptr), 0);
    EXPECT_EQ(httpdLiveCount(srv), 0);
    // The listener is still open, but the connection is closed without a byte and curl stays
    // silent about it, so the text is empty.
    EXPECT_EQ(curl(url("/hello")), "");
    EXPECT_TRUE(httpdServeStop(srv, 1000));  // nothing left: no wait
}

// A copy of what the hook was told, made so that the test can look at it after the hook has
// returned.
struct done_seen {
    int32_t status;
    std::string route;
    double seconds;
};
// Separate from the lock of g_probe; it guards g_done, which the hook fills on a server thread.
std::mutex g_done_lock;
std::vector<done_seen> g_done;

void note_done(httpd_server *, httpd_conn *, const httpd_done *d)
{
    std::lock_guard<std::mutex> hold(g_done_lock);
    // The route is null when no entry answered. It is stored as "(none)", because a string cannot
    // be built from a null pointer.
    g_done.push_back({d->status, d->route ? d->route : "(none)", d->seconds});
}

// The completion hook sees the status, the path the answering entry was
// registered under (not the client's spelling of it) and the duration.
TEST_F(HttpdServeConcurrency, CompletionHookSeesStatusRouteAndDuration)
{
    ASSERT_EQ(httpdAddWildEntry(srv, "/any//where", nullptr, echo_path), 0);
    httpdSetDoneProc(srv, note_done);
    start();
    const struct {
        const char *target;
        int32_t status;
        const char *route;
    } cases[] = {
        {"/hello", 200, "/hello"},         {"/a//b/./d", 200, "/a/b/d"},
        {"/any/where/x?y=1", 200, "/any/where/*"}, {"/missing", 404, "(none)"},
        {"/secret", 401, "/secret"},
    };
    for (const auto &c : cases) {
        {
            // Emptied before each request, so that the one entry found afterwards belongs to the
            // current target.
            std::lock_guard<std::mutex> hold(g_done_lock);
            g_done.clear();
        }
        curl("--path-as-is '" + url(c.target) + "'");
        // curl may return before the hook has run on the server's thread, so the test waits for
        // the entry instead of reading it at once.
        ASSERT_TRUE(eventually([] {
            std::lock_guard<std::mutex> hold(g_done_lock);
            return !g_done.empty();
        })) << c.target;
        std::lock_guard<std::mutex> hold(g_done_lock);
        ASSERT_EQ(g_done.size(), 1u) << c.target;
        EXPECT_EQ(g_done[0].status, c.status) << c.target;
        EXPECT_EQ(g_done[0].route, c.route) << c.target;
        EXPECT_GT(g_done[0].seconds, 0.0) << c.target;
        EXPECT_LT(g_done[0].seconds, 10.0) << c.target;
    }
}

}  // namespace
