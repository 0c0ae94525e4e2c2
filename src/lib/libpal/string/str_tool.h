// In-place string tools on zero-terminated 8-bit text: trimming, deleting,
// case, prefix and suffix tests, searching, small tracked copies, replacing.
// "Letters" are the ASCII letters; bytes 0x80 and above are left alone by the
// case functions. All re-entrant. Functions returning char * give back s
// unless stated; tracked copies are released with os_free.
#pragma once

#include <cstdint>
#include <cwchar>

// Copies at most size - 1 characters of s into buf and removes every CR and
// LF: a short, single-line head of a text for log messages. Returns buf.
char *str_get_head(const char *s, char *buf, uint32_t size);
// Removes white space at both ends in place (bytes 0x80 and above stop the
// trim). Returns s.
char *str_trim(char *s);
char *str_trim_quotes(char *s);            // removes ' and " at both ends
char *str_trim_chr(char *s, char ch);      // removes ch at both ends
char *str_rtrim_blank(char *s);            // trailing blank, tab, VT, FF (not CR/LF)
char *str_del_chars(char *s, const char *set);  // every character of set
char *str_del_char(char *s, char ch);      // every ch
char *str_rdelchar(char *str, char ch);    // the last ch; null str is an assertion
char *str_strip_ends(char *s);             // first and last character; < 3 chars: empty
char *str_del_suffix(char *s, const char *suffix);
char *str_del_range(char *s, uint32_t pos, uint32_t n);  // positions past the end clamp
// Appends ch unless s ends with it; when s fills its buffer (length + 1 =
// size) the last character becomes ch. 0, or -1 (logged) when it cannot.
int32_t str_add_chr_not_exist_tail(char *s, uint32_t size, char ch);
char *str_zero(char *s);  // overwrites every character with zero (wipes secrets)
char *str_tolower(char *s);
char *str_toupper(char *s);

bool str_has_prefix(const char *s, const char *p);
bool str_has_iprefix(const char *s, const char *p);  // letters case-blind
bool str_has_suffix(const char *s, const char *p);
bool str_has_isuffix(const char *s, const char *p);
// s starts with first, is longer than one character and ends with last.
bool str_enclosed(const char *s, char first, char last);

// First occurrence of psubstr, letters case-blind, other bytes exact; null when absent.
const char *str_istr(const char *pstr, const char *psubstr);
const char *str_rstr(const char *s, const char *sub);  // last occurrence or null
// Where s holds the first character of set (in set order) that occurs in s.
const char *str_find_any(const char *s, const char *set);
const char *str_find_last_any(const char *s, const char *set);  // last position of any set character
uint32_t str_count_chr(const char *s, char ch);
const char *str_chr_n(const char *s, char ch, uint32_t n);  // the n-th ch (1-based) or null

char *str_concat_dup(const char *a, const char *b);  // tracked a + b; null a gives null
char *str_dup_add_chr(const char *s, char ch);       // tracked s + ch; null for null s or ch 0
// Tracked copy of at most length characters from pos (clamped to the end).
char *str_substr(const char *s, uint32_t pos, uint32_t length);
// Logs "off=%u %c=%c\n" at err level for each differing position; returns 0.
int32_t str_cmp_show_dbg(const char *a, const char *b);

// Replaces the first count occurrences of from by to (count 0: all) into out.
// Returns the number replaced, or -1 when out is too small (out empty) or
// from is empty.
int32_t str_replace(const char *s, const char *from, const char *to, uint32_t count, char *out, uint32_t size);
// The same into a tracked text (null on failure).
char *str_replace_dup(const char *s, const char *from, const char *to, uint32_t count);
// Replaces the first n occurrences of from by to (n 0: all); returns the count.
uint32_t str_replace_chr(char *s, char from, char to, uint32_t n);
// Replaces from by to only between quote characters (each quote toggles).
uint32_t str_replace_chr_quoted(char *s, char from, char to, char quote);
uint32_t str_replace_wchr(wchar_t *s, wchar_t from, wchar_t to);
char *str_set_last_chr(char *s, char ch);  // replaces the last character of a non-empty s
