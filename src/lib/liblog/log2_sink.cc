// Places of the record log, syslog, network record and capture outputs in
// the fan-out. They keep their settings and send nothing yet.
#include "liblog/log2_sink.h"

#include <cstring>

// No logging here: the caller may hold the lock of the default context.
static int32_t keep_url(char *dest, const char *url)
{
    size_t n = url ? strnlen(url, LOG2_URL_SIZE) : 0;
    if (n == 0 || n == LOG2_URL_SIZE) {
        dest[0] = 0;
        return -1;
    }
    memcpy(dest, url, n + 1);
    return 0;
}

void log2_rec_write(uint32_t, const char *, const char *, int32_t, const char *, const char *) {}

void log2_rec_exit() {}

int32_t log2_syslog_open(log2_syslog *s, const char *url) { return keep_url(s->url, url); }

void log2_syslog_send(log2_syslog *, uint32_t, const char *, const char *, int32_t) {}

void log2_syslog_close(log2_syslog *s) { s->url[0] = 0; }

int32_t log2_bsvnet_open(log2_bsvnet *b, const char *url)
{
    b->port = 514;
    return keep_url(b->url, url);
}

void log2_bsvnet_close(log2_bsvnet *b) { b->url[0] = 0; }

void *log2_pcap_open(const char *, bool) { return nullptr; }

void log2_pcap_close(void *) {}
