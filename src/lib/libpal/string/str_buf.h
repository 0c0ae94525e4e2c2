// Growable text buffer in which reports and listings are assembled. It starts
// with 4096 bytes and grows in 4096-byte steps; the text is always terminated
// and nothing behind the terminator is meant to be read. Not locked: one
// owner at a time.
#pragma once

#include <cstdint>

struct str_buf {
    char *data;
    uint32_t used;
    uint32_t capacity;
};

str_buf *str_buf_new();  // null on allocation failure
// Appends; 0, or -1 when the buffer cannot grow (the text is left as it was).
int32_t str_buf_cat(str_buf *b, const char *text);
int32_t str_buf_catn(str_buf *b, const void *bytes, uint32_t n);
int32_t str_buf_putc(str_buf *b, char ch);
// Makes room for n more bytes (and the terminator) at once, so that a text
// whose size is known grows without copies. 0, or -1 when it cannot grow.
int32_t str_buf_reserve(str_buf *b, uint32_t n);
// Formats and appends; the formatted length or a negative value.
int32_t str_buf_printf(str_buf *b, const char *format, ...) __attribute__((format(printf, 2, 3)));
const char *str_buf_text(const str_buf *b);  // null while empty
void str_buf_reset(str_buf *b);  // empty text, capacity kept
uint32_t str_buf_chop(str_buf *b);  // removes the last character; old length
void str_buf_truncate(str_buf *b, uint32_t n);  // removes min(n, used) from the end
// Frees the buffer and hands over its text (os_free it), or null when empty.
char *str_buf_take(str_buf *b);
// As str_buf_take, but an empty text gives a new empty text.
char *str_buf_take_str(str_buf *b);
void str_buf_free(str_buf *b);
