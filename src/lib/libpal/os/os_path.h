// Files by path and the executable's location. Every path is normalised into
// a 4096-byte buffer first. Messages use the tag "pal".
#pragma once

#include <cstdint>

// Directory of the running executable (from /proc/self/exe) into buf;
// 0, or -1 with "os_exe_get_name error:" logged.
int32_t os_exe_get_dir(char *buf, uint32_t size);
int32_t os_chdir(const char *path);
int32_t os_access(const char *path, int mode);
