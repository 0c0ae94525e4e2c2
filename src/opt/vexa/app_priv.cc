#include "vexa/app_priv.h"

#include "libpal/tframe/app_frame.h"
#include "libpal/tframe/os_opt.h"

static os_opt g_vexa_opts[] = {
    {"http_server_port", &g_app_settings.http_port, OS_OPT_INT, nullptr},
    {"debug_server_port", &g_app_settings.shell_port, OS_OPT_INT, nullptr},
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
}
