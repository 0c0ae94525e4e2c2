// Ring buffer of equal slots holding variable-length blocks, oldest first. A
// plain writer never waits: when every slot is taken it drops the oldest block
// and counts it. Readers take blocks one at a time, in batches copied into a
// caller buffer, or by visiting them with a callback, and may wait a bounded
// time for data.
//
// Any number of threads may write and read one ring. Everything in a ring is
// guarded by its own lock; a write holds it from rbuf_alloc_lock to
// rbuf_unlock. Waits run on the ring's lock with a re-checked condition, so a
// wake-up given between the test and the wait is never lost. A thread is not
// cancelled while it waits on a ring (cancellation is held off for the wait).
// Contract violations log "expr[...]: assert failed" (tag "bsv", err level).
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <mutex>

// The six traffic counters, in the order of rbuf_get_stats.
struct rbuf_stats {
    uint64_t write_byte;   // payload bytes written
    uint64_t read_byte;    // payload bytes read
    uint64_t drop_byte;    // payload bytes of dropped blocks
    uint64_t write_count;  // blocks written
    uint64_t read_count;   // read calls (not blocks)
    uint64_t drop_count;   // blocks dropped
};

struct rbuf {
    uint32_t all_size;      // size of the data area as requested
    uint32_t BlockSize;     // slot size: largest payload + bs_byte
    int32_t used;           // blocks queued
    uint32_t MaxQueueSize;  // number of slots, at least 2
    uint8_t *data;          // slot i at data + i * BlockSize
    uint64_t read_seq;      // sequence number of the next block to read
    uint64_t write_seq;     // sequence number of the next block to write
    rbuf_stats stats;
    std::atomic<int32_t> pending;  // payload bytes queued; readable without the lock
    std::mutex lock;
    std::condition_variable data_cond;   // a block was written
    std::condition_variable space_cond;  // blocks were read or the ring was cleared
    uint8_t wide;     // block_size above 65535: 4-byte length prefixes
    int32_t bs_byte;  // width of a slot's little-endian length prefix: 2 or 4
};

// Visit procedure of rbuf_visit: one queued block, called under the ring's lock.
typedef void (*rbuf_visit_proc)(const uint8_t *data, uint32_t len);

// New ring with a data area of all_size bytes cut into slots of block_size
// plus the prefix width. Null when all_size <= 2, block_size < 3, fewer than
// two slots fit ("MaxQueueSize=%d <2 error") or memory is short.
rbuf *rbuf_init(uint32_t all_size, uint32_t block_size);
// Releases the ring; nobody may use it any more. 0, or -1 for null.
int32_t rbuf_exit(rbuf *h);
// Empties the ring and zeroes its counters and sequence numbers; waiting
// writers are woken (they find room), waiting readers keep waiting. 0, or -1.
int32_t rbuf_clear(rbuf *h);

// Payload area of a new block of size bytes (1 .. BlockSize - bs_byte), with
// the ring's lock held: fill exactly size bytes, then rbuf_unlock. Drops the
// oldest block when the ring is full. Null (no lock held) for a bad size.
uint8_t *rbuf_alloc_lock(rbuf *ctx, uint32_t size);
// Releases the lock taken by rbuf_alloc_lock and wakes a reader waiting for data.
void rbuf_unlock(rbuf *ctx);

// Appends a copy of block; wakes a reader waiting for data. 0, or -1 for a
// null ring or block or a bad size.
int32_t rbuf_write(rbuf *h, const void *block, uint32_t size);
// As rbuf_write, but while a write would drop a block it first waits up to
// timeout_ms (negative: without limit) for room. 0, -2 when no room came in
// time (nothing written), -1 for the contract violations of rbuf_write.
int32_t rbuf_write_wait(rbuf *h, const void *block, uint32_t size, int32_t timeout_ms);

// Read modes of rbuf_read_imp.
constexpr int32_t RBUF_MODE_BLOCKS = 0;  // [prefix][payload] records, as many as fit
constexpr int32_t RBUF_MODE_ONE = 1;     // one payload
constexpr int32_t RBUF_MODE_VISIT = 2;   // every queued block to a visit procedure
constexpr int32_t RBUF_MODE_DATA = 3;    // payloads back to back, as many as fit

// Bytes delivered (0 when nothing came within timeout_ms; negative waits
// without limit), or -1 for a null ring or buffer or a buffer too small for
// one slot (mode 0: len >= BlockSize; modes 1 and 3: len + bs_byte >=
// BlockSize). Mode 2 never waits and returns 0. Wakes a waiting writer.
int32_t rbuf_read_imp(rbuf *h, void *buf_or_proc, uint32_t len, int32_t mode, int32_t timeout_ms);
int32_t rbuf_read_blocks(rbuf *h, void *buf, uint32_t len);
int32_t rbuf_read(rbuf *h, void *buf, uint32_t len);
int32_t rbuf_read_wait(rbuf *h, void *buf, uint32_t len, int32_t timeout_ms);
int32_t rbuf_visit(rbuf *h, rbuf_visit_proc proc);
int32_t rbuf_read_data(rbuf *h, void *buf, uint32_t len);
int32_t rbuf_read_data_wait(rbuf *h, void *buf, uint32_t len, int32_t timeout_ms);

int32_t rbuf_pending(rbuf *h);  // payload bytes queued
bool rbuf_is_full(rbuf *h);     // at most one free slot left
bool rbuf_is_empty(rbuf *h);
// Copies the counters under the lock. 0, or -1 for null arguments.
int32_t rbuf_get_stats(rbuf *h, rbuf_stats *out);
uint64_t rbuf_get_drop_count(rbuf *h);  // 0 (logged) for null
bool rbuf_has_dropped(rbuf *h);
