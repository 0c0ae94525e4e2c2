#include "libpal/tframe/app_frame.h"

#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "liblog/log2.h"
#include "libpal/memory/os_mem.h"
#include "libpal/os/os_path.h"
#include "libpal/os/os_proc.h"
#include "libpal/os/os_thread.h"
#include "libpal/string/str_path.h"
#include "libpal/string/str_safe.h"
#include "libpal/string/str_tool.h"

app_info g_app;
app_settings g_app_settings;

static const char *or_empty(const char *s) { return s ? s : ""; }

void app_set_text(char **field, const char *value)
{
    char *copy = os_strdup(value);
    os_free(*field);
    *field = copy;
}

const char *app_os_info()
{
    static char info[512];
    static bool done = false;
    if (!done) {
        done = true;
        if (os_get_info(info, sizeof info) == 0)
            str_trim(info);
    }
    return info;
}

static void check_identity()
{
    LOG2_ASSERT("pal", g_app.app_name!=NULL);
    LOG2_ASSERT("pal", g_app.app_desc!=NULL);
    LOG2_ASSERT("pal", g_app.app_ver!=NULL);
    LOG2_ASSERT("pal", g_app.app_ver_date!=NULL);
}

// Each argument, in double quotes when it holds a blank, then one blank. The
// first argument that does not fit ends the text; the prefix is kept.
static void rebuild_cmdline(int argc, char **argv)
{
    g_app.cmdline[0] = 0;
    size_t len = 0;
    for (int i = 0; i < argc && argv[i]; i++) {
        char piece[APP_CMDLINE_SIZE];
        const char *fmt = strchr(argv[i], ' ') ? "\"%s\" " : "%s ";
        int n = snprintf(piece, sizeof piece, fmt, argv[i]);
        if (n < 0 || len + (size_t)n + 1 > sizeof g_app.cmdline)
            break;
        str_safecat(g_app.cmdline, sizeof g_app.cmdline, piece);
        len += (size_t)n;
    }
}

// SIGINT and SIGTERM are blocked in every thread (threads inherit the mask
// of the main thread, which blocks them before any thread exists) and taken
// by one frame thread with sigtimedwait, so that the stop sequence runs on a
// thread of its own instead of inside a handler that may have interrupted the
// log or the allocator. The same thread runs the stop that `exit` requests.
static sigset_t stop_signals()
{
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGINT);
    sigaddset(&set, SIGTERM);
    return set;
}

static std::atomic<bool> g_stop_requested{false};
static int32_t (*g_stop_proc)() = nullptr;

void app_stop_request() { g_stop_requested.store(true); }

// Once a stop begins, the signals are unblocked here with their default
// action, so a second one ends the process at once, even while the stop hangs.
static void let_next_signal_kill()
{
    sigset_t set = stop_signals();
    pthread_sigmask(SIG_UNBLOCK, &set, nullptr);
}

static int32_t signal_thread(void *)
{
    sigset_t set = stop_signals();
    struct timespec tick = {0, 200 * 1000 * 1000};
    for (;;) {
        int signo = sigtimedwait(&set, nullptr, &tick);
        if (signo == SIGINT || signo == SIGTERM) {
            let_next_signal_kill();
            if (g_app.sig_handler)
                g_app.sig_handler(signo);
            break;
        }
        if (g_stop_requested.load()) {
            let_next_signal_kill();
            if (g_stop_proc)
                g_stop_proc();
            break;
        }
    }
    for (;;)
        pause();
    return 0;
}

int32_t app_signal_thread_start(int32_t (*stop_proc)())
{
    g_stop_proc = stop_proc;
    os_thread *t = os_thread_init("signal", signal_thread, nullptr, 0);
    if (!t)
        return -1;
    os_thread_free(t);  // detached: it lives until the process ends
    return 0;
}

static void app_init_env()
{
    app_settings *s = &g_app_settings;
    if (g_app.sig_handler) {
        sigset_t set = stop_signals();
        pthread_sigmask(SIG_BLOCK, &set, nullptr);
    }

    char dir[PATH_BUF_SIZE] = "";
    os_exe_get_dir(dir, sizeof dir);
    if (s->change_dir && os_chdir(dir) != 0)
        LOG2_AT(LOG2_ERR | LOG_ERRNO, "pal", "os_chdir(%s) error: ", dir);

    log2_ioctl(nullptr, 3, (void *)"info", 0);
    log2_ioctl(nullptr, 4, (void *)"time|tid|func", 0);

    if (!s->conf_path && LOG2_ASSERT("pal", g_app.app_conf_file!=NULL)) {
        char path[PATH_BUF_SIZE * 2];
        str_sprintf_s(path, sizeof path, "%s%c%s", dir, '/', g_app.app_conf_file);
        app_set_text(&s->conf_path, path);
    }
    if (g_app.log_init)
        g_app.log_init(s->conf_path, nullptr);
    if (s->log_file) {
        log2_ioctl(nullptr, 20, s->log_file, 0);
        log2_ioctl(nullptr, 42, (void *)(intptr_t)1, 0);
    }
    if (s->log_level)
        log2_ioctl(nullptr, 3, s->log_level, 0);
    if (g_app.lib_init)
        g_app.lib_init();
}

static void app_conf_dump()
{
    if (!g_app.conf_dump_proc) {
        LOGE("pal", "g_app.conf_dump_proc = NULL!\n");
        exit(0);
    }
    char *text = g_app.conf_dump_proc();
    if (text)
        printf("%s", text);
    os_free(text);
    fflush(stdout);
    exit(0);
}

static void app_remote_cmd()
{
    app_settings *s = &g_app_settings;
    log2_ioctl(nullptr, 3, (void *)"info", 0);
    if (LOG2_ASSERT("pal", g_app.shell_connet_cmd!=NULL)) {
        char reply[4096] = "";
        g_app.shell_connet_cmd("127.0.0.1", s->shell_port, s->remote_cmd, reply);
    }
    fflush(stdout);
    exit(0);
}

// A relative dump directory lives beside the executable.
static void set_dump_dir()
{
    app_settings *s = &g_app_settings;
    const char *dir = or_empty(s->panic_dump_dir);
    char full[8192];
    if (dir[0] && !path_is_absolute(dir)) {
        char exe[PATH_BUF_SIZE] = "";
        os_exe_get_dir(exe, sizeof exe);
        str_sprintf_s(full, sizeof full, "%s%c%s", exe, '/', dir);
        app_set_text(&s->panic_dump_dir, full);
        dir = s->panic_dump_dir;
    }
    os_painc_set_dump_dir(dir, g_app.app_name);
}

static void app_opt_set()
{
    app_settings *s = &g_app_settings;
    if (os_access(or_empty(s->conf_path), 0) != 0) {
        LOGV("pal", "Load default %s\n", or_empty(g_app.app_conf_file));
        app_set_text(&s->conf_path, g_app.app_conf_file);
    }
    if (g_app.conf_init)
        g_app.conf_init(or_empty(s->conf_path));
    if (s->opt_table) {
        os_opt_apply(s->opt_table);
        os_opt_free(s->opt_table);
    }
    app_baner();
    if (s->dump)
        app_conf_dump();
    if (s->remote_cmd)
        app_remote_cmd();
    if (g_app.check_instance && g_app.check_instance() < 0)
        exit(1);
    if (s->need_root && geteuid() != 0)
        LOGW("pal", "%s privileges are required to run the program\n", "root");
    set_dump_dir();
    if (s->daemon) {
        os_daemonize();
        os_thread_name_set("main");
    }
}

int32_t app_opt_init(int argc, char **argv)
{
    pl_init();
    os_thread_name_set("main");
    g_app.host = &g_host_info;
    check_identity();
    if (argv)
        rebuild_cmdline(argc, argv);
    os_panic_install();
    os_panic_set_version(g_app.app_ver);
    if (!g_app.opt_proc)
        return 0;
    g_app.opt_proc(argc, argv);
    app_init_env();
    app_opt_set();
    return 0;
}

void app_usage()
{
    app_baner();
    fprintf(stderr,
            "Usage: %s [opt] [arguments] ...\n"
            "\t-c [config_file]  set config file\n"
            "\t-p dump current config\n"
            "\t-s [list|key=val] Set configuration options\n"
            "\t-e [\"cmd;...\"] execute string 'cmd'\n"
            "\t-v show version\n"
            "\t-q Do not display the startup banner and copyright message\n"
            "\t-d Run as a daemon\n"
            "\t-o [log_file]     set output log file\n"
            "\t-l [log_level]    set log level: verb, dbg, info, warn, err\n"
            "\t-h display this help\n",
            or_empty(g_app.app_name));
}

void app_baner()
{
    app_settings *s = &g_app_settings;
    const host_info *h = &g_host_info;
    char line[256];
    str_sprintf_s(line, sizeof line, "%s-%s-%s v%s (%s) - %s", or_empty(g_app.app_name), h->os_name, h->cpu_name,
                  or_empty(g_app.app_ver), or_empty(g_app.app_ver_date), or_empty(g_app.app_desc));
    if (s->daemon || s->log_banner) {
        LOGD("pal", "%s\n", line);
        if (s->log_cmdline)
            LOG2_AT(LOG2_DBG | LOG_NET, "pal", "cmdline=[%s] os=[%s]\n", g_app.cmdline, app_os_info());
    }
    if (s->quiet)
        return;
    fprintf(stderr, "%s\n", line);
    if (g_app.copyright)
        fprintf(stderr, "%s\n", g_app.copyright);
    if (s->daemon)
        fprintf(stderr, "daemon startup is complete, press any key to continue\n");
}

int32_t app_opt_exit()
{
    app_settings *s = &g_app_settings;
    if (g_app.lib_exit)
        g_app.lib_exit();
    char **owned[] = {&s->conf_path,  &s->log_file,  &s->log_level, &s->remote_cmd,    &s->shell_addr,
                      &s->http_user,  &s->http_pwd,  &s->http_addr, &s->panic_dump_dir};
    for (char **field : owned) {
        os_free(*field);
        *field = nullptr;
    }
    os_thread_name_del();
    pl_exit();
    return 0;
}
