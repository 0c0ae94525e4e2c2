/*
 * Appends to a growable, zero-terminated text held in a small header struct plus a separate
 * character block. Text, single characters and formatted output pass through str_buf_catn, which
 * asks reserve for room before it copies; the other functions shorten, expose or release the text.
 * Between calls used is below capacity and data[used] is zero. Growing may move the block, so a
 * pointer from str_buf_text should not be kept across an append.
 */
#include "libpal/string/str_buf.h"

#include <string.h>

#include <cstdarg>

#include "liblog/log2.h"
#include "libpal/memory/os_mem.h"

static constexpr uint32_t k_step = 4096;

// Only the bytes up to the terminator are ever read, so the room behind it is
// left as the allocator gave it: a report or a command's output costs what it
// writes, not a clearing of the whole capacity.

str_buf *str_buf_new()
{
    auto *b = static_cast<str_buf *>(os_zmalloc(sizeof(str_buf)));
    if (!b)
        return nullptr;
    b->data = static_cast<char *>(os_malloc(k_step));
    if (!b->data) {
        os_free(b);
        return nullptr;
    }
    b->data[0] = 0;
    b->capacity = k_step;
    return b;
}

// Makes room for n more bytes and a terminator.
static int32_t reserve(str_buf *b, uint32_t n)
{
    // Summed in 64 bits so that a huge n cannot wrap. With used 4000 and n 200, need is 4201 and
    // the capacity rounds up to 8192.
    uint64_t need = (uint64_t)b->used + n + 1;
    if (need <= b->capacity)
        return 0;
    uint64_t cap = (need + k_step - 1) / k_step * k_step;
    if (cap > UINT32_MAX - k_step)
        return -1;
    char *p = static_cast<char *>(os_realloc(b->data, (uint32_t)cap));
    if (!p)
        return -1;
    // The fields change only after the reallocation succeeded, so a failed append keeps the old
    // pointer and capacity.
    b->data = p;
    b->capacity = (uint32_t)cap;
    return 0;
}

int32_t str_buf_catn(str_buf *b, const void *bytes, uint32_t n)
{
    if (!LOG2_ASSERT("pal", b != nullptr))
        return -1;
    if (n == 0)
        return 0;
    if (!bytes || reserve(b, n) != 0)
        return -1;
    memcpy(b->data + b->used, bytes, n);
    b->used += n;
    b->data[b->used] = 0;
    return 0;
}

int32_t str_buf_cat(str_buf *b, const char *text)
{
    if (!text)
        return -1;
    return str_buf_catn(b, text, (uint32_t)strlen(text));
}

int32_t str_buf_putc(str_buf *b, char ch) { return str_buf_catn(b, &ch, 1); }

int32_t str_buf_reserve(str_buf *b, uint32_t n)
{
    if (!LOG2_ASSERT("pal", b != nullptr))
        return -1;
    return reserve(b, n);
}

int32_t str_buf_printf(str_buf *b, const char *format, ...)
{
    va_list ap;
    va_start(ap, format);
    char *text;
    int32_t n = os_vasprintf(&text, format, ap);
    va_end(ap);
    if (n < 0)
        return n;
    int32_t r = str_buf_catn(b, text, (uint32_t)n);
    os_free(text);
    return r < 0 ? r : n;
}

const char *str_buf_text(const str_buf *b) { return b && b->used ? b->data : nullptr; }

void str_buf_reset(str_buf *b)
{
    b->used = 0;
    b->data[0] = 0;
}

uint32_t str_buf_chop(str_buf *b)
{
    uint32_t old = b->used;
    if (b->used)
        b->data[--b->used] = 0;
    return old;
}

void str_buf_truncate(str_buf *b, uint32_t n)
{
    b->used -= n < b->used ? n : b->used;
    b->data[b->used] = 0;
}

// The header is freed at once and the character block passes to the caller; an empty text frees
// both, so b is invalid after the call either way.
char *str_buf_take(str_buf *b)
{
    if (!b)
        return nullptr;
    char *text = b->data;
    bool empty = b->used == 0;
    os_free(b);
    if (empty) {
        os_free(text);
        return nullptr;
    }
    return text;
}

char *str_buf_take_str(str_buf *b)
{
    char *text = str_buf_take(b);
    return text ? text : os_strdup("");
}

void str_buf_free(str_buf *b)
{
    if (!b)
        return;
    os_free(b->data);
    os_free(b);
}
