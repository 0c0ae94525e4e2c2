// Network log output over the syslog client primitives.
#include "liblog/log_net.h"

#include <netdb.h>
#include <poll.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "liblog/log2.h"
#include "liblog/log2_sink.h"
#include "liblog/log2_stat.h"
#include "liblog/log2_trace.h"
#include "liblog/log_syslog.h"
#include "libpal/string/str_url.h"

namespace {

int64_t now_ms()
{
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return (int64_t)ts.tv_sec * 1000 + ts.tv_nsec / 1000000;
}

// Host and port as the URL parser reads them, through its quiet splitter
// (this runs under the log lock). false when there is no host or the port
// is above 65535.
bool split_url(log_net *r, const char *url, char *scheme, size_t scheme_size)
{
    uint16_t port = 0;
    if (url_host_port(url, scheme, (uint32_t)scheme_size, r->host, sizeof r->host, &port) != 0)
        return false;
    r->port = port;
    return true;
}

void drop_socket(log_net *r)
{
    if (r->sock >= 0)
        close(r->sock);
    r->sock = -1;
}

void connect_now(log_net *r)
{
    char port[16];
    snprintf(port, sizeof port, "%d", r->port);
    r->sock = syslog_open(r->host, r->port ? port : nullptr, r->transport);
    r->state = LOG_NET_CONNECTED;
}

// A receiver never sends; a readable stream socket means it closed or
// reset. Checked before a send, since the first send after the peer went
// away still succeeds locally and its line would be lost.
bool peer_gone(const log_net *r)
{
    if (r->transport != SYSLOG_TCP || r->sock < 0)
        return false;
    pollfd p = {r->sock, POLLIN, 0};
    if (poll(&p, 1, 0) != 1)
        return false;
    char buf[256];
    ssize_t n = recv(r->sock, buf, sizeof buf, MSG_DONTWAIT);
    return n == 0 || (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK);
}

// One message on the socket, in one call.
int32_t send_msg(const log_net *r, const char *msg, uint32_t n)
{
    if (r->sock < 0)
        return -1;
    ssize_t sent = send(r->sock, msg, n, MSG_NOSIGNAL);
    // A part of a message would break the stream's framing: a failure too.
    return sent == (ssize_t)n ? (int32_t)sent : -1;
}

void mark_down(log_net *r)
{
    fprintf(stderr, "syslog_write %s err\n", r->url);
    drop_socket(r);
    r->state = LOG_NET_IDLE;
    r->down_until_ms = now_ms() + r->retry_ms;
    r->retry_ms = std::min(r->retry_ms * 2, LOG_NET_RETRY_MAX_MS);
    r->dropped++;
    log2_stat_dropped(LOG2_STAT_SYSLOG, 1);
}

void report_back(log_net *r)
{
    r->down_until_ms = 0;
    r->retry_ms = LOG_NET_RETRY_MS;
    if (r->dropped)
        fprintf(stderr, "syslog %s: %u lines dropped while the receiver was unreachable\n", r->url, r->dropped);
    r->dropped = 0;
}

// ---- TCP: a queue that outlives the connection ---------------------------------

constexpr int k_connect_wait_ms = 100;       // a fresh connect waits at most this on the log path
constexpr int64_t k_connect_limit_ms = 1000;  // a connect still under way after this failed

void tcp_down(log_net *r)
{
    drop_socket(r);
    r->connecting = false;
    r->down_until_ms = now_ms() + r->retry_ms;
    r->retry_ms = std::min(r->retry_ms * 2, LOG_NET_RETRY_MAX_MS);
    if (!r->outage_told)
        fprintf(stderr, "syslog %s: receiver unreachable, lines wait (up to %u bytes)\n", r->url,
                LOG_NET_QUEUE_MAX);
    r->outage_told = true;
}

// The receiver's address, resolved once (a name lookup may wait).
bool tcp_resolve(log_net *r)
{
    if (r->addr_len)
        return true;
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    char port[16];
    snprintf(port, sizeof port, "%d", r->port);
    addrinfo *res = nullptr;
    int rc = getaddrinfo(r->host, r->port ? port : "syslog-conn", &hints, &res);
    if (rc == EAI_SERVICE)
        rc = getaddrinfo(r->host, "601", &hints, &res);
    if (rc != 0 || !res || res->ai_addrlen > sizeof r->addr) {
        fprintf(stderr, "failed to resolve name %s port %s\n", r->host, r->port ? port : "syslog-conn");
        if (res)
            freeaddrinfo(res);
        return false;
    }
    memcpy(r->addr, res->ai_addr, res->ai_addrlen);
    r->addr_len = (int32_t)res->ai_addrlen;
    freeaddrinfo(res);
    return true;
}

// Starts a connect; true when it is made or under way.
bool tcp_connect(log_net *r)
{
    if (!tcp_resolve(r))
        return false;
    const auto *sa = reinterpret_cast<const sockaddr *>(r->addr);
    int fd = socket(sa->sa_family, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0)
        return false;
    if (connect(fd, sa, (socklen_t)r->addr_len) != 0 && errno != EINPROGRESS) {
        close(fd);
        return false;
    }
    r->sock = fd;
    r->connecting = true;
    r->connect_ms = now_ms();
    r->state = LOG_NET_CONNECTED;
    return true;
}

// True once the connect under way is made; a failed one, or one that takes
// too long, starts a rest. Only a fresh connect waits, and briefly: later
// lines just look.
bool tcp_ready(log_net *r, bool fresh)
{
    if (r->sock < 0)
        return false;
    if (!r->connecting)
        return true;
    pollfd p = {r->sock, POLLOUT, 0};
    if (poll(&p, 1, fresh ? k_connect_wait_ms : 0) != 1) {
        if (now_ms() - r->connect_ms > k_connect_limit_ms)
            tcp_down(r);
        return false;
    }
    int err = 0;
    socklen_t n = sizeof err;
    if (getsockopt(r->sock, SOL_SOCKET, SO_ERROR, &err, &n) != 0 || err != 0) {
        tcp_down(r);
        return false;
    }
    r->connecting = false;
    return true;
}

// Back to the start of the message a lost connection cut, so that the
// receiver gets it whole on the next connection.
void tcp_rewind(log_net *r)
{
    uint32_t at = r->queue_sent;
    while (at > 0 && r->queue[at - 1] != '\n')
        at--;
    r->queue_sent = at;
}

void tcp_compact(log_net *r)
{
    if (r->queue_sent == r->queue_len) {
        r->queue_len = r->queue_sent = 0;
    } else if (r->queue_sent > LOG_NET_QUEUE_MAX / 2) {
        memmove(r->queue, r->queue + r->queue_sent, r->queue_len - r->queue_sent);
        r->queue_len -= r->queue_sent;
        r->queue_sent = 0;
    }
}

// Sends what the connection takes without waiting. False when it broke.
bool tcp_flush(log_net *r)
{
    while (r->queue_sent < r->queue_len) {
        ssize_t n = send(r->sock, r->queue + r->queue_sent, r->queue_len - r->queue_sent, MSG_DONTWAIT | MSG_NOSIGNAL);
        if (n > 0) {
            r->queue_sent += (uint32_t)n;
            continue;
        }
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR))
            break;
        tcp_rewind(r);
        tcp_down(r);
        return false;
    }
    tcp_compact(r);
    return true;
}

// The queue drained after an outage: the outage and what it cost are told.
void tcp_report_back(log_net *r)
{
    r->down_until_ms = 0;
    r->retry_ms = LOG_NET_RETRY_MS;
    if (r->outage_told)
        fprintf(stderr, "syslog %s: receiver back, the waiting lines were sent\n", r->url);
    if (r->dropped)
        fprintf(stderr, "syslog %s: %u lines dropped while the queue was full\n", r->url, r->dropped);
    r->outage_told = false;
    r->dropped = 0;
}

// Queues the message with the line feed that frames it on the stream: the
// bytes queued, or 0 when it did not fit.
uint32_t tcp_enqueue(log_net *r, const char *msg, uint32_t n)
{
    if (!r->queue && !(r->queue = (char *)malloc(LOG_NET_QUEUE_MAX)))
        return 0;
    tcp_compact(r);
    uint32_t framed = n + (syslog_stream_needs_lf(msg, n) ? 1 : 0);
    if (LOG_NET_QUEUE_MAX - r->queue_len < framed) {
        if (!r->dropped)
            fprintf(stderr, "syslog %s: queue full, lines are dropped\n", r->url);
        return 0;
    }
    memcpy(r->queue + r->queue_len, msg, n);
    if (framed > n)
        r->queue[r->queue_len + n] = '\n';
    r->queue_len += framed;
    return framed;
}

// Queues the message and sends what can be sent now: the bytes queued, -1
// when it was dropped.
int32_t tcp_write(log_net *r, const char *msg, uint32_t len)
{
    uint32_t n = tcp_enqueue(r, msg, len);
    if (!n) {
        r->dropped++;
        return -1;
    }
    if (r->down_until_ms && now_ms() < r->down_until_ms)
        return (int32_t)n;
    if (!r->connecting && peer_gone(r)) {
        tcp_rewind(r);
        drop_socket(r);
    }
    bool fresh = r->sock < 0;
    if (fresh && !tcp_connect(r)) {
        tcp_down(r);
        return (int32_t)n;
    }
    if (tcp_ready(r, fresh) && tcp_flush(r) && r->queue_len == 0 && (r->outage_told || r->dropped))
        tcp_report_back(r);
    return (int32_t)n;
}

// ---- UDP ----------------------------------------------------------------------

// The record has nothing to report or reset after a send that works.
bool settled(const log_net *r)
{
    return r->down_until_ms == 0 && r->dropped == 0 && r->retry_ms == LOG_NET_RETRY_MS;
}

// A datagram on the socket already there, beside other threads' sends; it
// changes nothing in the record, and leaves every other case to a call with
// the record alone.
int32_t shared_send(const log_net *r, const char *msg, uint32_t n)
{
    if (r->transport != SYSLOG_UDP || r->state != LOG_NET_CONNECTED || r->sock < 0 || !settled(r))
        return LOG_NET_ALONE;
    int32_t sent = send_msg(r, msg, n);
    return sent < 0 ? LOG_NET_ALONE : sent;
}

int32_t udp_write(log_net *r, const char *msg, uint32_t n)
{
    if (r->down_until_ms && now_ms() < r->down_until_ms) {
        r->dropped++;
        log2_stat_dropped(LOG2_STAT_SYSLOG, 1);
        return -1;
    }
    bool fresh = r->state == LOG_NET_IDLE;
    if (fresh || peer_gone(r)) {
        drop_socket(r);
        connect_now(r);
        fresh = true;
    }
    int32_t sent = send_msg(r, msg, n);
    // One reconnect and resend when a connection that was there failed.
    if (sent < 0 && !fresh) {
        drop_socket(r);
        connect_now(r);
        sent = send_msg(r, msg, n);
    }
    if (sent < 0) {
        mark_down(r);
        return -1;
    }
    report_back(r);
    return sent;
}

// ---- the log core's hooks ----------------------------------------------------

static_assert(LOG2_SYSLOG_MSG_SIZE == SYSLOG_MSG_SIZE, "the core composes into a buffer of this size");
static_assert(LOG2_SYSLOG_ALONE == LOG_NET_ALONE, "the core asks again alone on this result");

// Plain calloc: the tracked allocator logs a failure, and this runs under the log lock.
void *hook_open(const char *url, const uint32_t *flags)
{
    auto *r = (log_net *)calloc(1, sizeof(log_net));
    if (!r)
        return nullptr;
    log_net_init(r, flags);
    if (log_net_open(r, url) < 0) {
        free(r);
        return nullptr;
    }
    return r;
}

int32_t hook_send(void *client, const char *msg, uint32_t len, bool shared)
{
    return log_net_send((log_net *)client, msg, len, shared);
}

void hook_close(void *client)
{
    log_net_close((log_net *)client);
    free(client);
}

}  // namespace

void log_net_init(log_net *r, const uint32_t *flags)
{
    r->url[0] = 0;
    r->host[0] = 0;
    r->port = 0;
    r->transport = SYSLOG_UDP;
    r->sock = -1;
    r->state = LOG_NET_OFF;
    r->flags = flags;
    r->retry_ms = LOG_NET_RETRY_MS;
    r->down_until_ms = 0;
    r->dropped = 0;
    r->queue = nullptr;
    r->queue_len = r->queue_sent = 0;
    r->connecting = false;
    r->connect_ms = 0;
    r->outage_told = false;
    r->addr_len = 0;
}

int32_t log_net_open(log_net *r, const char *url)
{
    r->state = LOG_NET_OFF;
    log2_trace("log_net_open [%s]\n", url ? url : "");
    drop_socket(r);
    char scheme[16];
    if (!url || strlen(url) >= sizeof r->url || !split_url(r, url, scheme, sizeof scheme)) {
        log2_trace("url_parser %s failed\n", url ? url : "");
        return -1;
    }
    snprintf(r->url, sizeof r->url, "%s", url);
    r->transport = strcmp(scheme, "tcp") == 0 ? SYSLOG_TCP : SYSLOG_UDP;
    r->down_until_ms = 0;
    r->dropped = 0;
    r->queue_len = r->queue_sent = 0;
    r->connecting = false;
    r->outage_told = false;
    r->addr_len = 0;
    r->state = LOG_NET_IDLE;
    return 0;
}

int32_t log_net_write(log_net *r, uint32_t level, const char *tag, const char *line, int32_t len, time_t when)
{
    if (r->state == LOG_NET_OFF || !line)
        return 0;
    uint32_t flags = r->flags ? __atomic_load_n(r->flags, __ATOMIC_RELAXED) : 0;
    char msg[SYSLOG_MSG_SIZE];
    return log_net_send(r, msg, log_net_compose(msg, flags, level, tag, line, len, when), false);
}

uint32_t log_net_compose(char *out, uint32_t flags, uint32_t level, const char *tag, const char *line, int32_t len,
                         time_t when)
{
    uint32_t n = len < 0 ? (uint32_t)strlen(line) : (uint32_t)len;
    return syslog_format(out, syslog_level_priority(level), flags, tag, line, n, false, when);
}

int32_t log_net_send(log_net *r, const char *msg, uint32_t n, bool shared)
{
    if (r->state == LOG_NET_OFF)
        return 0;
    if (shared)
        return shared_send(r, msg, n);
    return r->transport == SYSLOG_TCP ? tcp_write(r, msg, n) : udp_write(r, msg, n);
}

void log_net_close(log_net *r)
{
    drop_socket(r);
    free(r->queue);
    r->queue = nullptr;
    r->queue_len = r->queue_sent = 0;
    r->connecting = false;
    r->state = LOG_NET_OFF;
}

void log_net_register()
{
    // Made before any message is composed, so that no fork catches a thread making it.
    syslog_host_name();
    log2_sinks hooks{};
    hooks.syslog_open = hook_open;
    hooks.syslog_compose = log_net_compose;
    hooks.syslog_send = hook_send;
    hooks.syslog_close = hook_close;
    log2_sinks_register(&hooks);
}
