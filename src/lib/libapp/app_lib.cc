#include "libapp/app_lib.h"

#include <errno.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstring>
#include <mutex>

#include "libbsvf/bsvf_pcap.h"
#include "libconf/conf.h"
#include "libdbg/debug_http.h"
#include "libdbg/debug_http_log.h"
#include "libdbg/debug_metric.h"
#include "libdbg/debug_shell.h"
#include "libdbg/debug_shell_cli.h"
#include "libdbg/debug_shell_srv.h"
#include "libnet/sock_env.h"
#include "liblog/log2.h"
#include "liblog/log2_conf.h"
#include "liblog/log_net.h"
#include "libpal/env/pl_env.h"
#include "libpal/memory/os_mem.h"
#include "libpal/os/os_path.h"
#include "libpal/os/os_thread.h"
#include "libpal/os/os_time.h"
#include "libpal/string/str_buf.h"
#include "libpal/string/str_quote.h"
#include "libpal/string/str_safe.h"
#include "libpal/tframe/app_frame.h"
#include "libpal/tframe/os_opt.h"
#include "libpwd/libpwd.h"
#include "libsh/libsh.h"
#include "libsh/libsh_alias.h"
#include "libsh/dbgsh.h"

namespace {

void append_owned(str_buf *b, char *text)
{
    if (!text)
        return;
    str_buf_printf(b, "%s", text);
    os_free(text);
}

char *report_config(rvar_mgr *, const char *) { return app_lib_conf_dump(); }
// The frame's figures, then what the application adds.
char *report_status(rvar_mgr *, const char *)
{
    str_buf *b = str_buf_new();
    if (!b)
        return nullptr;
    append_owned(b, debug_metric_status());
    append_owned(b, app_priv_status());
    return str_buf_take_str(b);
}

const rvar k_reports[] = {
    {"config", "View configuration parameters", report_config},
    {"status", "Show the status of the program", report_status},
};

// `exit` from any session only asks for the stop: the stop sequence waits for
// the sessions' threads, so it must not run on one of them.
int32_t request_stop()
{
    app_stop_request();
    return 0;
}

// Why the start failed ("" while it did not): the first failure's error line.
char g_start_reason[2048];
bool g_start_failed;
int64_t g_start_ms;
// The signal that stopped the process, 0 when none did.
std::atomic<int> g_stop_signal{0};

void note_start_failure()
{
    if (!g_start_reason[0])
        log2_errors_since_mark(g_start_reason, sizeof g_start_reason);
    if (!g_start_reason[0])
        snprintf(g_start_reason, sizeof g_start_reason, "the start failed (see the log)\n");
}

// The line an operator looks for in the log: who started, and what really listens.
void log_started()
{
    char shell[512] = "", web[512] = "";
    if (g_app_settings.shell_port != 0)
        debug_shell_server_addr_text(shell, sizeof shell);
    if (g_app_settings.http_port != 0)
        debug_http_server_addr_text(web, sizeof web);
    LOG2_AT(LOG2_INFO | LOG_NET, "tag", "%s %s started, pid %d: shell on %s, web console on %s\n", g_app.app_name,
            g_app.app_ver, (int)getpid(), shell[0] ? shell : "off", web[0] ? web : "off");
}

const char *stop_cause(char *buf, size_t size)
{
    if (int signo = g_stop_signal.load()) {
        snprintf(buf, size, "signal %d", signo);
        return buf;
    }
    switch (libsh_exit_mode()) {
    case STDIO_MODE: return "exit from the terminal";
    case NET_MODE: return "exit from the debug shell";
    case BUFFER_MODE: return "exit from the web console";
    case PIPE_MODE: return "exit from a pipe";
    default: break;
    }
    if (g_start_failed)
        return "its start failed";
    return g_app_settings.daemon ? "end of the daemon" : "end of the terminal session";
}

void log_stopped()
{
    char buf[64];
    int64_t up = (os_mono_ms() - g_start_ms) / 1000;
    LOG2_AT(LOG2_INFO | LOG_NET, "tag", "%s stopped (%s), uptime %lldd %02lld:%02lld:%02lld\n", g_app.app_name,
            stop_cause(buf, sizeof buf), (long long)(up / 86400), (long long)(up / 3600 % 24), (long long)(up / 60 % 60),
            (long long)(up % 60));
}

// The web console: a failure count above 0 puts its logins through the login
// service (with address throttling), which is set up before the console
// starts and released after it stopped.
void web_console_start()
{
    const app_settings *s = &g_app_settings;
    int32_t protect = s->login_fail_count > 0;
    if (protect) {
        libpwd_conf login = {s->http_user, s->http_pwd, s->login_fail_count, s->login_fail_wait_m, 0, nullptr};
        libpwd_init(&login);
    }
    dbg_http_conf conf = {protect, s->web_title, s->http_user, s->http_pwd, s->shell_prompt};
    debug_http_conf_set(&conf);
    debug_http_access_set(s->console_allow_users, s->http_server_names);
    debug_http_set_shell_sessions_proc(debug_shell_server_sessions);
    if (debug_http_server_init(s->http_addr, s->http_port) != 0) {
        note_start_failure();
        LOGE("tag", "debug_http_server_init failed\n");
    }
}

void web_console_stop()
{
    dbg_http_server_stop();
    libpwd_exit();
}

void shell_server_start()
{
    app_settings *s = &g_app_settings;
    debug_shell_srv_conf conf = {s->shell_allow_users, s->shell_idle_timeout_s, s->shell_write_timeout_s};
    debug_shell_server_conf(&conf);
    if (debug_shell_server_init(s->shell_addr, s->shell_port) != 0) {
        note_start_failure();
        LOGE("tag", "debug_shell_server_init failed\n");
    }
}

void shell_server_stop() { debug_shell_server_exit(); }

void read_text(conf_handle *h, const char *key, char **field)
{
    app_set_text(field, conf_key_get_str(h, key, ""));
}

void dump_text(str_buf *b, const char *format, const char *value)
{
    char quoted[4096];
    str_buf_printf(b, format, str_quote_if_needed(value ? value : "", quoted, sizeof quoted));
}


// Held for the whole stop: a second caller waits until the first one ends.
std::mutex g_stop_lock;

// A port from the file: missing is 0 (off), and so is a text that is no port
// (warned about by os_opt_port_value).
int32_t read_port(conf_handle *h, const char *key)
{
    const char *text = conf_key_get_str(h, key, nullptr);
    int32_t port = 0;
    if (text && os_opt_port_value(key, text, &port) != 0)
        return 0;
    return port;
}

// A number of seconds from the file: missing is the default; below min it is min.
int32_t read_seconds(conf_handle *h, const char *key, int32_t fallback, int32_t min)
{
    int32_t v = conf_key_get_int(h, key, fallback);
    return v < min ? min : v;
}

// A zero byte cuts a line short without a word, so a file holding one (UTF-16
// and UTF-32 text hold one in every ASCII character) is no configuration.
// Read in pieces up to the first zero byte, so that a device such as
// /dev/zero ends the check at once. False also when the file cannot be read.
bool conf_text_ok(const char *path)
{
    FILE *f = os_fopen(path, "rb");
    if (!f) {
        LOG2_AT(LOG2_ERR | LOG_ERRNO, "tag", "[%s] cannot be read, error: ", path);
        return false;
    }
    char buf[4096];
    uint64_t offset = 0;
    const char *zero = nullptr;
    size_t n;
    while (!zero && (n = fread(buf, 1, sizeof buf, f)) > 0) {
        zero = static_cast<const char *>(memchr(buf, 0, n));
        offset += zero ? (uint64_t)(zero - buf) : n;
    }
    bool failed = ferror(f) != 0;
    if (failed)
        LOG2_AT(LOG2_ERR | LOG_ERRNO, "tag", "[%s] cannot be read, error: ", path);
    fclose(f);
    if (zero)
        LOGE("tag", "[%s] holds a zero byte at offset %llu: not an ASCII or UTF-8 text\n", path,
             (unsigned long long)offset);
    return !zero && !failed;
}

}  // namespace

int32_t app_lib_init()
{
    LOGV("tag", "==>\n");
    pl_init();
    debug_metric_init();
    debug_metric_set_count_procs(debug_shell_server_sessions, http_log_page_count);
    libsh_init();
    for (const rvar &r : k_reports)
        libsh_rvar_add(&r);
    alias_set("st", "show status");
    alias_set("sr", "show rule");
    libsh_set_exit_proc(request_stop);
    debug_shell_param param = {g_app_settings.shell_prompt};
    debug_shell_init(&param);
    debug_bsv_pipe_srv_init(g_app.app_name);
    app_priv_lib_init();
    return 0;
}

log2_ctx *app_log_init(const char *conf_path, const char *name)
{
    log_net_register();
    bsvf_pcap_register();
    return log2_init(conf_path, name);
}

int32_t app_lib_exit()
{
    app_priv_lib_exit();
    debug_bsv_pipe_srv_exit();
    libsh_exit();
    sock_env_exit();
    LOGD("tag", "<==\n");
    os_thread_name_del();
    log2_exit(nullptr);
    // The capture writer's shared record layout outlives every log file, so
    // it goes once the log has ended, before the leak check.
    bsvf_pcap_exit();
    pl_exit();
    return 0;
}

int32_t app_conf_file_init(const char *path)
{
    conf_handle *h = conf_load(path);
    if (!h) {
        LOGD("tag", "load [%s] error\n", path);
        return -1;
    }
    app_priv_conf_init(h);
    app_settings *s = &g_app_settings;
    s->shell_port = read_port(h, "debug:shell_server_port");
    read_text(h, "debug:shell_server_addr", &s->shell_addr);
    s->http_port = read_port(h, "debug:http_server_port");
    read_text(h, "debug:http_server_addr", &s->http_addr);
    read_text(h, "debug:http_server_user", &s->http_user);
    read_text(h, "debug:http_server_pwd", &s->http_pwd);
    read_text(h, "debug:panic_dump_dir", &s->panic_dump_dir);
    read_text(h, "debug:shell_allow_users", &s->shell_allow_users);
    read_text(h, "debug:console_allow_users", &s->console_allow_users);
    read_text(h, "debug:http_server_names", &s->http_server_names);
    s->shell_idle_timeout_s = read_seconds(h, "debug:shell_idle_timeout_s", DEBUG_SHELL_IDLE_TIMEOUT_S, 0);
    s->shell_write_timeout_s = read_seconds(h, "debug:shell_write_timeout_s", DEBUG_SHELL_WRITE_TIMEOUT_S, 1);
    conf_free(h);
    return 0;
}

int32_t app_conf_file_check(const char *path)
{
    if (os_access(path, 0) != 0)
        return 0;
    // A configuration kept from other users does not keep an allowed user's
    // -e from reaching the shell: it goes on with the defaults.
    if (g_app_settings.remote_cmd && access(path, R_OK) != 0 && errno == EACCES) {
        LOGW("tag", "[%s] cannot be read: -e goes on with the defaults (-s debug_server_port= names the port)\n",
             path);
        return 0;
    }
    conf_handle *h = conf_text_ok(path) ? conf_load(path) : nullptr;
    if (!h) {
        LOGE("tag", "load [%s] error\n", path);
        return -1;
    }
    conf_free(h);
    return 0;
}

char *app_lib_conf_dump()
{
    app_settings *s = &g_app_settings;
    str_buf *b = str_buf_new();
    if (!b)
        return nullptr;
    append_owned(b, app_priv_dump());
    str_buf_printf(b, "http_server_port=%d\n", s->http_port);
    dump_text(b, "http_server_addr=%s\n", s->http_addr);
    str_buf_printf(b, "debug_server_port=%d\n", s->shell_port);
    dump_text(b, "debug_server_addr=%s\n", s->shell_addr);
    dump_text(b, "panic_dump_dir=%s\n", s->panic_dump_dir);
    dump_text(b, "shell_allow_users=%s\n", s->shell_allow_users);
    str_buf_printf(b, "shell_idle_timeout_s=%d\n", s->shell_idle_timeout_s);
    str_buf_printf(b, "shell_write_timeout_s=%d\n", s->shell_write_timeout_s);
    dump_text(b, "console_allow_users=%s\n", s->console_allow_users);
    dump_text(b, "http_server_names=%s\n", s->http_server_names);
    append_owned(b, log2_status_text(nullptr));
    return str_buf_take(b);
}

int32_t app_shell_connet_cmd(const char *host, int32_t port, const char *cmd, char *reply)
{
    (void)reply;
    char prompt[128];
    str_sprintf_s(prompt, sizeof prompt, "%s>", g_app.app_name ? g_app.app_name : "");
    dbgsh_connet_req req;
    memset(&req, 0, sizeof req);
    req.prompt = prompt;
    req.command = cmd;
    return debug_shell_connet_exec_cmd(host, port, &req);
}

int32_t app_dbg_start()
{
    if (g_app_settings.http_port != 0)
        web_console_start();
    if (g_app_settings.shell_port != 0)
        shell_server_start();
    return 0;
}

int32_t app_start_server()
{
    LOGV("tag", "==>\n");
    g_start_ms = os_mono_ms();
    log2_error_mark();
    app_signal_thread_start(app_stop_server);
    // Its failure is logged there; the start goes on without network services.
    sock_env_init();
    app_dbg_start();
    int32_t r = app_priv_start();
    if (r < 0)
        note_start_failure();
    // A daemon whose servers did not all start has failed: its starter (a
    // supervisor among them) must not take it for a running service.
    if (g_start_reason[0] && g_app_settings.daemon && r >= 0)
        r = -1;
    if (r < 0) {
        g_start_failed = true;
        app_daemon_report(g_start_reason);
        return r;
    }
    log_started();
    app_daemon_report(nullptr);
    if (g_app_settings.daemon) {
        LOGD("tag", "run_as_daemon loop...\n");
        while (!g_app.exit_flag.load())
            os_sleep(1);
    } else {
        debug_shell_stdio_loop();
    }
    LOGV("tag", "<==\n");
    return r;
}

int32_t app_stop_server()
{
    LOGD("tag", "==>\n");
    std::lock_guard<std::mutex> g(g_stop_lock);
    if (g_app.exit_flag.load())
        return 0;
    app_stop_watch_begin();
    app_priv_stop();
    if (g_app_settings.shell_port != 0)
        shell_server_stop();
    if (g_app_settings.http_port != 0)
        web_console_stop();
    log_stopped();
    g_app.exit_flag.store(1);
    app_stop_watch_end();
    return 0;
}

// The stop runs here, on the frame's signal thread, and the process ends
// without releasing the libraries: the main thread may still be inside them
// (blocked on a full pipe, or in a long command).
int32_t app_sig_handler(int signo)
{
    LOGD("tag", "signal=%d\n", signo);
    // A daemon's SIGHUP (the convention of daemons, as logrotate sends it):
    // the log file is opened again at its path.
    if (signo == SIGHUP) {
        if (log2_file_reopen(nullptr) == 0)
            LOGI("tag", "log file reopened (SIGHUP)\n");
        return 0;
    }
    signal(signo, SIG_DFL);
    if (signo != SIGINT && signo != SIGTERM)
        return 0;
    g_stop_signal.store(signo);
    LOGD("tag", "stop_server ==>\n");
    app_stop_server();
    app_exit_now(0);
}
