// Descriptor reads and writes. The waits use poll rather than select: after
// pl_init raises the open-files limit, descriptors above FD_SETSIZE occur,
// and select cannot watch them.
#include "libpal/os/os_fd.h"

#include <poll.h>
#include <unistd.h>

#include <cerrno>

#include "liblog/log2.h"
#include "libpal/os/os_time.h"

// 1 ready, 0 timed out, -1 failed; restarts after a signal with the time left.
static int wait_fd(int fd, short events, int64_t deadline_ms)
{
    for (;;) {
        int wait_ms = -1;
        if (deadline_ms >= 0) {
            int64_t left = deadline_ms - os_mono_ms();
            // A deadline already passed gives 0 and not a negative number, which poll would take
            // as a wait without limit.
            wait_ms = left > 0 ? (int)left : 0;
        }
        struct pollfd p = {fd, events, 0};
        int r = poll(&p, 1, wait_ms);
        if (r < 0 && errno == EINTR)
            continue;
        // poll counts a descriptor that is not open as ready, so it is turned into a failure here.
        if (r > 0 && (p.revents & POLLNVAL)) {
            errno = EBADF;
            return -1;
        }
        return r < 0 ? -1 : (r > 0 ? 1 : 0);
    }
}

int32_t os_fd_read_timeout(int fd, void *buf, uint32_t len, int32_t timeout_ms)
{
    if (!LOG2_ASSERT("pal", buf != nullptr || len == 0))
        return -1;
    // The deadline is fixed once so that all passes share one budget: with 500 ms and first data
    // after 300, the next wait gets about 200.
    int64_t deadline = timeout_ms < 0 ? -1 : os_mono_ms() + timeout_ms;
    uint32_t got = 0;
    while (got < len) {
        int ready = wait_fd(fd, POLLIN, deadline);
        if (ready < 0) {
            LOG2_AT(LOG2_ERR | LOG_ERRNO, "pal", "select error: ");
            return -1;
        }
        if (ready == 0)
            break;
        ssize_t n = read(fd, (char *)buf + got, len - got);
        // Data reported by poll may be gone by the time of the read; the loop goes back to waiting
        // under the same deadline.
        if (n < 0 && (errno == EINTR || errno == EAGAIN))
            continue;
        // End of file and read errors both end with the count so far, possibly 0.
        if (n <= 0)
            break;
        got += (uint32_t)n;
    }
    return (int32_t)got;
}

int32_t os_fd_write_all(int fd, const void *data, uint32_t len)
{
    if (!LOG2_ASSERT("pal", data != nullptr || len == 0))
        return -1;
    uint32_t done = 0;
    while (done < len) {
        ssize_t n = write(fd, (const char *)data + done, len - done);
        if (n >= 0) {
            done += (uint32_t)n;
            continue;
        }
        if (errno == EINTR)
            continue;
        // A full pipe or port is waited for without limit; on failure the bytes already written
        // are not reported.
        if (errno != EAGAIN || wait_fd(fd, POLLOUT, -1) < 0)
            return -1;
    }
    return (int32_t)len;
}
