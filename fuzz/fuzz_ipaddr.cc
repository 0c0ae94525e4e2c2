// Address parsers on arbitrary text. Whatever a parser accepts must print and
// parse back to the same address, agree with the system's inet_pton wherever
// both accept the text, and survive the trip through the system structure.
#include <arpa/inet.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "liblog/log2.h"
#include "libpal/network/os_ipaddr.h"
#include "libpal/os/posix/os_sockaddr.h"

static void check(bool ok)
{
    if (!ok)
        abort();
}

static void ipv4_case(const char *text)
{
    os_ipv4 v4;
    if (!os_ipv4_cstr_set(&v4, text))
        return;
    char buf[OS_IPV4_CSTR_MAXN];
    check(os_ipv4_cstr(&v4, buf, sizeof buf) != nullptr);
    os_ipv4 again;
    check(os_ipv4_cstr_set(&again, buf) && memcmp(&v4, &again, sizeof v4) == 0);
    unsigned char sys[4];
    if (inet_pton(AF_INET, text, sys) == 1)
        check(memcmp(sys, v4.addr, 4) == 0);
}

static void ipv6_case(const char *text)
{
    os_ipv6 v6;
    if (!os_ipv6_cstr_set(&v6, text))
        return;
    char buf[OS_IPV6_CSTR_MAXN];
    check(os_ipv6_cstr(&v6, buf, sizeof buf) != nullptr);
    os_ipv6 again;
    check(os_ipv6_cstr_set(&again, buf) && os_ipv6_is_equal(&v6, &again));
    unsigned char sys[16];
    if (!strchr(text, '%') && inet_pton(AF_INET6, text, sys) == 1)
        check(memcmp(sys, v6.addr, 16) == 0);
}

// The one record the system structure cannot hold: a file path of no characters.
static bool is_empty_file_path(os_ipaddr *a)
{
    os_unixaddr *ux = os_ipaddr_unix(a);
    return ux && !ux->abstract && ux->path[0] == 0;
}

static void record_case(const char *text, int family)
{
    os_ipaddr a;
    os_ipaddr_clear(&a);
    if (!os_ipaddr_set(&a, text, 4242, family))
        return;
    char buf[OS_UNIXADDR_CSTR_MAXN];
    check(os_ipaddr_cstr(&a, buf, sizeof buf) != nullptr);
    check(os_ipaddr_host_cstr(&a, buf, sizeof buf) != nullptr);
    struct sockaddr_storage ss;
    socklen_t len = os_sockaddr_load(&ss, &a);
    if (len == 0) {
        check(is_empty_file_path(&a));
        return;
    }
    os_ipaddr back;
    check(os_sockaddr_save_len(&back, (const struct sockaddr *)&ss, len) != 0);
    check(os_ipaddr_is_equal(&a, &back));
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    // Refusals of precondition checks are logged; keep the run quiet.
    static const bool quiet = log2_ioctl(nullptr, LOG2_IOC_LEVEL, (void *)(intptr_t)LOG2_CRIT, 0) == 0;
    (void)quiet;
    if (size < 1)
        return 0;
    // First byte: the family asked for; the rest is the text up to a zero byte.
    int family = data[0] % 5;
    std::string text(reinterpret_cast<const char *>(data + 1), size - 1);
    ipv4_case(text.c_str());
    ipv6_case(text.c_str());
    record_case(text.c_str(), family);
    bool abstract = data[0] & 0x80;
    os_unixaddr ux;
    if (os_unixaddr_cstr_set(&ux, text.c_str(), abstract)) {
        os_ipaddr a;
        os_ipaddr_clear(&a);
        os_ipaddr_unix_set(&a, &ux);
        struct sockaddr_storage ss;
        socklen_t len = os_sockaddr_load(&ss, &a);
        if (len == 0) {
            check(is_empty_file_path(&a));
            return 0;
        }
        os_ipaddr back;
        check(os_sockaddr_save_len(&back, (const struct sockaddr *)&ss, len) != 0);
        check(os_ipaddr_is_equal(&a, &back));
    }
    return 0;
}
