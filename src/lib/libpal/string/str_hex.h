// Hexadecimal text codecs. Writers take an output and its full size; a null
// output makes the counting members report the size they would need.
// Re-entrant.
#pragma once

#include <cstdint>

// n bytes as lower-case hex into out (needs 2n + 1); false (out empty) when small.
bool str_hex_lower(const void *in, uint32_t n, char *out, uint32_t size);
// Upper-case hex; n of -1 takes the bytes up to the zero byte. Returns 2n
// (also with a null out), or -1 when out is too small.
int32_t str_hex_upper(const void *in, int32_t n, char *out, uint32_t size);
char *str_hex_upper_dup(const void *in, int32_t n);  // tracked text, null on failure
// Hex text (len -1: up to the zero byte; even length; either case) to bytes;
// a zero byte is added behind them when there is room. Returns the byte
// count (also with a null out), or -1 on a bad digit, odd length or small out.
int32_t str_hex_to_bytes(const char *hex, int32_t len, void *out, uint32_t size);
// Tracked bytes (zero-terminated) with their count in *n; null on failure.
void *str_hex_to_bytes_dup(const char *hex, int32_t *n);
// As str_hex_to_bytes, skipping blanks, "-", ".", ":" and "_" between pairs.
int32_t str_hex_sep_to_bytes(const char *hex, void *out, uint32_t size);
// Decodes pairs until the first bad pair or a full out; *count receives the
// bytes written. True when the whole text was used.
bool str_hex_pairs_to_bytes(const char *hex, void *out, uint32_t size, int32_t *count);
// Pattern: a digit pair gives a byte and mask "_", a "?" gives byte 0 and mask
// "?". mask (zero-terminated) needs size + 1 bytes. Byte count or -1.
int32_t str_hex_pattern(const char *hex, void *out, char *mask, uint32_t size);
// Pairs of two decimal digits with the digits swapped ("21" gives 0x12), as
// in nibble-swapped digit strings. Byte count or -1.
int32_t str_hex_swap_to_bytes(const char *hex, void *out, uint32_t size);
