// The owner of a connection's peer socket, asked of the kernel: loopback
// connections over IPv4, IPv6 and a dual-stack listener, a client of another
// user, and a client that is gone.
#include "libpal/os/posix/os_sock_diag.h"

#include <gtest/gtest.h>
#include <arpa/inet.h>
#include <netinet/in.h>
#include <pwd.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>

namespace {

struct conn_pair {
    int listener = -1, client = -1, server = -1;
    ~conn_pair()
    {
        for (int fd : {listener, client, server})
            if (fd >= 0)
                close(fd);
    }
};

// The loopback address of family at port (network order), or the v6
// wildcard when any is set; its length.
socklen_t loopback_addr(sockaddr_storage *ss, int family, uint16_t port, bool any = false)
{
    *ss = {};
    if (family == AF_INET) {
        auto *a = reinterpret_cast<sockaddr_in *>(ss);
        a->sin_family = AF_INET;
        a->sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        a->sin_port = port;
        return sizeof *a;
    }
    auto *a = reinterpret_cast<sockaddr_in6 *>(ss);
    a->sin6_family = AF_INET6;
    a->sin6_addr = any ? in6addr_any : in6addr_loopback;
    a->sin6_port = port;
    return sizeof *a;
}

// A listener of family on its loopback (v6only off for the dual-stack case)
// and a client of client_family connected to it.
bool connect_pair(conn_pair *p, int family, int client_family, bool v6only = true)
{
    sockaddr_storage ss;
    socklen_t len = loopback_addr(&ss, family, 0, !v6only);
    p->listener = socket(family, SOCK_STREAM | SOCK_CLOEXEC, 0);
    int flag = v6only;
    if (family == AF_INET6)
        setsockopt(p->listener, IPPROTO_IPV6, IPV6_V6ONLY, &flag, sizeof flag);
    if (bind(p->listener, reinterpret_cast<sockaddr *>(&ss), len) != 0 || listen(p->listener, 4) != 0 ||
        getsockname(p->listener, reinterpret_cast<sockaddr *>(&ss), &len) != 0)
        return false;
    uint16_t port = family == AF_INET ? reinterpret_cast<sockaddr_in *>(&ss)->sin_port
                                      : reinterpret_cast<sockaddr_in6 *>(&ss)->sin6_port;
    sockaddr_storage to;
    socklen_t to_len = loopback_addr(&to, client_family, port);
    p->client = socket(client_family, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (connect(p->client, reinterpret_cast<sockaddr *>(&to), to_len) != 0)
        return false;
    p->server = accept(p->listener, nullptr, nullptr);
    return p->server >= 0;
}

TEST(OsSockDiag, LoopbackPeersBelongToThisProcessUser)
{
    struct {
        const char *name;
        int family, client_family;
        bool v6only;
    } cases[] = {
        {"IPv4", AF_INET, AF_INET, true},
        {"IPv6", AF_INET6, AF_INET6, true},
        {"IPv4 client on a dual-stack listener (v4-mapped)", AF_INET6, AF_INET, false},
    };
    for (const auto &c : cases) {
        conn_pair p;
        ASSERT_TRUE(connect_pair(&p, c.family, c.client_family, c.v6only)) << c.name;
        uint32_t uid = 12345;
        char why[256];
        EXPECT_EQ(os_socket_peer_uid(p.server + 1, &uid, why, sizeof why), OS_PEER_FOUND) << c.name << ": " << why;
        EXPECT_EQ(uid, (uint32_t)geteuid()) << c.name;
        // And from the other end.
        EXPECT_EQ(os_socket_peer_uid(p.client + 1, &uid, why, sizeof why), OS_PEER_FOUND) << c.name << ": " << why;
    }
}

TEST(OsSockDiag, AClientOfAnotherUserIsTold)
{
    passwd *nobody = getpwnam("nobody");
    if (geteuid() != 0 || !nobody)
        GTEST_SKIP() << "needs root and the user nobody to connect as another user";
    conn_pair p;
    ASSERT_TRUE(connect_pair(&p, AF_INET, AF_INET));
    close(p.client);
    p.client = -1;
    sockaddr_in to{};
    socklen_t len = sizeof to;
    ASSERT_EQ(getsockname(p.listener, reinterpret_cast<sockaddr *>(&to), &len), 0);
    pid_t child = fork();
    if (child == 0) {
        // The child's socket is made after it became nobody, so nobody owns it.
        if (setgid(nobody->pw_gid) != 0 || setuid(nobody->pw_uid) != 0)
            _exit(2);
        int fd = socket(AF_INET, SOCK_STREAM, 0);
        if (connect(fd, reinterpret_cast<sockaddr *>(&to), sizeof to) != 0)
            _exit(3);
        char c;
        (void)!read(fd, &c, 1);  // held open until the parent has looked
        _exit(0);
    }
    ASSERT_GT(child, 0);
    int server = accept(p.listener, nullptr, nullptr);
    ASSERT_GE(server, 0);
    uint32_t uid = 0;
    char why[256];
    EXPECT_EQ(os_socket_peer_uid(server + 1, &uid, why, sizeof why), OS_PEER_FOUND) << why;
    EXPECT_EQ(uid, (uint32_t)nobody->pw_uid);
    close(server);
    int status = 0;
    waitpid(child, &status, 0);
    EXPECT_EQ(WEXITSTATUS(status), 0);
}

TEST(OsSockDiag, AClientThatIsGoneCannotBeTold)
{
    conn_pair p;
    ASSERT_TRUE(connect_pair(&p, AF_INET, AF_INET));
    // Reset at once: the client's socket no longer exists, and a local peer
    // that cannot be found is a failure, never "elsewhere".
    linger l = {1, 0};
    setsockopt(p.client, SOL_SOCKET, SO_LINGER, &l, sizeof l);
    close(p.client);
    p.client = -1;
    uint32_t uid = 0;
    char why[256];
    EXPECT_EQ(os_socket_peer_uid(p.server + 1, &uid, why, sizeof why), OS_PEER_FAILED);
    EXPECT_STRNE(why, "");
    EXPECT_EQ(os_socket_peer_uid(0, &uid, why, sizeof why), OS_PEER_FAILED);
}

}  // namespace
