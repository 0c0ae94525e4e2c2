// The debug shell server on loopback: sessions over real connections, the
// session cap, the stop, and the remote command client against it.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <string>
#include <vector>

#include "eventually.h"
#include "libdbg/debug_shell.h"
#include "libdbg/debug_shell_cli.h"
#include "libdbg/debug_shell_srv.h"
#include "libnet/sock_env.h"
#include "libsh/libsh.h"

namespace {

// A blocking client with a 5 s receive limit, so that no read hangs a test.
struct wire_client {
    int fd = -1;
    explicit wire_client(uint16_t port)
    {
        fd = socket(AF_INET, SOCK_STREAM, 0);
        timeval tv = {5, 0};
        setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
        sockaddr_in sa{};
        sa.sin_family = AF_INET;
        sa.sin_port = htons(port);
        sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        EXPECT_EQ(connect(fd, (sockaddr *)&sa, sizeof sa), 0);
    }
    ~wire_client()
    {
        if (fd >= 0)
            close(fd);
    }
    void send_text(const std::string &s) { EXPECT_EQ(send(fd, s.data(), s.size(), MSG_NOSIGNAL), (ssize_t)s.size()); }
    // Everything up to and including the n-th zero byte, or up to the close.
    std::string read_markers(int n)
    {
        std::string out;
        char c;
        while (n > 0 && recv(fd, &c, 1, 0) == 1) {
            out += c;
            n -= c == 0;
        }
        return out;
    }
    // Everything until the server closes; "<timeout>" appended when it does not.
    std::string read_to_close()
    {
        std::string out;
        char buf[256];
        for (;;) {
            ssize_t n = recv(fd, buf, sizeof buf, 0);
            // A close with input still unread (a half-typed line) comes as a reset.
            if (n == 0 || (n < 0 && errno == ECONNRESET))
                return out;
            if (n < 0)
                return out + "<timeout>";
            out.append(buf, n);
        }
    }
};

class DebugShellServerConcurrency : public ::testing::Test {
protected:
    uint16_t port = 0;
    void SetUp() override
    {
        libsh_init();
        ASSERT_EQ(sock_env_init(), 0);
        ASSERT_EQ(debug_shell_server_init("127.0.0.1", 0), 0);
        port = debug_shell_server_port();
        ASSERT_NE(port, 0);
    }
    void TearDown() override
    {
        debug_shell_server_exit();
        EXPECT_EQ(debug_shell_server_port(), 0);
        sock_env_exit();
    }
};

std::vector<std::string> g_printed;
int32_t collect(const char *text)
{
    g_printed.push_back(text);
    return 0;
}

}  // namespace

TEST_F(DebugShellServerConcurrency, AnswersWithCrLfAndOneMarkerPerCommand)
{
    wire_client c(port);
    c.send_text("echo hi\n");
    EXPECT_EQ(c.read_markers(1), std::string("hi\r\n\0", 5));
    c.send_text("echo a;echo b");
    c.send_text(std::string(1, '\0'));
    EXPECT_EQ(c.read_markers(2), std::string("a\r\n\0b\r\n\0", 8));
    // quit sends its own marker before the one every command gets.
    c.send_text("quit\n");
    EXPECT_EQ(c.read_to_close(), std::string(2, '\0'));
}

TEST_F(DebugShellServerConcurrency, SessionsBeyondTheCapAreRefusedWithALine)
{
    std::vector<std::unique_ptr<wire_client>> live;
    for (uint32_t i = 0; i < DEBUG_SHELL_MAX_SESSIONS; i++) {
        live.push_back(std::make_unique<wire_client>(port));
        live.back()->send_text("echo " + std::to_string(i) + "\n");
        ASSERT_EQ(live.back()->read_markers(1), std::to_string(i) + "\r\n" + std::string(1, '\0'));
    }
    {
        wire_client extra(port);
        EXPECT_EQ(extra.read_to_close(), DEBUG_SHELL_BUSY_LINE);
    }
    // One session ends: a new connection gets its place.
    live.front()->send_text("quit\n");
    live.front()->read_to_close();
    bool served = eventually(
        [&] {
            wire_client again(port);
            again.send_text("echo back\n");
            return again.read_markers(1) == std::string("back\r\n\0", 7);
        },
        std::chrono::milliseconds(5000));
    EXPECT_TRUE(served);
}

TEST_F(DebugShellServerConcurrency, StopEndsIdleSessionsAndClosesTheirConnections)
{
    std::vector<std::unique_ptr<wire_client>> idle;
    for (int i = 0; i < 3; i++) {
        idle.push_back(std::make_unique<wire_client>(port));
        idle.back()->send_text("pwd\n");
        idle.back()->read_markers(1);
    }
    // Half a command is waiting too: the stop does not wait for its end.
    idle.back()->send_text("ech");
    auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(debug_shell_server_exit(), 0);
    auto took = std::chrono::steady_clock::now() - start;
    EXPECT_LT(took, std::chrono::seconds(3));
    for (auto &c : idle)
        EXPECT_EQ(c->read_to_close(), "");
}

TEST_F(DebugShellServerConcurrency, RemoteClientRunsPiecesAgainstTheServer)
{
    g_printed.clear();
    dbgsh_connet_req req = {};
    req.command = "echo \"a;b\";echo c;nosuchcmd";
    req.output = collect;
    EXPECT_EQ(debug_shell_connet_exec_cmd("127.0.0.1", port, &req), 0);
    ASSERT_EQ(g_printed.size(), 3u);
    EXPECT_EQ(g_printed[0], "a;b");
    EXPECT_EQ(g_printed[1], "c");
    EXPECT_NE(g_printed[2].find("nosuchcmd"), std::string::npos) << g_printed[2];
    EXPECT_EQ(g_printed[2].find('\r'), std::string::npos);
}

// A reply goes out whole or the session ends: a client that keeps sending
// and never reads loses its session instead of getting replies with gaps.
TEST_F(DebugShellServerConcurrency, ClientThatNeverReadsLosesItsSession)
{
    debug_shell_net_timeouts(DEBUG_SHELL_IDLE_TIMEOUT_S, 1);
    wire_client c(port);
    int small = 4096;
    setsockopt(c.fd, SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
    c.send_text("echo hi\n");
    ASSERT_EQ(c.read_markers(1), std::string("hi\r\n\0", 5));
    std::string lines;
    for (int i = 0; i < 1000; i++)
        lines += "help\n";
    bool ended = eventually(
        [&] {
            (void)send(c.fd, lines.data(), lines.size(), MSG_DONTWAIT | MSG_NOSIGNAL);
            return debug_shell_server_sessions() == 0;
        },
        std::chrono::milliseconds(30000));
    EXPECT_TRUE(ended);
    debug_shell_net_timeouts(DEBUG_SHELL_IDLE_TIMEOUT_S, DEBUG_SHELL_WRITE_TIMEOUT_S);
}
