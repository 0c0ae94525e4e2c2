// Device-independent file handles. A path is resolved to a device (the local
// file system, standard input or output, or the virtual devices null, zero and
// random) and every operation goes through that device's table of operations.
// An os_file has no lock: one thread at a time uses it. The device lookup
// table is filled at start-up. Local files are opened non-blocking and
// close-on-exec; byte-range locks are open-file-description locks, so closing
// another descriptor of the same file keeps them. Failures are logged with
// "expr[...]: assert failed" (tag "pal") unless a contract names a message.
#pragma once

#include <sys/uio.h>

#include <cstdint>

// Portable open flags.
constexpr uint32_t OS_FILE_RDONLY = 0x01;
constexpr uint32_t OS_FILE_WRONLY = 0x02;    // when RDONLY is clear
constexpr uint32_t OS_FILE_RDWR = 0x04;      // when RDONLY and WRONLY are clear
constexpr uint32_t OS_FILE_CREATE = 0x08;    // permission mode 0644
constexpr uint32_t OS_FILE_APPEND = 0x10;
constexpr uint32_t OS_FILE_TRUNC = 0x20;
constexpr uint32_t OS_FILE_DIRECT = 0x40;    // accepted, ignored by the local device
constexpr uint32_t OS_FILE_VSS = 0x10000;    // snapshot access; accepted, ignored

// Access bits and dispositions of os_file_open_ex.
constexpr uint32_t OS_ACCESS_READ = 0x80000000u;
constexpr uint32_t OS_ACCESS_WRITE = 0x40000000u;
constexpr uint32_t OS_ACCESS_EXECUTE = 0x20000000u;
constexpr uint32_t OS_CREATE_NEW = 1;
constexpr uint32_t OS_CREATE_ALWAYS = 2;
constexpr uint32_t OS_OPEN_EXISTING = 3;
constexpr uint32_t OS_OPEN_ALWAYS = 4;
constexpr uint32_t OS_TRUNCATE_EXISTING = 5;

// ioctl codes.
constexpr uint32_t OS_FILE_IOC_INFO = 0;      // os_file_info_rec
constexpr uint32_t OS_FILE_IOC_ERRCLASS = 1;  // uint32_t: 0 none, 1 I/O error, 2 no device, 3 other
constexpr uint32_t OS_FILE_IOC_STAT = 2;      // os_file_stat_rec
constexpr uint32_t OS_FILE_IOC_TIMES = 3;     // os_file_times
constexpr uint32_t OS_FILE_IOC_LOCK = 4;      // os_file_lock_rec
constexpr uint32_t OS_FILE_IOC_RTIMEOUT = 5;  // uint32_t ms
constexpr uint32_t OS_FILE_IOC_WTIMEOUT = 6;  // uint32_t ms
constexpr uint32_t OS_FILE_IOC_CHMOD = 9;     // uint32_t mode
constexpr uint32_t OS_FILE_IOC_CHOWN = 10;    // uint32_t[2] uid, gid

// File types of the records.
constexpr uint32_t OS_FILE_T_DIR = 1;
constexpr uint32_t OS_FILE_T_FILE = 2;
constexpr uint32_t OS_FILE_T_DEVICE = 3;
constexpr uint32_t OS_FILE_T_BLOCK = 5;
constexpr uint32_t OS_FILE_T_LINK = 258;

// Information record (ioctl 0).
struct os_file_info_rec {
    uint32_t type;        // OS_FILE_T_DIR, _FILE, _DEVICE or _BLOCK
    uint32_t block_size;  // 512 ... 4096
    uint64_t size;
    uint64_t offset;      // current offset
    char path[128];       // the path the file was opened with (cut to fit)
};

// Portable status record (ioctl 2): fixed-width, independent of struct stat.
struct os_file_stat_rec {
    uint32_t type;  // OS_FILE_T_DIR, OS_FILE_T_LINK or OS_FILE_T_FILE
    uint32_t mode;  // type and permission bits as the system reports them
    uint32_t uid;
    uint32_t gid;
    uint64_t size;
    uint64_t dev;
    uint64_t ino;
    uint64_t nlink;
    int64_t atime_sec;
    int64_t atime_nsec;
    int64_t mtime_sec;
    int64_t mtime_nsec;
    int64_t ctime_sec;
    int64_t ctime_nsec;
};

// Time stamps to set (ioctl 3); a time whose bit is clear in set is left unchanged.
constexpr uint32_t OS_TIMES_ATIME = 0x1;
constexpr uint32_t OS_TIMES_MTIME = 0x2;
struct os_file_times {
    uint32_t set;  // OS_TIMES_ATIME | OS_TIMES_MTIME
    int64_t atime_sec;
    int64_t atime_nsec;
    int64_t mtime_sec;
    int64_t mtime_nsec;
};

// Lock record (ioctl 4). kind: low 4 bits 1 shared, 3 release, other values
// exclusive; OS_LOCK_NOWAIT fails at once instead of waiting. Length 0 means
// to the end of the file.
constexpr uint32_t OS_LOCK_SHARED = 1;
constexpr uint32_t OS_LOCK_EXCLUSIVE = 2;
constexpr uint32_t OS_LOCK_RELEASE = 3;
constexpr uint32_t OS_LOCK_NOWAIT = 0x10;
struct os_file_lock_rec {
    uint32_t kind;
    uint64_t start;
    uint64_t length;
};

// A device's operations, in this order; an absent slot is null. The write
// slots are spelled writ/pwrit/writv/pwritv and close is exit, as the
// messages of a missing slot name them. Handles are never 0 while
// open. Lengths are bytes; results are bytes or -1.
struct os_file_ops {
    const char *name = nullptr;
    uintptr_t (*open)(const char *path, uint32_t flags) = nullptr;
    uintptr_t (*open_ex)(const char *path, uint32_t access, uint32_t reserved, uint32_t disposition) = nullptr;
    uintptr_t (*open_raw)(const char *path, int sys_flags, uint32_t mode) = nullptr;
    bool (*exit)(uintptr_t h) = nullptr;  // close
    int64_t (*read)(uintptr_t h, void *buf, uint64_t len) = nullptr;
    int64_t (*writ)(uintptr_t h, const void *buf, uint64_t len) = nullptr;
    int64_t (*pread)(uintptr_t h, void *buf, uint64_t len, int64_t off) = nullptr;
    int64_t (*pwrit)(uintptr_t h, const void *buf, uint64_t len, int64_t off) = nullptr;
    int64_t (*readv)(uintptr_t h, const struct iovec *list, int32_t count) = nullptr;
    int64_t (*writv)(uintptr_t h, const struct iovec *list, int32_t count) = nullptr;
    int64_t (*preadv)(uintptr_t h, const struct iovec *list, int32_t count, int64_t off) = nullptr;
    int64_t (*pwritv)(uintptr_t h, const struct iovec *list, int32_t count, int64_t off) = nullptr;
    bool (*sync)(uintptr_t h) = nullptr;
    bool (*truncate)(uintptr_t h, uint64_t len) = nullptr;
    int64_t (*seek)(uintptr_t h, int64_t off, int whence) = nullptr;
    int64_t (*offset)(uintptr_t h) = nullptr;
    int64_t (*size)(uintptr_t h) = nullptr;
    bool (*ioctl)(uintptr_t h, uint32_t code, void *rec, uint32_t rec_size) = nullptr;
};

// A file object, owned by whoever opened it and released by os_file_close.
struct os_file {
    uintptr_t handle;          // device handle (a local file: descriptor + 1)
    const os_file_ops *ops;    // the device's table
    char *path;                // tracked copy of the path as given
    uint32_t delete_on_close;  // not 0: the path is removed after closing
};

// Built-in device tables.
extern const os_file_ops os_local_file_ops;
extern const os_file_ops os_stdout_ops;
extern const os_file_ops os_stdin_ops;
extern const os_file_ops os_null_ops;
extern const os_file_ops os_zero_ops;
extern const os_file_ops os_random_ops;

// A device lookup receives the normalised path and returns a table or null.
typedef const os_file_ops *(*os_file_lookup)(const char *path);
// 0, or -1 when four lookups are already registered. Call at start-up only.
int32_t os_file_register_device(os_file_lookup lookup);
// The device a path resolves to (never null: the local device by default).
const os_file_ops *os_file_device(const char *path);

// Opens path on its device; null on failure. open_ex uses the device's
// open_ex slot, or converts access/disposition to portable flags.
os_file *os_file_open(const char *path, uint32_t flags);
os_file *os_file_open_ex(const char *path, uint32_t access, uint32_t reserved, uint32_t disposition);
// Opens with system open flags and mode through the device's open_raw slot.
os_file *os_file_open_raw(const char *path, int sys_flags, uint32_t mode);
// Closes and releases f (also when the close slot fails); removes the path
// when delete_on_close is set. Returns the close slot's result.
bool os_file_close(os_file *f);

// Dispatch to the device's slots; a missing slot logs "ctx->ops->..." and
// gives -1 (false for fsync, ftruncate and ioctl).
int64_t os_file_read(os_file *f, void *buf, uint64_t len);
int64_t os_file_write(os_file *f, const void *buf, uint64_t len);
int64_t os_file_pread(os_file *f, void *buf, uint64_t len, int64_t off);   // offset unchanged
int64_t os_file_pwrit(os_file *f, const void *buf, uint64_t len, int64_t off);
int64_t os_file_readv(os_file *f, const struct iovec *list, int32_t count);
int64_t os_file_writv(os_file *f, const struct iovec *list, int32_t count);
int64_t os_file_preadv(os_file *f, const struct iovec *list, int32_t count, int64_t off);
int64_t os_file_pwritv(os_file *f, const struct iovec *list, int32_t count, int64_t off);
bool os_file_fsync(os_file *f);
bool os_file_ftruncate(os_file *f, uint64_t len);
int64_t os_file_seek(os_file *f, int64_t off, int whence);
int64_t os_file_offset(os_file *f);
int64_t os_file_size(os_file *f);
// false for a null file; after a successful code 0 the path is copied into the record.
bool os_file_ioctl(os_file *f, uint32_t code, void *rec, uint32_t rec_size);

// ioctl wrappers.
bool os_file_stat(os_file *f, os_file_stat_rec *rec);
bool os_file_set_times(os_file *f, const os_file_times *rec);
bool os_file_lock(os_file *f, uint32_t kind, uint64_t start, uint64_t length);
bool os_file_chmod(os_file *f, uint32_t mode);
bool os_file_chown(os_file *f, uint32_t uid, uint32_t gid);
// Opens path read-only, asks ioctl 0, closes.
bool os_file_info(const char *path, os_file_info_rec *rec);
// Clamps ms to 1000 ... 600000 (a warning names the correction), then ioctl
// 5 (first_form) or 6 with the clamped value.
bool os_file_read_write_timeout(os_file *f, bool first_form, uint32_t ms);

// Portable flags from words separated by ",", "." or "-", case-blind: "rw",
// "readonly" (last access word wins), "direct", "vss", "sync" (no effect).
// Other words log "flags=[%s] not support" at dbg level and are ignored.
uint32_t os_sflag2pf(const char *text);

// 0 when size bytes can really be reserved for path (the file is created
// when missing and shrunk back to its previous size afterwards), else -1.
int32_t os_file_save_space_check(const char *path, uint64_t size);

// Shared with the path functions: fixed-width record from a system status,
// and a times record as the two timespecs of utimensat (absent: UTIME_OMIT).
struct stat;
struct timespec;
void os_file_stat_fill(const struct stat *st, os_file_stat_rec *rec);
void os_file_times_to_timespec(const os_file_times *rec, struct timespec ts[2]);

// The local device's functions (also reachable through os_local_file_ops).
// Open with portable flags; parents are created once when creation was asked.
uintptr_t os_local_file_init(const char *path, uint32_t flags);
int64_t os_local_file_preadv(uintptr_t h, const struct iovec *list, int32_t count, int64_t off);
int64_t os_local_file_pwritv(uintptr_t h, const struct iovec *list, int32_t count, int64_t off);
