// Reports and functions of the shell. Every text is built in buffers of the
// calling thread: sessions run these at the same time.
#include "libsh/libsh_vars.h"

#include <signal.h>
#include <stdio.h>
#include <unistd.h>

#include "liblog/log2.h"
#include "liblog/log2_conf.h"
#include "libpal/env/pl_env.h"
#include "libpal/memory/os_mem.h"
#include "libpal/os/os_time.h"
#include "libpal/string/str_buf.h"
#include "libpal/string/str_num.h"
#include "libpal/string/str_quote.h"
#include "libpal/string/str_safe.h"
#include "libpal/tframe/app_frame.h"
#include "libsh/libsh.h"

namespace {

constexpr uint32_t k_quote_size = 4096;
constexpr uint32_t k_duration_size = 64;

// Appends "name=value\n" with value quoted if needed.
int32_t cat_quoted_line(str_buf *b, const char *name, const char *value)
{
    char quoted[k_quote_size];
    return str_buf_printf(b, "%s=%s\n", name, str_quote_if_needed(value ? value : "", quoted, sizeof(quoted)));
}

int32_t cat_duration_line(str_buf *b, const char *name, int64_t ms)
{
    char text[k_duration_size];
    str_duration_text(ms > 0 ? (double)(ms / 1000) : 0.0, text, sizeof(text));
    return cat_quoted_line(b, name, text);
}

const char *text_or_empty(const char *s) { return s ? s : ""; }

char *report_info(rvar_mgr *, const char *) { return libsh_info_text(); }

char *report_memory(rvar_mgr *, const char *) { return os_mem_stats_show(); }

// The history is small (1 KiB); 4 KiB leaves room should it grow.
char *report_llog(rvar_mgr *, const char *)
{
    char text[4096];
    log2_get_history(nullptr, text, sizeof(text));
    return os_strdup(text);
}

char *report_dvar(rvar_mgr *, const char *) { return dvar_mgr_list_values(libsh_dvar_mgr()); }

int32_t func_kill(dbgsh_ctx *ctx, int32_t, char **)
{
    LOGW("mish2", "user req exit!!\n");
    ctx->done(ctx->out);
    // Ends at once: static destructors must not run under live threads. The
    // log writes its file unbuffered; stdio buffers are flushed here.
    fflush(nullptr);
    _exit(0);
}

int32_t func_null(dbgsh_ctx *ctx, int32_t, char **)
{
    LOGW("mish2", "user req null=0 !!\n");
    ctx->done(ctx->out);
    raise(SIGSEGV);
    return 0;
}

int32_t func_tlog(dbgsh_ctx *ctx, int32_t, char **)
{
    LOG2_AT(LOG2_VERB, "mish2", "log_verb\n");
    LOG2_AT(LOG2_DBG, "mish2", "log_debug\n");
    LOG2_AT(LOG2_INFO, "mish2", "log_info\n");
    LOG2_AT(LOG2_NOTI, "mish2", "log_notice\n");
    LOG2_AT(LOG2_WARN, "mish2", "log_warn\n");
    LOG2_AT(LOG2_ERR, "mish2", "log_error\n");
    LOG2_AT(LOG2_CRIT | LOG_NOEXIT, "mish2", "log_crit2\n");
    ctx->done(ctx->out);
    return 0;
}

const rvar k_reports[] = {
    {"info", "View program running global info", report_info},
    {"memory", "View program memory stats", report_memory},
    {"llog", "show last log", report_llog},
    {"dvar", "View program Dynamic variable", report_dvar},
};

const fvar k_functions[] = {
    {"kill", "Execute exit() to exit the process", func_kill},
    {"null", "null memory access exception", func_null},
    {"tlog", "Test All log level output", func_tlog},
};

}  // namespace

char *libsh_info_text()
{
    str_buf *b = str_buf_new();
    if (!b)
        return nullptr;
    char hw[32];
    str_sprintf_s(hw, sizeof(hw), "%llx", (unsigned long long)g_host_info.mac);
    int64_t now = os_get_ms();
    int64_t boot = os_boot_time_ms();
    str_buf_printf(b, "ver=%s\n", text_or_empty(g_app.app_ver));
    cat_quoted_line(b, "ver_date", g_app.app_ver_date);
    cat_duration_line(b, "start_time", now - (int64_t)g_host_info.start_ms);
    str_buf_printf(b, "is_root=%d\n", geteuid() == 0 ? 1 : 0);
    str_buf_printf(b, "log_level=%s\n", log2_get_level_name(nullptr));
    cat_quoted_line(b, "bsv_pipe_name", "");
    str_buf_printf(b, "cpu_endian=%s\n", "little");
    cat_quoted_line(b, "os_info", app_os_info());
    str_buf_printf(b, "hw_info=%s\n", hw);
    // The host's uptime: the boot time is a point in time, not a duration.
    cat_duration_line(b, "os_start_time", boot > 0 ? now - boot : 0);
    return str_buf_take_str(b);
}

int32_t libsh_vars_register()
{
    log2_dvar_register(libsh_dvar_mgr());
    for (const rvar &r : k_reports)
        libsh_rvar_add(&r);
    for (const fvar &f : k_functions)
        libsh_fvar_add(&f);
    return 0;
}
