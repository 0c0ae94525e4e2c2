// Escaping and unescaping: percent-escaping for URLs and query arguments,
// HTML entities, JSON string and CSV field escaping, C-string backslash
// escapes and the escapes of the shell's echo. All re-entrant; outputs are
// zero-terminated and bounded by size (the full size of out).
#pragma once

#include <cstdint>

// Percent-escape sets: every set holds the bytes 0-32 and 127-255.
constexpr int32_t STR_ESC_URI = 0;        // plus # % ?
constexpr int32_t STR_ESC_ARGS = 1;       // plus # % & + ; = ?
constexpr int32_t STR_ESC_COMPONENT = 2;  // plus every punctuation character but - . _ ~
constexpr int32_t STR_ESC_ATTR = 3;       // plus " # % '

// Bytes of set row become "%" and two upper-case hex digits. 0, or -1 (logged)
// when out is smaller than the escaped length plus one.
int32_t str_escape_percent(const char *text, int32_t row, char *out, uint32_t size);
int32_t str_escape_url_args(const char *text, char *out, uint32_t size);
// Percent-decoding: "%" and two hex digits give a byte; any other "%" is
// dropped. In URI mode a raw "?" ends the text and a decoded one is written
// and ends it. 0, or -1 when size is below the input length plus one.
int32_t str_unescape_uri(const char *in, char *out, uint32_t size);
int32_t str_unescape_url_args(const char *in, char *out, uint32_t size);
// As str_unescape_url_args, and a raw "+" becomes a blank, as HTML forms and
// curl's --data-urlencode send a blank (they send a "+" itself as "%2B").
int32_t str_unescape_form_args(const char *in, char *out, uint32_t size);

// HTML: " & < > become &quot; &amp; &lt; &gt;. The length needs no output;
// the writer gives 0 or -1 when out is too small.
uint32_t str_escape_html_len(const char *text);
int32_t str_escape_html(const char *text, char *out, uint32_t size);
// JSON string body: control bytes as \b \t \n \f \r or \u00XX, '"' and '\'
// with a backslash.
uint32_t str_escape_json_len(const char *text);
int32_t str_escape_json(const char *text, char *out, uint32_t size);
// CSV field: the JSON escape, wrapped in double quotes when the text holds a
// comma and does not start with one; size must leave 3 spare bytes.
int32_t str_escape_csv(const char *text, char *out, uint32_t size);

// New tracked text with the backslash escapes of C resolved (octal, x/u/U hex
// kept in one byte, a b e f n r t v, \" \' \? \\); an unknown escape is logged
// and keeps its character. Null for a null text or no memory.
char *str_unescape_cstr(const char *text);
// One escape of the shell's echo; p points behind the backslash. Stores the
// byte in *out and returns the characters used, 0 when p starts no escape.
int32_t str_echo_escape(const char *p, char *out);
