// External commands with captured output: a child process connected to the
// caller through pipes, run through "/bin/sh" "-c" or directly from the
// search path. Any thread may call; every pipe record belongs to its caller.
// The child closes every descriptor above 2, has SIGPIPE at its default
// action and an empty signal mask; the caller's ends of the pipes are
// close-on-exec, so no other child inherits them.
#pragma once

#include <sys/types.h>

#include <cstdint>

// A running child (tracked record, released by os_pclose).
struct os_popen_t {
    pid_t pid;       // child process id
    int fd;          // child's standard output (mode "r") or standard input (mode "w")
    int err_fd;      // child's standard error
    int32_t code;    // exit code once collected
    bool reaped;     // the child has been collected
};

// Starts cmd; mode "r" reads its output, "w" writes its input (any other mode:
// errno EINVAL and null). With use_shell the command runs as /bin/sh -c cmd;
// otherwise cmd is split into words (double quotes group) and the first word
// is looked up on the search path. Null when the pipes or the child cannot be
// made; a program that cannot be run makes the child end at once (status 127).
os_popen_t *os_popen(const char *cmd, const char *mode, int use_shell);

// The child's output / error output read to the end, as a tracked text (empty
// when nothing came; os_free it), or null for a null record.
char *os_popen_read_all(os_popen_t *p);
char *os_popen_read_err(os_popen_t *p);

// Exit code of the child: the signal number when a signal ended it (traced
// "WIF_SIGNALED"), the stop signal when stopped ("WIF_STOPPED"). Polls every
// millisecond, at most 1000 times within one second; -1 when the child is still
// running.
int32_t os_perrno(os_popen_t *p);

// Closes both pipes, collects the child (waiting for it when it runs on, so no
// zombie is left) and releases the record. The exit code as os_perrno, or -1.
int32_t os_pclose(os_popen_t *p);

// Runs cmd without / with the shell, collects its output and error output
// (out and err may be null; the caller frees the texts with os_free) and
// returns its exit code; -1 when it does not start.
int32_t os_system(const char *cmd, char **out, char **err);
int32_t os_system_shell(const char *cmd, char **out, char **err);

// Runs cmd through the shell and looks for the first output line of the form
// "value # comment" whose comment (trimmed) equals comment; its value
// (trimmed, truncated to size) goes to out, else out is empty. Returns out.
// A failed start logs "os_popen error: ".
char *get_popen_val(const char *cmd, const char *comment, char *out, uint32_t size);
