/*
 * Packs texts or byte ranges one after another into a fixed buffer. The public functions differ
 * only in how they receive the parts and whether an oversized part fails or is cut; put_span does
 * each copy and advances a shared used count. That count also carries failure, as UINT32_MAX,
 * which result_of turns into -1.
 */
#include "libpal/memory/mem_add.h"

#include <cstdarg>
#include <cstring>

#include "liblog/log2.h"

namespace {

// Copies one range at dst + *used. Strict: a range that does not fit fails.
// Cutting: the range is cut to the room left and ends with a zero byte.
// Returns false when the assembly must stop there.
bool put_span(char *dst, uint32_t size, uint32_t *used, const void *data, uint32_t len, bool cut)
{
    // Cannot wrap, because used stays at or below size until a failure, and the callers stop
    // there.
    uint32_t room = size - *used;
    if (len <= room) {
        if (len != 0)
            memcpy(dst + *used, data, len);
        *used += len;
        return true;
    }
    if (!cut) {
        LOGE("pal", "expr[%s]: assert failed\n", "slen <= blen");
        *used = UINT32_MAX;
        return false;
    }
    // Size 8 with "abc" and "defgh": the first takes 4 bytes, the second needs 6, so "def" and a
    // zero byte fill the rest and the result is 8. With no room left nothing is written.
    if (room != 0) {
        memcpy(dst + *used, data, room - 1);
        dst[size - 1] = 0;
        *used = size;
    }
    return false;
}

int32_t result_of(uint32_t used) { return used == UINT32_MAX ? -1 : (int32_t)used; }

int32_t add_strs(char *dst, uint32_t size, va_list args, bool cut)
{
    if (!LOG2_ASSERT("pal", dst != nullptr))
        return -1;
    uint32_t used = 0;
    // The argument list must end with a null const char pointer, or the loop reads past the
    // arguments.
    for (const char *s = va_arg(args, const char *); s != nullptr; s = va_arg(args, const char *)) {
        if (!put_span(dst, size, &used, s, (uint32_t)strlen(s) + 1, cut))
            break;
    }
    return result_of(used);
}

int32_t add_bufs(void *dst, uint32_t size, const mem_span *list, uint32_t count, bool cut)
{
    if (!LOG2_ASSERT("pal", dst != nullptr && (list != nullptr || count == 0)))
        return -1;
    uint32_t used = 0;
    for (uint32_t i = 0; i < count; i++) {
        if (!put_span((char *)dst, size, &used, list[i].data, list[i].len, cut))
            break;
    }
    return result_of(used);
}

}  // namespace

int32_t mem_add_str(char *dst, uint32_t size, const char *text)
{
    if (!LOG2_ASSERT("pal", dst != nullptr && text != nullptr))
        return -1;
    uint32_t used = 0;
    // The return value can be ignored, since a failure is already recorded in used.
    put_span(dst, size, &used, text, (uint32_t)strlen(text) + 1, false);
    return result_of(used);
}

int32_t mem_add_strs(char *dst, uint32_t size, ...)
{
    va_list args;
    va_start(args, size);
    int32_t n = add_strs(dst, size, args, false);
    va_end(args);
    return n;
}

int32_t mem_add_strs_trunc(char *dst, uint32_t size, ...)
{
    va_list args;
    va_start(args, size);
    int32_t n = add_strs(dst, size, args, true);
    va_end(args);
    return n;
}

int32_t mem_add_bufs(void *dst, uint32_t size, const mem_span *list, uint32_t count)
{
    return add_bufs(dst, size, list, count, false);
}

int32_t mem_add_bufs_trunc(void *dst, uint32_t size, const mem_span *list, uint32_t count)
{
    return add_bufs(dst, size, list, count, true);
}
