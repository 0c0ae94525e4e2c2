// The shell interpreter (tag "mish2"): turns one line of operator input into
// commands. Every console (terminal, remote connection, web request) hands a
// line and its session to exec_commands on its own thread. The command table
// is read-only; the alias table, the shell environment and the last-command
// memory are process-wide, shared by all sessions and each guarded by a lock.
// The variable managers are filled during start-up and read afterwards.
#pragma once

#include <cstdint>

#include "libpal/value/dvar.h"
#include "libsh/dbgsh.h"

constexpr uint32_t LIBSH_LINE_SIZE = 4096;  // input line buffer, terminator included
constexpr int32_t LIBSH_ENOENT = -12;       // no such command, report, function or variable

typedef int32_t (*libsh_handler)(dbgsh_ctx *ctx, int32_t argc, char **argv);

struct libsh_cmd {
    const char *name;
    libsh_handler handler;
    const char *help;
};

// Start and stop (called by the frame's library init and exit). libsh_init
// copies the environment, sets up the aliases, creates the three managers and
// registers the shell's reports and functions (and the log core's
// "log.level"); allocation failures end the process through a crit message.
// Both return 0.
int32_t libsh_init();
int32_t libsh_exit();

// Runs one input line in a session: split at ";" outside quotes, comments
// skipped, aliases expanded once, NAME=VALUE assignments stored in the shell
// environment, every other piece run as a command with the marker (ctx->done)
// after it; a line that runs nothing sends one marker. An empty line repeats
// the last accepted line. Returns the last command's result (0 when none ran),
// -12 for an unknown command, -1 for unbalanced quotes or allocation failure;
// a negative result stops the rest of the line.
int32_t exec_commands(dbgsh_ctx *ctx, const char *line);

// The built-in handler of name, or null.
libsh_handler libsh_cmd_find(const char *name);
// The help text of a built-in, or "get cmd help failed".
const char *libsh_cmd_help_text(const char *name);

// Stores the procedure the exit command runs (the frame sets its stop sequence).
void libsh_set_exit_proc(int32_t (*proc)());
// Runs the stored exit procedure when there is one; its result, else 0.
int32_t libsh_run_exit_proc();
// As libsh_run_exit_proc, first noting the mode of the session (STDIO_MODE ..)
// whose exit command ran, for libsh_exit_mode.
int32_t libsh_run_exit_proc_from(int32_t mode);
// The session mode of the latest exit command, -1 when none ran.
int32_t libsh_exit_mode();

// The last-command memory (4096 bytes). libsh_last_cmd copies it into out.
void libsh_last_cmd(char *out, uint32_t size);
void libsh_last_cmd_clear();

// Registration on the shell's managers (dvar_mgr_add etc.): 0 or -1.
int32_t libsh_dvar_add(dvar *var);
int32_t libsh_rvar_add(const rvar *var);
int32_t libsh_fvar_add(const fvar *var);
// The managers themselves, for the shell's commands (null before libsh_init).
dvar_mgr *libsh_dvar_mgr();
rvar_mgr *libsh_rvar_mgr();
fvar_mgr *libsh_fvar_mgr();
// dvar_mgr_json of the shell's variables (os_free it; null on failure).
char *libsh_dvar_json();
// dvar_mgr_set on the shell's variables; err holds DVAR_ERR_SIZE bytes.
int32_t libsh_dvar_set(const char *name, const char *value, char *err);
