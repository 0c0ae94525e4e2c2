// Network log output over the syslog client primitives.
#include "liblog/log_net.h"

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

int32_t send_line(log_net *r, int32_t priority, const char *tag, const char *line, int32_t len, time_t when)
{
    if (r->sock < 0)
        return -1;
    uint32_t flags = r->flags ? __atomic_load_n(r->flags, __ATOMIC_RELAXED) : 0;
    char msg[SYSLOG_MSG_SIZE];
    uint32_t n = syslog_format(msg, priority, flags, tag, line, (uint32_t)len, r->transport == SYSLOG_TCP, when);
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
}

void report_back(log_net *r)
{
    r->down_until_ms = 0;
    r->retry_ms = LOG_NET_RETRY_MS;
    if (r->dropped)
        fprintf(stderr, "syslog %s: %u lines dropped while the receiver was unreachable\n", r->url, r->dropped);
    r->dropped = 0;
}

// ---- the log core's hooks ----------------------------------------------------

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

void hook_send(void *client, uint32_t level, const char *tag, const char *line, int32_t len, time_t when)
{
    log_net_write((log_net *)client, level, tag, line, len, when);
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
    r->state = LOG_NET_IDLE;
    return 0;
}

int32_t log_net_write(log_net *r, uint32_t level, const char *tag, const char *line, int32_t len, time_t when)
{
    if (r->state == LOG_NET_OFF || !line)
        return 0;
    if (len < 0)
        len = (int32_t)strlen(line);
    if (r->down_until_ms && now_ms() < r->down_until_ms) {
        r->dropped++;
        return -1;
    }
    char name[32];
    snprintf(name, sizeof name, "user.%s", syslog_severity_name(level));
    int32_t priority = syslog_priority(name);
    bool fresh = r->state == LOG_NET_IDLE;
    if (fresh || peer_gone(r)) {
        drop_socket(r);
        connect_now(r);
        fresh = true;
    }
    int32_t sent = send_line(r, priority, tag, line, len, when);
    // One reconnect and resend when a connection that was there failed.
    if (sent < 0 && !fresh) {
        drop_socket(r);
        connect_now(r);
        sent = send_line(r, priority, tag, line, len, when);
    }
    if (sent < 0) {
        mark_down(r);
        return -1;
    }
    report_back(r);
    return sent;
}

void log_net_close(log_net *r)
{
    drop_socket(r);
    r->state = LOG_NET_OFF;
}

void log_net_register()
{
    log2_sinks hooks{};
    hooks.syslog_open = hook_open;
    hooks.syslog_send = hook_send;
    hooks.syslog_close = hook_close;
    log2_sinks_register(&hooks);
}
