// Reentrant option parser with GNU getopt_long semantics for shell command
// handlers. All parser state lives in a caller-owned record (one per session),
// so sessions on different threads parse at the same time without sharing the
// process-wide optind/optarg. Arguments are permuted so that options come
// first, unless the option string starts with "+" or POSIXLY_CORRECT is set;
// a leading "-" returns non-options as the argument of option 1; "--" ends the
// options; a ":" (after any "+"/"-") silences diagnostics and reports a
// missing argument as ':'. Diagnostics go to the process's standard error in
// the GNU wording, never to the session.
#pragma once

#include <getopt.h>

#include <cstdint>

struct libsh_getopt_state {
    char *optarg;      // argument of the last option, or null
    int32_t optind;    // index of the next word to look at
    int32_t opterr;    // non-zero: print diagnostics
    int32_t optopt;    // the offending option character after '?'
    // private
    int32_t initialized;
    int32_t ordering;
    int32_t first_nonopt;
    int32_t last_nonopt;
    const char *nextchar;
};

// Resets the state for a new word list: everything zero, then optind 1,
// opterr 1, optopt '?'.
void libsh_getopt_reset(libsh_getopt_state *st);

// Next option character; -1 when the options are done (st->optind is then the
// first non-option); '?' for an unknown option or a missing argument (':' when
// the option string starts with ':'); 1 for a non-option in "-" mode; for a
// long option its val, or 0 after storing val through its flag pointer.
// longindex (may be null) receives the long option's index.
int32_t libsh_getopt_long_r(int32_t argc, char **argv, const char *optstring, const struct option *longopts,
                            int32_t *longindex, libsh_getopt_state *st);
// Short options only.
int32_t libsh_getopt_r(int32_t argc, char **argv, const char *optstring, libsh_getopt_state *st);
