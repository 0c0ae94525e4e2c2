// The option store behind `-s key=value`: a table of settings that the
// command line may override after the configuration file was read.
#pragma once

#include <cstdint>

constexpr int32_t OS_OPT_INT = 14;  // kind of an integer entry; any other kind is text

struct os_opt {
    const char *key;   // null ends the table
    void *target;      // int32_t * for OS_OPT_INT, char ** (owned text) otherwise
    int32_t kind;
    char *pending;     // owned value waiting for os_opt_apply, or null
};

// Handles one -s argument: "list" prints the keys to stderr and ends the
// process (status 0); "key=value" stores a pending value for a known key
// (case-insensitive). 0, or -1 with the error logged.
int32_t os_opt_kv_get(os_opt *table, const char *arg);
// Moves every pending value into its target. An integer that does not fit
// its target is logged and leaves the setting unchanged. Returns 0.
int32_t os_opt_apply(os_opt *table);
// Releases every pending value. Returns 0.
int32_t os_opt_free(os_opt *table);
