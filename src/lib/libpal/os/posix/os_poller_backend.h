// The inside of the poller, shared by its front (os_poller.cc) and its two
// backends (os_poller_select.cc, os_poller_epoll.cc); nothing else includes
// it. The front owns the watch list, the wake pair and the delivery; a
// backend owns only the system's side: the interest it keeps per descriptor
// and the one call that waits for readiness.
#pragma once

#include <atomic>
#include <cstdint>

#include "libpal/os/os_lock.h"
#include "libpal/os/posix/os_poller.h"

// One ready watch found by a pass, named by descriptor and by the generation
// of the watch it was found for: a delivery is made only while the watch of
// that descriptor still carries that generation.
struct os_poller_event {
    int32_t fd;
    uint32_t gen;
    uint32_t events;  // OS_POLLER_READ | OS_POLLER_WRITE | OS_POLLER_ERROR
};

// A list entry, indexed by descriptor; gen 0 marks a free entry. The value
// carries the object type in its top bit (set for OS_POLLER_OBJECT_FD).
struct os_poller_watch {
    void *value;
    uint32_t flags;
    uint32_t gen;
};

// What a backend's wait slot returns besides a count of collected events.
constexpr int32_t OS_POLLER_PASS_IDLE = -2;    // time-out or interrupted wait
constexpr int32_t OS_POLLER_PASS_FAILED = -1;  // the system wait failed (logged)

// A backend: one constant table per kind; the front never asks which kind runs.
// The insert, modify and remove slots run under the poller's lock; the wait
// slot runs on the waiting thread and takes the lock only to read the list.
struct os_poller_ops {
    uint16_t type;
    uint16_t features;
    const char *name;      // prefix of its log texts
    uint32_t max_watches;  // 0 for no limit but the descriptor limit
    bool (*init)(os_poller *poller);  // the system's side; logs its failure
    void (*exit)(os_poller *poller);
    bool (*kill)(os_poller *poller);
    bool (*spak)(os_poller *poller);
    // One pass: waits up to ms (negative: no limit) and fills out with at most
    // OS_POLLER_EVENTS_MAX events; *woken is set when the wake entry was
    // ready. A count, OS_POLLER_PASS_IDLE or OS_POLLER_PASS_FAILED.
    int32_t (*wait)(os_poller *poller, int32_t ms, os_poller_event *out, bool *woken);
    // Sets the interest of fd to flags (existed: fd is in the list already);
    // false (logged, except for a full poller) when the system refuses.
    bool (*insert)(os_poller *poller, int fd, uint32_t flags, uint32_t gen, bool existed);
    void (*remove)(os_poller *poller, int fd);
    bool (*modify)(os_poller *poller, int fd, uint32_t flags, uint32_t gen, bool existed);
    bool (*attach)(os_poller *poller) = nullptr;  // none here
};

extern const os_poller_ops os_poller_select_ops;
extern const os_poller_ops os_poller_epoll_ops;

// The record: the backend's slots are copied into it at creation.
struct os_poller : os_poller_ops {
    void *priv = nullptr;
    os_mutex *lock = nullptr;          // guards everything below up to wake, and the backend's sets
    os_poller_watch *list = nullptr;   // list_size entries indexed by descriptor
    uint32_t list_size = 0;
    uint32_t count = 0;                // entries in use, the wake entry included
    uint32_t last_gen = 0;
    uint64_t changes = 0;              // bumped by every change of the list
    os_socket wake[2] = {0, 0};        // handles of the wake pair; the second is watched
    std::atomic<bool> wake_pending{false};  // a wake byte is on its way: later wakes add none
    std::atomic<bool> killed{false};
    std::atomic<int> delivering{-1};   // descriptor whose callback runs now, -1 none
    std::atomic<uint32_t> waiter{0};   // kernel id of the thread that waits, 0 before the first wait
    void *backend = nullptr;           // the backend's own state
};

// The wake and kill slots, common to both backends.
bool os_poller_wake_spak(os_poller *poller);
bool os_poller_wake_kill(os_poller *poller);

// Descriptor of the watched end of the wake pair.
inline int os_poller_wake_fd(const os_poller *poller)
{
    return poller->wake[1] - 1;
}

// The watch of fd under the lock, or null.
inline os_poller_watch *os_poller_watch_at(os_poller *poller, int fd)
{
    if (fd < 0 || (uint32_t)fd >= poller->list_size || !poller->list[fd].gen)
        return nullptr;
    return &poller->list[fd];
}
