// Process-level services: turning the process into a daemon, its pid file,
// raising resource limits and describing the host system. The crash handler lives in os_panic
// (included here because the frame reaches all process services through this
// header); external commands in os_popen; host hardware in os_host.
// Start-up code calls these from the main thread; none keeps shared state.
#pragma once

#include <cstdint>

#include "libpal/os/os_panic.h"

// Detaches from the terminal: fork (the parent exits with status 0), new
// session, SIGHUP ignored, fork again, file-creation mask 022, descriptors 0-2
// on /dev/null. 0 in the surviving process, -1 with "can't fork" logged.
// The working directory is not changed.
int32_t os_daemonize();

// Writes this process's id and a line break to path through a temporary file
// beside it (mode 0644, flushed to disk, renamed over path), so that a reader
// never sees a half-written file. 0, or -1 with the error logged (tag "pal").
int32_t os_pid_file_write(const char *path);
// Removes path when it holds this process's id: a file another process has
// rewritten since is left alone. 1 when removed, 0 when left, -1 when it
// could not be removed (logged).
int32_t os_pid_file_remove(const char *path);

// Raises a resource limit (RLIMIT_*) to unlimited; when the system refuses
// (Linux never allows an unlimited open-files limit), sets the soft limit to
// the hard one. 0, or -1 with the getrlimit/setrlimit error logged.
int32_t os_ulimit(int resource);

// True when the effective user id is 0.
bool os_is_root();

// "sysname nodename release version machine " into buf; 0, or -1 when uname
// fails ("uname error: " at dbg) or the text does not fit.
int32_t os_get_info(char *buf, uint32_t size);
