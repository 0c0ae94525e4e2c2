// Daemonizing, resource limits and the system description.
#include "libpal/os/os_proc.h"

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/utsname.h>
#include <unistd.h>

#include <climits>
#include <cstring>
#include <ctime>
#include <cstdio>

#include "liblog/log2.h"
#include "libpal/os/os_fd.h"
#include "libpal/string/str_safe.h"

// The write end of the report pipe in the daemon, -1 elsewhere.
static int g_report_fd = -1;

// Everything the daemon sent until it closed the pipe, or until the deadline
// (then *timed_out). Bounded by size - 1 bytes, terminated.
static size_t read_report(int fd, char *buf, size_t size, uint32_t wait_ms, bool *timed_out)
{
    struct timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    int64_t deadline = (int64_t)now.tv_sec * 1000 + now.tv_nsec / 1000000 + wait_ms;
    size_t got = 0;
    *timed_out = false;
    while (got + 1 < size) {
        clock_gettime(CLOCK_MONOTONIC, &now);
        int64_t left = deadline - ((int64_t)now.tv_sec * 1000 + now.tv_nsec / 1000000);
        if (left <= 0) {
            *timed_out = true;
            break;
        }
        struct pollfd p = {fd, POLLIN, 0};
        int n = poll(&p, 1, (int)left);
        if (n < 0 && errno == EINTR)
            continue;
        if (n == 0)
            continue;
        ssize_t r = n > 0 ? read(fd, buf + got, size - 1 - got) : -1;
        if (r < 0 && errno == EINTR)
            continue;
        if (r <= 0)
            break;
        got += (size_t)r;
    }
    buf[got] = 0;
    return got;
}

// The first process: waits for the daemon's word and ends with its outcome.
[[noreturn]] static void await_report(int fd, const char *ready_text, uint32_t wait_ms)
{
    char buf[4096];
    bool timed_out = false;
    size_t n = read_report(fd, buf, sizeof buf, wait_ms, &timed_out);
    if (n > 0 && buf[0] == 'R') {
        if (ready_text)
            fprintf(stderr, "%s\n", ready_text);
        fflush(stderr);
        _exit(0);
    }
    if (n > 0 && buf[0] == 'F')
        fprintf(stderr, "%s%s", buf + 1, n > 1 && buf[n - 1] == '\n' ? "" : "\n");
    else if (timed_out)
        fprintf(stderr, "the daemon did not report its start within %u s\n", (unsigned)(wait_ms / 1000));
    else
        fprintf(stderr, "the daemon ended before it reported its start\n");
    fflush(stderr);
    _exit(1);
}

static void ignore_sighup()
{
    struct sigaction sa = {};
    sa.sa_handler = SIG_IGN;
    sigemptyset(&sa.sa_mask);
    if (sigaction(SIGHUP, &sa, nullptr) < 0)
        LOGE("pal", "can't ignore SIGHUP\n");
}

// A thread other than the forking one does not exist in the child: whatever
// it held (a lock, a half-opened socket) stays so for the daemon's life.
static void warn_threads_at_fork()
{
    int32_t n = os_thread_count();
    if (n > 1)
        LOGW("pal", "fork with %d threads running: only the forking one goes on in the daemon\n", (int)n);
}

// Descriptors 0, 1 and 2 all refer to /dev/null afterwards.
static void std_fds_to_null()
{
    close(STDIN_FILENO);
    close(STDOUT_FILENO);
    close(STDERR_FILENO);
    if (open("/dev/null", O_RDWR) != STDIN_FILENO)
        LOGD("pal", "open /dev/null fail\n");
    if (dup(STDIN_FILENO) != STDOUT_FILENO)
        LOGD("pal", "dup(0)fail\n");
    if (dup(STDIN_FILENO) != STDERR_FILENO)
        LOGD("pal", "dup(0)fail\n");
}

int32_t os_daemonize(const char *ready_text, uint32_t wait_ms)
{
    warn_threads_at_fork();
    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0) {
        LOG2_AT(LOG2_ERR | LOG_ERRNO, "pal", "can't fork\n");
        return -1;
    }
    ignore_sighup();
    fflush(nullptr);
    pid_t pid = fork();
    if (pid < 0) {
        LOG2_AT(LOG2_ERR | LOG_ERRNO, "pal", "can't fork\n");
        close(fds[0]);
        close(fds[1]);
        return -1;
    }
    if (pid > 0) {
        close(fds[1]);
        await_report(fds[0], ready_text, wait_ms);
    }
    close(fds[0]);
    setsid();
    pid = fork();
    if (pid < 0) {
        LOG2_AT(LOG2_ERR | LOG_ERRNO, "pal", "can't fork\n");
        os_fd_write_all(fds[1], "Fcan't fork", 11);
        _exit(1);
    }
    if (pid > 0)
        _exit(0);
    g_report_fd = fds[1];
    // Files the daemon creates must not become writable by every user; the
    // same mask pl_init sets.
    umask(022);
    std_fds_to_null();
    return 0;
}

void os_daemon_report(const char *reason)
{
    int fd = g_report_fd;
    if (fd < 0)
        return;
    g_report_fd = -1;
    if (reason) {
        os_fd_write_all(fd, "F", 1);
        os_fd_write_all(fd, reason, (uint32_t)strlen(reason));
    } else {
        os_fd_write_all(fd, "R", 1);
    }
    close(fd);
}

int32_t os_thread_count()
{
    DIR *d = opendir("/proc/self/task");
    if (!d)
        return -1;
    int32_t n = 0;
    while (struct dirent *e = readdir(d))
        if (e->d_name[0] != '.')
            n++;
    closedir(d);
    return n;
}

int32_t os_pid_file_write(const char *path)
{
    if (!LOG2_ASSERT("pal", path != nullptr && path[0] != 0))
        return -1;
    char tmp[PATH_MAX + 32];
    if (str_sprintf_s(tmp, sizeof tmp, "%s.%d.tmp", path, (int)getpid()) >= (int32_t)sizeof tmp) {
        LOGE("pal", "pid file [%s]: path too long\n", path);
        return -1;
    }
    char text[32];
    int n = snprintf(text, sizeof text, "%d\n", (int)getpid());
    unlink(tmp);  // left by a crashed process that had our pid
    int fd = open(tmp, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
    // The mode is set explicitly: the supervisor reading the file may not be
    // the process's user, whatever the file-creation mask says.
    bool ok = fd >= 0 && fchmod(fd, 0644) == 0 && write(fd, text, (size_t)n) == n && fsync(fd) == 0;
    if (fd >= 0 && close(fd) != 0)
        ok = false;
    if (!ok || rename(tmp, path) != 0) {
        LOG2_AT(LOG2_ERR | LOG_ERRNO, "pal", "pid file %s cannot be written: ", path);
        if (fd >= 0)
            unlink(tmp);
        return -1;
    }
    return 0;
}

// The id the file names, or -1 when it cannot be read or holds no number.
static long pid_file_read(const char *path)
{
    FILE *f = fopen(path, "re");
    if (!f)
        return -1;
    long pid = -1;
    if (fscanf(f, "%ld", &pid) != 1)
        pid = -1;
    fclose(f);
    return pid;
}

int32_t os_pid_file_remove(const char *path)
{
    if (!LOG2_ASSERT("pal", path != nullptr && path[0] != 0))
        return -1;
    if (pid_file_read(path) != (long)getpid())
        return 0;
    if (unlink(path) != 0) {
        LOG2_AT(LOG2_ERR | LOG_ERRNO, "pal", "pid file [%s] remove error: ", path);
        return -1;
    }
    return 1;
}

int32_t os_ulimit(int resource)
{
    struct rlimit rl = {RLIM_INFINITY, RLIM_INFINITY};
    if (setrlimit(resource, &rl) == 0)
        return 0;
    if (getrlimit(resource, &rl) != 0) {
        LOG2_AT(LOG2_ERR | LOG_ERRNO, "pal", "getrlimit [%d] error:", resource);
        return -1;
    }
    LOGV("pal", "rlim.rlim_max=%lld\n", (long long)rl.rlim_max);
    rl.rlim_cur = rl.rlim_max;
    if (setrlimit(resource, &rl) != 0) {
        LOG2_AT(LOG2_ERR | LOG_ERRNO, "pal", "setrlimit [%d] error:", resource);
        return -1;
    }
    return 0;
}

bool os_is_root() { return geteuid() == 0; }

int32_t os_get_info(char *buf, uint32_t size)
{
    struct utsname u;
    if (uname(&u) != 0) {
        LOG2_AT(LOG2_DBG | LOG_ERRNO, "pal", "uname error: ");
        return -1;
    }
    int32_t n = str_sprintf_s(buf, size, "%s %s %s %s %s %s", u.sysname, u.nodename, u.release, u.version,
                              u.machine, "");
    return n >= 0 && n < (int32_t)size ? 0 : -1;
}
