#include "libpal/os/os_proc.h"

#include <sys/utsname.h>

#include "liblog/log2.h"
#include "libpal/string/str_safe.h"

int32_t os_daemonize()
{
    LOGE("pal", "os_daemonize is not available yet\n");
    return -1;
}

void os_panic_install() {}

int32_t os_painc_set_dump_dir(const char *dir, const char *app_name)
{
    LOGV("pal", "[%s][%s]==>\n", dir ? dir : "", app_name ? app_name : "");
    return 0;
}

int32_t os_get_info(char *buf, uint32_t size)
{
    struct utsname u;
    if (uname(&u) != 0) {
        LOG2_AT(LOG2_DBG | LOG_ERRNO, "pal", "uname error: ");
        return -1;
    }
    return str_sprintf_s(buf, size, "%s %s %s %s %s %s", u.sysname, u.nodename, u.release, u.version, u.machine, "") <
                   (int32_t)size
               ? 0
               : -1;
}
