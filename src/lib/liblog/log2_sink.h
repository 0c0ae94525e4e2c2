// The outputs of a log context that other libraries carry: the hand-off of
// each wanted message to the record log, the network syslog output, the
// network record output and the packet-capture file kind of the log file.
// The log core calls them at their places in the fan-out; until their
// libraries are built in, they keep the settings they are given and send
// nothing. Open and close run under the context lock; send runs under it too.
#pragma once

#include <cstdint>

constexpr uint32_t LOG2_URL_SIZE = 1024;

// Network syslog client of one context.
struct log2_syslog {
    char url[LOG2_URL_SIZE];   // as given; "" when none
    const uint32_t *flags;     // the owning context's prefix flags
};

// Network record sender of one context.
struct log2_bsvnet {
    char url[LOG2_URL_SIZE];   // as given; "" when none
    uint16_t port;             // 514 unless the URL names one
};

// Hands one wanted message to the record log (also with LOG_BSV_ONLY).
void log2_rec_write(uint32_t word, const char *tag, const char *file, int32_t line, const char *func,
                    const char *msg);
// Shuts the record-log registry down at the end of the default context.
void log2_rec_exit();

// Both opens record the URL; 0, or -1 for an empty or too long URL.
int32_t log2_syslog_open(log2_syslog *s, const char *url);
void log2_syslog_send(log2_syslog *s, uint32_t level, const char *tag, const char *line, int32_t len);
void log2_syslog_close(log2_syslog *s);
int32_t log2_bsvnet_open(log2_bsvnet *b, const char *url);
void log2_bsvnet_close(log2_bsvnet *b);

// Capture writer for a log file named "*.pcap": appends with append, else
// creates the file anew, and takes every record of the record log. Null on
// failure (and, for now, always: the capture writer is not built in yet).
void *log2_pcap_open(const char *path, bool append);
void log2_pcap_close(void *writer);
