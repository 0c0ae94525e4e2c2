// Log core: contexts, the log call, the output fan-out and the controls.
//
// The filtered-out call costs one relaxed load of the context's gate (the
// level, or the highest level while a hook is set) and a compare. A wanted
// message is composed without the lock on the caller's stack: the prefix,
// the short text (function piece onward) and the message are one contiguous
// text, so the three need no copies; the file line is composed beside it.
// Only the outputs run under the lock; the slow steps, the file's write and
// the syslog send, run after it under each output's own guard, their texts
// composed before it.
// The out-of-line log2_print is defined here.
#define LOG2_OUT_OF_LINE
#include "liblog/log2.h"

#include <errno.h>
#include <pthread.h>
#include <sys/uio.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>

#include "liblog/log2_file.h"
#include "liblog/log2_fmt.h"
#include "liblog/log2_hist.h"
#include "liblog/log2_lock.h"
#include "liblog/log2_sink.h"
#include "liblog/log2_stat.h"
#include "liblog/log2_thr.h"
#include "liblog/log2_trace.h"
#include "libpal/comm/verr.h"
#include "libpal/memory/os_mem.h"
#include "libpal/os/os_path.h"
#include "libpal/os/os_thread.h"

// Fields read on every call share one cache line; the lock and what it
// guards start on the next, so that taking the lock does not evict them
// from the other cores.
struct log2_ctx {
    std::atomic<uint32_t> flags{0x27};
    std::atomic<int32_t> level{7};
    std::atomic<int32_t> gate{7};  // level, or INT32_MAX while a hook is set (see gate_of)
    std::atomic<uint8_t> term_on{1};
    std::atomic<uint8_t> file_on{0};
    std::atomic<uint8_t> syslog_on{0};
    std::atomic<log2_cb_proc> info_cb{nullptr};
    std::atomic<log2_cb_proc> warn_cb{nullptr};
    std::atomic<log2_hook_proc> hook{nullptr};
    alignas(64) log2_lock lock;  // held while the outputs run
    log2_hist hist{};
    log2_file file{};
    log2_syslog syslog{};
    log2_ctx *self = nullptr;
    log2_bsvnet bsvnet{};
    log2_ctx *next_live = nullptr;  // list of the separate contexts, for the fork handlers
};

namespace {

constexpr uint32_t K = LOG2_LINE_SIZE;

// The process-wide default context: constant-initialised, so it exists before
// any code runs and has no destructor to race with threads at exit.
constinit log2_ctx g_default;
std::atomic<uint8_t> g_default_state{0};  // 0/1 implicit, 2 adopted by log2_ctx_claim
std::atomic<bool> g_default_exited{false};

log2_ctx *resolve(log2_ctx *ctx) { return ctx ? ctx : &g_default; }

// Cancellation is held off while the log core runs, so that a cancelled
// thread never leaves one of its locks held.
class no_cancel {
public:
    no_cancel() { pthread_setcancelstate(PTHREAD_CANCEL_DISABLE, &old_); }
    ~no_cancel() { pthread_setcancelstate(old_, nullptr); }
    no_cancel(const no_cancel &) = delete;
    no_cancel &operator=(const no_cancel &) = delete;
    bool was_enabled() const { return old_ == PTHREAD_CANCEL_ENABLE; }

private:
    int old_ = PTHREAD_CANCEL_ENABLE;
};

// Calls on the default context are counted, on counters spread over cache
// lines by thread, so that its end waits for the calls under way; lines
// arriving meanwhile are dropped, and later ones find the context reset to
// the terminal alone.
constexpr uint32_t k_call_slots = 16;
struct alignas(64) call_slot {
    std::atomic<uint32_t> n{0};
};
call_slot g_calls[k_call_slots];
constexpr uint8_t k_open = 0, k_closing = 1, k_closed = 2;
std::atomic<uint8_t> g_phase{k_open};

class call_scope {
public:
    explicit call_scope(log2_ctx *c)
    {
        if (c != &g_default)
            return;
        slot_ = &g_calls[log2_thr_get()->tid % k_call_slots].n;
        // Both sequentially consistent: the end stores the phase, then reads the counters.
        slot_->fetch_add(1, std::memory_order_seq_cst);
        phase_ = g_phase.load(std::memory_order_seq_cst);
    }
    ~call_scope()
    {
        if (slot_)
            slot_->fetch_sub(1, std::memory_order_release);
    }
    call_scope(const call_scope &) = delete;
    call_scope &operator=(const call_scope &) = delete;
    bool closing() const { return phase_ == k_closing; }
    bool late() const { return phase_ == k_closed; }

private:
    std::atomic<uint32_t> *slot_ = nullptr;
    uint8_t phase_ = k_open;
};

// Waits up to ms for the calls under way on the default context.
bool calls_done(int32_t ms)
{
    for (int32_t waited = 0;; waited++) {
        bool busy = false;
        for (call_slot &s : g_calls)
            busy = busy || s.n.load(std::memory_order_acquire) != 0;
        if (!busy)
            return true;
        if (waited >= ms)
            return false;
        usleep(1000);
    }
}

// The contexts other than the default one, for the fork handlers.
pthread_mutex_t g_live_lock = PTHREAD_MUTEX_INITIALIZER;
log2_ctx *g_live = nullptr;

void live_add(log2_ctx *c)
{
    pthread_mutex_lock(&g_live_lock);
    c->next_live = g_live;
    g_live = c;
    pthread_mutex_unlock(&g_live_lock);
}

void live_remove(log2_ctx *c)
{
    pthread_mutex_lock(&g_live_lock);
    for (log2_ctx **p = &g_live; *p; p = &(*p)->next_live)
        if (*p == c) {
            *p = c->next_live;
            break;
        }
    pthread_mutex_unlock(&g_live_lock);
}

template <typename F>
void each_ctx(F f)
{
    f(&g_default);
    for (log2_ctx *c = g_live; c; c = c->next_live)
        f(c);
}

// Around a fork (a daemon detaching, a command started) no line is half
// written and no file watcher thread runs: a thread caught in the middle of
// its work would leave its locks held in the child, which has only the
// forking thread. The child starts a watcher of its own at its next line.
void fork_prepare()
{
    // The line counters are made at the first line: a fork must not catch
    // another thread making them, or the child waits for it forever.
    log2_stat_init();
    pthread_mutex_lock(&g_live_lock);
    each_ctx([](log2_ctx *c) {
        c->lock.lock();
        log2_file_fork_prepare(&c->file);
        log2_syslog_fork_prepare(&c->syslog);
    });
}

void fork_parent()
{
    each_ctx([](log2_ctx *c) {
        log2_syslog_fork_done(&c->syslog);
        log2_file_fork_done(&c->file);
        c->lock.unlock();
    });
    pthread_mutex_unlock(&g_live_lock);
}

// The child has only the forking thread: the turns other threads were
// queued for in the parent are dropped with them.
void fork_child()
{
    each_ctx([](log2_ctx *c) {
        log2_syslog_fork_child(&c->syslog);
        log2_file_fork_child(&c->file);
        c->lock.unlock_in_child();
    });
    pthread_mutex_unlock(&g_live_lock);
}

struct fork_guard {
    fork_guard() { pthread_atfork(fork_prepare, fork_parent, fork_child); }
};
const fork_guard g_fork_guard;

}  // namespace

// The default context's gate sits outside it, where callers' inline checks reach it.
alignas(64) constinit std::atomic<int32_t> log2_default_gate{7};

namespace {

std::atomic<int32_t> &gate_of(log2_ctx *c) { return c == &g_default ? log2_default_gate : c->gate; }

void update_gate(log2_ctx *c)
{
    gate_of(c).store(c->hook.load(std::memory_order_relaxed) ? INT32_MAX : c->level.load(std::memory_order_relaxed),
                  std::memory_order_relaxed);
}

void store_level(log2_ctx *c, int32_t level)
{
    log2_lock_guard g(c->lock);
    c->level.store(level, std::memory_order_relaxed);
    update_gate(c);
}

// The caller holds the context lock.
void ctx_reset(log2_ctx *c)
{
    c->flags.store(0x27);
    c->level.store(7);
    c->hook.store(nullptr);
    update_gate(c);
    c->term_on.store(1);
    c->file_on.store(0);
    c->syslog_on.store(0);
    c->info_cb.store(nullptr);
    c->warn_cb.store(nullptr);
    log2_hist_clear(&c->hist);
    log2_file_init(&c->file);
    c->syslog.flags = nullptr;  // the output was closed before: no client, no URL
    c->bsvnet.url[0] = 0;
    c->bsvnet.sender = nullptr;
    c->self = c;
}

// ---- terminal ------------------------------------------------------------

const char *colour_of(uint32_t level)
{
    switch (level) {
    case 2: return "\033[01;07;31m";
    case 3: return "\033[01;31m";
    case 4: return "\033[01;33m";
    case 5: return "\033[07;37m";
    case 7: return "\033[36m";
    case 8: return "\033[32m";
    default: return nullptr;
    }
}

// One system call per line, so that other writers of the terminal never cut
// into the colour sequence.
void term_write(const log2_ctx *c, uint32_t level, const char *line, int32_t len)
{
    const char *colour = (c->flags.load(std::memory_order_relaxed) & LOG_F_COLOUR) ? colour_of(level) : nullptr;
    iovec iov[3];
    int n = 0;
    if (colour)
        iov[n++] = {(void *)colour, strlen(colour)};
    iov[n++] = {(void *)line, (size_t)len};
    if (colour)
        iov[n++] = {(void *)"\033[0m", 4};
    ssize_t r;
    do
        r = writev(STDERR_FILENO, iov, n);
    while (r < 0 && errno == EINTR);
}

// ---- fan-out ---------------------------------------------------------------

void run_callbacks(const log2_ctx *c, uint32_t level, const char *tag, const char *line, int32_t len)
{
    log2_cb_proc info = c->info_cb.load(std::memory_order_relaxed);
    log2_cb_proc warn = c->warn_cb.load(std::memory_order_relaxed);
    if (!info || !warn)
        return;
    if (level >= 2 && level <= 4)
        warn(level, tag, line, len);
    else if (level >= 5)
        info(level, tag, line, len);
}

[[noreturn]] void end_process()
{
    // Every output is written; static destructors must not run under live threads.
    fflush(nullptr);
    _exit(1);
}

bool ends_process(uint32_t word) { return (word & 0xff) == 2 && !(word & LOG_NOEXIT); }

void copy_tag(char *out, size_t size, const char *tag)
{
    size_t n = 0;
    for (; tag && n + 1 < size && tag[n]; n++)
        out[n] = tag[n];
    out[n] = 0;
}

// Set while a note about the log file's failed writes is logged: it goes to
// every output but the file.
thread_local bool t_file_note = false;

void tell_file_trouble(log2_ctx *c)
{
    char note[LOG2_FILE_NOTE_SIZE];
    if (!log2_file_take_note(&c->file, note, sizeof note))
        return;
    t_file_note = true;
    log2_print(c, LOG2_WARN, "log", __FILE__, __LINE__, __func__, "%s", note);
    t_file_note = false;
}

// The file line and the syslog message are composed before the lock and
// written after it, each under its output's own guard: the write and the
// send, the longest steps by far, then overlap the other outputs of other
// threads' lines.
// now is the time the line was composed at, read once for all its prefixes.
void fan_out(log2_ctx *c, uint32_t word, const char *tag, const char *line, int32_t len, const char *shrt,
             int32_t slen, const timespec &now)
{
    uint32_t level = word & 0xff;
    if ((int32_t)level > c->level.load(std::memory_order_relaxed))
        return;
    char tagbuf[256];
    copy_tag(tagbuf, sizeof tagbuf, tag);
    char fline[K + 512];
    uint32_t flen = 0;
    bool to_file = c->file_on.load(std::memory_order_relaxed) && !t_file_note;
    if (to_file)
        flen = log2_file_compose(fline, sizeof fline, now, level, tagbuf, shrt, (uint32_t)slen);
    char smsg[LOG2_SYSLOG_MSG_SIZE];
    uint32_t smlen = 0;
    if (c->syslog_on.load(std::memory_order_relaxed))
        smlen = log2_syslog_compose(smsg, c->flags.load(std::memory_order_relaxed), level, tagbuf, line, len,
                                    now.tv_sec);
    {
        log2_lock_guard g(c->lock);
        run_callbacks(c, level, tagbuf, line, len);
        if (c->term_on.load(std::memory_order_relaxed))
            term_write(c, level, line, len);
        log2_hist_add(&c->hist, line, (uint32_t)len);
    }
    if (smlen)
        log2_syslog_send(&c->syslog, smsg, smlen);
    if (to_file) {
        log2_file_write(&c->file, fline, flen);
        tell_file_trouble(c);
    }
    if (ends_process(word))
        end_process();
}

// ---- composition ----------------------------------------------------------

// The composed text: line = [0, total), short text from s_off, message from
// m_off; each view is cut to K-1 bytes on its own, as three buffers would be.
struct composed {
    char buf[3 * K + 64];
    uint32_t s_off, m_off, total;
    timespec now;
};

void put_time(log2_put *p, uint32_t flags, const timespec &ts)
{
    const char *hms = log2_thr_stamp(ts.tv_sec) + 11;
    log2_put_n(p, hms, 8);
    if (!(flags & LOG_F_TIME)) {
        log2_put_c(p, '.');
        log2_put_u(p, (uint64_t)ts.tv_nsec / 1000000, 3);
    }
    log2_put_c(p, ' ');
}

void put_source(log2_put *p, uint32_t flags, const char *file, int32_t line)
{
    const char *name = file ? file : "";
    if (flags & LOG_F_BASENAME)
        for (const char *s = name; *s; s++)
            if (*s == '/' || *s == '\\')
                name = s + 1;
    log2_put_c(p, '[');
    log2_put_s(p, name);
    log2_put_c(p, ':');
    if (line < 0)
        log2_put_c(p, '-');
    log2_put_u(p, (uint64_t)(line < 0 ? -(int64_t)line : line), 1);
    log2_put_n(p, "] ", 2);
}

void put_prefix(log2_put *p, uint32_t flags, const char *file, int32_t line, const timespec &now)
{
    if (flags & (LOG_F_TIME | LOG_F_TIME_MS))
        put_time(p, flags, now);
    if (flags & (LOG_F_TID | LOG_F_TID_NAME)) {
        const log2_thr *t = (flags & LOG_F_TID_NAME) ? log2_thr_named() : log2_thr_get();
        if (flags & LOG_F_TID)
            log2_put_n(p, t->tid_text, t->tid_len);
        if (flags & LOG_F_TID_NAME) {
            log2_put_c(p, '[');
            log2_put_n(p, t->name, t->name_len);
            log2_put_n(p, "] ", 2);
        }
    }
    if (flags & LOG_F_FILE)
        put_source(p, flags, file, line);
}

// Steps A5 to A8. text is the message, or the format when args is null.
void compose(composed *m, log2_ctx *c, uint32_t word, const char *file, int32_t line, const char *func,
             int32_t err, const char *text, va_list *args)
{
    uint32_t flags = c->flags.load(std::memory_order_relaxed);
    log2_put p{m->buf, 0, K};
    clock_gettime(CLOCK_REALTIME, &m->now);
    put_prefix(&p, flags, file, line, m->now);
    m->s_off = p.len;
    p.cap = m->s_off + K;
    if ((flags & LOG_F_FUNC) && func) {
        log2_put_s(&p, func);
        log2_put_n(&p, "(): ", 4);
    }
    m->m_off = p.len;
    int n;
    if (!args) {
        log2_put q{m->buf + m->m_off, 0, K};
        log2_put_s(&q, text);
        n = (int)q.len;
    } else if ((n = log2_fmt(m->buf + m->m_off, K, text, *args)) < 0) {
        n = vsnprintf(m->buf + m->m_off, K, text, *args);
    }
    m->total = m->m_off + (n < 0 ? 0 : (uint32_t)n < K ? (uint32_t)n : K - 1);
    if (word & LOG_ERRNO) {
        char etext[512];
        os_errno_str(err, etext, sizeof etext);
        log2_put q{m->buf, m->total, m->m_off + K};
        log2_put_s(&q, etext);
        log2_put_c(&q, '\n');
        m->total = q.len;
    }
}

uint32_t cut(uint32_t n) { return n < K - 1 ? n : K - 1; }

// The end of a text cut to fit a line.
constexpr char k_cut_mark[] = " [cut]\n";
constexpr uint32_t k_cut_len = sizeof k_cut_mark - 1;

// Step A9: the record log gets the message, also when no text output runs.
void hand_off(composed *m, uint32_t word, const char *tag, const char *file, int32_t line, const char *func)
{
    uint32_t end = m->m_off + cut(m->total - m->m_off);
    char saved = m->buf[end];
    m->buf[end] = 0;
    log2_rec_write(word, tag, file, line, func, m->buf + m->m_off);
    m->buf[end] = saved;
}

// Step A10: the line and the short text end with a line break when it fits.
void emit(composed *m, log2_ctx *c, uint32_t word, const char *tag)
{
    char *b = m->buf;
    uint32_t total = m->total;
    if (total < K - 1) {
        if (total == 0 || b[total - 1] != '\n')
            b[total++] = '\n';
        b[total] = 0;
        fan_out(c, word & 0xffff, tag, b, (int32_t)total, b + m->s_off, (int32_t)(total - m->s_off), m->now);
        return;
    }
    // A cut line: the line gets a copy of its own behind the short text. A
    // view that was cut ends with the mark that says so and its line break,
    // so that the next line starts a line of its own in every output.
    char *line = b + 2 * K + 8;
    uint32_t llen = cut(total) - k_cut_len;
    memcpy(line, b, llen);
    memcpy(line + llen, k_cut_mark, k_cut_len + 1);
    llen += k_cut_len;
    uint32_t send = m->s_off + cut(total - m->s_off);
    if (send - m->s_off >= K - 1) {
        send -= k_cut_len;
        memcpy(b + send, k_cut_mark, k_cut_len);
        send += k_cut_len;
    } else if (b[send - 1] != '\n') {
        b[send++] = '\n';
    }
    b[send] = 0;
    fan_out(c, word & 0xffff, tag, line, (int32_t)llen, b + m->s_off, (int32_t)(send - m->s_off), m->now);
}

// The err and crit messages since the mark, for the report of a failed start.
pthread_mutex_t g_error_lock = PTHREAD_MUTEX_INITIALIZER;
char g_errors[2048];
uint32_t g_errors_len;
bool g_errors_on;

// Whole messages only, each ending in a line break; those that no longer fit are left out.
void keep_error(const composed &m, uint32_t word)
{
    if ((word & 0xff) > LOG2_ERR || (word & LOG_BSV_ONLY))
        return;
    const char *text = m.buf + m.m_off;
    uint32_t n = m.total - m.m_off;
    bool nl = n > 0 && text[n - 1] == '\n';
    pthread_mutex_lock(&g_error_lock);
    if (g_errors_on && g_errors_len + n + (nl ? 0 : 1) < sizeof g_errors) {
        memcpy(g_errors + g_errors_len, text, n);
        g_errors_len += n;
        if (!nl)
            g_errors[g_errors_len++] = '\n';
        g_errors[g_errors_len] = 0;
    }
    pthread_mutex_unlock(&g_error_lock);
}

int32_t log_message(log2_ctx *c, const call_scope &scope, uint32_t word, const char *tag, const char *file,
                    int32_t line, const char *func, int32_t err, const char *text, va_list *args)
{
    if ((int32_t)(word & 0xff) > c->level.load(std::memory_order_relaxed))
        return 0;
    if (scope.closing()) {
        if (ends_process(word))
            end_process();
        return 0;
    }
    log2_stat_line(word & 0xff);
    composed m;
    compose(&m, c, word, file, line, func, err, text, args);
    keep_error(m, word);
    int32_t result = (int32_t)cut(m.total);
    if (!scope.late())  // the record log is shut down with the default context
        hand_off(&m, word, tag, file, line, func);
    if (!(word & LOG_BSV_ONLY))
        emit(&m, c, word, tag);
    return result;
}

int32_t log_call(log2_ctx *c, uint32_t word, const char *tag, const char *file, int32_t line, const char *func,
                 const char *format, va_list args)
{
    int err = errno;
    int32_t result = 0;
    bool cancellable;
    {
        no_cancel nc;
        call_scope scope(c);
        cancellable = nc.was_enabled();
        log2_hook_proc hook = c->hook.load(std::memory_order_acquire);
        if (hook && !scope.closing())
            hook(word, tag, file, line, func, err, format, args);
        else if (!hook) {
            va_list ap;
            va_copy(ap, args);
            result = log_message(c, scope, word, tag, file, line, func, err, format, &ap);
            va_end(ap);
        }
    }
    // The call stays a cancellation point, as the write it makes would be.
    if (cancellable)
        pthread_testcancel();
    errno = err;
    return result;
}

bool gate_passes(log2_ctx *c, uint32_t word)
{
    return (int32_t)(word & 0xff) <= gate_of(c).load(std::memory_order_relaxed);
}

int32_t print_args(log2_ctx *ctx, uint32_t level, const char *tag, const char *file, int32_t line, const char *func,
                   const char *format, va_list args)
{
    log2_ctx *c = resolve(ctx);
    if (!gate_passes(c, level))
        return 0;
    return log_call(c, level, tag, file, line, func, format, args);
}

}  // namespace

int32_t log2_print(log2_ctx *ctx, uint32_t level, const char *tag, const char *file, int32_t line, const char *func,
                   const char *format, ...)
{
    va_list ap;
    va_start(ap, format);
    int32_t n = print_args(ctx, level, tag, file, line, func, format, ap);
    va_end(ap);
    return n;
}

int32_t log2_print_wanted(log2_ctx *ctx, uint32_t level, const char *tag, const char *file, int32_t line,
                          const char *func, const char *format, ...)
{
    va_list ap;
    va_start(ap, format);
    int32_t n = print_args(ctx, level, tag, file, line, func, format, ap);
    va_end(ap);
    return n;
}

int32_t log2_vprint(log2_ctx *ctx, uint32_t level, const char *tag, const char *file, int32_t line, const char *func,
                    const char *format, va_list args)
{
    return print_args(ctx, level, tag, file, line, func, format, args);
}

int32_t log2_write(log2_ctx *ctx, uint32_t level, const char *tag, const char *file, int32_t line, const char *func,
                   const char *text)
{
    log2_ctx *c = resolve(ctx);
    int err = errno;
    int32_t n;
    {
        no_cancel nc;
        call_scope scope(c);
        n = log_message(c, scope, level, tag, file, line, func, err, text ? text : "", nullptr);
    }
    errno = err;
    return n;
}

int32_t log2_output(log2_ctx *ctx, uint32_t level, const char *tag, const char *text, int32_t len,
                    const char *short_text)
{
    if (!text)
        return -1;
    int32_t n = len < 0 ? (int32_t)strlen(text) : len;
    const char *s = short_text ? short_text : text;
    log2_ctx *c = resolve(ctx);
    no_cancel nc;
    call_scope scope(c);
    timespec now;
    clock_gettime(CLOCK_REALTIME, &now);
    if (!scope.closing())
        fan_out(c, level, tag, text, n, s, short_text ? (int32_t)strlen(short_text) : n, now);
    return 0;
}

void log2_hook_forward(uint32_t word, const char *tag, const char *file, int32_t line, const char *func, int32_t err,
                       const char *format, va_list args)
{
    if (word & LOG_ERRNO)
        errno = err;
    log2_vprint(nullptr, word, tag, file, line, func, format, args);
}

// ---- controls ----------------------------------------------------------------

namespace {

int32_t set_level_name(log2_ctx *c, const char *name)
{
    int32_t lv = log2_level_from_name(name);
    if (lv < 0) {
        fprintf(stderr, "error: invalid level [%s]\n", name ? name : "");
        return -1;
    }
    store_level(c, lv);
    return 0;
}

// A file that cannot be opened leaves the output off, with a warning naming
// the file and the system error (logged once the lock is given back).
int32_t open_failed(log2_ctx *c, const log2_file_err &e)
{
    c->file_on.store(0, std::memory_order_relaxed);
    errno = e.err;
    log2_print(c, LOG2_WARN | (e.err ? LOG_ERRNO : 0), "log", __FILE__, __LINE__, __func__,
               "log file %s cannot be opened%s", e.path, e.err ? ", error: " : "\n");
    return -1;
}

int32_t open_file(log2_ctx *c, const char *name)
{
    log2_file_err e;
    int32_t r;
    {
        log2_lock_guard g(c->lock);
        r = log2_file_open(&c->file, name, &e);
    }
    return r == 0 || !name || !name[0] ? r : open_failed(c, e);
}

bool file_held(log2_ctx *c)
{
    log2_lock_guard g(c->lock);
    return c->file.held;
}

void make_dir(const char *dir)
{
    if (dir && dir[0] && os_mkdir_p(dir) != 0)
        log2_trace("os_mkdirs %s failed\n", dir);
}

// The directory is created before the lock is taken (its creation may log),
// and only once the file is no longer held.
int32_t set_file_dir(log2_ctx *c, const char *dir)
{
    if (!file_held(c))
        make_dir(dir);
    log2_lock_guard g(c->lock);
    return log2_file_set_dir(&c->file, dir);
}

// A name recorded while held opens when the output is switched on later; a
// file whose open failed keeps the output off.
int32_t switch_file(log2_ctx *c, void *arg)
{
    log2_file_err e;
    int32_t r = 0;
    {
        log2_lock_guard g(c->lock);
        if (arg && c->file.open_failed)
            return -1;
        c->file_on.store(arg ? 1 : 0, std::memory_order_relaxed);
        if (arg && log2_file_pending(&c->file))
            r = log2_file_open(&c->file, c->file.name, &e);
    }
    return r == 0 ? 0 : open_failed(c, e);
}

int32_t release_file(log2_ctx *c)
{
    char dir[sizeof c->file.dir];
    {
        log2_lock_guard g(c->lock);
        memcpy(dir, c->file.dir, sizeof dir);
    }
    bool on = c->file_on.load(std::memory_order_relaxed);
    if (on)
        make_dir(dir);
    log2_file_err e;
    int32_t r;
    {
        log2_lock_guard g(c->lock);
        r = log2_file_release(&c->file, on, &e);
    }
    log2_pcap_hold_end();
    return r == 0 ? 0 : open_failed(c, e);
}

int32_t set_file_size(log2_ctx *c, intptr_t size)
{
    log2_lock_guard g(c->lock);
    log2_file_set_size(&c->file, size > INT32_MAX ? INT32_MAX : (int32_t)size);
    return 0;
}

int32_t open_bsvnet(log2_ctx *c, const char *url)
{
    log2_lock_guard g(c->lock);
    log2_bsvnet_close(&c->bsvnet);
    return log2_bsvnet_open(&c->bsvnet, url);
}

int32_t open_syslog(log2_ctx *c, const char *url)
{
    log2_lock_guard g(c->lock);
    log2_syslog_close(&c->syslog);
    c->syslog.flags = reinterpret_cast<const uint32_t *>(&c->flags);
    return log2_syslog_open(&c->syslog, url);
}

int32_t get_level(const log2_ctx *c, void *arg, int32_t size)
{
    if (!arg || size < 4)
        return -1;
    *(int32_t *)arg = c->level.load(std::memory_order_relaxed);
    return 0;
}

int32_t switch_output(std::atomic<uint8_t> *on, void *arg)
{
    on->store(arg ? 1 : 0, std::memory_order_relaxed);
    return 0;
}

}  // namespace

int32_t log2_ioctl(log2_ctx *ctx, int32_t cmd, void *arg, int32_t size)
{
    log2_ctx *c = resolve(ctx);
    no_cancel nc;
    switch (cmd) {
    case LOG2_IOC_LEVEL: store_level(c, (int32_t)(intptr_t)arg); return 0;
    case LOG2_IOC_FLAGS: c->flags.store((uint32_t)(uintptr_t)arg, std::memory_order_relaxed); return 0;
    case LOG2_IOC_LEVEL_NAME: return set_level_name(c, (const char *)arg);
    case LOG2_IOC_FLAGS_TEXT: {
        uint32_t flags = log2_flags_parse((const char *)arg);
        log2_trace("log_flags_2_int=%s 0x%x\n", arg ? (const char *)arg : "", flags);
        c->flags.store(flags, std::memory_order_relaxed);
        return 0;
    }
    case LOG2_IOC_INFO_CB: c->info_cb.store((log2_cb_proc)arg); return 0;
    case LOG2_IOC_WARN_CB: c->warn_cb.store((log2_cb_proc)arg); return 0;
    case LOG2_IOC_GET_LEVEL: return get_level(c, arg, size);
    case LOG2_IOC_FILE: return open_file(c, (const char *)arg);
    case LOG2_IOC_FILE_DIR: return set_file_dir(c, (const char *)arg);
    case LOG2_IOC_FILE_SIZE: return set_file_size(c, (intptr_t)arg);
    case LOG2_IOC_BSVLOG: return open_bsvnet(c, (const char *)arg);
    case LOG2_IOC_SYSLOG: return open_syslog(c, (const char *)arg);
    case LOG2_IOC_TERM_ON: return switch_output(&c->term_on, arg);
    case LOG2_IOC_FILE_ON: return switch_file(c, arg);
    case LOG2_IOC_SYSLOG_ON: return switch_output(&c->syslog_on, arg);
    default: fprintf(stderr, "Invalid command code\n"); return -1;
    }
}

void log2_error_mark()
{
    no_cancel nc;
    pthread_mutex_lock(&g_error_lock);
    g_errors_on = true;
    g_errors_len = 0;
    g_errors[0] = 0;
    pthread_mutex_unlock(&g_error_lock);
}

void log2_errors_since_mark(char *out, uint32_t size)
{
    if (!out || size == 0)
        return;
    no_cancel nc;
    pthread_mutex_lock(&g_error_lock);
    snprintf(out, size, "%s", g_errors);
    pthread_mutex_unlock(&g_error_lock);
}

int32_t log2_file_reopen(log2_ctx *ctx)
{
    log2_ctx *c = resolve(ctx);
    no_cancel nc;
    log2_file_err e;
    int32_t r;
    {
        log2_lock_guard g(c->lock);
        r = log2_file_open_again(&c->file, &e);
    }
    if (r != 0) {
        errno = e.err;
        log2_print(c, LOG2_WARN | LOG_ERRNO, "log", __FILE__, __LINE__, __func__,
                   "log file %s cannot be reopened, error: ", e.path);
    }
    return r;
}

int32_t log2_file_hold(log2_ctx *ctx, int32_t on)
{
    log2_ctx *c = resolve(ctx);
    if (c != &g_default && c->self != c)
        return -1;
    no_cancel nc;
    if (!on) {
        release_file(c);
        return 0;
    }
    log2_lock_guard g(c->lock);
    log2_file_begin_hold(&c->file);
    return 0;
}

// ---- contexts -----------------------------------------------------------------

namespace {

log2_ctx *ctx_new()
{
    void *mem = os_malloc_align(sizeof(log2_ctx), alignof(log2_ctx));
    if (!mem)
        return nullptr;
    log2_ctx *c = new (mem) log2_ctx;
    c->self = c;
    live_add(c);
    return c;
}

}  // namespace

log2_ctx *log2_ctx_claim()
{
    uint8_t state = g_default_state.exchange(2);
    if (state < 2) {
        g_default.self = &g_default;
        return &g_default;
    }
    return ctx_new();
}

int32_t log2_set_file_mode(log2_ctx *ctx, const char *mode)
{
    if (!mode || (strcmp(mode, "a") != 0 && strcmp(mode, "w") != 0))
        return -1;
    log2_ctx *c = resolve(ctx);
    no_cancel nc;
    log2_lock_guard g(c->lock);
    memcpy(c->file.mode, mode, 2);
    return 0;
}

static void ctx_close(log2_ctx *c, bool reset)
{
    log2_lock_guard g(c->lock);
    log2_bsvnet_close(&c->bsvnet);
    log2_syslog_close(&c->syslog);
    log2_file_close(&c->file);
    if (reset)
        ctx_reset(c);
}

void log2_exit(log2_ctx *ctx)
{
    no_cancel nc;
    if (ctx && ctx != &g_default) {
        live_remove(ctx);
        ctx_close(ctx, false);
        ctx->self = nullptr;
        ctx->~log2_ctx();
        os_free_align(ctx);
        return;
    }
    if (g_default_exited.exchange(true))
        return;
    // Lines of other threads meanwhile are dropped; the calls under way end
    // first. A call that does not end within a second (a hook or a terminal
    // that blocks) keeps the registries it may still use.
    g_phase.store(k_closing, std::memory_order_seq_cst);
    bool quiet = calls_done(1000);
    // The default context stays usable (terminal only) for stray late lines,
    // at the level and with the colours the operator chose: the end-of-run
    // lines (the tracked memory left) are debug lines like any other.
    int32_t level = g_default.level.load();
    uint32_t colour = g_default.flags.load() & LOG_F_COLOUR;
    ctx_close(&g_default, true);
    g_default.level.store(level);
    g_default.flags.store((g_default.flags.load() & ~LOG_F_COLOUR) | colour);
    update_gate(&g_default);
    if (quiet) {
        log2_rec_exit();
        os_thread_name_exit();
    }
    g_phase.store(k_closed, std::memory_order_seq_cst);
}

// ---- accessors ------------------------------------------------------------------

int32_t log2_set_level(log2_ctx *ctx, int32_t level)
{
    store_level(resolve(ctx), level);
    return 0;
}

int32_t log2_set_level_name(log2_ctx *ctx, const char *name)
{
    int32_t lv = log2_level_from_name(name);
    if (lv < 0)
        return -1;
    store_level(resolve(ctx), lv);
    return 0;
}

int32_t log2_get_level(log2_ctx *ctx) { return resolve(ctx)->level.load(std::memory_order_relaxed); }

const char *log2_get_level_name(log2_ctx *ctx) { return log2_level_name(log2_get_level(ctx)); }

int32_t log2_get_history(log2_ctx *ctx, char *out, uint32_t size)
{
    if (!out || size == 0)
        return -1;
    log2_ctx *c = resolve(ctx);
    log2_lock_guard g(c->lock);
    return (int32_t)log2_hist_copy(&c->hist, out, size);
}

const char *log2_get_file_path(log2_ctx *ctx) { return resolve(ctx)->file.path; }

int32_t log2_get_file_fd(log2_ctx *ctx) { return log2_file_get_fd(&resolve(ctx)->file); }

int32_t log2_set_hook(log2_ctx *ctx, log2_hook_proc hook)
{
    log2_ctx *c = resolve(ctx);
    // The forwarder passes messages on to the default context: as its own hook it would never end.
    if (c == &g_default && hook == log2_hook_forward)
        return -1;
    log2_lock_guard g(c->lock);
    c->hook.store(hook, std::memory_order_release);
    update_gate(c);
    return 0;
}

// ---- status -------------------------------------------------------------------

void log2_status_get(log2_ctx *ctx, log2_status *out)
{
    log2_ctx *c = resolve(ctx);
    log2_lock_guard g(c->lock);
    out->level = c->level.load();
    out->flags = c->flags.load();
    out->term_on = c->term_on.load();
    out->file_on = c->file_on.load();
    out->syslog_on = c->syslog_on.load();
    out->file_max_size = c->file.max_size;
    log2_file_shown_path(&c->file, out->file_path, sizeof out->file_path);
    memcpy(out->syslog_url, c->syslog.url, sizeof out->syslog_url);
    memcpy(out->bsvlog_url, c->bsvnet.url, sizeof out->bsvlog_url);
}

// ---- output hooks ---------------------------------------------------------------

namespace {

// Opens in every context the outputs whose settings wait. The caller holds
// the live-context lock.
void attach_all()
{
    each_ctx([](log2_ctx *c) {
        log2_lock_guard g(c->lock);
        log2_lock_guard fg(c->file.guard);  // the capture writer belongs to the file's guard
        log2_sink_attach(&c->syslog, &c->bsvnet, &c->file);
    });
}

}  // namespace

// The live-context lock keeps contexts from coming or going meanwhile, in
// the same order as the fork handlers take the locks.
void log2_sinks_register(const log2_sinks *hooks)
{
    if (!hooks)
        return;
    pthread_mutex_lock(&g_live_lock);
    log2_sink_take(hooks);
    attach_all();
    pthread_mutex_unlock(&g_live_lock);
}

int32_t log2_net_hold(int32_t on)
{
    no_cancel nc;
    pthread_mutex_lock(&g_live_lock);
    log2_sink_hold(on != 0);
    if (!on)
        attach_all();
    pthread_mutex_unlock(&g_live_lock);
    return 0;
}

void log2_sinks_unregister()
{
    pthread_mutex_lock(&g_live_lock);
    each_ctx([](log2_ctx *c) {
        log2_lock_guard g(c->lock);
        log2_lock_guard fg(c->file.guard);  // the capture writer belongs to the file's guard
        log2_sink_detach(&c->syslog, &c->bsvnet, &c->file);
    });
    log2_sink_drop();
    pthread_mutex_unlock(&g_live_lock);
}

