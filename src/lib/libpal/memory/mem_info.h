// Process-wide memory facts: page size, its log2 and the installed physical
// memory. Filled once by mem_init during platform start-up (pl_init); any
// thread may read them afterwards.
#pragma once

#include <cstdint>

struct mem_info {
    uint32_t page_size;   // bytes, from the system
    uint32_t page_shift;  // log2 of page_size
    uint64_t phys_size;   // physical page count * page size, bytes
};

// Reads the facts from the system. Returns 0; a failed page-size query is
// logged at warn level and 4096 is assumed.
int32_t mem_init();
uint32_t mem_page_size();
uint32_t mem_page_shift();
uint64_t mem_phys_size();
// All three at once.
void mem_info_get(mem_info *out);
