/*
 * Caches system memory facts in relaxed atomics: mem_init stores them and the getters only load.
 * Before mem_init runs, the getters give a 4096-byte page, shift 12 and physical size 0.
 */
#include "libpal/memory/mem_info.h"

#include <unistd.h>

#include <atomic>

#include "liblog/log2.h"

namespace {

std::atomic<uint32_t> g_page_size{4096};
std::atomic<uint32_t> g_page_shift{12};
std::atomic<uint64_t> g_phys_size{0};

// Rounds down: 4096 gives 12, because 1 << 13 is already larger.
uint32_t log2_of(uint32_t v)
{
    uint32_t shift = 0;
    while ((1u << (shift + 1)) <= v && shift < 31)
        shift++;
    return shift;
}

}  // namespace

int32_t mem_init()
{
    long page = sysconf(_SC_PAGESIZE);
    if (page <= 0) {
        LOGW("pal", "call to sysconf() for _SC_PAGESIZE has failed...\n");
        page = 4096;
    }
    g_page_size.store((uint32_t)page, std::memory_order_relaxed);
    g_page_shift.store(log2_of((uint32_t)page), std::memory_order_relaxed);
    LOGV("pal", "pagesize=%d\n", (int)page);
    long pages = sysconf(_SC_PHYS_PAGES);
    // A failed page-count query is not logged; it leaves 0, meaning unknown. The product is formed
    // in 64 bits.
    g_phys_size.store(pages > 0 ? (uint64_t)pages * (uint64_t)page : 0, std::memory_order_relaxed);
    return 0;
}

uint32_t mem_page_size() { return g_page_size.load(std::memory_order_relaxed); }

uint32_t mem_page_shift() { return g_page_shift.load(std::memory_order_relaxed); }

uint64_t mem_phys_size() { return g_phys_size.load(std::memory_order_relaxed); }

void mem_info_get(mem_info *out)
{
    if (!LOG2_ASSERT("pal", out != nullptr))
        return;
    out->page_size = mem_page_size();
    out->page_shift = mem_page_shift();
    out->phys_size = mem_phys_size();
}
