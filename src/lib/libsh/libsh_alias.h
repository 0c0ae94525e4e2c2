// The shell's alias table: 39 buckets of singly linked chains, shared by all
// sessions and guarded by one lock, so every call may come from any session
// thread. Names and values are owned copies; names compare exactly.
#pragma once

#include <cstdint>

constexpr uint32_t ALIAS_BUCKETS = 39;

// Allocates the buckets and defines the default aliases (a, c, e, s, q, sc,
// sd, si, sl, sm). An allocation failure is logged at crit level ("malloc
// failed"), which ends the process. Returns 0.
int32_t alias_init();
// Removes every alias and releases the buckets.
void alias_exit();

// Bucket of a name: (16 * first byte + sum of all bytes) % 39, bytes unsigned.
uint32_t alias_hash(const char *name);

// Defines or replaces an alias (the old value is released). 0, or -1 when
// the table is not set up or memory runs out.
int32_t alias_set(const char *name, const char *value);
// A copy of the alias's value (os_free it), or null when there is none. A
// copy, because another session may replace the value at any moment.
char *alias_get(const char *name);
// 0 when the alias was removed, -1 when there was none.
int32_t alias_remove(const char *name);
// Removes and releases every alias; the buckets stay.
void alias_clear();
// "%s=%s\n" for every alias, bucket by bucket from 0 to 38, each chain in
// order; a tracked text ("" when empty, null on allocation failure).
char *alias_list();

// When the first word of piece (the text before the first blank, at most 255
// characters) names an alias, writes its value followed by the rest of the
// piece from that blank on into out (cut to size) and returns 1; else 0.
int32_t alias_expand(const char *piece, char *out, uint32_t size);
