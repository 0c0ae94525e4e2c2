// Base64 with the standard alphabet or the URL-safe one ("-" and "_" for the
// last two characters). Encoded output is always padded with "=". Re-entrant.
#pragma once

#include <cstdint>

// Output size an encoding of n bytes needs, terminator included.
#define PL_BASE64_ENCODE_LEN(n) (4 * (((uint64_t)(n) + 2) / 3) + 1)

// Encodes n bytes of ib into ob (size on). Returns the output length, or -1
// (logged) for null pointers, n of 0x3FFFFFFF or more, or on too small.
int32_t str_base64_encode_imp(const void *ib, uint32_t in, char *ob, uint32_t on, bool url_safe);
int32_t str_base64_encode(const char *text, char *out, uint32_t size);      // standard alphabet
int32_t str_base64_encode_url(const char *text, char *out, uint32_t size);  // URL-safe alphabet
// Tracked encoded text (os_free it), null on failure.
char *str_base64_encode_dup(const void *bytes, uint32_t n, bool url_safe);
// Decodes either alphabet up to the end, a "=" or a zero byte; returns the
// bytes written, or -1 for any other character or more output than size.
int32_t str_base64_decode(const char *ib, void *ob, uint32_t on);
// Appends the standard encoding of n bytes to the text in out (proxy
// credentials). Returns the new text length, or -1 when it does not fit.
int32_t str_base64_append(char *out, uint32_t size, const void *bytes, uint32_t n);
