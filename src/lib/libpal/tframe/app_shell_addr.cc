/*
 * Works out, from a configured listening list, where a client on this host should connect and
 * whether the list stays on loopback. Both public functions advance a cursor over the text with
 * next_token and judge one token at a time, trying it as IPv4, then IPv6, then a name. No state
 * survives a call.
 */
#include "libpal/tframe/app_shell_addr.h"

#include <arpa/inet.h>
#include <strings.h>

#include <cstring>

#include "libpal/network/os_ipaddr.h"
#include "libpal/string/str_safe.h"

namespace {

constexpr uint32_t k_token_size = 512;

// Only the two reach kinds decide the host at once or by family; loopback_other and other merely
// compete to be the first token.
enum class kind { v4_reach, v6_reach, loopback_other, other };

// The list is read as the servers read it.
bool next_token(const char **list, char *out)
{
    return os_ipaddr_list_next(list, out, k_token_size);
}

kind kind_of(const char *token)
{
    in_addr v4;
    in6_addr v6;
    if (inet_pton(AF_INET, token, &v4) == 1) {
        uint32_t ip = ntohl(v4.s_addr);
        if (ip == INADDR_LOOPBACK || ip == INADDR_ANY)
            return kind::v4_reach;
        return (ip >> 24) == 127 ? kind::loopback_other : kind::other;
    }
    if (inet_pton(AF_INET6, token, &v6) == 1)
        return IN6_IS_ADDR_LOOPBACK(&v6) || IN6_IS_ADDR_UNSPECIFIED(&v6) ? kind::v6_reach : kind::other;
    return strcasecmp(token, "localhost") == 0 ? kind::loopback_other : kind::other;
}

bool is_loopback(const char *token)
{
    in_addr v4;
    in6_addr v6;
    if (inet_pton(AF_INET, token, &v4) == 1)
        return (ntohl(v4.s_addr) >> 24) == 127;
    if (inet_pton(AF_INET6, token, &v6) == 1)
        return IN6_IS_ADDR_LOOPBACK(&v6);
    return strcasecmp(token, "localhost") == 0;
}

}  // namespace

const char *app_shell_connect_host(const char *addresses, char *out, uint32_t size)
{
    char token[k_token_size];
    char first[k_token_size] = "";
    bool v6 = false;
    const char *p = addresses ? addresses : "";
    while (next_token(&p, token)) {
        kind k = kind_of(token);
        if (k == kind::v4_reach)
            return "127.0.0.1";
        v6 = v6 || k == kind::v6_reach;
        if (!first[0])
            str_safecopy_trunc(first, sizeof first, token);
    }
    if (v6)
        return "::1";
    if (!first[0])
        return "127.0.0.1";
    // This is the only path that writes out, so callers must use the returned pointer.
    str_safecopy_trunc(out, size, first);
    return out;
}

bool app_shell_addrs_loopback_only(const char *addresses)
{
    char token[k_token_size];
    const char *p = addresses ? addresses : "";
    while (next_token(&p, token))
        if (!is_loopback(token))
            return false;
    // A list without tokens also ends here and counts as loopback only.
    return true;
}
