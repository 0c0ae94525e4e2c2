#include "libpal/os/os_instance.h"

#include <errno.h>
#include <fcntl.h>
#include <stddef.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>

#include "liblog/log2.h"
#include "libpal/hash/hash_crc.h"

// A lock that was not taken: its descriptor closed; -2 when another process
// holds it (the error was busy), else -1 with what failed logged.
static int32_t not_taken(int fd, int busy, const char *what, const char *name)
{
    int err = errno;
    close(fd);
    if (err == busy)
        return -2;
    errno = err;
    LOG2_AT(LOG2_ERR | LOG_ERRNO, "pal", "lock [%s]: %s error: ", name, what);
    return -1;
}

int32_t os_instance_lock_file(const char *path)
{
    if (!LOG2_ASSERT("pal", path != nullptr && path[0] != 0))
        return -1;
    int fd = open(path, O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0644);
    if (fd < 0) {
        LOG2_AT(LOG2_ERR | LOG_ERRNO, "pal", "lock file [%s] cannot be opened: ", path);
        return -1;
    }
    int r;
    do
        r = flock(fd, LOCK_EX | LOCK_NB);
    while (r != 0 && errno == EINTR);
    return r == 0 ? fd : not_taken(fd, EWOULDBLOCK, "flock", path);
}

// The socket address of name: a leading zero byte (the abstract namespace),
// then the name, or its CRC-64 when it does not fit.
static socklen_t abstract_addr(const char *name, sockaddr_un *a)
{
    memset(a, 0, sizeof *a);
    a->sun_family = AF_UNIX;
    size_t room = sizeof a->sun_path - 1;
    size_t n = strlen(name);
    if (n > room) {
        uint64_t h = hash_crc64(name, (uint32_t)n, 0);
        n = (size_t)snprintf(a->sun_path + 1, room, "lock-%016llx", (unsigned long long)h);
    } else {
        memcpy(a->sun_path + 1, name, n);
    }
    return (socklen_t)(offsetof(sockaddr_un, sun_path) + 1 + n);
}

int32_t os_instance_lock_name(const char *name)
{
    if (!LOG2_ASSERT("pal", name != nullptr && name[0] != 0))
        return -1;
    int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        LOG2_AT(LOG2_ERR | LOG_ERRNO, "pal", "lock [%s]: socket error: ", name);
        return -1;
    }
    sockaddr_un a;
    socklen_t len = abstract_addr(name, &a);
    return bind(fd, (const sockaddr *)&a, len) == 0 ? fd : not_taken(fd, EADDRINUSE, "bind", name);
}
