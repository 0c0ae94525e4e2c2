// Tracked heap. The header is alignof(max_align_t) bytes rather than 4 so that
// blocks stay aligned for every type on 64-bit; it stores the requested size.
#include "libpal/memory/os_mem.h"

#include <errno.h>
#include <string.h>

#include <atomic>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <mutex>

#include "liblog/log2.h"
#include "libpal/string/str_buf.h"

namespace {

using os_mem_detail::k_header;
using mem_shard = os_mem_detail::shard;

// The high-water marks of count and bytes are raised at each fold and at
// each read, so they may lag by one batch per thread. The largest request is
// exact: a thread raises the shared mark only when it beats its own largest,
// which soon stops happening.
alignas(64) std::atomic<int64_t> g_count{0};
alignas(64) std::atomic<int64_t> g_bytes{0};
alignas(64) std::atomic<uint32_t> g_max_size{0};
alignas(64) std::atomic<uint64_t> g_max_count{0};
std::atomic<uint64_t> g_max_bytes{0};

// Registry of the live threads' shards; touched at thread start and end and
// by readers only.
std::mutex &shard_lock()
{
    static std::mutex *m = new std::mutex;  // outlives every thread's shard
    return *m;
}
// Head of a doubly linked list, read and changed only under shard_lock.
mem_shard *g_shards = nullptr;

// A failed exchange reloads cur, so the loop also ends once another thread has stored a larger
// value: with the mark at 100 and value 150, a rival store of 200 makes the next test 150 > 200.
template <typename T>
void raise_max(std::atomic<T> &mark, T value)
{
    T cur = mark.load(std::memory_order_relaxed);
    while (value > cur && !mark.compare_exchange_weak(cur, value, std::memory_order_relaxed)) {
    }
}

// A total can dip below zero when one thread frees and folds blocks whose allocation is still
// pending in another thread's shard. Unclamped, -1 would become a huge high-water mark.
uint64_t clamp0(int64_t v) { return v < 0 ? 0 : (uint64_t)v; }

void raise_marks(int64_t count, int64_t bytes)
{
    raise_max(g_max_count, clamp0(count));
    raise_max(g_max_bytes, clamp0(bytes));
}

void add_totals(int64_t dc, int64_t db)
{
    int64_t count = g_count.fetch_add(dc, std::memory_order_relaxed) + dc;
    int64_t bytes = g_bytes.fetch_add(db, std::memory_order_relaxed) + db;
    raise_marks(count, bytes);
}

// The block and byte counts of a pending word (see os_mem.h).
struct pending {
    int64_t count;
    int64_t bytes;
};

// Sign-extends the low 40 bits to get the bytes, then subtracts them before shifting the count
// down, which undoes any borrow they took from it. One free of 100 bytes is -(2^40 + 100): the low
// part reads as -100, and the remaining -2^40 gives a count of -1.
pending decode(uint64_t w)
{
    int64_t bytes = (int64_t)(w << (64 - os_mem_detail::k_count_shift)) >> (64 - os_mem_detail::k_count_shift);
    return {(int64_t)(w - (uint64_t)bytes) >> os_mem_detail::k_count_shift, bytes};
}

// Readers on other threads load this word while its owner updates it, so a plain access would be a
// data race.
uint64_t pend_of(mem_shard *s) { return std::atomic_ref<uint64_t>(s->pend).load(std::memory_order_relaxed); }

void set_pend(mem_shard *s, uint64_t w) { std::atomic_ref<uint64_t>(s->pend).store(w, std::memory_order_relaxed); }

// Moves a registered shard's pending deltas into the totals.
void fold_shard(mem_shard *s)
{
    // Reading and clearing in two steps loses nothing, because only the owning thread writes its
    // shard.
    pending p = decode(pend_of(s));
    set_pend(s, 0);
    add_totals(p.count, p.bytes);
}

void shard_register(mem_shard *s)
{
    std::lock_guard<std::mutex> guard(shard_lock());
    s->prev = nullptr;
    s->next = g_shards;
    if (g_shards)
        g_shards->prev = s;
    g_shards = s;
}

void shard_unregister(mem_shard *s)
{
    std::lock_guard<std::mutex> guard(shard_lock());
    // Folding and unlinking share one hold of the lock, so a reader finds these deltas either
    // through the list or in the totals, never in both.
    fold_shard(s);
    if (s->prev)
        s->prev->next = s->next;
    else
        g_shards = s->next;
    if (s->next)
        s->next->prev = s->prev;
}

// The thread-local instance in fold exists to run this destructor when the thread ends.
struct shard_guard {
    ~shard_guard()
    {
        shard_unregister(&os_mem_detail::t_shard);
        // Calls made later in the thread's exit must still reach fold, so the sentinel goes back
        // in. It has to follow the unregistering, whose fold would otherwise count 2^62 as 2^22
        // blocks.
        os_mem_detail::t_shard.state = 2;
        set_pend(&os_mem_detail::t_shard, os_mem_detail::k_unregistered);
    }
};

// Holds only for results of os_malloc; below a pointer from os_malloc_align lies a back pointer
// instead.
unsigned char *header_of(void *ptr) { return static_cast<unsigned char *>(ptr) - k_header; }

uint32_t size_of(void *ptr)
{
    uint32_t size;
    memcpy(&size, header_of(ptr), sizeof size);
    return size;
}

}  // namespace

namespace os_mem_detail {

constinit thread_local shard t_shard{};

void *malloc_failed(uint32_t size)
{
    LOGE("pal", "size=%u malloc failed\n", size);
    return nullptr;
}

// An unregistered shard holds k_unregistered plus the call's delta: the
// thread's first call registers the shard with that delta; after the
// thread's exit handlers ran, the shard is gone and deltas go to the totals.
void fold(shard *s)
{
    if (s->state == 1) {
        fold_shard(s);
        return;
    }
    // Removing the sentinel leaves the call's own delta: after a first os_malloc(100) the word is
    // 2^62 + 2^40 + 100, which decodes to one block and 100 bytes.
    pending p = decode(pend_of(s) - k_unregistered);
    if (s->state == 2) {
        set_pend(s, k_unregistered);
        add_totals(p.count, p.bytes);
        return;
    }
    // Cleared before the shard enters the list, or a reader could count the sentinel as pending
    // blocks.
    set_pend(s, 0);
    shard_register(s);
    s->state = 1;
    // Constructed on the first pass through here, so only threads that use the tracked heap get
    // the exit handler.
    static thread_local shard_guard guard;
    (void)guard;
    add_totals(p.count, p.bytes);
}

void raise_max_size(shard *s, uint32_t size)
{
    s->max_size = size;
    raise_max(g_max_size, size);
}

}  // namespace os_mem_detail

void *_malloc(uint32_t size)
{
    // malloc(0) may return null without having failed; asking for one byte makes null mean failure
    // alone.
    void *p = malloc(size ? size : 1);
    return p ? p : os_mem_detail::malloc_failed(size);
}

void *_realloc(void *ptr, uint32_t size)
{
    // A size of 0 could free the block and return null, which would look like a failure with ptr
    // still valid.
    void *p = realloc(ptr, size ? size : 1);
    if (!p)
        LOGE("pal", "ptr=%p size=%u realloc failed\n", ptr, size);
    return p;
}

void *os_zmalloc(uint32_t size)
{
    void *p = os_malloc(size);
    if (p)
        memset(p, 0, size);
    return p;
}

void *os_calloc(uint32_t count, uint32_t size)
{
    // Multiplied in 64 bits because 65536 * 65536 would wrap to 0 in 32 and yield a block far too
    // small.
    uint64_t total = (uint64_t)count * size;
    if (total > UINT32_MAX)
        return nullptr;
    return os_zmalloc((uint32_t)total);
}

void *os_realloc(void *ptr, uint32_t size)
{
    if (!ptr)
        return os_malloc(size);
    if (size == 0) {
        os_free(ptr);
        return nullptr;
    }
    uint32_t old = size_of(ptr);
    // The header keeps the old size on a shrink, so the counters do not move and the block can
    // grow back in place: 100 to 40 to 80 returns the same pointer throughout.
    if (size <= old)
        return ptr;
    void *p = os_malloc(size);
    if (!p)
        return nullptr;
    memcpy(p, ptr, old);
    os_free(ptr);
    return p;
}

void *os_memdup(const void *src, uint32_t len)
{
    if (!src)
        return nullptr;
    void *p = os_malloc(len);
    if (p)
        memcpy(p, src, len);
    return p;
}

char *os_strdup(const char *s)
{
    if (!s)
        return nullptr;
    size_t n = strlen(s);
    // The terminator needs one more byte, and that sum must not wrap to 0.
    if (n >= UINT32_MAX)
        return nullptr;
    return static_cast<char *>(os_memdup(s, (uint32_t)n + 1));
}

uint32_t os_strnlen(const char *s, uint32_t max)
{
    // Stops at max, so s needs no terminator within that range.
    const void *z = memchr(s, 0, max);
    return z ? (uint32_t)(static_cast<const char *>(z) - s) : max;
}

char *os_strndup(const char *s, uint32_t max)
{
    if (!s)
        return nullptr;
    uint32_t n = os_strnlen(s, max);
    if (n == UINT32_MAX)
        return nullptr;
    auto *p = static_cast<char *>(os_malloc(n + 1));
    if (p) {
        memcpy(p, s, n);
        p[n] = 0;
    }
    return p;
}

// Room for the padding and a pointer-sized back pointer below the result.
void *os_malloc_align(uint32_t size, uint32_t align)
{
    // The minimum keeps the back pointer's slot aligned and turns an align of 0 into a valid power
    // of two.
    if (align < sizeof(void *))
        align = sizeof(void *);
    if (align & (align - 1)) {
        LOG2_ASSERT("pal", (align & (align - 1)) == 0);
        return nullptr;
    }
    uint64_t total = (uint64_t)size + align + sizeof(void *);
    if (total > UINT32_MAX)
        return nullptr;
    auto *block = static_cast<unsigned char *>(os_malloc((uint32_t)total));
    if (!block)
        return nullptr;
    uintptr_t start = reinterpret_cast<uintptr_t>(block) + sizeof(void *);
    // Rounds up past the back pointer. With 8-byte pointers, a block at 0x1010 and align 64 give
    // start 0x1018 and aligned 0x1040, with the back pointer at 0x1038. The padding is at most
    // align - 1, so the result stays within total.
    uintptr_t aligned = (start + align - 1) & ~(uintptr_t)(align - 1);
    void *back = block;
    memcpy(reinterpret_cast<void *>(aligned - sizeof(void *)), &back, sizeof back);
    return reinterpret_cast<void *>(aligned);
}

void os_free_align(void *ptr)
{
    if (!ptr)
        return;
    void *block;
    // The tracked header sits below the original block, not below ptr, so os_free needs the stored
    // address.
    memcpy(&block, static_cast<unsigned char *>(ptr) - sizeof(void *), sizeof block);
    os_free(block);
}

void *os_malloc_proc(void *, uint32_t size) { return os_malloc(size); }
void *os_raw_malloc_proc(void *, uint32_t size) { return _malloc(size); }

int32_t os_vasprintf_imp(char **out, const char *fmt, va_list args, os_alloc_proc alloc, void *alloc_ctx)
{
    *out = nullptr;
    // Formatting consumes a va_list, and it happens twice here: once to measure, once to write.
    // Each pass gets its own copy.
    va_list measure;
    va_copy(measure, args);
    int n = vsnprintf(nullptr, 0, fmt, measure);
    va_end(measure);
    if (n < 0) {
        LOGE("pal", "fmt=%s vsnprintf failed\n", fmt);
        return -1;
    }
    if ((uint64_t)n + 1 > UINT32_MAX)
        return -1;
    auto *block = static_cast<char *>(alloc(alloc_ctx, (uint32_t)n + 1));
    if (!block)
        return -1;
    va_list write;
    va_copy(write, args);
    int m = vsnprintf(block, (size_t)n + 1, fmt, write);
    va_end(write);
    if (m < 0) {
        LOGE("pal", "fmt=%s vsnprintf2 failed\n", fmt);
        return -1;
    }
    *out = block;
    return m;
}

int32_t os_vasprintf(char **out, const char *fmt, va_list args)
{
    return os_vasprintf_imp(out, fmt, args, os_malloc_proc, nullptr);
}

int32_t os_vasprintf_raw(char **out, const char *fmt, va_list args)
{
    // The block has no tracking header, so it must be released with free and not os_free.
    return os_vasprintf_imp(out, fmt, args, os_raw_malloc_proc, nullptr);
}

char *os_asprintf(const char *fmt, ...)
{
    va_list ap;
    va_start(ap, fmt);
    char *s;
    // s needs no initial value: *out is nulled before anything can fail, so a failure returns
    // null.
    os_vasprintf(&s, fmt, ap);
    va_end(ap);
    return s;
}

void os_mem_stats_get(mem_stats *out)
{
    int64_t count, bytes;
    {
        // Keeps shards from being linked or unlinked during the walk.
        std::lock_guard<std::mutex> guard(shard_lock());
        count = g_count.load(std::memory_order_relaxed);
        bytes = g_bytes.load(std::memory_order_relaxed);
        for (mem_shard *s = g_shards; s; s = s->next) {
            pending p = decode(pend_of(s));
            count += p.count;
            bytes += p.bytes;
        }
    }
    // Raised before the marks are read, so a reported maximum is never below the current value
    // beside it.
    raise_marks(count, bytes);
    out->malloc_count = clamp0(count);
    out->malloc_bytes = clamp0(bytes);
    out->malloc_max_size = g_max_size.load(std::memory_order_relaxed);
    out->malloc_max_count = g_max_count.load(std::memory_order_relaxed);
    out->malloc_max_bytes = g_max_bytes.load(std::memory_order_relaxed);
}

char *os_mem_stats_show()
{
    mem_stats st;
    // Taken before the text buffer is created, so the report does not count its own memory.
    os_mem_stats_get(&st);
    str_buf *b = str_buf_new();
    if (!b)
        return nullptr;
    str_buf_printf(b, "malloc_count=%llu\n", (unsigned long long)st.malloc_count);
    str_buf_printf(b, "malloc_bytes=%llu\n", (unsigned long long)st.malloc_bytes);
    str_buf_printf(b, "malloc_max_size=%u\n", st.malloc_max_size);
    str_buf_printf(b, "malloc_max_count=%llu\n", (unsigned long long)st.malloc_max_count);
    str_buf_printf(b, "malloc_max_bytes=%llu\n", (unsigned long long)st.malloc_max_bytes);
    return str_buf_take(b);
}

bool os_mem_leak_check()
{
    // Comes before the snapshot, so blocks released by stopping the log are not reported as left
    // over.
    log2_exit(nullptr);
    mem_stats st;
    os_mem_stats_get(&st);
    bool left = st.malloc_count != 0;
    LOG2_AT(LOG2_DBG, "pal", "memory at exit: malloc_count=%llu malloc_bytes=%llu\n",
            (unsigned long long)st.malloc_count, (unsigned long long)st.malloc_bytes);
    return left;
}

void *safe_malloc(uint32_t size)
{
    void *p = os_zmalloc(size);
    if (!p)
        LOG2_AT(LOG2_CRIT, "pal", "Failed to malloc %d bytes of memory: %s. Bailing out", (int)size,
                strerror(errno));
    return p;
}

void *safe_calloc(uint32_t count, uint32_t size)
{
    void *p = os_calloc(count, size);
    if (!p)
        LOG2_AT(LOG2_CRIT, "pal", "Failed to calloc %d-%d bytes of memory: %s. Bailing out", (int)count,
                (int)size, strerror(errno));
    return p;
}

void *safe_realloc(void *ptr, uint32_t size)
{
    void *p = os_realloc(ptr, size);
    // os_realloc returns null for size 0 after freeing the block, which is no failure.
    if (!p && size != 0)
        LOG2_AT(LOG2_CRIT, "pal", "Failed to realloc buffer to %d bytes of memory: %s. Bailing out",
                (int)size, strerror(errno));
    return p;
}

char *safe_strdup(const char *s)
{
    // Tested here because os_strdup also returns null for null, which would then be reported as a
    // failed duplication.
    if (!s) {
        LOG2_AT(LOG2_CRIT, "pal", "safe_strdup called with NULL which would have crashed strdup. Bailing out");
        return nullptr;
    }
    char *p = os_strdup(s);
    if (!p)
        LOG2_AT(LOG2_CRIT, "pal", "Failed to duplicate a string: %s. Bailing out", strerror(errno));
    return p;
}

int32_t safe_vasprintf(char **out, const char *fmt, va_list args)
{
    int32_t n = os_vasprintf(out, fmt, args);
    if (n < 0)
        LOG2_AT(LOG2_CRIT, "pal", "Failed to vasprintf: %s. Bailing out", strerror(errno));
    return n;
}

int32_t safe_asprintf(char **out, const char *fmt, ...)
{
    va_list ap;
    va_start(ap, fmt);
    int32_t n = safe_vasprintf(out, fmt, ap);
    va_end(ap);
    return n;
}
