/*
 * Opens a TCP connection to a proxy server and asks it, in the proxy's own protocol, for a tunnel
 * to the target. proxy_tcp_connect checks the port, connects, lends the socket to a net_ctx on its
 * stack and picks the handshake from a table by proxy type. A handshake checks its inputs before
 * it sends, then reads each reply in exact lengths, leaving the socket at the first tunnel byte.
 * The steps share only that net_ctx, and their order is fixed by the protocol. A failing step ends
 * the handshake at once, and proxy_tcp_connect then closes the socket.
 */
#include "libnet/sock_proxy.h"

#include <cstring>
#include <string>

#include "liblog/log2.h"
#include "libnet/net_ctx.h"
#include "libpal/network/os_ipaddr.h"
#include "libpal/os/posix/os_addrinfo.h"
#include "libpal/string/str_base64.h"
#include "libpal/memory/os_mem.h"
#include "libpal/string/str_safe.h"

namespace {

constexpr const char *k_file = "src/lib/libnet/sock_proxy.cc";
// Exclusive limit: a request of 4095 bytes is sent, one of 4096 is refused.
constexpr uint32_t k_http_request_size = 4096;
// Covers the version, a space and three status digits, so the first digit of the status sits at
// index 9.
constexpr int32_t k_http_status_len = 12;  // "HTTP/1.1 200"

// A macro so that __LINE__ is the line of the failing step. The function name is passed by hand,
// which lets the SOCKS5 helpers report under the public handshake's name.
#define PROXY_ERR(err, func, code, ...) verr_info_set((err), k_file, __LINE__, (func), (code), __VA_ARGS__)

// Counts colons and validates nothing: "::1" passes, "example.com:80" does not. Callers that need
// the address bytes still have to parse the text.
bool is_ipv6_text(const char *host)
{
    const char *first = strchr(host, ':');
    return first && strchr(first + 1, ':');
}

// A short write counts as failure and is not resumed. n must fit an int32_t because of the casts.
bool write_all(net_ctx *ctx, const void *buf, size_t n)
{
    return net_write(ctx, buf, (int32_t)n) == (int32_t)n;
}

// High byte first, as both SOCKS versions want it: 8080 is 0x1F90 and goes out as 1F 90. Higher
// bits are dropped, so the range must be checked earlier.
void put_port(std::string &out, int32_t port)
{
    out.push_back((char)((port >> 8) & 0xff));
    out.push_back((char)(port & 0xff));
}

// ---- HTTP CONNECT ----

// The CONNECT request for host:port, with the Basic credentials when a user
// is set; empty when the credentials cannot be encoded.
std::string http_request(const char *host, int32_t port, const sock_proxy_opt *proxy)
{
    // The brackets keep the address's colons apart from the port's: "::1" with port 443 becomes
    // "[::1]:443".
    const bool v6 = is_ipv6_text(host);
    std::string target;
    target.append(v6 ? "[" : "").append(host).append(v6 ? "]" : "").append(":").append(std::to_string(port));
    std::string req;
    req.append("CONNECT ").append(target).append(" HTTP/1.1\r\nHost: ").append(target).append("\r\n");
    // The user decides alone: with an empty user a password is ignored and no credentials are
    // sent.
    if (proxy->user[0]) {
        std::string creds;
        // strnlen keeps the read inside the fixed-size field even when text fills it without a
        // terminator.
        creds.append(proxy->user, strnlen(proxy->user, SOCK_PROXY_USER_SIZE))
            .append(":")
            .append(proxy->pwd, strnlen(proxy->pwd, SOCK_PROXY_PWD_SIZE));
        // The encoded text belongs to this function and is freed once appended. On failure the
        // empty result is unmistakable, since a finished request holds at least the CONNECT line.
        char *encoded = str_base64_encode_dup(creds.data(), (uint32_t)creds.size(), false);
        if (!encoded)
            return "";
        req.append("Proxy-Authorization: Basic ").append(encoded).append("\r\n");
        os_free(encoded);
    }
    // The header before ended with its own line break, so this one forms the empty line that
    // closes the request head.
    return req.append("\r\n");
}

// Reads one byte at a time up to the empty line that ends the reply head, so
// nothing of the tunnel is taken; at most PROXY_HTTP_HEAD_MAX bytes in all.
bool http_skip_head(net_ctx *ctx, int32_t already)
{
    // A sliding window over the latest four bytes: each shift pushes the oldest out at the top.
    // 0x0d0a0d0a is CR LF CR LF, the end of the last header followed by the empty line.
    uint32_t last4 = 0;
    // Bytes the caller has already read count towards the limit: after the 12 status bytes at most
    // 16372 more are read.
    for (int32_t total = already; total < PROXY_HTTP_HEAD_MAX; total++) {
        uint8_t c;
        if (net_read(ctx, &c, 1) != 1)
            return false;
        last4 = (last4 << 8) | c;
        if (last4 == 0x0d0a0d0a)
            return true;
    }
    return false;
}

// ---- SOCKS5 ----

constexpr uint8_t k_socks5_ver = 5;
constexpr uint8_t k_method_none = 0;
constexpr uint8_t k_method_userpass = 2;
// The same codes describe the address in the request and in the reply, so they serve both
// socks5_put_target and socks5_read_bound.
constexpr uint8_t k_atyp_ipv4 = 1;
constexpr uint8_t k_atyp_name = 3;
constexpr uint8_t k_atyp_ipv6 = 4;

// Indexed by the reply code itself. Slot 0 is null because code 0 means granted and has no
// message; the order must follow the protocol's numbering.
constexpr const char *k_socks5_replies[] = {
    nullptr,
    "General SOCKS server failure!",
    "Connection not allowed by ruleset!",
    "Network unreachable!",
    "Host unreachable!",
    "Connection refused!",
    "TTL (packet time to live) expired!",
    "SOCKS Command not supported!",
    "Address type not supported!",
};

// Writes a length byte and then the text: "bob" becomes 03 62 6F 62. len must not exceed 255,
// because the cast keeps only the low byte and 256 would be announced as 0; proxy_sock5_init
// checks this beforehand.
void put_field(std::string &out, const char *text, size_t len)
{
    out.push_back((char)len);
    out.append(text, len);
}

// The address part of the connect request: a dotted IPv4 text as type 1, an
// IPv6 text that parses as type 4, anything else as a name (type 3).
void socks5_put_target(std::string &out, const char *host)
{
    os_ipv4 v4;
    os_ipv6 v6;
    // Literal addresses are tried first, so that only real names are left for the proxy to
    // resolve. A text with several colons that does not parse as IPv6 also goes out as a name.
    if (os_ipv4_cstr_set(&v4, host)) {
        out.push_back((char)k_atyp_ipv4);
        out.append((const char *)v4.addr, sizeof v4.addr);
    } else if (is_ipv6_text(host) && os_ipv6_cstr_set(&v6, host)) {
        out.push_back((char)k_atyp_ipv6);
        out.append((const char *)v6.addr, sizeof v6.addr);
    } else {
        out.push_back((char)k_atyp_name);
        put_field(out, host, strlen(host));
    }
}

// Reads the bound address and port behind a granted reply's first 4 bytes;
// an address type outside 1, 3 and 4 has no known length and fails.
bool socks5_read_bound(net_ctx *ctx, uint8_t atyp)
{
    // Sized for the longest case, a 255-byte name and two port bytes.
    uint8_t rest[255 + 2];
    int32_t want;
    if (atyp == k_atyp_ipv4) {
        want = 4 + 2;
    } else if (atyp == k_atyp_ipv6) {
        want = 16 + 2;
    } else if (atyp == k_atyp_name) {
        // A name carries its own length byte first: a length of 9 leaves 11 bytes to read, name
        // and port.
        uint8_t len;
        if (net_read(ctx, &len, 1) != 1)
            return false;
        want = len + 2;
    } else {
        return false;
    }
    // The content is dropped. It is read only to move the socket past the reply; bytes left here
    // would reach the caller as tunnel data.
    return net_read(ctx, rest, want) == want;
}

// Refuses a field the one-byte length cannot carry.
bool socks5_field_fits(const char *func, const char *what, size_t len, verr_info *err)
{
    if (len <= PROXY_SOCKS5_FIELD_MAX)
        return true;
    PROXY_ERR(err, func, -2, "SOCKS5 %s longer than %u bytes", what, (unsigned)PROXY_SOCKS5_FIELD_MAX);
    return false;
}

// Offers the methods and stores the one chosen in *method.
bool socks5_greet(net_ctx *ctx, bool with_user, uint8_t *method, verr_info *err)
{
    static constexpr const char *fn = "proxy_sock5_init";
    // Version, number of methods, then the methods: 05 01 00 without a user, 05 02 00 02 with one.
    const uint8_t plain[] = {k_socks5_ver, 1, k_method_none};
    const uint8_t auth[] = {k_socks5_ver, 2, k_method_none, k_method_userpass};
    bool sent = with_user ? write_all(ctx, auth, sizeof auth) : write_all(ctx, plain, sizeof plain);
    if (!sent) {
        PROXY_ERR(err, fn, -1, "proxy send error");
        return false;
    }
    // Zeroed so that the check and the log line read defined bytes after a short read. A zero in
    // b[1] looks like method 0, which is why the length is tested as well.
    uint8_t b[2] = {0, 0};
    int32_t r = net_read(ctx, b, 2);
    // Only a method that was offered may be chosen.
    bool offered = b[1] == k_method_none || (with_user && b[1] == k_method_userpass);
    if (r != 2 || b[0] != k_socks5_ver || !offered) {
        LOGD("net", "nrbytes=%d buf[0]=0x%x buf[1]=0x%x error\n", r, b[0], b[1]);
        PROXY_ERR(err, fn, -2, "Proxy read return error");
        return false;
    }
    *method = b[1];
    return true;
}

// Sends the user and password message and reads the two-byte verdict. User "bob" with password
// "xy" goes out as 01 03 62 6F 62 02 78 79. The lengths must have passed socks5_field_fits.
bool socks5_login(net_ctx *ctx, const sock_proxy_opt *proxy, size_t user_len, size_t pwd_len, verr_info *err)
{
    static constexpr const char *fn = "proxy_sock5_init";
    // This 1 is the version of the login exchange, which is numbered apart from SOCKS version 5.
    std::string req(1, (char)1);
    put_field(req, proxy->user, user_len);
    put_field(req, proxy->pwd, pwd_len);
    if (!write_all(ctx, req.data(), req.size())) {
        PROXY_ERR(err, fn, -1, "proxy send error");
        return false;
    }
    uint8_t b[2] = {0, 0};
    // The second byte is the status, and 0 alone means accepted. A short read is reported with the
    // same message as a refused login.
    if (net_read(ctx, b, 2) != 2 || b[1] != 0) {
        PROXY_ERR(err, fn, -2, "Proxy password or user name error");
        return false;
    }
    return true;
}

bool socks5_connect(net_ctx *ctx, const char *host, int32_t port, verr_info *err)
{
    static constexpr const char *fn = "proxy_sock5_init";
    std::string req = {(char)k_socks5_ver, 1, 0};
    socks5_put_target(req, host);
    put_port(req, port);
    if (!write_all(ctx, req.data(), req.size())) {
        PROXY_ERR(err, fn, -1, "proxy send error");
        return false;
    }
    uint8_t b[4] = {0, 0, 0, 0};
    int32_t r = net_read(ctx, b, 4);
    // A refusal is handled before the bound address is touched: its code is already known, and the
    // caller gives up the socket anyway.
    if (r == 4 && b[0] == k_socks5_ver && b[1] != 0) {
        char text[64];
        PROXY_ERR(err, fn, -1, "%s", proxy_sock5_reply_str(b[1], text, sizeof text));
        return false;
    }
    // The order of the tests matters: the bound address is read only once the four-byte head is
    // complete and has the right version, since b[3] decides how much follows.
    if (r != 4 || b[0] != k_socks5_ver || !socks5_read_bound(ctx, b[3])) {
        LOGD("net", "connect reply ret=%d ver=0x%x atyp=0x%x error\n", r, b[0], b[3]);
        PROXY_ERR(err, fn, -1, "Proxy read return error");
        return false;
    }
    return true;
}

// ---- dispatch ----

using proxy_handshake = int32_t (*)(net_ctx *ctx, const char *host, int32_t port, const sock_proxy_opt *proxy,
                                    verr_info *err);

// Indexed by the proxy type; 0 is a direct connection and never comes here.
constexpr proxy_handshake k_handshakes[] = {nullptr, proxy_http_init, proxy_sock4_init, proxy_sock5_init};

// Types 1 to 3 have an entry; others, including 0 with its null slot, give null, which the caller
// must test.
proxy_handshake handshake_of(int32_t type)
{
    if (type <= 0 || type >= (int32_t)(sizeof k_handshakes / sizeof k_handshakes[0]))
        return nullptr;
    return k_handshakes[type];
}

}  // namespace

// Code 5 gives "Connection refused!". Codes without a table text, 0 among them, fall back to the
// numbered message.
const char *proxy_sock5_reply_str(uint8_t code, char *buf, uint32_t size)
{
    if (code >= 1 && code < sizeof k_socks5_replies / sizeof k_socks5_replies[0])
        str_safecopy_trunc(buf, size, k_socks5_replies[code]);
    else
        str_sprintf_s(buf, size, "proxy unkown error: %d", (int)code);
    return buf;
}

int32_t proxy_http_init(net_ctx *ctx, const char *host, int32_t port, const sock_proxy_opt *proxy, verr_info *err)
{
    static constexpr const char *fn = "proxy_http_init";
    LOGD("net", "==>\n");
    if (!LOG2_ASSERT("net", ctx && host && proxy))
        return -1;
    // A line break would let the host text end the request early.
    if (strpbrk(host, "\r\n")) {
        PROXY_ERR(err, fn, -2, "proxy target host holds a line break");
        return -1;
    }
    std::string req = http_request(host, port, proxy);
    // An empty request is http_request's sign that the credentials could not be encoded; it is
    // refused here together with the oversized ones.
    if (req.empty() || req.size() >= k_http_request_size) {
        PROXY_ERR(err, fn, -2, "proxy request longer than %u bytes", (unsigned)(k_http_request_size - 1));
        return -1;
    }
    // The Base64 credentials are the password in the clear: they stay out of the log.
    std::string shown = req.substr(0, req.find("Proxy-Authorization: "));
    // Without a user the search finds nothing and substr keeps the whole request; with one, the
    // text is cut just before the credentials header.
    LOGV("net", "[%s]%s", shown.c_str(), proxy->user[0] ? " (credentials not shown)\n" : "");
    if (!write_all(ctx, req.data(), req.size())) {
        PROXY_ERR(err, fn, -1, "proxy send error");
        return -1;
    }
    // The extra zeroed byte terminates the text for strncmp and the log line.
    char status[k_http_status_len + 1] = {};
    int32_t r = net_read(ctx, status, k_http_status_len);
    LOGV("net", "ret=%d\n", r);
    if (r != k_http_status_len) {
        PROXY_ERR(err, fn, -1, "proxy recv len error");
        LOGD("net", "net_read ret=%d !=12 error\n", r);
        return -1;
    }
    // Something other than an HTTP reply is no status at all.
    const bool is_http = strncmp(status, "HTTP/", 5) == 0;
    // Only the first digit counts, so every 2xx status opens the tunnel. "HTTP/1.1 407" has '4' at
    // index 9 and is reported as a user or password error.
    if (!is_http || status[9] != '2') {
        status[11] = 0;
        LOGD("net", "net_read [%s] buf[9]=%c !=2 error\n", status, status[9]);
        PROXY_ERR(err, fn, -1, is_http && status[9] == '4' ? "proxy user or pwd error" : "proxy read return error");
        return -1;
    }
    LOGV("net", "read last...\n");
    // The tunnel starts right after the reply head, so its remaining headers must be consumed
    // before the socket is handed over.
    if (!http_skip_head(ctx, k_http_status_len)) {
        PROXY_ERR(err, fn, -1, "proxy read return error");
        return -1;
    }
    LOGD("net", "proxy init ok!!\n");
    return 0;
}

int32_t proxy_sock4_init(net_ctx *ctx, const char *host, int32_t port, const sock_proxy_opt *proxy, verr_info *err)
{
    static constexpr const char *fn = "proxy_sock4_init";
    LOGD("net", "==>\n");
    if (!LOG2_ASSERT("net", ctx && host && proxy))
        return -1;
    os_ipaddr addr;
    // Presetting the family limits the lookup to IPv4, the only kind of address a SOCKS4 request
    // can carry.
    os_ipaddr_family_set(os_ipaddr_clear(&addr), OS_FAMILY_IPV4);
    bool v4 = !is_ipv6_text(host) && os_addrinfo_addr(host, &addr);
    if (!v4) {
        // A second lookup without a family, made only to choose the error: a host that has just
        // IPv6 answers is told apart from one that does not resolve.
        os_ipaddr any;
        os_ipaddr_clear(&any);
        if (is_ipv6_text(host) || (os_addrinfo_addr(host, &any) && os_ipaddr_family(&any) == OS_FAMILY_IPV6)) {
            PROXY_ERR(err, fn, -1, "SOCK4 does not support IPv6");
            return -1;
        }
        PROXY_ERR(err, fn, -2, "addrinfo_addr %s error", host);
        return -1;
    }
    os_ipv4 ip = *os_ipaddr_ipv4(&addr);
    LOGV("net", "hostaddr=%x\n", (unsigned)((ip.addr[0] << 24) | (ip.addr[1] << 16) | (ip.addr[2] << 8) | ip.addr[3]));
    const bool socks4a = ip.addr[0] == 0xff && ip.addr[1] == 0xff && ip.addr[2] == 0xff && ip.addr[3] == 0xff;
    std::string req = {4, 1};
    put_port(req, port);
    if (socks4a) {
        LOGD("net", "use socks4a\n");
        // The explicit length is needed: the literal starts with a zero byte, so a plain append
        // would add nothing.
        req.append("\0\0\0\1", 4);
    } else {
        req.append((const char *)ip.addr, sizeof ip.addr);
    }
    req.append(proxy->user, strnlen(proxy->user, SOCK_PROXY_USER_SIZE));
    // The zero byte ends the user field and is sent for an empty user too; in the 4a form the host
    // name starts right behind it.
    req.push_back('\0');
    if (socks4a) {
        req.append(host);
        req.push_back('\0');
    }
    if (!write_all(ctx, req.data(), req.size())) {
        PROXY_ERR(err, fn, -1, "proxy send error");
        return -1;
    }
    uint8_t reply[8] = {};
    int32_t r = net_read(ctx, reply, sizeof reply);
    // A SOCKS4 reply starts with 0, not with the version 4, and 0x5A means granted. The other six
    // bytes are read only to clear them from the socket.
    if (r != (int32_t)sizeof reply || reply[0] != 0 || reply[1] != 0x5A) {
        LOGD("net", "ret=%d error\n", r);
        PROXY_ERR(err, fn, -1, "proxy read return error");
        return -1;
    }
    return 0;
}

int32_t proxy_sock5_init(net_ctx *ctx, const char *host, int32_t port, const sock_proxy_opt *proxy, verr_info *err)
{
    static constexpr const char *fn = "proxy_sock5_init";
    LOGD("net", "=>\n");
    if (!LOG2_ASSERT("net", ctx && host && proxy))
        return -1;
    // Measured once and passed on to socks5_login, so the lengths checked are the lengths sent.
    const size_t user_len = strnlen(proxy->user, SOCK_PROXY_USER_SIZE);
    const size_t pwd_len = strnlen(proxy->pwd, SOCK_PROXY_PWD_SIZE);
    const bool with_user = user_len > 0;
    // Refused up front: a cut field would log in as someone else or ask for
    // another host.
    bool fits = !with_user || (socks5_field_fits(fn, "user", user_len, err) &&
                               socks5_field_fits(fn, "password", pwd_len, err));
    if (!fits || !socks5_field_fits(fn, "host", strlen(host), err))
        return -1;
    uint8_t method = 0;
    if (!socks5_greet(ctx, with_user, &method, err))
        return -1;
    // The proxy may pick method 0 even when a user was offered; the login is then skipped, because
    // the proxy expects the connect request next.
    if (method == k_method_userpass && !socks5_login(ctx, proxy, user_len, pwd_len, err))
        return -1;
    return socks5_connect(ctx, host, port, err) ? 0 : -1;
}

os_socket proxy_tcp_connect(const char *host, int32_t port, const sock_tcp_opt *opt, verr_info *err)
{
    static constexpr const char *fn = "proxy_tcp_connect";
    LOGV("net", "==>\n");
    if (!LOG2_ASSERT("net", host && opt))
        return 0;
    // put_port keeps 16 bits only, so without this test 65616 would silently ask for port 80.
    if (port < 0 || port > 0xffff) {
        PROXY_ERR(err, fn, -2, "proxy target port %d error", (int)port);
        return 0;
    }
    const sock_proxy_opt *proxy = &opt->proxy;
    os_socket sock = sock_tcp_connect_direct(proxy->host, proxy->port, opt, err);
    if (!sock) {
        LOGD("net", "connect proxy server %s:%d failed\n", proxy->host, (int)proxy->port);
        return 0;
    }
    LOGD("net", "connect proxy ip=%s port=%d ok!\n", proxy->host, (int)proxy->port);
    // The context only borrows the socket. On success it goes out of scope without net_close, and
    // the socket passes to the caller.
    net_ctx ctx = {};
    ctx.type = NET_TYPE_TCP_CLIENT;
    ctx.handle = (intptr_t)sock;
    ctx.timeout = opt->timeout;
    ctx.cancel = opt->cancel;
    proxy_handshake handshake = handshake_of(proxy->type);
    // Starts as failed, so an unsupported type takes the same closing path as a failed handshake.
    int32_t r = -1;
    if (handshake)
        r = handshake(&ctx, host, port, proxy, err);
    else
        PROXY_ERR(err, fn, -1, "Unsupported proxy type=%d", (int)proxy->type);
    if (r == 0)
        return sock;
    net_close(&ctx);
    return 0;
}
