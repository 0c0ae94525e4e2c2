// Allocator managers: the storage interface containers plug in. A slab manager
// hands out blocks of one fixed size, a pool manager blocks of any size; both
// sit on an lbuf, so destroy releases every block even ones the container lost
// track of. Thread safety is that of the lbuf underneath.
#pragma once

#include <cstdint>

struct lbuf;
struct mem_alloc_mgr;

// Called through the manager: m->alloc(m, size) and so on.
typedef void *(*mem_mgr_alloc_proc)(mem_alloc_mgr *m, uint32_t size);  // slab: size ignored
typedef void (*mem_mgr_free_proc)(mem_alloc_mgr *m, void *item);
typedef void (*mem_mgr_clear_proc)(mem_alloc_mgr *m);
typedef void (*mem_mgr_destroy_proc)(mem_alloc_mgr *m);  // also releases m

struct mem_alloc_mgr {
    int32_t kind;      // 0: list-backed, the only kind
    lbuf *handle;      // the block list behind the manager
    uint32_t reserved; // 0
    mem_mgr_alloc_proc alloc;      // null on failure
    mem_mgr_free_proc free;        // null item ignored
    mem_mgr_clear_proc clear;      // releases every block, keeps the manager
    mem_mgr_destroy_proc destroy;  // releases every block and the manager
};

// Slab manager of item_size blocks (kind must be 0), or null (logged).
mem_alloc_mgr *mem_slab_mgr_init(int32_t kind, uint32_t reserved, uint32_t item_size);
// Pool manager of variable-size blocks (kind must be 0), or null (logged).
mem_alloc_mgr *mem_pool_mgr_init(int32_t kind);
