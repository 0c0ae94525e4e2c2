#include "libpal/metric/metric.h"

#include <pthread.h>

#include <atomic>
#include <charconv>
#include <cmath>
#include <cstring>
#include <memory>
#include <mutex>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <vector>

#include "liblog/log2.h"
#include "libpal/string/str_buf.h"

struct metric {
    metric_type type;
    std::vector<std::string> values;
    // Counters and gauges: the integer adds plus the set value, so that the
    // common add stays one integer operation.
    std::atomic<int64_t> count{0};
    std::atomic<double> value{0};
    // Histograms: observations per bucket (the last one is +Inf), and their sum.
    std::unique_ptr<std::atomic<uint64_t>[]> buckets;
    const double *bounds = nullptr;  // the family's, which never change
    uint32_t bound_count = 0;
    std::atomic<double> sum{0};
    // The text in front of each value, made with the series so that a
    // scrape only copies it: one "name{labels} " for a counter or gauge; a
    // histogram's bucket lines, then its _sum and _count.
    std::vector<std::string> heads;
};

struct metric_family {
    metric_type type;
    std::string name, help;
    std::vector<std::string> labels;
    std::vector<double> bounds;
    std::string head;  // the "# HELP" and "# TYPE" lines
    // Series are never moved or freed: their handles stay valid.
    std::vector<std::unique_ptr<metric>> series;
};

namespace {

struct collect_entry {
    void (*proc)(void *);
    void *arg;
};

// Longest text of one value with its line end: a double in its shortest
// round-trip form is at most 24 characters.
constexpr size_t k_value_text_max = 32;

// Scrapes share it, so that they run side by side; registration and new
// series take it alone, and go before the scrapes that come after them
// (scrapes back to back never leave it free, which would starve a reader-
// first lock's writers).
class registry_lock {
public:
    registry_lock()
    {
        pthread_rwlockattr_t a;
        pthread_rwlockattr_init(&a);
        pthread_rwlockattr_setkind_np(&a, PTHREAD_RWLOCK_PREFER_WRITER_NONRECURSIVE_NP);
        pthread_rwlock_init(&rw_, &a);
        pthread_rwlockattr_destroy(&a);
    }
    registry_lock(const registry_lock &) = delete;
    registry_lock &operator=(const registry_lock &) = delete;
    void lock() { pthread_rwlock_wrlock(&rw_); }
    void unlock() { pthread_rwlock_unlock(&rw_); }
    void lock_shared() { pthread_rwlock_rdlock(&rw_); }
    void unlock_shared() { pthread_rwlock_unlock(&rw_); }

private:
    pthread_rwlock_t rw_;
};

// Kept for the life of the process (reachable through this pointer, so no
// leak is reported): handles may be used by late log lines after exit.
struct registry {
    registry_lock lock;
    std::vector<std::unique_ptr<metric_family>> families;
    size_t text_max = 0;  // the whole text's longest size, for one reservation
    collect_entry collect[16];
    std::atomic<uint32_t> collect_count{0};
};

registry &reg()
{
    static registry *r = new registry;
    return *r;
}

bool name_char(char c, bool first, bool colon)
{
    bool alpha = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_' || (colon && c == ':');
    return alpha || (!first && c >= '0' && c <= '9');
}

bool valid_name(std::string_view s, bool colon)
{
    if (s.empty())
        return false;
    for (size_t i = 0; i < s.size(); i++)
        if (!name_char(s[i], i == 0, colon))
            return false;
    return true;
}

bool ends_with(std::string_view s, std::string_view end)
{
    return s.size() >= end.size() && s.substr(s.size() - end.size()) == end;
}

// Label names: valid, not reserved ("__" prefix, "le" of histograms), unique.
bool split_labels(const metric_desc *d, std::vector<std::string> *out)
{
    std::string_view rest = d->labels ? d->labels : "";
    while (!rest.empty()) {
        size_t comma = rest.find(',');
        std::string_view name = rest.substr(0, comma);
        rest = comma == std::string_view::npos ? std::string_view() : rest.substr(comma + 1);
        if (!valid_name(name, false) || name.substr(0, 2) == "__" ||
            (d->type == METRIC_HISTOGRAM && name == "le"))
            return false;
        for (const std::string &have : *out)
            if (have == name)
                return false;
        out->emplace_back(name);
    }
    return out->size() <= METRIC_LABELS_MAX;
}

bool valid_buckets(const metric_desc *d)
{
    if (d->type != METRIC_HISTOGRAM)
        return d->bucket_count == 0;
    if (d->bucket_count == 0 || d->bucket_count > METRIC_BUCKETS_MAX || !d->buckets)
        return false;
    for (uint32_t i = 0; i < d->bucket_count; i++)
        if (!std::isfinite(d->buckets[i]) || (i > 0 && d->buckets[i] <= d->buckets[i - 1]))
            return false;
    return true;
}

bool valid_type_name(const metric_desc *d)
{
    if (!valid_name(d->name, true))
        return false;
    if (d->type == METRIC_COUNTER)
        return ends_with(d->name, "_total") && strlen(d->name) > 6;
    if (d->type == METRIC_HISTOGRAM)
        return !ends_with(d->name, "_bucket") && !ends_with(d->name, "_count") && !ends_with(d->name, "_sum");
    return d->type == METRIC_GAUGE;
}

bool valid_help(const char *help) { return help && *help && !strchr(help, '\n'); }

metric_family *find_family(registry &r, std::string_view name)
{
    for (auto &f : r.families)
        if (f->name == name)
            return f.get();
    return nullptr;
}

bool same_values(const metric *m, const char *const *values)
{
    for (size_t i = 0; i < m->values.size(); i++)
        if (m->values[i] != values[i])
            return false;
    return true;
}

// ---- text ---------------------------------------------------------------------

// Label values escape backslash, double quote and line feed; help texts the
// first and the last.
void add_escaped(std::string *out, std::string_view s, bool quote)
{
    for (char c : s) {
        if (c == '\\')
            out->append("\\\\");
        else if (c == '\n')
            out->append("\\n");
        else if (quote && c == '"')
            out->append("\\\"");
        else
            out->push_back(c);
    }
}

// "name<suffix>{a="x",b="y"[,le="bound"]} " with the braces left out when
// empty: the text in front of one value.
std::string series_head(const metric_family *f, const metric *m, const char *suffix, const char *le)
{
    std::string h = f->name + suffix;
    if (!f->labels.empty() || le) {
        h.push_back('{');
        for (size_t i = 0; i < f->labels.size(); i++) {
            if (i)
                h.push_back(',');
            h.append(f->labels[i]).append("=\"");
            add_escaped(&h, m->values[i], true);
            h.push_back('"');
        }
        if (le)
            h.append(f->labels.empty() ? "le=\"" : ",le=\"").append(le).append("\"");
        h.push_back('}');
    }
    h.push_back(' ');
    return h;
}

void make_heads(const metric_family *f, metric *m)
{
    if (f->type != METRIC_HISTOGRAM) {
        m->heads.push_back(series_head(f, m, "", nullptr));
        return;
    }
    for (double bound : f->bounds) {
        char le[40];
        *std::to_chars(le, le + sizeof le - 1, bound, std::chars_format::general, 6).ptr = 0;
        m->heads.push_back(series_head(f, m, "_bucket", le));
    }
    m->heads.push_back(series_head(f, m, "_bucket", "+Inf"));
    m->heads.push_back(series_head(f, m, "_sum", nullptr));
    m->heads.push_back(series_head(f, m, "_count", nullptr));
}

const char *type_name(metric_type t)
{
    return t == METRIC_COUNTER ? "counter" : t == METRIC_GAUGE ? "gauge" : "histogram";
}

std::string family_head(const metric_family *f)
{
    std::string h = "# HELP " + f->name + " ";
    add_escaped(&h, f->help, false);
    return h + "\n# TYPE " + f->name + " " + type_name(f->type) + "\n";
}

// Under the registry's lock, held alone.
metric *new_series(registry &r, metric_family *f, const char *const *values)
{
    auto m = std::make_unique<metric>();
    m->type = f->type;
    for (size_t i = 0; i < f->labels.size(); i++)
        m->values.emplace_back(values[i]);
    if (f->type == METRIC_HISTOGRAM) {
        m->buckets = std::make_unique<std::atomic<uint64_t>[]>(f->bounds.size() + 1);
        m->bounds = f->bounds.data();
        m->bound_count = (uint32_t)f->bounds.size();
        for (size_t i = 0; i <= f->bounds.size(); i++)
            m->buckets[i].store(0, std::memory_order_relaxed);
    }
    make_heads(f, m.get());
    for (const std::string &h : m->heads)
        r.text_max += h.size() + k_value_text_max;
    f->series.push_back(std::move(m));
    return f->series.back().get();
}

// A value's text and its line end into out (k_value_text_max bytes): an
// integer exactly (as %d would), anything else in the shortest text that
// reads back as the same double, with no formatted print.
size_t number_line(char *out, double v)
{
    char *end = out + k_value_text_max - 1;
    char *p;
    if (std::isnan(v))
        p = (char *)memcpy(out, "NaN", 3) + 3;
    else if (std::isinf(v))
        p = (char *)memcpy(out, v > 0 ? "+Inf" : "-Inf", 4) + 4;
    else if (v == std::floor(v) && std::fabs(v) < 9007199254740992.0)
        p = std::to_chars(out, end, (long long)v).ptr;
    else
        p = std::to_chars(out, end, v).ptr;
    *p++ = '\n';
    return (size_t)(p - out);
}

size_t count_line(char *out, uint64_t n)
{
    char *p = std::to_chars(out, out + k_value_text_max - 1, (unsigned long long)n).ptr;
    *p++ = '\n';
    return (size_t)(p - out);
}

void cat_line(str_buf *b, const std::string &head, const char *value, size_t n)
{
    str_buf_catn(b, head.data(), (uint32_t)head.size());
    str_buf_catn(b, value, (uint32_t)n);
}

void cat_histogram(str_buf *b, const metric *m)
{
    char text[k_value_text_max];
    uint64_t cumulative = 0;
    for (uint32_t i = 0; i <= m->bound_count; i++) {
        cumulative += m->buckets[i].load(std::memory_order_relaxed);
        cat_line(b, m->heads[i], text, count_line(text, cumulative));
    }
    cat_line(b, m->heads[m->bound_count + 1], text, number_line(text, m->sum.load(std::memory_order_relaxed)));
    cat_line(b, m->heads[m->bound_count + 2], text, count_line(text, cumulative));
}

void cat_family(str_buf *b, const metric_family *f)
{
    str_buf_catn(b, f->head.data(), (uint32_t)f->head.size());
    char text[k_value_text_max];
    for (const auto &m : f->series) {
        if (f->type == METRIC_HISTOGRAM)
            cat_histogram(b, m.get());
        else
            cat_line(b, m->heads[0], text, number_line(text, metric_value(m.get())));
    }
}
}  // namespace

metric_family *metric_register(const metric_desc *desc)
{
    if (!LOG2_ASSERT("pal", desc != nullptr && desc->name != nullptr))
        return nullptr;
    auto f = std::make_unique<metric_family>();
    if (!valid_type_name(desc) || !valid_help(desc->help) || !split_labels(desc, &f->labels) ||
        !valid_buckets(desc)) {
        LOGE("pal", "metric [%s]: invalid name, help, labels or buckets\n", desc->name);
        return nullptr;
    }
    f->type = desc->type;
    f->name = desc->name;
    f->help = desc->help;
    if (desc->type == METRIC_HISTOGRAM)
        f->bounds.assign(desc->buckets, desc->buckets + desc->bucket_count);
    f->head = family_head(f.get());
    registry &r = reg();
    metric_family *made = nullptr;
    {
        std::unique_lock<registry_lock> hold(r.lock);
        if (!find_family(r, f->name)) {
            if (f->labels.empty())
                new_series(r, f.get(), nullptr);
            r.text_max += f->head.size();
            r.families.push_back(std::move(f));
            made = r.families.back().get();
        }
    }
    if (!made)
        LOGE("pal", "metric [%s] already registered\n", desc->name);
    return made;
}

metric *metric_counter_new(const char *name, const char *help)
{
    metric_desc d = {METRIC_COUNTER, name, help, nullptr, nullptr, 0};
    return metric_single(metric_register(&d));
}

metric *metric_gauge_new(const char *name, const char *help)
{
    metric_desc d = {METRIC_GAUGE, name, help, nullptr, nullptr, 0};
    return metric_single(metric_register(&d));
}

metric *metric_series(metric_family *family, const char *const *values, uint32_t count)
{
    if (!family)
        return nullptr;
    if (count != family->labels.size() || (count > 0 && !values)) {
        LOGE("pal", "metric [%s]: %u label values for %u labels\n", family->name.c_str(), count,
             (uint32_t)family->labels.size());
        return nullptr;
    }
    for (uint32_t i = 0; i < count; i++)
        if (!values[i] || strlen(values[i]) >= METRIC_VALUE_SIZE) {
            LOGE("pal", "metric [%s]: label value missing or too long\n", family->name.c_str());
            return nullptr;
        }
    registry &r = reg();
    {
        std::unique_lock<registry_lock> hold(r.lock);
        for (auto &m : family->series)
            if (same_values(m.get(), values))
                return m.get();
        if (family->series.size() < METRIC_SERIES_MAX)
            return new_series(r, family, values);
    }
    LOGE("pal", "metric [%s]: more than %u series\n", family->name.c_str(), METRIC_SERIES_MAX);
    return nullptr;
}

metric *metric_single(metric_family *family)
{
    if (!family || !family->labels.empty())
        return nullptr;
    return family->series.front().get();
}

void metric_add(metric *m, int64_t n)
{
    if (m)
        m->count.fetch_add(n, std::memory_order_relaxed);
}

void metric_set(metric *m, double value)
{
    if (!m)
        return;
    m->count.store(0, std::memory_order_relaxed);
    m->value.store(value, std::memory_order_relaxed);
}

void metric_observe(metric *m, double value)
{
    if (!m || !m->buckets)
        return;
    uint32_t i = 0;
    while (i < m->bound_count && value > m->bounds[i])
        i++;
    m->buckets[i].fetch_add(1, std::memory_order_relaxed);
    m->sum.fetch_add(value, std::memory_order_relaxed);
}

double metric_value(const metric *m)
{
    if (!m)
        return 0;
    return (double)m->count.load(std::memory_order_relaxed) + m->value.load(std::memory_order_relaxed);
}

uint64_t metric_hist_count(const metric *m)
{
    if (!m || !m->buckets)
        return 0;
    uint64_t n = 0;
    for (uint32_t i = 0; i <= m->bound_count; i++)
        n += m->buckets[i].load(std::memory_order_relaxed);
    return n;
}

double metric_hist_sum(const metric *m) { return m && m->buckets ? m->sum.load(std::memory_order_relaxed) : 0; }

int32_t metric_collect_add(void (*proc)(void *arg), void *arg)
{
    registry &r = reg();
    std::unique_lock<registry_lock> hold(r.lock);
    uint32_t n = r.collect_count.load(std::memory_order_relaxed);
    if (!proc || n >= sizeof r.collect / sizeof r.collect[0])
        return -1;
    r.collect[n] = {proc, arg};
    r.collect_count.store(n + 1, std::memory_order_release);
    return 0;
}

int32_t metric_text(str_buf *out)
{
    if (!out)
        return -1;
    registry &r = reg();
    uint32_t n = r.collect_count.load(std::memory_order_acquire);
    for (uint32_t i = 0; i < n; i++)
        r.collect[i].proc(r.collect[i].arg);
    std::shared_lock<registry_lock> hold(r.lock);
    // Room for the longest text at once: the text grows without a copy.
    str_buf_reserve(out, (uint32_t)r.text_max);
    for (const auto &f : r.families)
        cat_family(out, f.get());
    return 0;
}

int32_t metric_family_text(metric_family *family, str_buf *out)
{
    if (!family || !out)
        return -1;
    std::shared_lock<registry_lock> hold(reg().lock);
    cat_family(out, family);
    return 0;
}
