#include "libpal/env/pl_env.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <cstring>

#include "liblog/log2.h"
#include "libpal/memory/mem_info.h"
#include "libpal/memory/mem_random.h"
#include "libpal/memory/os_mem.h"
#include "libpal/os/os_host.h"
#include "libpal/os/os_proc.h"
#include "libpal/os/os_thread.h"
#include "libpal/os/posix/os_socket.h"
#include "libpal/string/str_safe.h"

host_info g_host_info;

static std::atomic<bool> g_pl_done{false};

static void fill_identity(host_info *h)
{
    str_safecopy(h->os_name, sizeof h->os_name, "linux");
    str_safecopy(h->cpu_name, sizeof h->cpu_name, "x64");
    h->os_code = 2;
    h->cpu_code = 2;
}

static void fill_host_name(host_info *h)
{
    if (gethostname(h->host_name, sizeof h->host_name) != 0)
        h->host_name[0] = 0;
    h->host_name[sizeof h->host_name - 1] = 0;
    if (h->host_name[0] == 0 || strcmp(h->host_name, "(none)") == 0)
        str_safecopy(h->host_name, sizeof h->host_name, "none");
}

static void fill_start_time(host_info *h)
{
    struct timeval tv;
    gettimeofday(&tv, nullptr);
    h->start_sec = tv.tv_sec;
    h->start_ms = (uint64_t)tv.tv_sec * 1000 + (uint64_t)tv.tv_usec / 1000;
}

// First hardware address of the host, 0 when it has none.
static uint64_t first_mac()
{
    vec64 *all = os_mac_get_all();
    uint64_t mac = all && all->count > 0 ? all->items[0] : 0;
    vec64_free(all);
    return mac;
}

// A daemon serving many connections needs descriptors; log and capture files
// must not hit a file-size limit.
static void raise_limits()
{
    os_ulimit(RLIMIT_NOFILE);
    os_ulimit(RLIMIT_FSIZE);
}

// Seeds the C library generator and the memory module's generator.
static void seed_random(int64_t now_sec)
{
    srand((unsigned)now_sec);
    os_random_seed((uint32_t)(now_sec - 1));
}

// Page size and physical memory for the memory module.
static int32_t init_memory() { return mem_init(); }

// A closed standard descriptor is handed to the next file opened: a log file
// that became descriptor 2 would take the terminal's lines, and a daemon
// later puts /dev/null over it. So each closed one of 0-2 is opened on
// /dev/null first (open takes the lowest free number, which is that one).
static void fill_std_fds()
{
    for (int fd = 0; fd <= 2; fd++) {
        if (fcntl(fd, F_GETFD) != -1 || errno != EBADF)
            continue;
        int got = open("/dev/null", O_RDWR);
        if (got > 2)
            close(got);
    }
}

int32_t pl_init()
{
    if (g_pl_done.exchange(true))
        return 0;
    fill_std_fds();
    host_info *h = &g_host_info;
    fill_identity(h);
    h->mac = first_mac();
    fill_host_name(h);
    h->reserved = 0;
    fill_start_time(h);
    if (!os_socket_init_env())
        LOGE("pal", "os_socket_init_env failed\n");
    raise_limits();
    // Files the daemon creates (logs, configuration, captures) must not be
    // writable by every user.
    umask(022);
    seed_random(h->start_sec);
    return init_memory();
}

int32_t pl_exit()
{
    os_thread_name_exit();
    log2_exit(nullptr);
    os_mem_leak_check();
    return 0;
}
