// Regular expressions for the rule operator "match", in the POSIX egrep
// syntax of the RE2 library: matching time grows linearly with the text times
// the size of the compiled pattern, so a pattern is refused when its compiled
// program is larger than a budget, and back-references are refused. A
// one-shot test that compiles, runs and frees, and the compile-once form the
// rule sets use so that evaluation never compiles or logs. Matches report no
// sub-matches; texts are bytes (Latin-1); "^" and "$" anchor at the ends of
// the text and "." matches a line feed too, as regexec does. Re-entrant; a
// compiled pattern may be tested from several threads at once.
#pragma once

#include <cstdint>

struct regmatch;  // one compiled pattern

// The largest compiled program accepted, in instructions (".{1,100}y" is
// 204, ".{1,158}y" 320, "[^x]{1,105}y" 319).
constexpr int32_t REGMATCH_MAX_PROGRAM = 320;

// Compiles pattern, tests text, frees the compiled form: 1 for a match, else
// 0. A pattern that does not compile logs "regcomp" with the reason at err
// level and counts as no match.
int32_t regmatch_imp(const char *pattern, const char *text, int32_t case_blind);

// Compiles pattern (free it with regmatch_free), or null with the reason in
// err (size bytes, may be null): RE2's own text for a pattern that does not
// parse, "back-references are not supported", or "pattern too complex" for
// a program beyond REGMATCH_MAX_PROGRAM or a repetition beyond RE2's bound.
// Never logs.
regmatch *regmatch_compile(const char *pattern, bool case_blind, char *err, uint32_t size);
// Instructions of the compiled program (the cost of a test per text byte).
int32_t regmatch_program_size(const regmatch *re);
// 1 when text matches the compiled pattern anywhere, else 0.
int32_t regmatch_exec(const regmatch *re, const char *text);
void regmatch_free(regmatch *re);  // null ignored
