// Locks that say one instance of a program runs: held for the life of the
// process (the descriptor stays open, inherited by a daemon's fork) and gone
// with it, whatever way it ends. Start-up code calls these from the main
// thread; nothing is shared.
#pragma once

#include <cstdint>

// An exclusive flock on path (created with mode 0644 when missing, never
// written, never removed: removing it would let a second process lock a new
// file of the same name). Returns the descriptor that holds it, -2 when
// another process holds it, or -1 with "lock file [%s] cannot be opened: "
// logged (tag "pal").
int32_t os_instance_lock_file(const char *path);

// The same by an abstract Unix socket bound to name (no file needed; the
// kernel frees the name with the process). A name too long for a socket
// address is replaced by a hash of it. Returns the descriptor, -2 when the
// name is bound by another process, or -1 (logged).
int32_t os_instance_lock_name(const char *name);
