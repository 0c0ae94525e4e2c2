// Console transports of the shell (tag "dbg"): the terminal session of a
// foreground process, and the session loop every transport shares. The
// terminal session runs on the main thread; the prompt is set once at
// start-up and read-only afterwards.
#pragma once

#include <cstdint>

#include "libsh/dbgsh.h"

struct net_ctx;

// First field: the prompt text (null gives ">"), copied into 32 bytes.
struct debug_shell_param {
    const char *prompt;
};

// Sets the prompt. 0; a null param is reported as an assertion.
int32_t debug_shell_init(const debug_shell_param *param);
// Prepares a session on a stream: mode STDIO_MODE, NET_MODE or PIPE_MODE,
// 1000 ms stream time-out, stream-mode output. 0, or -1 for another mode.
int32_t dbgsh_srv_ctx_init(dbgsh_ctx *session, net_ctx *stream, int32_t mode, intptr_t handle);
// Reads lines and runs them until the session ends (quit, exit, the end of
// the input, a read failure, or, on the terminal, the process's exit flag).
// A remote session holds its replies and sends them once no further line
// waits (limits below). 0, or -1 for an unknown mode.
int32_t dbgsh_srv_imp(dbgsh_ctx *session);
// Limits of remote (NET_MODE) sessions, set before the server starts: a
// session without a line for idle_s seconds (0: never) gets a line saying so
// and is closed; each write of a reply may wait write_s seconds (0: 30) for
// the client, and a reply that could not go out whole ends the session.
void debug_shell_net_timeouts(int32_t idle_s, int32_t write_s);
// The terminal session of a foreground process; returns when it ends.
int32_t debug_shell_stdio_loop();

// The record-pipe service: registers the log record types and returns -1, as
// no pipe service runs in this system; its exit has nothing to release (0).
int32_t debug_bsv_pipe_srv_init(const char *name);
int32_t debug_bsv_pipe_srv_exit();
