/*
 * Checks the mutex and condition wrappers, first on a single thread and then with several at once.
 * A test that needs an object makes it, checks it for null and frees it at its end, so no lock
 * passes between tests. The condition tests rely on cond_wait_ms returning 0 for a wake-up and -2
 * for a timeout.
 */
#include "libpal/os/os_lock.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "libpal/os/os_time.h"

TEST(OsLock, NullFreesAreIgnored)
{
    mutex_free(nullptr);
    cond_free(nullptr);
}

TEST(OsLock, TrylockFailsWhileHeld)
{
    os_mutex *m = mutex_malloc();
    ASSERT_NE(m, nullptr);
    EXPECT_TRUE(mutex_lock(m));
    std::thread([m] { EXPECT_FALSE(mutex_trylock(m)); }).join();
    EXPECT_TRUE(mutex_unlock(m));
    EXPECT_TRUE(mutex_trylock(m));
    EXPECT_TRUE(mutex_unlock(m));
    mutex_free(m);
}

TEST(OsLock, WaitWithoutSignalTimesOut)
{
    os_cond *c = cond_malloc();
    ASSERT_NE(c, nullptr);
    EXPECT_EQ(cond_wait_ms(c, 0), -2);
    int64_t start = os_mono_ms();
    EXPECT_EQ(cond_wait_ms(c, 30), -2);
    // The bound is 29 because two readings cut to whole milliseconds can differ by one less than
    // the time passed.
    EXPECT_GE(os_mono_ms() - start, 29);
    EXPECT_EQ(cond_reset(c), 0);
    EXPECT_EQ(cond_wait_ms(c, 0), -2);
    cond_free(c);
}

// A signal given while nobody waits is lost, so the signaller repeats until
// the waiter reports; both the unlimited and the timed wait must wake.
TEST(OsLockConcurrency, WaiterWokenBySignal)
{
    for (int64_t ms : {int64_t(-1), int64_t(60000)}) {
        os_cond *c = cond_malloc();
        ASSERT_NE(c, nullptr);
        // The value 1 is neither 0 nor -2, so it marks a waiter that has not returned yet.
        std::atomic<int> result{1};
        std::thread waiter([&] { result = cond_wait_ms(c, ms); });
        while (result.load() == 1) {
            cond_signal(c);
            os_msleep(1);
        }
        waiter.join();
        EXPECT_EQ(result.load(), 0) << "ms=" << ms;
        cond_free(c);
    }
}

TEST(OsLockConcurrency, MutexSerialisesCounter)
{
    os_mutex *m = mutex_malloc();
    ASSERT_NE(m, nullptr);
    int64_t counter = 0;
    auto work = [&] {
        for (int i = 0; i < 10000; i++) {
            os_mutex_guard g(m);
            counter++;
        }
    };
    std::thread a(work), b(work);
    a.join();
    b.join();
    EXPECT_EQ(counter, 20000);
    mutex_free(m);
}
