// Files by path and the executable's location. Every path is normalised into
// a 4096-byte buffer first ("\" becomes "/", a leading "file://" is dropped,
// repeated "/" collapse); a path that does not fit fails with ENAMETOOLONG.
// Results are the system's (0, or -1 with errno) unless a contract says
// otherwise. Any thread may call; nothing here keeps shared state. Descriptors
// and streams are opened close-on-exec. Messages use the tag "pal".
#pragma once

#include <cstdint>
#include <cstdio>

#include "libpal/os/os_file.h"

// Directory of the running executable (from /proc/self/exe) into buf;
// 0, or -1 with "os_exe_get_name error:" logged.
int32_t os_exe_get_dir(char *buf, uint32_t size);
int32_t os_chdir(const char *path);
int32_t os_access(const char *path, int mode);

// -1 missing, 0 directory, 1 anything else.
int32_t os_path_exists(const char *path);
// -1 missing, 1 directory, 0 anything else.
int32_t os_is_dir(const char *path);

// 0 when path already is a directory, else creates it; an existing
// non-directory gives EACCES and -1.
int32_t os_mkdir(const char *path, uint32_t mode);
// Creates every missing directory along path (mode 0755); -1 at the first failure.
int32_t os_mkdir_p(const char *path);
// os_mkdir_p of everything before the last "/"; -1 when path has none.
int32_t os_mkdir_parent(const char *path);
int32_t os_rmdir(const char *path);
int32_t os_unlink(const char *path);
// Creates the parent directories and an empty file (mode 0755) when missing;
// 0 when it exists; a directory gives EACCES and -1.
int32_t os_touch(const char *path);
// Without overwrite an existing dst gives EEXIST and -1 (checked atomically
// where the file system can). Afterwards dst's access and modification times
// are set to now.
int32_t os_rename(const char *src, const char *dst, bool overwrite);
// Copies src to dst (keeping src's permission bits), creating dst's parent
// directories; -1 when src cannot be opened or any step fails, and -1 with
// EINVAL (nothing changed) when dst is src itself.
int32_t os_copy_file(const char *src, const char *dst);

// The whole file as a tracked block (os_free it), its length in *len_out
// (may be null); null on failure. Files whose recorded size is 0 (such as
// /proc files) are read to their end.
void *os_read_file(const char *path, uint32_t *len_out);
// As os_read_file, with a terminating zero byte after the contents.
char *os_read_file_text(const char *path);
char *os_read_text(const char *path);  // text mode is binary mode on POSIX
// As os_read_file_text for a regular file of at most max bytes, never
// waiting to open or read: anything else (a FIFO, a device, a directory)
// gives null with EINVAL, a larger file null with EFBIG.
char *os_read_regular_text(const char *path, uint32_t max);
// Create the parent directories and replace the file's contents (mode 0644
// for a new file); 0, or -1 unless everything was written.
int32_t os_write_text(const char *path, const char *text);
int32_t os_write_bytes(const char *path, const void *data, uint32_t len);
int32_t os_truncate(const char *path, uint64_t len);

// Portable status record; os_stat falls back to the link itself when its
// target is missing.
int32_t os_stat(const char *path, os_file_stat_rec *rec);
int32_t os_lstat(const char *path, os_file_stat_rec *rec);
// Access and modification times, following / not following a final link.
int32_t os_set_times(const char *path, const os_file_times *rec);
int32_t os_lset_times(const char *path, const os_file_times *rec);
int32_t os_chmod(const char *path, uint32_t mode);
int32_t os_lchmod(const char *path, uint32_t mode);  // ENOTSUP on Linux for links
int32_t os_chown(const char *path, uint32_t uid, uint32_t gid);
int32_t os_lchown(const char *path, uint32_t uid, uint32_t gid);
int32_t os_mkfifo(const char *path, uint32_t mode);
int32_t os_symlink(const char *target, const char *path);
int32_t os_link(const char *existing, const char *path);
// The resolved absolute path into out (size bytes); an empty text on failure.
// Returns out.
char *os_realpath(const char *path, char *out, uint32_t size);
// The system's buffered stream on the normalised path (close-on-exec); null on failure.
FILE *os_fopen(const char *path, const char *mode);

// Directory walk. "." and ".." are not reported.
constexpr uint32_t OS_DIR_TYPE_DIR = 1;
constexpr uint32_t OS_DIR_TYPE_OTHER = 2;
constexpr uint32_t OS_DIR_TYPE_LINK = 0x100;  // added for a symbolic link; its target decides the type

struct os_dir_entry {
    char name[512];         // entry name (up to 511 characters)
    uint32_t type;          // OS_DIR_TYPE_DIR or _OTHER, plus _LINK
    uint32_t index;         // entry number within the walk, from 0
    os_file_stat_rec stat;  // status of the entry (of its target for a link; the link's own when dangling)
};
struct os_dir;

// Opens the walk; pattern (may be null) keeps only names it matches
// (wildcards "?", "*", "\" and "|" alternatives). Null on failure.
os_dir *os_dir_open(const char *path, const char *pattern);
// Next matching entry (valid until the next call), or null at the end.
const os_dir_entry *os_dir_next(os_dir *d);
// Positions the walk so that the next entry is number index; 0, or -1 when
// the directory holds fewer entries.
int32_t os_dir_seek(os_dir *d, uint32_t index);
void os_dir_close(os_dir *d);
