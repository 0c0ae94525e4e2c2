// Process-level services: daemonizing, crash handling, resource limits and
// the host description.
#pragma once

#include <cstdint>

// Detaches from the terminal (double fork, new session, descriptors 0-2 on
// /dev/null, file-creation mask 022). 0 in the surviving process, -1 on failure.
int32_t os_daemonize();
// Installs the crash handler for SIGILL, SIGABRT, SIGBUS, SIGFPE and SIGSEGV.
void os_panic_install();
// Records the crash-dump directory and enables core files; -1 when not root.
int32_t os_painc_set_dump_dir(const char *dir, const char *app_name);
// "sysname nodename release version machine " into buf; 0 or -1.
int32_t os_get_info(char *buf, uint32_t size);
