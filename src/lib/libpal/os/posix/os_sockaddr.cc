// Address record to and from the system's socket address structures.
#include "libpal/os/posix/os_sockaddr.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/un.h>

#include <cstring>

#include "liblog/log2.h"

#define PAL_ASSERT(expr) LOG2_ASSERT("pal", expr)

// Everything in front of the path: the family field on Linux, which has no
// length byte.
static constexpr socklen_t k_unix_head = offsetof(struct sockaddr_un, sun_path);

static bool ipv6_has_scope(const os_ipv6 *v6)
{
    return os_ipv6_is_linklocal(v6) || os_ipv6_is_mc_linklocal(v6);
}

static socklen_t save_ipv4(os_ipaddr *ipaddr, const struct sockaddr_in *sin)
{
    os_ipv4 v4;
    memcpy(v4.addr, &sin->sin_addr, sizeof v4.addr);
    os_ipaddr_ipv4_set(ipaddr, &v4);
    ipaddr->port = ntohs(sin->sin_port);
    return sizeof *sin;
}

static socklen_t save_ipv6(os_ipaddr *ipaddr, const struct sockaddr_in6 *sin6)
{
    os_ipv6 v6;
    memcpy(v6.addr, &sin6->sin6_addr, sizeof v6.addr);
    v6.scope_id = 0;
    if (ipv6_has_scope(&v6))
        v6.scope_id = sin6->sin6_scope_id;
    os_ipaddr_ipv6_set(ipaddr, &v6);
    ipaddr->port = ntohs(sin6->sin6_port);
    return sizeof *sin6;
}

// pathlen: the bytes of sun_path that belong to the address. A leading zero
// byte marks an abstract name; either kind stops at its first zero byte,
// since the record keeps text.
static socklen_t save_unix(os_ipaddr *ipaddr, const struct sockaddr_un *addru, size_t pathlen)
{
    os_ipaddr_family_set(ipaddr, OS_FAMILY_UNIX);
    if (pathlen == 0)
        return sizeof *addru; // a socket bound to nothing: Unix without address
    char name[sizeof addru->sun_path + 1];
    bool abstract = addru->sun_path[0] == 0;
    const char *from = abstract ? addru->sun_path + 1 : addru->sun_path;
    size_t n = strnlen(from, abstract ? pathlen - 1 : pathlen);
    if (!PAL_ASSERT(n < sizeof(addru->sun_path))) {
        os_ipaddr_clear(ipaddr);
        return 0;
    }
    memcpy(name, from, n);
    name[n] = 0;
    os_ipaddr_unix_set_cstr(ipaddr, name, abstract);
    return sizeof *addru;
}

static socklen_t save(os_ipaddr *ipaddr, const struct sockaddr *saddr, socklen_t salen)
{
    if (!PAL_ASSERT(saddr && ipaddr))
        return 0;
    os_ipaddr_clear(ipaddr);
    switch (saddr->sa_family) {
    case AF_INET:
        if (salen < sizeof(struct sockaddr_in))
            return 0;
        return save_ipv4(ipaddr, (const struct sockaddr_in *)saddr);
    case AF_INET6:
        if (salen < sizeof(struct sockaddr_in6))
            return 0;
        return save_ipv6(ipaddr, (const struct sockaddr_in6 *)saddr);
    case AF_UNIX: {
        socklen_t full = sizeof(struct sockaddr_un);
        socklen_t n = salen < full ? salen : full;
        return save_unix(ipaddr, (const struct sockaddr_un *)saddr, n > k_unix_head ? n - k_unix_head : 0);
    }
    default:
        PAL_ASSERT(0);
        return 0;
    }
}

socklen_t os_sockaddr_save(os_ipaddr *ipaddr, const struct sockaddr *saddr)
{
    // Without a length the structure is taken whole; an unused path is zero
    // and reads as an empty abstract name.
    return save(ipaddr, saddr, sizeof(struct sockaddr_storage));
}

socklen_t os_sockaddr_save_len(os_ipaddr *ipaddr, const struct sockaddr *saddr, socklen_t salen)
{
    return save(ipaddr, saddr, salen);
}

static socklen_t load_ipv4(struct sockaddr_in *sin, const os_ipaddr *ipaddr)
{
    sin->sin_family = AF_INET;
    sin->sin_port = htons(ipaddr->port);
    if (!os_ipaddr_ip_is_empty(ipaddr))
        memcpy(&sin->sin_addr, ipaddr->u.v4.addr, sizeof ipaddr->u.v4.addr);
    return sizeof *sin;
}

static socklen_t load_ipv6(struct sockaddr_in6 *sin6, const os_ipaddr *ipaddr)
{
    sin6->sin6_family = AF_INET6;
    sin6->sin6_port = htons(ipaddr->port);
    if (os_ipaddr_ip_is_empty(ipaddr))
        return sizeof *sin6;
    const os_ipv6 *v6 = &ipaddr->u.v6;
    memcpy(&sin6->sin6_addr, v6->addr, sizeof v6->addr);
    if (ipv6_has_scope(v6))
        sin6->sin6_scope_id = v6->scope_id;
    return sizeof *sin6;
}

// A path goes in whole with its terminator and the full structure size; an
// abstract name is a zero byte and the name, passed with its exact length
// (the kernel counts every byte of an abstract name, padding included).
static socklen_t load_unix(struct sockaddr_un *addru, const os_ipaddr *ipaddr)
{
    addru->sun_family = AF_UNIX;
    if (os_ipaddr_ip_is_empty(ipaddr))
        return k_unix_head; // binding this asks the kernel for a fresh abstract name
    const os_unixaddr *ux = &ipaddr->u.ux;
    size_t n = strnlen(ux->path, sizeof ux->path);
    if (!ux->abstract) {
        // An empty path is no file name; the kernel would read the zero
        // bytes as an abstract name.
        if (!PAL_ASSERT(n > 0) || !PAL_ASSERT(n < sizeof(addru->sun_path)))
            return 0;
        memcpy(addru->sun_path, ux->path, n);
        return sizeof *addru;
    }
    if (!PAL_ASSERT(n + 1 <= sizeof(addru->sun_path)))
        return 0;
    memcpy(addru->sun_path + 1, ux->path, n);
    return (socklen_t)(k_unix_head + 1 + n);
}

socklen_t os_sockaddr_load(struct sockaddr_storage *saddr, const os_ipaddr *ipaddr)
{
    if (!PAL_ASSERT(saddr && ipaddr))
        return 0;
    memset(saddr, 0, sizeof *saddr);
    switch (os_ipaddr_family(ipaddr)) {
    case OS_FAMILY_IPV4:
        return load_ipv4((struct sockaddr_in *)saddr, ipaddr);
    case OS_FAMILY_IPV6:
        return load_ipv6((struct sockaddr_in6 *)saddr, ipaddr);
    case OS_FAMILY_UNIX:
        return load_unix((struct sockaddr_un *)saddr, ipaddr);
    default:
        PAL_ASSERT(0);
        return 0;
    }
}
