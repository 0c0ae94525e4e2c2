// Bounded strings: every function takes the destination and its full size in
// bytes (terminator included) and never writes outside it. Strict forms fail
// with 34 (ERANGE) and leave an empty string; truncating forms cut and
// terminate; misuse (null pointers, size 0, unterminated destination) gives 22
// (EINVAL). The result is also stored in errno. Failures are logged (tag "pal").
#pragma once

#include <cstdarg>
#include <cstdint>

int32_t str_safecopy_imp(char *dest, uint32_t size, const char *src, bool strict);
int32_t str_safecopy(char *dest, uint32_t size, const char *src);
int32_t str_safecopy_trunc(char *dest, uint32_t size, const char *src);
// Truncating copy; returns size when the copy reported an error, else strlen(dest).
uint32_t str_safecopy_len(char *dest, const char *src, uint32_t size);

int32_t str_safecat_imp(char *dest, uint32_t size, const char *src, bool strict);
int32_t str_safecat(char *dest, uint32_t size, const char *src);
int32_t str_safecat_trunc(char *dest, uint32_t size, const char *src);
int32_t str_safecat_chr(char *dest, uint32_t size, char ch);

// Formatted print bounded by size. Returns the full length that would have
// been written (>= size means truncated, logged), a negative value on a format
// error, 22 (errno 22) for a null dest or size 0.
int32_t str_sprintf_s(char *dest, uint32_t size, const char *fmt, ...) __attribute__((format(printf, 3, 4)));
// Appends behind the existing text; returns the total length the text would
// have without truncation; 22 (errno 22) for a null dest or size 0, -1 when
// dest holds no terminator within size (dest unchanged).
int32_t strcat_printf(char *dest, uint32_t size, const char *fmt, ...) __attribute__((format(printf, 3, 4)));
int32_t strcat_vprintf(char *dest, uint32_t size, const char *fmt, va_list args) __attribute__((format(printf, 3, 0)));
