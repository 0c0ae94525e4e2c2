#include "libpal/os/posix/os_poller.h"

#include <sched.h>

#include <algorithm>
#include <cerrno>
#include <new>

#include "liblog/log2.h"
#include "libpal/memory/os_mem.h"
#include "libpal/os/os_thread.h"
#include "libpal/os/os_time.h"
#include "libpal/os/posix/os_poller_backend.h"

namespace {

constexpr int PL_CPU_BITSIZE = sizeof(size_t) * 8;
constexpr size_t OBJECT_FD_BIT = (size_t)0x1 << (PL_CPU_BITSIZE - 1);

// The backend table; its first entry is the default kind.
constexpr const os_poller_ops *backends[] = {&os_poller_epoll_ops, &os_poller_select_ops};

// The select backend's list is made once at its full size; epoll's grows.
constexpr uint32_t LIST_FIRST_SIZE = 1024;

// How long a removal waits at most for a callback of its watch to end.
constexpr int DELIVERY_WAIT_MS = 1000;

void *os_poller_priv_set_object_type(void *ptr, uint8_t type)
{
    return type == OS_POLLER_OBJECT_FD ? (void *)((size_t)ptr | OBJECT_FD_BIT) : ptr;
}

void untag_value(void *tagged, os_poller_object *object, void **value)
{
    object->type = ((size_t)tagged & OBJECT_FD_BIT) ? OS_POLLER_OBJECT_FD : OS_POLLER_OBJECT_SOCK;
    *value = (void *)((size_t)tagged & ~OBJECT_FD_BIT);
}

// Makes room for descriptor fd in the list (under the lock).
bool list_reserve(os_poller *poller, int fd)
{
    if ((uint32_t)fd < poller->list_size)
        return true;
    uint32_t size = std::max(poller->list_size * 2, LIST_FIRST_SIZE);
    while (size <= (uint32_t)fd)
        size *= 2;
    auto *list = (os_poller_watch *)os_realloc(poller->list, size * sizeof(os_poller_watch));
    if (!LOG2_ASSERT("pal", list))
        return false;
    std::fill(list + poller->list_size, list + size, os_poller_watch{});
    poller->list = list;
    poller->list_size = size;
    return true;
}

uint32_t next_gen(os_poller *poller)
{
    if (++poller->last_gen == 0)
        poller->last_gen = 1;
    return poller->last_gen;
}

// Inserts or updates the watch of fd (under the lock). A new registration
// gets a new generation, so events found for an earlier one are dropped; a
// modification keeps it.
bool watch_put(os_poller *poller, int fd, uint32_t flags, void *tagged, bool modify)
{
    os_poller_watch *w = os_poller_watch_at(poller, fd);
    if (!w && poller->max_watches && poller->count >= poller->max_watches)
        return false;
    uint32_t gen = (w && modify) ? w->gen : next_gen(poller);
    auto set = modify ? poller->modify : poller->insert;
    if (!set(poller, fd, flags, gen, w != nullptr))
        return false;
    if (!w) {
        if (!list_reserve(poller, fd)) {
            poller->remove(poller, fd);
            return false;
        }
        w = &poller->list[fd];
        poller->count++;
    }
    *w = {tagged, flags, gen};
    poller->changes++;
    return true;
}

void watch_drop(os_poller *poller, int fd)
{
    poller->remove(poller, fd);
    poller->list[fd] = {};
    poller->count--;
    poller->changes++;
}

bool object_ok(const os_poller_object *object)
{
    return LOG2_ASSERT("pal", object->type != OS_POLLER_OBJECT_PROC) && LOG2_ASSERT("pal", object->sock > 0);
}

bool value_ok(void *ptr)
{
    return LOG2_ASSERT("pal", !((size_t)ptr & ((size_t)0x1 << (PL_CPU_BITSIZE - 1))));
}

bool wake_send(os_poller *poller, char byte)
{
    if (!poller->wake[0])
        return false;
    // Callable from a signal handler: no lock, errno left as found. A full
    // pair (0: try again) holds bytes enough to wake the waiter.
    int saved = errno;
    bool ok = os_socket_send(poller->wake[0], &byte, 1) >= 0;
    errno = saved;
    return ok;
}

// Reads every pending wake byte, so that one wake never counts twice. False
// when the pair broke: its entry is then dropped (it would be readable for
// ever) and the pair is not rebuilt, since writers may be using it; waits
// then end only at their time-out or by the kill flag.
bool wake_drain(os_poller *poller)
{
    poller->wake_pending.store(false);
    char buf[64];
    for (;;) {
        errno = 0;
        int32_t r = os_socket_recv(poller->wake[1], buf, sizeof buf);
        if (r == (int32_t)sizeof buf || (r == 0 && errno == EINTR))
            continue;
        if (r > 0 || (r == 0 && errno))
            return true;
        LOG2_AT(LOG2_ERR | LOG_ERRNO, "pal", "recv ret=%d error: ", (int)r);
        os_mutex_guard guard(poller->lock);
        if (os_poller_watch_at(poller, os_poller_wake_fd(poller)))
            watch_drop(poller, os_poller_wake_fd(poller));
        return false;
    }
}

// Drains the pair and consumes a kill asked for meanwhile.
bool wake_take_kill(os_poller *poller)
{
    wake_drain(poller);
    return poller->killed.exchange(false);
}

int32_t killed_exit()
{
    LOGD("pal", "req killed exit\n");
    return -1;
}

// Claims event ev for delivery (under the lock): true while the watch it was
// found for still exists, with the events it still asks for; a one-shot
// watch is removed here, before its callback.
bool claim(os_poller *poller, const os_poller_event &ev, os_poller_object *object, uint32_t *events, void **value)
{
    os_mutex_guard guard(poller->lock);
    os_poller_watch *w = os_poller_watch_at(poller, ev.fd);
    if (!w || w->gen != ev.gen)
        return false;
    *events = ev.events & (w->flags | OS_POLLER_ERROR) & (OS_POLLER_READ | OS_POLLER_WRITE | OS_POLLER_ERROR);
    if (!*events)
        return false;
    untag_value(w->value, object, value);
    object->sock = ev.fd + 1;
    poller->delivering.store(ev.fd);
    if (w->flags & OS_POLLER_ONESHOT)
        watch_drop(poller, ev.fd);
    return true;
}

int32_t deliver(os_poller *poller, os_poller_proc func, const os_poller_event *events, int32_t n)
{
    int32_t delivered = 0;
    for (int32_t i = 0; i < n; i++) {
        os_poller_object object;
        uint32_t flags;
        void *value;
        if (!claim(poller, events[i], &object, &flags, &value))
            continue;
        func(poller, &object, flags, value);
        poller->delivering.store(-1);
        delivered++;
    }
    return delivered;
}

// After a removal from another thread: waits until a callback of fd that
// already started has returned, so that the caller may free what its value
// points to. Bounded, since a waiting thread stopped inside a callback never
// returns from it.
void wait_delivery_end(os_poller *poller, int fd)
{
    if (poller->delivering.load() != fd || poller->waiter.load() == os_thread_id())
        return;
    int64_t until = os_mono_ms() + DELIVERY_WAIT_MS;
    while (poller->delivering.load() == fd) {
        if (os_mono_ms() >= until) {
            LOGW("pal", "callback of descriptor %d still runs after %d ms\n", fd, DELIVERY_WAIT_MS);
            return;
        }
        sched_yield();
    }
}

int32_t time_left(int64_t deadline)
{
    if (deadline < 0)
        return -1;
    return (int32_t)std::max<int64_t>(0, deadline - os_mono_ms());
}

void poller_free(os_poller *poller)
{
    if (poller->backend)
        poller->exit(poller);
    for (os_socket sock : poller->wake)
        if (sock)
            os_socket_exit(sock);
    os_free(poller->list);
    mutex_free(poller->lock);
    poller->~os_poller();
    os_free(poller);
}

bool wake_pair_open(os_poller *poller)
{
    if (!os_socket_pair(OS_SOCKET_TCP, poller->wake)) {
        LOG2_AT(LOG2_ERR | LOG_ERRNO, "pal", "os_socket_pair error: ");
        return false;
    }
    os_mutex_guard guard(poller->lock);
    if (!watch_put(poller, os_poller_wake_fd(poller), OS_POLLER_READ, nullptr, false)) {
        LOG2_AT(LOG2_ERR | LOG_ERRNO, "pal", "%s_insert error: ", poller->name);
        return false;
    }
    return true;
}

os_poller *poller_new(void *priv, const os_poller_ops *ops)
{
    auto *poller = (os_poller *)os_zmalloc(sizeof(os_poller));
    if (!LOG2_ASSERT("pal", poller))
        return nullptr;
    new (poller) os_poller();
    static_cast<os_poller_ops &>(*poller) = *ops;
    poller->priv = priv;
    poller->lock = mutex_malloc();
    if (!poller->lock || !ops->init(poller) || !wake_pair_open(poller)) {
        poller_free(poller);
        return nullptr;
    }
    return poller;
}

}  // namespace

bool os_poller_wake_spak(os_poller *poller)
{
    if (poller->wake_pending.exchange(true))
        return true;
    if (wake_send(poller, 'p'))
        return true;
    poller->wake_pending.store(false);
    return false;
}

bool os_poller_wake_kill(os_poller *poller)
{
    // The flag carries the kill; the byte only wakes the waiter, so a kill
    // holds even when the byte cannot be written.
    poller->killed.store(true);
    return wake_send(poller, 'k');
}

os_poller *os_poller_init(void *priv)
{
    return poller_new(priv, backends[0]);
}

os_poller *os_poller_init_type(void *priv, uint16_t type)
{
    for (const os_poller_ops *ops : backends)
        if (ops->type == type)
            return poller_new(priv, ops);
    LOGE("pal", "unknown poller type %u\n", type);
    return nullptr;
}

void os_poller_exit(os_poller *poller)
{
    if (!poller)
        return;
    os_poller_kill(poller);
    poller_free(poller);
}

void *os_poller_priv(const os_poller *poller)
{
    return LOG2_ASSERT("pal", poller) ? poller->priv : nullptr;
}

uint16_t os_poller_type(const os_poller *poller)
{
    return LOG2_ASSERT("pal", poller) ? poller->type : 0;
}

uint16_t os_poller_features(const os_poller *poller)
{
    return LOG2_ASSERT("pal", poller) ? poller->features : 0;
}

bool os_poller_support(const os_poller *poller, uint32_t flags)
{
    return LOG2_ASSERT("pal", poller) && (flags & ~(uint32_t)poller->features) == 0;
}

uint32_t os_poller_count(os_poller *poller)
{
    if (!LOG2_ASSERT("pal", poller))
        return 0;
    os_mutex_guard guard(poller->lock);
    return poller->count;
}

bool os_poller_insert(os_poller *poller, const os_poller_object *object, uint32_t flags, void *ptr)
{
    if (!LOG2_ASSERT("pal", poller && poller->insert && object) || !object_ok(object) || !value_ok(ptr))
        return false;
    os_mutex_guard guard(poller->lock);
    return watch_put(poller, object->sock - 1, flags, os_poller_priv_set_object_type(ptr, object->type), false);
}

bool os_poller_modify(os_poller *poller, const os_poller_object *object, uint32_t flags, void *ptr)
{
    if (!LOG2_ASSERT("pal", poller && poller->modify && object) || !object_ok(object) || !value_ok(ptr))
        return false;
    os_mutex_guard guard(poller->lock);
    return watch_put(poller, object->sock - 1, flags, os_poller_priv_set_object_type(ptr, object->type), true);
}

bool os_poller_remove(os_poller *poller, const os_poller_object *object)
{
    if (!LOG2_ASSERT("pal", poller && poller->remove && object) || !object_ok(object))
        return false;
    int fd = object->sock - 1;
    {
        os_mutex_guard guard(poller->lock);
        if (os_poller_watch_at(poller, fd))
            watch_drop(poller, fd);
    }
    wait_delivery_end(poller, fd);
    return true;
}

int32_t os_poller_wait(os_poller *poller, os_poller_proc func, int32_t ms)
{
    if (!LOG2_ASSERT("pal", poller && poller->wait && func))
        return -1;
    poller->waiter.store(os_thread_id());
    int64_t deadline = ms >= 0 ? os_mono_ms() + ms : -1;
    os_poller_event events[OS_POLLER_EVENTS_MAX];
    for (bool first = true;; first = false) {
        if (poller->killed.load() && wake_take_kill(poller))
            return killed_exit();
        int32_t left = time_left(deadline);
        // A zero wait still looks once; later passes end at the deadline.
        if (!first && left == 0)
            return 0;
        bool woken = false;
        int32_t n = poller->wait(poller, left, events, &woken);
        if (n == OS_POLLER_PASS_FAILED)
            return -1;
        if (n == OS_POLLER_PASS_IDLE)
            return 0;
        bool killed = woken && wake_take_kill(poller);
        int32_t delivered = deliver(poller, func, events, n);
        if (killed)
            return killed_exit();
        if (delivered > 0)
            return delivered;
        if (woken)
            return 0;
    }
}

bool os_poller_spak(os_poller *poller)
{
    return LOG2_ASSERT("pal", poller) && poller->spak(poller);
}

bool os_poller_kill(os_poller *poller)
{
    return LOG2_ASSERT("pal", poller) && poller->kill(poller);
}

bool os_poller_attach(os_poller *poller)
{
    if (!LOG2_ASSERT("pal", poller))
        return false;
    return poller->attach ? poller->attach(poller) : true;
}
