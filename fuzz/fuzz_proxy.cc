// Proxy handshakes against arbitrary replies. The first byte picks the
// protocol, the user and the target host; the rest is what the proxy sends
// back, written into the far end of a socket pair before the handshake runs.
// A handshake must succeed exactly when the reply is a good one, and then
// have taken exactly the reply's own bytes: the rest stays in the socket for
// the tunnel. A failure must fill the error record.
#include <sys/socket.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "libnet/net_ctx.h"
#include "libnet/sock_cli.h"
#include "libnet/sock_proxy.h"
#include "liblog/log2.h"
#include "libpal/comm/verr.h"
#include "libpal/os/posix/os_socket.h"

namespace {

void check(bool ok)
{
    if (!ok)
        __builtin_trap();
}

// Numeric texts only for SOCKS4, which resolves its target: no name lookups.
const char *const k_hosts[] = {"10.1.2.3", "255.255.255.255", "2001:db8::1", "target.test"};
const char *const k_users[] = {"", "user", "u"};

struct setup {
    int32_t type;
    const char *host;
    const char *user;
    bool host_fits;  // a SOCKS5 name field can carry it
};

setup setup_of(uint8_t b)
{
    static const std::string long_name(300, 'h');
    setup s{};
    s.type = SOCK_PROXY_HTTP + (b & 3) % 3;
    s.host = k_hosts[(b >> 2) & 3];
    if (s.type == SOCK_PROXY_SOCKS4 && strcmp(s.host, "target.test") == 0)
        s.host = "192.0.2.7";
    if (s.type == SOCK_PROXY_SOCKS5 && (b & 0x80))
        s.host = long_name.c_str();
    s.user = k_users[((b >> 4) & 3) % 3];
    s.host_fits = strlen(s.host) <= PROXY_SOCKS5_FIELD_MAX;
    return s;
}

// How many reply bytes a good reply takes, or -1 when the handshake must fail.
int64_t http_taken(const uint8_t *d, size_t n)
{
    if (n < 12 || memcmp(d, "HTTP/", 5) != 0 || d[9] != '2')
        return -1;
    // The head ends with an empty line after the 12-byte status, within the head limit.
    for (size_t i = 15; i < n && i < (size_t)PROXY_HTTP_HEAD_MAX; i++)
        if (memcmp(d + i - 3, "\r\n\r\n", 4) == 0)
            return (int64_t)i + 1;
    return -1;
}

int64_t socks4_taken(const setup &s, const uint8_t *d, size_t n)
{
    if (strchr(s.host, ':') || n < 8 || d[0] != 0 || d[1] != 0x5A)
        return -1;
    return 8;
}

int64_t socks5_taken(const setup &s, const uint8_t *d, size_t n)
{
    if (!s.host_fits || n < 2 || d[0] != 5)
        return -1;
    const bool with_user = s.user[0] != 0;
    if (d[1] != 0 && !(with_user && d[1] == 2))
        return -1;
    size_t p = 2;
    if (d[1] == 2) {
        if (n < p + 2 || d[p + 1] != 0)
            return -1;
        p += 2;
    }
    if (n < p + 4 || d[p] != 5 || d[p + 1] != 0)
        return -1;
    const uint8_t atyp = d[p + 3];
    p += 4;
    size_t bound;
    if (atyp == 1) {
        bound = 4 + 2;
    } else if (atyp == 4) {
        bound = 16 + 2;
    } else if (atyp == 3 && n > p) {
        bound = d[p] + 2;
        p++;
    } else {
        return -1;
    }
    return n < p + bound ? -1 : (int64_t)(p + bound);
}

int64_t expected_taken(const setup &s, const uint8_t *d, size_t n)
{
    if (s.type == SOCK_PROXY_HTTP)
        return http_taken(d, n);
    return s.type == SOCK_PROXY_SOCKS4 ? socks4_taken(s, d, n) : socks5_taken(s, d, n);
}

int32_t handshake(const setup &s, net_ctx *ctx, verr_info *err)
{
    sock_proxy_opt proxy{};
    proxy.type = s.type;
    strcpy(proxy.host, "127.0.0.1");
    proxy.port = 1080;
    strcpy(proxy.user, s.user);
    strcpy(proxy.pwd, s.user[0] ? "secret" : "");
    if (s.type == SOCK_PROXY_HTTP)
        return proxy_http_init(ctx, s.host, 443, &proxy, err);
    if (s.type == SOCK_PROXY_SOCKS4)
        return proxy_sock4_init(ctx, s.host, 443, &proxy, err);
    return proxy_sock5_init(ctx, s.host, 443, &proxy, err);
}

bool send_all(os_socket sock, const uint8_t *d, size_t n)
{
    for (size_t done = 0; done < n;) {
        int32_t r = os_socket_send(sock, d + done, (uint32_t)(n - done));
        if (r <= 0)
            return false;
        done += (size_t)r;
    }
    return true;
}

std::vector<uint8_t> drain(os_socket sock)
{
    std::vector<uint8_t> rest;
    uint8_t buf[4096];
    for (int32_t r; (r = os_socket_recv(sock, buf, sizeof buf)) > 0;)
        rest.insert(rest.end(), buf, buf + r);
    return rest;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    static const bool quiet = log2_ioctl(nullptr, LOG2_IOC_LEVEL, (void *)(intptr_t)LOG2_CRIT, 0) == 0;
    (void)quiet;
    if (size < 1)
        return 0;
    const setup s = setup_of(data[0]);
    const uint8_t *reply = data + 1;
    const size_t n = size - 1;
    os_socket pair[2];
    if (!os_socket_pair(OS_SOCKET_TCP, pair))
        return 0;
    // The whole reply is there before the handshake reads, and then the proxy closes.
    if (!send_all(pair[1], reply, n) || !os_socket_kill(pair[1], 1)) {
        os_socket_exit(pair[0]);
        os_socket_exit(pair[1]);
        return 0;
    }
    net_ctx ctx = {};
    ctx.type = NET_TYPE_TCP_CLIENT;
    ctx.handle = (intptr_t)pair[0];
    ctx.timeout = 1000;
    verr_info err{};
    const int32_t r = handshake(s, &ctx, &err);
    const int64_t taken = expected_taken(s, reply, n);
    check((r == 0) == (taken >= 0));
    if (r == 0) {
        check(err.code == 0);
        std::vector<uint8_t> rest = drain(pair[0]);
        check(rest.size() == n - (size_t)taken);
        check(rest.empty() || memcmp(rest.data(), reply + taken, rest.size()) == 0);
    } else {
        check(r < 0 && err.code < 0 && err.message[0] != 0);
    }
    os_socket_exit(pair[0]);
    os_socket_exit(pair[1]);
    return 0;
}
