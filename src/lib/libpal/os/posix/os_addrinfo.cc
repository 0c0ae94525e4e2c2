// Host name to address record and back, through the system resolver.
#include "libpal/os/posix/os_addrinfo.h"

#include <netdb.h>

#include "liblog/log2.h"
#include "libpal/os/posix/os_sockaddr.h"
#include "libpal/string/str_safe.h"

bool os_addrinfo_addr(const char *name, os_ipaddr *addr)
{
    if (!LOG2_ASSERT("pal", name && addr))
        return false;
    struct addrinfo hints = {};
    int family = os_ipaddr_family(addr);
    hints.ai_family = family == OS_FAMILY_IPV4 ? AF_INET : family == OS_FAMILY_IPV6 ? AF_INET6 : AF_UNSPEC;
    // Naming one socket type keeps the resolver from listing the same address once for each type.
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_flags = AI_NUMERICSERV;
    // The port goes in as the service so that every answer carries it.
    char service[8];
    const char *svc = nullptr;
    if (addr->port) {
        str_sprintf_s(service, sizeof service, "%u", (unsigned)addr->port);
        svc = service;
    }
    struct addrinfo *answer = nullptr;
    if (getaddrinfo(name, svc, &hints, &answer) != 0)
        return false;
    bool stored = false;
    if (LOG2_ASSERT("pal", answer && answer->ai_addr)) {
        // Converted into a local record first, so that a failed conversion leaves the caller's
        // record as it was.
        os_ipaddr got;
        stored = os_sockaddr_save_len(&got, answer->ai_addr, answer->ai_addrlen) != 0;
        if (stored)
            *addr = got;
    }
    // The answer's address lives inside this list, so the list may go only after the conversion
    // above has read it.
    freeaddrinfo(answer);
    return stored;
}

char *os_addrinfo_name(const os_ipaddr *addr, char *name, uint32_t maxn)
{
    if (!LOG2_ASSERT("pal", addr && name && maxn))
        return nullptr;
    name[0] = 0;
    struct sockaddr_storage ss;
    // A length of 0 means the record gave no socket address to look up; name is already empty by
    // then.
    socklen_t len = os_sockaddr_load(&ss, addr);
    if (len == 0)
        return nullptr;
    // NI_NAMEREQD makes an address without a name an error instead of numeric text. The buffer is
    // emptied again in case the failed call wrote part of a name.
    if (getnameinfo((const struct sockaddr *)&ss, len, name, maxn, nullptr, 0, NI_NAMEREQD) != 0) {
        name[0] = 0;
        return nullptr;
    }
    return name;
}
