// The web console's log readers (tag "bsv"): one shared reading handle on the
// record log for requests that name no reader, and up to
// DBG_LOG_PAGE_MAX readers of their own for pages, each keyed by an id handed
// out when the page asks for one (with its token), so that every open page
// sees every line. A page reader
// lives while its page polls and is dropped DBG_LOG_IDLE_MS after its last
// poll (checked whenever a reader is opened or read). One process-wide mutex
// serialises every reader; any request thread may call, between
// http_log_init and http_log_exit.
#pragma once

#include <cstdint>

struct str_buf;

constexpr int32_t DBG_LOG_PAGE_MAX = 8;
constexpr int64_t DBG_LOG_IDLE_MS = 60000;
constexpr uint32_t DBG_LOG_REPLY_SIZE = 16384;  // a reply stops taking lines near this size
constexpr uint32_t DBG_LOG_ID_SIZE = 17;        // up to 16 hex digits and the terminator
constexpr uint32_t DBG_LOG_ERR_SIZE = 4096;     // why a filter was refused

// Opens the shared reader. 0, or -1 ("bsv_open_log failed" at dbg level).
int32_t http_log_init();
// Closes every reader. A second call does nothing.
void http_log_exit();

// Opens a page reader at now_ms and writes its new id into id
// (DBG_LOG_ID_SIZE bytes). 0, or -1 with "" in id when all DBG_LOG_PAGE_MAX
// are taken (after idle ones were dropped) or the record log refused one.
int32_t http_log_page_open(int64_t now_ms, char *id);

// Appends the JSON array of the new lines, [{"log":text,"level":name},...]
// ("[]" when none), to out. id null or empty reads the shared reader; an id
// of a page reader reads that one and marks the poll at now_ms; an unknown
// well-formed id (a page whose reader was dropped) gets a reader again when
// a slot is free. *shared (may be null) tells whether the shared reader
// answered. The last read result of bsv_read_log (0 or less: the queue ran
// dry), or -1 when no reader exists at all.
int32_t http_log_read(const char *id, int64_t now_ms, str_buf *out, bool *shared);

// Sets rule text (rule expressions on the record's fields; "" keeps every
// record) as the filter of the page reader id names, marking the poll at
// now_ms; a dropped page's reader is opened again as for a read. Lines
// queued for that reader before are dropped with its ring's counters. 0; -1 when
// the rules do not compile (why in err, DBG_LOG_ERR_SIZE bytes; the old
// filter stays); -2 when id names no page reader (null, empty, not an id, or
// no slot free): the shared reader is never filtered.
int32_t http_log_set_filter(const char *id, const char *rules, int64_t now_ms, char *err);

// Whether the page reader id names has rules set: false once a dropped
// reader was opened again, so that its page can set them anew.
bool http_log_filter_on(const char *id);

// Page readers alive now (idle ones not yet dropped included).
int32_t http_log_page_count();
