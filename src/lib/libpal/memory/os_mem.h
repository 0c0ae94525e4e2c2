// Tracked heap: every block carries a small header with the size its caller
// asked for, and process-wide counters (live blocks, live bytes, high-water
// marks) feed `show memory` and the leak check at exit. Any thread may call;
// the counters are relaxed atomics and the high-water marks may lag slightly.
// Sizes are unsigned 32-bit; a request whose size plus header does not fit fails.
#pragma once

#include <atomic>
#include <cstdarg>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

// Snapshot of the allocation counters.
struct mem_stats {
    uint64_t malloc_count;      // tracked blocks currently live
    uint64_t malloc_bytes;      // requested bytes of the live blocks
    uint32_t malloc_max_size;   // largest single request ever
    uint64_t malloc_max_count;  // high-water mark of malloc_count
    uint64_t malloc_max_bytes;  // high-water mark of malloc_bytes
};

// Untracked wrappers; a failure logs "size=%u malloc failed" / "ptr=%p size=%u
// realloc failed" at err level and returns null (the old block stays valid).
void *_malloc(uint32_t size);
void *_realloc(void *ptr, uint32_t size);

// Tracked allocator. Null on failure (already logged by _malloc).
// os_malloc and os_free are inline (below): their common path is a call
// of the C library and a few instructions of counting.
inline void *os_malloc(uint32_t size);
void *os_zmalloc(uint32_t size);
// Null when count * size does not fit in 32 bits.
void *os_calloc(uint32_t count, uint32_t size);
// Null ptr: os_malloc. Growing: new block, old bytes copied, old freed (null on
// failure, ptr untouched). Not growing: ptr unchanged. Size 0: frees, null.
void *os_realloc(void *ptr, uint32_t size);
inline void os_free(void *ptr);
void *os_memdup(const void *src, uint32_t len);
char *os_strdup(const char *s);  // null for null
uint32_t os_strnlen(const char *s, uint32_t max);
char *os_strndup(const char *s, uint32_t max);  // always terminated

// Block of size aligned to align (a power of two); release with os_free_align.
void *os_malloc_align(uint32_t size, uint32_t align);
void os_free_align(void *ptr);

// Allocation procedure of os_vasprintf_imp: ctx is the caller's alloc_ctx.
typedef void *(*os_alloc_proc)(void *ctx, uint32_t size);
void *os_malloc_proc(void *ctx, uint32_t size);  // os_malloc, ctx unused
void *os_raw_malloc_proc(void *ctx, uint32_t size);  // _malloc, ctx unused

// Formats into a new block from alloc; *out receives it (null on failure).
// Returns the printed length or -1.
int32_t os_vasprintf_imp(char **out, const char *fmt, va_list args, os_alloc_proc alloc, void *alloc_ctx)
    __attribute__((format(printf, 2, 0)));
int32_t os_vasprintf(char **out, const char *fmt, va_list args) __attribute__((format(printf, 2, 0)));
int32_t os_vasprintf_raw(char **out, const char *fmt, va_list args) __attribute__((format(printf, 2, 0)));
char *os_asprintf(const char *fmt, ...) __attribute__((format(printf, 1, 2)));

void os_mem_stats_get(mem_stats *out);
// Five "name=value" lines of the counters, as a tracked text the caller frees.
char *os_mem_stats_show();
// Stops the log and returns true when tracked blocks are still live. The
// counters then go to the terminal, all the log has left by then, as one dbg
// line "memory at exit: ..." (after the last release it should say 0).
bool os_mem_leak_check();

// Reporting allocators: a failure is logged at crit level and ends the process
// with status 1, so callers never see a null.
void *safe_malloc(uint32_t size);  // zero-filled
void *safe_calloc(uint32_t count, uint32_t size);
void *safe_realloc(void *ptr, uint32_t size);
char *safe_strdup(const char *s);
int32_t safe_vasprintf(char **out, const char *fmt, va_list args) __attribute__((format(printf, 2, 0)));
int32_t safe_asprintf(char **out, const char *fmt, ...) __attribute__((format(printf, 2, 3)));

// ---- the inline fast path of os_malloc and os_free ---------------------------
// Counters shared by every thread would bounce one cache line between cores
// on each call. Each thread therefore keeps its own pending deltas in a shard
// and folds them into the process-wide totals in batches; readers add the
// pending parts of the live threads, so the counts they see are exact. Only
// os_mem.cc touches these, apart from the two calls below.
namespace os_mem_detail {

// The header keeps blocks aligned for every type on 64-bit; it stores the
// requested size.
constexpr uint32_t k_header = alignof(std::max_align_t);

// The pending block count and byte count of a thread share one word, so that
// a call updates one word: the count times 2^40 plus the bytes. A batch is
// folded once it holds more than k_fold_count blocks or k_fold_bytes bytes
// either way; the bytes then stay far below 2^39 (one request adds less than
// 2^32) and the count far below 2^23, so the word always decodes exactly.
constexpr uint32_t k_count_shift = 40;
constexpr uint64_t k_one_block = uint64_t{1} << k_count_shift;
constexpr uint64_t k_bytes_mask = k_one_block - 1;
constexpr uint64_t k_fold_count = 256;
constexpr uint64_t k_fold_bytes = 1024 * 1024;
// Pending word of a shard that is not registered: it fails the bound check,
// so that the first call of a thread and every call after its exit take the
// slow path without a test of their own.
constexpr uint64_t k_unregistered = uint64_t{1} << 62;

// Constant-initialised, so that the thread's instance needs no
// initialisation guard on each access.
struct alignas(64) shard {
    uint64_t pend = k_unregistered;  // accessed through std::atomic_ref only
    uint32_t max_size = 0;  // this thread's largest request, owner only
    // 0 before the shard is registered, 1 while it is, 2 after the thread's
    // exit removed it (later calls go straight to the totals).
    int32_t state = 0;
    shard *next = nullptr;
    shard *prev = nullptr;
};

extern constinit thread_local shard t_shard;

[[gnu::cold]] void *malloc_failed(uint32_t size);  // logs, returns null
// Folds a full batch; registers the shard on the thread's first call, or
// passes the call on to the totals after the thread's end.
void fold(shard *s);
void raise_max_size(shard *s, uint32_t size);

// Only the owning thread writes its shard, so plain load and store suffice.
// One unsigned compare per bound covers both signs: the whole word bounds
// the count (the bytes part is far smaller), the low bits bound the bytes.
inline void add_pending(shard *s, uint64_t delta)
{
    std::atomic_ref<uint64_t> pend(s->pend);
    uint64_t w = pend.load(std::memory_order_relaxed) + delta;
    pend.store(w, std::memory_order_relaxed);
    constexpr uint64_t count_room = k_fold_count * k_one_block + k_one_block / 2;
    if (w + count_room > 2 * count_room || ((w + k_fold_bytes) & k_bytes_mask) > 2 * k_fold_bytes) [[unlikely]]
        fold(s);
}

}  // namespace os_mem_detail

inline void *os_malloc(uint32_t size)
{
    using namespace os_mem_detail;
    if (size > UINT32_MAX - k_header) [[unlikely]]
        return malloc_failed(size);
    auto *block = static_cast<unsigned char *>(malloc(size + k_header));
    if (!block) [[unlikely]]
        return malloc_failed(size);
    memcpy(block, &size, sizeof size);
    shard *s = &t_shard;
    if (size > s->max_size) [[unlikely]]
        raise_max_size(s, size);
    add_pending(s, k_one_block + size);
    return block + k_header;
}

inline void os_free(void *ptr)
{
    using namespace os_mem_detail;
    if (!ptr)
        return;
    unsigned char *block = static_cast<unsigned char *>(ptr) - k_header;
    uint32_t size;
    memcpy(&size, block, sizeof size);
    add_pending(&t_shard, 0 - (k_one_block + size));
    free(block);
}
