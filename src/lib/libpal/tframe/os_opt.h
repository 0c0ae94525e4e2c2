// The option store behind `-s key=value`: a table of settings that the
// command line may override after the configuration file was read.
#pragma once

#include <cstdint>

constexpr int32_t OS_OPT_INT = 14;   // kind of an integer entry
constexpr int32_t OS_OPT_PORT = 15;  // an integer entry that holds a TCP or UDP port (0-65535)
// Any other kind is text.

struct os_opt {
    const char *key;   // null ends the table
    void *target;      // int32_t * for OS_OPT_INT and OS_OPT_PORT, char ** (owned text) otherwise
    int32_t kind;
    char *pending;     // owned value waiting for os_opt_apply, or null
};

// Handles one -s argument: "list" prints the keys to stderr and ends the
// process (status 0); "key=value" stores a pending value for a known key
// (case-insensitive). 0, or -1 with the error logged.
int32_t os_opt_kv_get(os_opt *table, const char *arg);
// Moves every pending value into its target. Numbers take the decimal
// prefix of the text ("8080x" gives 8080); a text without digits, an integer
// beyond 32 bits or a port outside 0-65535 is warned about with the key and
// the text and leaves the setting unchanged. Returns 0.
int32_t os_opt_apply(os_opt *table);
// The port in text by the same rule: 0 with *port set, or -1 with the
// warning naming key and text.
int32_t os_opt_port_value(const char *key, const char *text, int32_t *port);
// Releases every pending value. Returns 0.
int32_t os_opt_free(os_opt *table);
