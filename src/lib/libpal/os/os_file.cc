/*
 * Gives files and a few virtual devices one handle interface: a path is normalised, matched to a
 * table of operations, opened through that table and wrapped in an os_file that holds the table,
 * the opaque handle and a copy of the path. Later calls check the slot they need and forward to
 * it, so an operation the device lacks gives -1 or false. Handle 0 means a failed open throughout.
 * Less common requests travel through the ioctl slot as a code with a sized record. Registered
 * lookup functions are shared by the whole process and asked before the built-in tables.
 */
#include "libpal/os/os_file.h"

#include <errno.h>
#include <fcntl.h>
#include <linux/fs.h>
#include <stdlib.h>
#include <strings.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <unistd.h>

#include <cstring>

#include "liblog/log2.h"
#include "libpal/memory/mem_random.h"
#include "libpal/memory/os_mem.h"
#include "libpal/os/os_path.h"
#include "libpal/string/str_path.h"
#include "libpal/string/str_safe.h"

namespace {

// Sizes the stack buffers of both probes and is the largest block size that probe_block_size can
// report.
constexpr int64_t k_probe_block = 4096;

// Handles are the descriptor plus one, because 0 is a valid descriptor while a zero handle means
// failure: descriptor 0 becomes 1, 3 becomes 4, and -1 becomes 0. Handles of the virtual devices
// do not follow this mapping and must not be passed here.
int fd_of(uintptr_t h) { return (int)h - 1; }
uintptr_t handle_of(int fd) { return fd < 0 ? 0 : (uintptr_t)fd + 1; }

}  // namespace

// ---- shared record helpers

void os_file_stat_fill(const struct stat *st, os_file_stat_rec *rec)
{
    // Clears padding and any field not set below, so the record holds no leftover bytes of the
    // caller's memory.
    memset(rec, 0, sizeof *rec);
    // Devices, pipes and sockets are all reported as plain files here. The link type can come up
    // only when the status was taken without following links, which fstat on an ordinary open file
    // does not do.
    rec->type = S_ISDIR(st->st_mode) ? OS_FILE_T_DIR : S_ISLNK(st->st_mode) ? OS_FILE_T_LINK : OS_FILE_T_FILE;
    rec->mode = st->st_mode;
    rec->uid = st->st_uid;
    rec->gid = st->st_gid;
    rec->size = (uint64_t)st->st_size;
    rec->dev = st->st_dev;
    rec->ino = st->st_ino;
    rec->nlink = st->st_nlink;
    rec->atime_sec = st->st_atim.tv_sec;
    rec->atime_nsec = st->st_atim.tv_nsec;
    rec->mtime_sec = st->st_mtim.tv_sec;
    rec->mtime_nsec = st->st_mtim.tv_nsec;
    rec->ctime_sec = st->st_ctim.tv_sec;
    rec->ctime_nsec = st->st_ctim.tv_nsec;
}

void os_file_times_to_timespec(const os_file_times *rec, struct timespec ts[2])
{
    ts[0].tv_sec = rec->atime_sec;
    // UTIME_OMIT makes the system ignore the seconds and leave that time as it is, so an unset
    // time needs no valid value in the record.
    ts[0].tv_nsec = (rec->set & OS_TIMES_ATIME) ? rec->atime_nsec : UTIME_OMIT;
    ts[1].tv_sec = rec->mtime_sec;
    ts[1].tv_nsec = (rec->set & OS_TIMES_MTIME) ? rec->mtime_nsec : UTIME_OMIT;
}

// ---- flags

static int sys_flags_of(uint32_t flags)
{
    // Non-blocking mode keeps the open of a FIFO for reading from waiting for a writer;
    // close-on-exec keeps the descriptor out of programs started later.
    int f = O_NONBLOCK | O_CLOEXEC;
    // The first access flag found wins. On Linux O_RDONLY is 0, so flags without any access bit
    // also open for reading.
    if (flags & OS_FILE_RDONLY)
        f |= O_RDONLY;
    else if (flags & OS_FILE_WRONLY)
        f |= O_WRONLY;
    else if (flags & OS_FILE_RDWR)
        f |= O_RDWR;
    if (flags & OS_FILE_CREATE)
        f |= O_CREAT;
    if (flags & OS_FILE_APPEND)
        f |= O_APPEND;
    if (flags & OS_FILE_TRUNC)
        f |= O_TRUNC;
    return f;
}

// Translates an access mask and a create disposition into the portable flags. Create-new cannot be
// expressed in them and looks the same as open-always here; local_open_ex adds the exclusive part
// itself.
static uint32_t flags_of_access(uint32_t access, uint32_t disposition)
{
    bool rd = access & OS_ACCESS_READ, wr = access & OS_ACCESS_WRITE, ex = access & OS_ACCESS_EXECUTE;
    uint32_t flags = 0;
    // Execute counts as reading only when write is absent: execute alone gives read-only, write
    // with execute gives write-only.
    if (rd && wr)
        flags = OS_FILE_RDWR;
    else if (rd || (ex && !wr))
        flags = OS_FILE_RDONLY;
    else if (wr)
        flags = OS_FILE_WRONLY;
    switch (disposition) {
    case OS_CREATE_NEW:
    case OS_OPEN_ALWAYS: flags |= OS_FILE_CREATE; break;
    case OS_CREATE_ALWAYS: flags |= OS_FILE_CREATE | OS_FILE_TRUNC; break;
    case OS_TRUNCATE_EXISTING: flags |= OS_FILE_TRUNC; break;
    // Other dispositions, such as opening an existing file, add nothing, so a missing file makes
    // the open fail.
    default: break;
    }
    return flags;
}

// Parses a text such as "rw,direct" into flags, here OS_FILE_RDWR | OS_FILE_DIRECT. Words are
// split at comma, dot or minus and compared without regard to case. When several access words
// occur the last one wins, and without one the result carries no access bit.
uint32_t os_sflag2pf(const char *text)
{
    if (!text)
        return 0;
    char buf[PATH_BUF_SIZE];
    // strtok_r writes into the text it splits, so it works on a copy.
    str_safecopy_trunc(buf, sizeof buf, text);
    uint32_t access = 0, extra = 0;
    char *save = nullptr;
    for (char *w = strtok_r(buf, ",.-", &save); w; w = strtok_r(nullptr, ",.-", &save)) {
        if (strcasecmp(w, "rw") == 0)
            access = OS_FILE_RDWR;
        else if (strcasecmp(w, "readonly") == 0)
            access = OS_FILE_RDONLY;
        else if (strcasecmp(w, "direct") == 0)
            extra |= OS_FILE_DIRECT;
        else if (strcasecmp(w, "vss") == 0)
            extra |= OS_FILE_VSS;
        else if (strcasecmp(w, "sync") != 0)
            LOGD("pal", "flags=[%s] not support\n", w);
    }
    return access | extra;
}

// ---- the local device

// Opens with system flags; when creation was asked and failed for a reason
// other than permissions, the missing parent directories are made once.
static uintptr_t local_open_sys(const char *path, int sf, mode_t mode)
{
    if (!LOG2_ASSERT("pal", path))
        return 0;
    // Added here as well because flags from local_open_raw come straight from the caller.
    sf |= O_CLOEXEC;
    int fd = open(path, sf, mode);
    // The retry is limited to opens that may create. EEXIST is left out because it is the answer
    // an exclusive create is meant to give, and making directories cannot change it.
    if (fd < 0 && (sf & O_CREAT) && errno != EPERM && errno != EACCES && errno != EEXIST) {
        // Making the directories may overwrite errno; if it fails, the caller gets the reason of
        // the first open back.
        int e = errno;
        if (os_mkdir_parent(path) == 0)
            fd = open(path, sf, mode);
        else
            errno = e;
    }
    return handle_of(fd);
}

// Files are created with mode 0644, further reduced by the process umask; the mode is 0 when no
// creation was asked, since the system then ignores it.
uintptr_t os_local_file_init(const char *path, uint32_t flags)
{
    return local_open_sys(path, sys_flags_of(flags), (flags & OS_FILE_CREATE) ? 0644 : 0);
}

// Create-new is checked atomically by the system (O_EXCL gives EEXIST).
static uintptr_t local_open_ex(const char *path, uint32_t access, uint32_t reserved, uint32_t disposition)
{
    (void)reserved;
    uint32_t flags = flags_of_access(access, disposition);
    // The exclusive bit is added after translation, as the portable flags have no counterpart for
    // it.
    int sf = sys_flags_of(flags) | (disposition == OS_CREATE_NEW ? O_EXCL : 0);
    return local_open_sys(path, sf, (flags & OS_FILE_CREATE) ? 0644 : 0);
}

// Takes system flags unchanged, so unlike the other two opens it does not add O_NONBLOCK.
static uintptr_t local_open_raw(const char *path, int sys_flags, uint32_t mode)
{
    return local_open_sys(path, sys_flags, (mode_t)mode);
}

static bool local_close(uintptr_t h)
{
    return close(fd_of(h)) == 0;
}

// One system call with no retry: a short count, or -1 with EINTR, reaches the caller. The same
// holds for the write, positional and vectored variants below.
static int64_t local_read(uintptr_t h, void *buf, uint64_t len)
{
    if (!LOG2_ASSERT("pal", h && buf))
        return -1;
    return read(fd_of(h), buf, len);
}

static int64_t local_write(uintptr_t h, const void *buf, uint64_t len)
{
    if (!LOG2_ASSERT("pal", h && buf))
        return -1;
    return write(fd_of(h), buf, len);
}

// Reads at the given offset without using or moving the shared one, so callers need no seek
// beforehand.
static int64_t local_pread(uintptr_t h, void *buf, uint64_t len, int64_t off)
{
    if (!LOG2_ASSERT("pal", h && buf))
        return -1;
    return pread(fd_of(h), buf, len, off);
}

static int64_t local_pwrite(uintptr_t h, const void *buf, uint64_t len, int64_t off)
{
    if (!LOG2_ASSERT("pal", h && buf))
        return -1;
    return pwrite(fd_of(h), buf, len, off);
}

// An empty list is refused with -1 and not treated as a transfer of 0 bytes.
static int64_t local_readv(uintptr_t h, const struct iovec *list, int32_t count)
{
    if (!LOG2_ASSERT("pal", h && list && count))
        return -1;
    return readv(fd_of(h), list, count);
}

static int64_t local_writev(uintptr_t h, const struct iovec *list, int32_t count)
{
    if (!LOG2_ASSERT("pal", h && list && count))
        return -1;
    return writev(fd_of(h), list, count);
}

// The system's positional vectored calls leave the shared offset alone, so
// no temporary seek is needed and a concurrent reader of the offset sees no change.
int64_t os_local_file_preadv(uintptr_t file, const struct iovec *list, int32_t size, int64_t off)
{
    if (!LOG2_ASSERT("pal", file && list && size))
        return -1;
    return preadv(fd_of(file), list, size, off);
}

int64_t os_local_file_pwritv(uintptr_t file, const struct iovec *list, int32_t size, int64_t off)
{
    if (!LOG2_ASSERT("pal", file && list && size))
        return -1;
    return pwritev(fd_of(file), list, size, off);
}

static bool local_sync(uintptr_t h)
{
    return fsync(fd_of(h)) == 0;
}

static bool local_truncate(uintptr_t h, uint64_t len)
{
    // The range is checked before the cast, as a larger value would turn into a negative length.
    return len <= (uint64_t)INT64_MAX && ftruncate(fd_of(h), (off_t)len) == 0;
}

static int64_t local_seek(uintptr_t h, int64_t off, int whence)
{
    return lseek(fd_of(h), off, whence);
}

static int64_t local_offset(uintptr_t h)
{
    // A relative seek by 0 reports the position without moving it; on a pipe or terminal it gives
    // -1.
    return lseek(fd_of(h), 0, SEEK_CUR);
}

// Readable size of a regular file that reports 0 (such as a /proc file):
// reads 4096-byte blocks from the start without moving the offset. A file
// that cannot be read (opened write-only) keeps its recorded size 0.
static int64_t probe_size(int fd)
{
    char buf[k_probe_block];
    int64_t total = 0;
    for (;;) {
        // Each read starts at the running total, so short reads are counted correctly: 4096, 4096
        // and 1808 bytes followed by 0 give 10000.
        ssize_t n = pread(fd, buf, sizeof buf, total);
        if (n < 0 && errno == EINTR)
            continue;
        // An error after some blocks also ends the count, and the bytes seen so far are returned.
        if (n <= 0)
            return total;
        total += n;
    }
}

// A failed query gives 0 and not -1, so local_info still succeeds for such a device, with size 0.
static int64_t block_device_size(int fd)
{
    int sector = 0;
    if (ioctl(fd, BLKSSZGET, &sector) != 0) {
        LOGW("pal", "DKIOCGETBLOCKSIZE error\n");
        return 0;
    }
    uint64_t bytes = 0;
    // This request already answers in bytes, so nothing is multiplied by the sector size.
    if (ioctl(fd, BLKGETSIZE64, &bytes) != 0) {
        LOGW("pal", "DKIOCGETBLOCKCOUNT error\n");
        return 0;
    }
    return (int64_t)bytes;
}

// Size from the file's status; only regular files are probed by reading, so
// a FIFO, a terminal or a character device is never read to its end.
static int64_t size_from_stat(int fd)
{
    struct stat st;
    if (fstat(fd, &st) != 0) {
        LOG2_AT(LOG2_ERR | LOG_ERRNO, "pal", "fstat error: ");
        return -1;
    }
    if (S_ISBLK(st.st_mode))
        return block_device_size(fd);
    // Files under /proc typically report size 0 although they have content, so a zero is confirmed
    // by reading. A truly empty file costs one read that returns 0.
    if (S_ISREG(st.st_mode) && st.st_size == 0)
        return probe_size(fd);
    return st.st_size;
}

// Finds the size by seeking to the end and restoring the position, which also works for block
// devices. When the descriptor cannot seek, or the end is 0, size_from_stat decides.
static int64_t local_size(uintptr_t h)
{
    int fd = fd_of(h);
    off_t saved = lseek(fd, 0, SEEK_CUR);
    // If the current position cannot be read, the end is not sought either, because there would be
    // nothing to restore.
    off_t end = saved < 0 ? -1 : lseek(fd, 0, SEEK_END);
    if (saved >= 0)
        lseek(fd, saved, SEEK_SET);
    if (end != 0 && end != -1)
        return end;
    return size_from_stat(fd);
}

// The first of 512 ... 4096 bytes that a read from the start delivers in full.
static uint32_t probe_block_size(int fd)
{
    char buf[k_probe_block];
    // A file of 700 bytes answers at 512. One of 300 bytes fills none of the four sizes and gets
    // the default of 512, as does a descriptor that cannot be read.
    for (uint32_t bs = 512; bs <= k_probe_block; bs *= 2)
        if (pread(fd, buf, bs, 0) == (ssize_t)bs)
            return bs;
    return 512;
}

// Fills everything in the record but the path, which os_file_ioctl adds since a descriptor does
// not know the name it was opened by.
static bool local_info(int fd, os_file_info_rec *info)
{
    struct stat st;
    if (fstat(fd, &st) != 0) {
        LOG2_AT(LOG2_ERR | LOG_ERRNO, "pal", "fstat error: ");
        return false;
    }
    memset(info, 0, sizeof *info);
    info->type = S_ISDIR(st.st_mode) ? OS_FILE_T_DIR : S_ISBLK(st.st_mode) ? OS_FILE_T_BLOCK : OS_FILE_T_FILE;
    // The block probe reads data, so it is kept to regular files and block devices; reading a pipe
    // or terminal could consume input or block.
    bool seekable = S_ISREG(st.st_mode) || S_ISBLK(st.st_mode);
    info->block_size = seekable ? probe_block_size(fd) : 512;
    // A directory takes its size from the status, because seeking to its end gives a value that
    // depends on the file system.
    int64_t size = S_ISDIR(st.st_mode) ? st.st_size : local_size(handle_of(fd));
    if (size == -1) {
        LOGD("pal", "info->size == -1 get failed\n");
        return false;
    }
    info->size = (uint64_t)size;
    off_t off = lseek(fd, 0, SEEK_CUR);
    // Descriptors without a position report offset 0, so this alone does not fail the request.
    info->offset = off < 0 ? 0 : (uint64_t)off;
    return true;
}

// Classifies the last system error for the caller's retry logic.
static uint32_t error_class(int e)
{
    // 0 means no error, 1 an input/output error, 2 a device or medium that is gone, and 3 anything
    // else.
    switch (e) {
    case 0: return 0;
    case EIO: return 1;
    case ENODEV:
    case ENXIO:
    case ENOMEDIUM: return 2;
    default: return 3;
    }
}

// Sets the access and modification times of the open file; times not marked in the set field stay
// unchanged on both routes.
static bool local_set_times(int fd, const os_file_times *t)
{
    struct timespec ts[2];
    os_file_times_to_timespec(t, ts);
    if (futimens(fd, ts) == 0)
        return true;
    // Microsecond fallback; an absent time keeps its current value.
    struct stat st;
    // The older call has no way to leave a time out, so the current values are read and written
    // back for the unset ones.
    if (fstat(fd, &st) != 0)
        return false;
    struct timeval tv[2];
    tv[0].tv_sec = (t->set & OS_TIMES_ATIME) ? t->atime_sec : st.st_atim.tv_sec;
    // Division drops the part below a microsecond: 123456789 ns becomes 123456.
    tv[0].tv_usec = ((t->set & OS_TIMES_ATIME) ? t->atime_nsec : st.st_atim.tv_nsec) / 1000;
    tv[1].tv_sec = (t->set & OS_TIMES_MTIME) ? t->mtime_sec : st.st_mtim.tv_sec;
    tv[1].tv_usec = ((t->set & OS_TIMES_MTIME) ? t->mtime_nsec : st.st_mtim.tv_nsec) / 1000;
    return futimes(fd, tv) == 0;
}

// Open-file-description locks: owned by this open file, not by the process,
// so closing another descriptor of the same file does not drop them.
static bool local_lock(int fd, const os_file_lock_rec *l)
{
    struct flock fl;
    // Open-file-description locks require l_pid to be 0, or fcntl refuses them with EINVAL;
    // clearing the structure takes care of that.
    memset(&fl, 0, sizeof fl);
    // The low four bits choose the lock kind and the no-wait flag is tested separately. Any kind
    // other than shared or release becomes an exclusive lock.
    uint32_t kind = l->kind & 0x0f;
    fl.l_type = kind == OS_LOCK_SHARED ? F_RDLCK : kind == OS_LOCK_RELEASE ? F_UNLCK : F_WRLCK;
    fl.l_whence = SEEK_SET;
    fl.l_start = (off_t)l->start;
    // A length of 0 locks from the start to the end of the file, however far it grows later.
    fl.l_len = (off_t)l->length;
    // Releasing never has to wait, so it uses the immediate command even without the no-wait flag.
    int cmd = (l->kind & OS_LOCK_NOWAIT) || kind == OS_LOCK_RELEASE ? F_OFD_SETLK : F_OFD_SETLKW;
    int r;
    do {
        r = fcntl(fd, cmd, &fl);
    } while (r != 0 && errno == EINTR);
    return r == 0;
}

// Checks an ioctl record before it is used as type T. A larger record is accepted, a missing or
// shorter one gives null with errno EINVAL, so each case below can test the pointer and stop.
template <typename T>
static T *rec_as(void *rec, uint32_t size)
{
    if (!LOG2_ASSERT("pal", rec != nullptr && size >= sizeof(T))) {
        errno = EINVAL;
        return nullptr;
    }
    return static_cast<T *>(rec);
}

static bool local_stat(int fd, os_file_stat_rec *rec)
{
    struct stat st;
    if (fstat(fd, &st) != 0) {
        LOG2_AT(LOG2_ERR | LOG_ERRNO, "pal", "fstat error: ");
        return false;
    }
    os_file_stat_fill(&st, rec);
    return true;
}

static bool local_ioctl(uintptr_t h, uint32_t code, void *rec, uint32_t size)
{
    int fd = fd_of(h);
    // Saved before anything else runs, because the checks and system calls below may change errno.
    // An error-class request therefore has to follow the failed operation directly.
    int last = errno;
    switch (code) {
    case OS_FILE_IOC_INFO: {
        auto *r = rec_as<os_file_info_rec>(rec, size);
        return r && local_info(fd, r);
    }
    case OS_FILE_IOC_ERRCLASS: {
        auto *r = rec_as<uint32_t>(rec, size);
        // The comma expression stores the class and yields true, since class 0 must not look like
        // a failed request.
        return r && (*r = error_class(last), true);
    }
    case OS_FILE_IOC_STAT: {
        auto *r = rec_as<os_file_stat_rec>(rec, size);
        return r && local_stat(fd, r);
    }
    case OS_FILE_IOC_TIMES: {
        auto *r = rec_as<os_file_times>(rec, size);
        return r && local_set_times(fd, r);
    }
    case OS_FILE_IOC_LOCK: {
        auto *r = rec_as<os_file_lock_rec>(rec, size);
        return r && local_lock(fd, r);
    }
    // Time-outs are accepted without effect on local files, so callers can set them on any device
    // without a special case.
    case OS_FILE_IOC_RTIMEOUT:
    case OS_FILE_IOC_WTIMEOUT: return true;
    case OS_FILE_IOC_CHMOD: {
        auto *r = rec_as<uint32_t>(rec, size);
        return r && fchmod(fd, (mode_t)*r) == 0;
    }
    case OS_FILE_IOC_CHOWN: {
        // Owner and group travel as two 32-bit numbers in that order, matching the array built by
        // os_file_chown.
        auto *r = rec_as<uint32_t[2]>(rec, size);
        return r && fchown(fd, (uid_t)(*r)[0], (gid_t)(*r)[1]) == 0;
    }
    // Unknown codes fail with EPERM, the same answer that virt_ioctl gives.
    default: errno = EPERM; return false;
    }
}

// The only table here with exclusive, raw and vectored operations. Slots left out of the other
// tables are null, and the wrappers below test for that before calling.
const os_file_ops os_local_file_ops = {
    .name = "file",
    .open = os_local_file_init,
    .open_ex = local_open_ex,
    .open_raw = local_open_raw,
    .exit = local_close,
    .read = local_read,
    .writ = local_write,
    .pread = local_pread,
    .pwrit = local_pwrite,
    .readv = local_readv,
    .writv = local_writev,
    .preadv = os_local_file_preadv,
    .pwritv = os_local_file_pwritv,
    .sync = local_sync,
    .truncate = local_truncate,
    .seek = local_seek,
    .offset = local_offset,
    .size = local_size,
    .ioctl = local_ioctl,
};

// ---- virtual devices

static bool virt_true(uintptr_t) { return true; }
// Virtual devices have no length or position: truncation succeeds without doing anything, and
// seek, offset and size all answer 0.
static bool virt_truncate(uintptr_t, uint64_t) { return true; }
static int64_t virt_seek(uintptr_t, int64_t, int) { return 0; }
static int64_t virt_zero(uintptr_t) { return 0; }

static bool virt_ioctl(uintptr_t, uint32_t code, void *rec, uint32_t size)
{
    if (code == OS_FILE_IOC_INFO) {
        auto *r = rec_as<os_file_info_rec>(rec, size);
        if (!r)
            return false;
        // The path stays empty here and is filled in by os_file_ioctl, as for local files.
        memset(r, 0, sizeof *r);
        r->type = OS_FILE_T_DEVICE;
        r->block_size = 512;
        return true;
    }
    if (code == OS_FILE_IOC_ERRCLASS) {
        auto *r = rec_as<uint32_t>(rec, size);
        // A virtual device keeps no error state, so its class is 0 regardless of errno.
        return r && (*r = 0, true);
    }
    if (code == OS_FILE_IOC_RTIMEOUT || code == OS_FILE_IOC_WTIMEOUT)
        return true;
    // Status, times, locks, mode and owner have no meaning for a virtual device and end here.
    errno = EPERM;
    return false;
}

// Any value but 0 would do, since file_new takes 0 as a failed open and the virtual operations
// just test that the handle is set.
static uintptr_t virt_open(const char *, uint32_t) { return 1; }
static uintptr_t stdout_open(const char *, uint32_t) { return 2; }

// A virtual read or write: checks the handle and buffer, 0 for length 0.
#define VIRT_CHECK(expr, len)                                                                        \
    do {                                                                                            \
        if (!LOG2_ASSERT("pal", expr))                                                              \
            return -1;                                                                              \
        if ((len) == 0)                                                                             \
            return 0;                                                                               \
    } while (0)

// Writes the whole buffer to a standard descriptor (it may be non-blocking
// or a pipe that takes part of it).
static int64_t std_write(int fd, const void *data, uint64_t len)
{
    const char *p = static_cast<const char *>(data);
    uint64_t done = 0;
    while (done < len) {
        ssize_t n = write(fd, p + done, len - done);
        if (n < 0 && errno == EINTR)
            continue;
        // If part was written before the error, that count is returned and the error is dropped:
        // 60 of 100 bytes followed by EAGAIN gives 60, while EAGAIN at once gives -1.
        if (n <= 0)
            return done ? (int64_t)done : -1;
        done += (uint64_t)n;
    }
    return (int64_t)done;
}

static int64_t stdout_write(uintptr_t file, const void *data, uint64_t len)
{
    // The macro may return from this function. The pointer test comes first, so a null buffer
    // fails even when the length is 0.
    VIRT_CHECK(file && data, len);
    return std_write(1, data, len);
}

static bool stdout_sync(uintptr_t) { return fsync(1) == 0; }

static int64_t stdin_read(uintptr_t file, void *data, uint64_t len)
{
    VIRT_CHECK(file && data, len);
    ssize_t n;
    do {
        // Returns what one read delivers, which may be less than asked; 0 means end of input for a
        // non-zero length.
        n = read(0, data, len);
    } while (n < 0 && errno == EINTR);
    return n;
}

static int64_t null_write(uintptr_t file, const void *data, uint64_t len)
{
    VIRT_CHECK(file && data, len);
    // Reports the full length as written, so callers that loop until all is taken finish at once.
    return (int64_t)len;
}

static int64_t null_pwrite(uintptr_t h, const void *data, uint64_t len, int64_t)
{
    // The offset is ignored because a device without content has no positions; the zero and random
    // variants do the same.
    return null_write(h, data, len);
}

static int64_t zero_read(uintptr_t file, void *data, uint64_t len)
{
    VIRT_CHECK(file && data, len);
    memset(data, 0, len);
    return (int64_t)len;
}

static int64_t zero_pread(uintptr_t h, void *data, uint64_t len, int64_t)
{
    return zero_read(h, data, len);
}

static int64_t random_read(uintptr_t file, void *buf, uint64_t len)
{
    VIRT_CHECK(file && buf, len);
    for (uint64_t done = 0; done < len;) {
        // memory_random gets a 32-bit count, so large requests are cut into pieces of at most 1
        // GiB: 2.5 GiB takes three calls. The cast is exact because the value is below the limit.
        uint32_t n = len - done > 0x40000000u ? 0x40000000u : (uint32_t)(len - done);
        memory_random(static_cast<char *>(buf) + done, n);
        done += n;
    }
    return (int64_t)len;
}

static int64_t random_pread(uintptr_t h, void *buf, uint64_t len, int64_t)
{
    return random_read(h, buf, len);
}

// Slots shared by every virtual device: sync, truncate, seek, offset, size, ioctl.
#define VIRT_TAIL                                                                                           \
    .sync = virt_true, .truncate = virt_truncate, .seek = virt_seek, .offset = virt_zero, .size = virt_zero, \
    .ioctl = virt_ioctl

// Lists its slots in full instead of using VIRT_TAIL, because its sync differs and a slot cannot
// be initialised twice. There is no read slot, so reading fails in the wrapper.
const os_file_ops os_stdout_ops = {.name = "stdout", .open = stdout_open, .exit = virt_true, .writ = stdout_write,
                                   .sync = stdout_sync, .truncate = virt_truncate, .seek = virt_seek,
                                   .offset = virt_zero, .size = virt_zero, .ioctl = virt_ioctl};
const os_file_ops os_stdin_ops = {.name = "stdin", .open = virt_open, .exit = virt_true, .read = stdin_read,
                                  VIRT_TAIL};
const os_file_ops os_null_ops = {.name = "null", .open = virt_open, .exit = virt_true, .writ = null_write,
                                 .pwrit = null_pwrite, VIRT_TAIL};
const os_file_ops os_zero_ops = {.name = "zero", .open = virt_open, .exit = virt_true, .read = zero_read,
                                 .pread = zero_pread, VIRT_TAIL};
const os_file_ops os_random_ops = {.name = "random", .open = virt_open, .exit = virt_true, .read = random_read,
                                   .pread = random_pread, VIRT_TAIL};

// ---- device resolution

static constexpr const os_file_ops *k_builtin[] = {&os_local_file_ops, &os_stdout_ops, &os_stdin_ops,
                                                   &os_null_ops, &os_zero_ops, &os_random_ops};
static constexpr int k_max_lookups = 4;
static os_file_lookup g_lookups[k_max_lookups];
static int g_lookup_count;

// Adds a lookup to the end of the list; earlier ones are asked first. The fifth registration is
// refused with -1.
int32_t os_file_register_device(os_file_lookup lookup)
{
    if (!LOG2_ASSERT("pal", lookup != nullptr) || g_lookup_count >= k_max_lookups)
        return -1;
    g_lookups[g_lookup_count++] = lookup;
    return 0;
}

// Normalised path for device resolution; the Windows name of physical memory
// becomes "/dev/pmem".
static bool resolve_path(const char *path, char *out, uint32_t size)
{
    if (path && strcasecmp(path, "\\\\.\\PhysicalMemory") == 0)
        path = "/dev/pmem";
    return path_normalize_copy(path, out, size) == 0;
}

static const os_file_ops *device_of_norm(const char *p)
{
    // Registered lookups see every path before the built-in names, so they can take over such a
    // name as well as add new ones.
    for (int i = 0; i < g_lookup_count; i++)
        if (const os_file_ops *ops = g_lookups[i](p))
            return ops;
    // The part after "/dev/" must match a table name exactly: "/dev/zero" picks os_zero_ops
    // without opening the system's device. Other names, such as disks, fall through to the local
    // table.
    if (strncmp(p, "/dev/", 5) == 0)
        for (const os_file_ops *ops : k_builtin)
            if (strcmp(p + 5, ops->name) == 0)
                return ops;
    return &os_local_file_ops;
}

const os_file_ops *os_file_device(const char *path)
{
    char p[PATH_BUF_SIZE];
    // A path that cannot be normalised is treated as local, so the answer is a table in every
    // case; the open functions return null for it instead.
    return resolve_path(path, p, sizeof p) ? device_of_norm(p) : &os_local_file_ops;
}

// ---- the handle

static os_file *file_new(const char *path, const os_file_ops *ops, uintptr_t handle)
{
    if (!handle)
        return nullptr;
    os_file *f = static_cast<os_file *>(os_zmalloc(sizeof(os_file)));
    char *copy = os_strdup(path);
    if (!f || !copy) {
        if (ops->exit)
            ops->exit(handle);
        os_free(f);
        os_free(copy);
        return nullptr;
    }
    f->handle = handle;
    f->ops = ops;
    // Keeps the path as the caller wrote it and not the normalised form; this is the name
    // os_file_info reports and a delete on close uses.
    f->path = copy;
    return f;
}

// The device gets the normalised path p, while file_new stores the original one.
os_file *os_file_open(const char *path, uint32_t flags)
{
    char p[PATH_BUF_SIZE];
    if (!LOG2_ASSERT("pal", path != nullptr) || !resolve_path(path, p, sizeof p))
        return nullptr;
    const os_file_ops *ops = device_of_norm(p);
    if (!LOG2_ASSERT("pal", ops->open))
        return nullptr;
    return file_new(path, ops, ops->open(p, flags));
}

os_file *os_file_open_ex(const char *path, uint32_t access, uint32_t reserved, uint32_t disposition)
{
    char p[PATH_BUF_SIZE];
    if (!LOG2_ASSERT("pal", path != nullptr) || !resolve_path(path, p, sizeof p))
        return nullptr;
    const os_file_ops *ops = device_of_norm(p);
    // Devices without their own open_ex get the translated flags instead, which do not tell
    // create-new from open-always.
    if (ops->open_ex)
        return file_new(path, ops, ops->open_ex(p, access, reserved, disposition));
    if (!LOG2_ASSERT("pal", ops->open))
        return nullptr;
    return file_new(path, ops, ops->open(p, flags_of_access(access, disposition)));
}

os_file *os_file_open_raw(const char *path, int sys_flags, uint32_t mode)
{
    char p[PATH_BUF_SIZE];
    if (!LOG2_ASSERT("pal", path != nullptr) || !resolve_path(path, p, sizeof p))
        return nullptr;
    const os_file_ops *ops = device_of_norm(p);
    // System flags cannot be translated for other devices, so a table without open_raw makes the
    // call fail; of the tables here only the local one has it.
    if (!LOG2_ASSERT("pal", ops->open_raw))
        return nullptr;
    return file_new(path, ops, ops->open_raw(p, sys_flags, mode));
}

// Frees the os_file whatever the device answers, so the pointer is invalid afterwards even when
// false comes back. The result tells only whether the device closed; a failed delete is not
// reported.
bool os_file_close(os_file *f)
{
    if (!LOG2_ASSERT("pal", f != nullptr))
        return false;
    bool ok = false;
    os_file *ctx = f;
    if (LOG2_ASSERT("pal", ctx->ops->exit))
        ok = ctx->ops->exit(f->handle);
    // The removal comes after the handle is closed and before the path is freed, since it needs
    // that string.
    if (f->delete_on_close)
        os_unlink(f->path);
    os_free(f->path);
    os_free(f);
    return ok;
}

static bool file_ok(const os_file *ctx)
{
    return LOG2_ASSERT("pal", ctx != nullptr);
}

int64_t os_file_read(os_file *ctx, void *buf, uint64_t len)
{
    // The null test must come first, as the slot is reached through ctx. The read and write
    // wrappers that follow keep this order.
    if (!file_ok(ctx) || !LOG2_ASSERT("pal", ctx->ops->read))
        return -1;
    return ctx->ops->read(ctx->handle, buf, len);
}

int64_t os_file_write(os_file *ctx, const void *buf, uint64_t len)
{
    if (!file_ok(ctx) || !LOG2_ASSERT("pal", ctx->ops->writ))
        return -1;
    return ctx->ops->writ(ctx->handle, buf, len);
}

int64_t os_file_pread(os_file *ctx, void *buf, uint64_t len, int64_t off)
{
    if (!file_ok(ctx) || !LOG2_ASSERT("pal", ctx->ops->pread))
        return -1;
    return ctx->ops->pread(ctx->handle, buf, len, off);
}

int64_t os_file_pwrit(os_file *ctx, const void *buf, uint64_t len, int64_t off)
{
    if (!file_ok(ctx) || !LOG2_ASSERT("pal", ctx->ops->pwrit))
        return -1;
    return ctx->ops->pwrit(ctx->handle, buf, len, off);
}

int64_t os_file_readv(os_file *ctx, const struct iovec *list, int32_t count)
{
    if (!file_ok(ctx) || !LOG2_ASSERT("pal", ctx->ops->readv))
        return -1;
    return ctx->ops->readv(ctx->handle, list, count);
}

int64_t os_file_writv(os_file *ctx, const struct iovec *list, int32_t count)
{
    if (!file_ok(ctx) || !LOG2_ASSERT("pal", ctx->ops->writv))
        return -1;
    return ctx->ops->writv(ctx->handle, list, count);
}

int64_t os_file_preadv(os_file *ctx, const struct iovec *list, int32_t count, int64_t off)
{
    if (!file_ok(ctx) || !LOG2_ASSERT("pal", ctx->ops->preadv))
        return -1;
    return ctx->ops->preadv(ctx->handle, list, count, off);
}

int64_t os_file_pwritv(os_file *ctx, const struct iovec *list, int32_t count, int64_t off)
{
    if (!file_ok(ctx) || !LOG2_ASSERT("pal", ctx->ops->pwritv))
        return -1;
    return ctx->ops->pwritv(ctx->handle, list, count, off);
}

bool os_file_fsync(os_file *ctx)
{
    return file_ok(ctx) && LOG2_ASSERT("pal", ctx->ops->sync) && ctx->ops->sync(ctx->handle);
}

bool os_file_ftruncate(os_file *ctx, uint64_t len)
{
    return file_ok(ctx) && LOG2_ASSERT("pal", ctx->ops->truncate) && ctx->ops->truncate(ctx->handle, len);
}

int64_t os_file_seek(os_file *ctx, int64_t off, int whence)
{
    // The device decides what the result means: local files give the new position or -1, virtual
    // ones 0.
    if (!file_ok(ctx) || !LOG2_ASSERT("pal", ctx->ops->seek))
        return -1;
    return ctx->ops->seek(ctx->handle, off, whence);
}

int64_t os_file_offset(os_file *ctx)
{
    if (!file_ok(ctx) || !LOG2_ASSERT("pal", ctx->ops->offset))
        return -1;
    return ctx->ops->offset(ctx->handle);
}

int64_t os_file_size(os_file *ctx)
{
    if (!file_ok(ctx) || !LOG2_ASSERT("pal", ctx->ops->size))
        return -1;
    return ctx->ops->size(ctx->handle);
}

bool os_file_ioctl(os_file *ctx, uint32_t code, void *rec, uint32_t rec_size)
{
    // A null file gives false here without going through file_ok; the record itself is checked by
    // the device.
    if (!ctx || !LOG2_ASSERT("pal", ctx->ops->ioctl))
        return false;
    if (!ctx->ops->ioctl(ctx->handle, code, rec, rec_size))
        return false;
    // Done after success only, when the device has already verified that the record is present and
    // large enough.
    if (code == OS_FILE_IOC_INFO)
        str_safecopy_trunc(static_cast<os_file_info_rec *>(rec)->path, sizeof(os_file_info_rec::path), ctx->path);
    return true;
}

bool os_file_stat(os_file *f, os_file_stat_rec *rec)
{
    return os_file_ioctl(f, OS_FILE_IOC_STAT, rec, sizeof *rec);
}

bool os_file_set_times(os_file *f, const os_file_times *rec)
{
    // The ioctl slot takes a writable record for all codes; the cast is fine for the local device
    // because local_set_times only reads it.
    return os_file_ioctl(f, OS_FILE_IOC_TIMES, const_cast<os_file_times *>(rec), sizeof *rec);
}

bool os_file_lock(os_file *f, uint32_t kind, uint64_t start, uint64_t length)
{
    // The order of the initialisers must match the fields of os_file_lock_rec, which local_lock
    // reads as kind, start and length.
    os_file_lock_rec rec{kind, start, length};
    return os_file_ioctl(f, OS_FILE_IOC_LOCK, &rec, sizeof rec);
}

bool os_file_chmod(os_file *f, uint32_t mode)
{
    return os_file_ioctl(f, OS_FILE_IOC_CHMOD, &mode, sizeof mode);
}

bool os_file_chown(os_file *f, uint32_t uid, uint32_t gid)
{
    uint32_t ids[2] = {uid, gid};
    return os_file_ioctl(f, OS_FILE_IOC_CHOWN, ids, sizeof ids);
}

bool os_file_info(const char *path, os_file_info_rec *rec)
{
    // Information needs an open handle, so a file that may not be read gives false even if its
    // status would be available.
    os_file *f = os_file_open(path, OS_FILE_RDONLY);
    if (!f)
        return false;
    bool ok = os_file_ioctl(f, OS_FILE_IOC_INFO, rec, sizeof *rec);
    os_file_close(f);
    return ok;
}

// Keeps the time-out between 1 and 600 seconds by adjusting it with a warning instead of failing:
// 250 ms becomes 1000, 700000 becomes 600000. The boolean picks which of the two time-outs is set.
bool os_file_read_write_timeout(os_file *f, bool first_form, uint32_t ms)
{
    if (ms < 1000) {
        LOGW("pal", "timeout=%ds fix=%ds error: too short\n", (int)(ms / 1000), 1);
        ms = 1000;
    } else if (ms > 600000) {
        LOGW("pal", "timeout=%ds fix=%ds error: too long\n", (int)(ms / 1000), 600);
        ms = 600000;
    }
    return os_file_ioctl(f, first_form ? OS_FILE_IOC_RTIMEOUT : OS_FILE_IOC_WTIMEOUT, &ms, sizeof ms);
}

// ---- disk space

// The space is really allocated (a file grown by truncation is sparse and
// would pass on a full disk), then the file is shrunk back; a failed shrink
// is logged and still counts as success.
static int32_t reserve_and_shrink(int fd, uint64_t size)
{
    struct stat st;
    if (fstat(fd, &st) != 0)
        return -1;
    // A file already at least that large needs no further space and is left untouched.
    if ((uint64_t)st.st_size >= size)
        return 0;
    // posix_fallocate returns its error number and does not set errno, so the value is kept and
    // stored into errno after the shrink, which may change it.
    int e = posix_fallocate(fd, 0, (off_t)size);
    // Runs after a failed reservation too, because part of the space may have been added by then.
    // With 10 MB present and 100 MB asked, the file ends at 10 MB either way.
    if (ftruncate(fd, st.st_size) != 0)
        LOG2_AT(LOG2_ERR | LOG_ERRNO, "pal", "ftruncate error:");
    errno = e;
    return e == 0 ? 0 : -1;
}

int32_t os_file_save_space_check(const char *path, uint64_t size)
{
    char p[PATH_BUF_SIZE];
    // The path is only normalised and no device is looked up, so the check works directly on the
    // file system.
    if (!LOG2_ASSERT("pal", path != nullptr) || path_normalize_copy(path, p, sizeof p) != 0)
        return -1;
    // Larger sizes would become negative in the cast to off_t.
    if (size > (uint64_t)INT64_MAX)
        return -1;
    // The file must exist to reserve space in it; one created here stays behind, empty, after the
    // check.
    int fd = open(p, O_RDWR | O_CREAT | O_CLOEXEC, 0644);
    if (fd < 0)
        return -1;
    int32_t r = reserve_and_shrink(fd, size);
    close(fd);
    return r;
}
