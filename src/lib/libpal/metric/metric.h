// Metrics registry (tag "pal"): counters, gauges and histograms with fixed
// buckets, each a family with a name, a help text and optional label names,
// written out in the Prometheus text format (version 0.0.4).
//
// A family is registered once (names are checked against Prometheus' rules,
// a second family of the same name is refused). Each set of label values is
// one series; its handle (`metric *`) is looked up once and kept: updates
// through it are single relaxed atomic operations and take no lock, so they
// may run on any thread, in the log call and in signal-free hot paths alike.
// Lookups by label values and the exposition take the registry's lock.
// Families and series live until the process ends; handles stay valid.
//
// Every update function accepts a null handle and does nothing, so a caller
// whose lookup failed (logged once there) needs no check of its own.
#pragma once

#include <cstdint>

struct str_buf;

enum metric_type : uint8_t { METRIC_COUNTER, METRIC_GAUGE, METRIC_HISTOGRAM };

constexpr uint32_t METRIC_LABELS_MAX = 4;     // label names per family
constexpr uint32_t METRIC_BUCKETS_MAX = 24;   // histogram bounds, +Inf not counted
constexpr uint32_t METRIC_SERIES_MAX = 256;   // series per family: keeps label sets bounded
constexpr uint32_t METRIC_VALUE_SIZE = 128;   // longest label value, with its zero byte

// What a family is. buckets: histograms only, strictly increasing finite
// upper bounds (the +Inf bucket is added).
struct metric_desc {
    metric_type type;
    const char *name;          // [a-zA-Z_:][a-zA-Z0-9_:]*; a counter's ends in "_total"
    const char *help;          // one line
    const char *labels;        // label names joined with ','; null or "": none
    const double *buckets;
    uint32_t bucket_count;
};

struct metric_family;  // owned by the registry
struct metric;         // one series, owned by its family

// ---- registration -----------------------------------------------------------

// Registers a family. Null (logged at err) for a name, label name, help text
// or bucket list that breaks the rules, or a name already registered.
metric_family *metric_register(const metric_desc *desc);
// Shorthands for a family without labels: its one series, or null as above.
metric *metric_counter_new(const char *name, const char *help);
metric *metric_gauge_new(const char *name, const char *help);

// The series of one set of label values (as many as the family has label
// names), made at zero on first use; the same handle for the same values.
// Null (logged at err) for a wrong count, a value of METRIC_VALUE_SIZE bytes
// or more, or a family already holding METRIC_SERIES_MAX series. Takes the
// registry's lock: look a handle up once, not per update.
metric *metric_series(metric_family *family, const char *const *values, uint32_t count);
// The series of a family without labels (null for one with labels).
metric *metric_single(metric_family *family);

// ---- updates (no lock) --------------------------------------------------------

// Adds n (counters: n >= 0; gauges: either sign).
void metric_add(metric *m, int64_t n);
inline void metric_inc(metric *m) { metric_add(m, 1); }
// Sets the value: gauges, and counters mirroring a total kept elsewhere
// (such as the CPU time the kernel reports). Replaces what metric_add added.
void metric_set(metric *m, double value);
// Counts one observation into a histogram's bucket and its sum.
void metric_observe(metric *m, double value);

// The current value (counters and gauges), the count and sum of a histogram.
double metric_value(const metric *m);
uint64_t metric_hist_count(const metric *m);
double metric_hist_sum(const metric *m);

// ---- exposition -----------------------------------------------------------------

// A procedure run at the start of every exposition, outside the registry's
// lock, that sets the figures read from elsewhere (process figures, sizes).
// 0, or -1 when the table of procedures (16) is full.
int32_t metric_collect_add(void (*proc)(void *arg), void *arg);

// Appends the text format of every family, in the order of registration, to
// out (a buffer that cannot grow keeps what fitted). 0, or -1 for a null out.
int32_t metric_text(str_buf *out);
// The same for one family (no collect procedures run); -1 also for a null family.
int32_t metric_family_text(metric_family *family, str_buf *out);
