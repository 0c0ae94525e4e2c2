// Outgoing connections: TCP by host name and port with a time-out, buffer
// size, optional proxy and cancel check; connected UDP sockets; the transfer
// calls under their client names. Client calls never log: a failure goes into
// the caller's error record (when given), and the socket made for a failed
// attempt is always closed. Any thread may call.
#pragma once

#include <cstdint>

#include "libpal/comm/verr.h"
#include "libpal/os/posix/os_socket.h"

// Lets another thread stop a wait: a nonzero stop flag stops at once, and so
// does check(arg, timeout_ms) returning true. Also consulted by stream reads.
struct sock_cancel {
    int32_t stop;  // set with an atomic store from another thread
    bool (*check)(void *arg, int32_t timeout_ms);
    void *arg;
};

// True when the record (null: none) asks to stop now.
bool sock_cancelled(const sock_cancel *cancel, int32_t timeout_ms);

// Proxy kinds (sock_proxy_opt.type).
constexpr int32_t SOCK_PROXY_NONE = 0;
constexpr int32_t SOCK_PROXY_HTTP = 1;    // HTTP CONNECT, optional Basic authentication
constexpr int32_t SOCK_PROXY_SOCKS4 = 2;  // SOCKS4, and 4a for a target resolving to 255.255.255.255
constexpr int32_t SOCK_PROXY_SOCKS5 = 3;  // SOCKS5, optional user name and password

constexpr uint32_t SOCK_PROXY_HOST_SIZE = 1024;
constexpr uint32_t SOCK_PROXY_USER_SIZE = 4096;
constexpr uint32_t SOCK_PROXY_PWD_SIZE = 4096;

// Proxy to connect through; type 0 is a direct connection. Texts are
// zero-terminated; an empty user means no authentication.
struct sock_proxy_opt {
    int32_t type;                     // SOCK_PROXY_*
    char host[SOCK_PROXY_HOST_SIZE];  // the proxy server's name or address
    int32_t port;                     // the proxy server's port
    char user[SOCK_PROXY_USER_SIZE];
    char pwd[SOCK_PROXY_PWD_SIZE];
};

// Connect options, zero-filled by the caller and then set.
struct sock_tcp_opt {
    int32_t timeout;      // ms for the whole connect; negative: no limit
    int32_t buff_size;    // nonzero: receive and send buffer size
    int32_t nowait;       // nonzero: one attempt, the socket may still be connecting
    sock_proxy_opt proxy;
    sock_cancel *cancel;  // or null
};

// Connect waits are cut into slices this long, so that a cancel is seen
// quickly without busy waiting; also with no time-out at all.
constexpr int32_t SOCK_CONNECT_SLICE_MS = 200;

// A connected non-blocking TCP socket (TCP no-delay on), or 0 with err filled:
// -2 for a host that does not resolve, a system error number for a refused
// socket or connect, -1 for "connect %s timeout" and "User request stop".
// Null opt: no time-out, no options. A nonzero proxy type hands the whole
// call to proxy_tcp_connect (sock_proxy.h), which reports its own failures.
os_socket sock_tcp_connect(const char *host, int32_t port, const sock_tcp_opt *opt, verr_info *err);
// As sock_tcp_connect with the proxy settings ignored: always a direct
// connection. The proxy connectors reach their proxy server through it, so
// the caller's options are used as they are and never changed.
os_socket sock_tcp_connect_direct(const char *host, int32_t port, const sock_tcp_opt *opt, verr_info *err);
// A connected UDP socket, or 0 (err filled when given).
os_socket sock_udp_open(const char *host, int32_t port, verr_info *err);

inline int32_t sock_send(os_socket s, const void *buf, uint32_t n) { return os_socket_send(s, buf, n); }
inline int32_t sock_recv(os_socket s, void *buf, uint32_t n) { return os_socket_recv(s, buf, n); }
inline int32_t sock_usend(os_socket s, const os_ipaddr *a, const void *buf, uint32_t n)
{
    return os_socket_usend(s, a, buf, n);
}
inline int32_t sock_urecv(os_socket s, os_ipaddr *peer, void *buf, uint32_t n)
{
    return os_socket_urecv(s, peer, buf, n);
}
// Closes; 0.
int32_t sock_close(os_socket sock);
// Shuts the connection down (how as os_socket_kill); 0, -1 on failure.
int32_t sock_shutdown(os_socket sock, int how);
