// Syslog client primitives: connecting to a receiver over UDP or TCP and
// sending one message in the BSD syslog text form (RFC 3164). They run inside
// the log's output step, so they never log: failures go to standard error.
// Any thread may call them.
#pragma once

#include <cstdint>
#include <ctime>

// Transport bits of syslog_open.
constexpr int32_t SYSLOG_UDP = 2;
constexpr int32_t SYSLOG_TCP = 4;

// Fallbacks for services missing from the host's service table.
constexpr const char *SYSLOG_UDP_PORT = "514";
constexpr const char *SYSLOG_TCP_PORT = "601";

// Room for one message (the line is cut to 800 characters).
constexpr uint32_t SYSLOG_MSG_SIZE = 1536;

// Connects to host (a name or a literal address) on port (decimal text, or
// null for the service "syslog" over UDP, "syslog-conn" over TCP), trying
// UDP first when transports has SYSLOG_UDP, then TCP when it has SYSLOG_TCP.
// UDP takes the first address found; TCP tries each in turn, every connect
// bounded by about 1 s. The socket is blocking with a send time-out of about
// 1 s. Returns the descriptor, or -1 after printing why to standard error.
int32_t syslog_open(const char *host, const char *port, int32_t transports);

// Priority of a name "facility.severity" or a severity alone (facility
// "user"); names case-blind, decimal numbers allowed. -1 for an unknown part,
// after printing "unknown facility name: %s" or "unknown priority name: %s".
int32_t syslog_priority(const char *name);

// Severity name of a log level ("crit" for 2 ... "debug" for 7 and above).
const char *syslog_severity_name(uint32_t level);

// Priority of a log level in facility "user": the same as syslog_priority
// of "user." and the level's severity name, without reading a name.
int32_t syslog_level_priority(uint32_t level);

// Formats one message into out (SYSLOG_MSG_SIZE bytes): priority, local time
// without the weekday, host name, tag (or "<someone>") with "[pid]", ": ",
// then the first len bytes of line, without its time piece when flags carry
// one, cut to 800 characters. With stream the message ends with a line feed,
// which framing over TCP needs. The header's time is when (the line's own
// time, seconds), or the time now for 0. Returns its length. The process id
// comes from the log core's per-thread cache, read again after a fork.
uint32_t syslog_format(char *out, int32_t priority, uint32_t flags, const char *tag, const char *line,
                       uint32_t len, bool stream, time_t when = 0);

// Whether a message of n bytes needs the line feed that ends it on a stream.
bool syslog_stream_needs_lf(const char *msg, uint32_t n);

// Formats and sends one message on sock in one call (a line feed is added on
// a stream socket). The send result: the bytes sent, or -1 (also for an
// unknown name, which sends nothing).
int32_t syslog_write(uint32_t flags, int32_t sock, const char *name, const char *tag, const char *line);

// The host name messages carry: read once; "unknown" when empty or "(none)".
const char *syslog_host_name();
