// Select backend: master read and write sets kept beside the watch list and
// copied for each pass. Descriptors must stay below FD_SETSIZE: the sets
// have no room beyond it.
#include <sys/select.h>
#include <sys/socket.h>

#include <algorithm>
#include <cerrno>

#include "liblog/log2.h"
#include "libpal/memory/os_mem.h"
#include "libpal/os/posix/os_poller_backend.h"

namespace {

struct select_state {
    fd_set read_set, write_set;    // master sets, under the poller's lock
    fd_set read_copy, write_copy;  // this pass's sets, waiting thread only
    int max_fd;                    // highest descriptor ever inserted
    int walk_from;                 // where the next walk starts after an overflowing pass
};

select_state *state_of(os_poller *poller)
{
    return (select_state *)poller->backend;
}

bool os_poller_select_init(os_poller *poller)
{
    auto *s = (select_state *)os_zmalloc(sizeof(select_state));
    if (!LOG2_ASSERT("pal", s))
        return false;
    FD_ZERO(&s->read_set);
    FD_ZERO(&s->write_set);
    FD_ZERO(&s->read_copy);
    FD_ZERO(&s->write_copy);
    s->max_fd = -1;
    poller->backend = s;
    return true;
}

void os_poller_select_exit(os_poller *poller)
{
    os_free(poller->backend);
    poller->backend = nullptr;
}

void set_bit(fd_set *set, int fd, bool on)
{
    if (on)
        FD_SET(fd, set);
    else
        FD_CLR(fd, set);
}

bool os_poller_select_insert(os_poller *poller, int fd, uint32_t flags, uint32_t, bool)
{
    if (fd >= FD_SETSIZE) {
        LOGE("pal", "descriptor %d is beyond the select sets, which end at %d\n", fd, FD_SETSIZE - 1);
        return false;
    }
    select_state *s = state_of(poller);
    s->max_fd = std::max(s->max_fd, fd);
    set_bit(&s->read_set, fd, flags & OS_POLLER_READ);
    set_bit(&s->write_set, fd, flags & OS_POLLER_WRITE);
    return true;
}

void os_poller_select_remove(os_poller *poller, int fd)
{
    select_state *s = state_of(poller);
    FD_CLR(fd, &s->read_set);
    FD_CLR(fd, &s->write_set);
}

uint32_t events_of(const select_state *s, int fd)
{
    uint32_t events = 0;
    if (FD_ISSET(fd, &s->read_copy))
        events |= OS_POLLER_READ;
    if (FD_ISSET(fd, &s->write_copy))
        events |= OS_POLLER_WRITE;
    // A pending error is reported even when the sets say nothing of it.
    int err = 0;
    socklen_t len = sizeof err;
    if (getsockopt(fd, SOL_SOCKET, SO_ERROR, &err, &len) == 0 && err)
        events |= OS_POLLER_ERROR;
    return events;
}

// Walks the list in descriptor order (under the lock) and collects the ready
// watches. A pass with more than the event array holds resumes the next walk
// where it stopped, so that low descriptors cannot starve high ones.
int32_t collect(os_poller *poller, int nfds, os_poller_event *out, bool *woken)
{
    select_state *s = state_of(poller);
    os_mutex_guard guard(poller->lock);
    int32_t n = 0;
    int from = s->walk_from < nfds ? s->walk_from : 0;
    s->walk_from = 0;
    for (int i = 0; i < nfds; i++) {
        int fd = (from + i) % nfds;
        os_poller_watch *w = os_poller_watch_at(poller, fd);
        if (!w)
            continue;
        if (fd == os_poller_wake_fd(poller)) {
            *woken = *woken || FD_ISSET(fd, &s->read_copy);
            continue;
        }
        uint32_t events = events_of(s, fd);
        if (!events)
            continue;
        if (n == (int32_t)OS_POLLER_EVENTS_MAX) {
            s->walk_from = fd;
            break;
        }
        out[n++] = {fd, w->gen, events};
    }
    return n;
}

int32_t os_poller_select_wait(os_poller *poller, int32_t ms, os_poller_event *out, bool *woken)
{
    select_state *s = state_of(poller);
    int nfds;
    uint64_t changes;
    {
        os_mutex_guard guard(poller->lock);
        s->read_copy = s->read_set;
        s->write_copy = s->write_set;
        nfds = s->max_fd + 1;
        changes = poller->changes;
    }
    timeval tv{ms / 1000, (ms % 1000) * 1000};
    int r = select(nfds, &s->read_copy, &s->write_copy, nullptr, ms < 0 ? nullptr : &tv);
    if (r == 0 || (r < 0 && errno == EINTR))
        return OS_POLLER_PASS_IDLE;
    if (r < 0) {
        int err = errno;
        // A watch removed and closed by another thread since the copy: look again.
        os_mutex_guard guard(poller->lock);
        if (err == EBADF && changes != poller->changes)
            return 0;
        errno = err;
        LOG2_AT(LOG2_ERR | LOG_ERRNO, "pal", "select error: ");
        return OS_POLLER_PASS_FAILED;
    }
    return collect(poller, nfds, out, woken);
}

}  // namespace

extern const os_poller_ops os_poller_select_ops = {
    .type = OS_POLLER_TYPE_SELECT,
    .features = OS_POLLER_READ | OS_POLLER_WRITE | OS_POLLER_ONESHOT,
    .name = "os_poller_select",
    .max_watches = OS_POLLER_SELECT_MAX,
    .init = os_poller_select_init,
    .exit = os_poller_select_exit,
    .kill = os_poller_wake_kill,
    .spak = os_poller_wake_spak,
    .wait = os_poller_select_wait,
    .insert = os_poller_select_insert,
    .remove = os_poller_select_remove,
    .modify = os_poller_select_insert,
};
