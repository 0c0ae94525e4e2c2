#include "libpal/os/posix/os_sock_diag.h"

#include <arpa/inet.h>
#include <errno.h>
#include <ifaddrs.h>
#include <linux/inet_diag.h>
#include <linux/netlink.h>
#include <linux/sock_diag.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>

namespace {

constexpr int k_reply_wait_s = 1;
// Kernel TCP states whose socket is a reduced one without an owner of its own.
constexpr uint8_t k_time_wait = 6;
constexpr uint8_t k_new_syn_recv = 12;

// One end of the connection: family and address bytes as inet_diag takes them.
struct endpoint {
    int family = 0;
    uint8_t addr[16] = {};
    uint16_t port = 0;  // network order
};

int32_t fail(char *why, uint32_t size, const char *format, const char *arg = "")
{
    if (why && size)
        snprintf(why, size, format, arg);
    return OS_PEER_FAILED;
}

bool load(const sockaddr_storage &ss, endpoint *e)
{
    if (ss.ss_family == AF_INET) {
        const auto *a = reinterpret_cast<const sockaddr_in *>(&ss);
        e->family = AF_INET;
        memcpy(e->addr, &a->sin_addr, 4);
        e->port = a->sin_port;
        return true;
    }
    if (ss.ss_family != AF_INET6)
        return false;
    const auto *a = reinterpret_cast<const sockaddr_in6 *>(&ss);
    e->port = a->sin6_port;
    // An IPv4 client on a dual-stack listener: its own socket is an IPv4 one.
    if (IN6_IS_ADDR_V4MAPPED(&a->sin6_addr)) {
        e->family = AF_INET;
        memcpy(e->addr, a->sin6_addr.s6_addr + 12, 4);
    } else {
        e->family = AF_INET6;
        memcpy(e->addr, &a->sin6_addr, 16);
    }
    return true;
}

bool same_ip(const endpoint &a, const endpoint &b)
{
    return a.family == b.family && memcmp(a.addr, b.addr, a.family == AF_INET ? 4 : 16) == 0;
}

bool is_loopback(const endpoint &e)
{
    static const uint8_t k_v6_loopback[16] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1};
    return e.family == AF_INET ? e.addr[0] == 127 : memcmp(e.addr, k_v6_loopback, 16) == 0;
}

// The address is loopback, the connection's own local one, or one of an interface here.
bool is_this_host(const endpoint &peer, const endpoint &local)
{
    if (is_loopback(peer) || same_ip(peer, local))
        return true;
    ifaddrs *list = nullptr;
    if (getifaddrs(&list) != 0)
        return true;  // cannot tell: taken as local, so that the caller refuses
    bool found = false;
    for (ifaddrs *i = list; i && !found; i = i->ifa_next) {
        if (!i->ifa_addr || (i->ifa_addr->sa_family != AF_INET && i->ifa_addr->sa_family != AF_INET6))
            continue;
        sockaddr_storage ss{};
        memcpy(&ss, i->ifa_addr, i->ifa_addr->sa_family == AF_INET ? sizeof(sockaddr_in) : sizeof(sockaddr_in6));
        endpoint e;
        found = load(ss, &e) && same_ip(e, peer);
    }
    freeifaddrs(list);
    return found;
}

struct diag_request {
    nlmsghdr head;
    inet_diag_req_v2 req;
};

// The thread's netlink socket: a console thread asks about every connection
// it serves, and a socket per lookup cost more than the lookup. Kept only by
// the process that opened it (a child forked without exec opens its own).
struct diag_socket {
    int fd = -1;
    pid_t pid = 0;
    uint32_t seq = 0;
    ~diag_socket() { drop(); }
    void drop()
    {
        if (fd >= 0 && pid == getpid())
            close(fd);
        fd = -1;
    }
};

thread_local diag_socket t_diag;

// The thread's socket, opened when needed; -1 with errno set when it cannot be.
int diag_fd()
{
    if (t_diag.fd >= 0 && t_diag.pid == getpid())
        return t_diag.fd;
    t_diag.fd = -1;
    int nl = socket(AF_NETLINK, SOCK_DGRAM | SOCK_CLOEXEC, NETLINK_SOCK_DIAG);
    if (nl < 0)
        return -1;
    timeval wait = {k_reply_wait_s, 0};
    setsockopt(nl, SOL_SOCKET, SO_RCVTIMEO, &wait, sizeof wait);
    t_diag.fd = nl;
    t_diag.pid = getpid();
    return nl;
}

// Asks for the socket whose own end is peer and whose remote end is local.
bool send_request(int nl, uint32_t seq, const endpoint &peer, const endpoint &local)
{
    diag_request m{};
    m.head.nlmsg_len = sizeof m;
    m.head.nlmsg_type = SOCK_DIAG_BY_FAMILY;
    m.head.nlmsg_flags = NLM_F_REQUEST;
    m.head.nlmsg_seq = seq;
    m.req.sdiag_family = (uint8_t)peer.family;
    m.req.sdiag_protocol = IPPROTO_TCP;
    m.req.idiag_states = ~0u;
    m.req.id.idiag_sport = peer.port;
    m.req.id.idiag_dport = local.port;
    memcpy(m.req.id.idiag_src, peer.addr, sizeof peer.addr);
    memcpy(m.req.id.idiag_dst, local.addr, sizeof local.addr);
    m.req.id.idiag_cookie[0] = INET_DIAG_NOCOOKIE;
    m.req.id.idiag_cookie[1] = INET_DIAG_NOCOOKIE;
    sockaddr_nl kernel{};
    kernel.nl_family = AF_NETLINK;
    return sendto(nl, &m, sizeof m, 0, reinterpret_cast<sockaddr *>(&kernel), sizeof kernel) == (ssize_t)sizeof m;
}

// The kernel's answer to request seq: found (uid set), not found
// (-ENOENT), or failed.
int32_t read_answer(int nl, uint32_t seq, bool local_peer, uint32_t *uid, char *why, uint32_t size)
{
    alignas(nlmsghdr) char buf[8192];
    int n = (int)recv(nl, buf, sizeof buf, 0);
    if (n < 0)
        return fail(why, size, "socket diagnostics gave no answer: %s", strerror(errno));
    for (auto *h = reinterpret_cast<nlmsghdr *>(buf); NLMSG_OK(h, n); h = NLMSG_NEXT(h, n)) {
        if (h->nlmsg_seq != seq)
            continue;
        if (h->nlmsg_type == NLMSG_ERROR) {
            int err = -reinterpret_cast<nlmsgerr *>(NLMSG_DATA(h))->error;
            if (err == ENOENT && !local_peer)
                return OS_PEER_ELSEWHERE;
            if (err == ENOENT)
                return fail(why, size, "%sthe client's socket is gone", "");
            return fail(why, size, "socket diagnostics refused the lookup: %s", strerror(err));
        }
        if (h->nlmsg_type != SOCK_DIAG_BY_FAMILY || h->nlmsg_len < NLMSG_LENGTH(sizeof(inet_diag_msg)))
            continue;
        const auto *msg = reinterpret_cast<const inet_diag_msg *>(NLMSG_DATA(h));
        if (msg->idiag_state == k_time_wait || msg->idiag_state == k_new_syn_recv)
            return fail(why, size, "%sthe client's socket has no owner any more", "");
        *uid = msg->idiag_uid;
        return OS_PEER_FOUND;
    }
    return fail(why, size, "%ssocket diagnostics gave an answer without the socket", "");
}

}  // namespace

int32_t os_socket_peer_uid(os_socket sock, uint32_t *uid, char *why, uint32_t size)
{
    if (why && size)
        why[0] = 0;
    if (sock <= 0 || !uid)
        return fail(why, size, "%sno socket", "");
    sockaddr_storage ps{}, ls{};
    socklen_t pl = sizeof ps, ll = sizeof ls;
    endpoint peer, local;
    if (getpeername(sock - 1, reinterpret_cast<sockaddr *>(&ps), &pl) != 0 ||
        getsockname(sock - 1, reinterpret_cast<sockaddr *>(&ls), &ll) != 0)
        return fail(why, size, "the connection's addresses cannot be read: %s", strerror(errno));
    if (!load(ps, &peer) || !load(ls, &local))
        return fail(why, size, "%snot an IP connection", "");
    bool local_peer = is_this_host(peer, local);
    // The local end may be v4-mapped while the peer is plain IPv4, or the
    // other way round: inet_diag wants one family for both.
    if (peer.family != local.family)
        return local_peer ? fail(why, size, "%smixed address families", "") : OS_PEER_ELSEWHERE;
    int nl = diag_fd();
    if (nl < 0)
        return fail(why, size, "no socket diagnostics socket: %s", strerror(errno));
    uint32_t seq = ++t_diag.seq;
    int32_t rc = send_request(nl, seq, peer, local) ? read_answer(nl, seq, local_peer, uid, why, size)
                                                    : fail(why, size, "socket diagnostics request failed: %s",
                                                           strerror(errno));
    // After a failure an answer may still be on its way: the next lookup
    // starts on a socket of its own.
    if (rc == OS_PEER_FAILED)
        t_diag.drop();
    return rc;
}
