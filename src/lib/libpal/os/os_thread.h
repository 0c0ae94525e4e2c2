// Threads and the process-wide thread-name registry.
#pragma once

#include <cstdint>

// Registers the calling thread's readable name. 0, or -1 when the registry failed.
int32_t os_thread_name_set(const char *base);
// Removes the calling thread's entry. Returns 0.
int32_t os_thread_name_del();
// Releases the registry at shutdown.
void os_thread_name_exit();
