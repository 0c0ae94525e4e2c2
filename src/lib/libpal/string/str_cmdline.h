// Command-line texts: the first word of a command, replacing it, joining an
// argument list into one line, and splitting a line into arguments by the
// rules Windows programs apply to their own command line. A blank is a space
// or a tab. Pure functions over the caller's buffers and vectors; any thread.
#pragma once

#include <cstdint>

#include "libpal/string/str_vector.h"

// Copies the text of cmd before its first blank (all of it when there is
// none; leading blanks are not skipped) into out. Returns the length, or -1
// when it does not fit (out empty, logged) or an argument is null (assertion).
int32_t str_cmd_first_word(const char *cmd, char *out, uint32_t size);

// Writes word followed by cmd from its first blank on: the command with its
// first word replaced. Returns the length, or -1 as str_cmd_first_word.
int32_t str_cmd_replace_first(const char *cmd, const char *word, char *out, uint32_t size);

// Joins argv[0 .. argc-1] into out, each argument followed by one blank and
// wrapped in '"' when it holds a blank. Returns the length, or -1 when it does
// not fit (out empty, logged) or argv or one of its first argc texts is null.
int32_t str_cmd_join(const char *const *argv, int32_t argc, char *out, uint32_t size);

// Splits line into vec (cleared first): blanks separate arguments outside
// double quotes; quotes group and are dropped; "" inside quotes is one literal
// quote; backslashes are literal unless a quote follows them, where each pair
// gives one backslash and an odd one makes the quote literal. "" alone is an
// empty argument. The vector owns the decoded text (elements point into it,
// or are copies under STR_VEC_COPY); its flags apply to every argument.
// Returns the argument count (vec->count), or -1 (null argument, no memory).
// A line of blanks only gives 0; vec->items is then null on a fresh vector.
int32_t str_cmd_split(const char *line, str_vector *vec);
