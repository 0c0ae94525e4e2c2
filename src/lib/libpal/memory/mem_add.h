// Assembly of several texts or byte ranges into one bounded buffer, for
// records that keep their parts inline (for example the key and value of a
// string map entry). Every function returns the bytes written, or -1.
// Reentrant; nothing is allocated.
#pragma once

#include <cstdint>

// One byte range to copy.
struct mem_span {
    const void *data;
    uint32_t len;
};

// Copies text and its zero byte to dst; -1 (logged "slen <= blen") when it
// does not fit in size.
int32_t mem_add_str(char *dst, uint32_t size, const char *text);
// Copies each text with its zero byte, one after another, up to a null text;
// -1 when one does not fit.
int32_t mem_add_strs(char *dst, uint32_t size, ...);
// As mem_add_strs, but a text that does not fit is cut and ended with a zero
// byte, and copying stops there.
int32_t mem_add_strs_trunc(char *dst, uint32_t size, ...);
// Copies count ranges one after another; -1 (logged) when one does not fit.
int32_t mem_add_bufs(void *dst, uint32_t size, const mem_span *list, uint32_t count);
// Copies ranges while room remains; a cut range ends with a zero byte.
int32_t mem_add_bufs_trunc(void *dst, uint32_t size, const mem_span *list, uint32_t count);
