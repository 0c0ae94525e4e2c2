/*
 * Exercises a locked, linked block allocator through its C calls. The fixture builds one with a
 * 24-byte item size and counting callbacks, and destroys it after each of its tests. Those tests
 * follow blocks from allocation through resize, walk and free, comparing the live count with the
 * callback totals. The concurrency tests share one allocator between threads, join them, and only
 * then destroy it.
 */
#include "libpal/memory/lbuf.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <thread>
#include <vector>

#include "libpal/memory/os_mem.h"

namespace {

// Plain ints are enough because the fixture's tests run on one thread; the threaded tests install
// no callbacks.
struct counters {
    int allocs = 0;
    int frees = 0;
};

void on_alloc(void *, void *u) { ((counters *)u)->allocs++; }
void on_free(void *, void *u) { ((counters *)u)->frees++; }

struct LbufFixture : testing::Test {
    counters calls;
    lbuf *lb = nullptr;
    void SetUp() override
    {
        // The allocator holds the address of calls, so calls must outlive it; TearDown destroys lb
        // before the fixture's members go.
        lbuf_cfg cfg = {.name = "test", .on_alloc = on_alloc, .on_free = on_free, .user_data = &calls, .item_size = 24};
        lb = lbuf_new(&cfg);
        ASSERT_NE(lb, nullptr);
    }
    void TearDown() override { lbuf_destroy(lb); }
};

}  // namespace

TEST_F(LbufFixture, AllocLinksAndFreeUnlinks)
{
    // 100 bytes exceeds item_size, which binds only the slab calls.
    void *a = lbuf_alloc0(lb, 100);
    char *s = lbuf_strndup(lb, "abcdef", 3);
    char *f = lbuf_asprintf(lb, "n=%d", 42);
    ASSERT_TRUE(a && s && f);
    EXPECT_EQ(((char *)a)[99], 0);
    EXPECT_STREQ(s, "abc");
    EXPECT_STREQ(f, "n=42");
    EXPECT_EQ(lbuf_count(lb), 3u);
    EXPECT_TRUE(lbuf_has(lb, s));
    int outside = 0;
    EXPECT_FALSE(lbuf_has(lb, &outside));
    lbuf_free(lb, s);
    // Freeing null must change nothing: the count stays at 2 and on_free stays at 1.
    lbuf_free(lb, nullptr);
    // s is dangling by now, so only its address may be compared, never what it points to.
    EXPECT_FALSE(lbuf_has(lb, s));
    EXPECT_EQ(lbuf_count(lb), 2u);
    EXPECT_EQ(calls.allocs, 3);
    EXPECT_EQ(calls.frees, 1);
}

TEST_F(LbufFixture, Realloc)
{
    char *p = (char *)lbuf_realloc(lb, nullptr, 8);
    ASSERT_NE(p, nullptr);
    // Eight bytes take the terminator along with the seven digits, which lets the string compare
    // work after the move.
    memcpy(p, "1234567", 8);
    EXPECT_EQ(lbuf_realloc(lb, p, 4), p);  // smaller: same item
    // Growth may move the block, so p must not be used from here on. A count of 1 afterwards shows
    // that the old block did not stay linked.
    char *q = (char *)lbuf_realloc(lb, p, 4000);
    ASSERT_NE(q, nullptr);
    EXPECT_STREQ(q, "1234567");
    EXPECT_EQ(lbuf_count(lb), 1u);
    EXPECT_EQ(lbuf_realloc(lb, q, 0), nullptr);  // 0: freed
    EXPECT_EQ(lbuf_count(lb), 0u);
}

TEST_F(LbufFixture, WalkInOrderFreeingAndClear)
{
    for (int i = 0; i < 5; i++)
        *(int *)lbuf_slab_malloc(lb) = i;
    lbuf_iter it;
    // The lock covers the whole walk, from setting up the iterator to the last step. lbuf_free
    // runs inside it on the same thread, so the owner must be able to enter again.
    lbuf_lock(lb);
    lbuf_iter_init(lb, &it);
    int want = 0;
    // The step to the next item runs after the body may have freed the current one, so it cannot
    // read its link from that item.
    for (void *item = lbuf_iter_next(&it); item != nullptr; item = lbuf_iter_next(&it), want++) {
        EXPECT_EQ(*(int *)item, want);
        if (want % 2 == 0)
            lbuf_free(lb, item);  // the walker frees without deadlocking
    }
    lbuf_unlock(lb);
    EXPECT_EQ(want, 5);
    // Items 0, 2 and 4 were freed in the walk, leaving 1 and 3. Clearing those two brings on_free
    // to 3 + 2 = 5.
    EXPECT_EQ(lbuf_count(lb), 2u);
    lbuf_clear(lb);
    EXPECT_EQ(lbuf_count(lb), 0u);
    EXPECT_EQ(calls.frees, 5);  // on_free once per block
    lbuf_iter_init(lb, &it);
    EXPECT_EQ(lbuf_iter_next(&it), nullptr);
}

TEST(Lbuf, SlabNeedsItemSize)
{
    // A zero item size does not stop creation; only the slab calls, which take their size from it,
    // return null.
    lbuf_cfg cfg = {.item_size = 0};
    lbuf *lb = lbuf_new(&cfg);
    ASSERT_NE(lb, nullptr);
    EXPECT_EQ(lbuf_slab_malloc(lb), nullptr);
    EXPECT_EQ(lbuf_slab_malloc0(lb), nullptr);
    lbuf_destroy(lb);
}

TEST(LbufDeathTest, NullIteratorStopsTheProcess)
{
    EXPECT_DEATH(lbuf_iter_next(nullptr), "iter");
}

// Another thread's free waits for a walk in progress instead of unlinking a
// block under the walker.
TEST(LbufConcurrency, ForeignFreeWaitsForWalk)
{
    lbuf_cfg cfg = {.name = "walk", .item_size = 16};
    lbuf *lb = lbuf_new(&cfg);
    ASSERT_NE(lb, nullptr);
    void *victim = lbuf_slab_malloc(lb);
    lbuf_slab_malloc(lb);
    std::atomic<bool> freed{false};
    // Locking before the thread starts is what makes the order certain; otherwise the free could
    // finish before the walk begins.
    lbuf_lock(lb);
    std::thread other([&] {
        lbuf_free(lb, victim);
        freed = true;
    });
    // The pause gives the other thread time to reach the lock. However long it lasts, freed must
    // stay false while the lock is held.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_FALSE(freed.load());
    lbuf_iter it;
    lbuf_iter_init(lb, &it);
    int n = 0;
    while (lbuf_iter_next(&it) != nullptr)
        n++;
    EXPECT_EQ(n, 2);
    // Unlock has to come before join, since the other thread cannot finish while this one holds
    // the lock.
    lbuf_unlock(lb);
    other.join();
    EXPECT_TRUE(freed.load());
    EXPECT_EQ(lbuf_count(lb), 1u);
    lbuf_destroy(lb);
}

TEST(LbufConcurrency, ParallelAllocFree)
{
    lbuf_cfg cfg = {.item_size = 32};
    lbuf *lb = lbuf_new(&cfg);
    ASSERT_NE(lb, nullptr);
    auto work = [lb] {
        std::vector<void *> mine;
        // Each thread allocates 2000 blocks and frees those at even indexes, 1000 of them, so two
        // threads leave 2000 linked.
        for (int i = 0; i < 2000; i++)
            mine.push_back(lbuf_slab_malloc(lb));
        for (size_t i = 0; i < mine.size(); i += 2)
            lbuf_free(lb, mine[i]);
    };
    std::thread a(work), b(work);
    a.join();
    b.join();
    EXPECT_EQ(lbuf_count(lb), 2000u);
    lbuf_destroy(lb);
}
