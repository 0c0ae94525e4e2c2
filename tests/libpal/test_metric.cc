/*
 * Tests a metrics registry from registration to its text output. A family is registered from a
 * description, label values pick a series in it, and updates go through the series handle. The
 * text is then compared with the expected lines. Threaded tests check that updates are not lost
 * and that creating series still gets through while other threads keep producing text.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "libpal/metric/metric.h"
#include "libpal/string/str_buf.h"

namespace {

// The registry is process-wide: every test registers names of its own.
std::string family_text(metric_family *f)
{
    str_buf *b = str_buf_new();
    EXPECT_EQ(metric_family_text(f, b), 0);
    // data can be null when nothing was written, and a std::string must not be built from null.
    std::string s = b->data ? std::string(b->data, b->used) : "";
    str_buf_free(b);
    return s;
}

// Registers a family with harmless defaults, so a caller spells out only what it tests. Returns
// null when registration is refused.
metric_family *reg(metric_type t, const char *name, const char *labels = nullptr, const double *bounds = nullptr,
                   uint32_t n = 0, const char *help = "Help.")
{
    metric_desc d = {t, name, help, labels, bounds, n};
    return metric_register(&d);
}

TEST(Metric, RegistrationRefusesWhatBreaksTheNamingRules)
{
    const double up[] = {1, 2}, down[] = {2, 1};
    // Each refused row breaks one rule, so the name in the failure message tells which. "le" would
    // clash with the label that histogram output adds itself, "_bucket" with its sample names, and
    // a newline would split the help line.
    struct {
        metric_type type;
        const char *name, *labels;
        const double *bounds;
        uint32_t n;
        const char *help;
        bool ok;
    } cases[] = {
        {METRIC_COUNTER, "t_reg_ok_total", "a,b_2", nullptr, 0, "Help.", true},
        {METRIC_GAUGE, "t_reg:colon_ok", nullptr, nullptr, 0, "Help.", true},
        {METRIC_HISTOGRAM, "t_reg_hist_seconds", "path", up, 2, "Help.", true},
        {METRIC_COUNTER, "t_reg_no_suffix", nullptr, nullptr, 0, "Help.", false},
        {METRIC_COUNTER, "_total", nullptr, nullptr, 0, "Help.", false},
        {METRIC_GAUGE, "9t_reg_digit", nullptr, nullptr, 0, "Help.", false},
        {METRIC_GAUGE, "t-reg-dash", nullptr, nullptr, 0, "Help.", false},
        {METRIC_GAUGE, "", nullptr, nullptr, 0, "Help.", false},
        {METRIC_GAUGE, "t_reg_label_colon", "a:b", nullptr, 0, "Help.", false},
        {METRIC_GAUGE, "t_reg_label_reserved", "__x", nullptr, 0, "Help.", false},
        {METRIC_GAUGE, "t_reg_label_twice", "a,a", nullptr, 0, "Help.", false},
        {METRIC_GAUGE, "t_reg_label_empty", "a,,b", nullptr, 0, "Help.", false},
        {METRIC_GAUGE, "t_reg_labels_many", "a,b,c,d,e", nullptr, 0, "Help.", false},
        {METRIC_HISTOGRAM, "t_reg_hist_le", "le", up, 2, "Help.", false},
        {METRIC_HISTOGRAM, "t_reg_hist_down", nullptr, down, 2, "Help.", false},
        {METRIC_HISTOGRAM, "t_reg_hist_none", nullptr, nullptr, 0, "Help.", false},
        {METRIC_HISTOGRAM, "t_reg_x_bucket", nullptr, up, 2, "Help.", false},
        {METRIC_GAUGE, "t_reg_gauge_buckets", nullptr, up, 2, "Help.", false},
        {METRIC_GAUGE, "t_reg_help_empty", nullptr, nullptr, 0, "", false},
        {METRIC_GAUGE, "t_reg_help_lines", nullptr, nullptr, 0, "a\nb", false},
    };
    for (const auto &c : cases)
        EXPECT_EQ(reg(c.type, c.name, c.labels, c.bounds, c.n, c.help) != nullptr, c.ok) << c.name;
    // The loop above already registered this name as a counter, so this line depends on running
    // after it.
    EXPECT_EQ(reg(METRIC_GAUGE, "t_reg_ok_total"), nullptr) << "a name is registered once, whatever the type";
}

TEST(Metric, SeriesAreFoundByLabelValuesAndWrittenEscaped)
{
    metric_family *f = reg(METRIC_COUNTER, "t_series_total", "kind,who");
    ASSERT_NE(f, nullptr);
    // The second value of a holds a quote, a backslash followed by the letter n, and a real
    // newline. In the text the backslash is doubled and the newline becomes backslash n, so the
    // two stay distinct.
    const char *a[] = {"x", "q\"b\\n\nl"}, *b[] = {"y", ""};
    metric *ma = metric_series(f, a, 2), *mb = metric_series(f, b, 2);
    ASSERT_NE(ma, nullptr);
    // The same values give the same handle, so a caller may look up once and keep it.
    EXPECT_EQ(metric_series(f, a, 2), ma);
    EXPECT_NE(mb, ma);
    // The number of values must equal the number of labels, and metric_single refuses a family
    // that has labels.
    EXPECT_EQ(metric_series(f, a, 1), nullptr);
    EXPECT_EQ(metric_single(f), nullptr);
    // 3 + 1 gives the 4 in the text. The other series was never updated and still appears, with 0.
    metric_add(ma, 3);
    metric_inc(ma);
    metric_add(nullptr, 1);  // a failed lookup's handle is harmless
    EXPECT_EQ(family_text(f), "# HELP t_series_total Help.\n# TYPE t_series_total counter\n"
                              "t_series_total{kind=\"x\",who=\"q\\\"b\\\\n\\nl\"} 4\n"
                              "t_series_total{kind=\"y\",who=\"\"} 0\n");
    // A value of exactly METRIC_VALUE_SIZE characters is already too long, and the lookup fails
    // rather than cutting it, which could merge two series.
    std::string long_value(METRIC_VALUE_SIZE, 'v');
    const char *too_long[] = {"x", long_value.c_str()};
    EXPECT_EQ(metric_series(f, too_long, 2), nullptr);
}

TEST(Metric, SeriesPerFamilyAreCapped)
{
    metric_family *f = reg(METRIC_GAUGE, "t_cap", "n");
    ASSERT_NE(f, nullptr);
    for (uint32_t i = 0; i < METRIC_SERIES_MAX; i++) {
        // v ends with each turn, yet "7" must still be found by its text after the loop.
        std::string v = std::to_string(i);
        const char *values[] = {v.c_str()};
        ASSERT_NE(metric_series(f, values, 1), nullptr) << i;
    }
    const char *one_more[] = {"more"}, *known[] = {"7"};
    // The cap applies to creating a series, not to finding one.
    EXPECT_EQ(metric_series(f, one_more, 1), nullptr);
    EXPECT_NE(metric_series(f, known, 1), nullptr) << "existing series are still found";
}

TEST(Metric, GaugeValuesAndNumbersInText)
{
    // Makes the family and its single series in one call. A backslash in the help is accepted,
    // unlike a newline.
    metric *g = metric_gauge_new("t_gauge_values", "Escaped \\ help.");
    ASSERT_NE(g, nullptr);
    metric_add(g, 5);
    metric_add(g, -7);
    EXPECT_EQ(metric_value(g), -2);
    // 0.25 and 1.25 are exact in binary, so plain equality is right here.
    metric_set(g, 0.25);
    EXPECT_EQ(metric_value(g), 0.25) << "a set value replaces what was added";
    metric_add(g, 1);
    EXPECT_EQ(metric_value(g), 1.25);
    metric_family *f = reg(METRIC_GAUGE, "t_gauge_numbers", "v");
    // Whole numbers print without a fraction, even 1e15; 1e300 goes to exponent form, and 0.1
    // prints short instead of with its binary rounding digits.
    struct {
        const char *label;
        double value;
        const char *text;
    } cases[] = {{"int", 1e15, "1000000000000000"}, {"frac", 1.5, "1.5"}, {"neg", -3, "-3"},
                 {"big", 1e300, "1e+300"}, {"tenth", 0.1, "0.1"}};
    for (const auto &c : cases) {
        const char *v[] = {c.label};
        metric_set(metric_series(f, v, 1), c.value);
    }
    std::string text = family_text(f);
    // The search includes the closing brace and the newline, so a number with extra digits does
    // not match.
    for (const auto &c : cases)
        EXPECT_NE(text.find("{v=\"" + std::string(c.label) + "\"} " + c.text + "\n"), std::string::npos)
            << c.label << " in " << text;
}

TEST(Metric, HistogramBucketsAreCumulativeWithSumAndCount)
{
    const double bounds[] = {0.1, 1};
    metric_family *f = reg(METRIC_HISTOGRAM, "t_hist_seconds", "path", bounds, 2);
    const char *v[] = {"/a"};
    metric *h = metric_series(f, v, 1);
    ASSERT_NE(h, nullptr);
    // 0.05 and 0.1 fall under the first bound, 0.5 under the second and 3.0 under neither. Added
    // up from the left, the buckets read 2, 3 and 4, and the last equals the count.
    for (double x : {0.05, 0.1, 0.5, 3.0})  // a bound belongs to its own bucket
        metric_observe(h, x);
    EXPECT_EQ(metric_hist_count(h), 4u);
    EXPECT_DOUBLE_EQ(metric_hist_sum(h), 3.65);
    EXPECT_EQ(family_text(f), "# HELP t_hist_seconds Help.\n# TYPE t_hist_seconds histogram\n"
                              "t_hist_seconds_bucket{path=\"/a\",le=\"0.1\"} 2\n"
                              "t_hist_seconds_bucket{path=\"/a\",le=\"1\"} 3\n"
                              "t_hist_seconds_bucket{path=\"/a\",le=\"+Inf\"} 4\n"
                              "t_hist_seconds_sum{path=\"/a\"} 3.65\n"
                              "t_hist_seconds_count{path=\"/a\"} 4\n");
}

// Matches the collect procedure's signature; arg is the gauge handed over at registration.
void set_from_collect(void *arg) { metric_set(static_cast<metric *>(arg), 42); }

TEST(Metric, WholeTextRunsCollectProceduresFirst)
{
    ASSERT_NE(metric_counter_new("t_before_total", "Registered first."), nullptr);
    metric *g = metric_gauge_new("t_collected", "Set when the text is made.");
    // The procedure stays registered after this test, so g has to remain valid for later calls of
    // metric_text.
    ASSERT_EQ(metric_collect_add(set_from_collect, g), 0);
    str_buf *b = str_buf_new();
    ASSERT_EQ(metric_text(b), 0);
    std::string text(b->data, b->used);
    str_buf_free(b);
    // The leading newline ties the match to the start of a sample line. The value 42 is set
    // nowhere but in the procedure, so it proves the procedure ran before the text was made.
    EXPECT_NE(text.find("\nt_collected 42\n"), std::string::npos) << text;
    // If the first name were missing, find would return npos, the largest value, and the
    // comparison would fail too.
    EXPECT_LT(text.find("t_before_total"), text.find("t_collected")) << "families keep their order";
}

TEST(MetricConcurrency, UpdatesFromManyThreadsAreAllCounted)
{
    metric_family *f = reg(METRIC_COUNTER, "t_conc_total", "t");
    const double bounds[] = {1};
    metric_family *hf = reg(METRIC_HISTOGRAM, "t_conc_seconds", nullptr, bounds, 1);
    // A family without labels has one series, which all threads share here.
    metric *h = metric_single(hf);
    constexpr int k_threads = 4, k_adds = 20000;
    std::vector<std::thread> threads;
    for (int t = 0; t < k_threads; t++)
        threads.emplace_back([&, t] {
            // Four threads use two label values, so pairs race both to create a series and to
            // count in it.
            std::string name = std::to_string(t % 2);
            const char *v[] = {name.c_str()};
            metric *m = metric_series(f, v, 1);  // lookups race with each other and the text
            for (int i = 0; i < k_adds; i++) {
                metric_inc(m);
                metric_observe(h, 0.5);
            }
        });
    std::string text;
    // These texts are made while the threads update, so their numbers are not compared;
    // family_text checks only that each call succeeds.
    for (int i = 0; i < 20; i++)
        text = family_text(f);
    for (auto &t : threads)
        t.join();
    const char *zero[] = {"0"}, *one[] = {"1"};
    // Two threads add 20000 to each series, so the two values of 40000 sum to 80000.
    EXPECT_EQ(metric_value(metric_series(f, zero, 1)) + metric_value(metric_series(f, one, 1)),
              k_threads * k_adds);
    EXPECT_EQ(metric_hist_count(h), (uint64_t)k_threads * k_adds);
    // Sums of 0.5 are exact at this size, so the order in which threads add cannot change the
    // total of 40000.
    EXPECT_DOUBLE_EQ(metric_hist_sum(h), 0.5 * k_threads * k_adds);
}

// Scrapes back to back never leave the registry free; new series still get
// in while they run (readers stop on their own only after 20 s).
TEST(MetricConcurrency, NewSeriesAreNotStarvedByScrapes)
{
    metric_family *f = reg(METRIC_GAUGE, "t_starve", "n");
    ASSERT_NE(f, nullptr);
    for (int i = 0; i < 200; i++) {  // a long text: each scrape holds the lock a while
        std::string v = "base" + std::to_string(i);
        const char *values[] = {v.c_str()};
        ASSERT_NE(metric_series(f, values, 1), nullptr);
    }
    constexpr int k_readers = 8;
    std::atomic<bool> done{false}, timed_out{false};
    std::atomic<int> started{0};
    std::vector<std::thread> readers;
    for (int t = 0; t < k_readers; t++)
        readers.emplace_back([&] {
            auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
            str_buf *b = str_buf_new();
            // A reader reports itself started only after one full scrape, so the main thread
            // begins once all eight are really running.
            for (bool first = true; !done; first = false) {
                // Emptying the buffer each turn keeps one family's text in it instead of a growing
                // pile.
                str_buf_reset(b);
                metric_family_text(f, b);
                if (first)
                    started++;
                // Without this limit a starved metric_series call might never return and the test
                // would hang. With it the readers stop, the call gets through, and timed_out
                // records why.
                if (std::chrono::steady_clock::now() > end) {
                    timed_out = true;
                    break;
                }
            }
            str_buf_free(b);
        });
    while (started < k_readers)
        std::this_thread::yield();
    // "0" to "49" differ from the "base" names, so every lookup has to create a series and cannot
    // just find one.
    for (int i = 0; i < 50; i++) {
        std::string v = std::to_string(i);
        const char *values[] = {v.c_str()};
        // EXPECT is needed here: an ASSERT would return with the readers still joinable, and
        // destroying such threads ends the process.
        EXPECT_NE(metric_series(f, values, 1), nullptr);
    }
    // Must be set before the joins, or the readers would run on to their time limit.
    done = true;
    for (auto &t : readers)
        t.join();
    EXPECT_FALSE(timed_out) << "the series waited for the scrapes to stop";
}

}  // namespace
