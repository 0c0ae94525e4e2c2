/*
 * Exercises a ring buffer of fixed-size slots through its C interface: sizing, dropping when full,
 * the ways of reading, refused arguments, timed waits and use from several threads. The tests that
 * need a ring build their own with rbuf_init and hand it to a ring_ptr, which releases it at scope
 * end. Many use 100 bytes with 48-byte blocks, which gives just two slots, so a third write
 * already meets a full ring. The threaded tests join their threads before reading the final
 * counters and before the ring is released.
 */
#include "libpal/memory/rbuf.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "log_capture.h"

namespace {

struct ring_ptr {
    rbuf *r;
    explicit ring_ptr(rbuf *p) : r(p) {}
    ~ring_ptr()
    {
        // A failed rbuf_init leaves null here, and rbuf_exit refuses null with a logged assertion,
        // so it is not called then.
        if (r)
            rbuf_exit(r);
    }
};

// A failed ASSERT returns from this helper only; the calling test is marked failed but carries on.
void put(rbuf *r, const std::string &s) { ASSERT_EQ(rbuf_write(r, s.data(), (uint32_t)s.size()), 0); }

// BlockSize counts the length prefix too, so the buffer is a little larger than the longest
// payload and the size check in rbuf_read is met. An empty ring and a refused read both come back
// as an empty string.
std::string read_one(rbuf *r)
{
    std::vector<char> buf(r->BlockSize);
    int32_t n = rbuf_read(r, buf.data(), (uint32_t)buf.size());
    return n > 0 ? std::string(buf.data(), (size_t)n) : std::string();
}

// The callback of rbuf_visit gets data and length but no context argument, so the blocks are
// collected in a global. A test has to clear it before visiting.
std::vector<std::string> g_visited;
void visit(const uint8_t *data, uint32_t len) { g_visited.emplace_back((const char *)data, len); }

}  // namespace

TEST(RbufInit, SlotSizesAndPrefixWidths)
{
    // A slot is the block plus its length prefix, and the count is the total divided by the slot,
    // rounded down: 48 + 2 = 50 and 100 / 50 = 2; 1048576 / 1474 gives 711. The prefix grows from
    // 2 to 4 bytes when the block passes 65535, the largest length 2 bytes can hold.
    struct {
        uint32_t all, block, slot, count, bs_byte;
    } cases[] = {
        {100, 48, 50, 2, 2},
        {1 << 20, 1472, 1474, 711, 2},
        {3 * 65537, 65535, 65537, 3, 2},
        {3 * 65540, 65536, 65540, 3, 4},
    };
    for (const auto &c : cases) {
        ring_ptr p(rbuf_init(c.all, c.block));
        ASSERT_NE(p.r, nullptr) << c.block;
        EXPECT_EQ(p.r->BlockSize, c.slot) << c.block;
        EXPECT_EQ(p.r->MaxQueueSize, c.count) << c.block;
        EXPECT_EQ(p.r->bs_byte, (int32_t)c.bs_byte) << c.block;
        EXPECT_EQ(p.r->wide, c.bs_byte == 4 ? 1 : 0) << c.block;
    }
}

TEST(RbufInit, RefusesBadSizes)
{
    // A 49-byte block needs a 51-byte slot, so 100 bytes hold only one, and a ring must have at
    // least two. The other two rows sit exactly on the excluded lower limits.
    struct {
        uint32_t all, block;
        const char *message;
    } cases[] = {
        {100, 49, "MaxQueueSize=1 <2 error"},
        {2, 10, "expr[all_size>2]: assert failed"},
        {100, 2, "expr[block_size>2 && block_size<=UINT16_MAX]: assert failed"},
    };
    for (const auto &c : cases) {
        log_capture cap;
        EXPECT_EQ(rbuf_init(c.all, c.block), nullptr);
        EXPECT_NE(cap.text().find(c.message), std::string::npos) << cap.text();
    }
}

// The three writes are 11, 6 and 6 bytes, 23 in all. The third overwrites "first-block", so 11
// bytes count as dropped and 12 stay pending. Written totals keep including the dropped block.
TEST(Rbuf, FullRingDropsTheOldestAndCountsIt)
{
    ring_ptr p(rbuf_init(100, 48));
    rbuf *r = p.r;
    put(r, "first-block");
    put(r, "second");
    EXPECT_TRUE(rbuf_is_full(r));
    EXPECT_FALSE(rbuf_has_dropped(r));
    put(r, "third!");
    EXPECT_EQ(rbuf_get_drop_count(r), 1u);
    EXPECT_EQ(rbuf_pending(r), 12);
    rbuf_stats st;
    ASSERT_EQ(rbuf_get_stats(r, &st), 0);
    EXPECT_EQ(st.drop_byte, 11u);
    EXPECT_EQ(st.write_count, 3u);
    EXPECT_EQ(st.write_byte, 23u);
    EXPECT_EQ(read_one(r), "second");
    EXPECT_EQ(read_one(r), "third!");
    EXPECT_EQ(read_one(r), "");
    ASSERT_EQ(rbuf_get_stats(r, &st), 0);
    EXPECT_EQ(st.read_byte, 12u);
    EXPECT_EQ(st.read_count, 2u);  // the empty read did not get past its wait
    EXPECT_EQ(rbuf_pending(r), 0);
    EXPECT_TRUE(rbuf_is_empty(r));
}

TEST(Rbuf, RefusedWritesLeaveTheRingAlone)
{
    ring_ptr p(rbuf_init(100, 48));
    rbuf *r = p.r;
    char big[49] = {};
    log_capture cap;
    EXPECT_EQ(rbuf_write(r, big, 0), -1);
    EXPECT_EQ(rbuf_write(r, big, 49), -1);
    EXPECT_EQ(rbuf_write(r, nullptr, 4), -1);
    // The refused call must not keep the lock: nothing unlocks here, and the write that follows
    // has to go through.
    EXPECT_EQ(rbuf_alloc_lock(r, 49), nullptr);
    EXPECT_EQ(rbuf_write(r, big, 48), 0);  // the largest payload fits
    EXPECT_NE(cap.text().find("expr[size>0 && size<=ctx->BlockSize-ctx->bs_byte]: assert failed"),
              std::string::npos);
    EXPECT_NE(cap.text().find("expr[block!=NULL]: assert failed"), std::string::npos);
    rbuf_stats st;
    rbuf_get_stats(r, &st);
    EXPECT_EQ(st.write_count, 1u);
    EXPECT_EQ(rbuf_pending(r), 48);
}

TEST(Rbuf, AllocLockFillsInPlace)
{
    ring_ptr p(rbuf_init(100, 48));
    uint8_t *at = rbuf_alloc_lock(p.r, 3);
    ASSERT_NE(at, nullptr);
    memcpy(at, "abc", 3);
    // Ends the section opened by rbuf_alloc_lock; the payload has to be filled in before this
    // call.
    rbuf_unlock(p.r);
    EXPECT_EQ(rbuf_pending(p.r), 3);
    EXPECT_EQ(read_one(p.r), "abc");
}

TEST(Rbuf, ReadModes)
{
    ring_ptr p(rbuf_init(1000, 20));  // 22-byte slots, 45 of them
    rbuf *r = p.r;
    for (const char *s : {"a", "bb", "ccc"})
        put(r, s);

    // Mode 3: payloads back to back while the room left still holds a slot.
    char data[64];
    // The room is compared with a whole slot, not with the next payload, so "bb" stays queued
    // although 19 bytes are left.
    EXPECT_EQ(rbuf_read_data(r, data, 20), 1);  // 19 + 2 < 22 after "a"
    EXPECT_EQ(rbuf_read_data(r, data, sizeof data), 5);
    EXPECT_EQ(std::string(data, 5), "bbccc");

    // Mode 0: [2-byte little-endian length][payload] records.
    put(r, "xy");
    put(r, "z");
    uint8_t blocks[64];
    // Two records, 2 + 2 and 2 + 1 bytes, make 7.
    ASSERT_EQ(rbuf_read_blocks(r, blocks, sizeof blocks), 7);
    const uint8_t expect[] = {2, 0, 'x', 'y', 1, 0, 'z'};
    EXPECT_EQ(memcmp(blocks, expect, sizeof expect), 0);

    // Mode 2: every queued block to the procedure, in order.
    put(r, "one");
    put(r, "two");
    g_visited.clear();
    // The return value is a status, not the number of blocks visited, and visiting consumes the
    // blocks.
    EXPECT_EQ(rbuf_visit(r, visit), 0);
    EXPECT_EQ(g_visited, (std::vector<std::string>{"one", "two"}));
    EXPECT_TRUE(rbuf_is_empty(r));
}

// The limits follow the slot size, not the 7 bytes queued. Reads that strip the prefix need 48
// bytes, since 48 + 2 reaches the 50-byte slot; rbuf_read_blocks copies the prefix as well and
// needs all 50. The refused reads leave "payload" in the ring.
TEST(Rbuf, ReadBufferSizeLimits)
{
    ring_ptr p(rbuf_init(100, 48));
    rbuf *r = p.r;
    put(r, "payload");
    char buf[64];
    log_capture cap;
    EXPECT_EQ(rbuf_read(r, buf, 47), -1);
    EXPECT_EQ(rbuf_read_data(r, buf, 47), -1);
    EXPECT_EQ(rbuf_read_blocks(r, buf, 49), -1);
    EXPECT_EQ(rbuf_read(r, nullptr, 48), -1);
    std::string log = cap.text();
    EXPECT_NE(log.find("expr[len+ctx->bs_byte>=ctx->BlockSize]: assert failed"), std::string::npos);
    EXPECT_NE(log.find("expr[len>=ctx->BlockSize]: assert failed"), std::string::npos);
    EXPECT_NE(log.find("expr[buf!=NULL]: assert failed"), std::string::npos);
    cap.stop();
    EXPECT_EQ(rbuf_read(r, buf, 48), 7);
    EXPECT_EQ(rbuf_read_blocks(r, buf, 50), 0);  // empty, no wait
}

TEST(Rbuf, ClearResetsCountersPendingAndSlots)
{
    ring_ptr p(rbuf_init(100, 48));
    rbuf *r = p.r;
    put(r, "aaaa");
    put(r, "bbbb");
    // Overfills the two slots so that the drop counter is not zero before the clear, and so that
    // the next write would go to slot 1 if the position were not reset.
    put(r, "cccc");
    ASSERT_EQ(rbuf_clear(r), 0);
    rbuf_stats st;
    rbuf_get_stats(r, &st);
    rbuf_stats zero{};
    // Comparing the whole struct also covers counters added to it later.
    EXPECT_EQ(memcmp(&st, &zero, sizeof st), 0);
    EXPECT_EQ(rbuf_pending(r), 0);
    EXPECT_TRUE(rbuf_is_empty(r));
    put(r, "new");
    EXPECT_EQ(r->data[0], 3);  // the next block went to slot 0
    EXPECT_EQ(memcmp(r->data + 2, "new", 3), 0);
    EXPECT_EQ(read_one(r), "new");
}

TEST(Rbuf, NullRingIsRefused)
{
    log_capture cap;
    char buf[8];
    EXPECT_EQ(rbuf_exit(nullptr), -1);
    EXPECT_EQ(rbuf_clear(nullptr), -1);
    EXPECT_EQ(rbuf_read(nullptr, buf, sizeof buf), -1);
    // The result is unsigned, so a null ring reports 0 and looks the same as a ring without drops.
    EXPECT_EQ(rbuf_get_drop_count(nullptr), 0u);
    EXPECT_NE(cap.text().find("expr[h!=NULL]: assert failed"), std::string::npos);
}

// On timeout the reading calls return 0, the same as for an empty ring, while rbuf_write_wait
// returns -2 and leaves the queued blocks untouched.
TEST(Rbuf, WaitsTimeOutWhenNothingComes)
{
    ring_ptr p(rbuf_init(100, 48));
    rbuf *r = p.r;
    char buf[48];
    EXPECT_EQ(rbuf_read_wait(r, buf, sizeof buf, 20), 0);
    EXPECT_EQ(rbuf_read_data_wait(r, buf, sizeof buf, 20), 0);
    put(r, "a");
    put(r, "b");
    EXPECT_EQ(rbuf_write_wait(r, "c", 1, 20), -2);  // a write would drop "a"
    EXPECT_FALSE(rbuf_has_dropped(r));
    EXPECT_EQ(read_one(r), "a");
    EXPECT_EQ(rbuf_write_wait(r, "c", 1, 20), 0);  // room now, no wait
    EXPECT_EQ(read_one(r), "b");
    EXPECT_EQ(read_one(r), "c");
}

// A reader waiting without limit must see a block written at any moment:
// with the test and the wait under one lock, no wake-up falls between them.
TEST(RbufConcurrency, WaitingReaderIsWokenByEachWrite)
{
    ring_ptr p(rbuf_init(4096, 16));
    rbuf *r = p.r;
    constexpr int kBlocks = 2000;
    std::atomic<int> got{0};
    std::thread reader([&] {
        char buf[16];
        uint32_t expect = 0;
        // Only this thread raises got, so it stops after exactly kBlocks reads; one read more
        // would wait forever.
        while (got.load() < kBlocks) {
            int32_t n = rbuf_read_wait(r, buf, sizeof buf, -1);
            ASSERT_EQ(n, 4);
            uint32_t v;
            memcpy(&v, buf, 4);
            ASSERT_EQ(v, expect++);
            got++;
        }
    });
    // Waiting for room instead of dropping keeps the sequence unbroken, which the reader's check
    // of expect relies on.
    for (uint32_t i = 0; i < kBlocks; i++)
        ASSERT_EQ(rbuf_write_wait(r, &i, 4, -1), 0);
    reader.join();
    EXPECT_EQ(got.load(), kBlocks);
    EXPECT_FALSE(rbuf_has_dropped(r));
}

TEST(RbufConcurrency, WaitingWriterIsWokenByReadAndByClear)
{
    for (bool by_clear : {false, true}) {
        ring_ptr p(rbuf_init(100, 48));
        rbuf *r = p.r;
        put(r, "a");
        put(r, "b");
        // Starts at 1, which is neither success nor one of the error codes, so a result that was
        // never stored shows up.
        std::atomic<int32_t> result{1};
        std::thread writer([&] { result = rbuf_write_wait(r, "c", 1, -1); });
        // The writer may or may not be waiting already when room is made; the expected outcome is
        // the same in both orders.
        if (by_clear)
            rbuf_clear(r);
        else
            EXPECT_EQ(read_one(r), "a");
        writer.join();
        EXPECT_EQ(result.load(), 0);
        EXPECT_FALSE(rbuf_has_dropped(r));
        // After the clear only "c" is left, 1 byte; after the read "b" and "c" are, 2 bytes.
        EXPECT_EQ(rbuf_pending(r), by_clear ? 1 : 2);
    }
}

TEST(RbufConcurrency, WritersAndReadersKeepTheCountsStraight)
{
    ring_ptr p(rbuf_init(64 * 34, 32));
    rbuf *r = p.r;
    constexpr int kWriters = 3, kEach = 3000;
    std::atomic<bool> done{false};
    std::atomic<uint64_t> read_bytes{0};
    std::thread reader([&] {
        char buf[34 * 8];
        // done is tested first: once it is true no writer is left, so an empty ring stays empty
        // and the loop can end. The short timeout in the read lets the loop come back to this test
        // when nothing more arrives.
        while (!done.load() || !rbuf_is_empty(r)) {
            int32_t n = rbuf_read_data_wait(r, buf, sizeof buf, 5);
            ASSERT_GE(n, 0);
            read_bytes += (uint64_t)n;
        }
    });
    std::vector<std::thread> writers;
    for (int w = 0; w < kWriters; w++)
        writers.emplace_back([&, w] {
            char block[32];
            memset(block, 'a' + w, sizeof block);
            for (int i = 0; i < kEach; i++)
                rbuf_write(r, block, (uint32_t)(1 + i % 32));
        });
    for (auto &t : writers)
        t.join();
    done = true;
    reader.join();
    rbuf_stats st;
    rbuf_get_stats(r, &st);
    EXPECT_EQ(st.write_count, (uint64_t)kWriters * kEach);
    // rbuf_write may drop blocks when the reader falls behind, so the split between read and
    // dropped varies from run to run; only their sum is fixed once the ring has been drained.
    EXPECT_EQ(st.write_byte, st.read_byte + st.drop_byte);
    EXPECT_EQ(st.read_byte, read_bytes.load());
    EXPECT_EQ(rbuf_pending(r), 0);
}
