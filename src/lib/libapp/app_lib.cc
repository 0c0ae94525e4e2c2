#include "libapp/app_lib.h"

#include <signal.h>

#include <atomic>

#include "libconf/conf.h"
#include "libdbg/debug_shell.h"
#include "liblog/log2.h"
#include "liblog/log2_conf.h"
#include "libpal/env/pl_env.h"
#include "libpal/memory/os_mem.h"
#include "libpal/os/os_thread.h"
#include "libpal/os/os_time.h"
#include "libpal/string/str_buf.h"
#include "libpal/string/str_quote.h"
#include "libpal/tframe/app_frame.h"
#include "libsh/libsh.h"
#include "libsh/libsh_alias.h"

namespace {

char *report_config(rvar_mgr *, const char *) { return app_lib_conf_dump(); }
char *report_status(rvar_mgr *, const char *) { return app_priv_status(); }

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

// The pieces of the running phase whose subsystems land later: the socket
// event engine, the web console and the debug shell server.
void event_engine_start() {}
void event_engine_exit() {}
void web_console_start() {}
void web_console_stop() {}
void shell_server_start() {}
void shell_server_stop() {}

void read_text(conf_handle *h, const char *key, char **field)
{
    app_set_text(field, conf_key_get_str(h, key, ""));
}

void dump_text(str_buf *b, const char *format, const char *value)
{
    char quoted[4096];
    str_buf_printf(b, format, str_quote_if_needed(value ? value : "", quoted, sizeof quoted));
}

void append_owned(str_buf *b, char *text)
{
    if (!text)
        return;
    str_buf_printf(b, "%s", text);
    os_free(text);
}

enum stop_state { STOP_IDLE, STOP_RUNNING, STOP_DONE };
std::atomic<int> g_stop_state{STOP_IDLE};

}  // namespace

int32_t app_lib_init()
{
    LOGV("tag", "==>\n");
    pl_init();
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

int32_t app_lib_exit()
{
    app_priv_lib_exit();
    debug_bsv_pipe_srv_exit();
    libsh_exit();
    event_engine_exit();
    LOGD("tag", "<==\n");
    os_thread_name_del();
    log2_exit(nullptr);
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
    s->shell_port = conf_key_get_int(h, "debug:shell_server_port", 0);
    read_text(h, "debug:shell_server_addr", &s->shell_addr);
    s->http_port = conf_key_get_int(h, "debug:http_server_port", 0);
    read_text(h, "debug:http_server_addr", &s->http_addr);
    read_text(h, "debug:http_server_user", &s->http_user);
    read_text(h, "debug:http_server_pwd", &s->http_pwd);
    read_text(h, "debug:panic_dump_dir", &s->panic_dump_dir);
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
    append_owned(b, log2_status_text(nullptr));
    return str_buf_take(b);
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
    app_signal_thread_start(app_stop_server);
    event_engine_start();
    app_dbg_start();
    int32_t r = app_priv_start();
    if (r < 0)
        return r;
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
    if (g_app.exit_flag.load())
        return 0;
    int expected = STOP_IDLE;
    if (!g_stop_state.compare_exchange_strong(expected, STOP_RUNNING)) {
        while (g_stop_state.load() != STOP_DONE)
            os_msleep(10);
        return 0;
    }
    app_priv_stop();
    if (g_app_settings.shell_port != 0)
        shell_server_stop();
    if (g_app_settings.http_port != 0)
        web_console_stop();
    g_app.exit_flag.store(1);
    g_stop_state.store(STOP_DONE);
    return 0;
}

int32_t app_sig_handler(int signo)
{
    LOGD("tag", "signal=%d\n", signo);
    signal(signo, SIG_DFL);
    if (signo != SIGINT && signo != SIGTERM)
        return 0;
    LOGD("tag", "stop_server ==>\n");
    app_stop_server();
    return 0;
}
