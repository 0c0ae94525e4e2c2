// Network log output: sends every emitted log line to a syslog receiver, one
// message per line, over UDP or TCP ("tcp" URLs; any other scheme is UDP).
// It runs inside the log's output step, so it never logs and bounds every
// wait: connect and send take at most about 1 s each, and after
// a line could not be delivered (even after one reconnect and resend) the
// output rests for retry_ms, counting the lines it drops meanwhile; the count
// goes to standard error once a line gets through again. The rest starts at
// 100 ms and doubles with every failure in a row up to 5 s, so that a
// receiver back after a short outage misses little.
//
// Over TCP nothing waits: messages go into a queue of at most 4 MiB and are
// sent in order, without blocking, while the connection takes them; a lost
// connection is made again (a non-blocking connect, waited for 100 ms at
// most, after the same growing rests; one still under way then completes
// with a later line) and the queue goes on from the message the loss cut. Lines beyond the queue's size are dropped
// and counted; the outage and the count are reported on standard error.
//
// One record belongs to one log context. The log core composes each message
// before its lock and sends it after, under the syslog output's guard: the
// UDP datagrams of several threads go out side by side on the one socket,
// while a connect, a failure, a rest and every TCP line take the record
// alone. Every call but a shared log_net_send needs the record alone.
#pragma once

#include <cstdint>
#include <ctime>

constexpr uint32_t LOG_NET_TEXT_SIZE = 8192;
constexpr int32_t LOG_NET_RETRY_MS = 100;       // the first rest
constexpr int32_t LOG_NET_RETRY_MAX_MS = 5000;  // the longest
constexpr uint32_t LOG_NET_QUEUE_MAX = 4u << 20;  // bytes of TCP messages waiting

// Connection states.
constexpr int32_t LOG_NET_OFF = 0;        // not configured
constexpr int32_t LOG_NET_IDLE = 1;       // configured, connects with the next line
constexpr int32_t LOG_NET_CONNECTED = 2;  // a connect was made (its socket may be -1)

// A shared send that needs the record alone.
constexpr int32_t LOG_NET_ALONE = -2;

struct log_net {
    char url[LOG_NET_TEXT_SIZE];   // as given
    char host[LOG_NET_TEXT_SIZE];  // from the URL
    int32_t port;                  // from the URL, 0 when it has none
    int32_t transport;             // SYSLOG_UDP or SYSLOG_TCP
    int32_t sock;                  // descriptor, -1 when none
    int32_t state;                 // LOG_NET_OFF, _IDLE or _CONNECTED
    const uint32_t *flags;         // the log context's prefix flags
    int32_t retry_ms;              // rest after the next failed line, LOG_NET_RETRY_MS up to _MAX_MS
    int64_t down_until_ms;         // monotonic time the rest ends; 0 when up
    uint32_t dropped;              // lines dropped since the output went down
    // TCP only: the queue of whole messages, [queue_sent, queue_len) still to
    // send; a plain malloc block of LOG_NET_QUEUE_MAX bytes once needed.
    char *queue;
    uint32_t queue_len;
    uint32_t queue_sent;
    bool connecting;               // a non-blocking connect is under way on sock
    int64_t connect_ms;            // monotonic time it started
    bool outage_told;              // the outage was reported on standard error
    int32_t addr_len;              // resolved receiver address, 0 until resolved
    alignas(8) unsigned char addr[128];
};

// Prepares r (any contents) for use: no socket, state off.
void log_net_init(log_net *r, const uint32_t *flags);
// Takes url ("udp://host:port", "tcp://host", ...): closes an open socket and
// makes the state LOG_NET_IDLE. 0, or -1 (state off) for a URL without a
// host or with a bad port.
int32_t log_net_open(log_net *r, const char *url);
// Sends one line of len bytes at level with tag; connects on the first line
// and after a failure. The send result: bytes sent, 0 when off, -1 when the
// line was not delivered. when is the line's own time for the header (0: now).
// The same as log_net_compose, then log_net_send alone.
int32_t log_net_write(log_net *r, uint32_t level, const char *tag, const char *line, int32_t len, time_t when = 0);
// Composes the message of one line (len bytes, -1 up to its end) into out
// (SYSLOG_MSG_SIZE bytes) without the line feed that a stream adds when
// sending; flags are the line's prefix flags. Its length; no record needed.
uint32_t log_net_compose(char *out, uint32_t flags, uint32_t level, const char *tag, const char *line, int32_t len,
                         time_t when);
// Sends one composed message of n bytes, as log_net_write would. With shared
// only a datagram on the socket already connected, outside a rest and without
// anything to report, is sent; anything else (also a failed send) leaves the
// record as it was and returns LOG_NET_ALONE, for a call with it alone.
int32_t log_net_send(log_net *r, const char *msg, uint32_t n, bool shared);
// Closes the socket and frees the queue; state off.
void log_net_close(log_net *r);

// Fills the log core's syslog hooks with this output. Call at start.
void log_net_register();
