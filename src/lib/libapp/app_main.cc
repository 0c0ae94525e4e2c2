#include "libapp/app_main.h"

#include <unistd.h>

#include <cstdio>
#include <cstdlib>

#include "libapp/app_lib.h"
#include "liblog/log2.h"
#include "liblog/log2_conf.h"
#include "libpal/os/os_stop_deadline.h"
#include "libpal/string/str_path.h"
#include "libpal/string/str_safe.h"
#include "libpal/tframe/app_frame.h"
#include "libpal/tframe/os_opt.h"

// The frame changes to the executable's directory later, so a relative path
// given on the command line is completed with the directory vexa was started
// in; paths inside the configuration file stay relative to the executable's.
static void set_path_arg(char **field, const char *arg)
{
    char cwd[PATH_BUF_SIZE];
    if (!arg[0] || path_is_absolute(arg)) {
        app_set_text(field, arg);
        return;
    }
    if (!getcwd(cwd, sizeof cwd)) {
        LOG2_AT(LOG2_WARN | LOG_ERRNO, "tag", "%s kept relative: getcwd error: ", arg);
        app_set_text(field, arg);
        return;
    }
    char full[PATH_BUF_SIZE * 2];
    str_sprintf_s(full, sizeof full, "%s%c%s", cwd, '/', arg);
    app_set_text(field, full);
}

int32_t app_opt_proc(int argc, char **argv)
{
    app_settings *s = &g_app_settings;
    // "+" keeps glibc from reordering the arguments.
    int c;
    optind = 1;
    while ((c = getopt(argc, argv, "+c:o:l:dqpiue:vhs:w")) != -1) {
        switch (c) {
        case 'c': set_path_arg(&s->conf_path, optarg); break;
        case 'o': set_path_arg(&s->log_file, optarg); break;
        case 'l': app_set_text(&s->log_level, optarg); break;
        case 'd': s->daemon = 1; break;
        case 'q': s->quiet = 1; break;
        case 'p': s->dump = 1; break;
        case 'e': app_set_text(&s->remote_cmd, optarg); break;
        case 's':
            if (s->opt_table)
                os_opt_kv_get(s->opt_table, optarg);
            break;
        case 'v':
            printf("%s\n", g_app.app_ver ? g_app.app_ver : "");
            app_exit_written(stdout);
        case 'h':
            app_usage();
            app_exit_written(stderr);
        default:
            app_usage();
            exit(1);
        }
    }
    return 0;
}

int32_t app_main(int argc, char **argv)
{
    g_app.shell_connet_cmd = app_shell_connet_cmd;
    g_app.opt_proc = app_opt_proc;
    g_app.conf_init = app_conf_file_init;
    g_app.conf_check = app_conf_file_check;
    g_app.conf_dump_proc = app_lib_conf_dump;
    g_app.check_instance = app_priv_check_instance;
    g_app.sig_handler = app_sig_handler;
    g_app.lib_init = app_lib_init;
    g_app.lib_exit = app_lib_exit;
    g_app.log_init = app_log_init;
    app_opt_init(argc, argv);
    int32_t r = app_start_server();
    // Whatever was started is stopped before the libraries are released, also
    // after `quit` or a failed start; a stop already under way is waited for.
    app_stop_server();
    app_signal_thread_exit();
    // A thread that outlived the stop's deadline may still be inside a library.
    if (os_stop_deadline_threads_left())
        app_exit_now(r < 0 ? 1 : r);
    app_opt_exit();
    return r;
}
