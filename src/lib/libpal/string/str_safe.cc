/*
 * Copies, appends and prints into buffers of known size. The copy and append forms check the
 * destination, then the source, and meet in one routine that either fits the text, cuts it or
 * fails, as the strict flag says. The print functions report lengths instead, so their callers
 * detect a cut by comparing the result with the size.
 */
#include "libpal/string/str_safe.h"

#include <errno.h>
#include <string.h>

#include <cstdio>

#include "liblog/log2.h"
#include "libpal/string/str_tool.h"

namespace {

int32_t fail(int32_t code)
{
    // Set after the failure is logged, so that logging cannot overwrite the errno the caller sees.
    errno = code;
    return code;
}

bool dest_ok(char *dest, uint32_t size)
{
    if (dest && size > 0)
        return true;
    LOGE("pal", "expr[%s]: %s\n", "_Expr_val", "(dest) != NULL && (size) > 0");
    return false;
}

bool src_ok(char *dest, const char *src)
{
    if (src)
        return true;
    // Writes to dest, so dest_ok must have passed before this is called.
    dest[0] = 0;
    LOGE("pal", "expr[%s]: %s\n", "_Expr_val", "(src) != NULL");
    return false;
}

int32_t overflow(char *dest, uint32_t size, size_t need, const char *src)
{
    char head[16];
    str_get_head(src, head, sizeof head);
    LOGE("pal", "need_size=%d buf_size=%u head=[%s]\n", (int)need, size, head);
    // Empties the whole destination: a strict append that does not fit also loses the text that
    // was there before.
    dest[0] = 0;
    return fail(34);
}

// Copies src behind dest[0..len); 0, or the overflow result.
int32_t copy_at(char *dest, uint32_t size, uint32_t len, const char *src, bool strict)
{
    // Callers pass len below size, so room is at least 1. Looking for the terminator within room
    // bytes tests the fit: with size 8 and len 5, "ab" fits and "abc" does not.
    uint32_t room = size - len;
    const void *z = memchr(src, 0, room);
    if (z) {
        memcpy(dest + len, src, (size_t)(static_cast<const char *>(z) - src) + 1);
        return 0;
    }
    if (strict)
        return overflow(dest, size, (size_t)len + strlen(src) + 1, src);
    // No terminator in room bytes means src has at least that many characters, so room - 1 can be
    // read. The cut goes by bytes, may split a multi-byte character, and still returns 0.
    memcpy(dest + len, src, room - 1);
    dest[size - 1] = 0;
    return 0;
}

}  // namespace

int32_t str_safecopy_imp(char *dest, uint32_t size, const char *src, bool strict)
{
    if (!dest_ok(dest, size))
        return fail(22);
    if (!src_ok(dest, src))
        return fail(22);
    return copy_at(dest, size, 0, src, strict);
}

int32_t str_safecopy(char *dest, uint32_t size, const char *src) { return str_safecopy_imp(dest, size, src, true); }

int32_t str_safecopy_trunc(char *dest, uint32_t size, const char *src)
{
    return str_safecopy_imp(dest, size, src, false);
}

uint32_t str_safecopy_len(char *dest, const char *src, uint32_t size)
{
    // A successful copy yields at most size - 1, which keeps it apart from the error value.
    if (str_safecopy_imp(dest, size, src, false) != 0)
        return size;
    return (uint32_t)strlen(dest);
}

int32_t str_safecat_imp(char *dest, uint32_t size, const char *src, bool strict)
{
    if (!dest_ok(dest, size))
        return fail(22);
    if (!src_ok(dest, src))
        return fail(22);
    // The search is bounded by size, so an unterminated destination is noticed without reading
    // past it.
    const void *z = memchr(dest, 0, size);
    if (!z) {
        dest[0] = 0;
        LOGE("pal", "expr[%s]: %s\n", "_Expr_val", "(\"String is not null terminated\" && 0)");
        return fail(22);
    }
    return copy_at(dest, size, (uint32_t)(static_cast<const char *>(z) - dest), src, strict);
}

int32_t str_safecat(char *dest, uint32_t size, const char *src) { return str_safecat_imp(dest, size, src, true); }

int32_t str_safecat_trunc(char *dest, uint32_t size, const char *src)
{
    return str_safecat_imp(dest, size, src, false);
}

int32_t str_safecat_chr(char *dest, uint32_t size, char ch)
{
    char one[2] = {ch, 0};
    return str_safecat_imp(dest, size, one, true);
}

int32_t str_sprintf_s(char *dest, uint32_t size, const char *fmt, ...)
{
    if (!dest_ok(dest, size))
        return fail(22);
    va_list ap;
    va_start(ap, fmt);
    int n = vsnprintf(dest, size, fmt, ap);
    va_end(ap);
    if (n < 0) {
        // Saved first, because the calls that follow may change errno.
        int e = errno;
        dest[0] = 0;
        LOGE("pal", "buf_size=%u fmt=[%s] eno=[%d] [%s]\n", size, fmt, e, strerror(e));
        return n;
    }
    if ((uint32_t)n >= size)
        LOGE("pal", "need_size=%u buf_size=%u fmt=[%s]\n", (unsigned)n + 1, size, fmt);
    return n;
}

int32_t strcat_vprintf(char *dest, uint32_t size, const char *fmt, va_list args)
{
    if (!dest_ok(dest, size))
        return fail(22);
    const void *z = memchr(dest, 0, size);
    if (!z)
        return -1;
    uint32_t len = (uint32_t)(static_cast<const char *>(z) - dest);
    int n = vsnprintf(dest + len, size - len, fmt, args);
    if (n < 0 || (uint32_t)n >= size - len)
        LOGE("pal", "expr[%s]: assert failed\n", "ret<clen");
    // Counts the existing text too: "abc" plus 9 characters in a 10-byte buffer returns 12 while
    // dest keeps 9 characters. A result of at least size therefore means the text was cut.
    return n < 0 ? n : (int32_t)(len + (uint32_t)n);
}

int32_t strcat_printf(char *dest, uint32_t size, const char *fmt, ...)
{
    va_list ap;
    va_start(ap, fmt);
    int32_t n = strcat_vprintf(dest, size, fmt, ap);
    va_end(ap);
    return n;
}
