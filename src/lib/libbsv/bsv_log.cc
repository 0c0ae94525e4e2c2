/*
 * Turns log messages into binary records for three kinds of taker: a file hook, a network hook and
 * the rings of open readers. bsv_log_write builds a record when at least one of them wants it and
 * passes it on through to_net, g_file_out and to_readers. Readers sit in slots of a registered
 * type, guarded by g_reg_lock; bsv_open seats them and bsv_read_log turns their records back into
 * text. The "log" type is registered on first use; bsv_log_exit ends the types and detaches their
 * readers, which the owners still close.
 */
#include "libbsv/bsv_log.h"

#include <pthread.h>

#include <ctime>

#include <atomic>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <new>
#include <shared_mutex>

#include "libbsv/bsv_filter.h"
#include "libbsv/bsv_log_udp.h"
#include "libbsv/bsv_net.h"
#include "libbsv/bsv_type.h"
#include "libbsv/bsv_value.h"
#include "liblog/log2.h"
#include "liblog/log2_sink.h"
#include "libpal/memory/os_mem.h"
#include "libpal/memory/rbuf.h"
#include "libpal/os/os_thread.h"
#include "libpal/string/str_hex.h"
#include "libpal/string/str_num.h"
#include "libpal/string/str_safe.h"
#include "libpal/string/str_url.h"

namespace {

constexpr const char *TAG = "bsv";
constexpr char k_src_prefix[] = "d:\\work\\tmv\\";
// 1,048,576 bytes, used when bsv_open names no usable ring size.
constexpr uint32_t k_default_ring = 0x100000;

// ---- registry ---------------------------------------------------------------

std::mutex g_reg_lock;  // every reader slot of every type
bsv_reg_type g_type_store[BSV_TYPE_MAX];
// A null entry is a free slot; a taken one points to the element of g_type_store with the same
// index.
bsv_reg_type *g_types[BSV_TYPE_MAX];
// The "log" entry of g_types once more, as an atomic, so that bsv_log_write finds it without the
// registry mutex.
std::atomic<bsv_reg_type *> g_log_type{nullptr};
// Set by bsv_log_exit: records logged after the shutdown do not register
// the type again (only an explicit bsv_reg_log does).
std::atomic<bool> g_closed{false};
// Readers of "log": lets bsv_log_write skip the registry mutex while there are none.
std::atomic<int32_t> g_log_readers{0};

// The caller holds g_reg_lock.
bsv_reg_type *find_type(const char *name)
{
    for (bsv_reg_type *t : g_types)
        if (t && strcmp(t->name, name) == 0)
            return t;
    return nullptr;
}

// ---- hooks --------------------------------------------------------------------

// A callback with the lock that keeps it alive while it runs: a caller holds
// the lock shared for the call, a change takes it exclusively.
struct out_hook {
    std::atomic<bsv_out_proc> proc{nullptr};
    void *ctx = nullptr;
    std::shared_mutex lock;

    // The exclusive lock waits for calls under way, so once this returns the former callback is no
    // longer running and its ctx may be freed. A callback must not change its own hook: its thread
    // already holds the lock shared.
    void set(bsv_out_proc p, void *c)
    {
        std::unique_lock<std::shared_mutex> g(lock);
        proc.store(p, std::memory_order_release);
        ctx = p ? c : nullptr;
    }
    void call(uint32_t word, const uint8_t *data, int32_t len)
    {
        std::shared_lock<std::shared_mutex> g(lock);
        // Tested again under the lock, as the hook may have been cleared since the caller asked
        // set_now.
        if (bsv_out_proc p = proc.load(std::memory_order_acquire))
            p(word, data, len, ctx);
    }
    bool set_now() const { return proc.load(std::memory_order_relaxed) != nullptr; }
};

out_hook g_file_out;
out_hook g_net_out;
std::atomic<const bsv_filter_ops *> g_filter_ops{bsv_rule_filter_ops()};

struct net_key {
    std::mutex lock;
    bool cipher = false;
    // False while no valid key is set; to_net hands a key to the packer when both cipher and have
    // are true.
    bool have = false;
    uint8_t key[BSV_NET_KEY_SIZE] = {};
};
net_key g_key;

// ---- messages kept for later ----------------------------------------------------

// A few messages kept by code that must not log where it runs; the oldest
// are kept when more come before the next record.
constexpr int32_t k_later_max = 4;
struct later_note {
    uint32_t word;
    char text[512];
};
struct later_queue {
    std::mutex lock;
    // Written under the lock, but atomic so that flush_later can see an empty queue without taking
    // it.
    std::atomic<int32_t> count{0};
    later_note notes[k_later_max];
};
later_queue g_later;

thread_local bool t_inside = false;  // this thread is in bsv_log_write

void flush_later()
{
    if (g_later.count.load(std::memory_order_acquire) == 0)
        return;
    later_note notes[k_later_max];
    int32_t n;
    {
        std::lock_guard<std::mutex> g(g_later.lock);
        n = g_later.count.exchange(0);
        memcpy(notes, g_later.notes, sizeof(later_note) * (size_t)n);
    }
    // Printed from the copy with the lock released: code reached from log2_print may call
    // bsv_log_later, which takes the same lock.
    for (int32_t i = 0; i < n; i++)
        log2_print(nullptr, notes[i].word, TAG, __FILE__, __LINE__, __func__, "%s", notes[i].text);
}

// ---- building a record -------------------------------------------------------------

// getpid is a system call; the id only changes in a forked child.
std::atomic<int32_t> g_pid{0};

uint32_t cached_pid()
{
    static std::once_flag once;
    // 0 means the id is not known. The fork handler puts it back to 0 in the child, whose next
    // record then asks for its own id. Threads that find 0 at the same time store the same number.
    std::call_once(once, [] { pthread_atfork(nullptr, nullptr, [] { g_pid.store(0); }); });
    int32_t pid = g_pid.load(std::memory_order_relaxed);
    if (pid == 0) {
        pid = os_getpid();
        g_pid.store(pid, std::memory_order_relaxed);
    }
    return (uint32_t)pid;
}

// Decimal digits of v at p; returns the count. Records are built on every
// log call, so no printf here.
int32_t put_decimal(char *p, uint64_t v)
{
    // Enough for the largest 64-bit value, 18446744073709551615, which has 20 digits.
    char tmp[20];
    int32_t n = 0;
    // Digits come lowest first, so 305 is stored as 5, 0, 3 and copied out backwards below. The
    // test at the end makes 0 give one digit. No terminator is written; the callers add it.
    do {
        tmp[n++] = (char)('0' + v % 10);
        v /= 10;
    } while (v);
    for (int32_t i = 0; i < n; i++)
        p[i] = tmp[n - 1 - i];
    return n;
}

// The thread's name as log lines show it: "<name>_<tid>", or "<tid>".
void thread_name(char *out, uint32_t size)
{
    const char *name = os_thread_name_ref();
    // The 22 bytes held back are for '_', up to 20 digits and the terminator: with size 256 the
    // name is cut at 234 characters. A size below 22 would wrap round.
    size_t n = strnlen(name, size - 22);
    memcpy(out, name, n);
    if (n)
        out[n++] = '_';
    n += (size_t)put_decimal(out + n, os_thread_id());
    out[n] = 0;
}

// Shortens a path that starts exactly with the prefix: "d:\work\tmv\src\a.cc" becomes "src\a.cc".
// Other paths stay whole, and null becomes an empty text. The result points into file, so nothing
// has to be freed.
const char *strip_source(const char *file)
{
    if (file && strncmp(file, k_src_prefix, sizeof k_src_prefix - 1) == 0)
        return file + sizeof k_src_prefix - 1;
    return file ? file : "";
}

// ---- delivering -----------------------------------------------------------------------

bool keeps(const bsv_reader *r, const uint8_t *rec, int32_t len)
{
    const bsv_filter_ops *ops = g_filter_ops.load(std::memory_order_acquire);
    // Without a filter, or with hooks that have no keep, a record is let through.
    if (!r->filter || !ops || !ops->keep)
        return true;
    return ops->keep(r->filter, r->type->values, rec, len);
}

void to_readers(bsv_reg_type *t, const uint8_t *rec, int32_t len)
{
    // Held for the whole delivery, so no reader is closed and no filter swapped meanwhile. If
    // bsv_log_exit ran after the caller fetched t, t is still static storage, its reader_count is
    // 0 and the loop delivers nothing.
    std::lock_guard<std::mutex> g(g_reg_lock);
    int32_t seen = 0;
    // Closed readers leave gaps, so empty slots are stepped over; the scan ends once reader_count
    // taken slots were met. A single reader in slot 0 ends it after one step.
    for (int32_t i = 0; i < t->reader_cap && seen < t->reader_count; i++) {
        bsv_reader *r = t->readers[i];
        if (!r)
            continue;
        seen++;
        if (r->active && keeps(r, rec, len))
            rbuf_write(r->ring, rec, (uint32_t)len);
    }
}

void to_net(uint32_t word, const uint8_t *rec, int32_t len)
{
    uint8_t key[BSV_NET_KEY_SIZE];
    bool cipher;
    {
        // The key is copied out so that packing and sending run without this lock, and a key
        // change cannot mix old and new bytes in one packet.
        std::lock_guard<std::mutex> g(g_key.lock);
        cipher = g_key.cipher && g_key.have;
        memcpy(key, g_key.key, sizeof key);
    }
    uint8_t packet[BSV_NET_MAX];
    int32_t n = bsv_net_pack(packet, sizeof packet, BSV_TYPE_LOG, rec, len, cipher ? key : nullptr);
    // A record that could not be packed is left out without a message.
    if (n > 0)
        g_net_out.call(word, packet, n);
}

// ---- readers ----------------------------------------------------------------------------

uint32_t ring_size_of(const char *name)
{
    const char *q = strchr(name, '?');
    if (!q)
        return k_default_ring;
    char text[64];
    if (url_query_get(q, "bsv_rbuf_size", "1m", text, sizeof text) < 0)
        return k_default_ring;
    // A result of 0 or one that does not fit 32 bits, such as 8589934592, falls back to the
    // default size.
    uint64_t n = str_parse_size(text);
    return n == 0 || n > UINT32_MAX ? k_default_ring : (uint32_t)n;
}

void type_name_of(const char *name, char *out, uint32_t size)
{
    // "log?bsv_rbuf_size=2m" gives "log"; a name without '?' is taken whole. Names too long for
    // the buffer are cut, at 31 characters for bsv_open.
    size_t n = strcspn(name, "?");
    if (n >= size)
        n = size - 1;
    memcpy(out, name, n);
    out[n] = 0;
}

// The reader must be out of its type's slots by now: no lock is taken here, and to_readers would
// go on writing to the freed ring.
void free_reader(bsv_reader *r)
{
    const bsv_filter_ops *ops = g_filter_ops.load(std::memory_order_acquire);
    if (r->filter && ops && ops->release)
        ops->release(r->filter);
    rbuf_exit(r->ring);
    os_free(r);
}

// Puts r into t's first free slot; the caller holds the registry mutex.
bool seat(bsv_reg_type *t, bsv_reader *r)
{
    for (int32_t i = 0; i < t->reader_cap; i++) {
        if (t->readers[i])
            continue;
        t->readers[i] = r;
        t->reader_count++;
        // Readers of other types are not counted, as bsv_log_write serves just this type.
        if (t == g_log_type.load(std::memory_order_relaxed))
            g_log_readers.fetch_add(1);
        return true;
    }
    return false;
}

// The caller holds the registry mutex and has checked that r->type is set, which it no longer is
// after bsv_log_exit.
void unseat(bsv_reader *r)
{
    bsv_reg_type *t = r->type;
    for (int32_t i = 0; i < t->reader_cap; i++) {
        if (t->readers[i] != r)
            continue;
        t->readers[i] = nullptr;
        t->reader_count--;
        if (t == g_log_type.load(std::memory_order_relaxed))
            g_log_readers.fetch_sub(1);
        return;
    }
}

// Logs a failed check and hands the result back; the program goes on, so the caller has to return
// by itself.
bool assert_log(bool ok, const char *expr)
{
    if (!ok)
        LOGE(TAG, "expr[%s]: assert failed\n", expr);
    return ok;
}

// ---- formatting -----------------------------------------------------------------------

struct text_out {
    char *p;
    int32_t size;
    int32_t len;
    void add(const char *fmt, ...) __attribute__((format(printf, 2, 3)))
    {
        if (len >= size - 1)
            return;
        va_list ap;
        va_start(ap, fmt);
        int n = vsnprintf(p + len, (size_t)(size - len), fmt, ap);
        va_end(ap);
        // vsnprintf returns the length the whole text would have had, so the sum is capped at the
        // last usable position: with size 16, len 11 and n 10, 21 becomes 15. Later calls of add
        // then do nothing.
        if (n > 0)
            len = len + n < size - 1 ? len + n : size - 1;
    }
};

const char *str_field(const bsv_log_handle *h, const uint8_t *rec, int32_t len, int32_t idx)
{
    const char *s = bsv_value_get_str(h->values, rec, len, idx);
    // The result goes to a %s, which must not be given null.
    return s ? s : "";
}

// ---- the log core's hooks ----------------------------------------------------------------

void rec_write_hook(uint32_t word, const char *tag, const char *file, int32_t line, const char *func,
                    const char *msg)
{
    bsv_log_write(word, tag, file, line, func, msg);
}

// A sender that opened belongs to the log core until it comes back through bsvnet_close_hook; one
// that failed to open is freed here.
void *bsvnet_open_hook(const char *url)
{
    log_bsv_udp *out = log_bsv_udp_new();
    if (!out)
        return nullptr;
    if (log_bsv_udp_open(out, url) != 0) {
        log_bsv_udp_free(out);
        return nullptr;
    }
    return out;
}

void bsvnet_close_hook(void *sender) { log_bsv_udp_free(static_cast<log_bsv_udp *>(sender)); }

void attach_to_log_core()
{
    // Once per process: registering "log" again after bsv_log_exit does not register the hooks a
    // second time.
    static std::once_flag once;
    std::call_once(once, [] {
        log2_sinks hooks{};
        hooks.rec_write = rec_write_hook;
        hooks.rec_exit = bsv_log_exit;
        hooks.bsvnet_open = bsvnet_open_hook;
        hooks.bsvnet_close = bsvnet_close_hook;
        log2_sinks_register(&hooks);
    });
}

}  // namespace

// ---- registration ---------------------------------------------------------------------------

int32_t bsv_reg_type_add(const char *name, int32_t type_id, int32_t endian, int32_t max_size, const char *schema)
{
    if (!assert_log(name && schema, "name!=NULL && schema!=NULL"))
        return -1;
    std::lock_guard<std::mutex> g(g_reg_lock);
    // A known name counts as success and keeps its first schema, so two threads registering "log"
    // at once both get 0.
    if (find_type(name))
        return 0;
    for (int32_t i = 0; i < BSV_TYPE_MAX; i++) {
        if (g_types[i])
            continue;
        // Made before the slot is touched, so a schema that is refused leaves the slot free.
        bsv_value_ctx *values = bsv_value_init(schema, endian);
        if (!values)
            return -1;
        bsv_reg_type *t = &g_type_store[i];
        *t = bsv_reg_type{};
        str_safecopy_trunc(t->name, sizeof t->name, name);
        t->type_id = type_id;
        t->endian = endian;
        t->max_size = max_size;
        t->schema = schema;
        t->reader_cap = BSV_READER_MAX;
        t->values = values;
        g_types[i] = t;
        // Published after t is filled in: bsv_log_write loads this pointer without the mutex, and
        // the release store makes the fields visible to it.
        if (strcmp(name, "log") == 0)
            g_log_type.store(t, std::memory_order_release);
        return 0;
    }
    return -1;
}

int32_t bsv_reg_log()
{
    // An explicit call lifts the closed state left by bsv_log_exit, even when the type is still
    // registered.
    g_closed.store(false);
    if (g_log_type.load(std::memory_order_acquire))
        return 0;
    LOGV(TAG, "==>\n");
    int32_t r = bsv_reg_type_add("log", BSV_TYPE_LOG, bsv_type_get_os_endian(BSV_TYPE_LOG), BSV_LOG_MAX_SIZE,
                                 BSV_SCHEMA_LOG);
    attach_to_log_core();
    flush_later();
    return r;
}

void bsv_log_exit()
{
    std::lock_guard<std::mutex> g(g_reg_lock);
    // Set before the type pointer is cleared, so a bsv_log_write that finds no type also sees the
    // log closed and does not register it again.
    g_closed.store(true);
    g_log_type.store(nullptr, std::memory_order_release);
    for (bsv_reg_type *&t : g_types) {
        if (!t)
            continue;
        for (bsv_reader *&r : t->readers) {
            if (!r)
                continue;
            // The reader is detached, not freed: its owner still holds it. The null type tells
            // bsv_close that there is no slot to give back.
            r->active = 0;
            r->type = nullptr;
            r = nullptr;
        }
        t->reader_count = 0;
        bsv_value_exit(t->values);
        t->values = nullptr;
        t = nullptr;
    }
    g_log_readers.store(0);
}

// ---- writing ----------------------------------------------------------------------------------

int32_t bsv_log_record(uint8_t *rec, uint32_t word, const char *tag, const char *file, int32_t line,
                       const char *func, const char *msg)
{
    timespec now;
    clock_gettime(CLOCK_REALTIME, &now);
    // Fixed part: seconds at byte 0, microseconds at 8, process id at 12, thread id at 16, level
    // at 20; six texts follow from BSV_LOG_FIXED. rec is not bounds-checked here, so it needs
    // BSV_LOG_MAX_SIZE bytes, as bsv_log_write provides.
    bsv_put_u64(rec, 0, 0, (uint64_t)now.tv_sec);
    bsv_put_u32(rec, 8, 0, (uint32_t)(now.tv_nsec / 1000));
    bsv_put_u32(rec, 12, 0, cached_pid());
    bsv_put_u32(rec, 16, 0, os_thread_id());
    // The low byte of word is the level; the flags above it, such as LOG_NET, are not stored.
    rec[20] = (uint8_t)(word & 0xff);
    char tid_name[256];
    char line_text[16];
    int32_t ln = 0;
    if (line < 0)
        line_text[ln++] = '-';
    // Widened before the sign is turned, as -2147483648 has no positive 32-bit counterpart. Its
    // text takes 11 characters and the terminator, within the 16 bytes.
    line_text[ln + put_decimal(line_text + ln, line < 0 ? -(int64_t)line : line)] = 0;
    thread_name(tid_name, sizeof tid_name);
    int32_t pos = BSV_LOG_FIXED;
    // The reader fetches these texts by index, so their order must stay that of BSV_SCHEMA_LOG.
    pos += bsv_put_str(rec, pos, BSV_LOG_STR_END, tag);
    pos += bsv_put_str(rec, pos, BSV_LOG_STR_END, tid_name);
    pos += bsv_put_str(rec, pos, BSV_LOG_STR_END, strip_source(file));
    pos += bsv_put_str(rec, pos, BSV_LOG_STR_END, line_text);
    pos += bsv_put_str(rec, pos, BSV_LOG_STR_END, func);
    pos += bsv_put_str(rec, pos, BSV_LOG_STR_END, msg);
    return pos;
}

int32_t bsv_log_write(uint32_t word, const char *tag, const char *file, int32_t line, const char *func,
                      const char *msg)
{
    // A message logged while this thread is already writing a record ends here; going on could
    // take g_reg_lock a second time and block the thread for good.
    if (t_inside)
        return 0;
    // This code logs under "bsv"; turning that tag and "net" away keeps messages about the record
    // output from becoming records themselves.
    if (tag && (strcmp(tag, "bsv") == 0 || strcmp(tag, "net") == 0))
        return 0;
    t_inside = true;
    flush_later();
    bsv_reg_type *t = g_log_type.load(std::memory_order_acquire);
    // The first record registers the type by itself, unless bsv_log_exit has closed the log.
    if (!t && !g_closed.load() && bsv_reg_log() == 0)
        t = g_log_type.load(std::memory_order_acquire);
    bool to_file = g_file_out.set_now();
    // The network gets just the messages marked LOG_NET or LOG_BSV_ONLY; the file hook and the
    // readers get the others too. The takers are known before the record is built, so a message
    // nobody wants costs no formatting.
    bool net = g_net_out.set_now() && (word & (LOG_NET | LOG_BSV_ONLY));
    bool readers = t && g_log_readers.load(std::memory_order_acquire) > 0;
    if (net || to_file || readers) {
        uint8_t rec[BSV_LOG_MAX_SIZE];
        int32_t len = bsv_log_record(rec, word, tag, file, line, func, msg);
        if (net)
            to_net(word, rec, len);
        if (to_file)
            g_file_out.call(word, rec, len);
        if (readers)
            to_readers(t, rec, len);
    }
    t_inside = false;
    return 0;
}

// ---- hooks -----------------------------------------------------------------------------------

void bsv_set_file_callback(bsv_out_proc proc, void *ctx) { g_file_out.set(proc, ctx); }
void bsv_set_net_callback(bsv_out_proc proc, void *ctx) { g_net_out.set(proc, ctx); }

// Clears the hook just when both proc and ctx still match, so a sender that closes late does not
// remove its successor's. Comparing and clearing share one hold of the lock, which is why set,
// taking it itself, is not used.
void bsv_drop_net_callback(bsv_out_proc proc, void *ctx)
{
    std::unique_lock<std::shared_mutex> g(g_net_out.lock);
    if (g_net_out.proc.load() == proc && g_net_out.ctx == ctx) {
        g_net_out.proc.store(nullptr, std::memory_order_release);
        g_net_out.ctx = nullptr;
    }
}

void bsv_set_net_cipher(bool on)
{
    std::lock_guard<std::mutex> g(g_key.lock);
    g_key.cipher = on;
}

bool bsv_get_net_cipher()
{
    std::lock_guard<std::mutex> g(g_key.lock);
    return g_key.cipher;
}

int32_t bsv_set_net_key(const char *hex)
{
    std::lock_guard<std::mutex> g(g_key.lock);
    // Dropped first, so a malformed text leaves no key in force rather than the former one. Null
    // or empty text just removes the key and returns 0.
    g_key.have = false;
    if (!hex || !hex[0])
        return 0;
    uint8_t key[BSV_NET_KEY_SIZE + 1];
    // The text must have exactly two digits per key byte. It is decoded into a local buffer, so
    // g_key.key changes only when the whole text is good.
    if (strlen(hex) != 2 * BSV_NET_KEY_SIZE || str_hex_to_bytes(hex, -1, key, sizeof key) != BSV_NET_KEY_SIZE)
        return -1;
    memcpy(g_key.key, key, BSV_NET_KEY_SIZE);
    g_key.have = true;
    return 0;
}

bool bsv_has_net_key()
{
    std::lock_guard<std::mutex> g(g_key.lock);
    return g_key.have;
}

void bsv_set_filter_ops(const bsv_filter_ops *ops)
{
    // Null puts the rule-expression hooks back. Just the pointer is stored, so the table must live
    // as long as it is in use.
    g_filter_ops.store(ops ? ops : bsv_rule_filter_ops(), std::memory_order_release);
}

// ---- readers ------------------------------------------------------------------------------------

bsv_reader *bsv_open(const char *name, char *err)
{
    char tname[32];
    type_name_of(name ? name : "", tname, sizeof tname);
    // Done before the mutex is taken, since the registration locks it as well and std::mutex
    // cannot be locked twice by one thread.
    if (strcmp(tname, "log") == 0)
        bsv_reg_log();
    auto fail = [err](const char *why) -> bsv_reader * {
        if (err)
            str_safecopy_trunc(err, BSV_ERR_SIZE, why);
        return nullptr;
    };
    std::lock_guard<std::mutex> g(g_reg_lock);
    bsv_reg_type *t = find_type(tname);
    if (!t)
        return fail("name does not exist");
    auto *r = static_cast<bsv_reader *>(os_zmalloc(sizeof(bsv_reader)));
    if (!r)
        return fail("memory allocation failed");
    r->type = t;
    r->ring = rbuf_init(ring_size_of(name), (uint32_t)t->max_size);
    // No memory for the ring and no free slot in the type give the same error text.
    if (!r->ring || !seat(t, r)) {
        rbuf_exit(r->ring);
        os_free(r);
        return fail("memory allocation failed");
    }
    r->active = 1;
    return r;
}

void bsv_close(bsv_reader *reader)
{
    if (!reader)
        return;
    {
        // Once the reader has left its slot under the mutex, to_readers can no longer reach it, so
        // it is freed after the lock is released.
        std::lock_guard<std::mutex> g(g_reg_lock);
        if (reader->type)
            unseat(reader);
    }
    free_reader(reader);
}

int32_t bsv_set_filter(bsv_reader *reader, const char *rules, char *err)
{
    const bsv_filter_ops *ops = g_filter_ops.load(std::memory_order_acquire);
    if (!reader || !ops || !ops->compile)
        return -1;
    // Compiled outside the registry mutex, which every log call takes while
    // there are readers: a slow rule text stalls only this caller. What the
    // compiler logs (an unsupported operator) reaches the text outputs only,
    // as from inside a record write.
    bool was_inside = t_inside;
    t_inside = true;
    // Compiled from nothing instead of added to the current filter, so rules that are refused
    // leave the old ones working.
    void *f = ops->compile(nullptr, reader->type->values, rules, err);
    // Put back, not cleared: the caller may itself be inside a record write.
    t_inside = was_inside;
    if (!f)
        return -1;
    void *old;
    {
        // to_readers evaluates filters under this mutex, so after the swap no thread is still
        // using the old one and it can be released below.
        std::lock_guard<std::mutex> g(g_reg_lock);
        old = reader->filter;
        reader->filter = f;
    }
    if (old && ops->release)
        ops->release(old);
    return 0;
}

bsv_log_handle *bsv_open_log()
{
    char err[BSV_ERR_SIZE] = "";
    bsv_reader *r = bsv_open("log", err);
    if (!r) {
        LOGE(TAG, "bsv_open(log), error: %s\n", err);
        return nullptr;
    }
    // The handle gets a layout of its own, because bsv_log_exit ends the type's; records left in
    // the ring can still be decoded after that.
    bsv_value_ctx *values = bsv_value_init(BSV_SCHEMA_LOG, bsv_type_get_os_endian(BSV_TYPE_LOG));
    auto *h = static_cast<bsv_log_handle *>(os_zmalloc(sizeof(bsv_log_handle)));
    if (!values || !h) {
        if (!values)
            LOGE(TAG, "bsv_value_init(log) [%s], failed\n", BSV_SCHEMA_LOG);
        if (values)
            bsv_value_exit(values);
        os_free(h);
        bsv_close(r);
        return nullptr;
    }
    h->reader = r;
    h->values = values;
    return h;
}

void bsv_close_log(bsv_log_handle *h)
{
    if (!h)
        return;
    bsv_close(h->reader);
    bsv_value_exit(h->values);
    os_free(h);
}

int32_t bsv_read_raw_log(bsv_log_handle *h, const uint8_t **out)
{
    if (!assert_log(h != nullptr, "h != NULL"))
        return -1;
    // The ring is emptied a batch at a time, and records are handed out of the batch until it is
    // used up. A ring with nothing to give returns 0.
    if (h->batch_pos >= h->batch_len) {
        h->batch_pos = h->batch_len = 0;
        int32_t n = rbuf_read_blocks(h->reader->ring, h->batch, sizeof h->batch);
        if (n <= 0)
            return 0;
        h->batch_len = n;
    }
    const uint8_t *e = h->batch + h->batch_pos;
    // Each block starts with its length, low byte first: 0x2C 0x01 is 300, and the position then
    // moves on by 302.
    int32_t vlen = e[0] | e[1] << 8;
    if (!assert_log(vlen != 0, "vlen != 0")) {
        // Without a length the next block cannot be found, so the rest of the batch is given up;
        // the next call reads a new one.
        h->batch_pos = h->batch_len;
        return -1;
    }
    h->batch_pos += vlen + 2;
    // Points into the batch: valid until a later read refills it or the handle is closed.
    if (out)
        *out = e + 2;
    return vlen;
}

int32_t bsv_read_log(bsv_log_handle *h, int32_t *level, char *text, int32_t size)
{
    if (!assert_log(h != nullptr, "h != NULL") || !assert_log(level != nullptr, "log_level != NULL"))
        return -1;
    if (!text || size <= 0)
        return -1;
    const uint8_t *rec;
    int32_t len = bsv_read_raw_log(h, &rec);
    // 0 for no record and -1 for an error go to the caller as they are, leaving level and text
    // untouched.
    if (len <= 0)
        return len;
    bsv_value_ctx *v = h->values;
    time_t sec = (time_t)bsv_value_get_u64(v, rec, len, BSV_LOG_SEC);
    uint32_t usec = bsv_value_get_u32(v, rec, len, BSV_LOG_USEC);
    *level = bsv_value_get_u8(v, rec, len, BSV_LOG_LEVEL);
    tm lt{};
    localtime_r(&sec, &lt);
    text_out o{text, size, 0};
    text[0] = 0;
    o.add("%04d-%02d-%02d ", lt.tm_year + 1900, lt.tm_mon + 1, lt.tm_mday);
    // Microseconds are cut to milliseconds, not rounded: 123999 shows as 123.
    o.add("%02d:%02d:%02d.%03d ", lt.tm_hour, lt.tm_min, lt.tm_sec, (int)(usec / 1000));
    o.add("%-5s %d --- [%s] %s %s(): %s", log2_level_prefix(*level), (int)bsv_value_get_u32(v, rec, len, BSV_LOG_PID),
          str_field(h, rec, len, BSV_LOG_TID_NAME), str_field(h, rec, len, BSV_LOG_TAG),
          str_field(h, rec, len, BSV_LOG_FUNC), str_field(h, rec, len, BSV_LOG_MSG));
    // The length really written: a line too long for text is cut at size - 1 characters.
    return o.len;
}

char *bsv_log_stats(bsv_log_handle *h)
{
    if (!assert_log(h != nullptr, "h != NULL"))
        return nullptr;
    // The figures are those of this handle's own ring, so two readers of the same log can show
    // different drops.
    rbuf_stats st{};
    rbuf_get_stats(h->reader->ring, &st);
    return os_asprintf("write_byte=%lli\nread_byte=%lli\ndrop_byte=%lli\nwrite_count=%lli\nread_count=%lli\n"
                       "drop_count=%lli\n",
                       (long long)st.write_byte, (long long)st.read_byte, (long long)st.drop_byte,
                       (long long)st.write_count, (long long)st.read_count, (long long)st.drop_count);
}

uint64_t bsv_log_dropped(bsv_log_handle *h) { return h ? rbuf_get_drop_count(h->reader->ring) : 0; }

// ---- later messages -----------------------------------------------------------------------------

void bsv_log_later(uint32_t word, const char *fmt, ...)
{
    std::lock_guard<std::mutex> g(g_later.lock);
    int32_t n = g_later.count.load();
    // The queue is full: this message is given up and the earlier ones stay.
    if (n == k_later_max)
        return;
    va_list ap;
    va_start(ap, fmt);
    // Formatted at once, as the arguments may be gone by the time flush_later prints; texts over
    // 511 characters are cut.
    vsnprintf(g_later.notes[n].text, sizeof g_later.notes[n].text, fmt, ap);
    va_end(ap);
    g_later.notes[n].word = word;
    // Raised after the note is complete, so a count seen by flush_later covers finished notes.
    g_later.count.store(n + 1, std::memory_order_release);
}
