// Address record to and from system socket addresses, and the resolver.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>
#include <string>

#include "libpal/os/posix/os_addrinfo.h"
#include "libpal/os/posix/os_sockaddr.h"
#include "os_ipaddr_helpers.h"
#include "temp_dir.h"

namespace {

// A Unix stream socket; the test closes it.
int unix_socket()
{
    int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    EXPECT_GE(fd, 0);
    return fd;
}

std::string unique_name(const char *what)
{
    return std::string("vexa-test-") + what + "-" + std::to_string(getpid());
}

// The socket's own address as the kernel reports it, read back by its length.
os_ipaddr sock_name(int fd)
{
    sockaddr_storage got;
    socklen_t got_len = sizeof got;
    os_ipaddr self;
    os_ipaddr_clear(&self);
    EXPECT_EQ(getsockname(fd, (sockaddr *)&got, &got_len), 0);
    EXPECT_NE(os_sockaddr_save_len(&self, (sockaddr *)&got, got_len), 0u);
    return self;
}

} // namespace

TEST(OsSockaddr, RoundTrip)
{
    struct {
        os_ipaddr a;
        socklen_t len;
    } cases[] = {
        {parse("1.2.3.4", 80), sizeof(sockaddr_in)},
        {parse("fe80::1%3", 443), sizeof(sockaddr_in6)},
        {parse("::ffff:10.0.0.1", 1), sizeof(sockaddr_in6)},
        {unix_addr("/tmp/vexa.sock", false), sizeof(sockaddr_un)},
        {unix_addr(std::string(107, 'p'), false), sizeof(sockaddr_un)},
        {unix_addr("vexa", true), offsetof(sockaddr_un, sun_path) + 1 + 4},
        {unix_addr(std::string(107, 'q'), true), sizeof(sockaddr_un)},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(cstr(c.a));
        sockaddr_storage ss;
        memset(&ss, 0xAB, sizeof ss);
        socklen_t len = os_sockaddr_load(&ss, &c.a);
        ASSERT_EQ(len, c.len);
        os_ipaddr back;
        ASSERT_NE(os_sockaddr_save_len(&back, (sockaddr *)&ss, len), 0u);
        EXPECT_TRUE(os_ipaddr_is_equal(&back, &c.a)) << cstr(back);
        EXPECT_EQ(os_ipaddr_family(&back), os_ipaddr_family(&c.a));
    }
}

TEST(OsSockaddr, SystemFields)
{
    sockaddr_storage ss;
    // No IP: the any address with the record's port.
    os_ipaddr any4 = parse(nullptr, 8080, OS_FAMILY_IPV4);
    ASSERT_EQ(os_sockaddr_load(&ss, &any4), sizeof(sockaddr_in));
    auto *sin = (sockaddr_in *)&ss;
    EXPECT_EQ(sin->sin_family, AF_INET);
    EXPECT_EQ(sin->sin_addr.s_addr, htonl(INADDR_ANY));
    EXPECT_EQ(ntohs(sin->sin_port), 8080);

    // The scope id leaves with link-local addresses only, and comes back
    // only with them.
    os_ipaddr global = parse("2001:db8::1%5", 1);
    ASSERT_EQ(os_sockaddr_load(&ss, &global), sizeof(sockaddr_in6));
    auto *sin6 = (sockaddr_in6 *)&ss;
    EXPECT_EQ(sin6->sin6_scope_id, 0u);
    sin6->sin6_scope_id = 9;
    os_ipaddr back;
    ASSERT_EQ(os_sockaddr_save(&back, (sockaddr *)&ss), sizeof(sockaddr_in6));
    EXPECT_EQ(os_ipaddr_ipv6(&back)->scope_id, 0u);
    os_ipaddr ll = parse("fe80::1%5", 1);
    os_sockaddr_load(&ss, &ll);
    EXPECT_EQ(sin6->sin6_scope_id, 5u);

    // An abstract name starts with a zero byte and is passed exactly.
    os_ipaddr abs = unix_addr("name", true);
    ASSERT_EQ(os_sockaddr_load(&ss, &abs), offsetof(sockaddr_un, sun_path) + 5);
    auto *sun = (sockaddr_un *)&ss;
    EXPECT_EQ(sun->sun_path[0], 0);
    EXPECT_EQ(memcmp(sun->sun_path + 1, "name", 4), 0);

    // Without a length, an abstract name runs to the first zero byte.
    ASSERT_EQ(os_sockaddr_save(&back, (sockaddr *)&ss), sizeof(sockaddr_un));
    EXPECT_TRUE(os_ipaddr_is_equal(&back, &abs));
}

TEST(OsSockaddr, Refusals)
{
    testing::internal::CaptureStderr();
    sockaddr_storage ss;
    os_ipaddr none;
    os_ipaddr_clear(&none);
    EXPECT_EQ(os_sockaddr_load(&ss, &none), 0u);

    // A record whose path field is full, unterminated, has no system form.
    os_ipaddr full = unix_addr("x", false);
    memset(os_ipaddr_unix(&full)->path, 'f', OS_UNIXADDR_PATH_SIZE);
    EXPECT_EQ(os_sockaddr_load(&ss, &full), 0u);
    os_ipaddr empty_path = unix_addr("", false);
    EXPECT_EQ(os_sockaddr_load(&ss, &empty_path), 0u) << "zero bytes would name an abstract socket";

    // A system path of 108 characters does not fit the record.
    sockaddr_un sun = {};
    sun.sun_family = AF_UNIX;
    memset(sun.sun_path, 'f', sizeof sun.sun_path);
    os_ipaddr back = unix_addr("/keep", false);
    EXPECT_EQ(os_sockaddr_save(&back, (sockaddr *)&sun), 0u);
    EXPECT_EQ(os_ipaddr_family(&back), OS_FAMILY_NONE) << "left cleared";

    sockaddr_storage other = {};
    other.ss_family = AF_APPLETALK;
    EXPECT_EQ(os_sockaddr_save(&back, (sockaddr *)&other), 0u);

    sockaddr_in sin = {};
    sin.sin_family = AF_INET;
    EXPECT_EQ(os_sockaddr_save_len(&back, (sockaddr *)&sin, sizeof sin - 1), 0u) << "short length";
    std::string log = testing::internal::GetCapturedStderr();
    EXPECT_NE(log.find("expr[n < sizeof(addru->sun_path)]: assert failed"), std::string::npos) << log;
}

// Another program (socat, for one) reaches an abstract name by its exact
// length; a padded length names a different socket.
TEST(OsSockaddr, AbstractNameReachableByExactLength)
{
    std::string name = unique_name("abstract");
    os_ipaddr addr = unix_addr(name, true);
    sockaddr_storage ss;
    socklen_t len = os_sockaddr_load(&ss, &addr);
    int srv = unix_socket();
    ASSERT_EQ(bind(srv, (sockaddr *)&ss, len), 0) << strerror(errno);
    ASSERT_EQ(listen(srv, 1), 0);

    sockaddr_un peer = {};
    peer.sun_family = AF_UNIX;
    memcpy(peer.sun_path + 1, name.data(), name.size());
    int cli = unix_socket();
    EXPECT_NE(connect(cli, (sockaddr *)&peer, sizeof peer), 0) << "padded name must not match";
    close(cli);
    cli = unix_socket();
    socklen_t exact = (socklen_t)(offsetof(sockaddr_un, sun_path) + 1 + name.size());
    ASSERT_EQ(connect(cli, (sockaddr *)&peer, exact), 0) << strerror(errno);

    // The kernel's own lengths read back into equal records: the listener's
    // name, and a client that bound nothing.
    os_ipaddr self = sock_name(srv);
    EXPECT_TRUE(os_ipaddr_is_equal(&self, &addr)) << cstr(self);
    sockaddr_storage got;
    socklen_t got_len = sizeof got;
    int acc = accept(srv, (sockaddr *)&got, &got_len);
    ASSERT_GE(acc, 0);
    os_ipaddr client;
    ASSERT_NE(os_sockaddr_save_len(&client, (sockaddr *)&got, got_len), 0u);
    EXPECT_EQ(os_ipaddr_family(&client), OS_FAMILY_UNIX);
    EXPECT_TRUE(os_ipaddr_ip_is_empty(&client));
    close(acc);
    close(cli);
    close(srv);
}

TEST(OsSockaddr, FilePathBindsAndReadsBack)
{
    temp_dir dir;
    std::string path = dir.file("s");
    os_ipaddr addr = unix_addr(path, false);
    sockaddr_storage ss;
    socklen_t len = os_sockaddr_load(&ss, &addr);
    int srv = unix_socket();
    ASSERT_EQ(bind(srv, (sockaddr *)&ss, len), 0) << strerror(errno);
    EXPECT_EQ(access(path.c_str(), F_OK), 0) << "a file path makes a file entry";
    os_ipaddr self = sock_name(srv);
    EXPECT_TRUE(os_ipaddr_is_equal(&self, &addr)) << cstr(self);
    close(srv);
}

TEST(OsAddrinfo, ForwardAndReverse)
{
    // Loopback names come from the hosts file; nothing leaves the machine.
    os_ipaddr a = parse(nullptr, 8080, OS_FAMILY_IPV4);
    ASSERT_TRUE(os_addrinfo_addr("localhost", &a));
    EXPECT_EQ(cstr(a), "127.0.0.1:8080");

    os_ipaddr numeric;
    os_ipaddr_clear(&numeric);
    ASSERT_TRUE(os_addrinfo_addr("::1", &numeric));
    EXPECT_TRUE(os_ipaddr_ip_is_loopback(&numeric));
    EXPECT_EQ(os_ipaddr_port(&numeric), 0);

    os_ipaddr lo = parse("127.0.0.1");
    char name[256];
    ASSERT_NE(os_addrinfo_name(&lo, name, sizeof name), nullptr);
    EXPECT_STRNE(name, "");
    EXPECT_STRNE(name, "127.0.0.1") << "a numeric answer is no name";
    char tiny[2] = "x";
    EXPECT_EQ(os_addrinfo_name(&lo, tiny, sizeof tiny), nullptr);
    EXPECT_STREQ(tiny, "");
}
