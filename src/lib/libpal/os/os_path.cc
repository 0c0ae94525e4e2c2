/*
 * Wraps the POSIX file calls so that a caller's path is first normalised into a stack buffer and
 * the system call then works on that copy. Most functions build a norm_path, give up with errno
 * set if it is not ok(), and pass c_str() on. Reading funnels through read_fd_all, which returns a
 * tracked block the caller frees; writing goes through write_all, and directory creation through
 * mkdir_norm. Descriptors sit in an fd_guard, so early returns close them without losing the errno
 * being reported. A directory walk is the one stateful part: os_dir_open allocates the state,
 * os_dir_next and os_dir_seek move it, and os_dir_close must end it.
 */
#include "libpal/os/os_path.h"

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>

#include "liblog/log2.h"
#include "libpal/memory/os_mem.h"
#include "libpal/string/str_match.h"
#include "libpal/string/str_path.h"
#include "libpal/string/str_safe.h"

namespace {

// A normalised copy of a caller's path; ok() is false (errno set) when the
// path was null or did not fit.
struct norm_path {
    char p[PATH_BUF_SIZE];
    bool valid;
    explicit norm_path(const char *path)
    {
        // A null path never reaches the copy, so this keeps c_str() a valid empty text even then.
        p[0] = 0;
        valid = LOG2_ASSERT("pal", path != nullptr) && path_normalize_copy(path, p, sizeof p) == 0;
        if (!valid)
            errno = path ? ENAMETOOLONG : EINVAL;
    }
    bool ok() const { return valid; }
    const char *c_str() const { return p; }
};

// Closes a descriptor on every return path, keeping errno.
struct fd_guard {
    // A negative value means there is nothing to close; os_write_bytes sets -1 to take the
    // descriptor back.
    int fd;
    ~fd_guard()
    {
        if (fd >= 0) {
            // close may overwrite errno, and callers read the value left by the call that failed
            // before it.
            int e = errno;
            close(fd);
            errno = e;
        }
    }
};

int32_t fail_errno(int e)
{
    errno = e;
    return -1;
}

// Loops because write may accept only part of the data: if 1000 of 4096 bytes go out, p moves on
// by 1000 and 3096 remain. A result of 0 counts as failure, so the loop cannot spin without
// progress.
int32_t write_all(int fd, const void *data, uint64_t len)
{
    const char *p = static_cast<const char *>(data);
    while (len > 0) {
        ssize_t n = write(fd, p, len);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return -1;
        p += n;
        len -= (uint64_t)n;
    }
    return 0;
}

}  // namespace

int32_t os_exe_get_dir(char *buf, uint32_t size)
{
    if (!LOG2_ASSERT("pal", buf != nullptr && size > 0))
        return -1;
    char path[PATH_BUF_SIZE];
    // readlink adds no terminator, so one byte is held back; the zero written at path[n] fits even
    // when the link text fills the rest.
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

// The working directory belongs to the whole process, so a change here alters how relative paths
// resolve in other threads too.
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

// stat follows links, so a dangling link reports -1, as does a path that cannot be examined, for
// instance behind an unsearchable directory.
int32_t os_path_exists(const char *path)
{
    norm_path p(path);
    struct stat st;
    if (!p.ok() || stat(p.c_str(), &st) != 0)
        return -1;
    return S_ISDIR(st.st_mode) ? 0 : 1;
}

int32_t os_is_dir(const char *path)
{
    int32_t r = os_path_exists(path);
    return r < 0 ? -1 : (r == 0 ? 1 : 0);
}

// mkdir on an already normalised path: an existing directory is success.
static int32_t mkdir_norm(const char *p, uint32_t mode)
{
    // Following links here lets a symbolic link to a directory pass as an existing directory.
    struct stat st;
    if (stat(p, &st) == 0)
        return S_ISDIR(st.st_mode) ? 0 : fail_errno(EACCES);
    if (mkdir(p, (mode_t)mode) == 0)
        return 0;
    // Another process may have made it meanwhile.
    return errno == EEXIST && stat(p, &st) == 0 && S_ISDIR(st.st_mode) ? 0 : -1;
}

int32_t os_mkdir(const char *path, uint32_t mode)
{
    norm_path p(path);
    return p.ok() ? mkdir_norm(p.c_str(), mode) : -1;
}

// Creates every directory along an already normalised path.
static int32_t mkdir_p_norm(char *p)
{
    size_t len = strlen(p);
    // Starts at 1 so that a leading "/" does not yield an empty first component, and runs through
    // len so that the terminator closes the last one. For "/a/bc" it stops at i = 2 and i = 5,
    // creating "/a" and then "/a/bc".
    for (size_t i = 1; i <= len; i++) {
        if (p[i] != '/' && p[i] != 0)
            continue;
        char saved = p[i];
        // Cuts the path at this component in place. The saved character goes back before r is
        // checked, so the buffer is whole again on failure as well.
        p[i] = 0;
        int32_t r = mkdir_norm(p, 0755);
        p[i] = saved;
        if (r != 0)
            return -1;
    }
    return 0;
}

int32_t os_mkdir_p(const char *path)
{
    norm_path p(path);
    if (!p.ok())
        return -1;
    // With an empty path the loop in mkdir_p_norm would not run once and would report success.
    if (p.p[0] == 0)
        return fail_errno(ENOENT);
    return mkdir_p_norm(p.p);
}

int32_t os_mkdir_parent(const char *path)
{
    norm_path p(path);
    if (!p.ok())
        return -1;
    // Only the text before the last "/" is created: "/var/log/x.txt" leads to "/var/log". The last
    // component is taken as a file name and never made.
    char *slash = strrchr(p.p, '/');
    if (!slash)
        return fail_errno(ENOENT);
    if (slash == p.p)
        return 0;  // the root always exists
    *slash = 0;
    return mkdir_p_norm(p.p);
}

int32_t os_rmdir(const char *path)
{
    norm_path p(path);
    return p.ok() ? rmdir(p.c_str()) : -1;
}

int32_t os_unlink(const char *path)
{
    norm_path p(path);
    return p.ok() ? unlink(p.c_str()) : -1;
}

int32_t os_touch(const char *path)
{
    norm_path p(path);
    if (!p.ok())
        return -1;
    struct stat st;
    // An existing file is left as it is; its times are not refreshed.
    if (stat(p.c_str(), &st) == 0)
        return S_ISDIR(st.st_mode) ? fail_errno(EACCES) : 0;
    // os_mkdir_parent also returns -1 for a bare name such as "x.txt", which needs no parent. Only
    // a failure on a path containing "/" is a real one.
    if (os_mkdir_parent(p.c_str()) != 0 && strchr(p.c_str(), '/'))
        return -1;
    // Without O_TRUNC, a file that another process creates after the stat keeps its contents.
    fd_guard fd{open(p.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0755)};
    return fd.fd < 0 ? -1 : 0;
}

int32_t os_rename(const char *src, const char *dst, bool overwrite)
{
    norm_path s(src), d(dst);
    if (!s.ok() || !d.ok())
        return -1;
    int r;
    if (overwrite) {
        r = rename(s.c_str(), d.c_str());
    } else {
        r = renameat2(AT_FDCWD, s.c_str(), AT_FDCWD, d.c_str(), RENAME_NOREPLACE);
        // Only these two errors lead to the fallback; others, such as EEXIST for a taken name, are
        // returned as they came.
        if (r != 0 && (errno == EINVAL || errno == ENOSYS)) {
            // File system without no-replace renames: check, then rename.
            struct stat st;
            // lstat rather than stat, so that a dangling link at the destination also counts as
            // existing.
            if (lstat(d.c_str(), &st) == 0)
                return fail_errno(EEXIST);
            r = rename(s.c_str(), d.c_str());
        }
    }
    if (r != 0)
        return -1;
    utimensat(AT_FDCWD, d.c_str(), nullptr, 0);  // now; a failure does not undo the rename
    return 0;
}

int32_t os_copy_file(const char *src, const char *dst)
{
    norm_path s(src), d(dst);
    if (!s.ok() || !d.ok())
        return -1;
    // The source is opened before anything is done to the destination, so a missing source creates
    // no directories and truncates nothing.
    fd_guard in{open(s.c_str(), O_RDONLY | O_CLOEXEC)};
    struct stat st;
    if (in.fd < 0 || fstat(in.fd, &st) != 0)
        return -1;
    // Opening the source itself as the destination would truncate it unread.
    struct stat dst_st;
    // Comparing device and inode also catches a hard link or symbolic link to the source, where
    // the two path texts differ.
    if (stat(d.c_str(), &dst_st) == 0 && dst_st.st_dev == st.st_dev && dst_st.st_ino == st.st_ino)
        return fail_errno(EINVAL);
    // The result is ignored because a bare name has no parent; if a needed directory is really
    // missing, the open below fails.
    os_mkdir_parent(d.c_str());
    fd_guard out{open(d.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, st.st_mode & 07777)};
    if (out.fd < 0)
        return -1;
    char buf[4096];
    for (;;) {
        ssize_t n = read(in.fd, buf, sizeof buf);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            return -1;
        if (n == 0)
            return 0;
        if (write_all(out.fd, buf, (uint64_t)n) != 0)
            return -1;
    }
}

// Reads an open descriptor to its end into a tracked block with extra spare
// bytes behind the data (for a terminator); more than max bytes give EFBIG.
static char *read_fd_all(int fd, uint32_t spare, uint32_t *len_out, uint64_t max = UINT32_MAX)
{
    struct stat st;
    if (fstat(fd, &st) != 0)
        return nullptr;
    // One byte more than the recorded size lets the end be seen without growing: a 100-byte file
    // gets cap 101, the first read brings 100 and the next returns 0. Size 0 starts at 4096.
    uint64_t cap = S_ISREG(st.st_mode) && st.st_size > 0 ? (uint64_t)st.st_size + 1 : 4096;
    // One byte beyond max is allowed so that excess shows. With max 10, a 10-byte file ends
    // normally, while an eleventh byte makes used 11 and the next pass gives EFBIG. max is 64 bits
    // wide here, so max + 1 cannot wrap for a 32-bit limit.
    if (cap > max + 1)
        cap = max + 1;
    uint64_t used = 0;
    char *buf = nullptr;
    for (;;) {
        // The block size is passed to os_realloc as 32 bits, so a larger sum must stop here rather
        // than be cut by the cast.
        if (cap + spare > UINT32_MAX || used > max) {
            os_free(buf);
            errno = EFBIG;
            return nullptr;
        }
        // Kept apart from buf so that the old block can still be freed when this fails.
        char *nb = static_cast<char *>(os_realloc(buf, (uint32_t)(cap + spare)));
        if (!nb) {
            os_free(buf);
            return nullptr;
        }
        buf = nb;
        ssize_t n = read(fd, buf + used, cap - used);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0) {
            os_free(buf);
            return nullptr;
        }
        if (n == 0)
            break;
        used += (uint64_t)n;
        // Growing as soon as the block is full keeps the next read's length above zero; a
        // zero-length read would return 0 and pass for the end of the file.
        if (used == cap)
            cap *= 2;
    }
    // used never exceeds cap, and the block holds cap + spare bytes, so the terminator always has
    // room.
    memset(buf + used, 0, spare);
    if (len_out)
        *len_out = (uint32_t)used;
    return buf;
}

static char *read_path_all(const char *path, uint32_t spare, uint32_t *len_out)
{
    norm_path p(path);
    if (!p.ok())
        return nullptr;
    fd_guard fd{open(p.c_str(), O_RDONLY | O_CLOEXEC)};
    return fd.fd < 0 ? nullptr : read_fd_all(fd.fd, spare, len_out);
}

void *os_read_file(const char *path, uint32_t *len_out)
{
    return read_path_all(path, 0, len_out);
}

char *os_read_file_text(const char *path)
{
    return read_path_all(path, 1, nullptr);
}

char *os_read_regular_text(const char *path, uint32_t max)
{
    norm_path p(path);
    if (!p.ok())
        return nullptr;
    // Non-blocking, so that opening a FIFO never waits for a writer.
    fd_guard fd{open(p.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC)};
    if (fd.fd < 0)
        return nullptr;
    struct stat st;
    // Type and size are taken from the open descriptor, not the path, so they describe the very
    // file that is read below.
    if (fstat(fd.fd, &st) != 0)
        return nullptr;
    if (!S_ISREG(st.st_mode)) {
        errno = EINVAL;
        return nullptr;
    }
    // Refuses early, before any allocation. max is passed on as well, because the file may grow
    // between this check and the reading.
    if ((uint64_t)st.st_size > max) {
        errno = EFBIG;
        return nullptr;
    }
    return read_fd_all(fd.fd, 1, nullptr, max);
}

char *os_read_text(const char *path)
{
    return os_read_file_text(path);
}

int32_t os_write_bytes(const char *path, const void *data, uint32_t len)
{
    norm_path p(path);
    if (!p.ok() || !LOG2_ASSERT("pal", data != nullptr || len == 0))
        return -1;
    os_mkdir_parent(p.c_str());
    fd_guard fd{open(p.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644)};
    if (fd.fd < 0 || write_all(fd.fd, data, len) != 0)
        return -1;
    // Closed by hand because close can report a write error that was delayed until then. The guard
    // is disarmed first; a second close could hit a descriptor another thread has just been given.
    int fd_now = fd.fd;
    fd.fd = -1;
    return close(fd_now) == 0 ? 0 : -1;
}

int32_t os_write_text(const char *path, const char *text)
{
    if (!LOG2_ASSERT("pal", text != nullptr))
        return -1;
    size_t len = strlen(text);
    // os_write_bytes takes a 32-bit length; without this check the cast would silently shorten the
    // text.
    if (len > UINT32_MAX)
        return fail_errno(EFBIG);
    return os_write_bytes(path, text, (uint32_t)len);
}

int32_t os_truncate(const char *path, uint64_t len)
{
    norm_path p(path);
    if (!p.ok())
        return -1;
    // off_t is signed, so a larger value would turn negative in the cast.
    if (len > (uint64_t)INT64_MAX)
        return fail_errno(EINVAL);
    return truncate(p.c_str(), (off_t)len);
}

int32_t os_stat(const char *path, os_file_stat_rec *rec)
{
    norm_path p(path);
    if (!p.ok() || !LOG2_ASSERT("pal", rec != nullptr))
        return -1;
    struct stat st;
    // The second call matters for a dangling link: stat fails on the missing target, while lstat
    // still describes the link.
    if (stat(p.c_str(), &st) != 0 && lstat(p.c_str(), &st) != 0)
        return -1;
    os_file_stat_fill(&st, rec);
    return 0;
}

int32_t os_lstat(const char *path, os_file_stat_rec *rec)
{
    norm_path p(path);
    if (!p.ok() || !LOG2_ASSERT("pal", rec != nullptr))
        return -1;
    struct stat st;
    if (lstat(p.c_str(), &st) != 0)
        return -1;
    os_file_stat_fill(&st, rec);
    return 0;
}

// Shared by both setters, which differ only in at_flags: 0 follows a final link,
// AT_SYMLINK_NOFOLLOW changes the link itself.
static int32_t set_times_at(const char *path, const os_file_times *rec, int at_flags)
{
    norm_path p(path);
    if (!p.ok() || !LOG2_ASSERT("pal", rec != nullptr))
        return -1;
    struct timespec ts[2];
    os_file_times_to_timespec(rec, ts);
    return utimensat(AT_FDCWD, p.c_str(), ts, at_flags);
}

int32_t os_set_times(const char *path, const os_file_times *rec)
{
    return set_times_at(path, rec, 0);
}

int32_t os_lset_times(const char *path, const os_file_times *rec)
{
    return set_times_at(path, rec, AT_SYMLINK_NOFOLLOW);
}

int32_t os_chmod(const char *path, uint32_t mode)
{
    norm_path p(path);
    return p.ok() ? chmod(p.c_str(), (mode_t)mode) : -1;
}

int32_t os_lchmod(const char *path, uint32_t mode)
{
    norm_path p(path);
    return p.ok() ? fchmodat(AT_FDCWD, p.c_str(), (mode_t)mode, AT_SYMLINK_NOFOLLOW) : -1;
}

int32_t os_chown(const char *path, uint32_t uid, uint32_t gid)
{
    norm_path p(path);
    return p.ok() ? chown(p.c_str(), (uid_t)uid, (gid_t)gid) : -1;
}

int32_t os_lchown(const char *path, uint32_t uid, uint32_t gid)
{
    norm_path p(path);
    return p.ok() ? lchown(p.c_str(), (uid_t)uid, (gid_t)gid) : -1;
}

int32_t os_mkfifo(const char *path, uint32_t mode)
{
    norm_path p(path);
    return p.ok() ? mkfifo(p.c_str(), (mode_t)mode) : -1;
}

int32_t os_symlink(const char *target, const char *path)
{
    // The target is normalised too, so the text stored in the link may differ from the caller's:
    // "a//b" is stored as "a/b". It need not exist.
    norm_path t(target), p(path);
    return t.ok() && p.ok() ? symlink(t.c_str(), p.c_str()) : -1;
}

int32_t os_link(const char *existing, const char *path)
{
    norm_path e(existing), p(path);
    return e.ok() && p.ok() ? link(e.c_str(), p.c_str()) : -1;
}

char *os_realpath(const char *path, char *out, uint32_t size)
{
    if (!LOG2_ASSERT("pal", out != nullptr && size > 0))
        return out;
    out[0] = 0;
    norm_path p(path);
    if (!p.ok())
        return out;
    // With a null buffer realpath allocates the result by malloc, hence free below and not
    // os_free.
    char *resolved = realpath(p.c_str(), nullptr);
    // A result that does not fit is dropped whole, since a shortened path could name something
    // else.
    if (resolved && str_safecopy(out, size, resolved) != 0)
        out[0] = 0;
    free(resolved);
    return out;
}

FILE *os_fopen(const char *path, const char *mode)
{
    norm_path p(path);
    if (!p.ok() || !LOG2_ASSERT("pal", mode != nullptr))
        return nullptr;
    char m[16];
    // The added "e" asks for close-on-exec, turning "rb" into "rbe". A mode that no longer fits
    // with it is refused instead of being cut.
    if (str_sprintf_s(m, sizeof m, "%se", mode) >= (int32_t)sizeof m) {
        errno = EINVAL;
        return nullptr;
    }
    return fopen(p.c_str(), m);
}

// ---- directory walk

struct os_dir {
    DIR *dir;
    char *pattern;  // tracked copy, or null
    // Counts matching entries only, in os_dir_next and os_dir_seek alike, so index numbers agree
    // between the two for the same pattern.
    uint32_t next_index;
    // os_dir_next returns a pointer to this one record, so each reported entry overwrites the
    // previous one.
    os_dir_entry entry;
};

os_dir *os_dir_open(const char *path, const char *pattern)
{
    norm_path p(path);
    if (!p.ok())
        return nullptr;
    DIR *dir = opendir(p.c_str());
    if (!dir)
        return nullptr;
    // next_index is not set below; the walk relies on this block coming zeroed to start at 0.
    os_dir *d = static_cast<os_dir *>(os_zmalloc(sizeof(os_dir)));
    if (!d) {
        closedir(dir);
        return nullptr;
    }
    d->dir = dir;
    d->pattern = pattern ? os_strdup(pattern) : nullptr;
    return d;
}

// Fills the entry's type and status; a dangling link keeps its own status.
// The status is asked relative to the open directory, so that an entry whose
// full path would not fit a path buffer is still described correctly.
static void dir_entry_fill(os_dir *d, const char *name)
{
    os_dir_entry &e = d->entry;
    // The stored name may be cut to fit, but the status calls below use the full one.
    str_safecopy_trunc(e.name, sizeof e.name, name);
    int at = dirfd(d->dir);
    struct stat st, lst;
    // If the entry vanishes before it can be examined, both calls fail and the record shows zeros
    // with type OTHER instead of stack leftovers.
    memset(&st, 0, sizeof st);
    memset(&lst, 0, sizeof lst);
    bool link = fstatat(at, name, &lst, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(lst.st_mode);
    if (fstatat(at, name, &st, 0) != 0)
        st = lst;
    // A link to a directory gives 0x101. A dangling link gives 0x102, because st then holds the
    // link's own status.
    e.type = (S_ISDIR(st.st_mode) ? OS_DIR_TYPE_DIR : OS_DIR_TYPE_OTHER) | (link ? OS_DIR_TYPE_LINK : 0);
    os_file_stat_fill(&st, &e.stat);
}

// Next raw entry that is not "." or ".."; null at the end.
static struct dirent *dir_read(os_dir *d)
{
    for (;;) {
        struct dirent *de = readdir(d->dir);
        if (!de)
            return nullptr;
        if (strcmp(de->d_name, ".") != 0 && strcmp(de->d_name, "..") != 0)
            return de;
    }
}

const os_dir_entry *os_dir_next(os_dir *d)
{
    if (!LOG2_ASSERT("pal", d != nullptr))
        return nullptr;
    for (;;) {
        struct dirent *de = dir_read(d);
        if (!de)
            return nullptr;
        if (d->pattern && !str_match(de->d_name, d->pattern))
            continue;
        dir_entry_fill(d, de->d_name);
        d->entry.index = d->next_index++;
        return &d->entry;
    }
}

int32_t os_dir_seek(os_dir *d, uint32_t index)
{
    if (!LOG2_ASSERT("pal", d != nullptr))
        return -1;
    // There is no direct jump: the walk restarts and skips matches without fetching their status.
    // Index 3 passes entries 0 to 2. With 5 matches, index 5 still succeeds and the next
    // os_dir_next returns null, while index 6 gives -1.
    rewinddir(d->dir);
    d->next_index = 0;
    while (d->next_index < index) {
        struct dirent *de = dir_read(d);
        if (!de)
            return -1;
        if (!d->pattern || str_match(de->d_name, d->pattern))
            d->next_index++;
    }
    return 0;
}

void os_dir_close(os_dir *d)
{
    if (!d)
        return;
    closedir(d->dir);
    // The pattern goes before d, since the pointer to it is stored in d.
    os_free(d->pattern);
    os_free(d);
}
