// Names of the log levels and of the prefix flags. A level has three names:
// the one used in settings and the shell ("info"), the file prefix name
// ("INFO") and the alternative name by which the web console classifies lines
// ("info"). All lookups are constant tables; every function is reentrant
// except log2_flags_parse, which runs at start-up only.
#pragma once

#include <cstdint>

// Help text wherever a level is asked for.
#define LOG2_LEVEL_CHOICES "verb|dbg|info|noti|warn|err|crit"

// Level number to name; an unknown number gives "unkown(%d)" in a buffer of
// the calling thread, valid until its next call.
const char *log2_level_name(int32_t level);
const char *log2_level_prefix(int32_t level);  // "VERB" .. "CRIT"
const char *log2_level_alt(int32_t level);     // "debug", "info", "warning", "error"
// Exact, case-sensitive lookups; -1 for an unknown name.
int32_t log2_level_from_name(const char *name);
int32_t log2_level_from_prefix(const char *name);

// Prefix flags from a "|"-separated keyword list (tid, time, func, file,
// no_colour, time_ms, tid_name), starting from colour alone. An unknown
// keyword writes "Invalid tags: [%s]\n" to standard error and is skipped;
// time_ms wins over time in either order.
uint32_t log2_flags_parse(const char *text);
