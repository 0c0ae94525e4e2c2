// Socket layer of the platform library: a thin layer over the system's socket
// calls that everything networked above it (poller, event engine, servers,
// clients, proxies, network log output) goes through.
//
// A socket handle is the system descriptor plus one, so that 0 can mean "no
// socket" while descriptor 0 stays usable. Every socket made here is
// close-on-exec and non-blocking from birth (os_udp_open alone is blocking);
// sends never raise the broken-pipe signal. The system's try-again
// conditions (interrupted, would block) are reported as 0.
//
// The layer keeps no state: any thread may call any operation on distinct
// sockets; concurrent use of one socket is left to the system. A missing
// argument is logged as "expr[...]: assert failed" (tag "pal", err level) and
// the call returns its failure value (0, false or -1). Transfers never log:
// they return -1 and leave errno for the caller.
#pragma once

#include <sys/uio.h>

#include <cstdint>

#include "libpal/network/os_ipaddr.h"

// Descriptor + 1; 0 for none. Owned by whoever created or accepted it,
// released with os_socket_exit.
typedef int os_socket;

// Socket type codes: kind in the high byte, protocol in the low byte.
constexpr uint16_t OS_SOCKET_KIND_STREAM = 0x01;
constexpr uint16_t OS_SOCKET_KIND_DGRAM = 0x02;
constexpr uint16_t OS_SOCKET_KIND_RAW = 0x03;
constexpr uint16_t OS_SOCKET_PROTO_TCP = 1;
constexpr uint16_t OS_SOCKET_PROTO_UDP = 2;
constexpr uint16_t OS_SOCKET_PROTO_ICMP = 3; // ICMPv6 for the IPv6 family
constexpr uint16_t OS_SOCKET_TCP = 0x101;
constexpr uint16_t OS_SOCKET_UDP = 0x202;

// Control numbers of os_socket_ctrl. Set controls take a plain integer, get
// controls a pointer to the variable named beside them.
constexpr uint32_t OS_SOCKET_CTRL_SET_BLOCK = 0;          // nonzero: blocking
constexpr uint32_t OS_SOCKET_CTRL_GET_BLOCK = 1;          // uint8_t *: 1 blocking, 0 not
constexpr uint32_t OS_SOCKET_CTRL_SET_RECV_BUFF_SIZE = 2; // SO_RCVBUF
constexpr uint32_t OS_SOCKET_CTRL_GET_RECV_BUFF_SIZE = 3; // int32_t *
constexpr uint32_t OS_SOCKET_CTRL_SET_SEND_BUFF_SIZE = 4; // SO_SNDBUF
constexpr uint32_t OS_SOCKET_CTRL_GET_SEND_BUFF_SIZE = 5; // int32_t *
constexpr uint32_t OS_SOCKET_CTRL_SET_TCP_NODELAY = 6;
constexpr uint32_t OS_SOCKET_CTRL_GET_TCP_NODELAY = 7;    // uint8_t *
constexpr uint32_t OS_SOCKET_CTRL_SET_KEEPINTVL = 8;      // seconds between probes
constexpr uint32_t OS_SOCKET_CTRL_SET_KEEPALIVE = 9;
// Sends already pass MSG_NOSIGNAL and the signal is ignored process-wide, so
// on Linux this only answers true.
constexpr uint32_t OS_SOCKET_CTRL_SET_NOSIGPIPE = 10;
constexpr uint32_t OS_SOCKET_CTRL_SET_KEEPIDLE = 11;      // idle seconds before probing
constexpr uint32_t OS_SOCKET_CTRL_SET_KEEPCNT = 12;       // probes before giving up
constexpr uint32_t OS_SOCKET_CTRL_ADD_MEMBERSHIP = 13;    // const char *: IPv4 group, dotted
// SO_REUSEPORT, set before bind. Never implied by os_socket_bind: on Linux it
// lets another process of the same user bind the port and take a share of
// its connections.
constexpr uint32_t OS_SOCKET_CTRL_SET_REUSEPORT = 14;
// Nonzero: hold partial segments back until cleared (TCP_CORK), so that
// several small sends leave as one; clearing sends what is held at once.
constexpr uint32_t OS_SOCKET_CTRL_SET_TCP_CORK = 15;

// Event bits of os_socket_wait.
constexpr int OS_SOCKET_WAIT_READ = 1;
constexpr int OS_SOCKET_WAIT_WRITE = 2;

// ---- Life cycle ----

// Process-wide preparation, run once by pl_init: the broken-pipe signal is
// ignored so that writing to a closed peer returns an error instead of
// ending the process. Returns true.
bool os_socket_init_env();

// A socket of the domain of family (OS_FAMILY_UNIX, OS_FAMILY_IPV6,
// otherwise IPv4) with the kind and protocol of type (protocol 0 for Unix).
// Returns the handle, or 0 (assertion "t >= 0 && p >= 0" for an unknown kind
// or protocol, "fd >= 0" when the system refuses).
os_socket os_socket_init(uint16_t type, int family);
// A connected pair of Unix-domain sockets of type's kind, both non-blocking,
// into pair[0] and pair[1]. False (pair untouched) on failure.
bool os_socket_pair(uint16_t type, os_socket pair[2]);
// Shuts the connection down: how 0 reading, 1 writing, other values both.
// False with "kill: %p failed, errno: %d" logged at err level.
bool os_socket_kill(os_socket sock, int how);
// Closes the socket. False with "close: %p failed, errno: %d" logged.
bool os_socket_exit(os_socket sock);

// ---- Controls ----

// Applies one control of the table above; true when the system accepted it.
// An unknown number logs "unknown socket ctrl: %lu" and gives false; a get
// control the system refuses writes 0 and gives false.
bool os_socket_ctrl(os_socket sock, uint32_t ctrl, uintptr_t arg);

// ---- Connections ----

// 1 connected (also when already connected), 0 in progress or interrupted
// (wait until writable and call again), -1 failed with errno set. addr must
// hold an address ("!os_ipaddr_is_empty(addr)").
int os_socket_connect(os_socket sock, const os_ipaddr *addr);
// Switches SO_REUSEADDR on (and IPV6_V6ONLY for IPv6, so that 0.0.0.0 and ::
// can hold the same port), then binds; a refused option is logged at dbg
// level and the bind still tried. True when bound.
bool os_socket_bind(os_socket sock, const os_ipaddr *addr);
bool os_socket_listen(os_socket sock, int backlog);
// One pending connection as a new non-blocking, close-on-exec handle with TCP
// no-delay on; its address goes to peer when given. 0 when none was taken
// (errno tells why: EAGAIN, EMFILE ...). Descriptor 0 is a valid result.
os_socket os_socket_accept(os_socket sock, os_ipaddr *peer);
// The socket's local address into addr (when given). True on success.
bool os_socket_local(os_socket sock, os_ipaddr *addr);

// ---- Transfers: a count, 0 for try again (or n == 0, or a stream peer that
// closed: clear errno before a receive and see it still 0), -1 on failure ----

int32_t os_socket_recv(os_socket sock, void *buf, uint32_t n);
int32_t os_socket_send(os_socket sock, const void *buf, uint32_t n);
// Datagrams: the sender's address into peer (when given) / sent to addr.
int32_t os_socket_urecv(os_socket sock, os_ipaddr *peer, void *buf, uint32_t n);
int32_t os_socket_usend(os_socket sock, const os_ipaddr *addr, const void *buf, uint32_t n);
// Vectored forms over size system I/O vectors; size must be nonzero.
int32_t os_socket_recvv(os_socket sock, struct iovec *list, uint32_t size);
int32_t os_socket_sendv(os_socket sock, const struct iovec *list, uint32_t size);
int32_t os_socket_urecvv(os_socket sock, os_ipaddr *peer, struct iovec *list, uint32_t size);
int32_t os_socket_usendv(os_socket sock, const os_ipaddr *addr, const struct iovec *list, uint32_t size);

// ---- Waiting ----

// Waits at most ms milliseconds (0: only looks, negative: no limit) until the
// socket is readable and/or writable as events asks. Returns the bits that
// hold (1 readable, 2 writable), 0 on time-out or an interrupted wait, -1 on
// failure or when the socket has a pending error (taken into errno, e.g.
// ECONNRESET after a peer reset). With no event bits it only sleeps for ms.
// Works for any descriptor number.
int os_socket_wait(os_socket sock, int events, int ms);
// The same wait: kept under this name for callers that named the select form.
int os_socket_wait_impl(os_socket sock, int events, int ms);
// Transfer exactly n bytes, waiting without limit whenever the socket would
// block. False on failure, on end of stream, or when a wait fails.
bool os_socket_recv_all(os_socket sock, void *buf, uint32_t n);
bool os_socket_send_all(os_socket sock, const void *buf, uint32_t n);

// ---- Connected UDP ----

// A blocking, close-on-exec UDP socket connected to host (name or address
// text) and port; the first resolver answer is used. 0 on failure ("failed
// to resolve name %s port %s error: " logged at dbg level).
os_socket os_udp_open(const char *host, int port);
// One send: a count, 0 for try again, -1 on failure.
int32_t os_udp_send(os_socket sock, const void *buf, uint32_t n);
bool os_udp_close(os_socket sock);

// ---- Named-pipe server (serves no data on POSIX hosts) ----

struct os_name_pipe_srv;

// Opens path for reading (a FIFO waits here for a writer) and returns a new
// server with no client, or nullptr with "name_pipe=%s error:" logged at err
// level. The descriptor stays in the server until os_name_pipe_srv_close.
os_name_pipe_srv *os_name_pipe_srv_open(const char *path);
// Positive with a client, 0 with none (always 0 here), negative on error.
int os_name_pipe_srv_wait(os_name_pipe_srv *srv);
// A count or negative; always -1 here.
int32_t os_name_pipe_srv_read(os_name_pipe_srv *srv, void *buf, uint32_t n);
int32_t os_name_pipe_srv_write(os_name_pipe_srv *srv, const void *buf, uint32_t n);
// The stop flag.
bool os_name_pipe_srv_is_closed(const os_name_pipe_srv *srv);
// Drops the current client (empties the slot).
void os_name_pipe_srv_disconnect(os_name_pipe_srv *srv);
// Closes the descriptor and frees the server; null is ignored.
void os_name_pipe_srv_close(os_name_pipe_srv *srv);
