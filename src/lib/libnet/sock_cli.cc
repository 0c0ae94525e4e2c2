/*
 * Opens outgoing TCP and connected UDP sockets from a host name and port. A TCP request goes to
 * the proxy connector or straight to a direct connect, which resolves the host, creates and tunes
 * a socket, then makes one attempt or waits for the result. Failed steps after the socket exists
 * close it before returning 0, so the caller owns a socket only when it gets a nonzero one.
 */
#include "libnet/sock_cli.h"

#include <cerrno>

#include "liblog/log2.h"
#include "libpal/os/os_time.h"
#include "libpal/os/posix/os_addrinfo.h"
#include "libnet/sock_proxy.h"

namespace {

constexpr const char *k_file = "src/lib/libnet/sock_cli.cc";

#define CLI_ERR(err, func, code, ...) verr_info_set((err), k_file, __LINE__, (func), (code), __VA_ARGS__)
// Uses e twice, for the number and for its text, so callers pass a saved copy of errno rather than
// errno itself, which a call in between could change.
#define CLI_SYS_ERR(err, func, e, ...) \
    verr_info_set2((err), k_file, __LINE__, (func), (e), os_strerror(e), __VA_ARGS__)

bool resolve(const char *func, const char *host, int32_t port, os_ipaddr *addr, verr_info *err)
{
    os_ipaddr_clear(addr);
    // The range test must come before the cast to uint16_t below: 65536 would otherwise wrap to
    // port 0. Port 0 itself is accepted.
    if (!host || port < 0 || port > 0xffff || !os_addrinfo_addr(host, addr)) {
        CLI_ERR(err, func, -2, "addrinfo_addr %s failed", host ? host : "");
        return false;
    }
    os_ipaddr_port_set(addr, (uint16_t)port);
    return true;
}


// Connect and wait for it in slices. 1 connected, 0 failed (err filled).
int connect_wait(os_socket sock, const os_ipaddr *addr, const sock_tcp_opt *opt, verr_info *err)
{
    char text[OS_IPADDR_CSTR_MAXN];
    os_ipaddr_cstr(addr, text, sizeof(text));
    // Taken once, before the first attempt, so the limit covers all waits and repeated connects
    // together.
    const int64_t start = os_get_ms();
    for (;;) {
        // Called again after the socket turns writable, because writable only means the attempt
        // has ended; this call tells success from failure.
        int r = os_socket_connect(sock, addr);
        if (r == 1)
            return 1;
        if (r < 0) {
            int e = errno;
            CLI_SYS_ERR(err, "sock_connect_imp", e, "connect %s ", text);
            return 0;
        }
        for (;;) {
            int32_t slice = SOCK_CONNECT_SLICE_MS;
            // With a timeout of 500 and no answer, the waits are about 200, 200 and 100 ms, then
            // left reaches 0 and the call fails. A timeout of 0 allows the first connect call but
            // no wait.
            if (opt->timeout >= 0) {
                int64_t left = opt->timeout - (os_get_ms() - start);
                if (left <= 0) {
                    CLI_ERR(err, "sock_connect_imp", -1, "connect %s timeout", text);
                    return 0;
                }
                if (left < slice)
                    slice = (int32_t)left;
            }
            // Checked before each slice and after the time limit, so an expired wait reports the
            // timeout even if a cancel is also pending. The check receives the full timeout, not
            // what is left.
            if (sock_cancelled(opt->cancel, opt->timeout)) {
                CLI_ERR(err, "sock_connect_imp", -1, "User request stop");
                return 0;
            }
            // Zero means the slice ran out: the inner loop goes round to test the limit and the
            // cancel again.
            int w = os_socket_wait(sock, OS_SOCKET_WAIT_WRITE, slice);
            if (w > 0)
                break;
            if (w < 0) {
                int e = errno;
                CLI_SYS_ERR(err, "sock_connect_imp", e, "connect %s ", text);
                return 0;
            }
        }
    }
}

// Zero-filled apart from the unlimited time-out; the proxy settings stay
// empty, so the record is built once rather than on every call.
const sock_tcp_opt *default_opt()
{
    // A local static is initialised once even when several threads make the first call together.
    static const sock_tcp_opt k_default = [] {
        sock_tcp_opt o{};
        o.timeout = -1;
        return o;
    }();
    return &k_default;
}

}  // namespace

os_socket sock_tcp_connect(const char *host, int32_t port, const sock_tcp_opt *opt, verr_info *err)
{
    if (opt && opt->proxy.type != SOCK_PROXY_NONE)
        return proxy_tcp_connect(host, port, opt, err);
    return sock_tcp_connect_direct(host, port, opt, err);
}

os_socket sock_tcp_connect_direct(const char *host, int32_t port, const sock_tcp_opt *opt, verr_info *err)
{
    if (!opt)
        opt = default_opt();
    os_ipaddr addr;
    if (!resolve("sock_tcp_connect", host, port, &addr, err))
        return 0;
    os_socket sock = os_socket_init(OS_SOCKET_TCP, os_ipaddr_family(&addr));
    if (!sock) {
        int e = errno;
        CLI_SYS_ERR(err, "sock_tcp_init", e, "os_socket_init error: ");
        return 0;
    }
    // Set before connecting, since TCP settles its window scaling in the handshake. A refused size
    // is only logged and the connect goes on.
    if (opt->buff_size) {
        if (!os_socket_ctrl(sock, OS_SOCKET_CTRL_SET_RECV_BUFF_SIZE, (uintptr_t)opt->buff_size))
            LOG2_AT(LOG2_WARN, "net", "OS_SOCKET_CTRL_SET_RECV_BUFF_SIZE %d error\n", (int)opt->buff_size);
        if (!os_socket_ctrl(sock, OS_SOCKET_CTRL_SET_SEND_BUFF_SIZE, (uintptr_t)opt->buff_size))
            LOG2_AT(LOG2_WARN, "net", "OS_SOCKET_CTRL_SET_SEND_BUFF_SIZE %d error\n", (int)opt->buff_size);
    }
    if (!os_socket_ctrl(sock, OS_SOCKET_CTRL_SET_TCP_NODELAY, 1))
        LOG2_AT(LOG2_WARN, "net", "OS_SOCKET_CTRL_SET_TCP_NODELAY error\n");
    // Zero from the connect means still in progress and counts as success here; timeout and cancel
    // play no part.
    if (opt->nowait) {
        if (os_socket_connect(sock, &addr) >= 0)
            return sock;
        os_socket_exit(sock);
        return 0;
    }
    if (connect_wait(sock, &addr, opt, err))
        return sock;
    os_socket_exit(sock);
    return 0;
}

os_socket sock_udp_open(const char *host, int32_t port, verr_info *err)
{
    os_ipaddr addr;
    if (!resolve("sock_udp_open", host, port, &addr, err))
        return 0;
    os_socket sock = os_socket_init(OS_SOCKET_UDP, os_ipaddr_family(&addr));
    if (!sock)
        return 0;
    if (os_socket_connect(sock, &addr) >= 0)
        return sock;
    char text[OS_IPADDR_CSTR_MAXN];
    os_ipaddr_cstr(&addr, text, sizeof(text));
    int e = errno;
    CLI_SYS_ERR(err, "sock_udp_open", e, "connect %s ", text);
    os_socket_exit(sock);
    return 0;
}

int32_t sock_close(os_socket sock)
{
    os_socket_exit(sock);
    return 0;
}

int32_t sock_shutdown(os_socket sock, int how)
{
    return os_socket_kill(sock, how) ? 0 : -1;
}

// The flag is tested first, so check runs only while stop is zero, and it may be null.
bool sock_cancelled(const sock_cancel *cancel, int32_t timeout)
{
    if (!cancel)
        return false;
    // Another thread sets the flag while this one waits.
    return __atomic_load_n(&cancel->stop, __ATOMIC_ACQUIRE) || (cancel->check && cancel->check(cancel->arg, timeout));
}
