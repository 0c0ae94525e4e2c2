/*
 * Turns one section of a configuration file into calls on a log context, and offers the log's
 * state as text and its level as a shell variable. log2_init claims a context, loads the file and
 * hands both to apply_settings, which passes the non-empty values on in a fixed order. Once
 * claimed, the context is returned even when the file cannot be loaded. The status text and the
 * level variable do not use the configuration; they ask the log core directly.
 */
#include "liblog/log2_conf.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "libbsv/bsv_log.h"
#include "libconf/conf.h"
#include "liblog/log2.h"
#include "liblog/log2_trace.h"
#include "libpal/memory/os_mem.h"
#include "libpal/string/str_buf.h"
#include "libpal/string/str_num.h"
#include "libpal/string/str_quote.h"
#include "libpal/string/str_safe.h"
#include "libpal/value/dvar.h"

// ---- settings -----------------------------------------------------------------

namespace {

// An empty value counts as missing, so a bare key leaves its setting alone. A null trace_fmt keeps
// the value out of the trace here, as for bsvlog_key.
const char *read_key(conf_handle *h, const char *section, const char *key, const char *trace_fmt)
{
    const char *v = conf_get_str(h, section, key, nullptr);
    if (!v || !v[0])
        return nullptr;
    if (trace_fmt)
        log2_trace(trace_fmt, v);
    return v;
}

void apply_file_size(log2_ctx *c, const char *text)
{
    // The field holds 32 bits: a larger size is the largest one, not its low bits.
    uint64_t parsed = str_parse_size(text);
    // A parsed 3221225472 becomes 2147483647; cast directly it would turn negative and be refused
    // by the minimum below.
    int32_t size = parsed > (uint64_t)INT32_MAX ? INT32_MAX : (int32_t)parsed;
    if (size < 2048) {
        log2_print(c, LOG2_WARN, "tag", __FILE__, __LINE__, __func__, "log2_ioctl log.file_size=%d (must>=%d error)\n",
                   size, 2048);
        // Too small a size is refused, not raised: 2047 leaves the context's earlier size in
        // place.
        return;
    }
    log2_trace("log2_ioctl log.file_size=%d\n", size);
    log2_ioctl(c, LOG2_IOC_FILE_SIZE, (void *)(intptr_t)size, 0);
}

// Order matters: a log file takes its directory and mode at the moment it is opened, so file_dir
// and file_mode come before file.
void apply_settings(log2_ctx *c, conf_handle *h, const char *sec)
{
    const char *v;
    // Only the exact text 1 has an effect; other values do not turn off tracing that is already
    // on.
    if ((v = read_key(h, sec, "debug", "log.debug=%s\n")) && strcmp(v, "1") == 0)
        log2_trace_on(true);
    if ((v = read_key(h, sec, "level", "log.level=%s\n")))
        log2_ioctl(c, LOG2_IOC_LEVEL_NAME, (void *)v, 0);
    if ((v = read_key(h, sec, "flags", "log.flags=%s\n")))
        log2_ioctl(c, LOG2_IOC_FLAGS_TEXT, (void *)v, 0);
    if ((v = read_key(h, sec, "syslog", "log.syslog=%s\n"))) {
        log2_ioctl(c, LOG2_IOC_SYSLOG, (void *)v, 0);
        log2_ioctl(c, LOG2_IOC_SYSLOG_ON, (void *)(intptr_t)1, 0);
    }
    // The key first: a "udps" output opened below needs it.
    if ((v = read_key(h, sec, "bsvlog_key", nullptr)) && bsv_set_net_key(v) != 0)
        log2_print(c, LOG2_WARN, "tag", __FILE__, __LINE__, __func__, "log.bsvlog_key is not 32 hex digits\n");
    if ((v = read_key(h, sec, "bsvlog", "log.bsvlog=%s\n")))
        log2_ioctl(c, LOG2_IOC_BSVLOG, (void *)v, 0);
    if ((v = read_key(h, sec, "file_dir", "log.file_dir=%s\n")))
        log2_ioctl(c, LOG2_IOC_FILE_DIR, (void *)v, 0);
    if ((v = read_key(h, sec, "file_mode", nullptr)) && log2_set_file_mode(c, v) != 0)
        log2_trace("mode %s err\n", v);
    if ((v = read_key(h, sec, "file", "log.file=%s\n"))) {
        log2_ioctl(c, LOG2_IOC_FILE, (void *)v, 0);
        log2_ioctl(c, LOG2_IOC_FILE_ON, (void *)(intptr_t)1, 0);
    }
    if ((v = read_key(h, sec, "file_size", "log.file_size=%s\n")))
        apply_file_size(c, v);
}

}  // namespace

log2_ctx *log2_init(const char *conf_path, const char *name)
{
    // Presence alone counts, so VXDBGLOG=0 turns tracing on too; it is done first to cover the
    // claim and the load.
    if (getenv("VXDBGLOG"))
        log2_trace_on(true);
    log2_ctx *c = log2_ctx_claim();
    if (!c)
        return nullptr;
    log2_trace("conf_file=%s\n", conf_path ? conf_path : "(null)");
    if (!conf_path)
        return c;
    conf_handle *h = conf_load(conf_path);
    if (!h) {
        log2_trace("conf_load %s failed\n", conf_path);
        return c;
    }
    // The longest section needs 4 + 1024 + 1 = 1029 bytes; the precision cuts longer names to
    // 1024.
    char section[1100];
    if (name && name[0])
        snprintf(section, sizeof section, "log_%.1024s", name);
    else
        memcpy(section, "log", 4);
    apply_settings(c, h, section);
    conf_free(h);
    return c;
}

// ---- status -------------------------------------------------------------------

static void put_quoted(str_buf *b, const char *key, const char *value)
{
    char q[4096 + 3];
    str_buf_printf(b, "%s=%s\n", key, str_quote_if_needed(value, q, sizeof q));
}

char *log2_status_text(log2_ctx *ctx)
{
    log2_status *st = (log2_status *)os_malloc(sizeof(log2_status));
    // Without st no buffer is made, so the one test on b covers both failures.
    str_buf *b = st ? str_buf_new() : nullptr;
    if (!b) {
        os_free(st);
        return nullptr;
    }
    log2_status_get(ctx, st);
    put_quoted(b, "log_level", log2_level_name(st->level));
    str_buf_printf(b, "log_shell_enale_out=%d\n", st->term_on);
    str_buf_printf(b, "log_file_enale_out=%d\n", st->file_on);
    put_quoted(b, "log_file_name", st->file_path);
    str_buf_printf(b, "log_file_max_size=%d\n", st->file_max_size);
    str_buf_printf(b, "log_syslog_enale_out=%d\n", st->syslog_on);
    put_quoted(b, "log_syslog_url", st->syslog_url);
    put_quoted(b, "log_bsvlog_url", st->bsvlog_url);
    os_free(st);
    return str_buf_take_str(b);
}

// ---- shell variable ---------------------------------------------------------------

static int32_t dvar_level_set(const char *value, char *err)
{
    if (log2_set_level_name(nullptr, value) == 0)
        return 0;
    str_sprintf_s(err, DVAR_ERR_SIZE, "invalid param [%s]\n", value ? value : "");
    return -1;
}

static int32_t dvar_level_get(char *out, uint32_t size)
{
    return str_sprintf_s(out, size, "%s", log2_get_level_name(nullptr));
}

int32_t log2_dvar_register(dvar_mgr *mgr)
{
    // Static so that the address given to mgr stays valid after this function returns.
    static dvar var = {"log.level", DVAR_KIND_ENUM, LOG2_LEVEL_CHOICES, "Set log output level",
                       dvar_level_set, dvar_level_get, {0, 0}, "log:level"};
    return dvar_mgr_add(mgr, &var);
}
