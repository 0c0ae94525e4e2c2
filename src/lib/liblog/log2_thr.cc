// Per-thread line pieces of the log core.
#include "liblog/log2_thr.h"

#include "libpal/os/os_thread.h"

#include <pthread.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstring>

namespace {

std::atomic<uint32_t> g_fork_gen{0};

void on_fork_child() { g_fork_gen.fetch_add(1, std::memory_order_relaxed); }

// Registered at start-up, not at the first line: a process may open its log
// file and fork (a daemon at a quiet level) before any line was composed, and
// its child must still see that the file's watcher thread stayed behind.
struct fork_watch {
    fork_watch() { pthread_atfork(nullptr, nullptr, on_fork_child); }
};
const fork_watch g_fork_watch;

void fill_ids(log2_thr *t)
{
    t->gen = g_fork_gen.load(std::memory_order_relaxed);
    t->tid = os_thread_id();
    t->pid = os_getpid();
    int n = snprintf(t->tid_text, sizeof t->tid_text, "[%u] ", t->tid);
    t->tid_len = n > 0 ? (uint32_t)n : 0;
    t->base[0] = 1;  // matches no registered name: the name piece is rebuilt
}

void fill_name(log2_thr *t, const char *base)
{
    size_t n = strnlen(base, sizeof t->base - 1);
    memcpy(t->base, base, n);
    t->base[n] = 0;
    os_thread_name_get(t->name, sizeof t->name);
    t->name_len = (uint32_t)strlen(t->name);
    int w = snprintf(t->file_piece, sizeof t->file_piece, "%d --- [%s] ", t->pid, t->name);
    t->file_len = w < 0 ? 0 : (uint32_t)w < sizeof t->file_piece ? (uint32_t)w : sizeof t->file_piece - 1;
}

struct stamp_cache {
    int64_t sec = -1;
    char text[80];
};

thread_local log2_thr t_thr{};

}  // namespace

const log2_thr *log2_thr_get()
{
    if (t_thr.gen != g_fork_gen.load(std::memory_order_relaxed) || t_thr.tid == 0)
        fill_ids(&t_thr);
    return &t_thr;
}

const log2_thr *log2_thr_named()
{
    log2_thr *t = const_cast<log2_thr *>(log2_thr_get());
    const char *base = os_thread_name_ref();
    if (strcmp(base, t->base) != 0)
        fill_name(t, base);
    return t;
}

uint32_t log2_thr_fork_gen() { return g_fork_gen.load(std::memory_order_relaxed); }

const char *log2_thr_stamp(int64_t sec)
{
    static thread_local stamp_cache c;
    if (c.sec != sec) {
        time_t s = (time_t)sec;
        struct tm tm;
        localtime_r(&s, &tm);
        snprintf(c.text, sizeof c.text, "%04d-%02d-%02d %02d:%02d:%02d", tm.tm_year + 1900, tm.tm_mon + 1,
                 tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec);
        c.sec = sec;
    }
    return c.text;
}

void log2_put_u(log2_put *p, uint64_t v, uint32_t min_digits)
{
    char tmp[24];
    uint32_t n = 0;
    do {
        tmp[sizeof tmp - 1 - n++] = (char)('0' + v % 10);
        v /= 10;
    } while (v || n < min_digits);
    log2_put_n(p, tmp + sizeof tmp - n, n);
}
