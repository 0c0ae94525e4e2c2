/*
 * Wraps an lbuf in a table of function pointers. Slab and pool managers share everything but the
 * alloc entry, which mgr_new receives as a parameter.
 */
#include "libpal/memory/mem_mgr.h"

#include "liblog/log2.h"
#include "libpal/memory/lbuf.h"
#include "libpal/memory/os_mem.h"

static void *slab_alloc(mem_alloc_mgr *m, uint32_t) { return lbuf_slab_malloc(m->handle); }

static void *pool_alloc(mem_alloc_mgr *m, uint32_t size) { return lbuf_alloc(m->handle, size); }

static void mgr_free(mem_alloc_mgr *m, void *item) { lbuf_free(m->handle, item); }

static void mgr_clear(mem_alloc_mgr *m) { lbuf_clear(m->handle); }

static void mgr_destroy(mem_alloc_mgr *m)
{
    if (m == nullptr)
        return;
    // The list goes first, because its handle is stored in m.
    lbuf_destroy(m->handle);
    os_free(m);
}

static mem_alloc_mgr *mgr_new(int32_t kind, uint32_t item_size, mem_mgr_alloc_proc alloc)
{
    if (kind != 0) {
        LOGE("pal", "expr[%s]: assert failed\n", "0");
        return nullptr;
    }
    mem_alloc_mgr *m = (mem_alloc_mgr *)os_zmalloc(sizeof(mem_alloc_mgr));
    if (m == nullptr)
        return nullptr;
    // Without a name or callbacks, the list only links and releases blocks.
    lbuf_cfg cfg = {.item_size = item_size};
    m->handle = lbuf_new(&cfg);
    if (m->handle == nullptr) {
        os_free(m);
        return nullptr;
    }
    m->alloc = alloc;
    m->free = mgr_free;
    m->clear = mgr_clear;
    m->destroy = mgr_destroy;
    return m;
}

mem_alloc_mgr *mem_slab_mgr_init(int32_t kind, uint32_t reserved, uint32_t item_size)
{
    (void)reserved;
    return mgr_new(kind, item_size, slab_alloc);
}

// Item size 0 does no harm here, since pool_alloc passes the size of each request to lbuf_alloc.
mem_alloc_mgr *mem_pool_mgr_init(int32_t kind) { return mgr_new(kind, 0, pool_alloc); }
