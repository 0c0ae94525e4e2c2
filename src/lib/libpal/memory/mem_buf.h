// Growable byte buffer. Capacity is always a multiple of 4096 and grows
// geometrically on append. Not locked: one owner at a time.
#pragma once

#include <cstdint>

struct mem_buf {
    uint8_t *data;  // tracked block, or null while cap is 0
    uint32_t len;   // bytes used
    uint32_t cap;   // bytes allocated
};

// Zeroes b, then reserves size bytes. 0, or -1.
int32_t mem_buf_init(mem_buf *b, uint32_t size);
// Makes cap at least size (rounded up to 4096), keeping the contents. 0, or -1
// (b unchanged).
int32_t mem_buf_reserve(mem_buf *b, uint32_t size);
// Appends n bytes; room for one more byte is kept, and growing doubles the
// required size. 0, or -1 (b unchanged).
int32_t mem_buf_append(mem_buf *b, const void *src, uint32_t n);
// Reserves n and sets len to n. 0, or -1.
int32_t mem_buf_set_len(mem_buf *b, uint32_t n);
void mem_buf_clear(mem_buf *b);  // len = 0, storage kept
void mem_buf_free(mem_buf *b);   // releases data, len = cap = 0
