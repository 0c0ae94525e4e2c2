#include "libpal/os/os_path.h"

#include <errno.h>
#include <unistd.h>

#include <cstring>

#include "liblog/log2.h"
#include "libpal/string/str_path.h"
#include "libpal/string/str_safe.h"

int32_t os_exe_get_dir(char *buf, uint32_t size)
{
    if (!LOG2_ASSERT("pal", buf != nullptr && size > 0))
        return -1;
    char path[PATH_BUF_SIZE];
    ssize_t n = readlink("/proc/self/exe", path, sizeof path - 1);
    if (n < 0) {
        LOG2_AT(LOG2_ERR | LOG_ERRNO, "pal", "os_exe_get_name error:");
        return -1;
    }
    path[n] = 0;
    char *slash = strrchr(path, '/');
    if (slash)
        *slash = 0;
    return str_safecopy(buf, size, path) == 0 ? 0 : -1;
}

int32_t os_chdir(const char *path)
{
    char p[PATH_BUF_SIZE];
    if (path_normalize_copy(path, p, sizeof p) != 0) {
        errno = ENAMETOOLONG;
        return -1;
    }
    return chdir(p);
}

int32_t os_access(const char *path, int mode)
{
    char p[PATH_BUF_SIZE];
    if (path_normalize_copy(path, p, sizeof p) != 0) {
        errno = ENAMETOOLONG;
        return -1;
    }
    return access(p, mode);
}
