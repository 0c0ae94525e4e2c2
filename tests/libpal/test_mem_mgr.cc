/*
 * Runs the slab and pool managers through the same table-driven life cycle, calling them through
 * their function pointers. The count of live blocks is taken before creation and compared after
 * destroy, so a leak of blocks or of the manager itself fails the test.
 */
#include "libpal/memory/mem_mgr.h"

#include <gtest/gtest.h>

#include <cstring>

#include "libpal/memory/lbuf.h"
#include "libpal/memory/os_mem.h"

namespace {

uint64_t live_blocks()
{
    mem_stats s;
    os_mem_stats_get(&s);
    return s.malloc_count;
}

}  // namespace

TEST(MemMgr, SlabAndPoolAllocateReleaseDestroy)
{
    struct Case {
        // The slab's block size is fixed at 48 when it is made, so asking for 0 still yields 48
        // usable bytes; the pool goes by the request.
        const char *name;
        mem_alloc_mgr *(*make)();
        uint32_t ask;   // size passed to alloc
        uint32_t room;  // bytes the block must hold
    } cases[] = {
        {"slab", [] { return mem_slab_mgr_init(0, 0, 48); }, 0, 48},
        {"pool", [] { return mem_pool_mgr_init(0); }, 300, 300},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        uint64_t before = live_blocks();
        mem_alloc_mgr *m = c.make();
        ASSERT_NE(m, nullptr);
        EXPECT_EQ(m->kind, 0);
        void *items[10];
        for (void *&p : items) {
            p = m->alloc(m, c.ask);
            ASSERT_NE(p, nullptr);
            memset(p, 0xab, c.room);
        }
        EXPECT_EQ(lbuf_count(m->handle), 10u);
        m->free(m, items[3]);
        m->free(m, nullptr);
        EXPECT_EQ(lbuf_count(m->handle), 9u);
        m->clear(m);
        EXPECT_EQ(lbuf_count(m->handle), 0u);
        for (int i = 0; i < 5; i++)
            m->alloc(m, c.ask);  // left for destroy to release
        m->destroy(m);
        EXPECT_EQ(live_blocks(), before);
    }
}

TEST(MemMgr, OnlyListKind)
{
    // Kind 0 is accepted above; these other kinds yield no manager.
    EXPECT_EQ(mem_pool_mgr_init(1), nullptr);
    EXPECT_EQ(mem_slab_mgr_init(2, 0, 8), nullptr);
}
