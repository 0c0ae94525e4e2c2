// Crash handler. Everything the handler does after the log call is
// async-signal-safe; the log call itself is guarded by the watchdog alarm and
// by the re-entry check (a fault inside the handler on the same thread goes
// straight to the raw report).
#include "libpal/os/os_panic.h"

#include <signal.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <mutex>

#include "liblog/log2.h"
#include "libpal/os/os_path.h"
#include "libpal/os/os_proc.h"
#include "libpal/string/str_safe.h"

static constexpr int k_fatal_signals[] = {SIGILL, SIGABRT, SIGBUS, SIGFPE, SIGSEGV};
static constexpr uint32_t k_dump_dir_size = 4096;
static constexpr unsigned k_watchdog_sec = 3;
static constexpr size_t k_alt_stack_size = 128 * 1024;
static constexpr int k_crash_status = 254;

static std::atomic<os_panic_proc> g_panic_proc{nullptr};
static std::atomic<bool> g_core_dump{false};
static char g_dump_dir[k_dump_dir_size];

// The signal being handled (0: none yet) and the thread handling it.
static std::atomic<int> g_crash_signo{0};
static std::atomic<long> g_crash_tid{0};
// The log file, once the handler could ask for it: the raw report goes there too.
static std::atomic<int> g_crash_log_fd{-1};
// The recent log history; static because only the first crashing thread runs on.
static char g_crash_history[2048];

// --- async-signal-safe output -----------------------------------------------

// Small text builder over a stack buffer; never allocates, always terminated.
struct raw_line {
    char text[512];
    size_t len = 0;
    void put(const char *s)
    {
        while (s && *s && len + 1 < sizeof text)
            text[len++] = *s++;
        text[len] = 0;
    }
    void put_num(int v)
    {
        char digits[16];
        int n = 0;
        unsigned u = v < 0 ? 0u - (unsigned)v : (unsigned)v;
        do {
            digits[n++] = (char)('0' + u % 10);
            u /= 10;
        } while (u && n < (int)sizeof digits);
        if (v < 0)
            put("-");
        while (n > 0 && len + 1 < sizeof text)
            text[len++] = digits[--n];
        text[len] = 0;
    }
};

// "SIGSEGV" for 11; the abbreviation table needs no allocation or locale.
static void put_signal_name(raw_line &l, int signo)
{
    const char *abbrev = sigabbrev_np(signo);
    if (!abbrev) {
        l.put("unknown");
        return;
    }
    l.put("SIG");
    l.put(abbrev);
}

// The frame hands the version down at start-up; the crash path only reads it.
static std::atomic<const char *> g_app_version{""};

static const char *app_version() { return g_app_version.load(std::memory_order_relaxed); }

static void write_all_raw(int fd, const char *p, size_t n)
{
    while (n > 0) {
        ssize_t w = write(fd, p, n);
        if (w < 0 && errno == EINTR)
            continue;
        if (w <= 0)
            return;
        p += w;
        n -= (size_t)w;
    }
}

// The fallback trace when the log call could not be used.
static void raw_report(int signo)
{
    raw_line l;
    l.put("signo=");
    l.put_num(signo);
    l.put(" [");
    put_signal_name(l, signo);
    l.put("]\nappver: ");
    l.put(app_version());
    l.put("\n");
    write_all_raw(STDERR_FILENO, l.text, l.len);
    int log_fd = g_crash_log_fd.load();
    if (log_fd > STDERR_FILENO)
        write_all_raw(log_fd, l.text, l.len);
}

// --- ending the process -------------------------------------------------------

// Without core files: status 254 (no exit handlers in a crashed process).
// With them: the default action of the signal, whoever sent it, so that the
// system writes the core file instead of the process running on.
// Installs handler for signo and lets signo through in this thread.
static void set_action_unblocked(int signo, void (*handler)(int), int flags)
{
    struct sigaction sa = {};
    sa.sa_handler = handler;
    sa.sa_flags = flags;
    sigemptyset(&sa.sa_mask);
    sigaction(signo, &sa, nullptr);
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, signo);
    sigprocmask(SIG_UNBLOCK, &set, nullptr);
}

[[noreturn]] static void finish(int signo)
{
    if (g_core_dump.load()) {
        set_action_unblocked(signo, SIG_DFL, 0);
        raise(signo);
    }
    _exit(k_crash_status);
}

static void watchdog_handler(int)
{
    int signo = g_crash_signo.load();
    raw_report(signo);
    finish(signo);
}

static void arm_watchdog()
{
    set_action_unblocked(SIGALRM, watchdog_handler, SA_ONSTACK);
    alarm(k_watchdog_sec);
}

// --- the handler --------------------------------------------------------------

// Each step below may block for good when the crash left the log's lock
// taken; the watchdog then ends the process.
static void log_crash(int signo)
{
    g_crash_log_fd.store(log2_get_file_fd(nullptr));
    if (log2_get_history(nullptr, g_crash_history, sizeof g_crash_history) > 0)
        LOG2_AT(LOG2_CRIT | LOG_NOEXIT | LOG_BSV_ONLY, "pal", "[%s]", g_crash_history);
    raw_line name;
    put_signal_name(name, signo);
    LOG2_AT(LOG2_CRIT | LOG_NOEXIT | LOG_NET, "pal", "signo=%d [%s]\n", signo, name.text);
    LOG2_AT(LOG2_CRIT | LOG_NOEXIT, "pal", "appver: %s\n", app_version());
}

static void make_dump_dir()
{
    if (g_dump_dir[0] && os_mkdir_p(g_dump_dir) != 0)
        LOG2_AT(LOG2_DBG | LOG_ERRNO, "pal", "mkdir [%s] error:", g_dump_dir);
}

void panic_handler(int signo)
{
    long tid = syscall(SYS_gettid);
    int idle = 0;
    if (!g_crash_signo.compare_exchange_strong(idle, signo)) {
        // A fault inside the handler: the log or the allocator is unusable.
        if (g_crash_tid.load() == tid) {
            raw_report(g_crash_signo.load());
            finish(g_crash_signo.load());
        }
        // Another thread is already reporting a crash and ends the process.
        for (;;)
            pause();
    }
    g_crash_tid.store(tid);
    arm_watchdog();
    log_crash(signo);
    if (os_panic_proc proc = g_panic_proc.load())
        proc();
    if (g_core_dump.load())
        make_dump_dir();
    finish(signo);
}

// --- installation -------------------------------------------------------------

namespace {
// Stacks of ended threads wait here for the next threads: unmapping one as
// each thread ends would make every short-lived thread (one per web request)
// flush the TLBs of all CPUs the process runs on.
constexpr int k_alt_spare_max = 64;
std::mutex g_alt_lock;
void *g_alt_spare[k_alt_spare_max];
int g_alt_spares = 0;

void *alt_stack_take()
{
    {
        std::lock_guard<std::mutex> hold(g_alt_lock);
        if (g_alt_spares > 0)
            return g_alt_spare[--g_alt_spares];
    }
    void *base = mmap(nullptr, k_alt_stack_size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    return base == MAP_FAILED ? nullptr : base;
}

void alt_stack_give(void *base)
{
    {
        std::lock_guard<std::mutex> hold(g_alt_lock);
        if (g_alt_spares < k_alt_spare_max) {
            g_alt_spare[g_alt_spares++] = base;
            return;
        }
    }
    munmap(base, k_alt_stack_size);
}

// The calling thread's alternate signal stack; switched off and given back
// when the thread ends.
struct alt_stack {
    void *base = nullptr;
    ~alt_stack()
    {
        if (!base)
            return;
        stack_t off = {};
        off.ss_flags = SS_DISABLE;
        sigaltstack(&off, nullptr);
        alt_stack_give(base);
    }
};
thread_local alt_stack t_alt_stack;
}  // namespace

int32_t os_panic_thread_init()
{
    if (t_alt_stack.base)
        return 0;
    void *base = alt_stack_take();
    if (!base)
        return -1;
    stack_t st = {};
    st.ss_sp = base;
    st.ss_size = k_alt_stack_size;
    if (sigaltstack(&st, nullptr) != 0) {
        alt_stack_give(base);
        return -1;
    }
    t_alt_stack.base = base;
    return 0;
}

void os_panic_install()
{
    if (os_panic_thread_init() != 0)
        LOG2_AT(LOG2_WARN | LOG_ERRNO, "pal", "sigaltstack error: ");
    struct sigaction sa = {};
    sa.sa_handler = panic_handler;
    // SA_NODEFER lets a fault inside the handler re-enter it, where the
    // re-entry check turns it into the raw report instead of a silent kill.
    sa.sa_flags = SA_ONSTACK | SA_NODEFER;
    sigemptyset(&sa.sa_mask);
    for (int signo : k_fatal_signals)
        sigaction(signo, &sa, nullptr);
}

int32_t os_panic_init_core_dump()
{
    struct rlimit rl = {RLIM_INFINITY, RLIM_INFINITY};
    if (setrlimit(RLIMIT_CORE, &rl) != 0) {
        LOG2_AT(LOG2_ERR | LOG_ERRNO, "pal", "setrlimit error: ");
        return -1;
    }
    g_core_dump.store(true);
    return 0;
}

int32_t os_painc_set_dump_dir(const char *dir, const char *app_name)
{
    LOGV("pal", "[%s][%s]==>\n", dir ? dir : "", app_name ? app_name : "");
    if (!os_is_root())
        return -1;
    if (dir && dir[0]) {
        str_safecopy_trunc(g_dump_dir, sizeof g_dump_dir, dir);
        os_panic_init_core_dump();
    }
    return 0;
}

void os_panic_set_callback(os_panic_proc proc) { g_panic_proc.store(proc); }

void os_panic_set_version(const char *version) { g_app_version.store(version ? version : ""); }
