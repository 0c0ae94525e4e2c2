// The record log. The log core hands every wanted message to bsv_log_write,
// which turns it into a binary log record (type 1, little-endian, schema
// BSV_SCHEMA_LOG) and delivers it to three kinds of consumers:
//   - readers: each owns a ring buffer into which every record it accepts is
//     queued (oldest dropped and counted when full); a reader may carry a
//     filter, a reader without one keeps every record;
//   - one file callback, which receives every record;
//   - one network callback, which receives records marked LOG_NET or
//     LOG_BSV_ONLY wrapped into a network envelope packet.
// Records are grouped by registered type; this system registers "log".
//
// Threads: bsv_log_write runs on whatever thread logs. The reader slots of
// all types are guarded by one registry mutex; rings have their own locks.
// A callback is never removed while a call to it is under way. One reading
// handle must not be used by two threads at once (its owner serialises).
//
// Re-entry: a record produced while the same thread is already inside
// bsv_log_write (in a filter, or a file or network callback) is dropped for
// that thread; the text outputs of the log core still get its line. Records
// of the tags "bsv" and "net" are never made.
#pragma once

#include <cstdint>

struct rbuf;
struct bsv_value_ctx;

constexpr int32_t BSV_TYPE_MAX = 8;       // registered types
// Readers per type: the web console alone holds one shared reader and up to
// eight of its pages, and other consoles may read too.
constexpr int32_t BSV_READER_MAX = 16;    // readers per type
constexpr int32_t BSV_LOG_MAX_SIZE = 1472;  // largest record of the "log" type
constexpr int32_t BSV_LOG_STR_END = 1470;   // a log record's strings end within this
constexpr int32_t BSV_BATCH_SIZE = 4096;    // batch buffer of a reading handle
constexpr int32_t BSV_ERR_SIZE = 4096;      // error text of bsv_open

struct bsv_reg_type;

// One consumer's queue.
struct bsv_reader {
    rbuf *ring;          // data area as asked, block size = the type's maximum record size
    void *spare;
    void *filter;        // from the filter hooks, null: keep every record
    int32_t active;      // 1 while the reader receives records
    bsv_reg_type *type;  // the type it reads
};

// A registered record type and its reader slots.
struct bsv_reg_type {
    char name[32];
    int32_t type_id;
    int32_t endian;    // 0 little-endian, 1 big-endian
    int32_t max_size;  // largest record
    const char *schema;
    int32_t reader_cap;
    int32_t reader_count;
    bsv_reader *readers[BSV_READER_MAX];
    bsv_value_ctx *values;  // for the filters' field lookups
};

// What bsv_open_log gives a reader's owner.
struct bsv_log_handle {
    bsv_reader *reader;
    bsv_value_ctx *values;
    uint8_t batch[BSV_BATCH_SIZE];  // [2-byte little-endian length][record] ...
    int32_t batch_len;
    int32_t batch_pos;
};

constexpr uint32_t BSV_FILTER_ERR_SIZE = 4096;

// Filter hooks; the rule-expression filters of libbsv/bsv_filter.h unless
// others are installed. compile turns rule text into a filter for records
// read through values (reusing old when not null), or gives null with why in
// err (BSV_FILTER_ERR_SIZE bytes, may be null); keep tells whether the record
// of len bytes passes; release frees a filter. keep runs under the registry
// mutex; bsv_set_filter compiles outside it (with a null old) and swaps the
// new filter in under it.
struct bsv_filter_ops {
    void *(*compile)(void *old, const bsv_value_ctx *values, const char *rules, char *err);
    bool (*keep)(void *filter, const bsv_value_ctx *values, const void *record, int32_t len);
    void (*release)(void *filter);
};
// Installs the hooks (null: the rule-expression filters again).
void bsv_set_filter_ops(const bsv_filter_ops *ops);

// Callback of the file and network outputs: (level word, record or packet, length, context).
typedef void (*bsv_out_proc)(uint32_t word, const uint8_t *data, int32_t len, void *ctx);

// Registers the "log" type once and hands the record log's hooks (record
// hand-off, shutdown, network record output) to the log core. Logs "==>\n" at
// verb level. 0, or -1 when the registry is full.
int32_t bsv_reg_log();
// Registers a type; 0 also when one of that name is there, -1 when eight are.
int32_t bsv_reg_type_add(const char *name, int32_t type_id, int32_t endian, int32_t max_size,
                         const char *schema);

// Builds the log record and delivers it. 0, or -1 when no record could be
// built. Messages of the tags "bsv" and "net" and re-entered calls give 0.
int32_t bsv_log_write(uint32_t word, const char *tag, const char *file, int32_t line, const char *func,
                      const char *msg);
// Fills rec (at least BSV_LOG_MAX_SIZE bytes) with the log record of the
// message; returns its length.
int32_t bsv_log_record(uint8_t *rec, uint32_t word, const char *tag, const char *file, int32_t line,
                       const char *func, const char *msg);

// Hooks; a null function removes one. The removal waits for a call under way.
void bsv_set_file_callback(bsv_out_proc proc, void *ctx);
void bsv_set_net_callback(bsv_out_proc proc, void *ctx);
// Removes the network callback only while it is still proc with ctx.
void bsv_drop_net_callback(bsv_out_proc proc, void *ctx);
// Enciphering of network packets (with the key below).
void bsv_set_net_cipher(bool on);
bool bsv_get_net_cipher();
// The shared 16-byte RC4 key as 32 hex digits; null or "" forgets it. 0, or
// -1 for any other text (the key is then forgotten).
int32_t bsv_set_net_key(const char *hex);
bool bsv_has_net_key();

// Opens a reader on the type named before an optional "?"; the query key
// "bsv_rbuf_size" gives the ring's data size (default "1m", 0 means 1 MiB).
// Null with "memory allocation failed" or "name does not exist" in err
// (BSV_ERR_SIZE bytes) when it fails. The reader is active at once.
bsv_reader *bsv_open(const char *name, char *err);
// Takes the reader out of its slot and frees it with its ring and filter.
void bsv_close(bsv_reader *reader);
// Compiles rule text into the reader's filter. 0, or -1 when the rules do
// not compile (why in err, BSV_FILTER_ERR_SIZE bytes, when given; the old
// filter stays). What the compiler logs reaches the text outputs only, as a
// re-entered record does.
int32_t bsv_set_filter(bsv_reader *reader, const char *rules, char *err = nullptr);

// A reading handle on "log" with a 1 MiB ring, or null (logged at err level:
// "bsv_open(log), error: %s\n" or "bsv_value_init(log) [%s], failed\n").
bsv_log_handle *bsv_open_log();
void bsv_close_log(bsv_log_handle *h);
// Length of the next record, *out pointing at it inside the handle (valid
// until the next read); 0 when none is queued; -1 for a null handle or a
// zero-length entry (logged as assertions).
int32_t bsv_read_raw_log(bsv_log_handle *h, const uint8_t **out);
// The next record as one text line "YYYY-MM-DD HH:MM:SS.mmm LEVEL pid ---
// [thread] tag func(): msg" bounded by size, its level in *level. The text
// length, 0 when none is queued, -1 for a null handle or level.
int32_t bsv_read_log(bsv_log_handle *h, int32_t *level, char *text, int32_t size);
// Six "name=value\n" lines of the reader's ring counters, a tracked text the
// caller os_frees; null for a null handle.
char *bsv_log_stats(bsv_log_handle *h);
// Records dropped so far because the reader's ring was full (0 for null).
uint64_t bsv_log_dropped(bsv_log_handle *h);

// Shutdown (run by the log core at its end): every reader stops receiving and
// leaves its slot (its owner still closes it), every type is unregistered.
void bsv_log_exit();

// Keeps a message for the next bsv_log_write of any thread: for code that
// runs under a log context's lock and must not log there. Up to four wait;
// later ones are lost until those are out.
void bsv_log_later(uint32_t word, const char *fmt, ...) __attribute__((format(printf, 2, 3)));
