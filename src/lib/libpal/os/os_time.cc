/*
 * Reads the system clocks through read_clock and does the deadline arithmetic in add_ms, which the
 * wall-clock record and the monotonic timespec share. A failed clock call surfaces differently:
 * os_get_ms and os_get_us return -1, while os_time_now and the monotonic functions carry on from
 * the zero that read_clock leaves. The sleeps convert down to microseconds and end in one
 * nanosleep loop.
 */
#include "libpal/os/os_time.h"

#include <cerrno>
#include <cinttypes>
#include <cstdio>
#include <cstring>

#include "liblog/log2.h"

static constexpr int64_t NS_PER_SEC = 1000000000;

static bool read_clock(clockid_t id, struct timespec *ts)
{
    if (clock_gettime(id, ts) == 0)
        return true;
    ts->tv_sec = 0;
    ts->tv_nsec = 0;
    return false;
}

// Adds ms to (sec, nsec); nsec stays below one second.
static void add_ms(int64_t *sec, int64_t *nsec, uint64_t ms)
{
    *nsec += (int64_t)(ms % 1000) * 1000000;
    // One carry is enough, since an nsec below a second plus at most 999 ms stays under two
    // seconds. With nsec 600000000 and ms 1500, the sum 1100000000 becomes 100000000 with one
    // second carried, and the whole second of ms follows below.
    if (*nsec >= NS_PER_SEC) {
        *nsec -= NS_PER_SEC;
        *sec += 1;
    }
    *sec += (int64_t)(ms / 1000);
}

void os_time_now(os_time *t)
{
    if (!LOG2_ASSERT("pal", t != nullptr))
        return;
    struct timespec ts;
    read_clock(CLOCK_REALTIME, &ts);
    t->sec = ts.tv_sec;
    t->nsec = (int32_t)ts.tv_nsec;
}

void os_time_add_ms(os_time *t, uint64_t ms)
{
    if (!LOG2_ASSERT("pal", t != nullptr))
        return;
    int64_t nsec = t->nsec;
    add_ms(&t->sec, &nsec, ms);
    t->nsec = (int32_t)nsec;
}

void os_time_after_ms(os_time *t, uint64_t ms)
{
    os_time_now(t);
    os_time_add_ms(t, ms);
}

void os_timespec_after_ms(struct timespec *ts, uint64_t ms)
{
    if (!LOG2_ASSERT("pal", ts != nullptr))
        return;
    read_clock(CLOCK_MONOTONIC, ts);
    int64_t sec = ts->tv_sec, nsec = ts->tv_nsec;
    add_ms(&sec, &nsec, ms);
    ts->tv_sec = (time_t)sec;
    ts->tv_nsec = (long)nsec;
}

int64_t os_get_ms()
{
    struct timespec ts;
    if (!read_clock(CLOCK_REALTIME, &ts))
        return -1;
    return (int64_t)ts.tv_sec * 1000 + ts.tv_nsec / 1000000;
}

int64_t os_get_us()
{
    struct timespec ts;
    if (!read_clock(CLOCK_REALTIME, &ts))
        return -1;
    return (int64_t)ts.tv_sec * 1000000 + ts.tv_nsec / 1000;
}

int64_t os_mono_ms()
{
    struct timespec ts;
    read_clock(CLOCK_MONOTONIC, &ts);
    return (int64_t)ts.tv_sec * 1000 + ts.tv_nsec / 1000000;
}

// Linux keeps the boot time as the "btime" line of /proc/stat (whole seconds).
int64_t os_boot_time_ms()
{
    FILE *f = fopen("/proc/stat", "re");
    if (f == nullptr)
        return 0;
    char line[256];
    int64_t btime = 0;
    while (fgets(line, sizeof line, f) != nullptr) {
        if (strncmp(line, "btime ", 6) == 0) {
            // The number starts after the six characters just matched; text that does not parse
            // ends as 0, the same result as a missing line.
            if (sscanf(line + 6, "%" SCNd64, &btime) != 1)
                btime = 0;
            break;
        }
    }
    fclose(f);
    return btime > 0 ? btime * 1000 : 0;
}

void os_usleep(uint64_t us)
{
    struct timespec req;
    req.tv_sec = (time_t)(us / 1000000);
    // The remainder keeps tv_nsec below one second, as nanosleep demands: 2500000 us becomes 2 s
    // and 500000000 ns.
    req.tv_nsec = (long)(us % 1000000) * 1000;
    // nanosleep leaves the rest in req when a signal interrupts it.
    while (nanosleep(&req, &req) != 0 && errno == EINTR) {
    }
}

void os_msleep(uint64_t ms) { os_usleep(ms * 1000); }

void os_sleep(uint64_t s) { os_msleep(s * 1000); }
