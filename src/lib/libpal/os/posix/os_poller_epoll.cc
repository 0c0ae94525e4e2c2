// Epoll backend: the kernel keeps the interest, level-triggered, so a pass
// costs nothing per idle watch and descriptors are bounded only by the
// process's limit. Each registration carries its descriptor and generation
// back in the event, which is all the front needs to check it.
#include <sys/epoll.h>
#include <unistd.h>

#include <cerrno>

#include "liblog/log2.h"
#include "libpal/os/posix/os_poller_backend.h"

namespace {

int epoll_fd(os_poller *poller)
{
    return (int)(intptr_t)poller->backend - 1;
}

bool os_poller_epoll_init(os_poller *poller)
{
    int fd = epoll_create1(EPOLL_CLOEXEC);
    if (fd < 0) {
        LOG2_AT(LOG2_ERR | LOG_ERRNO, "pal", "epoll_create1 error: ");
        return false;
    }
    // Kept as descriptor + 1, so that a null backend means none.
    poller->backend = (void *)(intptr_t)(fd + 1);
    return true;
}

void os_poller_epoll_exit(os_poller *poller)
{
    close(epoll_fd(poller));
    poller->backend = nullptr;
}

bool os_poller_epoll_insert(os_poller *poller, int fd, uint32_t flags, uint32_t gen, bool existed)
{
    epoll_event ev{};
    ev.events = (flags & OS_POLLER_READ) ? (uint32_t)EPOLLIN : 0u;
    if (flags & OS_POLLER_WRITE)
        ev.events |= EPOLLOUT;
    ev.data.u64 = (uint64_t)gen << 32 | (uint32_t)fd;
    int epfd = epoll_fd(poller);
    if (epoll_ctl(epfd, existed ? EPOLL_CTL_MOD : EPOLL_CTL_ADD, fd, &ev) == 0)
        return true;
    // The kernel forgets a descriptor closed while watched: a new socket under
    // the same number is added afresh (and the other way round).
    if (existed && errno == ENOENT && epoll_ctl(epfd, EPOLL_CTL_ADD, fd, &ev) == 0)
        return true;
    if (!existed && errno == EEXIST && epoll_ctl(epfd, EPOLL_CTL_MOD, fd, &ev) == 0)
        return true;
    LOG2_AT(LOG2_ERR | LOG_ERRNO, "pal", "epoll_ctl fd=%d error: ", fd);
    return false;
}

void os_poller_epoll_remove(os_poller *poller, int fd)
{
    // Fails harmlessly when the descriptor was closed already.
    epoll_ctl(epoll_fd(poller), EPOLL_CTL_DEL, fd, nullptr);
}

uint32_t events_of(uint32_t ev)
{
    uint32_t events = 0;
    if (ev & EPOLLIN)
        events |= OS_POLLER_READ;
    if (ev & EPOLLOUT)
        events |= OS_POLLER_WRITE;
    if (ev & EPOLLERR)
        events |= OS_POLLER_ERROR;
    // A hung-up socket is reported to whatever the watch asks for, and as an
    // error, so that even a watch for nothing hears of it.
    if (ev & EPOLLHUP)
        events |= OS_POLLER_READ | OS_POLLER_WRITE | OS_POLLER_ERROR;
    return events;
}

int32_t os_poller_epoll_wait(os_poller *poller, int32_t ms, os_poller_event *out, bool *woken)
{
    epoll_event evs[OS_POLLER_EVENTS_MAX];
    int r = epoll_wait(epoll_fd(poller), evs, OS_POLLER_EVENTS_MAX, ms);
    if (r == 0 || (r < 0 && errno == EINTR))
        return OS_POLLER_PASS_IDLE;
    if (r < 0) {
        LOG2_AT(LOG2_ERR | LOG_ERRNO, "pal", "epoll_wait error: ");
        return OS_POLLER_PASS_FAILED;
    }
    int32_t n = 0;
    for (int i = 0; i < r; i++) {
        int fd = (int)(uint32_t)evs[i].data.u64;
        if (fd == os_poller_wake_fd(poller)) {
            *woken = true;
            continue;
        }
        out[n++] = {fd, (uint32_t)(evs[i].data.u64 >> 32), events_of(evs[i].events)};
    }
    return n;
}

}  // namespace

extern const os_poller_ops os_poller_epoll_ops = {
    .type = OS_POLLER_TYPE_EPOLL,
    .features = OS_POLLER_READ | OS_POLLER_WRITE | OS_POLLER_ONESHOT,
    .name = "os_poller_epoll",
    .max_watches = 0,
    .init = os_poller_epoll_init,
    .exit = os_poller_epoll_exit,
    .kill = os_poller_wake_kill,
    .spak = os_poller_wake_spak,
    .wait = os_poller_epoll_wait,
    .insert = os_poller_epoll_insert,
    .remove = os_poller_epoll_remove,
    .modify = os_poller_epoll_insert,
};
