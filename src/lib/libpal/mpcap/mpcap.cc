// Capture file writer. Plain heap and system calls: the writer runs inside
// the log's outputs, where the tracked allocator's failure message would
// come back into the log.
#include "libpal/mpcap/mpcap.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <bit>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "libpal/memory/mem_order.h"

namespace {

// Stores of the file's byte order swap against the host's when they differ.
bool swapped(int32_t endian) { return (endian == 1) != (std::endian::native == std::endian::big); }

void set_err(mpcap_dump *d, const char *what, int err)
{
    snprintf(d->err, sizeof d->err, "%s: %s\n", what, strerror(err));
}

// Writes all of buf at the end of the file; a short write is taken back so
// that the file never holds part of a record.
int32_t append(mpcap_dump *d, const void *buf, size_t n)
{
    ssize_t w = write(d->fd, buf, n);
    if (w == (ssize_t)n) {
        d->size += (off_t)n;
        return 0;
    }
    int err = w < 0 ? errno : ENOSPC;
    if (w > 0 && d->kind == MPCAP_FILE)
        (void)!ftruncate(d->fd, d->size);
    set_err(d, "write error", err);
    return -1;
}

int32_t write_record(mpcap_dump *d, const uint8_t *hdr, const void *data, uint32_t caplen)
{
    uint8_t buf[MPCAP_REC_HDR + 4096];
    if (caplen <= sizeof buf - MPCAP_REC_HDR) {
        // One write for header and data: a record is never split between calls.
        memcpy(buf, hdr, MPCAP_REC_HDR);
        memcpy(buf + MPCAP_REC_HDR, data, caplen);
        return append(d, buf, MPCAP_REC_HDR + caplen);
    }
    uint8_t *big = (uint8_t *)malloc(MPCAP_REC_HDR + caplen);
    if (!big) {
        set_err(d, "write error", ENOMEM);
        return -1;
    }
    memcpy(big, hdr, MPCAP_REC_HDR);
    memcpy(big + MPCAP_REC_HDR, data, caplen);
    int32_t r = append(d, big, MPCAP_REC_HDR + caplen);
    free(big);
    return r;
}

// Walks the records of the whole file in buf to the first one starting at or
// after half: true with *off at it, or false with *off at the record that
// does not fit within the file.
bool keep_from(const mpcap_dump *d, const uint8_t *buf, off_t size, int64_t half, int64_t *off)
{
    bool swap = swapped(d->hdr.endian);
    *off = 0;
    if (size < (off_t)MPCAP_FILE_HDR || mem_get_u32(swap, buf, 0) != MPCAP_MAGIC)
        return false;
    *off = MPCAP_FILE_HDR;
    while (*off < half) {
        if (*off + (int64_t)MPCAP_REC_HDR > size)
            return false;
        int64_t next = *off + MPCAP_REC_HDR + mem_get_u32(swap, buf + *off, 8);
        if (next > size)
            return false;
        *off = next;
    }
    return true;
}

// Reads the whole file; null (err set) on failure.
uint8_t *read_all(mpcap_dump *d, off_t size)
{
    uint8_t *buf = (uint8_t *)malloc((size_t)size + 1);
    if (!buf) {
        set_err(d, "read error", ENOMEM);
        return nullptr;
    }
    off_t got = 0;
    while (got < size) {
        ssize_t n = pread(d->fd, buf + got, (size_t)(size - got), got);
        if (n <= 0) {
            set_err(d, "read error", n < 0 ? errno : EIO);
            free(buf);
            return nullptr;
        }
        got += n;
    }
    return buf;
}

bool write_all(int fd, const void *buf, size_t n)
{
    const uint8_t *p = (const uint8_t *)buf;
    while (n > 0) {
        ssize_t w = write(fd, p, n);
        if (w <= 0)
            return false;
        p += w;
        n -= (size_t)w;
    }
    return true;
}

// Puts a file with the header and tail bytes in place of the dump's file,
// which stays untouched unless this succeeds; the dump then writes to the new one.
int32_t replace_file(mpcap_dump *d, const uint8_t *tail, size_t n, mode_t mode)
{
    size_t len = strlen(d->path);
    char *tmp = (char *)malloc(len + 8);
    if (!tmp) {
        set_err(d, "fopen error", ENOMEM);
        return -1;
    }
    snprintf(tmp, len + 8, "%s.cut", d->path);
    int fd = open(tmp, O_RDWR | O_CREAT | O_TRUNC | O_APPEND | O_CLOEXEC, mode & 07777);
    uint8_t hdr[MPCAP_FILE_HDR];
    mpcap_file_header(&d->hdr, hdr);
    bool ok = fd >= 0 && write_all(fd, hdr, sizeof hdr) && write_all(fd, tail, n) && rename(tmp, d->path) == 0;
    if (!ok) {
        set_err(d, "fopen error", errno);
        if (fd >= 0) {
            close(fd);
            unlink(tmp);
        }
        free(tmp);
        return -1;
    }
    free(tmp);
    close(d->fd);
    d->fd = fd;
    d->size = (off_t)(sizeof hdr + n);
    return 0;
}

}  // namespace

mpcap_hdr *mpcap_open_dead(int32_t linktype, int32_t snaplen, int32_t endian)
{
    if (snaplen <= 0)
        return nullptr;
    auto *h = (mpcap_hdr *)calloc(1, sizeof(mpcap_hdr));
    if (h)
        *h = {linktype, snaplen, endian ? 1 : 0};
    return h;
}

void mpcap_close(mpcap_hdr *hdr) { free(hdr); }

void mpcap_file_header(const mpcap_hdr *hdr, uint8_t *out)
{
    int32_t order = swapped(hdr->endian) ? 1 : 0;
    mem_put_u32(order, out, 0, MPCAP_MAGIC);
    mem_put_u16(order, out, 4, 2);
    mem_put_u16(order, out, 6, 4);
    mem_put_u32(order, out, 8, 0);
    mem_put_u32(order, out, 12, 0);
    mem_put_u32(order, out, 16, (uint32_t)hdr->snaplen);
    mem_put_u32(order, out, 20, (uint32_t)hdr->linktype);
}

mpcap_dump *mpcap_dump_open(const mpcap_hdr *hdr, const char *path, bool append_to, int32_t kind)
{
    if (!hdr || !path || !path[0]) {
        errno = EINVAL;
        return nullptr;
    }
    // A file is read back by the size limit.
    int flags = O_CLOEXEC | (kind == MPCAP_FILE ? O_RDWR | O_CREAT | O_APPEND | (append_to ? 0 : O_TRUNC) : O_WRONLY);
    int fd = open(path, flags, 0644);
    if (fd < 0)
        return nullptr;
    struct stat st;
    auto *d = (mpcap_dump *)calloc(1, sizeof(mpcap_dump));
    char *copy = strdup(path);
    if (!d || !copy || fstat(fd, &st) != 0) {
        int err = d && copy ? errno : ENOMEM;
        free(copy);
        free(d);
        close(fd);
        errno = err;
        return nullptr;
    }
    *d = {*hdr, kind, fd, copy, kind == MPCAP_FILE ? st.st_size : 0, {}};
    if (kind == MPCAP_FILE && d->size > 0)
        return d;
    uint8_t h[MPCAP_FILE_HDR];
    mpcap_file_header(hdr, h);
    if (append(d, h, sizeof h) != 0) {
        mpcap_dump_close(d);
        errno = EIO;
        return nullptr;
    }
    return d;
}

int32_t mpcap_dump_write(mpcap_dump *d, uint32_t sec, uint32_t usec, const void *data, uint32_t len)
{
    if (!d || d->fd < 0 || (!data && len))
        return -1;
    uint32_t caplen = len < (uint32_t)d->hdr.snaplen ? len : (uint32_t)d->hdr.snaplen;
    int32_t order = swapped(d->hdr.endian) ? 1 : 0;
    uint8_t hdr[MPCAP_REC_HDR];
    mem_put_u32(order, hdr, 0, sec);
    mem_put_u32(order, hdr, 4, usec);
    mem_put_u32(order, hdr, 8, caplen);
    mem_put_u32(order, hdr, 12, len);
    return write_record(d, hdr, data, caplen);
}

int32_t mpcap_dump_zero(mpcap_dump *d)
{
    if (!d || d->fd < 0)
        return -1;
    uint8_t hdr[MPCAP_REC_HDR] = {};
    return append(d, hdr, sizeof hdr);
}

int32_t mpcap_dump_flush(mpcap_dump *d) { return d && d->fd >= 0 ? 0 : -1; }

int32_t mpcap_dump_renew_if_gone(mpcap_dump *d)
{
    if (!d || d->kind != MPCAP_FILE || d->fd < 0)
        return 0;
    struct stat at_path, open_file;
    if (stat(d->path, &at_path) == 0 && fstat(d->fd, &open_file) == 0 && at_path.st_dev == open_file.st_dev &&
        at_path.st_ino == open_file.st_ino)
        return 0;
    int fd = open(d->path, O_RDWR | O_CREAT | O_TRUNC | O_APPEND | O_CLOEXEC, 0644);
    uint8_t hdr[MPCAP_FILE_HDR];
    mpcap_file_header(&d->hdr, hdr);
    if (fd < 0 || !write_all(fd, hdr, sizeof hdr)) {
        set_err(d, "fopen error", errno);
        if (fd >= 0)
            close(fd);
        return -1;
    }
    close(d->fd);
    d->fd = fd;
    d->size = (off_t)sizeof hdr;
    return 1;
}

void mpcap_dump_close(mpcap_dump *d)
{
    if (!d)
        return;
    if (d->fd >= 0)
        close(d->fd);
    free(d->path);
    free(d);
}

int32_t pcap_dump_set_fsize(mpcap_dump *d, int64_t max)
{
    if (!d || d->fd < 0)
        return -1;
    if (d->kind != MPCAP_FILE || d->size < max)
        return 0;
    struct stat st;
    if (fstat(d->fd, &st) != 0) {
        set_err(d, "ftell error", errno);
        return -1;
    }
    d->size = st.st_size;  // the file as it is, should anyone else have changed it
    if (d->size < max)
        return 0;
    uint8_t *buf = read_all(d, d->size);
    if (!buf)
        return -1;
    int64_t off;
    int32_t r;
    if (keep_from(d, buf, d->size, max / 2, &off)) {
        r = replace_file(d, buf + off, (size_t)(st.st_size - off), st.st_mode) == 0 ? 1 : -1;
    } else {
        // Records past a broken one cannot be found: start again from the header.
        if (replace_file(d, buf, 0, st.st_mode) == 0)
            snprintf(d->err, sizeof d->err, "file error offset=%lld fsize=%lld\n", (long long)off,
                     (long long)st.st_size);
        r = -1;
    }
    free(buf);
    return r;
}
