/*
 * Queues variable-length messages between threads in a ring of equal slots, each starting with a
 * little-endian length prefix of 2 or 4 bytes. Writes go through place, which discards the oldest
 * block when the ring is full; reads go through drain, which takes blocks out in order. The two
 * sequence numbers count upwards and are reduced to a slot only on access, and used equals their
 * difference. The ring's mutex guards all of this, while data_cond wakes waiting readers and
 * space_cond waiting writers. rbuf_alloc_lock returns with the mutex held, so a successful call
 * must be followed by rbuf_unlock.
 */
#include "libpal/memory/rbuf.h"

#include <pthread.h>

#include <chrono>
#include <cstring>
#include <new>

#include "liblog/log2.h"
#include "libpal/memory/os_mem.h"

namespace {

constexpr const char *TAG = "bsv";

// Logs and hands the result back without stopping the process, so callers can chain checks and a
// null handle ends the chain before it is dereferenced.
bool check(bool ok, const char *expr)
{
    if (!ok)
        LOGE(TAG, "expr[%s]: assert failed\n", expr);
    return ok;
}

// A cancelled wait would unwind holding the ring's lock; waits are bounded,
// so cancellation simply waits for their end.
class no_cancel {
public:
    no_cancel() { pthread_setcancelstate(PTHREAD_CANCEL_DISABLE, &old_); }
    // Restores the saved state, so a thread that already had cancellation disabled keeps it that
    // way.
    ~no_cancel() { pthread_setcancelstate(old_, nullptr); }

private:
    int old_ = 0;
};

// With 10 slots of 102 bytes, sequence 13 maps to slot 3 at offset 306.
uint8_t *slot_of(const rbuf *r, uint64_t seq) { return r->data + (seq % r->MaxQueueSize) * r->BlockSize; }

// Works byte by byte, so slots need no alignment. A length of 300 is stored as 0x2C 0x01 and
// rebuilt from the high end.
uint32_t prefix_get(const rbuf *r, const uint8_t *slot)
{
    uint32_t n = 0;
    for (int32_t i = r->bs_byte - 1; i >= 0; i--)
        n = n << 8 | slot[i];
    return n;
}

void prefix_put(const rbuf *r, uint8_t *slot, uint32_t n)
{
    for (int32_t i = 0; i < r->bs_byte; i++, n >>= 8)
        slot[i] = (uint8_t)n;
}

bool queue_empty(const rbuf *r) { return r->read_seq == r->write_seq; }
// True when the next write would have to discard the oldest block.
bool write_drops(const rbuf *r) { return (uint32_t)r->used >= r->MaxQueueSize; }

// Takes the block at read_seq out of the ring; returns its slot.
uint8_t *take_oldest(rbuf *r, uint32_t *len)
{
    // The caller holds the lock and has made sure a block exists. The returned slot may be
    // overwritten once the lock is released.
    uint8_t *slot = slot_of(r, r->read_seq++);
    *len = prefix_get(r, slot);
    r->used--;
    r->pending.fetch_sub((int32_t)*len, std::memory_order_relaxed);
    return slot;
}

// The new block's payload area; the caller holds the lock.
uint8_t *place(rbuf *r, uint32_t size)
{
    // In a full ring the next slot to write is the oldest block's own, so its length must be read
    // for the counters before the new prefix replaces it.
    if (write_drops(r)) {
        uint32_t len;
        take_oldest(r, &len);
        r->stats.drop_count++;
        r->stats.drop_byte += len;
    }
    r->used++;
    uint8_t *slot = slot_of(r, r->write_seq++);
    prefix_put(r, slot, size);
    r->stats.write_byte += size;
    r->stats.write_count++;
    // Readers see the block only once the writer lets go of the lock.
    r->pending.fetch_add((int32_t)size, std::memory_order_relaxed);
    return slot + r->bs_byte;
}

bool size_ok(const rbuf *ctx, uint32_t size)
{
    // BlockSize includes the prefix, so the limit equals the block_size given to rbuf_init.
    return check(size > 0 && size <= ctx->BlockSize - ctx->bs_byte, "size>0 && size<=ctx->BlockSize-ctx->bs_byte");
}

bool write_args_ok(const rbuf *h, const void *block, uint32_t size)
{
    return check(h != nullptr, "h!=NULL") && check(block != nullptr, "block!=NULL") && size_ok(h, size);
}

// Waits on cond until ready() holds or timeout_ms passed (negative: no
// limit). The caller holds lk. True when ready.
template <typename Ready>
bool wait_for(std::unique_lock<std::mutex> &lk, std::condition_variable &cond, int32_t timeout_ms, Ready ready)
{
    if (ready())
        return true;
    if (timeout_ms == 0)
        return false;
    no_cancel nc;
    if (timeout_ms < 0) {
        cond.wait(lk, ready);
        return true;
    }
    // Returns the condition's value at the end, so a block that arrives right at the timeout still
    // counts.
    return cond.wait_for(lk, std::chrono::milliseconds(timeout_ms), ready);
}

// Asks for room for the largest possible block, because a block once taken cannot be put back.
// With BlockSize 102 and a 2-byte prefix, RBUF_MODE_BLOCKS needs 102 bytes and the other copying
// modes 100.
bool room_ok(const rbuf *h, uint32_t len, int32_t mode)
{
    if (mode == RBUF_MODE_BLOCKS)
        return len >= h->BlockSize;
    if (mode == RBUF_MODE_ONE || mode == RBUF_MODE_DATA)
        return len + h->bs_byte >= h->BlockSize;
    return true;
}

bool read_args_ok(const rbuf *h, const void *buf, uint32_t len, int32_t mode)
{
    if (!check(h != nullptr, "h!=NULL") || !check(buf != nullptr, "buf!=NULL"))
        return false;
    if (mode == RBUF_MODE_BLOCKS)
        return check(room_ok(h, len, mode), "len>=ctx->BlockSize");
    if (mode == RBUF_MODE_ONE || mode == RBUF_MODE_DATA)
        return check(room_ok(h, len, mode), "len+ctx->bs_byte>=ctx->BlockSize");
    return check(mode == RBUF_MODE_VISIT, "mode>=0 && mode<=3");
}

// The read loop; the caller holds the lock. Returns the bytes delivered.
int32_t drain(rbuf *h, void *buf_or_proc, uint32_t len, int32_t mode)
{
    auto *out = static_cast<uint8_t *>(buf_or_proc);
    int32_t total = 0;
    while (room_ok(h, len, mode) && !queue_empty(h)) {
        uint32_t n;
        uint8_t *slot = take_oldest(h, &n);
        h->stats.read_byte += n;
        uint32_t given = n;
        if (mode == RBUF_MODE_VISIT) {
            // Runs with the lock held, so the callback must not call back into this ring, and its
            // pointer is good only during the call. Visited bytes are not added to total, so a
            // visit returns 0.
            reinterpret_cast<rbuf_visit_proc>(buf_or_proc)(slot + h->bs_byte, n);
            continue;
        }
        if (mode == RBUF_MODE_BLOCKS) {
            // The prefix travels along so the caller can split the output: payloads of 5 and 7
            // bytes with 2-byte prefixes give 16 bytes. RBUF_MODE_DATA would give 12 with no
            // boundaries.
            given += h->bs_byte;
            memcpy(out, slot, given);
        } else {
            memcpy(out, slot + h->bs_byte, n);
        }
        out += given;
        len -= given;
        total += (int32_t)given;
        if (mode == RBUF_MODE_ONE)
            break;
    }
    return total;
}

}  // namespace

rbuf *rbuf_init(uint32_t all_size, uint32_t block_size)
{
    if (!check(all_size > 2, "all_size>2") || !check(block_size > 2, "block_size>2 && block_size<=UINT16_MAX"))
        return nullptr;
    bool wide = block_size > UINT16_MAX;
    int32_t bs_byte = wide ? 4 : 2;
    if (block_size > UINT32_MAX - (uint32_t)bs_byte)
        return nullptr;
    uint32_t slot = block_size + (uint32_t)bs_byte;
    // For all_size 1024 and block_size 100 the slot is 102 bytes, which gives 10 slots and leaves
    // 4 bytes unused.
    uint32_t count = all_size / slot;
    if (count < 2) {
        LOGE(TAG, "MaxQueueSize=%d <2 error\n", (int)count);
        return nullptr;
    }
    void *mem = os_zmalloc(sizeof(rbuf));
    auto *data = static_cast<uint8_t *>(os_malloc(all_size));
    // os_free accepts null, so one path cleans up whichever allocation succeeded.
    if (!mem || !data) {
        os_free(mem);
        os_free(data);
        return nullptr;
    }
    // The mutex and condition variables need their constructors run; zeroed memory alone is not
    // enough. rbuf_exit therefore calls the destructor by hand.
    rbuf *r = new (mem) rbuf{};
    r->all_size = all_size;
    r->BlockSize = slot;
    r->MaxQueueSize = count;
    r->data = data;
    r->wide = wide ? 1 : 0;
    r->bs_byte = bs_byte;
    return r;
}

int32_t rbuf_exit(rbuf *h)
{
    if (!check(h != nullptr, "h!=NULL"))
        return -1;
    // Takes no lock: no other thread may still be using or waiting on the ring.
    os_free(h->data);
    h->~rbuf();
    os_free(h);
    return 0;
}

int32_t rbuf_clear(rbuf *h)
{
    if (!check(h != nullptr, "h!=NULL"))
        return -1;
    {
        std::lock_guard<std::mutex> g(h->lock);
        h->used = 0;
        h->read_seq = 0;
        h->write_seq = 0;
        h->stats = rbuf_stats{};
        h->pending.store(0, std::memory_order_relaxed);
    }
    h->space_cond.notify_all();
    return 0;
}

uint8_t *rbuf_alloc_lock(rbuf *ctx, uint32_t size)
{
    if (!check(ctx != nullptr, "h!=NULL") || !size_ok(ctx, size))
        return nullptr;
    // Only a non-null return leaves the lock held; after null, rbuf_unlock must not be called. The
    // block already counts as written, so the caller has to fill all size bytes before unlocking,
    // on the same thread.
    ctx->lock.lock();
    return place(ctx, size);
}

void rbuf_unlock(rbuf *ctx)
{
    // Unlocked first, so the woken reader does not run straight into a held lock.
    ctx->lock.unlock();
    ctx->data_cond.notify_one();
}

int32_t rbuf_write(rbuf *h, const void *block, uint32_t size)
{
    if (!write_args_ok(h, block, size))
        return -1;
    // The arguments have passed the same checks, so the result cannot be null here.
    memcpy(rbuf_alloc_lock(h, size), block, size);
    rbuf_unlock(h);
    return 0;
}

int32_t rbuf_write_wait(rbuf *h, const void *block, uint32_t size, int32_t timeout_ms)
{
    if (!write_args_ok(h, block, size))
        return -1;
    {
        std::unique_lock<std::mutex> lk(h->lock);
        if (!wait_for(lk, h->space_cond, timeout_ms, [h] { return !write_drops(h); }))
            return -2;
        // The lock has been held since room was found, so place discards nothing.
        memcpy(place(h, size), block, size);
    }
    h->data_cond.notify_one();
    return 0;
}

int32_t rbuf_read_imp(rbuf *h, void *buf_or_proc, uint32_t len, int32_t mode, int32_t timeout_ms)
{
    if (!read_args_ok(h, buf_or_proc, len, mode))
        return -1;
    int32_t total;
    {
        std::unique_lock<std::mutex> lk(h->lock);
        // A visit never waits and ignores timeout_ms. For the other modes, 0 means nothing arrived
        // in time, and read_count stays unchanged.
        if (mode != RBUF_MODE_VISIT && !wait_for(lk, h->data_cond, timeout_ms, [h] { return !queue_empty(h); }))
            return 0;
        h->stats.read_count++;
        total = drain(h, buf_or_proc, len, mode);
    }
    // Every writer waiting for room may find some now.
    h->space_cond.notify_all();
    return total;
}

int32_t rbuf_read_blocks(rbuf *h, void *buf, uint32_t len) { return rbuf_read_imp(h, buf, len, RBUF_MODE_BLOCKS, 0); }
int32_t rbuf_read(rbuf *h, void *buf, uint32_t len) { return rbuf_read_imp(h, buf, len, RBUF_MODE_ONE, 0); }
int32_t rbuf_read_wait(rbuf *h, void *buf, uint32_t len, int32_t timeout_ms)
{
    return rbuf_read_imp(h, buf, len, RBUF_MODE_ONE, timeout_ms);
}
int32_t rbuf_visit(rbuf *h, rbuf_visit_proc proc)
{
    return rbuf_read_imp(h, reinterpret_cast<void *>(proc), 0, RBUF_MODE_VISIT, 0);
}
int32_t rbuf_read_data(rbuf *h, void *buf, uint32_t len) { return rbuf_read_imp(h, buf, len, RBUF_MODE_DATA, 0); }
int32_t rbuf_read_data_wait(rbuf *h, void *buf, uint32_t len, int32_t timeout_ms)
{
    return rbuf_read_imp(h, buf, len, RBUF_MODE_DATA, timeout_ms);
}

int32_t rbuf_pending(rbuf *h)
{
    if (!check(h != nullptr, "h!=NULL"))
        return 0;
    // Read without the lock, so the value may be out of date by the time the caller uses it.
    return h->pending.load(std::memory_order_relaxed);
}

bool rbuf_is_full(rbuf *h)
{
    if (!check(h != nullptr, "h!=NULL"))
        return false;
    std::lock_guard<std::mutex> g(h->lock);
    // Turns true with one slot still free: 9 used out of 10 is enough, while write_drops needs all
    // 10.
    return (uint32_t)h->used + 1 >= h->MaxQueueSize;
}

bool rbuf_is_empty(rbuf *h)
{
    if (!check(h != nullptr, "h!=NULL"))
        return true;
    std::lock_guard<std::mutex> g(h->lock);
    return h->read_seq >= h->write_seq;
}

int32_t rbuf_get_stats(rbuf *h, rbuf_stats *out)
{
    if (!check(h != nullptr, "h!=NULL") || !check(out != nullptr, "out!=NULL"))
        return -1;
    // Copied under the lock so that the fields belong to the same moment.
    std::lock_guard<std::mutex> g(h->lock);
    *out = h->stats;
    return 0;
}

uint64_t rbuf_get_drop_count(rbuf *h)
{
    if (!check(h != nullptr, "h!=NULL"))
        return 0;
    std::lock_guard<std::mutex> g(h->lock);
    return h->stats.drop_count;
}

// Covers the time since creation or the last rbuf_clear, which resets the count.
bool rbuf_has_dropped(rbuf *h) { return rbuf_get_drop_count(h) != 0; }
