#include "libnet/sock_env.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <climits>
#include <condition_variable>
#include <mutex>
#include <new>
#include <vector>

#include "liblog/log2.h"
#include "libpal/memory/lbuf.h"
#include "libpal/memory/os_mem.h"
#include "libpal/os/os_stop_deadline.h"
#include "libpal/os/os_thread.h"
#include "libpal/os/os_time.h"
#include "libpal/string/str_safe.h"

namespace {

constexpr int32_t k_wait_ms = 1000;
// Accepts of one listener per pass: the rest waits for the next pass, so that
// a flood of connections cannot hold the other sockets off.
constexpr int32_t k_accepts_per_pass = 64;
// A listener out of descriptors stays readable; it rests this long instead of
// making every wait return at once.
constexpr int64_t k_listener_pause_ms = 100;
// How long sock_env_init waits for the thread to reach its loop.
constexpr auto k_start_limit = std::chrono::seconds(10);
constexpr int64_t k_never = INT64_MAX;

// The engine's own part of a context, behind the public record. ready is set
// once the fields are filled (the time-out walk reads only such contexts);
// dead once it is deleted, so that no event reaches it while it waits for
// the engine thread to free it.
struct event_rec {
    sock_event_ctx ctx;
    std::atomic<bool> ready;
    std::atomic<bool> dead;
};

struct paused_listener {
    os_socket sock;
    void *value;
    int64_t resume_ms;
};

// A listener whose accepts fail for want of descriptors: warned about once
// when the first refusal comes, reported with the count when one succeeds.
struct resting_listener {
    os_socket sock;
    int64_t since_ms;
    uint32_t refusals;
};

struct engine {
    // Start, stop and exit may come from different threads (the main thread,
    // the frame's signal thread): one at a time.
    std::mutex life_lock;
    std::atomic<os_poller *> poller{nullptr};
    os_thread *thread = nullptr;  // under life_lock
    std::atomic<lbuf *> events{nullptr};
    std::atomic<int32_t> stop{0};
    std::atomic<bool> running{false};  // the thread exists: deletions go through it
    bool thread_left = false;  // outlived its stop: nothing it uses may be released

    // Start and end handshakes of the thread.
    std::mutex state_lock;
    std::condition_variable state_cv;
    bool started = false;
    bool ended = false;

    std::mutex conf_lock;  // guards conf
    sock_env_timeout conf{};
    // The earliest moment a context can expire (os_mono_ms): the walk runs
    // only then, so that idle watches cost nothing per pass.
    std::atomic<int64_t> next_walk_ms{k_never};

    // Deleted contexts waiting for the engine thread, and listeners at rest.
    std::mutex list_lock;
    std::vector<event_rec *> doomed;
    std::atomic<bool> has_doomed{false};
    std::vector<paused_listener> paused;
    std::atomic<int64_t> next_resume_ms{k_never};
    std::vector<resting_listener> resting;
    std::atomic<int32_t> resting_count{0};  // lets a successful accept skip the lock
    // Listeners being stopped: never paused (and so never watched) again.
    std::vector<os_socket> stopping;
};

engine g_env;
thread_local bool t_on_engine = false;

bool engine_running() { return g_env.running.load(); }

void lower_to(std::atomic<int64_t> &at, int64_t value)
{
    int64_t cur = at.load();
    while (value < cur && !at.compare_exchange_weak(cur, value)) {
    }
}

// Asked for only where a backend offers it; none here does.
constexpr uint32_t k_optional_flag = 0x10;

uint32_t optional_flags()
{
    return os_poller_support(g_env.poller, k_optional_flag) ? k_optional_flag : 0;
}

os_poller_object sock_object(os_socket sock)
{
    os_poller_object o{};
    o.type = OS_POLLER_OBJECT_SOCK;
    o.sock = sock;
    return o;
}

void wake_engine()
{
    if (g_env.poller)
        os_poller_spak(g_env.poller);
}

// ---- contexts

event_rec *rec_of(sock_event_ctx *ctx) { return reinterpret_cast<event_rec *>(ctx); }

// Runs before the list links the block, so the walk never sees a record
// under construction; ready stays false until the inserter publishes it.
void make_rec(void *item, void *) { new (item) event_rec{}; }

void free_rec(event_rec *rec)
{
    rec->~event_rec();
    lbuf_free(g_env.events, rec);
}

void close_rec_socket(event_rec *rec)
{
    if (rec->ctx.sock)
        os_socket_exit(rec->ctx.sock);
    rec->ctx.sock = 0;
}

void free_doomed()
{
    if (!g_env.has_doomed.load())
        return;
    std::vector<event_rec *> batch;
    {
        std::lock_guard<std::mutex> g(g_env.list_lock);
        batch.swap(g_env.doomed);
        g_env.has_doomed.store(false);
    }
    for (event_rec *rec : batch) {
        close_rec_socket(rec);
        free_rec(rec);
    }
}

void queue_doomed(event_rec *rec)
{
    std::lock_guard<std::mutex> g(g_env.list_lock);
    g_env.doomed.push_back(rec);
    g_env.has_doomed.store(true);
}

// ---- listeners out of descriptors

template <typename T>
void erase_sock(std::vector<T> &list, os_socket sock, os_socket T::*field)
{
    for (size_t i = 0; i < list.size();) {
        if (list[i].*field == sock) {
            list[i] = list.back();
            list.pop_back();
        } else {
            ++i;
        }
    }
}

bool is_stopping(os_socket sock)
{
    return std::find(g_env.stopping.begin(), g_env.stopping.end(), sock) != g_env.stopping.end();
}

// Counts a refusal; true for the first one of a rest. Under list_lock.
bool count_refusal(os_socket sock, int64_t now)
{
    for (resting_listener &r : g_env.resting)
        if (r.sock == sock) {
            ++r.refusals;
            return false;
        }
    g_env.resting.push_back({sock, now, 1});
    g_env.resting_count.store((int32_t)g_env.resting.size());
    return true;
}

void pause_listener(const os_poller_object *object, void *value, int64_t now)
{
    int err = errno;
    bool first;
    {
        std::lock_guard<std::mutex> g(g_env.list_lock);
        os_poller_object o = *object;
        os_poller_remove(g_env.poller, &o);
        // A server being stopped frees value once this callback returns.
        if (is_stopping(object->sock))
            return;
        g_env.paused.push_back({object->sock, value, now + k_listener_pause_ms});
        lower_to(g_env.next_resume_ms, now + k_listener_pause_ms);
        first = count_refusal(object->sock, now);
    }
    if (first) {
        errno = err;
        LOG2_AT(LOG2_WARN | LOG_ERRNO, "net", "accept paused (retried every %d ms), error: ",
                (int)k_listener_pause_ms);
    }
}

// After a successful accept: the end of a rest is reported once.
void end_rest(os_socket sock)
{
    if (g_env.resting_count.load(std::memory_order_relaxed) == 0)
        return;
    resting_listener ended{0, 0, 0};
    {
        std::lock_guard<std::mutex> g(g_env.list_lock);
        for (const resting_listener &r : g_env.resting)
            if (r.sock == sock)
                ended = r;
        if (!ended.refusals)
            return;
        erase_sock(g_env.resting, sock, &resting_listener::sock);
        g_env.resting_count.store((int32_t)g_env.resting.size());
    }
    LOGN("net", "accept resumed after %u refusals in %lld ms\n", ended.refusals,
         (long long)(os_mono_ms() - ended.since_ms));
}

void resume_listeners(int64_t now)
{
    if (now < g_env.next_resume_ms.load())
        return;
    std::lock_guard<std::mutex> g(g_env.list_lock);
    int64_t next = k_never;
    std::vector<paused_listener> &list = g_env.paused;
    for (size_t i = 0; i < list.size();) {
        if (list[i].resume_ms > now) {
            next = std::min(next, list[i].resume_ms);
            ++i;
            continue;
        }
        os_poller_object o = sock_object(list[i].sock);
        if (!os_poller_insert(g_env.poller, &o, OS_POLLER_READ | optional_flags(), list[i].value))
            LOGE("net", "os_poller_insert_sock failed\n");
        list[i] = list.back();
        list.pop_back();
    }
    g_env.next_resume_ms.store(next);
}

// ---- accept path

struct work_start {
    sock_work_proc proc;
    os_socket sock;
};

int32_t work_main(void *arg)
{
    work_start start = *static_cast<work_start *>(arg);
    os_free(arg);
    return start.proc(start.sock);
}

// A detached "<name>_work" thread for sock; false (the socket closed) when it
// cannot be started.
bool start_work(const sock_server *tctx, os_socket sock)
{
    char name[SOCK_SERVER_NAME_SIZE];
    str_safecopy_trunc(name, sizeof name, tctx->name);
    str_safecat_trunc(name, sizeof name, "_work");
    work_start *start = static_cast<work_start *>(os_malloc(sizeof(work_start)));
    os_thread *th = nullptr;
    if (start) {
        *start = {tctx->work_proc, sock};
        th = os_thread_init(name, work_main, start, 0);
    }
    if (!th) {
        LOG2_AT(LOG2_ERR | LOG_ERRNO, "net", "os_thread_init error: ");
        os_free(start);
        os_socket_exit(sock);
        return false;
    }
    os_thread_free(th);
    return true;
}

bool out_of_descriptors(int err) { return err == EMFILE || err == ENFILE || err == ENOBUFS || err == ENOMEM; }

void accept_all(const os_poller_object *object, const sock_server *tctx, void *value)
{
    if (!tctx->accept && !LOG2_ASSERT("net", tctx->work_proc!=NULL)) {
        // Nothing could ever take its connections: watched, it would stay
        // readable and make every wait return at once.
        os_poller_remove(g_env.poller, object);
        return;
    }
    for (int32_t i = 0; i < k_accepts_per_pass; ++i) {
        os_ipaddr peer;
        os_ipaddr_clear(&peer);
        errno = 0;
        os_socket sock = os_socket_accept(object->sock, &peer);
        if (!sock) {
            if (out_of_descriptors(errno))
                pause_listener(object, value, os_mono_ms());
            return;
        }
        if (i == 0)
            end_rest(object->sock);
        if (tctx->accept)
            tctx->accept(sock, &peer, tctx->user_data);
        else if (!start_work(tctx, sock))
            return;
    }
}

// ---- event contexts

int32_t deliver_event(event_rec *rec, uint32_t events)
{
    if (rec->dead.load())
        return 0;
    sock_event_ctx *ectx = &rec->ctx;
    ectx->fresh = 0;
    ectx->last_activity = os_mono_ms();
    int32_t r = ectx->proc(ectx->sock, events, ectx->value);
    if (r < 0)
        sock_del_event_proc(ectx);
    return r;
}

// Marks the context dead and takes its watch away; the socket is closed at
// once on the engine thread (the peer sees it now), by the engine thread
// later when a procedure may be using it.
void unregister(event_rec *rec)
{
    rec->dead.store(true);
    if (g_env.poller) {
        os_poller_object o = sock_object(rec->ctx.sock);
        os_poller_remove(g_env.poller, &o);
    }
    if (t_on_engine)
        close_rec_socket(rec);
}

// ---- time-outs

sock_env_timeout conf_copy()
{
    std::lock_guard<std::mutex> g(g_env.conf_lock);
    return g_env.conf;
}

void expire_idle(const sock_env_timeout &conf, int64_t now)
{
    if (!conf.first_timeout_ms && !conf.idle_timeout_ms) {
        g_env.next_walk_ms.store(k_never);
        return;
    }
    if (now < g_env.next_walk_ms.load())
        return;
    // Cleared before the walk: a context inserted meanwhile lowers it again.
    g_env.next_walk_ms.store(k_never);
    int64_t next = k_never;
    lbuf_iter it;
    lbuf_lock(g_env.events);
    lbuf_iter_init(g_env.events, &it);
    for (void *item; (item = lbuf_iter_next(&it)) != nullptr;) {
        event_rec *rec = static_cast<event_rec *>(item);
        if (!rec->ready.load() || rec->dead.load())
            continue;
        uint32_t limit = rec->ctx.fresh ? conf.first_timeout_ms : conf.idle_timeout_ms;
        if (!limit)
            continue;
        int64_t due = rec->ctx.last_activity + limit;
        if (now >= due)
            sock_del_event_proc(&rec->ctx);
        else
            next = std::min(next, due);
    }
    lbuf_unlock(g_env.events);
    lower_to(g_env.next_walk_ms, next);
}

// The next wait ends in time for the earliest expiry or resumption.
int32_t wait_ms(int64_t now)
{
    int64_t due = std::min(g_env.next_walk_ms.load(), g_env.next_resume_ms.load());
    if (due == k_never)
        return k_wait_ms;
    int64_t left = due - now;
    return left >= k_wait_ms ? k_wait_ms : left < 1 ? 1 : (int32_t)left;
}

void mark_state(bool &flag)
{
    {
        std::lock_guard<std::mutex> g(g_env.state_lock);
        flag = true;
    }
    g_env.state_cv.notify_all();
}

template <class Limit>
bool wait_state(const bool &flag, Limit limit)
{
    std::unique_lock<std::mutex> g(g_env.state_lock);
    return g_env.state_cv.wait_for(g, limit, [&flag] { return flag; });
}

void close_all_contexts()
{
    lbuf_iter it;
    lbuf_iter_init(g_env.events, &it);
    for (void *item; (item = lbuf_iter_next(&it)) != nullptr;) {
        event_rec *rec = static_cast<event_rec *>(item);
        close_rec_socket(rec);
        rec->~event_rec();
    }
}

void release_engine()
{
    free_doomed();
    if (g_env.events) {
        close_all_contexts();
        lbuf_destroy(g_env.events);
    }
    if (g_env.poller)
        os_poller_exit(g_env.poller);
    g_env.events = nullptr;
    g_env.poller = nullptr;
    g_env.paused.clear();
    g_env.resting.clear();
    g_env.resting_count.store(0);
    g_env.next_resume_ms.store(k_never);
    g_env.next_walk_ms.store(k_never);
    g_env.stop.store(0);
    g_env.started = g_env.ended = false;
}

}  // namespace

// ---- the thread

int32_t sock_events_callback(os_poller *, const os_poller_object *object, uint32_t events, void *value)
{
    LOGV("net", "==>\n");
    if (!value)
        return 0;
    uint32_t type = *static_cast<const uint32_t *>(value);
    switch (type) {
    case SOCKET_TYPE_EVENT:
        return deliver_event(static_cast<event_rec *>(value), events);
    case SOCKET_TYPE_UDP: {
        const sock_server *srv = static_cast<const sock_server *>(value);
        srv->udp_proc(object->sock, 0, srv->user_data);
        return 0;
    }
    case SOCKET_TYPE_TCP:
        accept_all(object, static_cast<const sock_server *>(value), value);
        return 0;
    default:
        LOGE("net", "invalid type=%d\n", (int)type);
        return -1;
    }
}

int32_t sock_events_thread(void *)
{
    LOGD("net", "==>\n");
    t_on_engine = true;
    mark_state(g_env.started);
    for (;;) {
        int32_t r = os_poller_wait(g_env.poller, sock_events_callback, wait_ms(os_mono_ms()));
        if (g_env.stop.load())
            break;
        if (r < 0) {
            LOG2_AT(LOG2_ERR | LOG_ERRNO, "net", "os_poller_wait error: ");
            os_msleep(10);  // a lasting failure must not spin
        }
        int64_t now = os_mono_ms();
        resume_listeners(now);
        sock_env_timeout conf = conf_copy();
        expire_idle(conf, now);
        // The pass is over: no collected event can reach these any more.
        free_doomed();
        if (conf.pass_hook)
            conf.pass_hook(conf.hook_arg);
    }
    LOGD("net", "<==\n");
    mark_state(g_env.ended);
    return 0;
}

// ---- lifecycle

int32_t sock_env_init()
{
    std::lock_guard<std::mutex> life(g_env.life_lock);
    if (g_env.poller || g_env.thread_left) {
        LOGE("net", "sock_env already initialised\n");
        return -1;
    }
    g_env.poller = os_poller_init(nullptr);
    if (!g_env.poller) {
        LOG2_AT(LOG2_CRIT | LOG_NOEXIT, "net", "os_poller_init failed\n");
        return -1;
    }
    os_poller_attach(g_env.poller);
    lbuf_cfg cfg = {.name = "events", .on_alloc = make_rec, .item_size = (uint32_t)sizeof(event_rec)};
    g_env.events = lbuf_new(&cfg);
    if (!g_env.events) {
        LOG2_AT(LOG2_CRIT | LOG_NOEXIT, "net", "lbuf_init failed\n");
        release_engine();
        return -1;
    }
    g_env.thread = os_thread_init("sock_listen", sock_events_thread, nullptr, 0);
    if (!g_env.thread) {
        LOG2_AT(LOG2_CRIT | LOG_NOEXIT, "net", "os_thread_init failed\n");
        release_engine();
        return -1;
    }
    g_env.running.store(true);
    // Returns once the thread waits, so that the first registrations are seen.
    if (!wait_state(g_env.started, k_start_limit))
        LOGW("net", "sock_listen not started yet\n");
    return 0;
}

namespace {

int32_t stop_locked()
{
    if (!g_env.thread)
        return 0;
    int32_t expected = 0;
    if (!g_env.stop.compare_exchange_strong(expected, 1))
        return 0;
    os_poller_kill(g_env.poller);
    uint32_t limit = std::min<uint32_t>(k_wait_ms, os_stop_deadline_left_ms());
    if (wait_state(g_env.ended, std::chrono::milliseconds(limit))) {
        int32_t r = os_thread_wait_kill_exit(g_env.thread, (int32_t)limit, nullptr);
        if (r < 0)
            LOGE("net", "os_thread_wait_kill_exit ret=%d error=%d\n", r, errno);
        g_env.running.store(false);
    } else {
        // Still inside a procedure: it keeps the poller and the contexts.
        LOGE("net", "os_thread_wait_kill_exit ret=%d error=%d\n", -2, ETIMEDOUT);
        g_env.thread_left = true;
        os_stop_deadline_thread_left();
        os_thread_free(g_env.thread);
    }
    g_env.thread = nullptr;
    return 0;
}

}  // namespace

int32_t sock_env_stop()
{
    LOGD("net", "==>\n");
    std::lock_guard<std::mutex> life(g_env.life_lock);
    return stop_locked();
}

int32_t sock_env_exit()
{
    std::lock_guard<std::mutex> life(g_env.life_lock);
    stop_locked();
    if (!g_env.thread_left)
        release_engine();
    return 0;
}

int32_t sock_env_set_timeout(const sock_env_timeout *conf)
{
    if (!LOG2_ASSERT("net", conf != nullptr))
        return -1;
    {
        std::lock_guard<std::mutex> g(g_env.conf_lock);
        g_env.conf = *conf;
    }
    g_env.next_walk_ms.store(0);
    wake_engine();
    return 0;
}

os_poller *sock_env_poller() { return g_env.poller; }

// ---- registrations

sock_event_ctx *sock_insert_event_proc(os_socket sock, uint32_t flags, sock_event_proc proc, void *value)
{
    if (!LOG2_ASSERT("net", g_env.events && proc))
        return nullptr;
    void *item = lbuf_slab_malloc(g_env.events);
    if (!item)
        return nullptr;
    event_rec *rec = static_cast<event_rec *>(item);
    sock_event_ctx *ectx = &rec->ctx;
    ectx->type = SOCKET_TYPE_EVENT;
    ectx->proc = proc;
    ectx->value = value;
    ectx->sock = sock;
    ectx->last_activity = os_mono_ms();
    ectx->fresh = 1;
    rec->ready.store(true);
    uint32_t first = conf_copy().first_timeout_ms;
    if (first)
        lower_to(g_env.next_walk_ms, ectx->last_activity + first);
    os_poller_object o = sock_object(sock);
    if (!os_poller_insert(g_env.poller, &o, flags | optional_flags(), rec)) {
        os_socket_exit(sock);
        free_rec(rec);
        return nullptr;
    }
    wake_engine();
    return ectx;
}

int32_t sock_del_event_proc(sock_event_ctx *ectx)
{
    if (!LOG2_ASSERT("net", ectx != nullptr) || !LOG2_ASSERT("net", ectx->type == SOCKET_TYPE_EVENT))
        return -1;
    event_rec *rec = rec_of(ectx);
    if (rec->dead.exchange(true))
        return 0;
    unregister(rec);
    if (t_on_engine || engine_running()) {
        // Freed after the pass, so that an event already collected for it
        // finds it marked dead.
        queue_doomed(rec);
        if (!t_on_engine)
            wake_engine();
        return 0;
    }
    close_rec_socket(rec);
    free_rec(rec);
    return 0;
}

void sock_env_forget_listener(os_socket sock)
{
    {
        std::lock_guard<std::mutex> g(g_env.list_lock);
        erase_sock(g_env.paused, sock, &paused_listener::sock);
        erase_sock(g_env.resting, sock, &resting_listener::sock);
        g_env.resting_count.store((int32_t)g_env.resting.size());
        g_env.stopping.push_back(sock);
    }
    // Waits for an accept callback under way; marked as stopping, it cannot
    // pause the listener (which would watch it again 100 ms later).
    if (os_poller *poller = g_env.poller.load()) {
        os_poller_object obj = sock_object(sock);
        os_poller_remove(poller, &obj);
    }
    std::lock_guard<std::mutex> g(g_env.list_lock);
    g_env.stopping.erase(std::find(g_env.stopping.begin(), g_env.stopping.end(), sock));
}
