// Syslog client primitives. Plain system calls only: the socket layer and the
// allocators log their failures, and a log call from inside the log's output
// step would wait for the lock its own thread holds.
#include "liblog/log_syslog.h"

#include <fcntl.h>
#include <netdb.h>
#include <poll.h>
#include <strings.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>

#include "liblog/log2.h"
#include "liblog/log2_thr.h"
#include "liblog/log2_trace.h"

namespace {

constexpr int k_io_timeout_ms = 1000;  // bounds one connect and one send
constexpr uint32_t k_line_max = 800;

struct code_entry {
    const char *name;
    int32_t code;
};

constexpr code_entry k_facilities[] = {
    {"auth", 4 << 3},     {"authpriv", 10 << 3}, {"cron", 9 << 3},    {"daemon", 3 << 3},
    {"ftp", 11 << 3},     {"kern", 0 << 3},      {"lpr", 6 << 3},     {"mail", 2 << 3},
    {"mark", 24 << 3},    {"news", 7 << 3},      {"security", 4 << 3}, {"syslog", 5 << 3},
    {"user", 1 << 3},     {"uucp", 8 << 3},      {"local0", 16 << 3}, {"local1", 17 << 3},
    {"local2", 18 << 3},  {"local3", 19 << 3},   {"local4", 20 << 3}, {"local5", 21 << 3},
    {"local6", 22 << 3},  {"local7", 23 << 3},
};

constexpr code_entry k_severities[] = {
    {"alert", 1}, {"crit", 2},  {"debug", 7}, {"emerg", 0},  {"err", 3},     {"error", 3},
    {"info", 6},  {"none", 16}, {"notice", 5}, {"panic", 0}, {"warn", 4},    {"warning", 4},
};

// Index = log level; levels past the end share the last entry.
constexpr const char *k_level_severity[] = {"panic", "alert", "crit", "error", "warn",
                                            "notice", "info", "debug", "debug"};

// Month names of the message header, independent of the locale.
constexpr const char *k_months[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                    "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

// Code of name (len bytes) in table, -1 when unknown. A name starting with a
// digit is a number that must be one of the table's codes.
template <size_t N>
int32_t code_of(const code_entry (&table)[N], const char *name, size_t len)
{
    if (len > 0 && isdigit((unsigned char)name[0])) {
        char *end = nullptr;
        long v = strtol(name, &end, 10);
        if (end != name + len)
            return -1;
        for (const auto &e : table)
            if (e.code == v)
                return e.code;
        return -1;
    }
    for (const auto &e : table)
        if (strlen(e.name) == len && strncasecmp(e.name, name, len) == 0)
            return e.code;
    return -1;
}

int32_t unknown(const char *what, const char *name)
{
    fprintf(stderr, "unknown %s name: %s\n", what, name);
    return -1;
}

// "Mmm dd hh:mm:ss" of the second when (now for 0), formatted once per
// second per thread.
const char *time_stamp(time_t when)
{
    thread_local time_t last = -1;
    thread_local char text[16];
    if (!when) {
        timespec ts;
        clock_gettime(CLOCK_REALTIME, &ts);
        when = ts.tv_sec;
    }
    if (when != last) {
        tm t;
        localtime_r(&when, &t);
        snprintf(text, sizeof text, "%s %2d %02d:%02d:%02d", k_months[t.tm_mon % 12], t.tm_mday, t.tm_hour,
                 t.tm_min, t.tm_sec);
        last = when;
    }
    return text;
}

// Bytes of the time piece at the start of a line with these prefix flags.
uint32_t time_piece(uint32_t flags)
{
    if (flags & LOG_F_TIME)
        return 9;  // "hh:mm:ss "
    if (flags & LOG_F_TIME_MS)
        return 13;  // "hh:mm:ss.mmm "
    return 0;
}

// Waits up to the time-out for a non-blocking connect to finish: 0 or -1.
int32_t finish_connect(int fd)
{
    pollfd p = {fd, POLLOUT, 0};
    if (poll(&p, 1, k_io_timeout_ms) != 1)
        return -1;
    int err = 0;
    socklen_t n = sizeof err;
    if (getsockopt(fd, SOL_SOCKET, SO_ERROR, &err, &n) != 0 || err != 0)
        return -1;
    return 0;
}

// A socket connected to ai within the time-out, blocking again with a send
// time-out; -1 on failure.
int32_t connect_one(const addrinfo *ai)
{
    int fd = socket(ai->ai_family, ai->ai_socktype | SOCK_CLOEXEC | SOCK_NONBLOCK, ai->ai_protocol);
    if (fd < 0)
        return -1;
    int r = connect(fd, ai->ai_addr, ai->ai_addrlen);
    if (r != 0 && (errno != EINPROGRESS || finish_connect(fd) != 0)) {
        close(fd);
        return -1;
    }
    timeval tv = {k_io_timeout_ms / 1000, (k_io_timeout_ms % 1000) * 1000};
    setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
    fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    return fd;
}

// Resolves host and service for one socket type; a service missing from the
// host's table falls back to its well-known port.
int resolve(const char *host, const char *service, const char *fallback, int socktype, addrinfo **out)
{
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = socktype;
    int rc = getaddrinfo(host, service, &hints, out);
    if (rc == EAI_SERVICE && fallback)
        rc = getaddrinfo(host, fallback, &hints, out);
    return rc;
}

// One way of connecting: 1 with *fd set, 0 when no address took the
// connection, -1 when the name did not resolve (printed).
int32_t try_way(const char *host, const char *port, int socktype, int32_t *fd)
{
    bool udp = socktype == SOCK_DGRAM;
    const char *service = port ? port : udp ? "syslog" : "syslog-conn";
    const char *fallback = port ? nullptr : udp ? SYSLOG_UDP_PORT : SYSLOG_TCP_PORT;
    addrinfo *list = nullptr;
    int rc = resolve(host, service, fallback, socktype, &list);
    if (rc != 0) {
        fprintf(stderr, "getaddrinfo: %s\n", rc == EAI_SYSTEM ? strerror(errno) : gai_strerror(rc));
        fprintf(stderr, "failed to resolve name %s port %s\n", host, service);
        return -1;
    }
    *fd = -1;
    // A UDP connect succeeds without a receiver, so only TCP tries further addresses.
    for (const addrinfo *ai = list; ai && *fd < 0; ai = udp ? nullptr : ai->ai_next)
        *fd = connect_one(ai);
    freeaddrinfo(list);
    return *fd >= 0 ? 1 : 0;
}

// The host name of every message, with the length its header takes (at
// most 32 characters).
struct host_piece {
    char name[128];
    uint32_t len;
};

const host_piece &host_of_messages()
{
    static host_piece h;
    static std::once_flag once;
    std::call_once(once, [] {
        if (gethostname(h.name, sizeof h.name - 1) != 0)
            h.name[0] = 0;
        h.name[sizeof h.name - 1] = 0;
        if (!h.name[0] || strcmp(h.name, "(none)") == 0)
            snprintf(h.name, sizeof h.name, "unknown");
        h.len = (uint32_t)strnlen(h.name, 32);
    });
    return h;
}

void put_int(log2_put *p, int32_t v)
{
    if (v < 0)
        log2_put_c(p, '-');
    log2_put_u(p, v < 0 ? (uint64_t)-(int64_t)v : (uint64_t)v, 1);
}

bool is_stream(int32_t sock)
{
    int type = 0;
    socklen_t n = sizeof type;
    return getsockopt(sock, SOL_SOCKET, SO_TYPE, &type, &n) == 0 && type == SOCK_STREAM;
}

}  // namespace

const char *syslog_host_name() { return host_of_messages().name; }

int32_t syslog_open(const char *host, const char *port, int32_t transports)
{
    if (!host)
        return -1;
    log2_trace("syslog_open [%s:%s]==>\n", host, port ? port : "");
    syslog_host_name();
    const int ways[][2] = {{SYSLOG_UDP, SOCK_DGRAM}, {SYSLOG_TCP, SOCK_STREAM}};
    for (const auto &w : ways) {
        if (!(transports & w[0]))
            continue;
        int32_t fd = -1;
        int32_t r = try_way(host, port, w[1], &fd);
        if (r < 0)
            return -1;
        if (r > 0)
            return fd;
    }
    fprintf(stderr, "failed to connect to %s port %s\n", host, port ? port : "");
    return -1;
}

int32_t syslog_priority(const char *name)
{
    if (!name)
        return -1;
    const char *dot = strchr(name, '.');
    const char *sev = dot ? dot + 1 : name;
    int32_t fac = 1 << 3;  // "user"
    if (dot && (fac = code_of(k_facilities, name, (size_t)(dot - name))) < 0)
        return unknown("facility", name);
    int32_t s = code_of(k_severities, sev, strlen(sev));
    if (s < 0)
        return unknown("priority", name);
    return (fac & 0x3f8) | (s & 7);
}

const char *syslog_severity_name(uint32_t level)
{
    constexpr uint32_t last = sizeof k_level_severity / sizeof k_level_severity[0] - 1;
    return k_level_severity[std::min(level & 0xff, last)];
}

int32_t syslog_level_priority(uint32_t level)
{
    constexpr int32_t user = 1 << 3;
    return user | (int32_t)std::min(level & 0xff, 7u);  // severities run 0 ("panic") to 7 ("debug")
}

bool syslog_stream_needs_lf(const char *msg, uint32_t n)
{
    return (n == 0 || msg[n - 1] != '\n') && n + 1 < SYSLOG_MSG_SIZE;
}

// Built piece by piece rather than by a printf: the line is the log's
// hottest path, and the pieces are bounded as "%.15s %.32s %.64s[%d]: %.*s"
// would bound them.
uint32_t syslog_format(char *out, int32_t priority, uint32_t flags, const char *tag, const char *line,
                       uint32_t len, bool stream, time_t when)
{
    uint32_t skip = std::min(time_piece(flags), len);
    uint32_t body = (uint32_t)strnlen(line + skip, std::min(len - skip, k_line_max));  // a text ends at a NUL
    const char *who = tag && tag[0] ? tag : "<someone>";
    const host_piece &host = host_of_messages();
    log2_put p{out, 0, SYSLOG_MSG_SIZE};
    log2_put_c(&p, '<');
    put_int(&p, priority);
    log2_put_c(&p, '>');
    const char *stamp = time_stamp(when);
    log2_put_n(&p, stamp, (uint32_t)strnlen(stamp, 15));
    log2_put_c(&p, ' ');
    log2_put_n(&p, host.name, host.len);
    log2_put_c(&p, ' ');
    log2_put_n(&p, who, (uint32_t)strnlen(who, 64));
    log2_put_c(&p, '[');
    put_int(&p, log2_thr_get()->pid);  // read once per thread and again after a fork
    log2_put_n(&p, "]: ", 3);
    log2_put_n(&p, line + skip, body);
    if (stream && syslog_stream_needs_lf(out, p.len))
        out[p.len++] = '\n';
    log2_put_term(&p);
    return p.len;
}

int32_t syslog_write(uint32_t flags, int32_t sock, const char *name, const char *tag, const char *line)
{
    int32_t priority = syslog_priority(name);
    if (priority < 0 || sock < 0 || !line)
        return -1;
    char msg[SYSLOG_MSG_SIZE];
    uint32_t n = syslog_format(msg, priority, flags, tag, line, (uint32_t)strlen(line), is_stream(sock));
    return (int32_t)send(sock, msg, n, MSG_NOSIGNAL);
}
