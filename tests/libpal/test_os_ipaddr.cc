// Address record: parsers, printers, equality, family changes.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "libpal/network/os_ipaddr.h"
#include "os_ipaddr_helpers.h"

namespace {

// Runs texts and records through the address parsers, printers and comparisons, mostly from tables
// with one row per case. The shared helpers build records, and cstr, host_cstr and ipv6_text turn
// them back into strings, so that a row can state its result as text. Two rules come back
// throughout: refused input leaves the record as it was, checked against a marker or a copy, and a
// refused print leaves an empty buffer. Refusals that log an assertion are run with stderr
// captured.
std::string host_cstr(const os_ipaddr &a)
{
    char buf[OS_UNIXADDR_CSTR_MAXN];
    const char *s = os_ipaddr_host_cstr(&a, buf, sizeof buf);
    return s ? s : "(none)";
}

std::string ipv6_text(const os_ipv6 &v6)
{
    char buf[OS_IPV6_CSTR_MAXN];
    // The string copies the text before buf goes out of scope. The buffer has the minimum size the
    // printer accepts, so no null pointer reaches the string constructor.
    return os_ipv6_cstr(&v6, buf, sizeof buf);
}

} // namespace

TEST(OsIpaddr, Ipv4Forms)
{
    struct {
        const char *text;
        const char *printed; // nullptr: refused
    } cases[] = {
        {"1.2.3.4", "1.2.3.4"},
        {"0.0.0.0", "0.0.0.0"},
        {"255.255.255.255", "255.255.255.255"},
        {"...", "0.0.0.0"},        // empty parts count as 0
        {"1..2.3", "1.0.2.3"},
        {"010.001.0.00255", "10.1.0.255"}, // decimal, leading zeros only pad
        {"1.2.3", nullptr},
        {"1.2.3.4.5", nullptr},
        {"1.2.3.4.", nullptr},
        {"256.1.1.1", nullptr},
        {"1.2.3.2555", nullptr},
        {"1.2.3.99999999999999999999", nullptr}, // must not wrap around
        {"", nullptr},
        {"1.2.3.a", nullptr},
        {" 1.2.3.4", nullptr},
        {"1.2.3.4 ", nullptr},
        {"-1.2.3.4", nullptr},
    };
    for (const auto &c : cases) {
        os_ipv4 v4 = {{9, 9, 9, 9}};
        bool ok = os_ipv4_cstr_set(&v4, c.text);
        ASSERT_EQ(ok, c.printed != nullptr) << c.text;
        // With a null target the parser only validates, and it has to reach the same verdict as
        // with a record.
        EXPECT_EQ(os_ipv4_cstr_set(nullptr, c.text), ok) << "validation only: " << c.text;
        char buf[OS_IPV4_CSTR_MAXN];
        os_ipv4_cstr(&v4, buf, sizeof buf);
        EXPECT_STREQ(buf, ok ? c.printed : "9.9.9.9") << "output touched on failure: " << c.text;
    }
}

// Expected forms from Python's ipaddress, an independent reading of the same
// texts (scope left off, it prints no scope):
//   python3 -c 'import ipaddress,sys; [print(ipaddress.IPv6Address(t.split("%")[0]).exploded) for t in sys.argv[1:]]' <texts>
// The scope column is what this parser reads; the printer shows it only for
// link-local unicast and multicast addresses.
TEST(OsIpaddr, Ipv6FormsAgreeWithPython)
{
    struct {
        const char *text;
        const char *exploded;
        uint32_t scope;
        bool scope_shown;
    } cases[] = {
        {"::1", "0000:0000:0000:0000:0000:0000:0000:0001", 0, false},
        {"::", "0000:0000:0000:0000:0000:0000:0000:0000", 0, false},
        {"1::", "0001:0000:0000:0000:0000:0000:0000:0000", 0, false},
        {"1::2", "0001:0000:0000:0000:0000:0000:0000:0002", 0, false},
        {"1:2:3::5:6:7:8", "0001:0002:0003:0000:0005:0006:0007:0008", 0, false},
        {"2001:db8::ff00:42:8329", "2001:0db8:0000:0000:0000:ff00:0042:8329", 0, false},
        {"2001:0DB8:0000:0000:0000:FF00:0042:8329", "2001:0db8:0000:0000:0000:ff00:0042:8329", 0, false},
        {"::ffff:10.0.0.1", "0000:0000:0000:0000:0000:ffff:0a00:0001", 0, false},
        {"::FFFF:1.2.3.4", "0000:0000:0000:0000:0000:ffff:0102:0304", 0, false},
        {"::1.2.3.4", "0000:0000:0000:0000:0000:0000:0102:0304", 0, false},
        {"::ffff:1", "0000:0000:0000:0000:0000:0000:ffff:0001", 0, false},
        {"fe80::1%3", "fe80:0000:0000:0000:0000:0000:0000:0001", 3, true},
        {"fe80::1%eth0", "fe80:0000:0000:0000:0000:0000:0000:0001", 0, true},
        {"ff02::1%7", "ff02:0000:0000:0000:0000:0000:0000:0001", 7, true},
        {"febf:ffff::%4294967295", "febf:ffff:0000:0000:0000:0000:0000:0000", 4294967295u, true},
        {"fec0::1%5", "fec0:0000:0000:0000:0000:0000:0000:0001", 5, false},
        {"1:2:3:4:5:6:7:8%1", "0001:0002:0003:0004:0005:0006:0007:0008", 1, false},
    };
    // An interface name after the '%' is accepted but not looked up, so "%eth0" reads as scope 0
    // and prints as "%0". For fec0::1%5 the scope is kept in the record yet left out of the text.
    // 4294967295 is the largest scope that fits in 32 bits.
    for (const auto &c : cases) {
        os_ipv6 v6;
        ASSERT_TRUE(os_ipv6_cstr_set(&v6, c.text)) << c.text;
        EXPECT_EQ(v6.scope_id, c.scope) << c.text;
        std::string want = c.exploded;
        if (c.scope_shown)
            want += "%" + std::to_string(c.scope);
        EXPECT_EQ(ipv6_text(v6), want) << c.text;
    }
}

TEST(OsIpaddr, Ipv6FormsOfThisParserAlone)
{
    // Lenient forms Python refuses: a trailing single ':' is a last zero
    // group, a group is bounded by its value, not its digits.
    struct {
        const char *text;
        const char *printed;
    } lenient[] = {
        {"1:2:3:4:5:6:7:", "0001:0002:0003:0004:0005:0006:0007:0000"},
        {"00001::", "0001:0000:0000:0000:0000:0000:0000:0000"},
    };
    // The bound on a group is 0xffff: "00001" has five digits but the value 1 and passes, while
    // "10000" in the refused list below is 0x10000.
    for (const auto &c : lenient) {
        os_ipv6 v6;
        ASSERT_TRUE(os_ipv6_cstr_set(&v6, c.text)) << c.text;
        EXPECT_EQ(ipv6_text(v6), c.printed) << c.text;
    }
    // The first two are valid for Python: here a "::" at either end stands
    // for at least two zero groups.
    const char *invalid[] = {
        "::2:3:4:5:6:7:8", "1:2:3:4:5:6:7::", ":::", "1:::2", "1::2::3", ":1::", ":1:2:3:4:5:6:7:8",
        "1:2:3:4:5:6:7:8:9", "1:2:3:4:5:6:7:8:", "1:2:3:4:5:6:7", "10000::", "g::1", "1:2:3:4:5:6:7:8:9:0:1:2",
        "fe80::1%", "fe80::1%99999999999", "1:2%3", "", "1.2.3.4", "::ffff:1.2.3", "::1.2.3.4.5", "1::2 ",
    };
    for (const char *text : invalid) {
        // The scope serves as the marker here; 77 occurs in none of the texts, so a changed value
        // would mean the parser wrote before it refused.
        os_ipv6 v6 = {};
        v6.scope_id = 77;
        EXPECT_FALSE(os_ipv6_cstr_set(&v6, text)) << text;
        EXPECT_EQ(v6.scope_id, 77u) << "output touched on failure: " << text;
    }
}

TEST(OsIpaddr, ParseChoosesFamilyAndKeepsPort)
{
    // No family is asked for, so the text decides it: dots give IPv4, colons IPv6.
    os_ipaddr a = parse("10.0.0.1", 80);
    EXPECT_EQ(os_ipaddr_family(&a), OS_FAMILY_IPV4);
    a = parse("::1", 80);
    EXPECT_EQ(os_ipaddr_family(&a), OS_FAMILY_IPV6);
    EXPECT_EQ(os_ipaddr_port(&a), 80);

    // A refused text leaves the whole record as it was.
    os_ipaddr before = a;
    // A family given explicitly is a demand: a text of the other family is refused, not converted.
    // The third call shows that host names are not resolved.
    EXPECT_FALSE(os_ipaddr_ip_cstr_set(&a, "::1", OS_FAMILY_IPV4));
    EXPECT_FALSE(os_ipaddr_ip_cstr_set(&a, "1.2.3.4", OS_FAMILY_IPV6));
    EXPECT_FALSE(os_ipaddr_ip_cstr_set(&a, "localhost", 0));
    EXPECT_EQ(memcmp(&a, &before, sizeof a), 0);

    EXPECT_TRUE(os_ipaddr_ip_cstr_set(nullptr, "1.2.3.4", 0)) << "validation without a record";
    EXPECT_TRUE(os_ipaddr_ip_cstr_set(&a, "7.7.7.7", 0));
    // The record was IPv6 before; the new text changes the family and the port 80 stays.
    EXPECT_EQ(cstr(a), "7.7.7.7:80");

    // No text: the family alone, no IP, port kept.
    EXPECT_TRUE(os_ipaddr_ip_cstr_set(&a, nullptr, OS_FAMILY_IPV6));
    EXPECT_EQ(os_ipaddr_family(&a), OS_FAMILY_IPV6);
    EXPECT_TRUE(os_ipaddr_ip_is_empty(&a));
    EXPECT_EQ(cstr(a), "[::]:80");

    // The Unix family takes the text as a path and carries no port.
    ASSERT_TRUE(os_ipaddr_set(&a, "/tmp/x.sock", 80, OS_FAMILY_UNIX));
    // The port 80 passed in is dropped, and the path counts as a file-system path, not an abstract
    // name.
    EXPECT_EQ(os_ipaddr_port(&a), 0);
    ASSERT_NE(os_ipaddr_unix(&a), nullptr);
    EXPECT_FALSE(os_unixaddr_is_abstract(os_ipaddr_unix(&a)));
    EXPECT_EQ(cstr(a), "/tmp/x.sock");
}

// The one reading of an address list, shared by the servers and the shell's
// local client: ",", ";" and blanks separate, brackets go.
TEST(OsIpaddr, AddressListEntries)
{
    struct {
        const char *list;
        std::vector<std::string> entries;
    } cases[] = {
        {"", {}},
        {" ;, \t", {}},
        {"127.0.0.1;::1", {"127.0.0.1", "::1"}},
        {"127.0.0.1, ::1", {"127.0.0.1", "::1"}},
        {"127.0.0.1 ::1", {"127.0.0.1", "::1"}},
        {"[::1]", {"::1"}},
        {"[::1],localhost;;[]", {"::1", "localhost"}},
        {" 10.1.2.3 ,\t10.9.9.9 ", {"10.1.2.3", "10.9.9.9"}},
    };
    for (const auto &c : cases) {
        std::vector<std::string> got;
        char out[64];
        // The call moves p behind the entry it copied and returns false when none is left. Runs of
        // separators yield no empty entries, and neither does an empty pair of brackets.
        for (const char *p = c.list; os_ipaddr_list_next(&p, out, sizeof out);)
            got.push_back(out);
        EXPECT_EQ(got, c.entries) << c.list;
    }
    // Room for three characters and the terminator.
    char small[4];
    const char *p = "127.0.0.1";
    ASSERT_TRUE(os_ipaddr_list_next(&p, small, sizeof small));
    EXPECT_STREQ(small, "127");  // cut, and the list moves on behind the whole entry
    EXPECT_FALSE(os_ipaddr_list_next(&p, small, sizeof small));
}

TEST(OsIpaddr, Printing)
{
    struct {
        os_ipaddr a;
        const char *full;
        const char *host;
    } cases[] = {
        {parse("1.2.3.4", 80), "1.2.3.4:80", "1.2.3.4"},
        {parse("::1", 8080), "[0000:0000:0000:0000:0000:0000:0000:0001]:8080",
         "[0000:0000:0000:0000:0000:0000:0000:0001]"},
        {parse("fe80::1%3", 1), "[fe80:0000:0000:0000:0000:0000:0000:0001%3]:1",
         "[fe80:0000:0000:0000:0000:0000:0000:0001%3]"},
        {parse(nullptr, 80, OS_FAMILY_IPV4), "0.0.0.0:80", "0.0.0.0"},
        {unix_addr("/run/a:b.sock", false), "/run/a:b.sock", "/run/a:b.sock"}, // the ':' is the path's
        {unix_addr("vexa", true), "vexa", "vexa"},
        {parse(nullptr, 0, OS_FAMILY_UNIX), "", ""},
    };
    // A port is printed after an IP address, with IPv6 in brackets so that its colons stay apart
    // from the port's. Unix records print their name alone in both forms, and an abstract name
    // shows no mark of being abstract.
    for (const auto &c : cases) {
        EXPECT_EQ(cstr(c.a), c.full);
        EXPECT_EQ(host_cstr(c.a), c.host);
    }
}

TEST(OsIpaddr, PrinterRefusalsLeaveNoText)
{
    char buf[OS_UNIXADDR_CSTR_MAXN];
    os_ipaddr none;
    os_ipaddr_clear(&none);
    testing::internal::CaptureStderr();
    // Old text is put in before each of the first two calls, so an empty buffer afterwards proves
    // that the refusal cleared it.
    strcpy(buf, "old");
    EXPECT_EQ(os_ipaddr_cstr(&none, buf, sizeof buf), nullptr) << "family none";
    EXPECT_STREQ(buf, "");
    os_ipaddr v4 = parse("1.2.3.4", 80);
    strcpy(buf, "old");
    EXPECT_EQ(os_ipaddr_cstr(&v4, buf, OS_IPADDR_CSTR_MAXN - 1), nullptr);
    EXPECT_STREQ(buf, "");
    os_ipaddr ux = unix_addr("/tmp/s", false);
    // The minimum for IP records is too small for a Unix record even when the path is as short as
    // "/tmp/s".
    EXPECT_EQ(os_ipaddr_cstr(&ux, buf, OS_IPADDR_CSTR_MAXN), nullptr) << "a Unix path needs more room";
    os_ipv6 v6 = parse("::1").u.v6;
    EXPECT_EQ(os_ipv6_cstr(&v6, buf, OS_IPV6_CSTR_MAXN - 1), nullptr);
    std::string log = testing::internal::GetCapturedStderr();
    EXPECT_NE(log.find("expr[ipaddr && data && maxn >= OS_IPADDR_CSTR_MAXN]: assert failed"), std::string::npos)
        << log;
    EXPECT_NE(log.find("expr[0]: assert failed"), std::string::npos) << log;

    // Exactly the minimum is enough for the longest forms.
    os_ipaddr longest = parse("febf:ffff::%4294967295", 65535);
    ASSERT_NE(os_ipaddr_cstr(&longest, buf, OS_IPADDR_CSTR_MAXN), nullptr);
    EXPECT_EQ(std::string(buf), "[febf:ffff:0000:0000:0000:0000:0000:0000%4294967295]:65535");
    os_ipaddr v4max = parse("255.255.255.255");
    // The printer without port has a smaller minimum for IPv4, filled here by the longest address,
    // 15 characters and the terminator.
    EXPECT_STREQ(os_ipaddr_ip_cstr(&v4max, buf, OS_IPV4_CSTR_MAXN), "255.255.255.255");
}

TEST(OsIpaddr, Equality)
{
    struct {
        os_ipaddr a, b;
        bool ip_equal;
        bool equal; // ports compared too
    } cases[] = {
        {parse("::ffff:10.0.0.1", 5), parse("10.0.0.1", 5), true, true},
        {parse("10.0.0.1", 5), parse("::ffff:10.0.0.1", 6), true, false},
        {parse("::10.0.0.1"), parse("10.0.0.1"), false, false}, // compatible form is not mapped
        {parse("fe80::1%1"), parse("fe80::1%2"), false, false},
        {parse("ff02::1%1"), parse("ff02::1%2"), false, false},
        {parse("2001:db8::1%1"), parse("2001:db8::1%2"), true, true}, // scope means nothing here
        {parse("1.2.3.4"), parse("1.2.3.5"), false, false},
        {parse(nullptr, 1, OS_FAMILY_IPV4), parse(nullptr, 1, OS_FAMILY_IPV6), true, true},
        {parse(nullptr, 0, OS_FAMILY_IPV4), parse("0.0.0.0"), false, false},
        {unix_addr("/tmp/s", false), unix_addr("/tmp/s", false), true, true},
        {unix_addr("s", true), unix_addr("s", false), false, false}, // different endpoints
        {unix_addr("1.2.3.4", false), parse("1.2.3.4"), false, false},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(cstr(c.a) + " vs " + cstr(c.b));
        EXPECT_EQ(os_ipaddr_ip_is_equal(&c.a, &c.b), c.ip_equal);
        // Asked the other way round as well, because the mapped cases treat the two sides
        // differently.
        EXPECT_EQ(os_ipaddr_ip_is_equal(&c.b, &c.a), c.ip_equal);
        EXPECT_EQ(os_ipaddr_is_equal(&c.a, &c.b), c.equal);
    }
}

TEST(OsIpaddr, MappedAddressesConvertInPlace)
{
    os_ipaddr a = parse("::ffff:10.0.0.1", 443);
    // The accessor rewrites the record itself: afterwards a is an IPv4 record with the same port,
    // and a pointer taken to its former content must not be used as IPv6.
    os_ipv4 *v4 = os_ipaddr_ipv4(&a);
    ASSERT_NE(v4, nullptr);
    EXPECT_EQ(os_ipaddr_family(&a), OS_FAMILY_IPV4);
    EXPECT_EQ(cstr(a), "10.0.0.1:443");

    // The way back gives the mapped form, so a second conversion returns to the text a was parsed
    // from.
    os_ipv6 *v6 = os_ipaddr_ipv6(&a);
    ASSERT_NE(v6, nullptr);
    EXPECT_EQ(cstr(a), "[0000:0000:0000:0000:0000:ffff:0a00:0001]:443");

    os_ipaddr plain6 = parse("::1");
    os_ipaddr before = plain6;
    // ::1 is not a mapped address and has no IPv4 form; the caller gets null and the record keeps
    // its bytes.
    EXPECT_EQ(os_ipaddr_ipv4(&plain6), nullptr);
    EXPECT_EQ(memcmp(&plain6, &before, sizeof plain6), 0);

    os_ipaddr ux = unix_addr("/tmp/s", false);
    EXPECT_EQ(os_ipaddr_ipv4(&ux), nullptr);
    EXPECT_EQ(os_ipaddr_ipv6(&ux), nullptr);
    os_ipaddr empty = parse(nullptr, 0, OS_FAMILY_IPV4);
    // A record without an IP has nothing to convert, so even IPv4 to IPv6 answers null here.
    EXPECT_EQ(os_ipaddr_ipv6(&empty), nullptr);
}

TEST(OsIpaddr, FamilyChanges)
{
    os_ipaddr a = parse("10.0.0.1", 80);
    // Setting the family converts the address through the mapped form, so going to IPv6 and back
    // loses nothing.
    os_ipaddr_family_set(&a, OS_FAMILY_IPV6);
    EXPECT_EQ(cstr(a), "[0000:0000:0000:0000:0000:ffff:0a00:0001]:80");
    os_ipaddr_family_set(&a, OS_FAMILY_IPV4);
    EXPECT_EQ(cstr(a), "10.0.0.1:80");

    testing::internal::CaptureStderr();
    os_ipaddr refused[] = {parse("10.0.0.1", 80), parse("::1", 80), parse(nullptr, 80, OS_FAMILY_IPV4),
                           unix_addr("/tmp/s", false), parse("1.2.3.4")};
    int to[] = {OS_FAMILY_UNIX, OS_FAMILY_IPV4, OS_FAMILY_UNIX, OS_FAMILY_IPV4, 9};
    // Record i is paired with target i: an IP record cannot become Unix, with or without an
    // address, ::1 has no IPv4 form, a Unix record cannot become IPv4, and 9 is no family.
    for (int i = 0; i < 5; i++) {
        os_ipaddr before = refused[i];
        os_ipaddr_family_set(&refused[i], to[i]);
        EXPECT_EQ(memcmp(&refused[i], &before, sizeof before), 0) << cstr(before);
    }
    std::string log = testing::internal::GetCapturedStderr();
    EXPECT_NE(log.find("assert failed"), std::string::npos);

    os_ipaddr cleared;
    os_ipaddr_clear(&cleared);
    // A cleared record has no family to convert from, so it accepts Unix, which the IP records
    // above refuse.
    os_ipaddr_family_set(&cleared, OS_FAMILY_UNIX);
    EXPECT_EQ(os_ipaddr_family(&cleared), OS_FAMILY_UNIX);

    // Family none leaves the whole first byte zero, whatever was there.
    os_ipaddr_family_set(&a, OS_FAMILY_NONE);
    EXPECT_EQ(a.head, 0);
    EXPECT_EQ(os_ipaddr_port(&a), 80);
}

TEST(OsIpaddr, UnixPathLimit)
{
    // 107 characters and the terminator fill the 108 bytes that Linux gives a socket path; one
    // character more is refused, not cut.
    std::string p107(107, 'p');
    os_ipaddr a = unix_addr(p107.c_str(), false);
    EXPECT_EQ(cstr(a), p107);
    os_ipaddr before = a;
    std::string p108(108, 'q');
    EXPECT_FALSE(os_ipaddr_unix_set_cstr(&a, p108.c_str(), false));
    EXPECT_FALSE(os_ipaddr_unix_set_cstr(&a, nullptr, false));
    EXPECT_EQ(memcmp(&a, &before, sizeof a), 0);
}

TEST(OsIpaddr, CopyAndSetters)
{
    // A short IPv4 copy over a longer record must still compare equal.
    os_ipaddr dst = unix_addr("/tmp/long-enough-to-matter", true);
    os_ipaddr src = parse("1.2.3.4", 9);
    os_ipaddr_copy(&dst, &src);
    EXPECT_TRUE(os_ipaddr_is_equal(&dst, &src));
    EXPECT_EQ(cstr(dst), "1.2.3.4:9");

    // A source without IP leaves none in the destination either.
    os_ipaddr empty6 = parse(nullptr, 7, OS_FAMILY_IPV6);
    os_ipaddr_copy(&dst, &empty6);
    EXPECT_TRUE(os_ipaddr_ip_is_empty(&dst));
    EXPECT_EQ(cstr(dst), "[::]:7");

    // ip_set takes the address only; the port stays.
    os_ipaddr target = parse("9.9.9.9", 1);
    os_ipaddr other = parse("fe80::2%4", 2);
    os_ipaddr_ip_set(&target, &other);
    EXPECT_EQ(cstr(target), "[fe80:0000:0000:0000:0000:0000:0000:0002%4]:1");
    os_ipaddr_ip_set(&target, &empty6);
    EXPECT_TRUE(os_ipaddr_ip_is_empty(&target));
    // A null address clears the IP through the IPv4 setter, although the record is IPv6 at this
    // point.
    os_ipaddr_ipv4_set(&target, nullptr);
    EXPECT_EQ(os_ipaddr_family(&target), OS_FAMILY_IPV6) << "clearing the IP keeps the family";
}

TEST(OsIpaddr, Predicates)
{
    struct {
        const char *text; // nullptr with family: no IP
        int family;
        bool any, loopback;
    } records[] = {
        {"127.0.0.1", 0, false, true},   {"127.0.0.2", 0, false, false}, {"0.0.0.0", 0, true, false},
        {"::1", 0, false, true},         {"::", 0, true, false},         {"::ffff:127.0.0.1", 0, false, false},
        {nullptr, OS_FAMILY_IPV4, true, false}, {"/tmp/s", OS_FAMILY_UNIX, false, false},
    };
    for (const auto &r : records) {
        os_ipaddr a = parse(r.text, 0, r.family);
        EXPECT_EQ(os_ipaddr_ip_is_any(&a), r.any) << cstr(a);
        EXPECT_EQ(os_ipaddr_ip_is_loopback(&a), r.loopback) << cstr(a);
    }

    struct {
        const char *text;
        bool linklocal, sitelocal, multicast, mc_linklocal;
    } v6[] = {
        {"fe80::1", true, false, false, false},  {"febf::1", true, false, false, false},
        {"fec0::1", false, true, false, false},  {"feff::1", false, true, false, false},
        {"fe7f::1", false, false, false, false}, {"ff02::1", false, false, true, true},
        {"ff12::1", false, false, true, true},   {"ff05::1", false, false, true, false},
    };
    // The rows sit at the edges of the ranges. Link-local is decided by the first ten bits: 0xfebf
    // & 0xffc0 is 0xfe80 and belongs, 0xfec0 stays 0xfec0 and is site-local, and 0xfe7f gives
    // 0xfe40, which is neither. For multicast the low half of the second byte is the scope, so
    // ff02 and ff12 are link-local with 2, and ff05 is not.
    for (const auto &c : v6) {
        os_ipv6 a;
        ASSERT_TRUE(os_ipv6_cstr_set(&a, c.text));
        EXPECT_EQ(os_ipv6_is_linklocal(&a), c.linklocal) << c.text;
        EXPECT_EQ(os_ipv6_is_sitelocal(&a), c.sitelocal) << c.text;
        EXPECT_EQ(os_ipv6_is_multicast(&a), c.multicast) << c.text;
        EXPECT_EQ(os_ipv6_is_mc_linklocal(&a), c.mc_linklocal) << c.text;
    }
}
