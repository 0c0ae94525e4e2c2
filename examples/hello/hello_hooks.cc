// The hooks through which the frame runs hello (declared in libapp/app_lib.h;
// the frame calls them, hello never does). In the order of a run:
//   app_priv_lib_init    registrations: shell command, variable, report, metrics
//   app_priv_conf_init   the [hello] section of hello.ini
//   app_priv_start       after the event engine and the debug servers: the UDP service
//   app_priv_stop        on SIGTERM, SIGINT or `exit`: the event engine, then the service
//   app_priv_lib_exit    last: releases what hello holds (nothing: the
//                        registrations and figures last as long as the process)
// and, when asked, app_priv_dump (`-p`, `show config`), app_priv_status
// (`show status`) and app_priv_check_instance (before the start).
#include "hello.h"
#include "libapp/app_lib.h"
#include "libconf/conf.h"
#include "liblog/log2.h"
#include "libnet/sock_env.h"
#include "libpal/string/str_buf.h"
#include "libpal/string/str_quote.h"

namespace {

int32_t g_udp_port = 12682;  // [hello] udp_port; 0 switches the service off

}  // namespace

int32_t app_priv_lib_init()
{
    hello_metrics_register();
    if (hello_shell_register() != 0)
        LOGE("main", "hello shell registration failed\n");
    return 0;
}

// Keys are "section:key"; a missing key gives the default.
int32_t app_priv_conf_init(conf_handle *h)
{
    if (hello_greeting_set(conf_key_get_str(h, "hello:greeting", "Hello")) != 0)
        LOGW("main", "hello:greeting must hold 1 to %u characters; kept the default\n", HELLO_GREETING_SIZE - 1);
    int32_t port = conf_key_get_int(h, "hello:udp_port", g_udp_port);
    if (port < 0 || port > 65535)
        LOGW("main", "hello:udp_port %d is no port; kept %d\n", port, g_udp_port);
    else
        g_udp_port = port;
    return 0;
}

// A negative result ends the start: hello without its service is no use.
int32_t app_priv_start()
{
    return g_udp_port == 0 ? 0 : hello_udp_start(g_udp_port);
}

// The event engine stops first: once its thread has ended, no datagram
// procedure can still be running while the service's socket is released.
int32_t app_priv_stop()
{
    int32_t r = sock_env_stop();
    hello_udp_stop();
    return r;
}

int32_t app_priv_lib_exit() { return 0; }

// New texts for the frame, which frees them; null adds nothing.
char *app_priv_dump()
{
    str_buf *b = str_buf_new();
    if (!b)
        return nullptr;
    char greeting[HELLO_GREETING_SIZE];
    char quoted[HELLO_GREETING_SIZE + 2];
    hello_greeting_copy(greeting, sizeof greeting);
    str_buf_printf(b, "greeting=%s\nudp_port=%d\n", str_quote_if_needed(greeting, quoted, sizeof quoted), g_udp_port);
    return str_buf_take(b);
}

char *app_priv_status() { return nullptr; }

// hello refuses no second instance: give each its own ports in its hello.ini.
int32_t app_priv_check_instance() { return 0; }
