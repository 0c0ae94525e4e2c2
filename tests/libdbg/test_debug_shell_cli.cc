// The remote command client against a scripted loopback server that records
// the lines it receives and answers each with a reply of the test's choice.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "libdbg/debug_shell_cli.h"
#include "log_capture.h"

namespace {

// Accepts one connection; for every zero-terminated line received, records it
// and sends answer(line). An answer ending in "<close>" closes the connection
// after the text before it.
struct scripted_server {
    int listener = -1;
    uint16_t port = 0;
    std::vector<std::string> lines;
    std::function<std::string(const std::string &)> answer;
    std::thread thread;

    explicit scripted_server(std::function<std::string(const std::string &)> a) : answer(std::move(a))
    {
        listener = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in sa{};
        sa.sin_family = AF_INET;
        sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t len = sizeof sa;
        EXPECT_EQ(bind(listener, (sockaddr *)&sa, sizeof sa), 0);
        EXPECT_EQ(listen(listener, 4), 0);
        getsockname(listener, (sockaddr *)&sa, &len);
        port = ntohs(sa.sin_port);
        thread = std::thread([this] { serve(); });
    }
    ~scripted_server() { finish(); }
    // Waits for the served connection to end (or stops waiting for one).
    std::vector<std::string> finish()
    {
        if (thread.joinable()) {
            shutdown(listener, SHUT_RDWR);
            thread.join();
            close(listener);
        }
        return lines;
    }
    void serve()
    {
        int c = accept(listener, nullptr, nullptr);
        if (c < 0)
            return;
        std::string line;
        char ch;
        while (recv(c, &ch, 1, 0) == 1) {
            if (ch) {
                line += ch;
                continue;
            }
            lines.push_back(line);
            std::string out = answer(line);
            line.clear();
            const std::string close_mark = "<close>";
            bool closing = out.size() >= close_mark.size() &&
                           out.compare(out.size() - close_mark.size(), close_mark.size(), close_mark) == 0;
            if (closing)
                out.resize(out.size() - close_mark.size());
            if (send(c, out.data(), out.size(), MSG_NOSIGNAL) != (ssize_t)out.size() || closing)
                break;
        }
        close(c);
    }
};

std::vector<std::string> g_printed;
int32_t collect(const char *text)
{
    g_printed.push_back(text);
    return 0;
}

std::vector<std::string> g_typed;
size_t g_next_typed = 0;
char *typed(char *buf, int32_t size)
{
    if (g_next_typed == g_typed.size())
        return nullptr;
    snprintf(buf, size, "%s", g_typed[g_next_typed++].c_str());
    return buf;
}

// The shell's wire form of an output text: CR LF line ends, then the marker.
std::string wire(const std::string &text)
{
    std::string out;
    for (char c : text)
        out += c == '\n' ? std::string("\r\n") : std::string(1, c);
    return out + std::string(1, '\0');
}

struct run_result {
    int32_t result;
    std::vector<std::string> sent;
};

run_result run(const char *command, std::function<std::string(const std::string &)> answer)
{
    g_printed.clear();
    g_next_typed = 0;
    scripted_server srv(std::move(answer));
    dbgsh_connet_req req = {};
    req.prompt = "vexa>";
    req.command = command;
    req.input = typed;
    req.output = collect;
    int32_t r = debug_shell_connet_exec_cmd("127.0.0.1", srv.port, &req);
    EXPECT_EQ(req.state, DBGSH_CLI_IDLE);
    return {r, srv.finish()};
}

std::string echo_back(const std::string &line) { return wire("got " + line + "\n"); }

}  // namespace

TEST(DebugShellClient, BatchPiecesAreCutOutsideQuotesOnly)
{
    struct {
        const char *command;
        std::vector<std::string> sent;
    } cases[] = {
        {"show info;pwd", {"show info", "pwd"}},
        {"echo \"a;b\";pwd", {"echo \"a;b\"", "pwd"}},
        {"echo 'x;y' ; echo z", {"echo 'x;y'", "echo z"}},
        // An empty piece is sent: the server repeats its last command.
        {"pwd;;pwd", {"pwd", "", "pwd"}},
        {"", {""}},
        // quit ends the client and is not sent.
        {"pwd; quit ;pwd", {"pwd"}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.command);
        run_result r = run(c.command, echo_back);
        EXPECT_EQ(r.result, 0);
        EXPECT_EQ(r.sent, c.sent);
        ASSERT_EQ(g_printed.size(), c.sent.size());
        for (size_t i = 0; i < c.sent.size(); i++)
            EXPECT_EQ(g_printed[i], "got " + c.sent[i]);
    }
}

TEST(DebugShellClient, RepliesLoseCarriageReturnsAndOneFinalLineFeed)
{
    struct {
        std::string reply;
        std::string printed;
    } cases[] = {
        {wire("a\nb\n"), "a\nb"},
        {wire("a\n\n"), "a\n"},
        {wire("no line end"), "no line end"},
        {wire(""), ""},  // an empty reply prints nothing, not an empty line
    };
    for (const auto &c : cases) {
        run_result r = run("x", [&](const std::string &) { return c.reply; });
        EXPECT_EQ(r.result, 0);
        EXPECT_EQ(g_printed, c.printed.empty() ? std::vector<std::string>{} : std::vector<std::string>{c.printed});
    }
}

TEST(DebugShellClient, LongReplyArrivesWhole)
{
    std::string big;
    for (int i = 0; big.size() < 200000; i++)
        big += "line " + std::to_string(i) + "\n";
    run_result r = run("show llog;pwd", [&](const std::string &l) { return l == "pwd" ? wire("/\n") : wire(big); });
    EXPECT_EQ(r.result, 0);
    ASSERT_EQ(g_printed.size(), 2u);
    EXPECT_EQ(g_printed[0] + "\n", big);
    EXPECT_EQ(g_printed[1], "/");
}

TEST(DebugShellClient, ExtraMarkerIsTheNextReply)
{
    // An alias that runs two commands on the server sends two markers.
    run_result r = run("two;one", [](const std::string &l) {
        return l == "two" ? wire("first\n") + wire("second\n") : wire("third\n");
    });
    EXPECT_EQ(r.result, 0);
    EXPECT_EQ(g_printed, (std::vector<std::string>{"first", "second"}));
}

TEST(DebugShellClient, InteractiveLinesUntilQuitOrEndOfInput)
{
    g_typed = {"pwd\n", "echo \"1;2\";help\n", "quit\n", "never\n"};
    run_result r = run("sh", echo_back);
    EXPECT_EQ(r.result, 0);
    EXPECT_EQ(r.sent, (std::vector<std::string>{"pwd", "echo \"1;2\"", "help"}));
    g_typed = {"a\n"};
    r = run(nullptr, echo_back);
    EXPECT_EQ(r.result, 0);
    EXPECT_EQ(r.sent, (std::vector<std::string>{"a"}));
}

TEST(DebugShellClient, ConnectionFailuresGiveMinusOne)
{
    {
        // A port nobody listens on: bound, not listening.
        int s = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in sa{};
        sa.sin_family = AF_INET;
        sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t len = sizeof sa;
        ASSERT_EQ(bind(s, (sockaddr *)&sa, sizeof sa), 0);
        getsockname(s, (sockaddr *)&sa, &len);
        log_capture cap;
        dbgsh_connet_req req = {};
        req.command = "pwd";
        req.output = collect;
        EXPECT_EQ(debug_shell_connet_exec_cmd("127.0.0.1", ntohs(sa.sin_port), &req), -1);
        EXPECT_NE(cap.text().find("sock_connect 127.0.0.1:" + std::to_string(ntohs(sa.sin_port)) + " error: "),
                  std::string::npos)
            << cap.text();
        close(s);
    }
    // The server goes away after the first command (as after `exit`).
    log_capture cap;
    run_result r = run("exit;pwd", [](const std::string &l) { return l == "exit" ? wire("") : "<close>"; });
    EXPECT_EQ(r.result, -1);
    EXPECT_TRUE(g_printed.empty());
    r = run("pwd", [](const std::string &) { return std::string("partial\r\n<close>"); });
    EXPECT_EQ(r.result, -1);
    EXPECT_TRUE(g_printed.empty());
}
