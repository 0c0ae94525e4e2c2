#include "vexa/app_priv.h"

#include <limits.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>

#include "libpal/tframe/app_frame.h"
#include "libpal/tframe/os_opt.h"
#include "libapp/app_lib.h"
#include "libconf/conf.h"
#include "libpal/memory/os_mem.h"
#include "libpal/os/os_instance.h"
#include "libpal/os/os_path.h"
#include "libpal/os/os_proc.h"
#include "libpal/string/str_buf.h"
#include "libpal/string/str_path.h"
#include "libpal/string/str_quote.h"
#include "libpal/string/str_safe.h"
#include "libnet/sock_cli.h"
#include "libnet/sock_env.h"
#include "libpal/tframe/app_shell_addr.h"
#include "liblog/log2.h"

// "vexa:pid_file" (or -s pid_file=...): where a daemon writes its process id
// for a supervisor (systemd's PIDFile=). Empty: no pid file. A relative name
// lives in the executable's directory, like every path of the configuration
// file. Owned.
static char *g_pid_file = nullptr;
// Set once this process wrote the file, so that only the writer removes it.
static bool g_pid_file_written = false;

static os_opt g_vexa_opts[] = {
    {"pid_file", &g_pid_file, 0, nullptr},
    {"http_server_port", &g_app_settings.http_port, OS_OPT_PORT, nullptr},
    {"debug_server_port", &g_app_settings.shell_port, OS_OPT_PORT, nullptr},
    {nullptr, nullptr, 0, nullptr},
};

void app_priv_profile()
{
    g_app.app_name = "vexa";
    g_app.app_ver = "1.0.0.0";
    g_app.ver_num = 0x01000000;
    g_app.app_ver_date = "2024-1-9";
    g_app.app_desc = "server daemon frame with log, shell and web debug console";
    g_app.copyright = "Copyright (c) the vexa developers";
    g_app.app_conf_file = "vexa.ini";

    app_settings *s = &g_app_settings;
    s->need_root = 0;
    s->log_cmdline = 1;
    s->log_banner = 0;
    s->change_dir = 1;
    s->web_title = "VEXA Web Debug Tool";
    s->shell_prompt = "vexa>";
    s->shell_port = 12581;
    s->http_port = 12580;
    s->opt_table = g_vexa_opts;
    // The web console's protected login mode, on unless the file says 0.
    s->login_fail_count = 3;
    s->login_fail_wait_m = 60;
    s->shell_idle_timeout_s = 600;
    s->shell_write_timeout_s = 30;
}

// A relative pid file name is completed with the executable's directory
// (also when it came from -s), so the dump shows the file that is written.
static void complete_pid_file()
{
    if (!g_pid_file || !g_pid_file[0] || path_is_absolute(g_pid_file))
        return;
    char dir[PATH_BUF_SIZE] = "";
    char full[PATH_BUF_SIZE * 2];
    os_exe_get_dir(dir, sizeof dir);
    str_sprintf_s(full, sizeof full, "%s%c%s", dir, '/', g_pid_file);
    app_set_text(&g_pid_file, full);
}

int32_t app_priv_conf_init(conf_handle *h)
{
    app_set_text(&g_pid_file, conf_key_get_str(h, "vexa:pid_file", ""));
    int32_t count = conf_key_get_int(h, "vexa:login_fail_count", 3);
    int32_t wait = conf_key_get_int(h, "vexa:login_fail_wait_m", 60);
    g_app_settings.login_fail_count = count < 0 ? 0 : count;
    g_app_settings.login_fail_wait_m = wait < 1 ? 1 : wait;
    return 0;
}

int32_t app_priv_lib_init() { return 0; }

int32_t app_priv_lib_exit()
{
    os_free(g_pid_file);
    g_pid_file = nullptr;
    return 0;
}

// Runs after daemonizing, so the file names the process that stays. A
// supervisor waits for it, so a daemon that cannot write it does not start.
int32_t app_priv_start()
{
    complete_pid_file();
    if (!g_app_settings.daemon || !g_pid_file || !g_pid_file[0])
        return 0;
    if (os_pid_file_write(g_pid_file) != 0)
        return -1;
    g_pid_file_written = true;
    LOGD("main", "pid file [%s] written\n", g_pid_file);
    return 0;
}

// The application has no services of its own: the event engine stops, and a
// pid file this process wrote goes (unless another process has rewritten it).
int32_t app_priv_stop()
{
    int32_t r = sock_env_stop();
    if (g_pid_file_written && os_pid_file_remove(g_pid_file) > 0)
        LOGD("main", "pid file [%s] removed\n", g_pid_file);
    g_pid_file_written = false;
    return r;
}

char *app_priv_dump()
{
    complete_pid_file();
    char quoted[4096];
    str_buf *b = str_buf_new();
    if (!b)
        return nullptr;
    str_buf_printf(b, "pid_file=%s\n", str_quote_if_needed(g_pid_file ? g_pid_file : "", quoted, sizeof quoted));
    return str_buf_take(b);
}
char *app_priv_status() { return nullptr; }
// The name of the lock taken without a pid file: the configuration file's
// real path (the file may be missing: then the path it would have).
static void instance_name(char *out, size_t size)
{
    const char *conf = g_app_settings.conf_path ? g_app_settings.conf_path : "";
    char real[PATH_MAX];
    char cwd[PATH_MAX];
    if (realpath(conf, real))
        snprintf(out, size, "vexa %s", real);
    else if (!path_is_absolute(conf) && getcwd(cwd, sizeof cwd))
        snprintf(out, size, "vexa %s/%s", cwd, conf);
    else
        snprintf(out, size, "vexa %s", conf);
}

// The lock is held for the life of this process (and of the daemon it
// becomes): on <pid file>.lock when there is a pid file (never the pid file
// itself, which is replaced by a rename), else by the configuration's name.
static int32_t take_instance_lock()
{
    complete_pid_file();
    if (g_pid_file && g_pid_file[0]) {
        char path[PATH_BUF_SIZE * 2 + 8];
        snprintf(path, sizeof path, "%s.lock", g_pid_file);
        return os_instance_lock_file(path);
    }
    char name[PATH_MAX + 8];
    instance_name(name, sizeof name);
    return os_instance_lock_name(name);
}

// With the lock taken, something that still answers on the shell port is
// another program: the shell server could not start there.
static bool shell_port_taken()
{
    int32_t port = g_app_settings.shell_port;
    if (port == 0)
        return false;
    char host_buf[512];
    const char *host = app_shell_connect_host(g_app_settings.shell_addr, host_buf, sizeof host_buf);
    sock_tcp_opt opt;
    memset(&opt, 0, sizeof opt);
    opt.timeout = 1000;
    os_socket sock = sock_tcp_connect(host, port, &opt, nullptr);
    LOGV("main", "sock_connect %s:%d sock=%p\n", host, port, (void *)(intptr_t)sock);
    if (!sock)
        return false;
    sock_close(sock);
    return true;
}

int32_t app_priv_check_instance()
{
    int32_t lock = take_instance_lock();
    if (lock == -2) {
        LOGE("main", "Can only run one instance\n");
        return -1;
    }
    if (lock < 0)
        return -1;
    if (shell_port_taken()) {
        LOGE("main", "shell port %d is in use by another program\n", (int)g_app_settings.shell_port);
        return -1;
    }
    return 0;
}
