// Connections through proxies: the exact bytes of each handshake against
// scripted servers, the failures they report, and tunnels through real proxy
// programs (microsocks, danted, tinyproxy) to a local echo server.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "libnet/net_ctx.h"
#include "libnet/sock_cli.h"
#include "libnet/sock_proxy.h"
#include "log_capture.h"
#include "loopback_peer.h"
#include "temp_dir.h"

using loopback::script_step;
using loopback::scripted_server;

namespace {

// Options for a proxy on 127.0.0.1:port; heap-held, the record is large.
std::unique_ptr<sock_tcp_opt> proxy_opt(int32_t type, uint16_t port, const std::string &user = "",
                                        const std::string &pwd = "")
{
    auto opt = std::make_unique<sock_tcp_opt>();
    memset(opt.get(), 0, sizeof *opt);
    opt->timeout = 2000;
    opt->proxy.type = type;
    snprintf(opt->proxy.host, sizeof opt->proxy.host, "127.0.0.1");
    opt->proxy.port = port;
    snprintf(opt->proxy.user, sizeof opt->proxy.user, "%s", user.c_str());
    snprintf(opt->proxy.pwd, sizeof opt->proxy.pwd, "%s", pwd.c_str());
    return opt;
}

std::string bytes(std::initializer_list<int> list)
{
    std::string s;
    for (int b : list)
        s.push_back((char)b);
    return s;
}

// What the tunnel holds next: up to n bytes read within 2 s.
std::string read_tunnel(os_socket sock, int32_t n)
{
    net_ctx ctx = {};
    ctx.type = NET_TYPE_TCP_CLIENT;
    ctx.handle = (intptr_t)sock;
    ctx.timeout = 2000;
    std::string buf((size_t)n, '\0');
    int32_t r = net_read(&ctx, buf.data(), n);
    return r > 0 ? buf.substr(0, (size_t)r) : std::string();
}

// Writes text into the tunnel and returns what comes back.
std::string echo_through(os_socket sock, const std::string &text)
{
    if (sock_send(sock, text.data(), (uint32_t)text.size()) != (int32_t)text.size())
        return "";
    return read_tunnel(sock, (int32_t)text.size());
}

struct connect_result {
    bool ok;
    verr_info err;
    std::string tunnel;  // what the tunnel held right after the handshake
};

// Connects to target through opt (via sock_tcp_connect's hand-off), reads up
// to `tail` bytes from the tunnel, closes.
connect_result connect_via(const char *host, int32_t port, const sock_tcp_opt &opt, int32_t tail)
{
    connect_result res{};
    os_socket s = sock_tcp_connect(host, port, &opt, &res.err);
    res.ok = s != 0;
    if (s) {
        if (tail)
            res.tunnel = read_tunnel(s, tail);
        sock_close(s);
    }
    return res;
}

const std::string k_tunnel = "TUNNEL";

}  // namespace

TEST(SockProxy, Socks5ReplyCodeMessages)
{
    const std::pair<int, const char *> table[] = {
        {1, "General SOCKS server failure!"},
        {2, "Connection not allowed by ruleset!"},
        {3, "Network unreachable!"},
        {4, "Host unreachable!"},
        {5, "Connection refused!"},
        {6, "TTL (packet time to live) expired!"},
        {7, "SOCKS Command not supported!"},
        {8, "Address type not supported!"},
        {9, "proxy unkown error: 9"},
        {255, "proxy unkown error: 255"},
    };
    for (const auto &[code, text] : table) {
        char buf[64];
        EXPECT_STREQ(proxy_sock5_reply_str((uint8_t)code, buf, sizeof buf), text) << code;
    }
}

TEST(SockProxy, UnreachableProxyReportsTheConnectFailure)
{
    uint16_t closed = loopback::free_port();
    auto opt = proxy_opt(SOCK_PROXY_SOCKS5, closed);
    connect_result r = connect_via("127.0.0.1", 80, *opt, 0);
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.err.code, ECONNREFUSED);
    EXPECT_EQ(std::string(r.err.message).rfind("connect 127.0.0.1:", 0), 0u) << r.err.message;

    auto bad_port = proxy_opt(SOCK_PROXY_HTTP, closed);
    r = connect_via("127.0.0.1", 70000, *bad_port, 0);
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.err.code, -2);
}

// The request bytes for each target form, and that the tunnel starts right
// after the reply: bytes the proxy sends behind its reply are the target's.
TEST(SockProxyConcurrency, HandshakeBytesAndTunnelStart)
{
    const std::string ok_head = "HTTP/1.1 200 Connection established\r\nProxy-Agent: t\r\n\r\n";
    const std::string s4_grant = bytes({0, 0x5A, 0, 0, 0, 0, 0, 0});
    const std::string s5_bound4 = bytes({5, 0, 0, 1, 127, 0, 0, 1, 0x1f, 0x90});  // the 10-byte reply
    const std::string s5_bound_name = bytes({5, 0, 0, 3, 3, 'a', 'b', 'c', 0, 80});
    const std::string s5_bound6 = bytes({5, 0, 0, 4, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1, 0, 80});
    struct row {
        const char *name;
        int32_t type;
        const char *host;
        int32_t port;
        const char *user, *pwd;
        std::vector<script_step> script;
        std::string sent;
    };
    const row table[] = {
        {"http", SOCK_PROXY_HTTP, "127.0.0.1", 8080, "", "", {{0, ok_head + k_tunnel}},
         "CONNECT 127.0.0.1:8080 HTTP/1.1\r\nHost: 127.0.0.1:8080\r\n\r\n"},
        {"http ipv6", SOCK_PROXY_HTTP, "::1", 443, "", "", {{0, ok_head + k_tunnel}},
         "CONNECT [::1]:443 HTTP/1.1\r\nHost: [::1]:443\r\n\r\n"},
        {"http basic", SOCK_PROXY_HTTP, "echo.test", 7, "u", "p", {{0, ok_head + k_tunnel}},
         "CONNECT echo.test:7 HTTP/1.1\r\nHost: echo.test:7\r\nProxy-Authorization: Basic dTpw\r\n\r\n"},
        {"socks4", SOCK_PROXY_SOCKS4, "127.0.0.1", 8080, "bob", "", {{12, s4_grant + k_tunnel}},
         bytes({4, 1, 0x1f, 0x90, 127, 0, 0, 1}) + "bob" + bytes({0})},
        {"socks4a", SOCK_PROXY_SOCKS4, "255.255.255.255", 80, "", "", {{25, s4_grant + k_tunnel}},
         bytes({4, 1, 0, 80, 0, 0, 0, 1, 0}) + "255.255.255.255" + bytes({0})},
        {"socks5 ipv4", SOCK_PROXY_SOCKS5, "127.0.0.1", 8080, "", "", {{3, bytes({5, 0})}, {10, s5_bound4 + k_tunnel}},
         bytes({5, 1, 0}) + bytes({5, 1, 0, 1, 127, 0, 0, 1, 0x1f, 0x90})},
        {"socks5 user, name",
         SOCK_PROXY_SOCKS5,
         "echo.test",
         80,
         "u",
         "pw",
         {{4, bytes({5, 2})}, {6, bytes({1, 0})}, {16, s5_bound_name + k_tunnel}},
         bytes({5, 2, 0, 2}) + bytes({1, 1, 'u', 2, 'p', 'w'}) + bytes({5, 1, 0, 3, 9}) + "echo.test" +
             bytes({0, 80})},
        {"socks5 user, ipv6, no auth chosen",
         SOCK_PROXY_SOCKS5,
         "::1",
         80,
         "u",
         "pw",
         {{4, bytes({5, 0})}, {22, s5_bound6 + k_tunnel}},
         bytes({5, 2, 0, 2}) + bytes({5, 1, 0, 4, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1, 0, 80})},
    };
    for (const row &r : table) {
        SCOPED_TRACE(r.name);
        scripted_server proxy(r.script);
        ASSERT_NE(proxy.port, 0);
        auto opt = proxy_opt(r.type, proxy.port, r.user, r.pwd);
        sock_tcp_opt before = *opt;
        connect_result res = connect_via(r.host, r.port, *opt, (int32_t)k_tunnel.size());
        EXPECT_TRUE(res.ok) << verr_info_str(&res.err);
        EXPECT_EQ(res.tunnel, k_tunnel);
        EXPECT_EQ(proxy.received(), r.sent);
        EXPECT_EQ(memcmp(&before, opt.get(), sizeof before), 0) << "options changed";
    }
}

// The request is logged at verb level, but never its credentials.
TEST(SockProxyConcurrency, ConnectCredentialsStayOutOfTheLog)
{
    scripted_server proxy({{0, "HTTP/1.1 200 OK\r\n\r\n"}});
    ASSERT_NE(proxy.port, 0);
    auto opt = proxy_opt(SOCK_PROXY_HTTP, proxy.port, "operator", "s3cret");
    log_capture cap;
    log2_set_level(nullptr, 8);
    connect_result res = connect_via("127.0.0.1", 80, *opt, 0);
    log2_set_level(nullptr, 6);
    cap.stop();
    EXPECT_TRUE(res.ok) << verr_info_str(&res.err);
    EXPECT_NE(proxy.received().find("Proxy-Authorization: Basic b3BlcmF0b3I6czNjcmV0"), std::string::npos);
    std::string t = cap.text();
    EXPECT_NE(t.find("CONNECT 127.0.0.1:80"), std::string::npos) << t;
    EXPECT_EQ(t.find("b3BlcmF0b3I6czNjcmV0"), std::string::npos) << t;
}

// Replies that end the handshake, with the message and code the caller sees.
TEST(SockProxyConcurrency, RefusedAndMalformedReplies)
{
    struct row {
        const char *name;
        int32_t type;
        const char *user;
        std::vector<script_step> script;
        int32_t code;
        const char *message;
        const char *func;
    };
    const std::string endless_head = "HTTP/1.1 200 OK\r\n" + std::string(PROXY_HTTP_HEAD_MAX, 'x');
    const row table[] = {
        {"http 407", SOCK_PROXY_HTTP, "", {{0, "HTTP/1.1 407 Proxy Authentication Required\r\n\r\n"}}, -1,
         "proxy user or pwd error", "proxy_http_init"},
        {"http 502", SOCK_PROXY_HTTP, "", {{0, "HTTP/1.1 502 Bad Gateway\r\n\r\n"}}, -1, "proxy read return error",
         "proxy_http_init"},
        {"http short", SOCK_PROXY_HTTP, "", {{0, "HTTP/1.0 2", true}}, -1, "proxy recv len error",
         "proxy_http_init"},
        {"http not http", SOCK_PROXY_HTTP, "", {{0, "SSH-2.0-x 200\r\n\r\n"}}, -1, "proxy read return error",
         "proxy_http_init"},
        {"http head cut", SOCK_PROXY_HTTP, "", {{0, "HTTP/1.1 200 OK\r\nX: y\r\n", true}}, -1,
         "proxy read return error", "proxy_http_init"},
        {"http head too long", SOCK_PROXY_HTTP, "", {{0, endless_head}}, -1, "proxy read return error",
         "proxy_http_init"},
        {"socks4 rejected", SOCK_PROXY_SOCKS4, "", {{9, bytes({0, 0x5B, 0, 0, 0, 0, 0, 0})}}, -1,
         "proxy read return error", "proxy_sock4_init"},
        {"socks4 short", SOCK_PROXY_SOCKS4, "", {{9, bytes({0, 0x5A, 0}), true}}, -1, "proxy read return error",
         "proxy_sock4_init"},
        {"socks5 no acceptable method", SOCK_PROXY_SOCKS5, "", {{3, bytes({5, 0xFF})}}, -2,
         "Proxy read return error", "proxy_sock5_init"},
        {"socks5 auth chosen, no user", SOCK_PROXY_SOCKS5, "", {{3, bytes({5, 2})}}, -2, "Proxy read return error",
         "proxy_sock5_init"},
        {"socks5 method not offered", SOCK_PROXY_SOCKS5, "u", {{4, bytes({5, 1})}}, -2, "Proxy read return error",
         "proxy_sock5_init"},
        {"socks5 wrong version", SOCK_PROXY_SOCKS5, "", {{3, bytes({4, 0})}}, -2, "Proxy read return error",
         "proxy_sock5_init"},
        {"socks5 login refused", SOCK_PROXY_SOCKS5, "u", {{4, bytes({5, 2})}, {6, bytes({1, 1})}}, -2,
         "Proxy password or user name error", "proxy_sock5_init"},
        {"socks5 code 5", SOCK_PROXY_SOCKS5, "", {{3, bytes({5, 0})}, {10, bytes({5, 5, 0, 1, 0, 0, 0, 0, 0, 0})}},
         -1, "Connection refused!", "proxy_sock5_init"},
        {"socks5 code 42", SOCK_PROXY_SOCKS5, "", {{3, bytes({5, 0})}, {10, bytes({5, 42, 0, 1})}}, -1,
         "proxy unkown error: 42", "proxy_sock5_init"},
        {"socks5 reply version", SOCK_PROXY_SOCKS5, "", {{3, bytes({5, 0})}, {10, bytes({4, 0, 0, 1, 0, 0, 0, 0, 0, 0})}},
         -1, "Proxy read return error", "proxy_sock5_init"},
        {"socks5 unknown address type", SOCK_PROXY_SOCKS5, "", {{3, bytes({5, 0})}, {10, bytes({5, 0, 0, 9, 1, 2})}},
         -1, "Proxy read return error", "proxy_sock5_init"},
        {"socks5 short bound address", SOCK_PROXY_SOCKS5, "", {{3, bytes({5, 0})}, {10, bytes({5, 0, 0, 1, 1, 2}), true}},
         -1, "Proxy read return error", "proxy_sock5_init"},
        {"unsupported type", 4, "", {}, -1, "Unsupported proxy type=4", "proxy_tcp_connect"},
    };
    for (const row &r : table) {
        SCOPED_TRACE(r.name);
        scripted_server proxy(r.script);
        ASSERT_NE(proxy.port, 0);
        auto opt = proxy_opt(r.type, proxy.port, r.user, "pw");
        opt->timeout = 1000;
        connect_result res = connect_via("127.0.0.1", 80, *opt, 0);
        EXPECT_FALSE(res.ok);
        EXPECT_EQ(res.err.code, r.code);
        EXPECT_STREQ(res.err.message, r.message);
        EXPECT_STREQ(res.err.func, r.func);
        EXPECT_STREQ(res.err.file, "src/lib/libnet/sock_proxy.cc");
        EXPECT_TRUE(proxy.accepted());  // the proxy socket was closed, so the server ends
    }
}

// Targets and credentials that cannot be put into the request are refused
// before a byte goes to the proxy.
TEST(SockProxyConcurrency, RefusedBeforeSending)
{
    const std::string long256(256, 'n');
    const std::string long4000(4000, 'u');
    struct row {
        const char *name;
        int32_t type;
        std::string host, user, pwd;
        int32_t code;
        std::string message;
    };
    const row table[] = {
        {"http host with line break", SOCK_PROXY_HTTP, "a\r\nX-Evil: 1", "", "", -2,
         "proxy target host holds a line break"},
        {"http request too long", SOCK_PROXY_HTTP, "127.0.0.1", long4000, "p", -2,
         "proxy request longer than 4095 bytes"},
        {"socks4 ipv6 text", SOCK_PROXY_SOCKS4, "::1", "", "", -1, "SOCK4 does not support IPv6"},
        {"socks5 long user", SOCK_PROXY_SOCKS5, "127.0.0.1", long256, "p", -2, "SOCKS5 user longer than 255 bytes"},
        {"socks5 long password", SOCK_PROXY_SOCKS5, "127.0.0.1", "u", long256, -2,
         "SOCKS5 password longer than 255 bytes"},
        {"socks5 long host", SOCK_PROXY_SOCKS5, long256, "", "", -2, "SOCKS5 host longer than 255 bytes"},
    };
    for (const row &r : table) {
        SCOPED_TRACE(r.name);
        scripted_server proxy({});
        ASSERT_NE(proxy.port, 0);
        auto opt = proxy_opt(r.type, proxy.port, r.user, r.pwd);
        connect_result res = connect_via(r.host.c_str(), 80, *opt, 0);
        EXPECT_FALSE(res.ok);
        EXPECT_EQ(res.err.code, r.code);
        EXPECT_EQ(res.err.message, r.message);
        EXPECT_EQ(proxy.received(), "");
    }
}

// A cancel record stops a handshake whose proxy never answers.
TEST(SockProxyConcurrency, CancelStopsAWaitingHandshake)
{
    scripted_server silent({{3, ""}});
    ASSERT_NE(silent.port, 0);
    auto opt = proxy_opt(SOCK_PROXY_SOCKS5, silent.port);
    opt->timeout = -1;
    sock_cancel cancel{};
    opt->cancel = &cancel;
    std::thread stopper([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        __atomic_store_n(&cancel.stop, 1, __ATOMIC_RELEASE);
    });
    auto t0 = std::chrono::steady_clock::now();
    connect_result res = connect_via("127.0.0.1", 80, *opt, 0);
    stopper.join();
    EXPECT_FALSE(res.ok);
    EXPECT_STREQ(res.err.message, "Proxy read return error");
    EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(3));
}

// ---- real proxies on loopback ----

namespace {

// A scratch folder for one peer's configuration and log.
struct scratch_dir : temp_dir {
    std::string write(const std::string &name, const std::string &text) const
    {
        std::string at = file(name);
        std::ofstream(at) << text;
        return at;
    }
    std::string log() const
    {
        std::ifstream in(file("peer.log"));
        return std::string(std::istreambuf_iterator<char>(in), {});
    }
};

// A real proxy program listening on a port of its own; skipped by the caller
// when it is missing or does not start.
struct real_proxy {
    scratch_dir dir;
    uint16_t port = loopback::free_port();
    std::unique_ptr<loopback::peer_process> proc;
    std::string why_not;  // empty when it runs

    void start(const std::string &program, std::vector<std::string> args)
    {
        std::string path = loopback::find_program(program);
        if (path.empty()) {
            why_not = program + " is not installed (scripts/deps.sh check installs it)";
            return;
        }
        args.insert(args.begin(), path);
        proc = std::make_unique<loopback::peer_process>(args, dir.path + "/peer.log");
        if (!proc->started() || !loopback::accepting(port, std::chrono::milliseconds(5000)))
            why_not = program + " did not start: " + dir.log();
    }
};

// Writes through the tunnel and expects the echo server's answer.
void expect_echo(const sock_tcp_opt &opt, const char *host, uint16_t port)
{
    verr_info err{};
    os_socket s = sock_tcp_connect(host, port, &opt, &err);
    ASSERT_NE(s, 0) << verr_info_str(&err);
    EXPECT_EQ(echo_through(s, "ping through the proxy"), "ping through the proxy");
    sock_close(s);
}

void expect_refused(const sock_tcp_opt &opt, uint16_t port, const char *message)
{
    verr_info err{};
    os_socket s = sock_tcp_connect("127.0.0.1", port, &opt, &err);
    EXPECT_EQ(s, 0);
    if (s)
        sock_close(s);
    EXPECT_STREQ(err.message, message);
}

// A proxy that asks for a user: the right one passes, a wrong password and
// no user at all are refused with the given messages.
void expect_login_checked(int32_t type, uint16_t proxy_port, uint16_t echo_port, const char *wrong,
                          const char *missing)
{
    expect_echo(*proxy_opt(type, proxy_port, "alice", "s3cret"), "localhost", echo_port);
    expect_refused(*proxy_opt(type, proxy_port, "alice", "wrong"), echo_port, wrong);
    expect_refused(*proxy_opt(type, proxy_port), echo_port, missing);
}

}  // namespace

// Starts the proxy program, or skips the test when it cannot run here.
#define START_OR_SKIP(proxy, program, ...)        \
    do {                                          \
        (proxy).start((program), __VA_ARGS__);    \
        if (!(proxy).why_not.empty())             \
            GTEST_SKIP() << (proxy).why_not;      \
    } while (0)

TEST(SockProxyPeerConcurrency, Microsocks)
{
    loopback::echo_server echo;
    ASSERT_NE(echo.port, 0);
    real_proxy open_proxy;
    START_OR_SKIP(open_proxy, "microsocks", {"-i", "127.0.0.1", "-p", std::to_string(open_proxy.port)});
    expect_echo(*proxy_opt(SOCK_PROXY_SOCKS5, open_proxy.port), "127.0.0.1", echo.port);
    expect_echo(*proxy_opt(SOCK_PROXY_SOCKS5, open_proxy.port), "localhost", echo.port);

    real_proxy auth_proxy;
    START_OR_SKIP(auth_proxy, "microsocks",
                  {"-i", "127.0.0.1", "-p", std::to_string(auth_proxy.port), "-u", "alice", "-P", "s3cret"});
    expect_login_checked(SOCK_PROXY_SOCKS5, auth_proxy.port, echo.port, "Proxy password or user name error",
                         "Proxy read return error");
}

TEST(SockProxyPeerConcurrency, DanteSocks4AndSocks5)
{
    if (geteuid() != 0)
        GTEST_SKIP() << "danted needs root to switch its privileged user";
    loopback::echo_server echo;
    ASSERT_NE(echo.port, 0);
    uint16_t blocked = loopback::free_port();
    real_proxy dante;
    std::string conf = dante.dir.write("danted.conf", "logoutput: stderr\n"
                                                      "internal: 127.0.0.1 port = " + std::to_string(dante.port) +
                                                          "\n"
                                                          "external: 127.0.0.1\n"
                                                          "clientmethod: none\n"
                                                          "socksmethod: none\n"
                                                          "user.privileged: root\n"
                                                          "user.unprivileged: nobody\n"
                                                          "client pass { from: 127.0.0.0/8 to: 0.0.0.0/0 }\n"
                                                          "socks block { from: 0.0.0.0/0 to: 127.0.0.1/32 port = " +
                                                          std::to_string(blocked) +
                                                          " }\n"
                                                          "socks pass { from: 127.0.0.0/8 to: 0.0.0.0/0 }\n");
    START_OR_SKIP(dante, "danted", {"-f", conf, "-p", dante.dir.path + "/danted.pid"});
    expect_echo(*proxy_opt(SOCK_PROXY_SOCKS4, dante.port), "127.0.0.1", echo.port);
    expect_echo(*proxy_opt(SOCK_PROXY_SOCKS4, dante.port, "someone"), "localhost", echo.port);
    expect_echo(*proxy_opt(SOCK_PROXY_SOCKS5, dante.port), "127.0.0.1", echo.port);
    expect_echo(*proxy_opt(SOCK_PROXY_SOCKS5, dante.port), "localhost", echo.port);
    expect_refused(*proxy_opt(SOCK_PROXY_SOCKS5, dante.port), blocked, "Connection not allowed by ruleset!");
    expect_refused(*proxy_opt(SOCK_PROXY_SOCKS4, dante.port), blocked, "proxy read return error");
}

TEST(SockProxyPeerConcurrency, Tinyproxy)
{
    loopback::echo_server echo;
    ASSERT_NE(echo.port, 0);
    uint16_t other = loopback::free_port();
    auto config = [&](const real_proxy &p, const std::string &extra) {
        return p.dir.write("tinyproxy.conf", "Port " + std::to_string(p.port) +
                                                 "\nListen 127.0.0.1\nTimeout 30\nAllow 127.0.0.1\nMaxClients 20\n"
                                                 "LogLevel Info\nConnectPort " +
                                                 std::to_string(echo.port) + "\n" + extra);
    };
    real_proxy open_proxy;
    START_OR_SKIP(open_proxy, "tinyproxy", {"-d", "-c", config(open_proxy, "")});
    expect_echo(*proxy_opt(SOCK_PROXY_HTTP, open_proxy.port), "127.0.0.1", echo.port);
    expect_refused(*proxy_opt(SOCK_PROXY_HTTP, open_proxy.port), other, "proxy user or pwd error");  // 403

    real_proxy auth_proxy;
    START_OR_SKIP(auth_proxy, "tinyproxy", {"-d", "-c", config(auth_proxy, "BasicAuth alice s3cret\n")});
    expect_login_checked(SOCK_PROXY_HTTP, auth_proxy.port, echo.port, "proxy user or pwd error",
                         "proxy user or pwd error");
}
