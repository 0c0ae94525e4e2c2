// Capture output of the record log: every record becomes one packet of a
// libpcap capture file whose link type names the record type (147 for log
// records), so capture viewers show the log as a packet stream. A log file
// whose name ends in ".pcap" is written this way: the log core opens the
// writer through its capture hooks (bsvf_pcap_register), and the writer
// installs itself as the record log's file callback.
//
// Any thread may call; each writer has one mutex over a record's write, the
// size limit and the flush, so records never interleave and the limit never
// swaps the file under another writer. Failures are logged with tags "bsvf"
// and "bsv"; from inside the log's outputs (the hooks, the file callback)
// they are handed to the record log to be logged with its next message,
// since logging there could wait for a lock its caller holds.
#pragma once

#include <pthread.h>

#include <cstdint>

struct mpcap_hdr;
struct mpcap_dump;
struct bsv_value_ctx;

constexpr int32_t BSVF_SNAPLEN = 65536;
constexpr int32_t BSVF_REC_SKIP = 12;  // sec and usec travel in the packet header

struct bsvf_pcap {
    mpcap_hdr *hdr;
    mpcap_dump *dump;
    bsv_value_ctx *values;     // reads sec and usec in the type's byte order
    bool own_values;           // values is the writer's own (else shared by the log file's writers)
    const int32_t *max_size;   // the log file's maximum size; null outside the log file
    pthread_mutex_t lock;      // one record's write, size limit and flush
    bool failing;              // a failure was logged; the next is not, until a success
    int64_t next_check_ms;     // monotonic time the file's path is checked again
};

// Link type of a record type: 146 + type for 1 to 15; otherwise logs
// "type=%d error\n" (level 3, tag "bsvf") and gives -1.
int32_t bsvf_type_2_dlt(int32_t type);

// Opens a capture file for records of type: with append the file is kept and
// gets a header only when empty; without, it is created anew. Null on
// failure, logged at dbg level (tag "bsvf"): "bsv_value_init_form_type
// failed.\n", "pcap_open_dead failed.\n" or "pcap_dump_open failed.\n".
bsvf_pcap *bsvf_pcap_create_imp(const char *path, bool append, int32_t type);
// Writes one record of len bytes: a packet header with the record's time and
// its bytes from offset 12 on. len 0 writes a header of zeros; len 1 to 12 is
// refused ("len > 12" assertion). 0, or -1.
int32_t bsvf_pcap_write(bsvf_pcap *w, const void *record, int32_t len);
// The size limit of pcap_dump_set_fsize, under the writer's lock: 1 cut, 0 not needed, -1 failed (logged).
int32_t bsvf_pcap_set_fsize(bsvf_pcap *w, int64_t max);
int32_t bsvf_pcap_flush(bsvf_pcap *w);
// Closes the file and frees the writer.
void bsvf_pcap_close(bsvf_pcap *w);

// The record log's file callback for the log file (ctx: the writer): writes
// the record, applies the log file's maximum size and flushes, under one hold.
void bsvf_pcap_file_proc(uint32_t word, const uint8_t *record, int32_t len, void *ctx);

// Fills the log core's capture hooks with this writer. Call at start.
void bsvf_pcap_register();
// Releases what the registration made. Call once the log has ended (no
// capture log file open); a capture file opened after it is refused.
void bsvf_pcap_exit();
