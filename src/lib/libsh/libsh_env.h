// The shell environment: a null-terminated array of owned "NAME=VALUE" texts,
// copied from the process environment at start and then changed only by the
// shell's commands. It is never passed back to the process environment.
// Shared by all sessions and guarded by one lock; any thread may call.
#pragma once

#include <cstdint>

// Copies the process environment (a copy failure logs "strdup error\n" and
// keeps the entries copied so far). Returns 0, or -1 when even the array
// cannot be allocated.
int32_t init_envv();
// Releases every entry and the array.
void libsh_env_exit();

// Sets name to value (name and "=" alone for a null value): an existing entry
// is replaced in place, otherwise the array grows by one at its end.
// 0, or -1 for a null name or allocation failure.
int32_t libsh_setenv(const char *name, const char *value);
// The value of name as a copy (os_free it), or null when there is none.
char *libsh_getenv(const char *name);
// Removes the entry of name; later entries move up. 0, or -1 when none.
int32_t libsh_unsetenv(const char *name);
// Every entry followed by "\n", in array order, as a tracked text ("" when
// empty, null on allocation failure).
char *libsh_env_text();
