// The hook table of the outputs that higher libraries carry, and the places
// of those outputs in a context. Nothing here logs: the caller may hold the
// lock of the default context.
#include "liblog/log2_sink.h"

#include <linux/futex.h>

#include <atomic>
#include <climits>
#include <cstring>

#include "liblog/log2_file.h"
#include "liblog/log2_lock.h"

namespace {

// Each member on its own, so that a logging thread reads a whole pointer
// even while a library registers its hooks.
struct hook_table {
    std::atomic<decltype(log2_sinks::rec_write)> rec_write{nullptr};
    std::atomic<decltype(log2_sinks::rec_exit)> rec_exit{nullptr};
    std::atomic<decltype(log2_sinks::syslog_open)> syslog_open{nullptr};
    std::atomic<decltype(log2_sinks::syslog_compose)> syslog_compose{nullptr};
    std::atomic<decltype(log2_sinks::syslog_send)> syslog_send{nullptr};
    std::atomic<decltype(log2_sinks::syslog_close)> syslog_close{nullptr};
    std::atomic<decltype(log2_sinks::bsvnet_open)> bsvnet_open{nullptr};
    std::atomic<decltype(log2_sinks::bsvnet_close)> bsvnet_close{nullptr};
    std::atomic<decltype(log2_sinks::pcap_open)> pcap_open{nullptr};
    std::atomic<decltype(log2_sinks::pcap_close)> pcap_close{nullptr};
    std::atomic<decltype(log2_sinks::pcap_hold_end)> pcap_hold_end{nullptr};
};

constinit hook_table g_hooks;

// While set, the network outputs keep their URLs and open nothing: they open
// sockets and may start threads, which must not exist when a daemon forks.
std::atomic<bool> g_net_held{false};

template <typename F>
void take(std::atomic<F> *slot, F hook)
{
    if (hook)
        slot->store(hook, std::memory_order_release);
}

template <typename F>
F hook_of(const std::atomic<F> &slot)
{
    return slot.load(std::memory_order_acquire);
}

int32_t keep_url(char *dest, const char *url)
{
    size_t n = url ? strnlen(url, LOG2_URL_SIZE) : 0;
    if (n == 0 || n == LOG2_URL_SIZE) {
        dest[0] = 0;
        return -1;
    }
    memcpy(dest, url, n + 1);
    return 0;
}

// ---- the syslog guard -----------------------------------------------------------

// One word: the count of sharers in the low bits, and three flags. A waiter
// spins briefly (a send takes a few microseconds), then sleeps on the word.
constexpr uint32_t k_alone = 1u << 31;  // held alone
constexpr uint32_t k_want = 1u << 30;   // one waits to take it alone: no new sharers
constexpr uint32_t k_sleep = 1u << 29;  // someone sleeps on the word
constexpr uint32_t k_count = k_sleep - 1;
constexpr int k_spin_rounds = 1000;

// Waits for the word to differ from seen: a spin first, then asleep. The
// kernel sleeps only while the word still holds seen with the sleep flag,
// so a change between the check and the sleep is never missed.
void wait_change(std::atomic<uint32_t> *w, uint32_t seen, int *round)
{
    if ((*round)++ < k_spin_rounds) {
        log2_relax();
        return;
    }
    if (!(seen & k_sleep) && !w->compare_exchange_strong(seen, seen | k_sleep, std::memory_order_relaxed))
        return;
    log2_futex(w, FUTEX_WAIT_PRIVATE, seen | k_sleep);
}

void wake_sleepers(std::atomic<uint32_t> *w) { log2_futex(w, FUTEX_WAKE_PRIVATE, INT_MAX); }

void take_shared(std::atomic<uint32_t> *w)
{
    int round = 0;
    for (;;) {
        uint32_t v = w->load(std::memory_order_relaxed);
        if (!(v & (k_alone | k_want))) {
            if (w->compare_exchange_weak(v, v + 1, std::memory_order_acquire, std::memory_order_relaxed))
                return;
            continue;
        }
        wait_change(w, v, &round);
    }
}

// The last sharer out wakes the sleepers: one of them waits to take it alone.
void give_shared(std::atomic<uint32_t> *w)
{
    uint32_t v = w->fetch_sub(1, std::memory_order_release) - 1;
    if ((v & k_count) == 0 && (v & k_sleep)) {
        w->fetch_and(~k_sleep, std::memory_order_relaxed);
        wake_sleepers(w);
    }
}

void take_alone(std::atomic<uint32_t> *w)
{
    int round = 0;
    for (;;) {
        uint32_t v = w->load(std::memory_order_relaxed);
        if (!(v & (k_alone | k_count))) {
            // The want flag goes: other takers alone set it again; sleepers stay flagged.
            if (w->compare_exchange_weak(v, k_alone | (v & k_sleep), std::memory_order_acquire,
                                         std::memory_order_relaxed))
                return;
            continue;
        }
        if (!(v & k_want)) {
            w->compare_exchange_weak(v, v | k_want, std::memory_order_relaxed);
            continue;
        }
        wait_change(w, v, &round);
    }
}

void give_alone(std::atomic<uint32_t> *w)
{
    if (w->exchange(0, std::memory_order_release) & k_sleep)
        wake_sleepers(w);
}

// The guard for a scope: shared by senders, alone for changes.
template <void (*take)(std::atomic<uint32_t> *), void (*give)(std::atomic<uint32_t> *)>
class guard_scope {
public:
    explicit guard_scope(log2_syslog *s) : w_(&s->guard) { take(w_); }
    ~guard_scope() { give(w_); }
    guard_scope(const guard_scope &) = delete;
    guard_scope &operator=(const guard_scope &) = delete;

private:
    std::atomic<uint32_t> *w_;
};
using shared_guard = guard_scope<take_shared, give_shared>;
using alone_guard = guard_scope<take_alone, give_alone>;

// ---- outputs ------------------------------------------------------------------

// Opens the client of a kept URL when a hook is there and none is open yet:
// 0, or -1 when the hook failed. The caller holds the guard alone.
int32_t start_syslog(log2_syslog *s)
{
    auto open = hook_of(g_hooks.syslog_open);
    if (!open || s->client || !s->url[0] || g_net_held.load())
        return 0;
    s->client = open(s->url, s->flags);
    return s->client ? 0 : -1;
}

int32_t start_bsvnet(log2_bsvnet *b)
{
    auto open = hook_of(g_hooks.bsvnet_open);
    if (!open || b->sender || !b->url[0] || g_net_held.load())
        return 0;
    b->sender = open(b->url);
    return b->sender ? 0 : -1;
}

void start_pcap(log2_file *f)
{
    if (f->kind == LOG2_FILE_PCAP && f->path[0] && !f->pcap)
        f->pcap = log2_pcap_open(f->path, f->mode[0] == 'a', &f->max_size);
}

// Closes *handle through the hook in slot when both are there; forgets it either way.
void close_with(const std::atomic<void (*)(void *)> &slot, void **handle)
{
    auto close = hook_of(slot);
    if (close && *handle)
        close(*handle);
    *handle = nullptr;
}

}  // namespace

void log2_sink_take(const log2_sinks *h)
{
    take(&g_hooks.rec_write, h->rec_write);
    take(&g_hooks.rec_exit, h->rec_exit);
    take(&g_hooks.syslog_open, h->syslog_open);
    take(&g_hooks.syslog_compose, h->syslog_compose);
    take(&g_hooks.syslog_send, h->syslog_send);
    take(&g_hooks.syslog_close, h->syslog_close);
    take(&g_hooks.bsvnet_open, h->bsvnet_open);
    take(&g_hooks.bsvnet_close, h->bsvnet_close);
    take(&g_hooks.pcap_open, h->pcap_open);
    take(&g_hooks.pcap_close, h->pcap_close);
    take(&g_hooks.pcap_hold_end, h->pcap_hold_end);
}

void log2_sink_hold(bool on) { g_net_held.store(on); }

void log2_sink_drop()
{
    g_hooks.rec_write.store(nullptr);
    g_hooks.rec_exit.store(nullptr);
    g_hooks.syslog_open.store(nullptr);
    g_hooks.syslog_compose.store(nullptr);
    g_hooks.syslog_send.store(nullptr);
    g_hooks.syslog_close.store(nullptr);
    g_hooks.bsvnet_open.store(nullptr);
    g_hooks.bsvnet_close.store(nullptr);
    g_hooks.pcap_open.store(nullptr);
    g_hooks.pcap_close.store(nullptr);
    g_hooks.pcap_hold_end.store(nullptr);
}

void log2_rec_write(uint32_t word, const char *tag, const char *file, int32_t line, const char *func,
                    const char *msg)
{
    if (auto write = hook_of(g_hooks.rec_write))
        write(word, tag, file, line, func, msg);
}

void log2_rec_exit()
{
    if (auto done = hook_of(g_hooks.rec_exit))
        done();
}

int32_t log2_syslog_open(log2_syslog *s, const char *url)
{
    alone_guard g(s);
    s->client = nullptr;
    if (keep_url(s->url, url) != 0)
        return -1;
    return start_syslog(s);
}

void log2_syslog_close(log2_syslog *s)
{
    alone_guard g(s);
    close_with(g_hooks.syslog_close, &s->client);
    s->url[0] = 0;
}

uint32_t log2_syslog_compose(char *out, uint32_t flags, uint32_t level, const char *tag, const char *line,
                             int32_t len, time_t when)
{
    auto compose = hook_of(g_hooks.syslog_compose);
    return compose ? compose(out, flags, level, tag, line, len, when) : 0;
}

void log2_syslog_send(log2_syslog *s, const char *msg, uint32_t len)
{
    auto send = hook_of(g_hooks.syslog_send);
    if (!send)
        return;
    {
        shared_guard g(s);
        if (!s->client || send(s->client, msg, len, true) != LOG2_SYSLOG_ALONE)
            return;
    }
    // The client may have been closed or replaced in between: the one there now gets the line.
    alone_guard g(s);
    if (s->client)
        send(s->client, msg, len, false);
}

void log2_syslog_fork_prepare(log2_syslog *s) { take_alone(&s->guard); }
void log2_syslog_fork_done(log2_syslog *s) { give_alone(&s->guard); }
void log2_syslog_fork_child(log2_syslog *s) { s->guard.store(0, std::memory_order_release); }

int32_t log2_bsvnet_open(log2_bsvnet *b, const char *url)
{
    b->sender = nullptr;
    if (keep_url(b->url, url) != 0)
        return -1;
    return start_bsvnet(b);
}

void log2_bsvnet_close(log2_bsvnet *b)
{
    close_with(g_hooks.bsvnet_close, &b->sender);
    b->url[0] = 0;
}

void *log2_pcap_open(const char *path, bool append, const int32_t *max_size)
{
    auto open = hook_of(g_hooks.pcap_open);
    return open ? open(path, append, max_size) : nullptr;
}

void log2_pcap_close(void *writer) { close_with(g_hooks.pcap_close, &writer); }

bool log2_pcap_ready() { return hook_of(g_hooks.pcap_open) != nullptr; }

void log2_pcap_hold_end()
{
    if (auto end = hook_of(g_hooks.pcap_hold_end))
        end();
}

void log2_sink_attach(log2_syslog *s, log2_bsvnet *b, log2_file *f)
{
    {
        alone_guard g(s);
        start_syslog(s);
    }
    start_bsvnet(b);
    start_pcap(f);
}

void log2_sink_detach(log2_syslog *s, log2_bsvnet *b, log2_file *f)
{
    {
        alone_guard g(s);
        close_with(g_hooks.syslog_close, &s->client);
    }
    close_with(g_hooks.bsvnet_close, &b->sender);
    close_with(g_hooks.pcap_close, &f->pcap);
}
