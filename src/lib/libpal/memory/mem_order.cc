#include "libpal/memory/mem_order.h"

#include <cstring>

namespace {

uint16_t swapped(uint16_t v) { return __builtin_bswap16(v); }
uint32_t swapped(uint32_t v) { return __builtin_bswap32(v); }
// Swapping the two halves and the bytes of each is a full reversal.
uint64_t swapped(uint64_t v) { return __builtin_bswap64(v); }

// memcpy keeps unaligned offsets defined; it compiles to one load or store.
template <typename T>
T load(bool swap, const void *data, uint32_t off)
{
    T v;
    memcpy(&v, (const uint8_t *)data + off, sizeof v);
    return swap ? swapped(v) : v;
}

template <typename T>
void store(int32_t order, void *buf, uint32_t off, T v)
{
    if (order == 1)
        v = swapped(v);
    memcpy((uint8_t *)buf + off, &v, sizeof v);
}

}  // namespace

uint16_t mem_get_u16(bool swap, const void *data, uint32_t off) { return load<uint16_t>(swap, data, off); }
uint32_t mem_get_u32(bool swap, const void *data, uint32_t off) { return load<uint32_t>(swap, data, off); }
uint64_t mem_get_u64(bool swap, const void *data, uint32_t off) { return load<uint64_t>(swap, data, off); }

void mem_put_u16(int32_t order, void *buf, uint32_t off, uint16_t v) { store(order, buf, off, v); }
void mem_put_u32(int32_t order, void *buf, uint32_t off, uint32_t v) { store(order, buf, off, v); }
void mem_put_u64(int32_t order, void *buf, uint32_t off, uint64_t v) { store(order, buf, off, v); }
