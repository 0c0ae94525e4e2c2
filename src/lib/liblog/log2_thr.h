// Per-thread pieces of a log line that seldom change: the thread id and name,
// the process id and the local date and time of the current second. Each
// thread fills its own cache on first use; a forked child, whose process and
// thread ids differ, refills it, and the name piece is rebuilt when the
// thread-name registry holds another name for the thread. Only the log core
// (and the header of its syslog messages) uses this module.
#pragma once

#include <cstdint>
#include <cstring>

struct log2_thr {
    uint32_t gen;         // fork generation the ids were read in
    uint32_t tid;         // kernel thread id
    int32_t pid;
    uint32_t tid_len;
    uint32_t name_len;
    char tid_text[16];    // "[%u] "
    char base[72];        // the registered name the piece below was built from
    char name[112];       // "<registered name>_<tid>", or "<tid>" for an unnamed thread
    uint32_t file_len;
    char file_piece[136]; // "<pid> --- [<name>] ", the file prefix's part of this thread
};

// The calling thread's ids, refreshed in a forked child. Never null.
const log2_thr *log2_thr_get();
// The same with the name pieces brought up to date as well.
const log2_thr *log2_thr_named();
// Counts the forks this process went through (0 in the first process).
uint32_t log2_thr_fork_gen();

// Local date and time of the second sec as "YYYY-MM-DD HH:MM:SS" (19 bytes,
// terminated), cached per thread and recomputed when the second changes.
const char *log2_thr_stamp(int64_t sec);

// Bounded text builder for line pieces: appends what fits and keeps one byte
// for the terminator, which the owner writes when the text is complete.
struct log2_put {
    char *buf;
    uint32_t len;
    uint32_t cap;  // bytes of buf, terminator included
};

inline void log2_put_n(log2_put *p, const char *s, uint32_t n)
{
    uint32_t room = p->cap - 1 - p->len;
    if (n > room)
        n = room;
    memcpy(p->buf + p->len, s, n);
    p->len += n;
}
inline void log2_put_s(log2_put *p, const char *s) { log2_put_n(p, s, (uint32_t)strnlen(s, p->cap)); }
inline void log2_put_c(log2_put *p, char c)
{
    if (p->len + 1 < p->cap)
        p->buf[p->len++] = c;
}
inline void log2_put_term(log2_put *p) { p->buf[p->len] = 0; }  // writes the terminator
void log2_put_u(log2_put *p, uint64_t v, uint32_t min_digits);  // decimal, zero-padded to min_digits
