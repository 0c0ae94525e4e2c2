// Word splitting for the shell and for starting commands: one command text
// into an argument vector, by the rules Windows programs apply to their
// command line (double quotes group and are dropped, backslashes are literal
// unless they precede a double quote, single quotes are ordinary characters).
// Pure functions; any thread.
#pragma once

#include <cstdint>

// Two passes over line. With argv null it only counts: *argc receives the
// number of words plus one (the terminating null pointer) and *bytes the
// characters of all words with their terminators. With argv set it fills
// argv[0 .. words-1] with pointers into buf (bytes long) and argv[words] with
// null. An empty line gives no words (*argc 1).
void str_cmdline_to_argv(const char *line, char **argv, char *buf, int32_t *argc, int32_t *bytes);

// Both passes into one tracked block: the vector, then the texts. Returns the
// vector (os_free it; null on allocation failure) and the word count in *argc.
char **str_cmdline_split(const char *line, int32_t *argc);
