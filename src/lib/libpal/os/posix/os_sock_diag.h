// Who is at the other end of a TCP connection on this host: the owner of the
// peer's socket, asked of the kernel's socket diagnostics (a netlink
// NETLINK_SOCK_DIAG socket and one exact inet_diag lookup by the
// connection's addresses and ports; IPv4, IPv6 and v4-mapped addresses). It
// needs no privilege, so an unprivileged server can tell a local client's
// user as a Unix socket tells it through SO_PEERCRED.
//
// Any thread may call; each thread keeps one netlink socket of its own for
// its lookups (opened on the first, closed when the thread ends or a lookup
// fails) and waits at most about a second for the kernel's answer.
// Nothing is logged; failures say why in a caller's text.
#pragma once

#include <cstdint>

#include "libpal/os/posix/os_socket.h"

constexpr int32_t OS_PEER_FOUND = 1;     // the peer is a socket of this host; its owner is known
constexpr int32_t OS_PEER_ELSEWHERE = 0; // the peer's address is not one of this host's
constexpr int32_t OS_PEER_FAILED = -1;   // the owner cannot be told (see why)

// The owner of the peer's end of the connected TCP socket sock. OS_PEER_FOUND
// with *uid set; OS_PEER_ELSEWHERE when the peer's address belongs to no
// interface of this host (and is no loopback address); OS_PEER_FAILED when
// the lookup failed, when a local peer's socket was not found (it may have
// gone already), or when it has no owner any more (a socket in TIME_WAIT or
// a half-open one), with the reason in why (size bytes; may be null).
int32_t os_socket_peer_uid(os_socket sock, uint32_t *uid, char *why, uint32_t size);
