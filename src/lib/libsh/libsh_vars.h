// The reports ("info", "memory", "llog", "dvar") and functions ("kill",
// "null", "tlog") that the shell registers with its own managers.
#pragma once

#include <cstdint>

// Registers the reports and the functions in that order (and the log core's
// "log.level" variable). Called once by libsh_init. Returns 0.
int32_t libsh_vars_register();

// The "info" report text (os_free it): one "name=value" line each for ver,
// ver_date, start_time, is_root, log_level, bsv_pipe_name, cpu_endian,
// os_info, hw_info and os_start_time (the host's uptime).
char *libsh_info_text();
