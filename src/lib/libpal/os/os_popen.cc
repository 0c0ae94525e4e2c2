// Child processes with pipes. Everything the child needs (argument vector,
// program path) is prepared before fork, so the child only makes system calls
// between fork and exec: no allocation, no lock of the parent's threads.
#include "libpal/os/os_popen.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "liblog/log2.h"
#include "libpal/memory/os_mem.h"
#include "libpal/os/os_time.h"
#include "libpal/string/str_argv.h"
#include "libpal/string/str_buf.h"
#include "libpal/string/str_path.h"
#include "libpal/string/str_safe.h"
#include "libpal/string/str_tool.h"

static constexpr uint32_t k_read_block = 4096;
static constexpr int k_exec_failed = 127;

// What the child runs, ready before fork.
struct child_plan {
    char path[PATH_BUF_SIZE];  // program to exec
    char **argv;               // its arguments, null-terminated
    int data_fd;               // child's end of the data pipe
    int data_target;           // 1 for mode "r", 0 for mode "w"
    int err_fd;                // child's end of the error pipe
};

// --- child side ----------------------------------------------------------------

static void close_from(int first)
{
#ifdef SYS_close_range
    if (syscall(SYS_close_range, (unsigned)first, ~0u, 0u) == 0)
        return;
#endif
    struct rlimit rl;
    rlim_t last = getrlimit(RLIMIT_NOFILE, &rl) == 0 ? rl.rlim_cur : 1024;
    if (last == RLIM_INFINITY || last > (1u << 20))
        last = 1u << 20;
    for (rlim_t fd = (rlim_t)first; fd < last; fd++)
        close((int)fd);
}

[[noreturn]] static void run_child(const child_plan &plan)
{
    sigset_t none;
    sigemptyset(&none);
    sigprocmask(SIG_SETMASK, &none, nullptr);
    struct sigaction dfl = {};
    dfl.sa_handler = SIG_DFL;
    sigemptyset(&dfl.sa_mask);
    sigaction(SIGPIPE, &dfl, nullptr);
    // Lift both ends above 2 first: either may itself be 0, 1 or 2 when the
    // parent runs with a standard descriptor closed.
    int data = fcntl(plan.data_fd, F_DUPFD_CLOEXEC, 3);
    int err = fcntl(plan.err_fd, F_DUPFD_CLOEXEC, 3);
    if (data < 0 || err < 0 || dup2(data, plan.data_target) < 0 || dup2(err, STDERR_FILENO) < 0)
        _exit(k_exec_failed);
    close_from(3);
    execv(plan.path, plan.argv);
    _exit(k_exec_failed);
}

// --- preparation ---------------------------------------------------------------

// The first executable file called name on the search path into out; a name
// holding "/" is taken as it is. False when none is found.
static bool find_program(const char *name, char *out, uint32_t size)
{
    if (strchr(name, '/'))
        return str_safecopy(out, size, name) == 0;
    const char *path = getenv("PATH");
    if (!path || !*path)
        path = "/bin:/usr/bin";
    for (const char *dir = path; *dir;) {
        const char *end = strchr(dir, ':');
        size_t len = end ? (size_t)(end - dir) : strlen(dir);
        if (str_sprintf_s(out, size, "%.*s/%s", (int)len, len ? dir : ".", name) < (int32_t)size &&
            access(out, X_OK) == 0)
            return true;
        dir += len + (end ? 1 : 0);
    }
    out[0] = 0;
    return false;
}

// Argument vector of cmd: the shell's three words, or cmd split into words.
static char **make_argv(const char *cmd, int use_shell, child_plan *plan)
{
    if (use_shell) {
        char **argv = (char **)os_zmalloc(4 * sizeof(char *));
        if (!argv)
            return nullptr;
        argv[0] = (char *)"/bin/sh";
        argv[1] = (char *)"-c";
        argv[2] = (char *)cmd;
        str_safecopy(plan->path, sizeof plan->path, "/bin/sh");
        return argv;
    }
    int32_t argc = 0;
    char **argv = str_cmdline_split(cmd, &argc);
    if (!argv)
        return nullptr;
    if (argc < 1) {
        os_free(argv);
        errno = EINVAL;
        return nullptr;
    }
    // Not found: exec of the bare name fails in the child, which ends at once.
    if (!find_program(argv[0], plan->path, sizeof plan->path))
        str_safecopy_trunc(plan->path, sizeof plan->path, argv[0]);
    return argv;
}

static void close_pair(int fds[2])
{
    for (int i = 0; i < 2; i++)
        if (fds[i] >= 0)
            close(fds[i]);
}

os_popen_t *os_popen(const char *cmd, const char *mode, int use_shell)
{
    if (!LOG2_ASSERT("pal", cmd != nullptr && mode != nullptr))
        return nullptr;
    bool reading = strcmp(mode, "r") == 0;
    if (!reading && strcmp(mode, "w") != 0) {
        errno = EINVAL;
        return nullptr;
    }
    child_plan plan = {};
    plan.argv = make_argv(cmd, use_shell, &plan);
    os_popen_t *p = plan.argv ? (os_popen_t *)os_zmalloc(sizeof(os_popen_t)) : nullptr;
    int data[2] = {-1, -1}, err[2] = {-1, -1};
    if (!p || pipe2(data, O_CLOEXEC) != 0 || pipe2(err, O_CLOEXEC) != 0)
        goto fail;
    plan.data_fd = reading ? data[1] : data[0];
    plan.data_target = reading ? STDOUT_FILENO : STDIN_FILENO;
    plan.err_fd = err[1];
    p->pid = fork();
    if (p->pid < 0)
        goto fail;
    if (p->pid == 0)
        run_child(plan);
    close(plan.data_fd);
    close(err[1]);
    p->fd = reading ? data[0] : data[1];
    p->err_fd = err[0];
    os_free(plan.argv);
    return p;
fail:
    int saved = errno;
    close_pair(data);
    close_pair(err);
    os_free(p);
    os_free(plan.argv);
    errno = saved;
    return nullptr;
}

// --- reading -------------------------------------------------------------------

// One read into buf; false at end of file or on an error other than EINTR.
static bool read_block(int fd, str_buf *buf)
{
    char block[k_read_block];
    for (;;) {
        ssize_t n = read(fd, block, sizeof block);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        str_buf_catn(buf, block, (uint32_t)n);
        return true;
    }
}

static char *read_to_end(int fd)
{
    str_buf *buf = str_buf_new();
    if (!buf)
        return nullptr;
    while (fd >= 0 && read_block(fd, buf)) {
    }
    return str_buf_take_str(buf);
}

char *os_popen_read_all(os_popen_t *p) { return p ? read_to_end(p->fd) : nullptr; }

char *os_popen_read_err(os_popen_t *p) { return p ? read_to_end(p->err_fd) : nullptr; }

// Reads output and error output together until both end, so that a child
// filling one pipe never waits for a parent that reads the other.
static void drain_both(os_popen_t *p, str_buf *out, str_buf *err)
{
    struct pollfd fds[2] = {{p->fd, POLLIN, 0}, {p->err_fd, POLLIN, 0}};
    str_buf *bufs[2] = {out, err};
    int open_count = 2;
    while (open_count > 0) {
        if (poll(fds, 2, -1) < 0) {
            if (errno == EINTR)
                continue;
            return;
        }
        for (int i = 0; i < 2; i++) {
            if (fds[i].fd < 0 || !(fds[i].revents & (POLLIN | POLLHUP | POLLERR)))
                continue;
            if (!read_block(fds[i].fd, bufs[i])) {
                fds[i].fd = -1;
                open_count--;
            }
        }
    }
}

// --- collecting the child --------------------------------------------------------

// Exit code from a wait status; false while the child has not ended.
static bool decode_status(os_popen_t *p, int status)
{
    if (WIFEXITED(status)) {
        p->code = WEXITSTATUS(status);
    } else if (WIFSIGNALED(status)) {
        LOGD("pal", "WIF_SIGNALED\n");
        p->code = WTERMSIG(status);
    } else if (WIFSTOPPED(status)) {
        LOGD("pal", "WIF_STOPPED\n");
        return false;
    } else {
        return false;
    }
    p->reaped = true;
    return true;
}

int32_t os_perrno(os_popen_t *p)
{
    if (!LOG2_ASSERT("pal", p != nullptr))
        return -1;
    // At most 1000 polls a millisecond apart, and never past a second: on a
    // loaded machine each sleep may run long.
    int64_t end = os_mono_ms() + 1000;
    for (int i = 0; i < 1000 && !p->reaped && os_mono_ms() < end; i++) {
        int status = 0;
        pid_t r = waitpid(p->pid, &status, WNOHANG | WUNTRACED);
        if (r < 0 && errno != EINTR)
            return -1;
        if (r == p->pid) {
            if (!decode_status(p, status) && WIFSTOPPED(status))
                return WSTOPSIG(status);
            continue;
        }
        usleep(1000);
    }
    return p->reaped ? p->code : -1;
}

// Waits without limit: the record is about to go, and with it the last
// chance to collect the child.
static void reap_blocking(os_popen_t *p)
{
    while (!p->reaped) {
        int status = 0;
        pid_t r = waitpid(p->pid, &status, 0);
        if (r < 0 && errno == EINTR)
            continue;
        if (r != p->pid || !decode_status(p, status))
            return;
    }
}

int32_t os_pclose(os_popen_t *p)
{
    if (!p)
        return -1;
    if (p->fd >= 0)
        close(p->fd);
    if (p->err_fd >= 0)
        close(p->err_fd);
    os_perrno(p);
    reap_blocking(p);
    int32_t code = p->reaped ? p->code : -1;
    os_free(p);
    return code;
}

// --- whole commands ---------------------------------------------------------------

// Reads the child's output and error output to their ends, closes the
// record and returns the exit code; out and err (either may be null) receive
// the texts.
static int32_t capture(os_popen_t *p, char **out, char **err)
{
    str_buf *o = str_buf_new();
    str_buf *e = str_buf_new();
    if (o && e)
        drain_both(p, o, e);
    int32_t code = os_pclose(p);
    if (out)
        *out = o ? str_buf_take_str(o) : nullptr;
    else
        str_buf_free(o);
    if (err)
        *err = e ? str_buf_take_str(e) : nullptr;
    else
        str_buf_free(e);
    return code;
}

static int32_t run_captured(const char *cmd, int use_shell, char **out, char **err)
{
    if (out)
        *out = nullptr;
    if (err)
        *err = nullptr;
    os_popen_t *p = os_popen(cmd, "r", use_shell);
    return p ? capture(p, out, err) : -1;
}

int32_t os_system(const char *cmd, char **out, char **err) { return run_captured(cmd, 0, out, err); }

int32_t os_system_shell(const char *cmd, char **out, char **err) { return run_captured(cmd, 1, out, err); }

// True when line has the form "value # comment" with the given comment; the
// trimmed value is then left in out.
static bool match_commented_line(char *line, const char *comment, char *out, uint32_t size)
{
    char *hash = strchr(line, '#');
    if (!hash)
        return false;
    *hash = 0;
    if (strcmp(str_trim(hash + 1), comment) != 0)
        return false;
    str_safecopy_trunc(out, size, str_trim(line));
    return true;
}

char *get_popen_val(const char *cmd, const char *comment, char *out, uint32_t size)
{
    if (!LOG2_ASSERT("pal", cmd != nullptr && comment != nullptr && out != nullptr && size > 0))
        return out;
    out[0] = 0;
    os_popen_t *p = os_popen(cmd, "r", 1);
    if (!p) {
        LOG2_AT(LOG2_ERR | LOG_ERRNO, "pal", "os_popen error: ");
        return out;
    }
    // The error output is read too: a command that fills its pipe would
    // otherwise wait for ever.
    char *text = nullptr;
    capture(p, &text, nullptr);
    char *save = nullptr;
    for (char *line = text ? strtok_r(text, "\n", &save) : nullptr; line; line = strtok_r(nullptr, "\n", &save))
        if (match_commented_line(line, comment, out, size))
            break;
    os_free(text);
    return out;
}
