/*
 * Checks millisecond arithmetic on a time of seconds and nanoseconds, the agreement of the wall,
 * microsecond and boot clocks, and the minimum length of a sleep.
 */
#include "libpal/os/os_time.h"

#include <gtest/gtest.h>

TEST(OsTime, AddMsCarriesIntoSeconds)
{
    struct Case {
        int64_t sec;
        int32_t nsec;
        uint64_t ms;
        int64_t want_sec;
        int32_t want_nsec;
    } cases[] = {
        {10, 999999999, 1, 11, 999999},
        {10, 999000000, 1, 11, 0},  // exactly one second of nanoseconds
        {10, 0, 2500, 12, 500000000},
        {10, 500000000, 0, 10, 500000000},
        {(int64_t)1 << 33, 0, 1000, ((int64_t)1 << 33) + 1, 0},  // past 2038
    };
    for (const Case &c : cases) {
        os_time t{c.sec, c.nsec};
        os_time_add_ms(&t, c.ms);
        EXPECT_EQ(t.sec, c.want_sec) << c.sec << "+" << c.ms;
        EXPECT_EQ(t.nsec, c.want_nsec) << c.sec << "+" << c.ms;
    }
}

TEST(OsTime, ClocksAgree)
{
    int64_t ms = os_get_ms();
    int64_t us = os_get_us();
    EXPECT_GT(ms, 1600000000000LL);
    EXPECT_LE(us / 1000 - ms, 1000);
    // The microseconds are read second, so cut down to milliseconds they may equal the first
    // reading but not fall behind it.
    EXPECT_GE(us / 1000, ms);
    os_time t;
    os_time_after_ms(&t, 5000);
    // The seconds alone drop up to 999 ms, so 5000 ms ahead still shows as more than 4000.
    EXPECT_GE(t.sec * 1000, ms + 4000);
    int64_t boot = os_boot_time_ms();
    EXPECT_GT(boot, 0);
    EXPECT_LE(boot, ms);
    EXPECT_EQ(boot % 1000, 0);
}

TEST(OsTime, SleepLastsAtLeastItsTime)
{
    int64_t start = os_mono_ms();
    os_msleep(20);
    EXPECT_GE(os_mono_ms() - start, 20);
}
