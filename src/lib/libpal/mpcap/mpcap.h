// Capture file writer: the classic libpcap file layout (a 24-byte file
// header, then per packet a 16-byte header and its bytes), every field in
// the byte order the file was opened with. Records go to the file with one
// write each, so a record is complete in the file as soon as the call
// returns.
//
// Nothing here logs: the writer runs inside the log's own outputs. A failure
// returns -1 and leaves its text in the dump's err field for the caller to
// report. One dump serves one caller at a time (the caller serialises).
#pragma once

#include <sys/types.h>

#include <cstdint>

constexpr uint32_t MPCAP_MAGIC = 0xa1b2c3d4;
constexpr uint32_t MPCAP_FILE_HDR = 24;
constexpr uint32_t MPCAP_REC_HDR = 16;
constexpr uint32_t MPCAP_ERR_SIZE = 256;

// Kinds of dump.
constexpr int32_t MPCAP_FILE = 1;  // a regular file: flushed, size-limited
constexpr int32_t MPCAP_PIPE = 2;  // a named pipe: neither

// What every file of one kind of capture shares.
struct mpcap_hdr {
    int32_t linktype;
    int32_t snaplen;  // longest captured part of a packet
    int32_t endian;   // 0 little-endian, 1 big-endian
};

struct mpcap_dump {
    mpcap_hdr hdr;
    int32_t kind;             // MPCAP_FILE or MPCAP_PIPE
    int fd;                   // -1 while the stream is gone
    char *path;               // copy of the path
    off_t size;               // bytes in the file, kept as records are written
    char err[MPCAP_ERR_SIZE]; // text of the last failure
};

// A header object, or null when out of memory or the snapshot length is not positive.
mpcap_hdr *mpcap_open_dead(int32_t linktype, int32_t snaplen, int32_t endian);
void mpcap_close(mpcap_hdr *hdr);

// Fills out (MPCAP_FILE_HDR bytes) with the file header of hdr.
void mpcap_file_header(const mpcap_hdr *hdr, uint8_t *out);

// Opens path for hdr: with append, the file is kept (created when missing)
// and gets the file header only when empty; without, it is created anew with
// the header. Null on failure, errno telling why.
mpcap_dump *mpcap_dump_open(const mpcap_hdr *hdr, const char *path, bool append, int32_t kind);
// Writes one packet: captured length min(len, snaplen), original length len.
// 0, or -1 (err set; the stream is kept and retried by the next call when it
// had gone away).
int32_t mpcap_dump_write(mpcap_dump *d, uint32_t sec, uint32_t usec, const void *data, uint32_t len);
// A record header of zeros and no data. 0 or -1 as mpcap_dump.
int32_t mpcap_dump_zero(mpcap_dump *d);
// Records are written straight through; 0 (a pipe is never flushed), -1 without a stream.
int32_t mpcap_dump_flush(mpcap_dump *d);
// Closes the stream and frees d.
void mpcap_dump_close(mpcap_dump *d);
// A file whose path no longer names it (deleted, or renamed away) is made
// anew at the path with the file header, and the dump writes there from now
// on. 1 when made anew, 0 when not needed (or a pipe), -1 on failure (err set).
int32_t mpcap_dump_renew_if_gone(mpcap_dump *d);

// Size limit: once the file holds max bytes or more, it is cut to the header
// and the records that start at or after max/2 bytes of the old file. The
// kept part goes to a temporary file beside it that replaces it, so a
// failure leaves the old file whole. 1 when cut, 0 when below the limit (or
// a pipe), -1 on failure (err set). A record that does not fit the file
// stops the walk: what comes after it cannot be trusted, and the file starts
// again with the header alone.
int32_t pcap_dump_set_fsize(mpcap_dump *d, int64_t max);
