#include "libdbg/debug_metric.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>

#include "libdbg/debug_http.h"
#include "libdbg/debug_shell_srv.h"
#include "liblog/log2.h"
#include "liblog/log2_stat.h"
#include "libpal/env/pl_env.h"
#include "libpal/memory/os_mem.h"
#include "libpal/metric/metric.h"
#include "libpal/os/os_time.h"
#include "libpal/string/str_buf.h"
#include "libpal/tframe/app_frame.h"
#include "libpwd/libpwd.h"

namespace {

// The console's registered paths: their own duration series; any other path
// shares "other", so a scan of random paths adds no series.
const char *const k_paths[] = {"/", "/cmd", "/log", "/config", "/update", "/metrics", "/favicon.ico", "/filter"};
constexpr uint32_t k_path_count = sizeof k_paths / sizeof k_paths[0];
const char *const k_classes[] = {"other", "1xx", "2xx", "3xx", "4xx", "5xx"};
// From a millisecond to ten seconds: a console request is quick, a slow one
// (a blocking command, a stalled client) is what an alert looks for.
const double k_duration_bounds[] = {0.001, 0.0025, 0.005, 0.01, 0.025, 0.05, 0.1, 0.25, 0.5, 1, 2.5, 5, 10};

struct handles {
    metric *cpu, *rss, *vsize, *open_fds, *max_fds, *start_time, *threads;
    metric *mem_blocks, *mem_bytes, *shell_sessions, *web_pages;
    metric *in_flight, *login_failures, *blocked, *refused_tokens, *refused_origins, *shell_refused;
    metric *requests[6];
    metric *duration[k_path_count + 1];  // the last one: "other"
};

handles g_h;
std::atomic<bool> g_ready{false};
std::atomic<int32_t (*)()> g_shell_proc{nullptr}, g_pages_proc{nullptr}, g_flight_proc{nullptr};

// ---- process figures ---------------------------------------------------------

struct proc_figures {
    double cpu_seconds = 0;
    double rss_bytes = 0, vsize_bytes = 0;
    int64_t threads = 0, open_fds = 0, max_fds = 0;
};

double cpu_seconds()
{
    rusage ru{};
    if (getrusage(RUSAGE_SELF, &ru) != 0)
        return 0;
    return (double)(ru.ru_utime.tv_sec + ru.ru_stime.tv_sec) + (ru.ru_utime.tv_usec + ru.ru_stime.tv_usec) / 1e6;
}

// The fields of /proc/self/stat from the state (field 3) on, after the
// command name (field 2), which may hold blanks and parentheses: they count
// from its last ')'. Fields [3, 3 + count) into out; false when one is missing.
bool stat_fields(const char *line, long long *out, int count)
{
    const char *p = strrchr(line, ')');
    if (!p)
        return false;
    p++;
    for (int i = 0; i < count; i++) {
        while (*p == ' ')
            p++;
        const char *start = p;
        while (*p && *p != ' ')
            p++;
        if (p == start)
            return false;
        // The state is a letter; every other field is a number.
        out[i] = i == 0 ? 0 : strtoll(start, nullptr, 10);
    }
    return true;
}

// Threads, virtual size and resident pages from /proc/self/stat (fields 20,
// 23 and 24); they stay 0 where the file does not exist. Plain system
// calls: no stream buffer is allocated for one short read.
void read_proc_stat(proc_figures *p)
{
    int fd = open("/proc/self/stat", O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return;
    char line[1024];
    ssize_t n = read(fd, line, sizeof line - 1);
    close(fd);
    if (n <= 0)
        return;
    line[n] = 0;
    long long f[24 - 3 + 1];
    if (!stat_fields(line, f, 24 - 3 + 1))
        return;
    p->threads = f[20 - 3];
    p->vsize_bytes = (double)f[23 - 3];
    p->rss_bytes = (double)f[24 - 3] * (double)sysconf(_SC_PAGESIZE);
}

// The kernel gives the count as the size of /proc/self/fd (Linux 6.2 on),
// one stat instead of a listing that grows with the descriptors; older
// kernels give 0 there, and the directory is listed.
int64_t count_open_fds()
{
    struct stat st {};
    if (stat("/proc/self/fd", &st) == 0 && st.st_size > 0)
        return (int64_t)st.st_size;
    DIR *d = opendir("/proc/self/fd");
    if (!d)
        return 0;
    int64_t n = 0;
    while (dirent *e = readdir(d))
        n += e->d_name[0] != '.';
    closedir(d);
    return n - 1;  // the directory's own descriptor
}

proc_figures read_figures()
{
    proc_figures p;
    p.cpu_seconds = cpu_seconds();
    read_proc_stat(&p);
    p.open_fds = count_open_fds();
    rlimit lim{};
    if (getrlimit(RLIMIT_NOFILE, &lim) == 0)
        p.max_fds = lim.rlim_cur == RLIM_INFINITY ? -1 : (int64_t)lim.rlim_cur;
    return p;
}

int32_t call_count(int32_t (*proc)()) { return proc ? proc() : 0; }

// The kernel's figures are read at most once per interval: each reading
// walks the process's threads, and a burst of scrapes gets no figure newer
// than that from reading again. The scrape that finds the interval over
// takes the reading; the others keep the figures the last one set.
constexpr int64_t k_proc_interval_ms = 10;
std::atomic<int64_t> g_proc_due{INT64_MIN};

void collect_process()
{
    int64_t now = os_mono_ms(), due = g_proc_due.load(std::memory_order_relaxed);
    if (now < due || !g_proc_due.compare_exchange_strong(due, now + k_proc_interval_ms))
        return;
    proc_figures p = read_figures();
    metric_set(g_h.cpu, p.cpu_seconds);
    metric_set(g_h.rss, p.rss_bytes);
    metric_set(g_h.vsize, p.vsize_bytes);
    metric_set(g_h.open_fds, (double)p.open_fds);
    metric_set(g_h.max_fds, (double)p.max_fds);
    metric_set(g_h.threads, (double)p.threads);
}

void collect(void *)
{
    collect_process();
    mem_stats mem{};
    os_mem_stats_get(&mem);
    metric_set(g_h.mem_blocks, (double)mem.malloc_count);
    metric_set(g_h.mem_bytes, (double)mem.malloc_bytes);
    metric_set(g_h.shell_sessions, call_count(g_shell_proc.load()));
    metric_set(g_h.web_pages, call_count(g_pages_proc.load()));
    metric_set(g_h.in_flight, call_count(g_flight_proc.load()));
    metric_set(g_h.blocked, libpwd_blocked_count());
}

// ---- registration -------------------------------------------------------------

metric *labelled(metric_type type, const char *name, const char *help, const char *label, const char *value)
{
    metric_desc d = {type, name, help, label, nullptr, 0};
    return metric_series(metric_register(&d), &value, 1);
}

void register_process()
{
    g_h.cpu = metric_counter_new("process_cpu_seconds_total", "User and system CPU time spent in seconds.");
    g_h.open_fds = metric_gauge_new("process_open_fds", "Number of open file descriptors.");
    g_h.max_fds = metric_gauge_new("process_max_fds", "Maximum number of open file descriptors.");
    g_h.vsize = metric_gauge_new("process_virtual_memory_bytes", "Virtual memory size in bytes.");
    g_h.rss = metric_gauge_new("process_resident_memory_bytes", "Resident memory size in bytes.");
    g_h.start_time =
        metric_gauge_new("process_start_time_seconds", "Start time of the process since the epoch in seconds.");
    metric_set(g_h.start_time, (double)g_host_info.start_ms / 1000.0);
    g_h.threads = metric_gauge_new("vexa_threads", "Threads of the process.");
    metric_set(labelled(METRIC_GAUGE, "vexa_build_info", "The running version; the value is always 1.", "version",
                        g_app.app_ver ? g_app.app_ver : ""),
               1);
    g_h.mem_blocks = metric_gauge_new("vexa_memory_blocks", "Tracked heap blocks allocated now.");
    g_h.mem_bytes = metric_gauge_new("vexa_memory_bytes", "Bytes of the tracked heap blocks allocated now.");
    g_h.shell_sessions = metric_gauge_new("vexa_shell_sessions", "Open remote shell sessions.");
    g_h.shell_refused = metric_counter_new("vexa_shell_sessions_refused_total",
                                           "Remote shell connections refused (the session cap, a user not allowed).");
}

void register_console()
{
    g_h.web_pages = metric_gauge_new("vexa_web_sessions", "Web console pages with a log reader of their own.");
    metric_desc req = {METRIC_COUNTER, "vexa_http_requests_total", "Web console requests answered, by status class.",
                       "class", nullptr, 0};
    metric_family *f = metric_register(&req);
    for (uint32_t i = 0; i < 6; i++)
        g_h.requests[i] = metric_series(f, &k_classes[i], 1);
    g_h.in_flight = metric_gauge_new("vexa_http_requests_in_flight", "Web console requests being served now.");
    metric_desc dur = {METRIC_HISTOGRAM, "vexa_http_request_duration_seconds",
                       "Time from a request's start to the end of its reply, by path.", "path", k_duration_bounds,
                       sizeof k_duration_bounds / sizeof k_duration_bounds[0]};
    f = metric_register(&dur);
    for (uint32_t i = 0; i < k_path_count; i++)
        g_h.duration[i] = metric_series(f, &k_paths[i], 1);
    const char *other = "other";
    g_h.duration[k_path_count] = metric_series(f, &other, 1);
    g_h.login_failures = metric_counter_new("vexa_login_failures_total", "Web console logins refused.");
    g_h.blocked = metric_gauge_new("vexa_login_blocked_addresses", "Client addresses refused now after failed logins.");
    g_h.refused_tokens = metric_counter_new("vexa_http_refused_tokens_total",
                                            "Web console requests refused for a missing or wrong page token.");
    g_h.refused_origins = metric_counter_new("vexa_http_refused_origins_total",
                                             "Web console requests refused for a foreign origin or host.");
}

std::mutex g_init_lock;

metric *duration_of(const char *path)
{
    for (uint32_t i = 0; path && i < k_path_count; i++)
        if (strcmp(path, k_paths[i]) == 0)
            return g_h.duration[i];
    return g_h.duration[k_path_count];
}

uint32_t class_of(const char *status)
{
    int32_t cls = status && status[0] ? status[0] - '0' : 0;
    return cls >= 1 && cls <= 5 ? (uint32_t)cls : 0;
}

// Handles are read only once the init has made them all.
bool ready() { return g_ready.load(std::memory_order_acquire); }

void status_server(str_buf *b, const char *key, const char *address, const char *fallback, uint32_t port)
{
    if (port == 0)
        str_buf_printf(b, "%s=off\n", key);
    else
        str_buf_printf(b, "%s=%s port %u\n", key, address && *address ? address : fallback, port);
}

}  // namespace

void debug_metric_init()
{
    std::lock_guard<std::mutex> hold(g_init_lock);
    if (g_ready.load())
        return;
    register_process();
    register_console();
    log2_stat_init();
    collect_process();  // the first scrape, and those beside it, find figures
    metric_collect_add(collect, nullptr);
    g_ready.store(true, std::memory_order_release);
}

void debug_metric_set_count_procs(int32_t (*shell_sessions)(), int32_t (*web_pages)())
{
    g_shell_proc.store(shell_sessions);
    g_pages_proc.store(web_pages);
}

void debug_metric_set_in_flight_proc(int32_t (*in_flight)()) { g_flight_proc.store(in_flight); }

void debug_metric_request_end(const char *path, const char *status, double seconds)
{
    if (!ready())
        return;
    metric_inc(g_h.requests[class_of(status)]);
    metric_observe(duration_of(path), seconds);
}

void debug_metric_login_failed()
{
    if (ready())
        metric_inc(g_h.login_failures);
}

void debug_metric_refused_token()
{
    if (ready())
        metric_inc(g_h.refused_tokens);
}

void debug_metric_refused_origin()
{
    if (ready())
        metric_inc(g_h.refused_origins);
}

void debug_metric_shell_refused()
{
    if (ready())
        metric_inc(g_h.shell_refused);
}

char *debug_metric_status()
{
    str_buf *b = str_buf_new();
    if (!b)
        return nullptr;
    proc_figures p = read_figures();
    int64_t now_ms = os_get_ms();
    char started[64] = "";
    time_t start = (time_t)g_host_info.start_sec;
    tm lt{};
    if (localtime_r(&start, &lt))
        strftime(started, sizeof started, "%Y-%m-%d %H:%M:%S %z", &lt);
    str_buf_printf(b, "version=%s\nhost=%s\npid=%d\n", g_app.app_ver ? g_app.app_ver : "", g_host_info.host_name,
                   (int)getpid());
    str_buf_printf(b, "uptime_s=%lld\nstarted=%s\n", (long long)((now_ms - (int64_t)g_host_info.start_ms) / 1000),
                   started);
    const app_settings *s = &g_app_settings;
    // Without an address the web console listens everywhere once a login is set.
    bool login = (s->http_user && *s->http_user) || (s->http_pwd && *s->http_pwd);
    status_server(b, "shell_server", s->shell_addr, "127.0.0.1;::1", debug_shell_server_port());
    status_server(b, "http_server", s->http_addr, login ? "*" : "127.0.0.1;::1", debug_http_server_port());
    str_buf_printf(b, "cpu_seconds=%.2f\nresident_bytes=%.0f\nvirtual_bytes=%.0f\n", p.cpu_seconds, p.rss_bytes,
                   p.vsize_bytes);
    str_buf_printf(b, "open_fds=%lld\nmax_fds=%lld\nthreads=%lld\n", (long long)p.open_fds, (long long)p.max_fds,
                   (long long)p.threads);
    str_buf_printf(b, "shell_sessions=%d\nweb_pages=%d\n", call_count(g_shell_proc.load()),
                   call_count(g_pages_proc.load()));
    if (ready())
        for (uint32_t i = 0; i < 6; i++)
            str_buf_printf(b, "http_requests_%s=%.0f\n", k_classes[i], metric_value(g_h.requests[i]));
    return str_buf_take_str(b);
}
