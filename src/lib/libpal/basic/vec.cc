// Typed vectors: one template carries the whole behaviour; the families only
// differ in the element type and in the comparator code used to sort and
// search (vec8 9, vec32 15, vec64 7, vecptr 17).
#include "libpal/basic/vec.h"

#include <cstring>

#include "liblog/log2.h"
#include "libpal/basic/array.h"
#include "libpal/basic/cmp.h"
#include "libpal/memory/os_mem.h"

namespace {

// Also the starting point in grow for a vector whose capacity is 0, where doubling would stay at
// 0.
constexpr uint32_t k_default_capacity = 8;

// V needs items, count and capacity fields, with items pointing to T. Code selects the comparators
// of sort, sorted_state, search and unique, so all four work with one element order.
template <typename V, typename T, int32_t Code>
struct vec_ops {
    // Bytes of an item array for capacity elements plus the zero slot, or 0
    // when that does not fit the allocator's 32-bit sizes.
    static uint32_t array_bytes(uint64_t capacity)
    {
        // Computed in 64 bits, so capacity 4294967295 does not wrap to 0 slots. For 8-byte
        // elements capacity 536870910 needs 4294967288 bytes and fits; one more needs 4294967296
        // and gives 0.
        uint64_t bytes = (capacity + 1) * sizeof(T);
        return bytes > UINT32_MAX ? 0 : static_cast<uint32_t>(bytes);
    }

    static V *create(uint32_t capacity)
    {
        if (capacity == 0) {
            capacity = k_default_capacity;
        }
        uint32_t bytes = array_bytes(capacity);
        // The zeroed block starts count and flags at 0. A capacity that is too large skips the
        // allocation and ends in the same null return.
        V *v = bytes ? static_cast<V *>(os_zmalloc(sizeof(V))) : nullptr;
        if (!v) {
            return nullptr;
        }
        v->items = static_cast<T *>(os_zmalloc(bytes));
        if (!v->items) {
            // The caller gets null and could not free the half-built vector itself.
            os_free(v);
            return nullptr;
        }
        v->capacity = capacity;
        return v;
    }

    static void destroy(V *v)
    {
        if (v) {
            os_free(v->items);
            os_free(v);
        }
    }

    // Doubles the capacity; the vector is unchanged when that fails.
    static bool grow(V *v)
    {
        // The old terminator slot counts as kept. Growing from 8 to 16 keeps 9 slots and zeroes
        // the other 8 of 17.
        uint32_t old_slots = v->items ? v->capacity + 1 : 0;
        uint64_t capacity = v->capacity ? 2ull * v->capacity : k_default_capacity;
        uint32_t bytes = array_bytes(capacity);
        // Held in a local until it is known to be non-null, so v keeps its old array on failure.
        T *items = bytes ? static_cast<T *>(os_realloc(v->items, bytes)) : nullptr;
        if (!items) {
            LOGE("pal", "vector of %u items cannot grow\n", v->capacity);
            return false;
        }
        memset(static_cast<void *>(items + old_slots), 0, bytes - old_slots * sizeof(T));
        v->items = items;
        v->capacity = static_cast<uint32_t>(capacity);
        return true;
    }

    static int32_t insert(V *v, uint32_t index, T x)
    {
        if (!LOG2_ASSERT("pal", v != NULL) || !LOG2_ASSERT("pal", index <= v->count)) {
            return -1;
        }
        // Growing comes before the shift: with count below capacity, slot count + 1 exists and is
        // already zero, ready to be the new terminator.
        if (v->count == v->capacity && !grow(v)) {
            return -1;
        }
        // Inserting 9 at index 1 of 1 2 3 moves two elements up and gives 1 9 2 3. At index ==
        // count nothing moves. The regions overlap, hence memmove.
        memmove(static_cast<void *>(v->items + index + 1), v->items + index, (v->count - index) * sizeof(T));
        v->items[index] = x;
        v->count++;
        return 0;
    }

    static int32_t push(V *v, T x)
    {
        // Tested here too, because v->count is read before insert can check v.
        if (!LOG2_ASSERT("pal", v != NULL)) {
            return -1;
        }
        return insert(v, v->count, x);
    }

    static void clear(V *v)
    {
        if (LOG2_ASSERT("pal", v != NULL)) {
            // Slots from count on are zero already, so clearing the used ones is enough. The array
            // and capacity stay for reuse.
            memset(static_cast<void *>(v->items), 0, v->count * sizeof(T));
            v->count = 0;
        }
    }

    // Cuts [index, index + n) out (the caller has bounded it) and zeroes the
    // slots that fall free at the end.
    static void cut(V *v, uint32_t index, uint32_t n)
    {
        // With count 5, index 1 and n 2 the tail is 2: slots 3 and 4 move to 1 and 2, then slots 3
        // and 4 are zeroed and count becomes 3.
        uint32_t tail = v->count - index - n;
        memmove(static_cast<void *>(v->items + index), v->items + index + n, tail * sizeof(T));
        memset(static_cast<void *>(v->items + v->count - n), 0, n * sizeof(T));
        v->count -= n;
    }

    static int32_t remove_at(V *v, int32_t index)
    {
        if (!LOG2_ASSERT("pal", v != NULL)) {
            return -1;
        }
        // Comes before the index check, so an empty vector gives 0 for every index, and count - 1
        // below cannot wrap.
        if (v->count == 0) {
            return 0;
        }
        uint32_t i = index == -1 ? v->count - 1 : static_cast<uint32_t>(index);
        if (index < -1 || i >= v->count) {
            return -1;
        }
        cut(v, i, 1);
        return 0;
    }

    static int32_t remove_range(V *v, uint32_t index, int32_t n)
    {
        if (!LOG2_ASSERT("pal", v != NULL) || index > v->count) {
            return -1;
        }
        // index == count passes the check above and leaves room 0, so nothing is removed and the
        // result is 0.
        uint32_t room = v->count - index;
        // Any negative n means to the end, not just -1. The sign is tested before the cast, and
        // the cap at room meets the bound cut relies on.
        uint32_t k = (n < 0 || static_cast<uint32_t>(n) > room) ? room : static_cast<uint32_t>(n);
        cut(v, index, k);
        return static_cast<int32_t>(k);
    }

    static int32_t find(const V *v, T x)
    {
        if (!LOG2_ASSERT("pal", v != NULL)) {
            return -1;
        }
        return array_find(v->items, v->count, sizeof(T), &x);
    }

    static int32_t remove_value(V *v, T x)
    {
        // A null vector comes back from find as -1, so cut is not reached with it.
        int32_t i = find(v, x);
        if (i >= 0) {
            cut(v, static_cast<uint32_t>(i), 1);
        }
        return i;
    }

    static int32_t count_of(const V *v, T x)
    {
        if (!LOG2_ASSERT("pal", v != NULL)) {
            return -1;
        }
        return static_cast<int32_t>(array_count_of(v->items, v->count, sizeof(T), &x));
    }

    static int32_t sort(V *v, bool descending)
    {
        if (!LOG2_ASSERT("pal", v != NULL)) {
            return -1;
        }
        array_qsort(v->items, v->count, sizeof(T), cmp_val_get_proc(Code, descending));
        return 0;
    }

    static int32_t sorted_state(const V *v)
    {
        if (!LOG2_ASSERT("pal", v != NULL)) {
            return -1;
        }
        // The ascending comparator is passed even though a descending order is reported too.
        return array_sorted_state(v->items, v->count, sizeof(T), cmp_val_get_proc(Code, false));
    }

    static int32_t search(const V *v, T key)
    {
        if (!LOG2_ASSERT("pal", v != NULL)) {
            return -1;
        }
        // Relies on the ascending order that sort(v, false) gives; after a descending sort the
        // result has no meaning.
        return array_bsearch(&key, v->items, v->count, sizeof(T), cmp2_val_get_find_proc(Code));
    }

    static int32_t reverse(V *v)
    {
        if (!LOG2_ASSERT("pal", v != NULL)) {
            return -1;
        }
        array_reverse(v->items, v->count, sizeof(T));
        return 0;
    }

    static int32_t unique(V *v)
    {
        if (!LOG2_ASSERT("pal", v != NULL)) {
            return -1;
        }
        uint32_t kept = array_unique(v->items, v->count, sizeof(T), cmp_val_get_proc(Code, false));
        // Restores the zero slots behind the shortened content: 1 1 2 1 becomes 1 2 1 with kept 3,
        // and slot 3 is cleared.
        memset(static_cast<void *>(v->items + kept), 0, (v->count - kept) * sizeof(T));
        v->count = kept;
        return static_cast<int32_t>(kept);
    }
};

}  // namespace

// The public functions of one family, each forwarding to the template.
#define VEC_DEFINE(V, T, CODE)                                                                 \
    using V##_ops = vec_ops<V, T, CODE>;                                                       \
    V *V##_new(uint32_t capacity) { return V##_ops::create(capacity); }                        \
    void V##_free(V *v) { V##_ops::destroy(v); }                                               \
    void V##_clear(V *v) { V##_ops::clear(v); }                                                \
    int32_t V##_push(V *v, T x) { return V##_ops::push(v, x); }                                \
    int32_t V##_insert(V *v, uint32_t index, T x) { return V##_ops::insert(v, index, x); }     \
    int32_t V##_remove_at(V *v, int32_t index) { return V##_ops::remove_at(v, index); }        \
    int32_t V##_remove_range(V *v, uint32_t index, int32_t n) { return V##_ops::remove_range(v, index, n); } \
    int32_t V##_remove_value(V *v, T x) { return V##_ops::remove_value(v, x); }                \
    int32_t V##_find(const V *v, T x) { return V##_ops::find(v, x); }                          \
    int32_t V##_count_of(const V *v, T x) { return V##_ops::count_of(v, x); }                  \
    int32_t V##_sort(V *v, bool descending) { return V##_ops::sort(v, descending); }           \
    int32_t V##_sorted_state(const V *v) { return V##_ops::sorted_state(v); }                  \
    int32_t V##_bsearch(const V *v, T key) { return V##_ops::search(v, key); }                 \
    int32_t V##_reverse(V *v) { return V##_ops::reverse(v); }                                  \
    int32_t V##_unique(V *v) { return V##_ops::unique(v); }

// Each family needs its struct and a VEC_DECLARE line with the same element type in vec.h.
VEC_DEFINE(vec8, uint8_t, CMP_PI8)
VEC_DEFINE(vec32, int32_t, CMP_PI32)
VEC_DEFINE(vec64, uint64_t, CMP_PU64)
VEC_DEFINE(vecptr, void *, CMP_PUPTR)
