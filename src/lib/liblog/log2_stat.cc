/*
 * Counts log lines by level, lost lines by output, and file cuts in the metrics registry. The
 * first call that needs a handle registers the families and creates their series in one go; later
 * calls reuse the cached pointers and only add. Level and output serve directly as array indexes,
 * so each is checked against its upper bound first.
 */
#include "liblog/log2_stat.h"

#include "liblog/log2.h"
#include "libpal/metric/metric.h"

namespace {

struct log_metrics {
    metric *lines[LOG2_VERB + 1] = {};
    metric *dropped[LOG2_STAT_OUTPUTS] = {};
    metric *cuts = nullptr;
};

// Indexed by log2_stat_output: keep the enum's order, or drops are counted under another output's
// label.
const char *const k_output_names[LOG2_STAT_OUTPUTS] = {"file", "syslog", "records"};

log_metrics make()
{
    log_metrics m;
    metric_desc lines = {METRIC_COUNTER, "vexa_log_lines_total", "Log messages written, by level.", "level",
                         nullptr, 0};
    metric_family *f = metric_register(&lines);
    for (uint32_t level = LOG2_CRIT; level <= LOG2_VERB; level++) {
        // The level's name becomes the label value, so renaming a level in its table also renames
        // its series.
        const char *name = log2_level_name((int32_t)level);
        m.lines[level] = metric_series(f, &name, 1);
    }
    metric_desc dropped = {METRIC_COUNTER, "vexa_log_lines_dropped_total",
                           "Log lines an output did not write, by output.", "output", nullptr, 0};
    f = metric_register(&dropped);
    for (uint32_t i = 0; i < LOG2_STAT_OUTPUTS; i++)
        m.dropped[i] = metric_series(f, &k_output_names[i], 1);
    m.cuts = metric_counter_new("vexa_log_file_cuts_total", "Times the log file was cut to its newer half.");
    return m;
}

// Made on first use, so that lines logged before any start are counted; the
// guard of a function's static costs one load once made.
const log_metrics &handles()
{
    static const log_metrics m = make();
    return m;
}

}  // namespace

void log2_stat_line(uint32_t level)
{
    if (level <= LOG2_VERB)
        metric_inc(handles().lines[level]);
}

void log2_stat_dropped(log2_stat_output output, uint32_t n)
{
    if (output < LOG2_STAT_OUTPUTS)
        metric_add(handles().dropped[output], n);
}

void log2_stat_cut() { metric_inc(handles().cuts); }

void log2_stat_init() { handles(); }
