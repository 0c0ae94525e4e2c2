// Per-thread line pieces of the log core.
#include "liblog/log2_thr.h"

#include <pthread.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstring>

namespace {

std::atomic<uint32_t> g_gen{1};
std::atomic<uint32_t> g_fork_gen{0};

void on_fork_child()
{
    g_fork_gen.fetch_add(1, std::memory_order_relaxed);
    g_gen.fetch_add(1, std::memory_order_relaxed);
}

// Registered once, before the first cache is filled.
struct fork_watch {
    fork_watch() { pthread_atfork(nullptr, nullptr, on_fork_child); }
};

void fill_name(log2_thr *t)
{
    // Same shape as the registry's answer for an unnamed thread.
    int n = snprintf(t->name, sizeof t->name, "%u", t->tid);
    t->name_len = n > 0 ? (uint32_t)n : 0;
}

void fill(log2_thr *t)
{
    static fork_watch watch;
    (void)watch;
    t->gen = g_gen.load(std::memory_order_relaxed);
    t->tid = (uint32_t)syscall(SYS_gettid);
    t->pid = (int32_t)getpid();
    int n = snprintf(t->tid_text, sizeof t->tid_text, "[%u] ", t->tid);
    t->tid_len = n > 0 ? (uint32_t)n : 0;
    fill_name(t);
}

struct stamp_cache {
    int64_t sec = -1;
    char text[80];
};

}  // namespace

const log2_thr *log2_thr_get()
{
    static thread_local log2_thr t{};
    if (t.gen != g_gen.load(std::memory_order_relaxed))
        fill(&t);
    return &t;
}

void log2_thr_reset() { g_gen.fetch_add(1, std::memory_order_relaxed); }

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

void log2_put_s(log2_put *p, const char *s) { log2_put_n(p, s, (uint32_t)strnlen(s, p->cap)); }

void log2_put_c(log2_put *p, char c) { log2_put_n(p, &c, 1); }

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

void log2_put_term(log2_put *p) { p->buf[p->len] = 0; }
