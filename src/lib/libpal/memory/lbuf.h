// Block list: every block allocated from an lbuf stays linked to it, so the
// whole list can be walked and released at once (containers use it through
// the slab and pool managers of mem_mgr). Each list has its own lock; alloc,
// free, has and the walk lock are safe from several threads. A walk between
// lbuf_lock and lbuf_unlock is marked with the walking thread: that thread may
// free blocks without taking the lock again, while a free from any other
// thread waits for the walk to end. lbuf_clear and lbuf_destroy run when no
// other thread uses the list.
#pragma once

#include <cstdarg>
#include <cstdint>

struct lbuf;

typedef void (*lbuf_item_proc)(void *item, void *user_data);

// Configuration of a new list, in this order.
struct lbuf_cfg {
    const char *name = nullptr;         // copied; may be null
    lbuf_item_proc on_alloc = nullptr;  // every new block, before it is linked; may be null
    lbuf_item_proc on_free = nullptr;   // every block that is released; may be null
    void *user_data = nullptr;          // passed to both procedures
    uint32_t item_size = 0;             // fixed block size for slab use; 0 for pool use
};

// Position of a walk: the block to return next.
struct lbuf_iter {
    lbuf *list;
    void *next;  // internal
};

// New empty list, or null (logged).
lbuf *lbuf_new(const lbuf_cfg *cfg);
// Clears the list, then releases its lock, name and object; null ignored.
void lbuf_destroy(lbuf *lb);
// Runs on_free on every block and releases them all; the count becomes 0.
void lbuf_clear(lbuf *lb);

// Item of size bytes linked at the tail (alloc0: zero-filled), or null.
void *lbuf_alloc(lbuf *lb, uint32_t size);
void *lbuf_alloc0(lbuf *lb, uint32_t size);
// lbuf_alloc/lbuf_alloc0 with the configured item size; null (logged) when it is 0.
void *lbuf_slab_malloc(lbuf *lb);
void *lbuf_slab_malloc0(lbuf *lb);
// Runs on_free, unlinks and releases item; a null item is ignored.
void lbuf_free(lbuf *lb, void *item);
// Null item: lbuf_alloc. Growing: a new block with the old bytes, the old one
// freed (null on failure, item untouched). Smaller non-zero: item itself.
// Size 0: frees item, null.
void *lbuf_realloc(lbuf *lb, void *item, uint32_t size);
// Copies of text as items (strndup: at most max characters), or null.
char *lbuf_strdup(lbuf *lb, const char *text);
char *lbuf_strndup(lbuf *lb, const char *text, uint32_t max);
char *lbuf_asprintf(lbuf *lb, const char *fmt, ...) __attribute__((format(printf, 2, 3)));

// Take / release the list for a walk by the calling thread (see above).
void lbuf_lock(lbuf *lb);
void lbuf_unlock(lbuf *lb);
// True when item is a block of lb.
bool lbuf_has(lbuf *lb, const void *item);
// Blocks currently linked.
uint64_t lbuf_count(const lbuf *lb);

// Walk in list order (oldest first); the returned item may be freed before
// the next step. Hold lbuf_lock while other threads may change the list.
// A null iter is fatal.
void lbuf_iter_init(lbuf *lb, lbuf_iter *iter);
void *lbuf_iter_next(lbuf_iter *iter);
