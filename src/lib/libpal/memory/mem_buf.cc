/*
 * Manages one growable block: mem_buf_reserve does all the allocating, and the other functions
 * adjust len around it.
 */
#include "libpal/memory/mem_buf.h"

#include <cstring>

#include "liblog/log2.h"
#include "libpal/memory/os_mem.h"

static constexpr uint64_t BUF_UNIT = 4096;

int32_t mem_buf_init(mem_buf *b, uint32_t size)
{
    if (!LOG2_ASSERT("pal", b != nullptr))
        return -1;
    // Any earlier data pointer is dropped without being freed, so b must not own storage here.
    memset(b, 0, sizeof *b);
    return mem_buf_reserve(b, size);
}

int32_t mem_buf_reserve(mem_buf *b, uint32_t size)
{
    if (!LOG2_ASSERT("pal", b != nullptr))
        return -1;
    if (b->cap >= size)
        return 0;
    // Rounds up in 64 bits, so the addition cannot wrap: 5000 becomes 8192.
    uint64_t cap = ((uint64_t)size + BUF_UNIT - 1) / BUF_UNIT * BUF_UNIT;
    if (cap > UINT32_MAX - BUF_UNIT)
        return -1;
    uint8_t *data = (uint8_t *)os_realloc(b->data, (uint32_t)cap);
    if (data == nullptr)
        return -1;
    b->data = data;
    b->cap = (uint32_t)cap;
    return 0;
}

int32_t mem_buf_append(mem_buf *b, const void *src, uint32_t n)
{
    if (!LOG2_ASSERT("pal", b != nullptr && (src != nullptr || n == 0)))
        return -1;
    // Appending 5000 bytes to an empty buffer needs 5001, asks for 10002 and gets 12288. If
    // doubling passes 32 bits, the exact need is tried.
    uint64_t need = (uint64_t)b->len + n + 1;
    if (b->cap < need) {
        uint64_t want = 2 * need;
        if (want > UINT32_MAX)
            want = need;
        if (want > UINT32_MAX || mem_buf_reserve(b, (uint32_t)want) != 0)
            return -1;
    }
    if (n != 0)
        memcpy(b->data + b->len, src, n);
    b->len += n;
    return 0;
}

int32_t mem_buf_set_len(mem_buf *b, uint32_t n)
{
    if (mem_buf_reserve(b, n) != 0)
        return -1;
    // Bytes between the old and the new length are not initialised here.
    b->len = n;
    return 0;
}

void mem_buf_clear(mem_buf *b)
{
    if (b != nullptr)
        b->len = 0;
}

void mem_buf_free(mem_buf *b)
{
    if (b == nullptr)
        return;
    os_free(b->data);
    b->data = nullptr;
    b->len = b->cap = 0;
}
