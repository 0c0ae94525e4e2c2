// Bridge between the address record and the system's socket address
// structures. No state; any thread may call. Failures are logged as
// "expr[...]: assert failed" (tag "pal") and give 0.
#pragma once

#include <sys/socket.h>

#include "libpal/network/os_ipaddr.h"

// Fills a from a system socket address (AF_INET, AF_INET6 or AF_UNIX); a is
// cleared first. IPv6 keeps the scope id only for link-local addresses. A
// Unix path whose first byte is zero is an abstract name, read up to its
// first zero byte. Returns the size of the system structure of that family,
// 0 for another family or a path that does not fit (a stays cleared).
socklen_t os_sockaddr_save(os_ipaddr *ipaddr, const struct sockaddr *saddr);
// The same for an address whose length the system returned (accept,
// getpeername, getsockname, recvfrom): a Unix name is read by that length, so
// an abstract name is exactly the bytes the peer bound, and a socket that
// bound nothing gives family Unix with no IP. Returns 0 also when salen is
// shorter than the family's structure (IPv4, IPv6).
socklen_t os_sockaddr_save_len(os_ipaddr *ipaddr, const struct sockaddr *saddr, socklen_t salen);

// Fills the zeroed storage sa from a: IPv4 or IPv6 with the port in network
// order (a record without IP gives the any address), Unix with its path.
// Returns the length to pass to the system call: the whole structure of the
// family, but for an abstract Unix name exactly the family field, the leading
// zero byte and the name, so that other programs binding the same name reach
// it. A Unix record without address gives the family field alone (bind then
// picks a fresh abstract name). 0 for family none, an empty file path or a
// path that does not fit.
socklen_t os_sockaddr_load(struct sockaddr_storage *sa, const os_ipaddr *ipaddr);
