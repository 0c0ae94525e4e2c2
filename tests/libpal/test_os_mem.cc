// Tracked allocator: counters, high-water marks, realloc rules, overflow and
// the aligned blocks.
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "libpal/memory/os_mem.h"

namespace {

mem_stats snapshot()
{
    mem_stats s;
    os_mem_stats_get(&s);
    return s;
}

TEST(OsMem, CountersFollowLiveBlocks)
{
    // The counters cover the whole process, so the checks compare differences from this snapshot
    // and not absolute values.
    mem_stats before = snapshot();
    void *a = os_malloc(100);
    void *b = os_zmalloc(300000);
    ASSERT_TRUE(a && b);
    mem_stats live = snapshot();
    EXPECT_EQ(live.malloc_count, before.malloc_count + 2);
    // The 300100 is 100 + 300000: the counter adds up the sizes asked for, without headers or
    // rounding.
    EXPECT_EQ(live.malloc_bytes, before.malloc_bytes + 300100);
    // Earlier tests may already have raised these marks, so only a lower bound can be checked.
    EXPECT_GE(live.malloc_max_size, 300000u);
    EXPECT_GE(live.malloc_max_count, live.malloc_count);
    EXPECT_GE(live.malloc_max_bytes, live.malloc_bytes);
    EXPECT_EQ(static_cast<unsigned char *>(b)[299999], 0);
    os_free(a);
    os_free(b);
    // Freeing null must not count as a release, or the comparison with the first snapshot would be
    // off by one.
    os_free(nullptr);
    mem_stats after = snapshot();
    EXPECT_EQ(after.malloc_count, before.malloc_count);
    EXPECT_EQ(after.malloc_bytes, before.malloc_bytes);
    EXPECT_EQ(after.malloc_max_bytes, live.malloc_max_bytes) << "high-water marks keep their values";
    EXPECT_EQ(after.malloc_max_count, live.malloc_max_count);
}

TEST(OsMem, ReallocRules)
{
    char *p = static_cast<char *>(os_realloc(nullptr, 8));
    ASSERT_NE(p, nullptr);
    // Seven letters and the terminator fill the 8 bytes exactly, so the later comparison covers
    // the whole old block.
    strcpy(p, "abcdefg");
    EXPECT_EQ(os_realloc(p, 4), p) << "blocks never shrink";
    char *q = static_cast<char *>(os_realloc(p, 64));
    ASSERT_NE(q, nullptr);
    EXPECT_STREQ(q, "abcdefg");
    mem_stats before = snapshot();
    // Size 0 frees the block and returns null, so q must not be used or freed after this; the
    // count falls by one.
    EXPECT_EQ(os_realloc(q, 0), nullptr);
    EXPECT_EQ(snapshot().malloc_count, before.malloc_count - 1);
}

TEST(OsMem, CallocOverflowFails)
{
    // The product is 0x100010000, which cut to 32 bits is 0x10000. Without an overflow check the
    // call could return a block of 65536 bytes for a request of more than 4 GiB.
    EXPECT_EQ(os_calloc(0x10000, 0x10001), nullptr);
    // Whatever the failing request prints is captured and dropped, which keeps it out of the test
    // output.
    testing::internal::CaptureStderr();
    EXPECT_EQ(os_malloc(UINT32_MAX), nullptr);
    testing::internal::GetCapturedStderr();
    void *p = os_calloc(16, 16);
    ASSERT_NE(p, nullptr);
    // 16 * 16 is 256 bytes, so index 255 is the last one that has to be zero.
    EXPECT_EQ(static_cast<unsigned char *>(p)[255], 0);
    os_free(p);
}

TEST(OsMem, BlocksAreAlignedForAnyType)
{
    for (uint32_t size : {1u, 3u, 17u, 100u}) {
        void *p = os_malloc(size);
        EXPECT_EQ(reinterpret_cast<uintptr_t>(p) % alignof(std::max_align_t), 0u);
        os_free(p);
    }
}

TEST(OsMem, AlignedBlocksStayInsideTheirBlock)
{
    for (uint32_t align : {4u, 8u, 16u, 64u, 4096u}) {
        for (uint32_t size : {1u, 7u, 64u, 1000u}) {
            auto *p = static_cast<unsigned char *>(os_malloc_align(size, align));
            ASSERT_NE(p, nullptr);
            EXPECT_EQ(reinterpret_cast<uintptr_t>(p) % align, 0u) << align;
            memset(p, 0xa5, size);  // the sanitizer build catches an overrun
            os_free_align(p);
        }
    }
    os_free_align(nullptr);
}

TEST(OsMem, DuplicatesAndFormats)
{
    char *s = os_strdup("hello");
    EXPECT_STREQ(s, "hello");
    os_free(s);
    EXPECT_EQ(os_strdup(nullptr), nullptr);
    // The copy stops after 3 characters and still gets a terminator, which the string comparison
    // needs.
    s = os_strndup("hello", 3);
    EXPECT_STREQ(s, "hel");
    os_free(s);
    EXPECT_EQ(os_strnlen("abc", 2), 2u);
    EXPECT_EQ(os_strnlen("abc", 10), 3u);
    s = os_asprintf("%s-%d", "a", 42);
    EXPECT_STREQ(s, "a-42");
    os_free(s);
}

TEST(OsMem, StatsTextHasFiveLinesInOrder)
{
    char *text = os_mem_stats_show();
    ASSERT_NE(text, nullptr);
    std::string t(text);
    os_free(text);
    std::string shape;  // the text with its digits folded, e.g. "malloc_count=9\n"
    // The first digit of a run becomes 9 and the rest are dropped, so "malloc_bytes=300100" turns
    // into "malloc_bytes=9". The order and the names are then compared without depending on the
    // current values.
    for (size_t i = 0; i < t.size(); i++)
        if (!(isdigit((unsigned char)t[i]) && i > 0 && isdigit((unsigned char)t[i - 1])))
            shape += isdigit((unsigned char)t[i]) ? '9' : t[i];
    EXPECT_EQ(shape, "malloc_count=9\nmalloc_bytes=9\nmalloc_max_size=9\nmalloc_max_count=9\nmalloc_max_bytes=9\n");
}

TEST(OsMemDeath, SafeAllocatorsEndTheProcess)
{
    // The statement runs in a child process, so the exit with code 1 does not end the test run.
    EXPECT_EXIT(safe_strdup(nullptr), testing::ExitedWithCode(1), "safe_strdup called with NULL");
    EXPECT_EXIT(safe_calloc(0x10000, 0x10001), testing::ExitedWithCode(1), "Failed to calloc 65536-65537 bytes");
}

}  // namespace

namespace {

// Threads that allocate, hand blocks over and free them leave the counters
// where they started, also for blocks freed by another thread.
TEST(OsMemConcurrency, CountersBalanceAcrossThreads)
{
    mem_stats before = snapshot();
    constexpr int k_threads = 4, k_rounds = 2000;
    std::vector<std::vector<void *>> made(k_threads);
    std::vector<std::thread> workers;
    for (int t = 0; t < k_threads; t++)
        workers.emplace_back([&made, t] {
            // A worker appends only to made[t], and the outer vector has its full size before the
            // threads start, so the lists need no lock.
            for (int i = 0; i < k_rounds; i++) {
                void *p = os_malloc(16 + i % 200);
                // Odd rounds free their block at once and even rounds keep it: 1000 blocks per
                // thread, 4000 in all, which is the 4 * 2000 / 2 expected below.
                if (i % 2)
                    os_free(p);
                else
                    made[t].push_back(p);
            }
        });
    for (auto &w : workers)
        w.join();
    // The threads are joined by now; destroying one that is still joinable would end the process.
    workers.clear();
    mem_stats mid = snapshot();
    EXPECT_EQ(mid.malloc_count, before.malloc_count + k_threads * k_rounds / 2);
    for (int t = 0; t < k_threads; t++)
        workers.emplace_back([&made, t] {
            // Thread t frees the list of thread t + 1, and the last one wraps round to list 0.
            // Each list therefore has exactly one freeing thread, and that is not the one that
            // made it.
            for (void *p : made[(t + 1) % k_threads])
                os_free(p);
        });
    for (auto &w : workers)
        w.join();
    mem_stats after = snapshot();
    EXPECT_EQ(after.malloc_count, before.malloc_count);
    EXPECT_EQ(after.malloc_bytes, before.malloc_bytes);
    EXPECT_GE(after.malloc_max_count, mid.malloc_count);
}

// Blocks made on one thread and freed on another, in sets that cross the
// batches a thread counts in (by number, by bytes, of size 0): the counters
// read exact after every set, also while the freeing thread owes more than
// it made.
TEST(OsMemConcurrency, CountsStayExactAcrossBatchesAndThreads)
{
    struct block_set {
        uint32_t count, size;
    };
    // Together these are 1008 blocks and 4800 + 3145728 + 0 + 1200000 + 700000 = 5050528 bytes.
    const block_set sets[] = {{300, 16}, {1, 3u << 20}, {5, 0}, {2, 600000}, {700, 1000}};
    mem_stats before = snapshot();
    std::vector<std::vector<void *>> made(std::size(sets));
    uint64_t bytes = 0, count = 0;
    // The making thread has ended before the next snapshot, so its counts must outlive it.
    std::thread([&] {
        for (size_t i = 0; i < std::size(sets); i++)
            for (uint32_t k = 0; k < sets[i].count; k++)
                made[i].push_back(os_malloc(sets[i].size));
    }).join();
    for (const block_set &b : sets) {
        count += b.count;
        bytes += (uint64_t)b.count * b.size;
    }
    mem_stats all = snapshot();
    EXPECT_EQ(all.malloc_count, before.malloc_count + count);
    EXPECT_EQ(all.malloc_bytes, before.malloc_bytes + bytes);
    EXPECT_GE(all.malloc_max_bytes, all.malloc_bytes);
    // The main thread made none of these blocks. Freeing the set of size 0 lowers the count by 5
    // and leaves the bytes as they were.
    for (size_t i = 0; i < std::size(sets); i++) {
        for (void *p : made[i])
            os_free(p);
        count -= sets[i].count;
        bytes -= (uint64_t)sets[i].count * sets[i].size;
        mem_stats now = snapshot();
        EXPECT_EQ(now.malloc_count, before.malloc_count + count) << "after set " << i;
        EXPECT_EQ(now.malloc_bytes, before.malloc_bytes + bytes) << "after set " << i;
    }
}

// Each thread keeps its own largest request; a new largest one in any thread
// is seen at once, also while that thread still runs.
TEST(OsMemConcurrency, LargestRequestIsExactAcrossThreads)
{
    // One more than the present mark, so the request must set a new one whatever ran before.
    uint32_t larger = snapshot().malloc_max_size + 1;
    void *p = nullptr;
    std::thread([&p, larger] { p = os_malloc(larger); }).join();
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(snapshot().malloc_max_size, larger);
    // The two flags fix the order: the thread allocates, the main thread reads the mark, and only
    // then may the thread free its block and end.
    std::atomic<bool> allocated{false}, checked{false};
    std::thread live([&] {
        void *q = os_malloc(larger + 1);
        allocated = true;
        while (!checked)
            std::this_thread::yield();
        os_free(q);
    });
    while (!allocated)
        std::this_thread::yield();
    EXPECT_EQ(snapshot().malloc_max_size, larger + 1);
    checked = true;
    live.join();
    os_free(p);
}

}  // namespace
