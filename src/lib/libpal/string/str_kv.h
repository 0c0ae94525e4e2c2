// Key/value extraction from texts of items such as "x=1&y=2" or "a;b;c". Item
// separators are a set of characters; the pair separator is one character.
// All re-entrant; results go into caller buffers (size = full size).
#pragma once

#include <cstdint>

// Copies the text of src before its first character in seps into dst; returns
// the address of that character (or of the terminator), null when the text
// does not fit dst.
const char *str_next_token(const char *src, const char *seps, char *dst, uint32_t dst_size);
// Finds the item whose trimmed part before kv_sep equals key and stores the
// trimmed part after it in out. Empty items are skipped; an item without
// kv_sep ends the search. 0 when found, else -1.
int32_t str_kv_get(const char *text, const char *seps, char kv_sep, const char *key, char *out,
                   uint32_t out_size);
int32_t str_kv_get_eq(const char *text, const char *seps, const char *key, char *out, uint32_t out_size);
// The reverse: the trimmed key of the first item whose trimmed value equals value.
int32_t str_kv_find_key(const char *text, const char *seps, char kv_sep, const char *value, char *out,
                        uint32_t out_size);
// Field n (0-based) of src, cut at every separator character: out, or null
// when src has fewer fields or the field does not fit.
char *str_field_n(const char *src, const char *seps, int32_t n, char *out, uint32_t out_size);
// Fields 0 and 1: 0 when both were stored, else -1.
int32_t str_split2(const char *src, const char *seps, char *out1, uint32_t size1, char *out2, uint32_t size2);
// 0 when item equals one element of the sep-separated list, else -1.
int32_t str_list_find(const char *list, const char *item, char sep);
