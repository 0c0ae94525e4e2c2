// Daemonizing, resource limits and the system description.
#include "libpal/os/os_proc.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/utsname.h>
#include <unistd.h>

#include <climits>
#include <cstdio>

#include "liblog/log2.h"
#include "libpal/string/str_safe.h"

// One fork of the double fork: the parent ends at once with status 0, without
// running exit handlers or flushing the child's copies of stdio buffers twice.
static int32_t fork_and_leave_parent()
{
    fflush(nullptr);
    pid_t pid = fork();
    if (pid < 0) {
        LOG2_AT(LOG2_ERR | LOG_ERRNO, "pal", "can't fork\n");
        return -1;
    }
    if (pid > 0)
        _exit(0);
    return 0;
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

int32_t os_daemonize()
{
    if (fork_and_leave_parent() != 0)
        return -1;
    setsid();
    struct sigaction sa = {};
    sa.sa_handler = SIG_IGN;
    sigemptyset(&sa.sa_mask);
    if (sigaction(SIGHUP, &sa, nullptr) < 0)
        LOGE("pal", "can't ignore SIGHUP\n");
    if (fork_and_leave_parent() != 0)
        return -1;
    // Files the daemon creates must not become writable by every user; the
    // same mask pl_init sets.
    umask(022);
    std_fds_to_null();
    return 0;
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
        LOG2_AT(LOG2_ERR | LOG_ERRNO, "pal", "pid file [%s] write error: ", path);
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
