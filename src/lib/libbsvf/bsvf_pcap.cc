// Capture output of the record log over the capture file writer.
#include "libbsvf/bsvf_pcap.h"

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include "libbsv/bsv_log.h"
#include "libbsv/bsv_type.h"
#include "libbsv/bsv_value.h"
#include "liblog/log2.h"
#include "liblog/log2_sink.h"
#include "libpal/mpcap/mpcap.h"

namespace {

// Set while this thread runs inside the log's outputs (a hook of the log
// core or the record log's file callback).
thread_local bool t_in_log_output = false;

struct in_log_output {
    bool was = t_in_log_output;
    in_log_output() { t_in_log_output = true; }
    ~in_log_output() { t_in_log_output = was; }
};

void report(uint32_t level, const char *tag, const char *format, ...) __attribute__((format(printf, 3, 4)));

void report(uint32_t level, const char *tag, const char *format, ...)
{
    char text[512];
    va_list ap;
    va_start(ap, format);
    vsnprintf(text, sizeof text, format, ap);
    va_end(ap);
    if (t_in_log_output)
        bsv_log_later(level, "%s", text);
    else
        log2_print(nullptr, level, tag, __FILE__, __LINE__, __func__, "%s", text);
}

// A failure of the running writer is logged once, until a record gets through again.
int32_t outcome(bsvf_pcap *w, int32_t r)
{
    if (r >= 0) {
        w->failing = false;
        return r;
    }
    if (!w->failing)
        report(LOG2_ERR, "bsv", "%s", w->dump->err[0] ? w->dump->err : "pcap write error\n");
    w->failing = true;
    return r;
}

int32_t write_locked(bsvf_pcap *w, const void *record, int32_t len)
{
    if (len == 0)
        return outcome(w, mpcap_dump_zero(w->dump));
    if (len <= BSVF_REC_SKIP) {
        report(LOG2_ERR, "bsvf", "expr[%s]: assert failed\n", "len > 12");
        return -1;
    }
    uint32_t sec = (uint32_t)bsv_value_get(w->values, record, len, BSV_LOG_SEC);
    uint32_t usec = (uint32_t)bsv_value_get(w->values, record, len, BSV_LOG_USEC);
    return outcome(w, mpcap_dump_write(w->dump, sec, usec, (const uint8_t *)record + BSVF_REC_SKIP,
                                 (uint32_t)(len - BSVF_REC_SKIP)));
}

int32_t set_fsize_locked(bsvf_pcap *w, int64_t max)
{
    w->dump->err[0] = 0;
    int32_t r = pcap_dump_set_fsize(w->dump, max);
    // A broken file was started again: worth a line every time.
    if (r < 0 && strncmp(w->dump->err, "file error", 10) == 0) {
        report(LOG2_ERR, "bsv", "%s", w->dump->err);
        return r;
    }
    return outcome(w, r);
}

// A log file deleted or renamed away is made anew at once, as the text log
// is; the path is looked at every few milliseconds at most, not per record.
constexpr int64_t k_check_every_ms = 20;

void renew_if_gone(bsvf_pcap *w)
{
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC_COARSE, &ts);
    int64_t now = (int64_t)ts.tv_sec * 1000 + ts.tv_nsec / 1000000;
    if (now < w->next_check_ms)
        return;
    w->next_check_ms = now + k_check_every_ms;
    if (mpcap_dump_renew_if_gone(w->dump) < 0)
        outcome(w, -1);
}

// A writer over values when given (borrowed), else over a value context of its own.
bsvf_pcap *create(const char *path, bool append, int32_t type, bsv_value_ctx *values)
{
    int32_t dlt = bsvf_type_2_dlt(type);
    if (dlt < 0 || !path)
        return nullptr;
    // Plain heap: this may run under the log's lock, where the tracked allocator's failure message cannot go.
    auto *w = (bsvf_pcap *)calloc(1, sizeof(bsvf_pcap));
    if (!w)
        return nullptr;
    pthread_mutex_init(&w->lock, nullptr);
    w->own_values = !values;
    const char *failed = nullptr;
    if (!(w->values = values ? values : bsv_type_open_value(type)))
        failed = "bsv_value_init_form_type failed.\n";
    else if (!(w->hdr = mpcap_open_dead(dlt, BSVF_SNAPLEN, bsv_type_get_os_endian(type))))
        failed = "pcap_open_dead failed.\n";
    else if (!(w->dump = mpcap_dump_open(w->hdr, path, append, MPCAP_FILE)))
        failed = "pcap_dump_open failed.\n";
    if (!failed)
        return w;
    int err = errno;
    report(LOG2_DBG, "bsvf", "%s", failed);
    bsvf_pcap_close(w);
    errno = err;
    return nullptr;
}

struct writer_lock {
    bsvf_pcap *w;
    explicit writer_lock(bsvf_pcap *writer) : w(writer) { pthread_mutex_lock(&w->lock); }
    ~writer_lock() { pthread_mutex_unlock(&w->lock); }
};

// ---- the log core's capture hooks -------------------------------------------------

// The log record's value context of the log file's writers, made at
// registration: making one logs, which the hooks may not.
bsv_value_ctx *g_log_values;

// The record log has one file callback: the writer installed last holds it,
// and only that writer's close takes it away again.
pthread_mutex_t g_installed_lock = PTHREAD_MUTEX_INITIALIZER;
bsvf_pcap *g_installed;

// ---- records of the start-up hold ---------------------------------------------------

// From registration until the log file's start-up hold ends, no capture
// writer is open yet: records are kept (whole, up to k_hold_max bytes) and
// written first into the capture log file that opens at the end of the
// hold, as held lines reach a text log file. Lock order: the hold, then a
// writer; the record log's callback is never swapped under the hold's lock.
constexpr uint32_t k_hold_max = 64 * 1024;

struct record_hold {
    pthread_mutex_t lock = PTHREAD_MUTEX_INITIALIZER;
    bool on = false;
    char *buf = nullptr;          // records, each behind its int32_t length
    uint32_t len = 0;
    bsvf_pcap *writer = nullptr;  // the writer taking over until it is installed
};
record_hold g_hold;
bool g_hold_installed;  // hold_proc is the record log's file callback (under g_installed_lock)

void hold_proc(uint32_t word, const uint8_t *record, int32_t len, void *)
{
    pthread_mutex_lock(&g_hold.lock);
    if (g_hold.writer) {
        bsvf_pcap_file_proc(word, record, len, g_hold.writer);
    } else if (g_hold.on && g_hold.buf && len > 0 && k_hold_max - g_hold.len >= sizeof(int32_t) + (uint32_t)len) {
        memcpy(g_hold.buf + g_hold.len, &len, sizeof len);
        memcpy(g_hold.buf + g_hold.len + sizeof len, record, (size_t)len);
        g_hold.len += (uint32_t)(sizeof len + len);
    }
    pthread_mutex_unlock(&g_hold.lock);
}

void drop_hold_locked()
{
    free(g_hold.buf);
    g_hold.buf = nullptr;
    g_hold.len = 0;
    g_hold.on = false;
}

// The kept records go into w first; until w is installed, hold_proc hands
// later records to it, so the order stays.
void adopt_held(bsvf_pcap *w)
{
    pthread_mutex_lock(&g_hold.lock);
    if (g_hold.on) {
        int32_t len;
        for (uint32_t at = 0; at + sizeof len <= g_hold.len; at += (uint32_t)(sizeof len + len)) {
            memcpy(&len, g_hold.buf + at, sizeof len);
            bsvf_pcap_file_proc(0, (const uint8_t *)g_hold.buf + at + sizeof len, len, w);
        }
        drop_hold_locked();
        g_hold.writer = w;
    }
    pthread_mutex_unlock(&g_hold.lock);
}

void start_hold()
{
    pthread_mutex_lock(&g_hold.lock);
    if (!g_hold.buf)
        g_hold.buf = (char *)malloc(k_hold_max);
    g_hold.on = g_hold.buf != nullptr;
    pthread_mutex_unlock(&g_hold.lock);
    pthread_mutex_lock(&g_installed_lock);
    if (!g_installed && !g_hold_installed) {
        bsv_set_file_callback(hold_proc, nullptr);
        g_hold_installed = true;
    }
    pthread_mutex_unlock(&g_installed_lock);
}

void end_hold()
{
    pthread_mutex_lock(&g_installed_lock);
    if (g_hold_installed) {
        bsv_set_file_callback(nullptr, nullptr);  // waits for a hold_proc under way
        g_hold_installed = false;
    }
    pthread_mutex_unlock(&g_installed_lock);
    pthread_mutex_lock(&g_hold.lock);
    drop_hold_locked();
    g_hold.writer = nullptr;
    pthread_mutex_unlock(&g_hold.lock);
}

void install(bsvf_pcap *w)
{
    adopt_held(w);
    pthread_mutex_lock(&g_installed_lock);
    bsv_set_file_callback(bsvf_pcap_file_proc, w);
    g_installed = w;
    g_hold_installed = false;
    pthread_mutex_unlock(&g_installed_lock);
    pthread_mutex_lock(&g_hold.lock);
    if (g_hold.writer == w)
        g_hold.writer = nullptr;
    pthread_mutex_unlock(&g_hold.lock);
}

void uninstall(bsvf_pcap *w)
{
    pthread_mutex_lock(&g_installed_lock);
    if (g_installed == w) {
        // Waits for a record under way, so the writer is not freed beneath it.
        bsv_set_file_callback(nullptr, nullptr);
        g_installed = nullptr;
    }
    pthread_mutex_unlock(&g_installed_lock);
}

void *hook_open(const char *path, bool append, const int32_t *max_size)
{
    in_log_output guard;
    if (!g_log_values)
        return nullptr;
    bsvf_pcap *w = create(path, append, BSV_TYPE_LOG, g_log_values);
    if (!w)
        return nullptr;
    w->max_size = max_size;
    install(w);
    return w;
}

void hook_close(void *writer)
{
    in_log_output guard;
    uninstall((bsvf_pcap *)writer);
    bsvf_pcap_close((bsvf_pcap *)writer);
}

}  // namespace

int32_t bsvf_type_2_dlt(int32_t type)
{
    if (type >= 1 && type <= 15)
        return 146 + type;
    report(LOG2_ERR, "bsvf", "type=%d error\n", type);
    return -1;
}

bsvf_pcap *bsvf_pcap_create_imp(const char *path, bool append, int32_t type)
{
    return create(path, append, type, nullptr);
}

int32_t bsvf_pcap_write(bsvf_pcap *w, const void *record, int32_t len)
{
    if (!w || (!record && len))
        return -1;
    writer_lock g(w);
    return write_locked(w, record, len);
}

int32_t bsvf_pcap_set_fsize(bsvf_pcap *w, int64_t max)
{
    if (!w)
        return -1;
    writer_lock g(w);
    return set_fsize_locked(w, max);
}

int32_t bsvf_pcap_flush(bsvf_pcap *w)
{
    if (!w)
        return -1;
    writer_lock g(w);
    return mpcap_dump_flush(w->dump);
}

void bsvf_pcap_close(bsvf_pcap *w)
{
    if (!w)
        return;
    mpcap_dump_close(w->dump);
    mpcap_close(w->hdr);
    if (w->values && w->own_values)
        bsv_value_exit(w->values);
    pthread_mutex_destroy(&w->lock);
    free(w);
}

void bsvf_pcap_file_proc(uint32_t, const uint8_t *record, int32_t len, void *ctx)
{
    auto *w = (bsvf_pcap *)ctx;
    if (!w)
        return;
    in_log_output guard;
    writer_lock g(w);
    renew_if_gone(w);
    if (write_locked(w, record, len) < 0)
        return;
    if (w->max_size)
        set_fsize_locked(w, __atomic_load_n(w->max_size, __ATOMIC_RELAXED));
    mpcap_dump_flush(w->dump);
}

void bsvf_pcap_register()
{
    if (!g_log_values)
        g_log_values = bsv_type_open_value(BSV_TYPE_LOG);
    log2_sinks hooks{};
    hooks.pcap_open = hook_open;
    hooks.pcap_close = hook_close;
    hooks.pcap_hold_end = end_hold;
    start_hold();
    log2_sinks_register(&hooks);
}

void bsvf_pcap_exit()
{
    end_hold();
    if (!g_log_values)
        return;
    bsv_value_exit(g_log_values);
    g_log_values = nullptr;
}
