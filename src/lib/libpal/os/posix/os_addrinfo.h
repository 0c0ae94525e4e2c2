// Name resolution over the address record, through the system resolver
// (getaddrinfo, getnameinfo). Blocks for as long as the resolver does; never
// call it from the socket event thread. Failures are not logged.
#pragma once

#include <cstdint>

#include "libpal/network/os_ipaddr.h"

// Resolves a host name (or numeric address text) into a: the record's family
// IPv4 or IPv6 restricts the answer to it, any other asks for either. The
// first answer is stored with its port set to the record's port. True when
// an answer was stored; false leaves a unchanged.
bool os_addrinfo_addr(const char *name, os_ipaddr *addr);
// Reverse lookup of a into a host name (a numeric answer is not accepted).
// Returns name, or nullptr when no name is known or it does not fit maxn.
char *os_addrinfo_name(const os_ipaddr *addr, char *name, uint32_t maxn);
