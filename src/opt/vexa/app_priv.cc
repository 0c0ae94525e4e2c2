#include "vexa/app_priv.h"

#include <cstring>

#include "libpal/tframe/app_frame.h"
#include "libpal/tframe/os_opt.h"
#include "libapp/app_lib.h"
#include "libconf/conf.h"
#include "libnet/sock_cli.h"
#include "libnet/sock_env.h"
#include "libpal/tframe/app_shell_addr.h"
#include "liblog/log2.h"

static os_opt g_vexa_opts[] = {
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
}

int32_t app_priv_conf_init(conf_handle *h)
{
    int32_t count = conf_key_get_int(h, "vexa:login_fail_count", 3);
    int32_t wait = conf_key_get_int(h, "vexa:login_fail_wait_m", 60);
    g_app_settings.login_fail_count = count < 0 ? 0 : count;
    g_app_settings.login_fail_wait_m = wait < 1 ? 1 : wait;
    return 0;
}

int32_t app_priv_lib_init() { return 0; }
int32_t app_priv_lib_exit() { return 0; }
int32_t app_priv_start() { return 0; }
// The application has no services of its own: only the event engine stops.
int32_t app_priv_stop() { return sock_env_stop(); }
char *app_priv_dump() { return nullptr; }
char *app_priv_status() { return nullptr; }
// A running instance surely answers on its debug shell port (vexa's own
// services listen on nothing), so a connection there means one runs. With the
// shell off (port 0) there is nothing to probe and the check passes.
int32_t app_priv_check_instance()
{
    int32_t port = g_app_settings.shell_port;
    if (port == 0)
        return 0;
    char host_buf[512];
    const char *host = app_shell_connect_host(g_app_settings.shell_addr, host_buf, sizeof host_buf);
    sock_tcp_opt opt;
    memset(&opt, 0, sizeof opt);
    opt.timeout = 1000;
    os_socket sock = sock_tcp_connect(host, port, &opt, nullptr);
    LOGV("main", "sock_connect %s:%d sock=%p\n", host, port, (void *)(intptr_t)sock);
    if (!sock)
        return 0;
    sock_close(sock);
    LOGE("main", "Can only run one instance\n");
    return -1;
}
