// In-place string tools on zero-terminated 8-bit text.
#pragma once

#include <cstdint>

// Copies at most size - 1 characters of s into buf and removes every CR and
// LF: a short, single-line head of a text for log messages. Returns buf.
char *str_get_head(const char *s, char *buf, uint32_t size);
// Removes white space at both ends in place (bytes 0x80 and above stop the
// trim). Returns s.
char *str_trim(char *s);
