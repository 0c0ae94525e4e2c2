/*
 * Keeps allocated blocks on a circular doubly linked list with a sentinel, so that they can be
 * freed singly, walked, or released together. Each block is a header followed by the caller's
 * item, and hdr_of and item_of convert between the two addresses. Allocation and freeing go
 * through lock_unless_walker, which lets the thread that holds the list through lbuf_lock change
 * it without locking again. The callbacks run outside any lock taken by these functions.
 */
#include "libpal/memory/lbuf.h"

#include <atomic>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "liblog/log2.h"
#include "libpal/memory/os_mem.h"
#include "libpal/os/os_lock.h"

namespace {

// Header in front of every item; its alignment keeps items aligned for any type.
struct alignas(alignof(std::max_align_t)) block_hdr {
    block_hdr *next;
    block_hdr *prev;
    // lbuf_realloc reads this to tell whether a block must grow.
    uint32_t size;  // bytes the caller asked for
};

// The walker's mark: a per-thread address, unique among live threads.
thread_local char tl_walker;

// An object's address is never null, so the walker value 0 matches no thread.
uintptr_t self_token() { return (uintptr_t)&tl_walker; }

// Only valid for a pointer that came from item_of; the header is found by plain subtraction.
block_hdr *hdr_of(const void *item) { return (block_hdr *)((char *)item - sizeof(block_hdr)); }

void *item_of(block_hdr *b) { return (char *)b + sizeof(block_hdr); }

}  // namespace

struct lbuf {
    block_hdr head;  // sentinel of the circular list; empty: points at itself
    char *name;
    void *user_data;
    uint32_t item_size;
    lbuf_item_proc on_alloc;
    lbuf_item_proc on_free;
    std::atomic<uint64_t> count;  // changed under lock; read without it
    os_mutex *lock;
    std::atomic<uintptr_t> walker;  // thread holding the lock for a walk, or 0
};

lbuf *lbuf_new(const lbuf_cfg *cfg)
{
    if (!LOG2_ASSERT("pal", cfg != nullptr))
        return nullptr;
    lbuf *lb = (lbuf *)os_zmalloc(sizeof(lbuf));
    if (lb == nullptr)
        return nullptr;
    // With the sentinel linked to itself, linking and unlinking need no special case for an empty
    // list or its ends.
    lb->head.next = lb->head.prev = &lb->head;
    lb->lock = mutex_malloc();
    lb->name = cfg->name != nullptr ? os_strdup(cfg->name) : nullptr;
    // One check covers both allocations; a configuration without a name is not a failure.
    if (lb->lock == nullptr || (cfg->name != nullptr && lb->name == nullptr)) {
        mutex_free(lb->lock);
        os_free(lb->name);
        os_free(lb);
        return nullptr;
    }
    lb->user_data = cfg->user_data;
    lb->item_size = cfg->item_size;
    lb->on_alloc = cfg->on_alloc;
    lb->on_free = cfg->on_free;
    lb->count.store(0);
    lb->walker.store(0);
    return lb;
}

// The walking thread already holds the lock; every other thread takes it.
static bool lock_unless_walker(lbuf *lb)
{
    // Only a thread itself stores its own token, so any other thread reads 0 or a foreign token
    // here and goes on to the mutex.
    if (lb->walker.load(std::memory_order_acquire) == self_token())
        return false;
    mutex_lock(lb->lock);
    // The result tells the caller whether it must unlock; the walker keeps its lock until
    // lbuf_unlock.
    return true;
}

static void *alloc_block(lbuf *lb, uint32_t size, bool zero)
{
    if (!LOG2_ASSERT("pal", lb != nullptr))
        return nullptr;
    // Keeps the 32-bit total from wrapping: with a 32-byte header, the largest size accepted is
    // UINT32_MAX - 32.
    if (size > UINT32_MAX - sizeof(block_hdr))
        return nullptr;
    uint32_t total = size + (uint32_t)sizeof(block_hdr);
    block_hdr *b = (block_hdr *)(zero ? os_zmalloc(total) : os_malloc(total));
    if (b == nullptr)
        return nullptr;
    b->size = size;
    void *item = item_of(b);
    // The block is not linked yet, so no walk can meet it before on_alloc has finished.
    if (lb->on_alloc != nullptr)
        lb->on_alloc(item, lb->user_data);
    bool locked = lock_unless_walker(lb);
    // Linking before the sentinel puts the block at the tail, which gives walks their oldest-first
    // order.
    b->prev = lb->head.prev;
    b->next = &lb->head;
    lb->head.prev->next = b;
    lb->head.prev = b;
    lb->count.fetch_add(1, std::memory_order_relaxed);
    if (locked)
        mutex_unlock(lb->lock);
    return item;
}

void *lbuf_alloc(lbuf *lb, uint32_t size) { return alloc_block(lb, size, false); }

void *lbuf_alloc0(lbuf *lb, uint32_t size) { return alloc_block(lb, size, true); }

static bool slab_ok(const lbuf *lb)
{
    if (!LOG2_ASSERT("pal", lb != nullptr))
        return false;
    if (lb->item_size != 0)
        return true;
    LOGE("pal", "expr[%s]: assert failed\n", "B->item_size != 0");
    return false;
}

void *lbuf_slab_malloc(lbuf *lb)
{
    if (!slab_ok(lb))
        return nullptr;
    return lbuf_alloc(lb, lb->item_size);
}

void *lbuf_slab_malloc0(lbuf *lb)
{
    if (!slab_ok(lb))
        return nullptr;
    return lbuf_alloc0(lb, lb->item_size);
}

void lbuf_free(lbuf *lb, void *item)
{
    if (item == nullptr || !LOG2_ASSERT("pal", lb != nullptr))
        return;
    // The item is still linked and counted while on_free runs.
    if (lb->on_free != nullptr)
        lb->on_free(item, lb->user_data);
    block_hdr *b = hdr_of(item);
    bool locked = lock_unless_walker(lb);
    b->prev->next = b->next;
    b->next->prev = b->prev;
    lb->count.fetch_sub(1, std::memory_order_relaxed);
    if (locked)
        mutex_unlock(lb->lock);
    // The header is part of this allocation, so it can go only after its neighbours have stopped
    // pointing at it.
    os_free(b);
}

void *lbuf_realloc(lbuf *lb, void *item, uint32_t size)
{
    if (item == nullptr)
        return lbuf_alloc(lb, size);
    if (size == 0) {
        lbuf_free(lb, item);
        return nullptr;
    }
    uint32_t old = hdr_of(item)->size;
    // The recorded size stays as it was, so a 100-byte item reduced to 40 can later go back to 80
    // without moving.
    if (size <= old)
        return item;
    // The new block is made first, so a failure leaves item intact. It joins at the tail, so a
    // grown item loses its old place in the walk order, and both callbacks run: on_alloc before
    // the copy, on_free after it.
    void *grown = lbuf_alloc(lb, size);
    if (grown == nullptr)
        return nullptr;
    memcpy(grown, item, old);
    lbuf_free(lb, item);
    return grown;
}

char *lbuf_strndup(lbuf *lb, const char *text, uint32_t max)
{
    if (text == nullptr)
        return nullptr;
    uint32_t len = os_strnlen(text, max);
    char *copy = (char *)lbuf_alloc(lb, len + 1);
    if (copy != nullptr) {
        memcpy(copy, text, len);
        copy[len] = 0;
    }
    return copy;
}

// The limit is one below UINT32_MAX so that len + 1 in lbuf_strndup cannot wrap to 0.
char *lbuf_strdup(lbuf *lb, const char *text) { return lbuf_strndup(lb, text, UINT32_MAX - 1); }

// Adapts lbuf_alloc to the formatter's allocator callback, so the formatted text becomes an item
// of the list.
static void *lbuf_alloc_proc(void *ctx, uint32_t size) { return lbuf_alloc((lbuf *)ctx, size); }

char *lbuf_asprintf(lbuf *lb, const char *fmt, ...)
{
    if (!LOG2_ASSERT("pal", lb != nullptr))
        return nullptr;
    char *out = nullptr;
    va_list args;
    va_start(args, fmt);
    os_vasprintf_imp(&out, fmt, args, lbuf_alloc_proc, lb);
    va_end(args);
    return out;
}

void lbuf_clear(lbuf *lb)
{
    if (!LOG2_ASSERT("pal", lb != nullptr))
        return;
    block_hdr *b = lb->head.next;
    while (b != &lb->head) {
        // Read before the block is released, since the link lies inside it. For the same reason
        // on_free must not free other blocks of this list.
        block_hdr *next = b->next;
        if (lb->on_free != nullptr)
            lb->on_free(item_of(b), lb->user_data);
        os_free(b);
        b = next;
    }
    lb->head.next = lb->head.prev = &lb->head;
    lb->count.store(0, std::memory_order_relaxed);
}

void lbuf_destroy(lbuf *lb)
{
    if (lb == nullptr)
        return;
    // Must come first: the clearing still needs the links, on_free and user_data held in lb.
    lbuf_clear(lb);
    mutex_free(lb->lock);
    os_free(lb->name);
    os_free(lb);
}

void lbuf_lock(lbuf *lb)
{
    if (!LOG2_ASSERT("pal", lb != nullptr))
        return;
    mutex_lock(lb->lock);
    // Set only once the mutex is held, so at most one thread is marked at a time.
    lb->walker.store(self_token(), std::memory_order_release);
}

void lbuf_unlock(lbuf *lb)
{
    if (!LOG2_ASSERT("pal", lb != nullptr))
        return;
    // Cleared before the mutex is released; afterwards it could erase the mark of the next walker.
    lb->walker.store(0, std::memory_order_release);
    mutex_unlock(lb->lock);
}

bool lbuf_has(lbuf *lb, const void *item)
{
    if (item == nullptr || !LOG2_ASSERT("pal", lb != nullptr))
        return false;
    // The search is linear and compares addresses only, so item is never dereferenced and may be
    // any pointer.
    bool locked = lock_unless_walker(lb);
    bool found = false;
    for (block_hdr *b = lb->head.next; b != &lb->head && !found; b = b->next)
        found = item_of(b) == item;
    if (locked)
        mutex_unlock(lb->lock);
    return found;
}

uint64_t lbuf_count(const lbuf *lb)
{
    if (!LOG2_ASSERT("pal", lb != nullptr))
        return 0;
    return lb->count.load(std::memory_order_relaxed);
}

// A walk without a position is a caller's bug that must not go unnoticed:
// the process stops with the system's assertion message, in every build.
static bool iter_ok(const lbuf_iter *iter, const char *func)
{
    if (iter != nullptr)
        return true;
    // The C library's assertion text; assert() itself is compiled out with NDEBUG.
    fprintf(stderr, "%s:%d: %s: Assertion `iter != NULL' failed.\n", __FILE__, __LINE__, func);
    abort();
}

void lbuf_iter_init(lbuf *lb, lbuf_iter *iter)
{
    if (!iter_ok(iter, __func__))
        return;
    iter->list = lb;
    // Takes no lock itself. A null list gives a walk that ends at once.
    iter->next = lb != nullptr ? (void *)lb->head.next : nullptr;
}

void *lbuf_iter_next(lbuf_iter *iter)
{
    if (!iter_ok(iter, __func__))
        return nullptr;
    block_hdr *b = (block_hdr *)iter->next;
    if (iter->list == nullptr || b == nullptr || b == &iter->list->head)
        return nullptr;
    // Moves on before returning, which is why the returned item may be freed. Freeing the block
    // after it instead would leave this position dangling.
    iter->next = b->next;
    return item_of(b);
}
