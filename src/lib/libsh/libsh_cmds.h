// The shell's built-in commands: the static table (ended by a null name) and
// its handlers. Handlers run on the thread of the session that called
// exec_commands and write only through the session's output functions.
#pragma once

#include <cstdint>

#include "libsh/libsh.h"

constexpr int32_t LIBSH_SOURCE_DEPTH_MAX = 8;  // nested source commands per thread

extern const libsh_cmd libsh_cmds[];

// Number of entries before the terminating one (14).
int32_t libsh_cmds_count();
