// JSON string bodies for the web console's replies. Every reply is built in a
// growable buffer from escaped values, so it is valid JSON whatever the value
// holds: control bytes and zero bytes become \b \t \n \f \r or \u00XX, quote
// and backslash get a backslash, and "<", ">", "&" become \u003c, \u003e,
// \u0026 so that no reply can be sniffed or rendered as HTML. Bytes that do
// not form valid UTF-8 are written as \u00XX (their Latin-1 reading), so a
// parser never meets an invalid sequence. Re-entrant.
#pragma once

#include <cstdint>

struct str_buf;

// Appends the escaped form of len bytes of data (zero bytes included).
// 0, or -1 when the buffer cannot grow (the buffer then holds a cut text).
int32_t dbg_json_cat(str_buf *b, const char *data, uint32_t len);
// Appends "\"", the escaped text (null: empty) and "\"". 0 or -1.
int32_t dbg_json_cat_str(str_buf *b, const char *text);
