/*
 * Gives web pages the record log as JSON, through reading handles kept in a fixed table of page
 * slots plus one shared handle. http_log_init must have opened the shared handle before reads can
 * fall back to it. Reading and filtering take the same path under g_lock: idle slots are dropped,
 * pick finds or reopens the reader of the id, and the handle it returns is used before the lock is
 * let go. The helpers in the unnamed namespace take no lock themselves, so their callers must hold
 * it.
 */
#include "libdbg/debug_http_log.h"

#include <cstring>
#include <mutex>

#include "libbsv/bsv_log.h"
#include "libdbg/debug_json.h"
#include "liblog/log2.h"
#include "libpal/memory/mem_random.h"
#include "libpal/memory/rbuf.h"
#include "libpal/metric/metric.h"
#include "libpal/string/str_buf.h"

namespace {

struct page_reader {
    char id[DBG_LOG_ID_SIZE];
    bsv_log_handle *handle;  // null: the slot is free
    int64_t last_ms;
    bool filtered;  // rules other than blanks are set
    uint64_t drops_seen;  // records dropped by its ring, counted into the metric
};

std::mutex g_lock;  // never destroyed: a late request thread may still take it
bsv_log_handle *g_shared;
uint64_t g_shared_drops_seen;
page_reader g_pages[DBG_LOG_PAGE_MAX];

struct drop_metrics {
    metric *page, *shared;
};

const drop_metrics &drops()
{
    static const drop_metrics m = [] {
        metric_desc d = {METRIC_COUNTER, "vexa_log_records_dropped_total",
                         "Log records a web console reader lost to a full ring, by reader.", "reader", nullptr, 0};
        metric_family *f = metric_register(&d);
        const char *page = "page", *shared = "shared";
        return drop_metrics{metric_series(f, &page, 1), metric_series(f, &shared, 1)};
    }();
    return m;
}

// Adds what the ring dropped since the last look to the reader's series.
void count_drops(bsv_log_handle *h, uint64_t *seen, metric *m)
{
    // The metric gets only the growth: 5 seen and 8 now adds 3. A count below the last one, as
    // after a cleared ring, adds nothing and becomes the new base.
    uint64_t now = bsv_log_dropped(h);
    if (now > *seen)
        metric_add(m, (int64_t)(now - *seen));
    *seen = now;
}

void drop(page_reader *p)
{
    // Counted before the close, since the handle cannot be asked afterwards. Zeroing the slot
    // frees it and also forgets the filter mark.
    count_drops(p->handle, &p->drops_seen, drops().page);
    bsv_close_log(p->handle);
    memset(p, 0, sizeof *p);
}

void drop_idle(int64_t now_ms)
{
    for (page_reader &p : g_pages)
        if (p.handle && now_ms - p.last_ms >= DBG_LOG_IDLE_MS)
            drop(&p);
}

page_reader *find(const char *id)
{
    for (page_reader &p : g_pages)
        if (p.handle && strcmp(p.id, id) == 0)
            return &p;
    return nullptr;
}

// Ids come back from the browser: only short hex texts are taken.
bool id_ok(const char *id)
{
    size_t n = strlen(id);
    return n > 0 && n < DBG_LOG_ID_SIZE && strspn(id, "0123456789abcdef") == n;
}

page_reader *open_slot(const char *id, int64_t now_ms)
{
    for (page_reader &p : g_pages) {
        if (p.handle)
            continue;
        p.handle = bsv_open_log();
        if (!p.handle)
            return nullptr;
        // The id has at most 16 characters here, from id_ok or new_id, so it is stored whole and a
        // later find(id) matches it.
        snprintf(p.id, sizeof p.id, "%s", id);
        p.last_ms = now_ms;
        return &p;
    }
    return nullptr;
}

void new_id(char *id)
{
    uint32_t r[2] = {0, 0};
    do {
        memory_random_seeded(r, sizeof r);
        snprintf(id, DBG_LOG_ID_SIZE, "%08x%08x", r[0], r[1]);
    } while (find(id));
}

// The reader a request names, opening a page's again after it was dropped.
bsv_log_handle *pick(const char *id, int64_t now_ms, bool *shared)
{
    *shared = true;
    if (!id || !*id || !id_ok(id))
        return g_shared;
    page_reader *p = find(id);
    if (!p)
        p = open_slot(id, now_ms);
    if (!p)
        return g_shared;
    p->last_ms = now_ms;
    *shared = false;
    return p->handle;
}

int32_t append_line(str_buf *out, const char *text, int32_t len, int32_t level)
{
    str_buf_cat(out, "{\"log\":\"");
    dbg_json_cat(out, text, (uint32_t)len);
    str_buf_cat(out, "\",\"level\":\"");
    str_buf_cat(out, log2_level_alt(level));
    return str_buf_cat(out, "\"},");
}

int32_t read_lines(bsv_log_handle *h, str_buf *out)
{
    uint32_t start = out->used;
    str_buf_putc(out, '[');
    char text[BSV_LOG_MAX_SIZE];
    // r stays positive when the size limit ends the loop, which tells the caller that more lines
    // may be waiting.
    int32_t r = 0;
    // Leave later records for the next request once the reply is large.
    while (out->used - start + BSV_LOG_MAX_SIZE < DBG_LOG_REPLY_SIZE) {
        int32_t level = 0;
        r = bsv_read_log(h, &level, text, sizeof text);
        if (r <= 0)
            break;
        if (append_line(out, text, r, level) != 0)
            break;
    }
    // Each line ends in a comma, so the last one goes before the bracket closes; with no lines
    // only '[' was written and nothing is cut.
    if (out->used > start + 1 && out->data[out->used - 1] == ',')
        str_buf_chop(out);
    str_buf_putc(out, ']');
    return r;
}

}  // namespace

int32_t http_log_init()
{
    LOGD("bsv", "==>\n");
    std::lock_guard<std::mutex> hold(g_lock);
    if (g_shared)
        return 0;
    drops();
    g_shared = bsv_open_log();
    g_shared_drops_seen = 0;
    if (!g_shared) {
        LOGD("bsv", "bsv_open_log failed\n");
        return -1;
    }
    return 0;
}

void http_log_exit()
{
    std::lock_guard<std::mutex> hold(g_lock);
    for (page_reader &p : g_pages)
        if (p.handle)
            drop(&p);
    bsv_close_log(g_shared);
    g_shared = nullptr;
}

int32_t http_log_page_open(int64_t now_ms, char *id)
{
    std::lock_guard<std::mutex> hold(g_lock);
    id[0] = 0;
    drop_idle(now_ms);
    char fresh[DBG_LOG_ID_SIZE];
    new_id(fresh);
    page_reader *p = open_slot(fresh, now_ms);
    if (!p)
        return -1;
    memcpy(id, p->id, DBG_LOG_ID_SIZE);
    return 0;
}

int32_t http_log_read(const char *id, int64_t now_ms, str_buf *out, bool *shared)
{
    bool dummy;
    if (!shared)
        shared = &dummy;
    std::lock_guard<std::mutex> hold(g_lock);
    // A page that polls again after 60000 ms or more loses its old reader here, and pick then
    // opens a new one under the same id, without the filter.
    drop_idle(now_ms);
    bsv_log_handle *h = pick(id, now_ms, shared);
    if (!h) {
        str_buf_cat(out, "[]");
        return -1;
    }
    // find cannot return null in the page case: pick has just used or filled that slot and the
    // lock is still held.
    if (*shared)
        count_drops(h, &g_shared_drops_seen, drops().shared);
    else
        count_drops(h, &find(id)->drops_seen, drops().page);
    return read_lines(h, out);
}

int32_t http_log_set_filter(const char *id, const char *rules, int64_t now_ms, char *err)
{
    static_assert(DBG_LOG_ERR_SIZE >= BSV_FILTER_ERR_SIZE, "room for the filter's error text");
    err[0] = 0;
    std::lock_guard<std::mutex> hold(g_lock);
    drop_idle(now_ms);
    bool shared = true;
    bsv_log_handle *h = pick(id, now_ms, &shared);
    if (!h || shared)
        return -2;
    // Set before the ring is cleared: the other way round, a line queued in between would have
    // passed only the old rules.
    if (bsv_set_filter(h->reader, rules ? rules : "", err) != 0)
        return -1;
    // The page's view starts again under the new rules: lines queued under
    // the old ones go, so what it shows next has passed these.
    rbuf_clear(h->reader->ring);
    h->batch_len = h->batch_pos = 0;
    // Blanks alone do not count: for a space and a newline strspn gives 2, where the terminator
    // stands, so filtered is false.
    find(id)->filtered = rules && rules[strspn(rules, " \t\r\n")] != 0;
    return 0;
}

bool http_log_filter_on(const char *id)
{
    std::lock_guard<std::mutex> hold(g_lock);
    // Looks only: unlike pick it neither opens a slot nor marks a poll.
    page_reader *p = id && id_ok(id) ? find(id) : nullptr;
    return p && p->filtered;
}

int32_t http_log_page_count()
{
    std::lock_guard<std::mutex> hold(g_lock);
    int32_t n = 0;
    for (const page_reader &p : g_pages)
        n += p.handle != nullptr;
    return n;
}
