#include "libpal/tframe/app_frame.h"

#include <pthread.h>
#include <signal.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>

#include "liblog/log2.h"
#include "libpal/memory/os_mem.h"
#include "libpal/os/os_path.h"
#include "libpal/os/os_proc.h"
#include "libpal/os/os_stop_deadline.h"
#include "libpal/os/os_thread.h"
#include "libpal/os/os_time.h"
#include "libpal/string/str_path.h"
#include "libpal/string/str_safe.h"
#include "libpal/string/str_tool.h"
#include "libpal/tframe/app_shell_addr.h"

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

// Set once a daemon takes SIGHUP for itself (the signal thread then waits for
// it too); a foreground process keeps the default action.
static std::atomic<bool> g_sighup_taken{false};

static sigset_t waited_signals()
{
    sigset_t set = stop_signals();
    if (g_sighup_taken.load())
        sigaddset(&set, SIGHUP);
    return set;
}

// Called after the new session is made, before any thread starts: SIGHUP,
// ignored until now, is blocked in every thread and waited for by the
// signal thread. Its action must not stay "ignore", which would discard it.
static void take_sighup()
{
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGHUP);
    pthread_sigmask(SIG_BLOCK, &set, nullptr);
    signal(SIGHUP, SIG_DFL);
    g_sighup_taken.store(true);
}

static std::atomic<bool> g_stop_requested{false};
static std::atomic<bool> g_signal_closing{false};
static int32_t (*g_stop_proc)() = nullptr;
static os_thread *g_signal_thread = nullptr;

void app_stop_request() { g_stop_requested.store(true); }

// Once a signal arrived, the signals are unblocked here with their default
// action, so a second one ends the process at once, even while the stop hangs.
static void let_next_signal_kill()
{
    sigset_t set = stop_signals();
    pthread_sigmask(SIG_UNBLOCK, &set, nullptr);
}

// A signal ends the process from here, whatever the main thread is doing (it
// may be blocked writing to a full pipe); a requested stop leaves the end to
// the main thread, and this thread waits on until it is closed.
static int32_t signal_thread(void *)
{
    sigset_t set = waited_signals();
    struct timespec tick = {0, 50 * 1000 * 1000};
    while (!g_signal_closing.load()) {
        int signo = sigtimedwait(&set, nullptr, &tick);
        if (signo == SIGHUP && g_app.sig_handler)
            g_app.sig_handler(signo);
        if (signo == SIGINT || signo == SIGTERM) {
            let_next_signal_kill();
            if (g_app.sig_handler)
                g_app.sig_handler(signo);
            app_exit_now(0);
        }
        if (g_stop_requested.exchange(false) && g_stop_proc)
            g_stop_proc();
    }
    return 0;
}

int32_t app_signal_thread_start(int32_t (*stop_proc)())
{
    g_stop_proc = stop_proc;
    g_signal_thread = os_thread_init("signal", signal_thread, nullptr, 0);
    return g_signal_thread ? 0 : -1;
}

void app_signal_thread_exit()
{
    if (!g_signal_thread)
        return;
    g_signal_closing.store(true);
    os_thread_wait_kill_exit(g_signal_thread, 1000, nullptr);
    g_signal_thread = nullptr;
}

// ---- the stop's deadline

namespace {

// The stop still running this long after its deadline ends the process.
constexpr std::chrono::milliseconds k_stop_grace{500};

struct stop_watch {
    std::mutex lock;
    std::condition_variable over_cv;
    bool over = false;  // the stop has finished
    os_thread *thread = nullptr;
};

stop_watch g_watch;

int32_t stop_watch_thread(void *)
{
    std::unique_lock<std::mutex> g(g_watch.lock);
    auto limit = std::chrono::milliseconds(OS_STOP_BUDGET_MS) + k_stop_grace;
    if (!g_watch.over_cv.wait_for(g, limit, [] { return g_watch.over; }))
        app_exit_now(0);
    return 0;
}

}  // namespace

void app_stop_watch_begin()
{
    os_stop_deadline_begin();
    {
        std::lock_guard<std::mutex> g(g_watch.lock);
        g_watch.over = false;
    }
    g_watch.thread = os_thread_init("stop_watch", stop_watch_thread, nullptr, 0);
}

void app_stop_watch_end()
{
    {
        std::lock_guard<std::mutex> g(g_watch.lock);
        g_watch.over = true;
    }
    g_watch.over_cv.notify_all();
    if (g_watch.thread)
        os_thread_wait_kill_exit(g_watch.thread, 1000, nullptr);
    g_watch.thread = nullptr;
    os_stop_deadline_end();
}

// The system call itself: a sanitizer runtime's _exit flushes the standard
// streams first, and would block on the lock of the one the main thread is
// blocked writing to.
void app_exit_now(int status)
{
    syscall(SYS_exit_group, status);
    _exit(status);
}

void app_exit_written(FILE *stream)
{
    if (fflush(stream) == 0 && !ferror(stream))
        exit(0);
    LOG2_AT(LOG2_ERR | LOG_ERRNO, "pal", "%s: write failed error: ", stream == stdout ? "stdout" : "stderr");
    exit(1);
}

// An existing configuration file that does not load ends the start: running
// on defaults the operator did not ask for would report a failure as success.
static void check_conf_or_end(const char *path)
{
    if (g_app.conf_check && g_app.conf_check(path) < 0)
        exit(1);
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

    log2_ioctl(nullptr, LOG2_IOC_LEVEL_NAME, (void *)"info", 0);
    log2_ioctl(nullptr, LOG2_IOC_FLAGS_TEXT, (void *)"time|tid|func", 0);

    if (!s->conf_path && LOG2_ASSERT("pal", g_app.app_conf_file!=NULL)) {
        char path[PATH_BUF_SIZE * 2];
        str_sprintf_s(path, sizeof path, "%s%c%s", dir, '/', g_app.app_conf_file);
        app_set_text(&s->conf_path, path);
    }
    check_conf_or_end(or_empty(s->conf_path));
    // The log file may be a running instance's: nothing opens, truncates or
    // writes it before this start is known to be a start (the one-shot
    // requests and the instance check passed); its lines wait in a buffer.
    log2_file_hold(nullptr, 1);
    log2_net_hold(1);
    if (g_app.log_init)
        g_app.log_init(s->conf_path, nullptr);
    if (s->log_file) {
        log2_ioctl(nullptr, LOG2_IOC_FILE, s->log_file, 0);
        log2_ioctl(nullptr, LOG2_IOC_FILE_ON, (void *)(intptr_t)1, 0);
    }
    if (s->log_level)
        log2_ioctl(nullptr, LOG2_IOC_LEVEL_NAME, s->log_level, 0);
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
    app_exit_written(stdout);
}

// Without a remote command client in the build, -e cannot do what it was
// asked: it says so and fails instead of reporting success. Likewise a
// client that could not reach the running instance, or lost it midway, ends
// with status 1, so that scripts see the failure.
static void app_remote_cmd()
{
    app_settings *s = &g_app_settings;
    log2_ioctl(nullptr, LOG2_IOC_LEVEL_NAME, (void *)"info", 0);
    if (!g_app.shell_connet_cmd) {
        LOGE("pal", "-e is not available: this build has no remote command client\n");
        exit(1);
    }
    char reply[4096] = "";
    char host_buf[512];
    const char *host = app_shell_connect_host(s->shell_addr, host_buf, sizeof host_buf);
    int32_t r = g_app.shell_connet_cmd(host, s->shell_port, s->remote_cmd, reply);
    fflush(stdout);
    exit(r < 0 ? 1 : 0);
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
        check_conf_or_end(or_empty(s->conf_path));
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
        // The first process ends inside, once the daemon reported its start.
        if (os_daemonize(s->quiet ? nullptr : "daemon startup is complete", APP_DAEMON_REPORT_MS) != 0)
            exit(1);
        os_thread_name_set("main");
        take_sighup();
    }
    // Opened by the process that stays, so that no output's thread or socket
    // runs across the fork.
    log2_file_hold(nullptr, 0);
    log2_net_hold(0);
}

void app_daemon_report(const char *reason) { os_daemon_report(reason); }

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
            "\t-h display this help\n"
            "Relative paths given with -c and -o are taken from the current directory,\n"
            "paths inside the configuration file from the executable's directory.\n",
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
}

int32_t app_opt_exit()
{
    app_settings *s = &g_app_settings;
    if (g_app.lib_exit)
        g_app.lib_exit();
    char **owned[] = {&s->conf_path,  &s->log_file,  &s->log_level, &s->remote_cmd,    &s->shell_addr,
                      &s->http_user,  &s->http_pwd,  &s->http_addr, &s->panic_dump_dir,
                      &s->shell_allow_users, &s->console_allow_users, &s->http_server_names};
    for (char **field : owned) {
        os_free(*field);
        *field = nullptr;
    }
    os_thread_name_del();
    pl_exit();
    return 0;
}
