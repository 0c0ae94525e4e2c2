// Typed growable vectors: vec8 (bytes), vec32 (signed 32-bit), vec64
// (unsigned 64-bit) and vecptr (pointers, the pointer list of mem_ptr_add).
// Each family has the same functions under its own prefix, e.g. vec64_push.
// Not locked: the owner serialises access.
//
// Invariants: the item array has capacity + 1 slots, and every slot from
// count on is zero, so items[count] always reads as a zero terminator. When a
// push or insert meets a full vector, capacity doubles (the new part zeroed).
// Sizes and indices are in elements. A null vector is an assertion (logged
// "expr[...]: assert failed" at err level) and the call fails with -1.
#pragma once

#include <cstdint>

// Flag of vecptr used by mem_ptr_add: a pointer already present is not added.
constexpr uint32_t VEC_F_UNIQUE = 0x40;

struct vec8 {
    uint8_t *items;
    uint32_t count;
    uint32_t capacity;
    uint32_t flags;
};

struct vec32 {
    int32_t *items;
    uint32_t count;
    uint32_t capacity;
    uint32_t flags;
};

struct vec64 {
    uint64_t *items;
    uint32_t count;
    uint32_t capacity;
    uint32_t flags;
};

struct vecptr {
    void **items;
    uint32_t count;
    uint32_t capacity;
    uint32_t flags;
};

// The contract of every family V with element type T:
//   V_new(capacity)          new empty vector (capacity 0 means 8), or null
//   V_free(v)                releases items and vector (null ignored)
//   V_clear(v)               zeroes the items, count 0
//   V_push(v, x)             appends: 0, or -1 when growing fails
//   V_insert(v, index, x)    inserts before index (index <= count): 0 or -1
//   V_remove_at(v, index)    index -1 = last: 0; -1 for an index past the
//                            end; 0 (nothing done) for an empty vector
//   V_remove_range(v, i, n)  removes n elements from i (n -1 = to the end,
//                            a range past the end is cut): the number
//                            removed, or -1 when i > count
//   V_remove_value(v, x)     removes the first x: its index, or -1 if absent
//   V_find(v, x)             index of the first x, or -1
//   V_count_of(v, x)         number of elements equal to x
//   V_sort(v, descending)    in-place sort
//   V_sorted_state(v)        0 unsorted, 1 all equal (also < 2 elements),
//                            2 ascending, 3 descending
//   V_bsearch(v, key)        index of key in an ascending vector, or -1
//   V_reverse(v)             reverses the order
//   V_unique(v)              removes adjacent equal elements (sort first
//                            for full de-duplication): the new count
#define VEC_DECLARE(V, T)                                         \
    V *V##_new(uint32_t capacity);                                \
    void V##_free(V *v);                                          \
    void V##_clear(V *v);                                         \
    int32_t V##_push(V *v, T x);                                  \
    int32_t V##_insert(V *v, uint32_t index, T x);                \
    int32_t V##_remove_at(V *v, int32_t index);                   \
    int32_t V##_remove_range(V *v, uint32_t index, int32_t n);    \
    int32_t V##_remove_value(V *v, T x);                          \
    int32_t V##_find(const V *v, T x);                            \
    int32_t V##_count_of(const V *v, T x);                        \
    int32_t V##_sort(V *v, bool descending);                      \
    int32_t V##_sorted_state(const V *v);                         \
    int32_t V##_bsearch(const V *v, T key);                       \
    int32_t V##_reverse(V *v);                                    \
    int32_t V##_unique(V *v);

VEC_DECLARE(vec8, uint8_t)
VEC_DECLARE(vec32, int32_t)
VEC_DECLARE(vec64, uint64_t)
VEC_DECLARE(vecptr, void *)
