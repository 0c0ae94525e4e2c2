// Socket layer over the POSIX calls. Sockets are born non-blocking and
// close-on-exec in the creating call itself (no window in which a fork of
// another thread inherits them); waits use poll, because pl_init raises the
// open-files limit and select cannot watch descriptors at or above 1024.
#include "libpal/os/posix/os_socket.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

#include "liblog/log2.h"
#include "libpal/memory/os_mem.h"
#include "libpal/os/posix/os_sockaddr.h"

// Turns handles into descriptors, makes one system call per operation and folds its outcome into
// the small result set callers test. Addresses pass through a zeroed sockaddr_storage:
// os_sockaddr_load fills it on the way out and supplies the length, os_sockaddr_save_len reads it
// back with the length the kernel reported. Transfers share transfer_result, and the two
// transfer-everything calls combine those single transfers with os_socket_wait. State lives in the
// kernel's sockets, apart from the small heap record of the named-pipe server at the end.
// Arguments are checked before a handle is converted, because handle 0 would become descriptor -1.
static constexpr int NEW_FLAGS = SOCK_NONBLOCK | SOCK_CLOEXEC;

// Inverse of handle_of: handle 1 is descriptor 0, handle 0 is descriptor -1. Callers rule out 0
// first.
static int fd_of(os_socket sock) { return sock - 1; }
static os_socket handle_of(int fd) { return fd + 1; }

// Transfer results: try-again conditions are 0, other errors -1.
static int32_t transfer_result(ssize_t r)
{
    // errno is meaningful only after a negative result, so the count is tested first. On -1 errno
    // is left as the system call set it; callers must read it before making another call.
    if (r >= 0)
        return (int32_t)r;
    return (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK) ? 0 : -1;
}

// The disposition is process-wide and an ignored signal stays ignored across exec, so child
// programs start with it ignored too.
bool os_socket_init_env() { return signal(SIGPIPE, SIG_IGN) != SIG_ERR; }

// ---- Life cycle ----

static int kind_of(uint16_t type)
{
    // The high byte selects the kind: 0x202 >> 8 is 2, a datagram socket. The -1 must be caught
    // before the value is combined with NEW_FLAGS, since or-ing flags into -1 leaves -1.
    switch (type >> 8) {
    case OS_SOCKET_KIND_STREAM: return SOCK_STREAM;
    case OS_SOCKET_KIND_DGRAM: return SOCK_DGRAM;
    case OS_SOCKET_KIND_RAW: return SOCK_RAW;
    default: return -1;
    }
}

static int domain_of(int family)
{
    // There is no failure value here: a family other than Unix or IPv6 falls to IPv4, which is why
    // os_socket_init checks only kind and protocol.
    if (family == OS_FAMILY_UNIX)
        return AF_UNIX;
    return family == OS_FAMILY_IPV6 ? AF_INET6 : AF_INET;
}

static int protocol_of(uint16_t type, int domain)
{
    // Unix sockets have no transport protocol, so the low byte of type is ignored for them, even
    // when it is unknown. This must come before the switch, which would answer with an IP protocol
    // number.
    if (domain == AF_UNIX)
        return 0;
    switch (type & 0xFF) {
    case OS_SOCKET_PROTO_TCP: return IPPROTO_TCP;
    case OS_SOCKET_PROTO_UDP: return IPPROTO_UDP;
    // ICMP has a different protocol number per IP version, so the domain must be settled before
    // the protocol is looked up.
    case OS_SOCKET_PROTO_ICMP: return domain == AF_INET6 ? (int)IPPROTO_ICMPV6 : (int)IPPROTO_ICMP;
    default: return -1;
    }
}

os_socket os_socket_init(uint16_t type, int family)
{
    int domain = domain_of(family);
    int t = kind_of(type);
    int p = protocol_of(type, domain);
    if (!LOG2_ASSERT("pal", t >= 0 && p >= 0))
        return 0;
    // The earlier check validates kind and protocol separately, not their combination. Type 0x102
    // maps to a stream socket with UDP and passes it; the kernel then refuses the pair and the
    // second assertion reports that.
    int fd = socket(domain, t | NEW_FLAGS, p);
    if (!LOG2_ASSERT("pal", fd >= 0))
        return 0;
    return handle_of(fd);
}

bool os_socket_pair(uint16_t type, os_socket pair[2])
{
    if (!LOG2_ASSERT("pal", type && pair))
        return false;
    // Only the kind matters, as the pair is Unix-domain whatever the low byte says: 0x101 and
    // 0x102 both give a stream pair.
    int t = kind_of(type);
    if (!LOG2_ASSERT("pal", t >= 0))
        return false;
    // The descriptors land in a local array first, so the caller's handles change only once both
    // ends exist. The caller then owns both and releases them separately.
    int fds[2];
    if (socketpair(AF_UNIX, t | NEW_FLAGS, 0, fds) != 0)
        return false;
    pair[0] = handle_of(fds[0]);
    pair[1] = handle_of(fds[1]);
    return true;
}

// Affects the connection, not the descriptor: the handle remains allocated and still has to go
// through os_socket_exit.
bool os_socket_kill(os_socket sock, int how)
{
    if (!LOG2_ASSERT("pal", sock))
        return false;
    int sys_how = how == 0 ? SHUT_RD : (how == 1 ? SHUT_WR : SHUT_RDWR);
    if (shutdown(fd_of(sock), sys_how) == 0)
        return true;
    LOGE("pal", "kill: %p failed, errno: %d\n", (void *)(intptr_t)sock, errno);
    return false;
}

// Once the descriptor is released, the system may hand the same number to the next open or accept
// in any thread, so the caller must drop its copies of the handle.
bool os_socket_exit(os_socket sock)
{
    if (!LOG2_ASSERT("pal", sock))
        return false;
    // Linux releases the descriptor even when close reports EINTR, so it is
    // never retried (a retry could close a descriptor another thread got).
    if (close(fd_of(sock)) == 0 || errno == EINTR)
        return true;
    LOGE("pal", "close: %p failed, errno: %d\n", (void *)(intptr_t)sock, errno);
    return false;
}

// ---- Controls ----

static bool set_int_opt(int fd, int level, int name, int value)
{
    return setsockopt(fd, level, name, &value, sizeof value) == 0;
}

static bool get_int_opt(int fd, int level, int name, int *value)
{
    socklen_t len = sizeof *value;
    if (getsockopt(fd, level, name, value, &len) == 0)
        return true;
    *value = 0;
    return false;
}

static bool set_block(int fd, bool block)
{
    // Reads the current status flags first because F_SETFL replaces the whole set; writing
    // O_NONBLOCK alone would drop flags such as O_APPEND. The read and the write are two calls, so
    // concurrent flag changes on one descriptor can lose an update.
    int flags = fcntl(fd, F_GETFL);
    if (flags < 0)
        return false;
    flags = block ? (flags & ~O_NONBLOCK) : (flags | O_NONBLOCK);
    return fcntl(fd, F_SETFL, flags) == 0;
}

static bool get_block(int fd, uint8_t *is_block)
{
    int flags = fcntl(fd, F_GETFL);
    *is_block = flags >= 0 && !(flags & O_NONBLOCK);
    return flags >= 0;
}

static bool get_byte_opt(int fd, int level, int name, uint8_t *out)
{
    // The system writes a full int, so it goes to a local and is reduced to 0 or 1. Passing the
    // caller's one-byte variable directly would overwrite the bytes after it.
    int v = 0;
    bool ok = get_int_opt(fd, level, name, &v);
    *out = v != 0;
    return ok;
}

static bool add_membership(int fd, const char *group)
{
    struct ip_mreq mreq = {};
    // inet_pton gives 1 only for valid dotted IPv4 text. Malformed text gives 0 without setting
    // errno, so errno says nothing about that failure.
    if (inet_pton(AF_INET, group, &mreq.imr_multiaddr) != 1)
        return false;
    // With no particular interface named, the kernel chooses the one to join on.
    mreq.imr_interface.s_addr = htonl(INADDR_ANY);
    return setsockopt(fd, IPPROTO_IP, IP_ADD_MEMBERSHIP, &mreq, sizeof mreq) == 0;
}

bool os_socket_ctrl(os_socket sock, uint32_t ctrl, uintptr_t arg)
{
    if (!LOG2_ASSERT("pal", sock))
        return false;
    int fd = fd_of(sock);
    // arg is prepared as an integer and as two pointer types at once; the casts touch no memory,
    // and each case uses only the form its control number calls for. Passing a value to a get
    // control would make it a write address.
    int value = (int)(intptr_t)arg;
    uint8_t *pbyte = (uint8_t *)arg;
    int32_t *pint = (int32_t *)arg;
    switch (ctrl) {
    case OS_SOCKET_CTRL_SET_BLOCK: return set_block(fd, arg != 0);
    case OS_SOCKET_CTRL_GET_BLOCK: {
        uint8_t *pis_block = pbyte;
        return LOG2_ASSERT("pal", pis_block) && get_block(fd, pis_block);
    }
    // Linux doubles the requested size for its own bookkeeping and caps the request at a system
    // limit. Asking for 65536 therefore normally reads back as 131072 through the matching get
    // control, and the same holds for the send buffer.
    case OS_SOCKET_CTRL_SET_RECV_BUFF_SIZE: return set_int_opt(fd, SOL_SOCKET, SO_RCVBUF, value);
    case OS_SOCKET_CTRL_GET_RECV_BUFF_SIZE: {
        int32_t *pbuff_size = pint;
        return LOG2_ASSERT("pal", pbuff_size) && get_int_opt(fd, SOL_SOCKET, SO_RCVBUF, pbuff_size);
    }
    case OS_SOCKET_CTRL_SET_SEND_BUFF_SIZE: return set_int_opt(fd, SOL_SOCKET, SO_SNDBUF, value);
    case OS_SOCKET_CTRL_GET_SEND_BUFF_SIZE: {
        int32_t *pbuff_size = pint;
        return LOG2_ASSERT("pal", pbuff_size) && get_int_opt(fd, SOL_SOCKET, SO_SNDBUF, pbuff_size);
    }
    case OS_SOCKET_CTRL_SET_TCP_NODELAY: return set_int_opt(fd, IPPROTO_TCP, TCP_NODELAY, value != 0);
    case OS_SOCKET_CTRL_GET_TCP_NODELAY: {
        uint8_t *penable = pbyte;
        return LOG2_ASSERT("pal", penable) && get_byte_opt(fd, IPPROTO_TCP, TCP_NODELAY, penable);
    }
    case OS_SOCKET_CTRL_SET_KEEPINTVL: return set_int_opt(fd, IPPROTO_TCP, TCP_KEEPINTVL, value);
    case OS_SOCKET_CTRL_SET_KEEPALIVE: return set_int_opt(fd, SOL_SOCKET, SO_KEEPALIVE, value != 0);
    case OS_SOCKET_CTRL_SET_NOSIGPIPE: return true;
    case OS_SOCKET_CTRL_SET_KEEPIDLE: return set_int_opt(fd, IPPROTO_TCP, TCP_KEEPIDLE, value);
    case OS_SOCKET_CTRL_SET_KEEPCNT: return set_int_opt(fd, IPPROTO_TCP, TCP_KEEPCNT, value);
    case OS_SOCKET_CTRL_ADD_MEMBERSHIP: {
        const char *group = (const char *)arg;
        return LOG2_ASSERT("pal", group) && add_membership(fd, group);
    }
    case OS_SOCKET_CTRL_SET_REUSEPORT: return set_int_opt(fd, SOL_SOCKET, SO_REUSEPORT, value != 0);
    case OS_SOCKET_CTRL_SET_TCP_CORK: return set_int_opt(fd, IPPROTO_TCP, TCP_CORK, value != 0);
    default: LOGE("pal", "unknown socket ctrl: %lu\n", (unsigned long)ctrl); return false;
    }
}

// ---- Connections ----

int os_socket_connect(os_socket sock, const os_ipaddr *addr)
{
    if (!LOG2_ASSERT("pal", sock && addr) || !LOG2_ASSERT("pal", !os_ipaddr_is_empty(addr)))
        return -1;
    struct sockaddr_storage sa = {};
    socklen_t len = os_sockaddr_load(&sa, addr);
    // A zero length means the record could not be expressed as a system address, so no connection
    // attempt is made.
    if (len == 0)
        return -1;
    // A caller polling for completion comes through here again. Once the connection stands, the
    // repeated call either succeeds or reports EISCONN, and both become 1.
    if (connect(fd_of(sock), (const struct sockaddr *)&sa, len) == 0)
        return 1;
    switch (errno) {
    case EISCONN: return 1;
    // EALREADY: Linux's answer to a repeated call while the first one is
    // still under way.
    case EINTR:
    case EINPROGRESS:
    case EALREADY:
    // On Linux a non-blocking Unix-domain connect gives EAGAIN when the listener's queue is full.
    // No attempt is pending then, and the next call starts a new one.
    case EAGAIN: return 0;
    default: return -1;
    }
}

bool os_socket_bind(os_socket sock, const os_ipaddr *addr)
{
    if (!LOG2_ASSERT("pal", sock && addr))
        return false;
    struct sockaddr_storage sa = {};
    socklen_t len = os_sockaddr_load(&sa, addr);
    if (len == 0)
        return false;
    int fd = fd_of(sock);
    // Both options must be set before bind, as they influence the address conflict check made
    // there. SO_REUSEADDR lets a restarted server take its port while old connections linger in
    // TIME_WAIT.
    if (!set_int_opt(fd, SOL_SOCKET, SO_REUSEADDR, 1))
        LOG2_AT(LOG2_DBG | LOG_ERRNO, "pal", "reuseaddr: error: ");
    if (sa.ss_family == AF_INET6 && !set_int_opt(fd, IPPROTO_IPV6, IPV6_V6ONLY, 1))
        LOG2_AT(LOG2_DBG | LOG_ERRNO, "pal", "set only ipv6 error: ");
    // The exact length matters for abstract Unix names: "abc" is passed as 2 family bytes, a zero
    // byte and 3 letters, 6 in all. Passing sizeof sa instead would not name the same socket.
    return bind(fd, (const struct sockaddr *)&sa, len) == 0;
}

bool os_socket_listen(os_socket sock, int backlog)
{
    if (!LOG2_ASSERT("pal", sock))
        return false;
    return listen(fd_of(sock), backlog) == 0;
}

os_socket os_socket_accept(os_socket sock, os_ipaddr *peer)
{
    if (!LOG2_ASSERT("pal", sock))
        return 0;
    struct sockaddr_storage sa = {};
    socklen_t len = sizeof sa;
    // On Linux an accepted socket does not inherit the listener's non-blocking mode, so the flags
    // are given again here.
    int fd = accept4(fd_of(sock), (struct sockaddr *)&sa, &len, NEW_FLAGS);
    if (fd < 0)
        return 0;
    // Unix-domain connections have no TCP layer and are skipped. The result is ignored: a refused
    // option costs only latency, and the connection is still handed over.
    if (sa.ss_family == AF_INET || sa.ss_family == AF_INET6)
        set_int_opt(fd, IPPROTO_TCP, TCP_NODELAY, 1);
    // The kernel's length is needed to recognise a Unix client that never bound a name: it reports
    // just the family field, which is stored as family Unix without an address.
    if (peer)
        os_sockaddr_save_len(peer, (const struct sockaddr *)&sa, len);
    return handle_of(fd);
}

bool os_socket_local(os_socket sock, os_ipaddr *addr)
{
    if (!LOG2_ASSERT("pal", sock))
        return false;
    struct sockaddr_storage sa = {};
    socklen_t len = sizeof sa;
    if (getsockname(fd_of(sock), (struct sockaddr *)&sa, &len) != 0)
        return false;
    if (addr)
        os_sockaddr_save_len(addr, (const struct sockaddr *)&sa, len);
    return true;
}

// ---- Transfers ----

int32_t os_socket_recv(os_socket sock, void *buf, uint32_t n)
{
    if (!LOG2_ASSERT("pal", sock && buf))
        return -1;
    // Answered without a system call, so a zero-byte request says nothing about the socket's
    // state. The pointer check comes first, so a null buffer fails even with n == 0.
    if (n == 0)
        return 0;
    return transfer_result(recv(fd_of(sock), buf, n, 0));
}

int32_t os_socket_send(os_socket sock, const void *buf, uint32_t n)
{
    if (!LOG2_ASSERT("pal", sock && buf))
        return -1;
    if (n == 0)
        return 0;
    return transfer_result(send(fd_of(sock), buf, n, MSG_NOSIGNAL));
}

int32_t os_socket_urecv(os_socket sock, os_ipaddr *peer, void *buf, uint32_t n)
{
    if (!LOG2_ASSERT("pal", sock && buf))
        return -1;
    if (n == 0)
        return 0;
    struct sockaddr_storage sa = {};
    socklen_t len = sizeof sa;
    int32_t r = transfer_result(recvfrom(fd_of(sock), buf, n, 0, (struct sockaddr *)&sa, &len));
    // peer is written only when bytes arrived. After a 0 or -1 result, including an empty
    // datagram, it keeps its previous contents.
    if (r > 0 && peer)
        os_sockaddr_save_len(peer, (const struct sockaddr *)&sa, len);
    return r;
}

int32_t os_socket_usend(os_socket sock, const os_ipaddr *addr, const void *buf, uint32_t n)
{
    if (!LOG2_ASSERT("pal", sock && addr && buf))
        return -1;
    if (n == 0)
        return 0;
    struct sockaddr_storage sa = {};
    socklen_t len = os_sockaddr_load(&sa, addr);
    if (len == 0)
        return -1;
    return transfer_result(sendto(fd_of(sock), buf, n, MSG_NOSIGNAL, (const struct sockaddr *)&sa, len));
}

int32_t os_socket_recvv(os_socket sock, struct iovec *list, uint32_t size)
{
    if (!LOG2_ASSERT("pal", sock && list && size))
        return -1;
    // No flags or address are needed for this direction, so readv suffices. The system limits the
    // number of vectors per call (1024 on Linux); a larger size fails with -1.
    return transfer_result(readv(fd_of(sock), list, (int)size));
}

int32_t os_socket_sendv(os_socket sock, const struct iovec *list, uint32_t size)
{
    if (!LOG2_ASSERT("pal", sock && list && size))
        return -1;
    // sendmsg rather than writev: only a socket call takes MSG_NOSIGNAL.
    struct msghdr msg = {};
    // The cast only satisfies the field's type, which is shared with receiving; sendmsg does not
    // modify the vectors.
    msg.msg_iov = const_cast<struct iovec *>(list);
    msg.msg_iovlen = size;
    return transfer_result(sendmsg(fd_of(sock), &msg, MSG_NOSIGNAL));
}

int32_t os_socket_urecvv(os_socket sock, os_ipaddr *peer, struct iovec *list, uint32_t size)
{
    if (!LOG2_ASSERT("pal", sock && peer && list && size))
        return -1;
    struct sockaddr_storage sa = {};
    struct msghdr msg = {};
    msg.msg_name = &sa;
    // In and out: the capacity of sa before the call, the sender's actual address length after it.
    // Unlike os_socket_urecv, this form requires peer.
    msg.msg_namelen = sizeof sa;
    msg.msg_iov = list;
    msg.msg_iovlen = size;
    int32_t r = transfer_result(recvmsg(fd_of(sock), &msg, 0));
    if (r > 0)
        os_sockaddr_save_len(peer, (const struct sockaddr *)&sa, msg.msg_namelen);
    return r;
}

int32_t os_socket_usendv(os_socket sock, const os_ipaddr *addr, const struct iovec *list, uint32_t size)
{
    if (!LOG2_ASSERT("pal", sock && addr && list && size))
        return -1;
    struct sockaddr_storage sa = {};
    socklen_t len = os_sockaddr_load(&sa, addr);
    if (len == 0)
        return -1;
    struct msghdr msg = {};
    msg.msg_name = &sa;
    // The length from os_sockaddr_load, not the size of sa, for the same reason as in
    // os_socket_bind.
    msg.msg_namelen = len;
    msg.msg_iov = const_cast<struct iovec *>(list);
    msg.msg_iovlen = size;
    return transfer_result(sendmsg(fd_of(sock), &msg, MSG_NOSIGNAL));
}

// ---- Waiting ----

// A pending socket error becomes errno, so the caller's message shows it.
static bool take_pending_error(int fd)
{
    int err = 0;
    socklen_t len = sizeof err;
    // Reading SO_ERROR also clears it, so one error is reported once; a later wait on the same
    // socket no longer finds it here.
    if (getsockopt(fd, SOL_SOCKET, SO_ERROR, &err, &len) != 0 || err == 0)
        return false;
    errno = err;
    return true;
}

int os_socket_wait(os_socket sock, int events, int ms)
{
    if (!LOG2_ASSERT("pal", sock))
        return -1;
    int fd = fd_of(sock);
    // A negative handle passes the nonzero check, but poll ignores entries with negative
    // descriptors, and an unlimited wait on one would never end.
    if (!LOG2_ASSERT("pal", fd >= 0))
        return -1;
    int timeout = ms < 0 ? -1 : ms;
    short want = (short)(((events & OS_SOCKET_WAIT_READ) ? POLLIN : 0) |
                         ((events & OS_SOCKET_WAIT_WRITE) ? POLLOUT : 0));
    // Without event bits poll would still report errors and hang-ups at
    // once; the call promises a plain sleep.
    struct pollfd p = {fd, want, 0};
    // With no event bits, poll gets an empty set and serves as a timer. It then ends by time-out
    // or interruption, both of which give 0 below.
    int r = poll(want ? &p : nullptr, want ? 1 : 0, timeout);
    if (r == 0 || (r < 0 && errno == EINTR))
        return 0;
    if (!LOG2_ASSERT("pal", r >= 0))
        return -1;
    // poll itself succeeds for a descriptor that is not open and flags it here, so errno has to be
    // set by hand for the caller.
    if (p.revents & POLLNVAL) {
        errno = EBADF;
        return -1;
    }
    // A pending socket error always shows as POLLERR, so a plain ready
    // socket needs no further system call.
    bool broken = p.revents & (POLLERR | POLLHUP);
    // A pending error takes precedence over readiness: the result is -1 even if POLLIN is set as
    // well.
    if (broken && take_pending_error(fd))
        return -1;
    // A hang-up or error counts as ready, as select reports it: the next
    // transfer tells the caller what happened.
    int bits = 0;
    // Only directions the caller asked for are reported. Waiting for reading and receiving just
    // POLLHUP gives 1, and the following receive sees the end of stream or the error.
    if ((p.revents & POLLIN) || (broken && (want & POLLIN)))
        bits |= OS_SOCKET_WAIT_READ;
    if ((p.revents & POLLOUT) || (broken && (want & POLLOUT)))
        bits |= OS_SOCKET_WAIT_WRITE;
    return bits;
}

int os_socket_wait_impl(os_socket sock, int events, int ms) { return os_socket_wait(sock, events, ms); }

// Shared loop of recv_all and send_all: step moves bytes at offset done.
template <typename Step>
static bool transfer_all(os_socket sock, uint32_t n, int wait_events, Step step)
{
    uint32_t done = 0;
    // Tells the two meanings of a 0 from step apart. The first 0 may mean the socket would block,
    // so it leads to a wait; a second 0 right after a successful wait is taken as the end. With n
    // = 10, steps of 6, 0, then 4 after the wait give true; 6, 0, 0 give false.
    bool waited = false;
    while (done < n) {
        int32_t r = step(done);
        if (r > 0) {
            done += (uint32_t)r;
            waited = false;
            continue;
        }
        if (r < 0 || waited)
            break;
        // The wait has no time limit, so 0 here means it was interrupted, and that ends the
        // transfer like a failure does.
        if (os_socket_wait(sock, wait_events, -1) < 1)
            break;
        waited = true;
    }
    // True at once for n == 0, without calling step.
    return done == n;
}

bool os_socket_recv_all(os_socket sock, void *buf, uint32_t n)
{
    if (!LOG2_ASSERT("pal", sock && buf))
        return false;
    // On false, the bytes received so far are already in buf, but their number is not reported.
    char *p = (char *)buf;
    return transfer_all(sock, n, OS_SOCKET_WAIT_READ,
                        [&](uint32_t done) { return os_socket_recv(sock, p + done, n - done); });
}

bool os_socket_send_all(os_socket sock, const void *buf, uint32_t n)
{
    if (!LOG2_ASSERT("pal", sock && buf))
        return false;
    // On false, part of the data may already have been sent. As the count is not returned, the
    // caller cannot resume the stream at the right place.
    const char *p = (const char *)buf;
    return transfer_all(sock, n, OS_SOCKET_WAIT_WRITE,
                        [&](uint32_t done) { return os_socket_send(sock, p + done, n - done); });
}

// ---- Connected UDP ----

os_socket os_udp_open(const char *host, int port)
{
    if (!LOG2_ASSERT("pal", host))
        return 0;
    // Large enough for any int: "-2147483648" takes 11 characters plus the terminator.
    char service[16];
    snprintf(service, sizeof service, "%d", port);
    struct addrinfo hints = {};
    // The family is left open, so the first answer may be IPv4 or IPv6. Fixing the socket type
    // keeps the resolver from listing the same address once per type.
    hints.ai_socktype = SOCK_DGRAM;
    struct addrinfo *res = nullptr;
    int rc = getaddrinfo(host, service, &hints, &res);
    if (rc != 0 || !res) {
        // Only EAI_SYSTEM puts the reason in errno; other resolver codes have their own texts from
        // gai_strerror.
        if (rc == EAI_SYSTEM)
            LOG2_AT(LOG2_DBG | LOG_ERRNO, "pal", "failed to resolve name %s port %s error: ", host, service);
        else
            LOGD("pal", "failed to resolve name %s port %s error: %s\n", host, service, gai_strerror(rc));
        return 0;
    }
    int fd = socket(res->ai_family, res->ai_socktype | SOCK_CLOEXEC, res->ai_protocol);
    // Connecting a UDP socket sends nothing. It fixes the destination, so os_udp_send needs no
    // address, and limits what is received to datagrams from that peer. The address belongs to the
    // resolver's list, which is therefore freed only afterwards.
    bool ok = fd >= 0 && connect(fd, res->ai_addr, res->ai_addrlen) == 0;
    freeaddrinfo(res);
    if (ok)
        return handle_of(fd);
    if (fd >= 0)
        close(fd);
    return 0;
}

int32_t os_udp_send(os_socket sock, const void *buf, uint32_t n) { return os_socket_send(sock, buf, n); }

bool os_udp_close(os_socket sock) { return os_socket_exit(sock); }

// ---- Named-pipe server ----

struct os_name_pipe_srv {
    int fd;        // the path opened for reading, closed with the server
    int client_fd; // -1: no client
    bool stop;
};

os_name_pipe_srv *os_name_pipe_srv_open(const char *path)
{
    if (!LOG2_ASSERT("pal", path))
        return nullptr;
    int fd = open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        LOG2_AT(LOG2_ERR | LOG_ERRNO, "pal", "name_pipe=%s error:", path);
        return nullptr;
    }
    // The record is plain data, so allocated memory needs no constructor and is released with
    // os_free. Zeroed memory alone is not a valid start: a client_fd of 0 would name descriptor 0,
    // hence the explicit -1. If allocation fails, the opened path is closed before returning.
    auto *srv = static_cast<os_name_pipe_srv *>(os_zmalloc(sizeof(os_name_pipe_srv)));
    if (!srv) {
        close(fd);
        return nullptr;
    }
    *srv = {fd, -1, false};
    return srv;
}

int os_name_pipe_srv_wait(os_name_pipe_srv *srv) { return LOG2_ASSERT("pal", srv) ? 0 : -1; }

int32_t os_name_pipe_srv_read(os_name_pipe_srv *, void *, uint32_t) { return -1; }

int32_t os_name_pipe_srv_write(os_name_pipe_srv *, const void *, uint32_t) { return -1; }

// A null server counts as closed, so a loop that runs until this is true also ends when opening
// failed.
bool os_name_pipe_srv_is_closed(const os_name_pipe_srv *srv) { return !srv || srv->stop; }

void os_name_pipe_srv_disconnect(os_name_pipe_srv *srv)
{
    if (srv)
        srv->client_fd = -1;
}

void os_name_pipe_srv_close(os_name_pipe_srv *srv)
{
    if (!srv)
        return;
    // The descriptor is read from the record, so it must be closed before the record is freed. The
    // pointer is invalid afterwards.
    close(srv->fd);
    os_free(srv);
}
