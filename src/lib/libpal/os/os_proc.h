// Process-level services: turning the process into a daemon, its pid file,
// raising resource limits and describing the host system. The crash handler lives in os_panic
// (included here because the frame reaches all process services through this
// header); external commands in os_popen; host hardware in os_host.
// Start-up code calls these from the main thread; none keeps shared state.
#pragma once

#include <cstdint>

#include "libpal/os/os_panic.h"

// Detaches from the terminal: SIGHUP ignored (a closing terminal cannot end
// the process before it left the terminal's session), fork, new session, fork
// again, file-creation mask 022, descriptors 0-2 on /dev/null. The first
// process does not return: it waits up to wait_ms for the daemon's report
// (os_daemon_report) and ends with status 0 once the daemon reported ready,
// printing ready_text (when not null) and a line break on stderr; with status
// 1 and the daemon's reason on stderr when it reported a failure, ended
// without a report, or did not report in time. Returns 0 in the daemon, -1
// with "can't fork" logged. The working directory is not changed.
int32_t os_daemonize(const char *ready_text, uint32_t wait_ms);
// The daemon's report to the process that started it: ready (reason null) or
// failed with reason. Only the first report counts; without a waiting starter
// (a process that did not daemonize) it does nothing.
void os_daemon_report(const char *reason);
// Threads of this process (from /proc/self/task), or -1 when unknown.
int32_t os_thread_count();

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
