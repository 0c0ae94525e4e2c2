// AVL map: a height-balanced binary search tree from pointer-sized keys
// (integers, or text pointers) to pointer-sized values. Nodes come from the
// map's own slab manager and copied texts from its pool manager, so
// avl_free releases everything at once. Not locked: the owner serialises
// access (for example the thread-name registry holds its mutex around it).
#pragma once

#include <cstdint>

#include "libpal/basic/cmp.h"

struct mem_alloc_mgr;

constexpr uint32_t AVL_F_COPY_KEY = 0x001;    // keys are texts copied into the pool
constexpr uint32_t AVL_F_REF_KEY = 0x002;     // keys are texts kept by reference
constexpr uint32_t AVL_F_COPY_VALUE = 0x100;  // values are texts copied into the pool
constexpr uint32_t AVL_F_OWN_VALUE = 0x200;   // values are tracked blocks, os_free'd when dropped
constexpr uint32_t AVL_F_FREE_VALUE = 0x400;  // values are released through free_value

// Deepest tree an iterator can walk: an AVL tree of height 100 would need
// more nodes than any memory holds.
constexpr int32_t AVL_ITER_DEPTH = 100;

typedef void (*avl_free_proc)(uintptr_t value);

struct avl_node {
    uintptr_t key;
    uintptr_t value;
    avl_node *left;
    avl_node *right;
    int8_t balance;  // right height minus left height, -1 ... +1
};

// Configuration of a new map, in this order.
struct avl_cfg {
    uint32_t flags;
    // Key comparator, called with the key values as its arguments; null
    // selects text comparison when flags & 0x003, else unsigned comparison.
    cmp_proc cmp;
    uint32_t slab_option;  // passed to the slab manager as its reserved word
    int32_t slab_kind;     // 0
    int32_t pool_kind;     // 0
    avl_free_proc free_value;  // used with AVL_F_FREE_VALUE
};

struct avl {
    uint32_t flags;
    cmp_proc cmp;
    avl_free_proc free_value;
    mem_alloc_mgr *hslab;  // nodes
    mem_alloc_mgr *hpool;  // copied keys and values
    avl_node *root;
    uint64_t count;
};

// In-order walk. The tree must not change while a walk is under way.
struct avl_iter {
    uintptr_t key;    // of the entry the last avl_iter_next gave
    uintptr_t value;
    avl_node *node;
    avl_node *stack[AVL_ITER_DEPTH];
    int32_t depth;
    int32_t direction;  // 0 ascending, 1 descending
};

// New empty map (cfg null: integer keys, nothing owned), or null after
// "expr[avl != NULL]" / "expr[avl->hslab != NULL]" / "expr[avl->hpool != NULL]:
// assert failed" at err level.
avl *avl_new(const avl_cfg *cfg);
// Releases owned values, every node, both managers and the map (null ignored).
void avl_free(avl *map);

// Adds key with value: true for a new entry; false when key was present and
// its key and value were replaced (the old key copy and old value released
// per flags; setting the value the key already holds keeps it), and also
// false when a copy or node allocation failed, the map then being unchanged.
bool avl_set(avl *map, uintptr_t key, uintptr_t value);
// Value of key, or 0.
uintptr_t avl_get(const avl *map, uintptr_t key);
// Node of key, or null.
avl_node *avl_find_node(const avl *map, uintptr_t key);
// True when key was present and its entry removed (key copy and value
// released per flags).
bool avl_del(avl *map, uintptr_t key);
uint64_t avl_count(const avl *map);

// Starts a walk: direction 0 ascending, 1 descending.
void avl_iter_init(avl_iter *iter, const avl *map, int32_t direction);
// Steps to the next entry and fills key, value and node: true, or false at
// the end.
bool avl_iter_next(avl_iter *iter);

// True when the order of the keys, every balance factor, the heights and the
// count agree; each mismatch found is logged at err level.
bool avl_check(const avl *map);
