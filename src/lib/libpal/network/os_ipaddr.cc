// Address record operations, text forms and parsers.
#include "libpal/network/os_ipaddr.h"

#include <cstdio>
#include <cstring>
#include <strings.h>

#include "liblog/log2.h"
#include "libpal/string/str_safe.h"

// Yields the truth of expr as well as logging a failure, which is why the guards below use it as
// their condition and return right after it.
#define PAL_ASSERT(expr) LOG2_ASSERT("pal", expr)

// The twelve bytes in front of the IPv4 octets in ::ffff:a.b.c.d. They serve both to recognise
// that form and to build it.
static const uint8_t k_mapped_prefix[12] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xFF, 0xFF};

// ---- header byte ----

static bool has_ip(const os_ipaddr *a)
{
    return (a->head & OS_IPADDR_IP_PRESENT) != 0;
}

static int family_of(const os_ipaddr *a)
{
    return a->head & OS_IPADDR_FAMILY_MASK;
}

// Family and presence in one step; family none always leaves the byte zero.
static void set_head(os_ipaddr *a, int family, bool ip)
{
    if (family == OS_FAMILY_NONE) {
        a->head = 0;
        return;
    }
    // The mask keeps a family value out of the top bit, so it cannot switch on the presence flag.
    // IPv4 with an address gives 0x81, without one 0x01.
    a->head = (uint8_t)((family & OS_IPADDR_FAMILY_MASK) | (ip ? OS_IPADDR_IP_PRESENT : 0));
}

// A range check, so it depends on the family constants staying consecutive from none to Unix. A
// new family has to extend the upper end here.
static bool is_known_family(int family)
{
    return family >= OS_FAMILY_NONE && family <= OS_FAMILY_UNIX;
}

static bool is_ip_family(int family)
{
    return family == OS_FAMILY_IPV4 || family == OS_FAMILY_IPV6;
}

static bool ipv6_is_mapped(const os_ipv6 *v6)
{
    return memcmp(v6->addr, k_mapped_prefix, sizeof k_mapped_prefix) == 0;
}

static void ipv4_to_mapped(os_ipv6 *v6, const os_ipv4 *v4)
{
    // The address is saved before anything is written: the IPv4 octets start where scope_id does,
    // so clearing the scope first would wipe them.
    os_ipv4 keep = *v4; // v4 and v6 share the record's union
    v6->scope_id = 0;
    memcpy(v6->addr, k_mapped_prefix, sizeof k_mapped_prefix);
    memcpy(v6->addr + 12, keep.addr, 4);
}

static void mapped_to_ipv4(os_ipv4 *v4, const os_ipv6 *v6)
{
    os_ipv4 keep;
    memcpy(keep.addr, v6->addr + 12, 4);
    *v4 = keep;
}

// The scope id travels only with link-local addresses.
static bool ipv6_has_scope(const os_ipv6 *v6)
{
    return os_ipv6_is_linklocal(v6) || os_ipv6_is_mc_linklocal(v6);
}

// ---- record: family, port, presence ----

os_ipaddr *os_ipaddr_clear(os_ipaddr *a)
{
    if (!PAL_ASSERT(a))
        return nullptr;
    // Zeroes the padding and the whole union too, not just the header fields.
    memset(a, 0, sizeof *a);
    return a;
}

os_ipaddr *os_ipaddr_copy(os_ipaddr *dst, const os_ipaddr *src)
{
    if (!PAL_ASSERT(dst && src))
        return dst;
    // The address bytes of dst stay as they were. They no longer count, because the copied head
    // has the presence flag off.
    if (!has_ip(src)) {
        dst->head = src->head;
        dst->port = src->port;
        return dst;
    }
    // An IPv4 source needs 8 bytes: the 4 in front of the union and the 4 octets. The rest of
    // dst's union keeps old bytes, so two equal records may differ under a plain memcmp; compare
    // them with os_ipaddr_is_equal.
    size_t n = family_of(src) == OS_FAMILY_IPV4 ? offsetof(os_ipaddr, u) + sizeof(os_ipv4) : sizeof *src;
    memcpy(dst, src, n);
    return dst;
}

bool os_ipaddr_set(os_ipaddr *a, const char *text, uint16_t port, int family)
{
    if (!PAL_ASSERT(a))
        return false;
    // Stored before the text is parsed, so when parsing fails the record has the new port together
    // with its old family and address.
    a->port = family == OS_FAMILY_UNIX ? 0 : port;
    return os_ipaddr_ip_cstr_set(a, text, family);
}

int os_ipaddr_family(const os_ipaddr *a)
{
    if (!PAL_ASSERT(a))
        return OS_FAMILY_NONE;
    return family_of(a);
}

os_ipaddr *os_ipaddr_family_set(os_ipaddr *a, int family)
{
    if (!PAL_ASSERT(a && is_known_family(family)))
        return a;
    int old = family_of(a);
    // These cases need no conversion of address bytes. A record of family none has no address to
    // convert, and setting the family it already has keeps the address and its flag.
    if (family == OS_FAMILY_NONE || old == OS_FAMILY_NONE || old == family) {
        set_head(a, family, family != OS_FAMILY_NONE && has_ip(a));
        return a;
    }
    // From here on the two families differ and neither is none, so IPv4 to IPv6 and back are the
    // remaining changes with a defined conversion.
    if (!PAL_ASSERT(is_ip_family(old) && is_ip_family(family)))
        return a;
    if (has_ip(a) && old == OS_FAMILY_IPV4) {
        ipv4_to_mapped(&a->u.v6, &a->u.v4);
    } else if (has_ip(a)) {
        // Only an IPv4-mapped address has an IPv4 form.
        if (!PAL_ASSERT(ipv6_is_mapped(&a->u.v6)))
            return a;
        mapped_to_ipv4(&a->u.v4, &a->u.v6);
    }
    // The presence flag is read from the old head before set_head overwrites it, so a converted
    // address stays present and an absent one stays absent.
    set_head(a, family, has_ip(a));
    return a;
}

uint16_t os_ipaddr_port(const os_ipaddr *a)
{
    if (!PAL_ASSERT(a))
        return 0;
    return a->port;
}

os_ipaddr *os_ipaddr_port_set(os_ipaddr *a, uint16_t port)
{
    if (!PAL_ASSERT(a))
        return nullptr;
    a->port = port;
    return a;
}

os_ipaddr *os_ipaddr_ip_clear(os_ipaddr *a)
{
    if (!PAL_ASSERT(a))
        return nullptr;
    // Keeping the low 7 bits drops the flag and leaves the family, for example 0x82 becomes 0x02.
    // The address bytes remain in the union but are no longer valid.
    a->head &= OS_IPADDR_FAMILY_MASK;
    return a;
}

bool os_ipaddr_ip_is_empty(const os_ipaddr *a)
{
    if (!PAL_ASSERT(a))
        return false;
    return !has_ip(a);
}

bool os_ipaddr_is_empty(const os_ipaddr *a)
{
    return os_ipaddr_ip_is_empty(a);
}

bool os_ipaddr_ip_is_any(const os_ipaddr *a)
{
    if (!PAL_ASSERT(a))
        return false;
    if (!has_ip(a))
        return true;
    switch (family_of(a)) {
    case OS_FAMILY_IPV4:
        return os_ipv4_is_any(&a->u.v4);
    case OS_FAMILY_IPV6:
        return os_ipv6_is_any(&a->u.v6);
    default:
        return false;
    }
}

bool os_ipaddr_ip_is_loopback(const os_ipaddr *a)
{
    if (!PAL_ASSERT(a))
        return false;
    if (!has_ip(a))
        return false;
    switch (family_of(a)) {
    case OS_FAMILY_IPV4:
        return os_ipv4_is_loopback(&a->u.v4);
    case OS_FAMILY_IPV6:
        return os_ipv6_is_loopback(&a->u.v6);
    default:
        return false;
    }
}

// v4 against v6: equal only through the IPv4-mapped form.
static bool ipv4_equals_mapped(const os_ipv4 *v4, const os_ipv6 *v6)
{
    return ipv6_is_mapped(v6) && memcmp(v6->addr + 12, v4->addr, 4) == 0;
}

bool os_ipaddr_ip_is_equal(const os_ipaddr *a, const os_ipaddr *b)
{
    if (!PAL_ASSERT(a && b))
        return false;
    // Two absent addresses are equal even when their families differ; one absent and one present
    // are not.
    if (!has_ip(a) || !has_ip(b))
        return has_ip(a) == has_ip(b);
    int fa = family_of(a), fb = family_of(b);
    // The mixed pairs come before the family comparison, which would otherwise reject them. Both
    // orders go to the same helper, so the result does not depend on which record is passed first.
    if (fa == OS_FAMILY_IPV4 && fb == OS_FAMILY_IPV6)
        return ipv4_equals_mapped(&a->u.v4, &b->u.v6);
    if (fa == OS_FAMILY_IPV6 && fb == OS_FAMILY_IPV4)
        return ipv4_equals_mapped(&b->u.v4, &a->u.v6);
    if (fa != fb)
        return false;
    switch (fa) {
    case OS_FAMILY_IPV4:
        return os_ipv4_is_equal(&a->u.v4, &b->u.v4);
    case OS_FAMILY_IPV6:
        return os_ipv6_is_equal(&a->u.v6, &b->u.v6);
    case OS_FAMILY_UNIX:
        return os_unixaddr_is_equal(&a->u.ux, &b->u.ux);
    default:
        return false;
    }
}

bool os_ipaddr_is_equal(const os_ipaddr *a, const os_ipaddr *b)
{
    if (!PAL_ASSERT(a && b))
        return false;
    // The port counts even when neither record has an address.
    return a->port == b->port && os_ipaddr_ip_is_equal(a, b);
}

// ---- record: address part ----

bool os_ipaddr_ip_cstr_set(os_ipaddr *a, const char *text, int family)
{
    if (!text) {
        // An unknown family value falls back to none, which makes the whole head zero. The port is
        // left alone.
        if (a)
            set_head(a, is_known_family(family) ? family : OS_FAMILY_NONE, false);
        return true;
    }
    // Parsing goes into a scratch record, so text that is refused halfway leaves the caller's
    // record untouched.
    os_ipaddr parsed = {};
    switch (family) {
    case OS_FAMILY_IPV4:
        if (!os_ipv4_cstr_set(&parsed.u.v4, text))
            return false;
        break;
    case OS_FAMILY_IPV6:
        if (!os_ipv6_cstr_set(&parsed.u.v6, text))
            return false;
        break;
    case OS_FAMILY_UNIX:
        if (!os_unixaddr_cstr_set(&parsed.u.ux, text, false))
            return false;
        break;
    // Without a definite family the text decides. The order causes no ambiguity: the IPv4 parser
    // needs three dots and takes no colon, while the IPv6 forms need colons. The family found is
    // written back to the parameter for set_head below.
    default:
        if (os_ipv4_cstr_set(&parsed.u.v4, text))
            family = OS_FAMILY_IPV4;
        else if (os_ipv6_cstr_set(&parsed.u.v6, text))
            family = OS_FAMILY_IPV6;
        else
            return false;
    }
    if (!a)
        return true;
    set_head(&parsed, family, true);
    // The copy below takes the port along, so the caller's port is put into the scratch record
    // first to survive it.
    parsed.port = a->port;
    os_ipaddr_copy(a, &parsed);
    return true;
}

os_ipv4 *os_ipaddr_ipv4(os_ipaddr *a)
{
    if (!PAL_ASSERT(a))
        return nullptr;
    if (!has_ip(a))
        return nullptr;
    if (family_of(a) == OS_FAMILY_IPV4)
        return &a->u.v4;
    if (family_of(a) != OS_FAMILY_IPV6 || !ipv6_is_mapped(&a->u.v6))
        return nullptr;
    // This changes the caller's record, not a copy: afterwards its family reads as IPv4. The
    // returned pointer refers into the record and is meaningful while the record keeps that
    // family.
    mapped_to_ipv4(&a->u.v4, &a->u.v6);
    set_head(a, OS_FAMILY_IPV4, true);
    return &a->u.v4;
}

os_ipaddr *os_ipaddr_ipv4_set(os_ipaddr *a, const os_ipv4 *addr4)
{
    if (!PAL_ASSERT(a))
        return nullptr;
    // Clearing keeps the family the record had; a null address does not turn the record into IPv4.
    if (!addr4)
        return os_ipaddr_ip_clear(a);
    a->u.v4 = *addr4;
    set_head(a, OS_FAMILY_IPV4, true);
    return a;
}

os_ipv6 *os_ipaddr_ipv6(os_ipaddr *a)
{
    if (!PAL_ASSERT(a))
        return nullptr;
    if (!has_ip(a))
        return nullptr;
    if (family_of(a) == OS_FAMILY_IPV6)
        return &a->u.v6;
    if (family_of(a) != OS_FAMILY_IPV4)
        return nullptr;
    ipv4_to_mapped(&a->u.v6, &a->u.v4);
    set_head(a, OS_FAMILY_IPV6, true);
    return &a->u.v6;
}

os_ipaddr *os_ipaddr_ipv6_set(os_ipaddr *a, const os_ipv6 *addr6)
{
    if (!PAL_ASSERT(a))
        return nullptr;
    if (!addr6)
        return os_ipaddr_ip_clear(a);
    a->u.v6 = *addr6;
    set_head(a, OS_FAMILY_IPV6, true);
    return a;
}

os_unixaddr *os_ipaddr_unix(os_ipaddr *a)
{
    if (!PAL_ASSERT(a))
        return nullptr;
    return has_ip(a) && family_of(a) == OS_FAMILY_UNIX ? &a->u.ux : nullptr;
}

os_ipaddr *os_ipaddr_unix_set(os_ipaddr *a, const os_unixaddr *ux)
{
    if (!PAL_ASSERT(a))
        return nullptr;
    if (!ux)
        return os_ipaddr_ip_clear(a);
    a->u.ux = *ux;
    set_head(a, OS_FAMILY_UNIX, true);
    return a;
}

bool os_ipaddr_unix_set_cstr(os_ipaddr *a, const char *path, bool abstract)
{
    if (!PAL_ASSERT(a))
        return false;
    // Parsed into a local first, so a refused path leaves the record as it was. The port is also
    // kept on success, unlike os_ipaddr_set, which zeroes it for Unix.
    os_unixaddr ux;
    if (!os_unixaddr_cstr_set(&ux, path, abstract))
        return false;
    os_ipaddr_unix_set(a, &ux);
    return true;
}

os_ipaddr *os_ipaddr_ip_set(os_ipaddr *a, const os_ipaddr *other)
{
    if (!PAL_ASSERT(a))
        return nullptr;
    // The record keeps its own family here, not that of other.
    if (!other || !has_ip(other))
        return os_ipaddr_ip_clear(a);
    // The setters replace family and address together without conversion, so a record of one
    // family can take an address of another. The port of a is not touched.
    switch (family_of(other)) {
    case OS_FAMILY_IPV4:
        return os_ipaddr_ipv4_set(a, &other->u.v4);
    case OS_FAMILY_IPV6:
        return os_ipaddr_ipv6_set(a, &other->u.v6);
    case OS_FAMILY_UNIX:
        return os_ipaddr_unix_set(a, &other->u.ux);
    default:
        // Reached when the head has the presence flag set with family none or an unknown value, a
        // state set_head does not produce for none.
        PAL_ASSERT(0);
        return a;
    }
}

// ---- record: text ----

// Printer refusals leave an empty text behind, so that a caller printing
// the buffer anyway shows nothing rather than old bytes.
static char *no_text(char *data, uint32_t maxn)
{
    if (data && maxn)
        data[0] = 0;
    return nullptr;
}

char *os_ipaddr_ip_cstr(const os_ipaddr *ipaddr, char *data, uint32_t maxn)
{
    if (!PAL_ASSERT(ipaddr && data))
        return no_text(data, maxn);
    int family = family_of(ipaddr);
    // A family without a printer leaves this switch and ends in the assertion of the one below.
    if (has_ip(ipaddr)) {
        switch (family) {
        case OS_FAMILY_IPV4:
            return os_ipv4_cstr(&ipaddr->u.v4, data, maxn);
        case OS_FAMILY_IPV6:
            return os_ipv6_cstr(&ipaddr->u.v6, data, maxn);
        case OS_FAMILY_UNIX:
            return os_unixaddr_cstr(&ipaddr->u.ux, data, maxn);
        }
    }
    switch (family) {
    case OS_FAMILY_IPV4:
        // The family printers check the buffer size themselves. The fixed texts bypass them, so
        // the same minimum is checked here.
        if (!PAL_ASSERT(maxn >= OS_IPV4_CSTR_MAXN))
            return no_text(data, maxn);
        str_safecopy(data, maxn, "0.0.0.0");
        return data;
    case OS_FAMILY_IPV6:
        if (!PAL_ASSERT(maxn >= OS_IPV6_CSTR_MAXN))
            return no_text(data, maxn);
        str_safecopy(data, maxn, "::");
        return data;
    case OS_FAMILY_UNIX:
        if (!PAL_ASSERT(maxn >= OS_UNIXADDR_CSTR_MAXN))
            return no_text(data, maxn);
        memset(data, 0, maxn);
        return data;
    default:
        PAL_ASSERT(0);
        return no_text(data, maxn);
    }
}

char *os_ipaddr_cstr(const os_ipaddr *ipaddr, char *data, uint32_t maxn)
{
    if (!PAL_ASSERT(ipaddr && data && maxn >= OS_IPADDR_CSTR_MAXN))
        return no_text(data, maxn);
    if (family_of(ipaddr) == OS_FAMILY_UNIX) {
        // The general minimum of 80 checked above is too small for a path, which can take 107
        // characters and a terminator.
        if (!PAL_ASSERT(maxn >= OS_UNIXADDR_CSTR_MAXN))
            return no_text(data, maxn);
        return os_ipaddr_ip_cstr(ipaddr, data, maxn);
    }
    // The address goes through a local buffer because the brackets have to be placed around it.
    // The longest IPv6 text, 39 characters plus a scope of up to 11, fits with its terminator.
    char ip[OS_IPV6_CSTR_MAXN];
    if (!os_ipaddr_ip_cstr(ipaddr, ip, sizeof ip))
        return no_text(data, maxn);
    bool v6 = family_of(ipaddr) == OS_FAMILY_IPV6;
    str_sprintf_s(data, maxn, "%s%s%s:%u", v6 ? "[" : "", ip, v6 ? "]" : "", (unsigned)ipaddr->port);
    return data;
}

char *os_ipaddr_host_cstr(const os_ipaddr *ipaddr, char *data, uint32_t maxn)
{
    if (!os_ipaddr_cstr(ipaddr, data, maxn))
        return nullptr;
    // A Unix path carries no port; a ':' in it belongs to the path.
    if (family_of(ipaddr) == OS_FAMILY_UNIX)
        return data;
    // The last colon is the one before the port, even for IPv6, whose own colons are inside the
    // brackets: "[::]:80" becomes "[::]".
    char *colon = strrchr(data, ':');
    if (colon)
        *colon = 0;
    return data;
}

// ---- sub-records ----

os_ipv4 *os_ipv4_clear(os_ipv4 *ipv4)
{
    if (!PAL_ASSERT(ipv4))
        return nullptr;
    memset(ipv4, 0, sizeof *ipv4);
    return ipv4;
}

os_ipv6 *os_ipv6_clear(os_ipv6 *ipv6)
{
    if (!PAL_ASSERT(ipv6))
        return nullptr;
    memset(ipv6, 0, sizeof *ipv6);
    return ipv6;
}

os_unixaddr *os_unixaddr_clear(os_unixaddr *ux)
{
    if (!PAL_ASSERT(ux))
        return nullptr;
    // The abstract flag keeps its value; just the path is emptied.
    memset(ux->path, 0, sizeof ux->path);
    return ux;
}

bool os_ipv4_is_any(const os_ipv4 *ipv4)
{
    static const os_ipv4 any = {{0, 0, 0, 0}};
    return PAL_ASSERT(ipv4) && os_ipv4_is_equal(ipv4, &any);
}

bool os_ipv4_is_loopback(const os_ipv4 *ipv4)
{
    static const os_ipv4 loopback = {{127, 0, 0, 1}};
    return PAL_ASSERT(ipv4) && os_ipv4_is_equal(ipv4, &loopback);
}

bool os_ipv4_is_equal(const os_ipv4 *a, const os_ipv4 *b)
{
    return PAL_ASSERT(a && b) && memcmp(a->addr, b->addr, sizeof a->addr) == 0;
}

bool os_ipv6_is_any(const os_ipv6 *ipv6)
{
    static const uint8_t zero[16] = {};
    return PAL_ASSERT(ipv6) && memcmp(ipv6->addr, zero, 16) == 0;
}

bool os_ipv6_is_loopback(const os_ipv6 *ipv6)
{
    static const uint8_t zero[15] = {};
    // Fifteen zero bytes and a final 1. The scope id is not looked at.
    return PAL_ASSERT(ipv6) && memcmp(ipv6->addr, zero, 15) == 0 && ipv6->addr[15] == 1;
}

bool os_ipv6_is_linklocal(const os_ipv6 *ipv6)
{
    // A /10 prefix covers the first byte and the top two bits of the second, so fe80 to febf
    // match: 0xBF & 0xC0 is 0x80.
    return PAL_ASSERT(ipv6) && ipv6->addr[0] == 0xFE && (ipv6->addr[1] & 0xC0) == 0x80;
}

bool os_ipv6_is_sitelocal(const os_ipv6 *ipv6)
{
    return PAL_ASSERT(ipv6) && ipv6->addr[0] == 0xFE && (ipv6->addr[1] & 0xC0) == 0xC0;
}

bool os_ipv6_is_multicast(const os_ipv6 *ipv6)
{
    return PAL_ASSERT(ipv6) && ipv6->addr[0] == 0xFF;
}

bool os_ipv6_is_mc_linklocal(const os_ipv6 *ipv6)
{
    // The low four bits of the second byte hold the multicast scope and the high four the flags,
    // so ff02:: and ff12:: both match.
    return os_ipv6_is_multicast(ipv6) && (ipv6->addr[1] & 0x0F) == 2;
}

bool os_ipv6_is_equal(const os_ipv6 *a, const os_ipv6 *b)
{
    if (!PAL_ASSERT(a && b))
        return false;
    if (memcmp(a->addr, b->addr, sizeof a->addr) != 0)
        return false;
    // The address bytes are known to be equal by now, so asking a alone whether the scope matters
    // answers for both.
    return !ipv6_has_scope(a) || a->scope_id == b->scope_id;
}

bool os_unixaddr_is_abstract(const os_unixaddr *ux)
{
    return PAL_ASSERT(ux) && ux->abstract != 0;
}

bool os_unixaddr_is_equal(const os_unixaddr *a, const os_unixaddr *b)
{
    if (!PAL_ASSERT(a && b))
        return false;
    // The flags are compared as truth values, so different nonzero values mean the same. The
    // length bound stops the comparison at the end of a path field that has no terminator.
    return (a->abstract != 0) == (b->abstract != 0) && strncmp(a->path, b->path, sizeof a->path) == 0;
}

char *os_ipv4_cstr(const os_ipv4 *ipv4, char *data, uint32_t maxn)
{
    if (!PAL_ASSERT(ipv4 && data && maxn >= OS_IPV4_CSTR_MAXN))
        return no_text(data, maxn);
    const uint8_t *b = ipv4->addr;
    str_sprintf_s(data, maxn, "%u.%u.%u.%u", b[0], b[1], b[2], b[3]);
    return data;
}

char *os_ipv6_cstr(const os_ipv6 *ipv6, char *data, uint32_t maxn)
{
    if (!PAL_ASSERT(ipv6 && data && maxn >= OS_IPV6_CSTR_MAXN))
        return no_text(data, maxn);
    unsigned g[8];
    for (int i = 0; i < 8; i++)
        g[i] = (unsigned)(ipv6->addr[2 * i] << 8 | ipv6->addr[2 * i + 1]);
    // Room for '%', ten digits of a 32-bit number and the terminator. It stays empty for addresses
    // whose scope has no meaning.
    char scope[16] = "";
    if (ipv6_has_scope(ipv6))
        str_sprintf_s(scope, sizeof scope, "%%%u", (unsigned)ipv6->scope_id);
    str_sprintf_s(data, maxn, "%04x:%04x:%04x:%04x:%04x:%04x:%04x:%04x%s", g[0], g[1], g[2], g[3], g[4], g[5],
                  g[6], g[7], scope);
    return data;
}

char *os_unixaddr_cstr(const os_unixaddr *unixaddr, char *data, uint32_t maxn)
{
    if (!PAL_ASSERT(unixaddr && data && maxn >= OS_UNIXADDR_CSTR_MAXN))
        return no_text(data, maxn);
    // The path field may be full without a terminator; print what fits.
    size_t n = strnlen(unixaddr->path, sizeof unixaddr->path);
    // A path filling all 108 bytes would leave no room for the terminator in a 108-byte buffer, so
    // it is cut to 107 characters.
    if (n >= maxn)
        n = maxn - 1;
    memcpy(data, unixaddr->path, n);
    data[n] = 0;
    return data;
}

// ---- parsers ----

static bool is_digit(char c)
{
    return c >= '0' && c <= '9';
}

static int hex_value(char c)
{
    if (is_digit(c))
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

bool os_ipv4_cstr_set(os_ipv4 *ipv4, const char *text)
{
    if (!text)
        return false;
    os_ipv4 out;
    unsigned value = 0;
    int parts = 0;
    // The terminator is handled like a dot so that the last part is stored by the same code. An
    // empty part stores the 0 that value was reset to.
    for (const char *p = text;; p++) {
        if (*p == '.' || *p == 0) {
            // The count is checked before the store, so a fifth part is refused instead of being
            // written behind the array.
            if (value > 255 || parts == 4)
                return false;
            out.addr[parts++] = (uint8_t)value;
            value = 0;
            if (*p == 0)
                break;
        } else if (is_digit(*p) && value <= 255) {
            // Digits are accepted while value is at most 255, so it cannot exceed 2559 and a long
            // digit run cannot overflow. "256" gets this far and is refused at the next dot or at
            // the end. Leading zeros are decimal: "010" is 10.
            value = value * 10 + (unsigned)(*p - '0');
        } else {
            return false;
        }
    }
    if (parts != 4)
        return false;
    if (ipv4)
        *ipv4 = out;
    return true;
}

// "::ffff:a.b.c.d" and "::a.b.c.d": the IPv4 octets behind a fixed prefix.
static bool ipv6_embedded_ipv4(os_ipv6 *out, const char *text)
{
    bool mapped = strncasecmp(text, "::ffff:", 7) == 0;
    const char *v4text = mapped ? text + 7 : text + 2;
    os_ipv4 v4;
    // The "::" test covers the unmapped form, where v4text was taken without looking at the first
    // two characters. Text such as "::1" fails in the IPv4 parser and is left to the group parser.
    if (strncmp(text, "::", 2) != 0 || !os_ipv4_cstr_set(&v4, v4text))
        return false;
    memset(out, 0, sizeof *out);
    if (mapped)
        ipv4_to_mapped(out, &v4);
    else
        memcpy(out->addr + 12, v4.addr, 4);
    return true;
}

namespace {

// Groups read so far; the "::" run is inserted as plain zero groups.
struct ipv6_groups {
    uint16_t g[8];
    // Number of groups stored; it doubles as the index of the next one and does not pass 8.
    int n = 0;
    // Value of the group being read. It is 0 when no digit has come yet, which is how an empty
    // group at the start or end becomes zero.
    unsigned pending = 0;

    bool store()
    {
        if (n == 8)
            return false;
        g[n++] = (uint16_t)pending;
        pending = 0;
        return true;
    }
};

} // namespace

static int colons_from(const char *p)
{
    int n = 0;
    for (; *p; p++)
        n += *p == ':';
    return n;
}

// "::" at p: stores the pending group, then the run of zero groups that
// leaves room for the groups still to come (one per ':' from the second
// colon on).
static bool ipv6_expand(ipv6_groups &gr, const char *second_colon)
{
    // The group in front of the "::" is finished first. For a leading "::" there is none, and the
    // pending 0 is stored as one of the zero groups.
    if (!gr.store())
        return false;
    int after = colons_from(second_colon);
    // For "fe80::1:2" one group is stored and two colons follow from the second colon on, so the
    // run is 8 - 1 - 2 = 5. The groups 1 and 2 then complete the eight.
    int run = 8 - gr.n - after;
    if (run < 1 || after > 6)
        return false;
    for (int i = 0; i < run; i++)
        gr.store();
    return true;
}

// The decimal scope id after '%'; a non-digit gives 0, a value beyond 32
// bits is refused.
static bool ipv6_scope(const char *p, uint32_t *scope)
{
    uint64_t v = 0;
    for (; is_digit(*p); p++) {
        // The limit is checked after each digit, so v stays far below the 64-bit range however
        // long the text is. 4294967295 is accepted, 4294967296 refused.
        v = v * 10 + (uint64_t)(*p - '0');
        if (v > UINT32_MAX)
            return false;
    }
    *scope = (uint32_t)v;
    return true;
}

bool os_ipv6_cstr_set(os_ipv6 *ipv6, const char *text)
{
    if (!text)
        return false;
    os_ipv6 out;
    // The dotted forms are tried first because the group loop below refuses a '.'.
    if (ipv6_embedded_ipv4(&out, text)) {
        if (ipv6)
            *ipv6 = out;
        return true;
    }
    ipv6_groups gr;
    bool expanded = false;
    uint32_t scope = 0;
    const char *p = text;
    for (;; p++) {
        int h = hex_value(*p);
        if (h >= 0) {
            // The check that follows bounds the value, not the digit count, so "00001" is accepted
            // as 1 and "10000" is refused.
            gr.pending = gr.pending * 16 + (unsigned)h;
            if (gr.pending > 0xFFFF)
                return false;
        } else if (*p == ':' && p[1] == ':') {
            // A second "::" would make the length of the run ambiguous, and ":::" is refused
            // outright. The pointer passed is the second colon, from which the groups still to
            // come are counted.
            if (expanded || p[2] == ':' || !ipv6_expand(gr, p + 1))
                return false;
            expanded = true;
            // Skips the second colon, which the loop would otherwise take as a single separator
            // and store another group for.
            p++;
        } else if (*p == ':') {
            // A single colon closes a group, so the text cannot begin with one.
            if (p == text || !gr.store())
                return false;
        } else if (*p == '%') {
            // Seven groups must be stored, with the eighth still pending; the scope can follow
            // nothing but a complete address. "fe80::1%3" meets this, as the "::" run fills up to
            // seven.
            if (gr.n != 7 || p[1] == 0 || !gr.store() || !ipv6_scope(p + 1, &scope))
                return false;
            break;
        } else if (*p == 0) {
            if (!gr.store())
                return false;
            break;
        } else {
            return false;
        }
    }
    // Too few groups are caught here; too many were already refused by store. An empty text ends
    // here with one group.
    if (gr.n != 8)
        return false;
    out.scope_id = scope;
    for (int i = 0; i < 8; i++) {
        // High byte first, which gives network order on a host of either endianness: 0xfe80 is
        // stored as fe, 80.
        out.addr[2 * i] = (uint8_t)(gr.g[i] >> 8);
        out.addr[2 * i + 1] = (uint8_t)gr.g[i];
    }
    if (ipv6)
        *ipv6 = out;
    return true;
}

bool os_unixaddr_cstr_set(os_unixaddr *ux, const char *path, bool abstract)
{
    // The bounded length check reads at most 108 characters of path and ensures that one byte
    // remains for the terminator. An empty path is accepted.
    if (!path || strnlen(path, OS_UNIXADDR_PATH_SIZE) >= OS_UNIXADDR_PATH_SIZE)
        return false;
    if (!ux)
        return true;
    ux->abstract = abstract ? 1 : 0;
    // Clearing the whole field supplies the terminator for the copy below. path must not point
    // into ux->path, since it is read again after this.
    memset(ux->path, 0, sizeof ux->path);
    memcpy(ux->path, path, strlen(path));
    return true;
}

bool os_ipaddr_list_next(const char **list, char *out, uint32_t size)
{
    constexpr const char *k_seps = ";, \t";
    // The size must be at least 1, because size - 1 is computed below and the terminator needs a
    // byte.
    if (!list || !*list || !out || !size)
        return false;
    const char *p = *list;
    for (;;) {
        // Skips a whole run of separators, so ", " or ";;" between entries produces no empty
        // entry.
        p += strspn(p, k_seps);
        // Leaving *list at the terminator makes further calls return false as well. out is not
        // written in this case.
        if (!*p) {
            *list = p;
            return false;
        }
        const char *start = p;
        p += strcspn(p, k_seps);
        const char *end = p;
        // Both brackets must enclose the whole entry: "[::1]" gives "::1", whereas "[::1]:80" is
        // passed on unchanged.
        if (end - start >= 2 && start[0] == '[' && end[-1] == ']') {
            start++;
            end--;
        }
        // An entry of just "[]" is empty once its brackets are gone and is skipped like a
        // separator.
        if (end == start)
            continue;
        // A longer entry is cut to size - 1 characters and still returns true. The list moves
        // behind the full entry, so the cut part does not appear as the next one.
        size_t len = (size_t)(end - start) < size - 1 ? (size_t)(end - start) : size - 1;
        memcpy(out, start, len);
        out[len] = 0;
        *list = p;
        return true;
    }
}
