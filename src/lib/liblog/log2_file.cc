// Log file output of a context.
#include "liblog/log2_file.h"

#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/eventfd.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/uio.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>

#include "liblog/log2.h"
#include "liblog/log2_name.h"
#include "liblog/log2_sink.h"
#include "liblog/log2_stat.h"
#include "liblog/log2_thr.h"
#include "liblog/log2_trace.h"
#include "libpal/memory/os_mem.h"
#include "libpal/string/str_path.h"

namespace {

constexpr uint32_t k_prefix_size = 8192;

// ---- directory watcher -------------------------------------------------

const char *base_name(const char *path)
{
    const char *slash = strrchr(path, '/');
    return slash ? slash + 1 : path;
}

// What a batch of events says: k_hit when the path may no longer name our
// file, k_hit | k_dir_gone when the watched directory itself went away (its
// watch then reports nothing more, so the watcher must end and be restarted).
constexpr int k_hit = 1, k_dir_gone = 2;

int events_hit(const char *buf, ssize_t n, const char *base)
{
    constexpr uint32_t k_dir_events = IN_DELETE_SELF | IN_MOVE_SELF | IN_IGNORED;
    int hit = 0;
    for (ssize_t off = 0; off + (ssize_t)sizeof(inotify_event) <= n;) {
        const inotify_event *ev = (const inotify_event *)(buf + off);
        if (ev->mask & k_dir_events)
            hit |= k_hit | k_dir_gone;
        else if ((ev->mask & IN_Q_OVERFLOW) || (ev->len && strcmp(ev->name, base) == 0))
            hit |= k_hit;
        off += (ssize_t)(sizeof(inotify_event) + ev->len);
    }
    return hit;
}

void *watch_main(void *arg)
{
    log2_file *f = (log2_file *)arg;
    const char *base = base_name(f->path);
    pollfd p[2] = {{f->watch_fd, POLLIN, 0}, {f->stop_fd, POLLIN, 0}};
    alignas(inotify_event) char buf[4096];
    for (;;) {
        if (poll(p, 2, -1) < 0) {
            if (errno == EINTR)
                continue;
            break;
        }
        if (p[1].revents)
            break;
        ssize_t n = read(f->watch_fd, buf, sizeof buf);
        if (n < 0 && (errno == EAGAIN || errno == EINTR))
            continue;
        if (n <= 0)
            break;
        int hit = events_hit(buf, n, base);
        if (hit)
            f->gone.store(true, std::memory_order_release);
        if (hit & k_dir_gone)
            break;
    }
    f->watch_dead.store(true, std::memory_order_release);
    return nullptr;
}

void close_fd(int32_t *fd)
{
    if (*fd >= 0)
        close(*fd);
    *fd = -1;
}

// The watcher takes no signal: handlers belong to the application's threads.
bool start_thread(log2_file *f)
{
    sigset_t all, old;
    sigfillset(&all);
    pthread_sigmask(SIG_SETMASK, &all, &old);
    pthread_attr_t attr;
    pthread_attr_init(&attr);
    pthread_attr_setstacksize(&attr, 64 * 1024);
    bool ok = pthread_create(&f->watcher, &attr, watch_main, f) == 0;
    pthread_attr_destroy(&attr);
    pthread_sigmask(SIG_SETMASK, &old, nullptr);
    return ok;
}

void watch_stop(log2_file *f)
{
    if (f->watch_fd < 0)
        return;
    // In a forked child the watcher thread does not exist: only drop the handles.
    if (f->watch_gen == log2_thr_fork_gen()) {
        uint64_t one = 1;
        if (write(f->stop_fd, &one, sizeof one) == (ssize_t)sizeof one)
            pthread_join(f->watcher, nullptr);
        else
            pthread_detach(f->watcher);
    }
    close_fd(&f->watch_fd);
    close_fd(&f->stop_fd);
}

void watch_start(log2_file *f)
{
    char dir[sizeof f->path];
    memcpy(dir, f->path, sizeof dir);
    char *slash = strrchr(dir, '/');
    if (!slash)
        return;
    slash[slash == dir ? 1 : 0] = 0;
    f->gone.store(false, std::memory_order_relaxed);
    f->watch_dead.store(false, std::memory_order_relaxed);
    f->watch_gen = log2_thr_fork_gen();
    f->watch_fd = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    f->stop_fd = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    constexpr uint32_t k_mask = IN_DELETE | IN_MOVED_FROM | IN_MOVED_TO | IN_DELETE_SELF | IN_MOVE_SELF | IN_ONLYDIR;
    if (f->watch_fd < 0 || f->stop_fd < 0 || inotify_add_watch(f->watch_fd, dir, k_mask) < 0 || !start_thread(f)) {
        close_fd(&f->watch_fd);
        close_fd(&f->stop_fd);
    }
}

// ---- the open file --------------------------------------------------------

bool stat_gone(const log2_file *f)
{
    struct stat st;
    return stat(f->path, &st) != 0 || (uint64_t)st.st_dev != f->dev || (uint64_t)st.st_ino != f->ino;
}

// Whether the path still names the open file; restarts the watcher after a
// fork or when its directory watch ended, answering by stat meanwhile.
bool file_gone(log2_file *f)
{
    if (f->watch_fd >= 0 && f->watch_gen == log2_thr_fork_gen() && !f->watch_dead.load(std::memory_order_acquire)) {
        if (!f->gone.load(std::memory_order_acquire))
            return false;
        f->gone.store(false, std::memory_order_relaxed);
        return true;
    }
    watch_stop(f);
    watch_start(f);
    return stat_gone(f);
}

int32_t open_fd(log2_file *f, const char *path, bool truncate)
{
    int flags = O_RDWR | O_CREAT | O_APPEND | O_CLOEXEC | (truncate ? O_TRUNC : 0);
    int fd;
    do
        fd = open(path, flags, 0644);
    while (fd < 0 && errno == EINTR);
    if (fd < 0)
        return -1;
    struct stat st;
    if (fstat(fd, &st) != 0) {
        int err = errno;
        close(fd);
        errno = err;
        return -1;
    }
    f->fd = fd;
    f->size = (uint64_t)st.st_size;
    f->dev = (uint64_t)st.st_dev;
    f->ino = (uint64_t)st.st_ino;
    return 0;
}

// Step D1 and the retry: the file again at its recorded path, appending.
int32_t reopen(log2_file *f)
{
    close_fd(&f->fd);
    return open_fd(f, f->path, false);
}

// The done bytes just appended are taken off the file's end again, so that
// a line cut short by a full disk never joins the next one.
void drop_tail(int fd, uint32_t done)
{
    struct stat st;
    if (fstat(fd, &st) == 0 && (uint64_t)st.st_size >= done)
        while (ftruncate(fd, st.st_size - (off_t)done) != 0 && errno == EINTR) {
        }
}

// The log core holds cancellation off while it writes (see log2.cc): the
// system call is made directly, without the C library's switches of a
// cancellation point around it.
ssize_t write_direct(int fd, const char *text, uint32_t n) { return syscall(SYS_write, fd, text, (size_t)n); }

// The rest of a line after its first write came back short or failed (r):
// false, with nothing of the line left in the file, when it cannot be written.
[[gnu::noinline]] bool write_rest(int fd, const char *text, uint32_t n, ssize_t r)
{
    uint32_t done = 0;
    for (;;) {
        if (r > 0)
            done += (uint32_t)r;
        else if (r == 0 || errno != EINTR) {
            if (done)
                drop_tail(fd, done);
            return false;
        }
        if (done >= n)
            return true;
        r = write_direct(fd, text + done, n - done);
    }
}

// One write(2) for the whole text; the rest after a short write, and when
// that fails, nothing of it stays in the file. In line up to the system
// call: the kernel's return leaves the processor's return predictions cold,
// so that every frame still open around the call costs a misprediction.
[[gnu::always_inline]] inline bool write_whole(int fd, const char *text, uint32_t n)
{
    ssize_t r = write_direct(fd, text, n);
    return r == (ssize_t)n || write_rest(fd, text, n, r);
}

[[gnu::always_inline]] inline bool write_line(log2_file *f, const char *text, uint32_t len)
{
    if (!write_whole(f->fd, text, len))
        return false;
    f->size += len;
    return true;
}

// Full reads at an offset; false on any shortfall.
bool pread_all(int fd, char *buf, uint32_t n, off_t at)
{
    uint32_t got = 0;
    while (got < n) {
        ssize_t r = pread(fd, buf + got, n - got, at + got);
        if (r < 0 && errno == EINTR)
            continue;
        if (r <= 0)
            return false;
        got += (uint32_t)r;
    }
    return true;
}

// Writes the kept text into a new file beside the log and renames it over the
// log, so that a failure anywhere leaves the old file whole. The new file is
// created afresh and never through a link planted at its name: whatever
// stands there is removed first, and if something is placed there again
// meanwhile, the cut is given up.
bool replace_with(log2_file *f, const char *keep, uint32_t n, mode_t mode)
{
    char tmp[sizeof f->path + 8];
    memcpy(tmp, f->path, sizeof f->path);
    size_t len = strlen(tmp);
    memcpy(tmp + len, ".cut", 5);
    unlink(tmp);
    int fd = open(tmp, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode & 07777);
    if (fd < 0)
        return false;
    bool ok = (n == 0 || write_whole(fd, keep, n));
    ok = (close(fd) == 0) && ok;
    if (!ok || rename(tmp, f->path) != 0) {
        unlink(tmp);
        return false;
    }
    return true;
}

// A copy of the newer half beside the log, renamed over it. 0, or the
// error when the copy could not be made (no memory, space or descriptor).
int copy_newer_half(log2_file *f, uint32_t half, mode_t mode)
{
    char *buf = (char *)os_malloc(half);
    if (!buf)
        return ENOMEM;
    int err = 0;
    if (pread_all(f->fd, buf, half, (off_t)(f->size - half))) {
        const char *nl = (const char *)memchr(buf, '\n', half);
        const char *keep = nl ? nl + 1 : buf + half;
        if (!replace_with(f, keep, (uint32_t)(buf + half - keep), mode))
            err = errno ? errno : EIO;
        else if (reopen(f) != 0)
            f->fd = -1;
    } else {
        err = errno ? errno : EIO;
    }
    os_free(buf);
    return err;
}

// Where the whole lines of the newer half start: behind the first line break
// from size - half on (or there, when none follows).
off_t newer_half_start(int fd, uint64_t size, uint32_t half)
{
    char buf[4096];
    off_t at = (off_t)(size - half);
    for (off_t end = (off_t)size; at < end;) {
        ssize_t n = pread(fd, buf, (size_t)std::min<off_t>((off_t)sizeof buf, end - at), at);
        if (n <= 0)
            break;
        if (const char *nl = (const char *)memchr(buf, '\n', (size_t)n))
            return at + (nl - buf) + 1;
        at += n;
    }
    return (off_t)(size - half);
}

// The newer half moved to the front of the file through a small buffer, then
// the file truncated: needs neither free space nor a descriptor. The copy
// runs front to back and reads ahead of what it overwrites, so a crash in the
// middle leaves the newer half's lines duplicated at worst, none lost. 0 or
// the error.
int cut_in_place(log2_file *f, uint32_t half)
{
    off_t from = newer_half_start(f->fd, f->size, half), to = 0, end = (off_t)f->size;
    int flags = fcntl(f->fd, F_GETFL);
    // Appending writes would ignore the offsets given to pwrite.
    if (flags < 0 || fcntl(f->fd, F_SETFL, flags & ~O_APPEND) != 0)
        return errno;
    char buf[16384];
    int err = 0;
    while (!err && from < end) {
        ssize_t n = pread(f->fd, buf, (size_t)std::min<off_t>((off_t)sizeof buf, end - from), from);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0 || pwrite(f->fd, buf, (size_t)n, to) != n)
            err = n == 0 ? EIO : errno;
        from += n;
        to += n;
    }
    if (!err && ftruncate(f->fd, to) != 0)
        err = errno;
    fcntl(f->fd, F_SETFL, flags);
    if (!err)
        f->size = (uint64_t)to;
    return err;
}

// A cut that failed both ways is reported once in the file itself (the log
// call cannot be used from inside it) and tried again only after a pause, so
// that the lines after it cost nothing.
void cut_failed(log2_file *f, int err)
{
    timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    f->cut_retry_s = now.tv_sec + LOG2_FILE_CUT_RETRY_S;
    log2_trace("log file cut failed: %s\n", strerror(err));
    if (f->cut_failed++)
        return;
    char text[256], line[k_prefix_size];
    int n = snprintf(text, sizeof text, "log file cut failed, tried again every %d s: %s\n",
                     (int)LOG2_FILE_CUT_RETRY_S, strerror(err));
    clock_gettime(CLOCK_REALTIME, &now);
    write_line(f, line, log2_file_compose(line, sizeof line, now, LOG2_WARN, "log", text, (uint32_t)n));
}

bool cut_paused(const log2_file *f)
{
    if (!f->cut_retry_s)
        return false;
    timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    return now.tv_sec < f->cut_retry_s;
}

// Step D5: at the maximum size the file keeps the whole lines of its newer
// half: through a copy renamed over it, or, when no copy can be made, in place.
void cut_to_half(log2_file *f)
{
    struct stat st;
    if (cut_paused(f) || fstat(f->fd, &st) != 0)
        return;
    f->size = (uint64_t)st.st_size;
    if (f->size < (uint64_t)f->max_size)
        return;
    uint32_t half = (uint32_t)f->max_size / 2;
    errno = 0;
    int err = copy_newer_half(f, half, st.st_mode);
    if (err && f->fd >= 0)
        err = cut_in_place(f, half);
    if (err) {
        cut_failed(f, err);
        return;
    }
    f->cut_retry_s = 0;
    f->cut_failed = 0;
}

// A held line goes into the start-up buffer whole, or is counted.
void keep_line(log2_file *f, const char *line, uint32_t len)
{
    if (f->dropped || !f->kept || LOG2_FILE_HOLD_SIZE - f->kept_len < len) {
        f->dropped++;
        log2_stat_dropped(LOG2_STAT_FILE, 1);
        return;
    }
    memcpy(f->kept + f->kept_len, line, len);
    f->kept_len += len;
}

void free_kept(log2_file *f)
{
    os_free(f->kept);
    f->kept = nullptr;
    f->kept_len = 0;
    f->dropped = 0;
}

// The lines kept while held, behind one saying how many did not fit.
void write_kept(log2_file *f)
{
    if (f->dropped) {
        char text[128], line[k_prefix_size];
        int n = snprintf(text, sizeof text, "%u lines dropped while the log file was held\n", f->dropped);
        timespec now;
        clock_gettime(CLOCK_REALTIME, &now);
        write_line(f, line, log2_file_compose(line, sizeof line, now, LOG2_WARN, "log", text, (uint32_t)n));
    }
    if (f->kept_len)
        write_line(f, f->kept, f->kept_len);
}

bool ends_with(const char *s, const char *suffix)
{
    size_t n = strlen(s), m = strlen(suffix);
    return n >= m && strcmp(s + n - m, suffix) == 0;
}

void close_locked(log2_file *f)
{
    watch_stop(f);
    close_fd(&f->fd);
    if (f->pcap)
        log2_pcap_close(f->pcap);
    f->pcap = nullptr;
}

int32_t fail(log2_file_err *e, int32_t err, const char *path)
{
    if (e) {
        e->err = err;
        snprintf(e->path, sizeof e->path, "%s", path);
    }
    return -1;
}

// A relative name lies in the file directory when one is set.
void full_name(const log2_file *f, const char *name, char *out, size_t size)
{
    if (!path_is_absolute(name) && f->dir[0])
        snprintf(out, size, "%s%c%s", f->dir, '/', name);
    else
        snprintf(out, size, "%s", name);
}

int32_t open_locked(log2_file *f, const char *name, log2_file_err *e)
{
    if (!name || !name[0])
        return fail(e, ENOENT, "");
    if (f->held) {
        if (strlen(name) >= sizeof f->name)
            return fail(e, ENAMETOOLONG, name);
        memcpy(f->name, name, strlen(name) + 1);
        f->name_pending = true;
        return 0;
    }
    f->name_pending = false;
    close_locked(f);
    f->path[0] = 0;
    char full[sizeof f->path + sizeof f->dir];
    full_name(f, name, full, sizeof full);
    if (strlen(full) >= sizeof f->path) {
        log2_trace("fopen %s err\n", full);
        return fail(e, ENAMETOOLONG, full);
    }
    bool append = f->mode[0] == 'a';
    if (ends_with(full, ".pcap")) {
        f->kind = LOG2_FILE_PCAP;
        errno = 0;
        f->pcap = log2_pcap_open(full, append, &f->max_size);
        // Without a capture hook the name is kept and opened once one is registered.
        if (!f->pcap && log2_pcap_ready()) {
            log2_trace("bsvf_pcap_file %s err\n", full);
            return fail(e, errno, full);
        }
    } else {
        f->kind = LOG2_FILE_TEXT;
        if (open_fd(f, full, !append) != 0) {
            int err = errno;
            log2_trace("fopen %s err\n", full);
            return fail(e, err, full);
        }
    }
    char real[PATH_MAX];
    const char *path = realpath(full, real) ? real : full;
    memcpy(f->path, path, strlen(path) + 1);
    path_normalize(f->path);
    if (f->kind == LOG2_FILE_TEXT)
        watch_start(f);
    return 0;
}

[[gnu::always_inline]] inline int32_t write_locked(log2_file *f, const char *line, uint32_t len)
{
    if (f->held) {
        keep_line(f, line, len);
        return 0;
    }
    if (f->kind != LOG2_FILE_TEXT || !f->path[0])
        return 0;
    if ((f->fd < 0 || file_gone(f)) && reopen(f) != 0) {
        log2_stat_dropped(LOG2_STAT_FILE, 1);
        return -1;
    }
    if (!write_line(f, line, len)) {
        log2_trace("log_file_write: fwrite error\n");
        if (reopen(f) != 0 || !write_line(f, line, len)) {
            close_fd(&f->fd);
            log2_stat_dropped(LOG2_STAT_FILE, 1);
            return -1;
        }
    }
    if (f->size >= (uint64_t)f->max_size) {
        cut_to_half(f);
        log2_stat_cut();
    }
    return 0;
}

// Counts a line the file did not take; the first of a run, and the first
// line written after one, leave a note for the other outputs.
void count_lost(log2_file *f, int32_t rc, int err)
{
    if (rc < 0) {
        if (f->lost++ == 0) {
            f->lost_err = err ? err : EIO;
            f->note.store(LOG2_FILE_NOTE_FAILING, std::memory_order_relaxed);
        }
        return;
    }
    if (f->lost && f->note.load(std::memory_order_relaxed) != LOG2_FILE_NOTE_BACK)
        f->note.store(LOG2_FILE_NOTE_BACK, std::memory_order_relaxed);
}

// Cancellation is held off by the callers while the guard is held: see log2.cc.
struct guard_lock : log2_lock_guard {
    explicit guard_lock(log2_file *f) : log2_lock_guard(f->guard) {}
};

}  // namespace

uint32_t log2_file_compose(char *out, uint32_t size, const timespec &ts, uint32_t level, const char *tag,
                           const char *text, uint32_t len)
{
    const log2_thr *t = log2_thr_named();
    log2_put p{out, 0, size < k_prefix_size ? size : k_prefix_size};
    log2_put_n(&p, log2_thr_stamp(ts.tv_sec), 19);
    log2_put_c(&p, '.');
    log2_put_u(&p, (uint64_t)ts.tv_nsec / 1000, 6);
    log2_put_c(&p, ' ');
    const char *name = log2_level_prefix((int32_t)level);
    log2_put_s(&p, name);
    for (size_t n = strlen(name); n < 5; n++)
        log2_put_c(&p, ' ');
    log2_put_c(&p, ' ');
    log2_put_n(&p, t->file_piece, t->file_len);
    log2_put_s(&p, tag ? tag : "");
    log2_put_c(&p, ' ');
    p.cap = size;
    log2_put_n(&p, text, len);
    log2_put_term(&p);
    return p.len;
}

void log2_file_init(log2_file *f)
{
    guard_lock g(f);
    close_locked(f);
    free_kept(f);
    f->path[0] = 0;
    f->dir[0] = 0;
    memcpy(f->mode, "w", 2);
    f->max_size = LOG2_FILE_MAX_DEFAULT;
    f->kind = LOG2_FILE_TEXT;
    f->open_failed = false;
    f->held = false;
    f->name_pending = false;
    f->name[0] = 0;
    f->size = 0;
    f->dev = f->ino = 0;
    f->watch_gen = 0;
    f->gone.store(false);
    f->watch_dead.store(false);
}

int32_t log2_file_set_dir(log2_file *f, const char *dir)
{
    size_t n = dir ? strlen(dir) : 0;
    if (n >= sizeof f->dir)
        return -1;
    guard_lock g(f);
    memcpy(f->dir, dir ? dir : "", n + 1);
    return 0;
}

void log2_file_set_size(log2_file *f, int32_t max_size)
{
    guard_lock g(f);
    f->max_size = max_size < LOG2_FILE_MAX_LOWEST ? LOG2_FILE_MAX_LOWEST : max_size;
}

void log2_file_fork_prepare(log2_file *f)
{
    f->guard.lock();
    watch_stop(f);
}

void log2_file_fork_done(log2_file *f) { f->guard.unlock(); }
void log2_file_fork_child(log2_file *f) { f->guard.unlock_in_child(); }

void log2_file_close(log2_file *f)
{
    guard_lock g(f);
    close_locked(f);
    // Only the end of the context closes a held file: its kept lines go with it.
    if (f->held)
        free_kept(f);
    f->held = false;
}

int32_t log2_file_open(log2_file *f, const char *name, log2_file_err *e)
{
    guard_lock g(f);
    int32_t r = open_locked(f, name, e);
    f->open_failed = r != 0;
    return r;
}

int32_t log2_file_write(log2_file *f, const char *line, uint32_t len)
{
    guard_lock g(f);
    errno = 0;
    int32_t rc = write_locked(f, line, len);
    count_lost(f, rc, errno);
    return rc;
}

// A note is left by the write of the same thread that takes it, so the
// check before the guard sees it.
bool log2_file_take_note(log2_file *f, char *out, uint32_t size)
{
    if (!f->note.load(std::memory_order_relaxed))
        return false;
    guard_lock g(f);
    uint8_t note = f->note.load(std::memory_order_relaxed);
    if (!note)
        return false;
    char shown[sizeof f->path];
    log2_file_shown_path(f, shown, sizeof shown);
    if (note == LOG2_FILE_NOTE_FAILING)
        snprintf(out, size, "log file %s: lines are not written: %s\n", shown, strerror(f->lost_err));
    else
        snprintf(out, size, "log file %s: %u lines not written: %s\n", shown, f->lost, strerror(f->lost_err));
    if (note == LOG2_FILE_NOTE_BACK)
        f->lost = 0;
    f->note.store(0, std::memory_order_relaxed);
    return true;
}

int32_t log2_file_open_again(log2_file *f, log2_file_err *e)
{
    guard_lock g(f);
    if (f->held || f->kind != LOG2_FILE_TEXT || !f->path[0])
        return 0;
    watch_stop(f);
    if (reopen(f) != 0)
        return fail(e, errno, f->path);
    watch_start(f);
    return 0;
}

int32_t log2_file_get_fd(log2_file *f)
{
    guard_lock g(f);
    return f->fd;
}

void log2_file_begin_hold(log2_file *f)
{
    guard_lock g(f);
    if (f->held)
        return;
    f->held = true;
    f->kept = (char *)os_malloc(LOG2_FILE_HOLD_SIZE);  // without it every held line counts as dropped
    f->kept_len = 0;
    f->dropped = 0;
}

int32_t log2_file_release(log2_file *f, bool open, log2_file_err *e)
{
    guard_lock g(f);
    if (!f->held)
        return 0;
    f->held = false;
    int32_t r = 0;
    if (open && f->name_pending) {
        r = open_locked(f, f->name, e);
        f->open_failed = r != 0;
    }
    if (r == 0 && f->kind == LOG2_FILE_TEXT && f->path[0] && (f->fd >= 0 || reopen(f) == 0))
        write_kept(f);
    free_kept(f);
    return r;
}

bool log2_file_pending(const log2_file *f) { return f->name_pending && !f->held; }

void log2_file_shown_path(const log2_file *f, char *out, uint32_t size)
{
    if (f->name_pending)
        full_name(f, f->name, out, size);
    else
        snprintf(out, size, "%s", f->path);
}
