// Clocks, deadlines and sleeps. The wall clock (os_time_now, os_get_ms,
// os_get_us) gives points in time for logs and reports; deadlines for timed
// waits (os_timespec_after_ms) run on the monotonic clock, so a stepped wall
// clock can neither stretch nor cut a time-out. Every function may be called
// from any thread; none keeps state.
#pragma once

#include <cstdint>
#include <ctime>

// A point on the wall clock. Seconds are 64-bit: no 2038 limit.
struct os_time {
    int64_t sec;   // seconds since the epoch
    int32_t nsec;  // 0 .. 999 999 999
};

// Fills t from the wall clock (zero when the clock call fails).
void os_time_now(os_time *t);
// Adds ms to t, carrying whole seconds out of the nanoseconds.
void os_time_add_ms(os_time *t, uint64_t ms);
// t = now (wall clock) plus ms.
void os_time_after_ms(os_time *t, uint64_t ms);
// ts = now on the monotonic clock plus ms: the deadline form the condition
// objects of os_lock wait against.
void os_timespec_after_ms(struct timespec *ts, uint64_t ms);

// Milliseconds since the epoch (seconds * 1000 + microseconds / 1000), or -1
// when the clock call fails.
int64_t os_get_ms();
// Microseconds since the epoch, or -1 when the clock call fails.
int64_t os_get_us();
// Milliseconds on the monotonic clock (arbitrary origin): for measuring spans.
int64_t os_mono_ms();
// The kernel's boot time in milliseconds (whole seconds * 1000), 0 when it
// cannot be read.
int64_t os_boot_time_ms();

// Sleep at least the given time; a signal does not cut the sleep short.
void os_usleep(uint64_t us);
void os_msleep(uint64_t ms);  // os_usleep(ms * 1000)
void os_sleep(uint64_t s);    // os_msleep(s * 1000)
