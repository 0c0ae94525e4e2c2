// Proxy connectors: an outgoing TCP connection made through an HTTP CONNECT,
// SOCKS4/4a or SOCKS5 proxy. The connection goes to the proxy server first;
// one handshake then asks the proxy for the target, and on success the caller
// gets the proxy socket, tunnelled to the target.
//
// The handshakes talk through a stream context of type 0 holding the proxy
// socket, the options' time-out (the limit of every single read and write)
// and their cancel record. Replies are read exactly as long as the protocol
// says, never further, so the first bytes the target sends stay in the
// socket for the caller. Everything runs on the calling thread; the caller's
// options are only read. Failures go into the caller's error record (when
// given); progress is logged at dbg and verb level with the tag "net".
#pragma once

#include <cstdint>

#include "libnet/sock_cli.h"

struct net_ctx;

// Longest reply head an HTTP proxy may send before its empty line.
constexpr int32_t PROXY_HTTP_HEAD_MAX = 16384;
// SOCKS5 user, password and host name fields carry a one-byte length.
constexpr uint32_t PROXY_SOCKS5_FIELD_MAX = 255;

// Connects to opt->proxy's server (with the options' time-out, buffer size,
// no-wait and cancel) and runs the handshake of opt->proxy.type for
// host:port. The tunnelled socket, or 0 with err filled: by the connect when
// the proxy cannot be reached, with -1 "Unsupported proxy type=%d" for a
// type outside 1..3, or by the handshake (the proxy socket is then closed).
os_socket proxy_tcp_connect(const char *host, int32_t port, const sock_tcp_opt *opt, verr_info *err);

// The handshakes over a connected proxy socket in ctx: 0, or -1 with err
// filled. A host text with two or more ':' is an IPv6 address text.

// HTTP CONNECT, with "Proxy-Authorization: Basic" when a user is set. -1:
// "proxy send error", "proxy recv len error" (a status line shorter than 12
// bytes), "proxy user or pwd error" (a 4xx status), "proxy read return error"
// (another status, no "HTTP/" reply, or a head not ended within
// PROXY_HTTP_HEAD_MAX bytes); a request over 4095 bytes or a host holding a
// carriage return or line feed is refused before anything is sent.
int32_t proxy_http_init(net_ctx *ctx, const char *host, int32_t port, const sock_proxy_opt *proxy,
                        verr_info *err);

// SOCKS4 connect; the 4a form (address 0.0.0.1 and the host name) when the
// host resolves to 255.255.255.255. The host is resolved for IPv4 only:
// -2 "addrinfo_addr %s error" when it does not resolve, -1 "SOCK4 does not
// support IPv6" for an IPv6 text or a name with only IPv6 answers (nothing is
// sent then); -1 "proxy send error", -1 "proxy read return error" for a
// reply other than 8 bytes starting 00 5A.
int32_t proxy_sock4_init(net_ctx *ctx, const char *host, int32_t port, const sock_proxy_opt *proxy,
                         verr_info *err);

// SOCKS5 connect offering method 0, and 2 when a user is set. -2 "Proxy read
// return error" for a bad method reply or a method not offered, -2 "Proxy
// password or user name error", -1 with the reply code's message ("Connection
// refused!" ...), -1 "Proxy read return error" for a short or malformed
// connect reply, -1 "proxy send error". A user, password or host name longer
// than PROXY_SOCKS5_FIELD_MAX bytes is refused (-2) before anything is sent.
int32_t proxy_sock5_init(net_ctx *ctx, const char *host, int32_t port, const sock_proxy_opt *proxy,
                         verr_info *err);

// The message of a nonzero SOCKS5 reply code into buf: the table's text, or
// "proxy unkown error: %d" for a code outside 1..8. Returns buf.
const char *proxy_sock5_reply_str(uint8_t code, char *buf, uint32_t size);
