// The log core's lock: mutual exclusion on both waiting paths (spinning near
// the head of the queue, asleep further back), turns handed over in the order
// asked for, and a forked child that can take a lock its parent's threads
// were queued for.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <thread>
#include <vector>

#include "liblog/log2_lock.h"

namespace {

using std::chrono::steady_clock;

// Waits up to 10 s for cond; false when it never held.
template <typename F>
bool eventually(F cond)
{
    auto until = steady_clock::now() + std::chrono::seconds(10);
    while (!cond()) {
        if (steady_clock::now() > until)
            return false;
        std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
    return true;
}

// More threads than spin near the head, so that some of them sleep.
TEST(Log2LockConcurrency, ExcludesWhetherWaitersSpinOrSleep)
{
    log2_lock lock;
    uint64_t counter = 0;  // plain: a second holder would be a race
    constexpr int k_threads = 8, k_rounds = 5000;
    std::vector<std::thread> threads;
    for (int t = 0; t < k_threads; t++)
        threads.emplace_back([&] {
            for (int i = 0; i < k_rounds; i++) {
                log2_lock_guard g(lock);
                counter++;
            }
        });
    for (std::thread &t : threads)
        t.join();
    EXPECT_EQ(counter, (uint64_t)k_threads * k_rounds);
    EXPECT_EQ(lock.waiting(), 0u);
}

// Three threads queue in a known order behind the holder and fall asleep
// there; the holder gives the lock back and asks again at once: it gets it
// only after each of them had its turn, in their order.
TEST(Log2LockConcurrency, TurnsGoInTheOrderAskedAndARetakerQueuesLast)
{
    log2_lock lock;
    std::mutex order_guard;
    std::vector<int> order;
    auto note = [&](int who) {
        std::lock_guard<std::mutex> g(order_guard);
        order.push_back(who);
    };
    lock.lock();
    std::vector<std::thread> threads;
    for (int id = 1; id <= 3; id++) {
        threads.emplace_back([&, id] {
            log2_lock_guard g(lock);
            note(id);
        });
        ASSERT_TRUE(eventually([&] { return lock.waiting() == (uint32_t)id; })) << "thread " << id << " never queued";
    }
    EXPECT_TRUE(eventually([&] { return lock.sleepers.load() == 3; })) << "waiters past the spin should sleep";
    lock.unlock();
    lock.lock();
    note(0);
    lock.unlock();
    for (std::thread &t : threads)
        t.join();
    EXPECT_EQ(order, (std::vector<int>{1, 2, 3, 0}));
}

// The child of a fork taken while the lock is held and another thread waits
// for it frees it and takes it again (its alarm ends it if it hangs).
TEST(Log2Lock, ForkedChildTakesTheLockItsParentsWaitersQueuedFor)
{
    log2_lock lock;
    lock.lock();
    std::thread waiter([&] { log2_lock_guard g(lock); });
    ASSERT_TRUE(eventually([&] { return lock.waiting() == 1; }));
    pid_t pid = fork();
    if (pid == 0) {
        alarm(10);
        lock.unlock_in_child();
        lock.lock();
        lock.unlock();
        lock.lock();
        _exit(lock.waiting() == 0 ? 0 : 3);
    }
    ASSERT_GT(pid, 0);
    lock.unlock();
    waiter.join();
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "child status " << status;
}

}  // namespace
