// Address record: one value type names every socket end, IPv4, IPv6 or
// Unix-domain, with a port and a flag telling whether an address is present
// at all. Records are plain values (copy by assignment, no owned memory) and
// no call keeps state outside the record; callers sharing a record between
// threads serialise access themselves. os_ipaddr_ipv4 and os_ipaddr_ipv6 may
// rewrite the record they are given.
//
// A missing pointer or a violated precondition is logged as
// "expr[...]: assert failed" (tag "pal", err level) and the call has no
// effect: printers give no text (nullptr, buffer emptied when there is one),
// setters change nothing, predicates answer false. Parsers never log; they
// answer false for text they do not accept.
//
// The bridges to the system structures and the resolver live in
// os/posix/os_sockaddr.h and os/posix/os_addrinfo.h.
#pragma once

#include <cstddef>
#include <cstdint>

constexpr int OS_FAMILY_NONE = 0;
constexpr int OS_FAMILY_IPV4 = 1;
constexpr int OS_FAMILY_IPV6 = 2;
constexpr int OS_FAMILY_UNIX = 3;

// Minimum output buffer sizes of the printers, terminator included.
constexpr uint32_t OS_IPV4_CSTR_MAXN = 16;
constexpr uint32_t OS_IPV6_CSTR_MAXN = 60;
constexpr uint32_t OS_UNIXADDR_CSTR_MAXN = 108;
constexpr uint32_t OS_IPADDR_CSTR_MAXN = 80;

constexpr uint32_t OS_UNIXADDR_PATH_SIZE = 108; // path field, at most 107 characters

// IPv4 address in network byte order, first octet first.
struct os_ipv4 {
    uint8_t addr[4];
};

// IPv6 address in network byte order. The scope id (host order) means
// something only for link-local unicast and link-local multicast addresses
// and is 0 otherwise.
struct os_ipv6 {
    uint32_t scope_id;
    uint8_t addr[16];
};

// Unix-domain address: a file-system path, or, with the abstract flag, a name
// in Linux's abstract namespace (no file entry). Zero-terminated text.
struct os_unixaddr {
    uint8_t abstract;
    char path[OS_UNIXADDR_PATH_SIZE];
};

// The first byte holds the family in its low 7 bits and the IP-present flag
// in its top bit; a record of family none has the whole byte zero. A plain
// byte rather than bit-fields, so that the layout does not depend on how the
// compiler packs them.
constexpr uint8_t OS_IPADDR_FAMILY_MASK = 0x7F;
constexpr uint8_t OS_IPADDR_IP_PRESENT = 0x80;

struct os_ipaddr {
    uint8_t head;  // family | OS_IPADDR_IP_PRESENT
    uint16_t port; // host byte order; 0: none (the system picks one on bind)
    union {
        os_ipv4 v4;
        os_ipv6 v6;
        os_unixaddr ux;
    } u; // valid only while the IP-present flag is set
};

// Fixed layout, the same on 32- and 64-bit builds: no member depends on the
// width of a pointer or a long.
static_assert(offsetof(os_ipaddr, port) == 2 && offsetof(os_ipaddr, u) == 4, "os_ipaddr layout");
static_assert(sizeof(os_ipv6) == 20 && sizeof(os_unixaddr) == 109 && sizeof(os_ipaddr) == 116,
              "os_ipaddr layout");

// ---- Record: family, port, presence ----

// Family none, IP absent, port 0. Returns a.
os_ipaddr *os_ipaddr_clear(os_ipaddr *a);
// dst becomes equal to src (family, presence, port, address): an IPv4 source
// copies the header and its 4 bytes, another source with an address the
// whole record, a source without address only the header (so dst's IP is
// absent too). Returns dst.
os_ipaddr *os_ipaddr_copy(os_ipaddr *dst, const os_ipaddr *src);
// Sets the port (0 for OS_FAMILY_UNIX), then os_ipaddr_ip_cstr_set(a, text,
// family); returns its result.
bool os_ipaddr_set(os_ipaddr *a, const char *text, uint16_t port, int family);

int os_ipaddr_family(const os_ipaddr *a);
// IPv4 to IPv6 turns a present address into its IPv4-mapped form
// (::ffff:a.b.c.d, scope 0); IPv6 to IPv4 turns an IPv4-mapped address back
// and refuses (assertion, record unchanged) any other present IPv6 address.
// Between Unix and an IP family the change is refused the same way; a record
// of family none takes any family. Family none clears the whole first byte.
// A value that is no family is refused too. Returns a.
os_ipaddr *os_ipaddr_family_set(os_ipaddr *a, int family);
uint16_t os_ipaddr_port(const os_ipaddr *a);
os_ipaddr *os_ipaddr_port_set(os_ipaddr *a, uint16_t port);

// IP absent; family and port kept. Returns a.
os_ipaddr *os_ipaddr_ip_clear(os_ipaddr *a);
// Both true when no IP is present (the port is not looked at).
bool os_ipaddr_ip_is_empty(const os_ipaddr *a);
bool os_ipaddr_is_empty(const os_ipaddr *a);
// True with no IP present, for IPv4 0.0.0.0 and for IPv6 ::; false for a
// Unix record holding a path.
bool os_ipaddr_ip_is_any(const os_ipaddr *a);
// True for IPv4 127.0.0.1 exactly and for IPv6 ::1.
bool os_ipaddr_ip_is_loopback(const os_ipaddr *a);
// Address parts equal: neither has an IP, or both have equal ones of the
// same family (IPv6 by os_ipv6_is_equal, Unix by os_unixaddr_is_equal). An
// IPv4 and an IPv6 record are equal when the IPv6 address is the IPv4-mapped
// form of the IPv4 one; Unix never equals an IP family.
bool os_ipaddr_ip_is_equal(const os_ipaddr *a, const os_ipaddr *b);
// Ports equal and os_ipaddr_ip_is_equal.
bool os_ipaddr_is_equal(const os_ipaddr *a, const os_ipaddr *b);

// ---- Record: address part ----

// Parses text into the address part: OS_FAMILY_IPV4 or OS_FAMILY_IPV6 only
// that parser, OS_FAMILY_UNIX takes the text as a (non-abstract) path, any
// other value tries IPv4, then IPv6. On success a (when given) takes the
// family and the address, IP present, port kept; a may be null to only
// validate. With no text the first byte becomes family with IP absent
// (true). False leaves a unchanged.
bool os_ipaddr_ip_cstr_set(os_ipaddr *a, const char *text, int family);

// The IPv4 part, or nullptr with no IP, for Unix, and for IPv6 addresses
// that are not IPv4-mapped; an IPv4-mapped IPv6 record is converted in place
// to IPv4 first.
os_ipv4 *os_ipaddr_ipv4(os_ipaddr *a);
// With addr4: family IPv4, IP present, address copied; with nullptr: IP
// absent. Returns a.
os_ipaddr *os_ipaddr_ipv4_set(os_ipaddr *a, const os_ipv4 *addr4);
// The IPv6 part, or nullptr with no IP and for Unix; an IPv4 record is
// converted in place to its IPv4-mapped IPv6 form first.
os_ipv6 *os_ipaddr_ipv6(os_ipaddr *a);
// With addr6: family IPv6, IP present, the whole os_ipv6 copied; with
// nullptr: IP absent. Returns a.
os_ipaddr *os_ipaddr_ipv6_set(os_ipaddr *a, const os_ipv6 *addr6);
// The Unix part when the IP is present and the family is Unix, else nullptr.
os_unixaddr *os_ipaddr_unix(os_ipaddr *a);
// With ux: family Unix, IP present, copied; with nullptr: IP absent. Returns a.
os_ipaddr *os_ipaddr_unix_set(os_ipaddr *a, const os_unixaddr *ux);
// Family Unix with path (abstract: a name in the abstract namespace), IP
// present, port kept. False, record unchanged, when the path is missing or
// has 108 characters or more.
bool os_ipaddr_unix_set_cstr(os_ipaddr *a, const char *path, bool abstract);
// Takes other's address part through the setter of other's family, IP
// present; with other null or holding no IP: IP absent. other of family none
// with an IP is an assertion failure. Returns a.
os_ipaddr *os_ipaddr_ip_set(os_ipaddr *a, const os_ipaddr *other);

// ---- Record: text ----

// The address alone: the family's printer with an IP present; without one
// "0.0.0.0" (IPv4), "::" (IPv6) or "" (Unix). Needs maxn of the family's
// printer minimum; family none is an assertion failure. Returns data or
// nullptr.
char *os_ipaddr_ip_cstr(const os_ipaddr *ipaddr, char *data, uint32_t maxn);
// Address and port: "1.2.3.4:80", "[<full IPv6>]:80", a Unix path alone.
// Without an IP the port is still shown ("0.0.0.0:80", "[::]:80"). Needs
// maxn >= OS_IPADDR_CSTR_MAXN, and >= OS_UNIXADDR_CSTR_MAXN for Unix.
char *os_ipaddr_cstr(const os_ipaddr *ipaddr, char *data, uint32_t maxn);
// os_ipaddr_cstr without the port: cut at the last ':' ("[addr]",
// "1.2.3.4"); a Unix path is shown whole. Same buffer needs.
char *os_ipaddr_host_cstr(const os_ipaddr *ipaddr, char *data, uint32_t maxn);

// ---- Sub-records ----

os_ipv4 *os_ipv4_clear(os_ipv4 *ipv4);
os_ipv6 *os_ipv6_clear(os_ipv6 *ipv6);         // scope id and the 16 bytes
os_unixaddr *os_unixaddr_clear(os_unixaddr *ux); // the path bytes

bool os_ipv4_is_any(const os_ipv4 *ipv4);      // 0.0.0.0
bool os_ipv4_is_loopback(const os_ipv4 *ipv4); // exactly 127.0.0.1
bool os_ipv4_is_equal(const os_ipv4 *a, const os_ipv4 *b);

bool os_ipv6_is_any(const os_ipv6 *ipv6);          // the 16 bytes zero, scope ignored
bool os_ipv6_is_loopback(const os_ipv6 *ipv6);     // ::1
bool os_ipv6_is_linklocal(const os_ipv6 *ipv6);    // fe80::/10
bool os_ipv6_is_sitelocal(const os_ipv6 *ipv6);    // fec0::/10
bool os_ipv6_is_multicast(const os_ipv6 *ipv6);    // ff00::/8
bool os_ipv6_is_mc_linklocal(const os_ipv6 *ipv6); // multicast with link-local scope (ffx2::)
// The 16 bytes equal, and for link-local (unicast or multicast) addresses
// the scope ids too.
bool os_ipv6_is_equal(const os_ipv6 *a, const os_ipv6 *b);

bool os_unixaddr_is_abstract(const os_unixaddr *ux);
// Same path text in the same namespace: an abstract name never equals a file
// path of the same text (they are different endpoints).
bool os_unixaddr_is_equal(const os_unixaddr *a, const os_unixaddr *b);

// Printers: "%u.%u.%u.%u"; eight groups "%04x:" in full, never compressed,
// with "%<scope>" behind link-local addresses; the Unix path as it is. Each
// needs maxn of its OS_*_CSTR_MAXN and returns data, or nullptr.
char *os_ipv4_cstr(const os_ipv4 *ipv4, char *data, uint32_t maxn);
char *os_ipv6_cstr(const os_ipv6 *ipv6, char *data, uint32_t maxn);
char *os_unixaddr_cstr(const os_unixaddr *unixaddr, char *data, uint32_t maxn);

// Parsers; out may be null to only validate, and is written only on success.
// IPv4: four decimal parts of at most 255 split by '.', an empty part is 0
// ("1..2.3" is 1.0.2.3, "..." is 0.0.0.0).
bool os_ipv4_cstr_set(os_ipv4 *ipv4, const char *text);
// IPv6: "::ffff:a.b.c.d" (IPv4-mapped), "::a.b.c.d" (IPv4-compatible), or
// hexadecimal groups of at most 0xFFFF with one "::" and an optional
// "%<decimal scope>" ("%" and a non-digit: scope 0). A "::" at the start or
// the end stands for at least two zero groups; a trailing single ':' for a
// final zero group.
bool os_ipv6_cstr_set(os_ipv6 *ipv6, const char *text);
// Stores the flag and the path; false (ux unchanged) when path is null or
// has 108 characters or more.
bool os_unixaddr_cstr_set(os_unixaddr *ux, const char *path, bool abstract);

// The next entry of an address list ("127.0.0.1, ::1", "[::1];localhost"):
// entries are separated by ",", ";", blanks and tabs, an IPv6 literal may
// stand in brackets (removed). Copies the entry into out (cut to size bytes)
// and moves *list behind it; false when the list is used up. Never logs.
bool os_ipaddr_list_next(const char **list, char *out, uint32_t size);
