// Quoting helpers for values shown in status lines, listings, configuration
// files and shell command lines. All are re-entrant and write only into the
// caller's buffer (size = its full size, terminator included).
#pragma once

#include <cstdint>

// Quote-if-needed: an empty (or null) text gives two quote characters; a text
// holding a character of set and not starting with quote is wrapped in quote;
// any other text is copied. Returns out; when the result does not fit, out is
// empty (logged by the bounded copy).
char *str_quote_set(const char *text, const char *set, char quote, char *out, uint32_t size);
// Single quotes around a value holding a blank, a tab or a semicolon: the form
// of values in status and listing lines.
char *str_quote_if_needed(const char *text, char *out, uint32_t size);
// The same set (" \t;") with double quotes.
char *str_dquote_if_needed(const char *text, char *out, uint32_t size);
// Set " \t$%;" with the given quote character (' or ").
char *str_quote_shell_if_needed(const char *text, char quote, char *out, uint32_t size);
// Set " #;" with double quotes (values of configuration files).
char *str_dquote_conf_if_needed(const char *text, char *out, uint32_t size);

// Shell quoting: runs without "'" become '...', a single "'" becomes \' and a
// run of several is wrapped in "...". 0, or -1 when out is too small (out is
// empty then) or an argument is null.
int32_t str_shell_quote(const char *text, char *out, uint32_t size);
