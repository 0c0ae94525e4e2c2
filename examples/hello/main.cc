// hello: a small daemon built on the vexa frame. main fills in the profile,
// the application's identity and defaults, then hands over to the frame,
// which parses the command line, reads hello.ini and calls the hooks of
// hello_hooks.cc.
#include "libapp/app_main.h"
#include "libpal/tframe/app_frame.h"
#include "libpal/tframe/os_opt.h"

// Keys that -s accepts on the command line (-s debug_server_port=7001), so
// that a second instance or a test can move the frame's ports.
static os_opt g_hello_opts[] = {
    {"http_server_port", &g_app_settings.http_port, OS_OPT_PORT, nullptr},
    {"debug_server_port", &g_app_settings.shell_port, OS_OPT_PORT, nullptr},
    {nullptr, nullptr, 0, nullptr},
};

static void hello_profile()
{
    g_app.app_name = "hello";  // log lines, the banner, the prompt of -e
    g_app.app_ver = "0.1.0.0";
    g_app.ver_num = 0x00010000;
    g_app.app_ver_date = "2026-12-21";
    g_app.app_desc = "example daemon on the vexa frame: greets on the shell and over UDP";
    g_app.copyright = nullptr;
    g_app.app_conf_file = "hello.ini";  // beside the executable

    app_settings *s = &g_app_settings;
    s->change_dir = 1;  // relative paths of hello.ini are the executable's directory
    s->web_title = "hello";
    s->shell_prompt = "hello>";
    s->shell_port = 12681;  // its own ports, so that it runs beside vexa
    s->http_port = 12680;
    s->opt_table = g_hello_opts;
    // Web console logins: 3 failures from one address block it for 60 minutes.
    s->login_fail_count = 3;
    s->login_fail_wait_m = 60;
}

int main(int argc, char **argv)
{
    hello_profile();
    return app_main(argc, argv);
}
