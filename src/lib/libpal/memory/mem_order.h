// Byte-order-aware loads and stores at any (unaligned) offset of a buffer,
// used with the record byte order of the binary records. swap = true (or
// order = 1) reverses the bytes of the value against the host's order.
// Reentrant; the caller guarantees off + width lies inside the buffer.
#pragma once

#include <cstdint>

uint16_t mem_get_u16(bool swap, const void *data, uint32_t off);
uint32_t mem_get_u32(bool swap, const void *data, uint32_t off);
uint64_t mem_get_u64(bool swap, const void *data, uint32_t off);  // swap: all eight bytes reversed

void mem_put_u16(int32_t order, void *buf, uint32_t off, uint16_t v);
void mem_put_u32(int32_t order, void *buf, uint32_t off, uint32_t v);
void mem_put_u64(int32_t order, void *buf, uint32_t off, uint64_t v);
