// POSIX extended regular expressions for the rule operator "match": a
// one-shot test that compiles, runs and frees, and the compile-once pair the
// rule sets use so that evaluation never compiles or logs. Matches report no
// sub-matches. Re-entrant; a compiled pattern may be tested from several
// threads at once.
#pragma once

#include <regex.h>

#include <cstdint>

// Compiles pattern, tests text, frees the compiled form: 1 for a match, else
// 0. A pattern that does not compile logs "regcomp" with the reason at err
// level and counts as no match.
int32_t regmatch_imp(const char *pattern, const char *text, int32_t case_blind);

// Compiles pattern into re (release it with regmatch_free). 0, or -1 with
// the reason in err (size bytes, may be null) and nothing to free. Refused
// before compiling: back-references (their matching time has no bound) and
// patterns whose repetitions would copy more than 4096 atoms or 256
// loops (stars and the like), and patterns with an anchor or a word boundary
// ("^", "$", "\b", "\<" ...) that repeat a piece holding one or nest loops
// more than 2 deep (the compiler's time explodes on those).
int32_t regmatch_compile(regex_t *re, const char *pattern, bool case_blind, char *err, uint32_t size);
// 1 when text matches the compiled pattern, else 0.
int32_t regmatch_exec(const regex_t *re, const char *text);
void regmatch_free(regex_t *re);
