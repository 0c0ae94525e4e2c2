// The web console's JSON escape and its log readers, without a network.
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "libbsv/bsv_log.h"
#include "libdbg/debug_http_log.h"
#include "libdbg/debug_json.h"
#include "liblog/log2.h"
#include "libpal/string/str_buf.h"

namespace {

// Feeds the input to dbg_json_cat by pointer and length, so a zero byte inside it is escaped and
// does not end the text. An empty result leaves b->used at 0 and is returned as "" without reading
// b->data.
std::string json_of(const std::string &in)
{
    str_buf *b = str_buf_new();
    EXPECT_EQ(dbg_json_cat(b, in.data(), (uint32_t)in.size()), 0);
    std::string out = b->used ? std::string(b->data, b->used) : "";
    str_buf_free(b);
    return out;
}

TEST(DebugJson, EscapesEveryByteThatCouldBreakTheReplyOrBecomeHtml)
{
    const struct {
        std::string in, out;
    } cases[] = {
        {"plain text", "plain text"},
        {std::string("a\0b", 3), "a\\u0000b"},
        {"\"\\/", "\\\"\\\\/"},
        {"\b\t\n\f\r\x01\x1f\x7f", "\\b\\t\\n\\f\\r\\u0001\\u001f\\u007f"},
        {"<script>&amp;", "\\u003cscript\\u003e\\u0026amp;"},
        {"caf\xc3\xa9 \xe2\x82\xac \xf0\x9f\x98\x80", "caf\xc3\xa9 \xe2\x82\xac \xf0\x9f\x98\x80"},
        // Not UTF-8: a lone continuation byte, a cut sequence, an overlong form, a surrogate.
        {"\x80", "\\u0080"},
        {"\xc3", "\\u00c3"},
        {"\xe2\x82", "\\u00e2\\u0082"},
        {"\xc0\xaf", "\\u00c0\\u00af"},
        {"\xed\xa0\x80", "\\u00ed\\u00a0\\u0080"},
        {"\xff", "\\u00ff"},
    };
    for (const auto &c : cases)
        EXPECT_EQ(json_of(c.in), c.out) << c.in;
}

// Sets up the log and its readers for each test and shuts the readers down afterwards, so that
// pages and queued lines of one test do not reach the next.
struct DebugHttpLog : testing::Test {
    void SetUp() override
    {
        ASSERT_EQ(bsv_reg_log(), 0);
        ASSERT_EQ(http_log_init(), 0);
    }
    void TearDown() override { http_log_exit(); }

    // Polls one reader and returns its JSON reply. The time is an argument in milliseconds, so a
    // test can let a reader grow idle without sleeping. Callers that do not care which reader
    // answered leave shared null.
    std::string read(const char *id, int64_t now, bool *shared = nullptr)
    {
        str_buf *b = str_buf_new();
        http_log_read(id, now, b, shared);
        std::string out(b->data, b->used);
        str_buf_free(b);
        return out;
    }
};

TEST_F(DebugHttpLog, EveryPageSeesEveryLineAndTheNinthShares)
{
    // Takes every page slot, and polls each reader once so that lines queued earlier are gone
    // before the test logs its own.
    char ids[DBG_LOG_PAGE_MAX][DBG_LOG_ID_SIZE];
    for (auto &id : ids) {
        ASSERT_EQ(http_log_page_open(1000, id), 0);
        read(id, 1000);
    }
    char ninth[DBG_LOG_ID_SIZE];
    // All readers were polled at 1000, the same time as this call, so none is idle enough to make
    // room. The failed open leaves an empty id, and an empty id is served by the shared reader.
    EXPECT_EQ(http_log_page_open(1000, ninth), -1);
    EXPECT_STREQ(ninth, "");
    read(nullptr, 1000);
    LOGE("t_web", "line <%d> for every page\n", 7);
    for (auto &id : ids) {
        // Starts as the opposite of the expected value, so the check passes only if the read
        // really wrote it.
        bool shared = true;
        std::string got = read(id, 2000, &shared);
        EXPECT_FALSE(shared);
        EXPECT_NE(got.find("line \\u003c7\\u003e for every page"), std::string::npos) << got;
        EXPECT_NE(got.find("\"level\":\"error\""), std::string::npos) << got;
        // The first read consumed the line for this reader only; the pages later in the loop still
        // find it.
        EXPECT_EQ(read(id, 2000), "[]");
    }
    bool shared = false;
    EXPECT_NE(read("", 2000, &shared).find("for every page"), std::string::npos);
    EXPECT_TRUE(shared);
    EXPECT_EQ(read("", 2000), "[]");
}

TEST_F(DebugHttpLog, IdleReadersAreDroppedAndAPageGetsOneAgain)
{
    char polled[DBG_LOG_ID_SIZE], idle[DBG_LOG_ID_SIZE];
    ASSERT_EQ(http_log_page_open(0, polled), 0);
    ASSERT_EQ(http_log_page_open(0, idle), 0);
    EXPECT_EQ(http_log_page_count(), 2);
    // One millisecond short of the limit nobody is dropped, but this poll renews only the polled
    // page; the idle one still counts from 0.
    read(polled, DBG_LOG_IDLE_MS - 1);
    EXPECT_EQ(http_log_page_count(), 2);
    // Polling one page also drops others. The idle reader's age is now exactly DBG_LOG_IDLE_MS,
    // which is already enough, while the polled one's age is 1.
    read(polled, DBG_LOG_IDLE_MS);  // the idle one's minute is up
    EXPECT_EQ(http_log_page_count(), 1);
    bool shared = true;
    read(idle, DBG_LOG_IDLE_MS);  // its page polls again: a new reader under its id
    EXPECT_EQ(http_log_page_count(), 2);
    // Ids the console never hands out are served by the shared reader.
    for (const char *bad : {"NOT-HEX", "0123456789abcdef0", "../x"}) {
        read(bad, DBG_LOG_IDLE_MS, &shared);
        EXPECT_TRUE(shared) << bad;
    }
    // Being served by the shared reader creates no page reader, so malformed ids cannot use up
    // slots.
    EXPECT_EQ(http_log_page_count(), 2);
}

TEST_F(DebugHttpLog, FiltersOnlyAPageReaderAndKeepsOldRulesOnError)
{
    char id[DBG_LOG_ID_SIZE], other[DBG_LOG_ID_SIZE], err[DBG_LOG_ERR_SIZE];
    ASSERT_EQ(http_log_page_open(0, id), 0);
    ASSERT_EQ(http_log_page_open(0, other), 0);
    // An error would pass the level rule set next, so its absence from the later read shows that
    // setting a filter discards what was already queued.
    LOGE("t_web", "queued before the filter\n");
    ASSERT_EQ(http_log_set_filter(id, "level <= 4", 0, err), 0) << err;
    EXPECT_TRUE(http_log_filter_on(id));
    EXPECT_FALSE(http_log_filter_on(other));
    // Not a page reader: nothing is filtered, least of all the shared one.
    for (const char *bad : {(const char *)nullptr, "", "NOT-HEX"})
        EXPECT_EQ(http_log_set_filter(bad, "level <= 4", 0, err), -2) << (bad ? bad : "null");
    // A rule that does not parse gives -1 and a message with its position, unlike -2 for an id
    // without a page reader. The earlier rule stays in force, which is why the info line below is
    // still held back.
    EXPECT_EQ(http_log_set_filter(id, "level frob 4", 0, err), -1);
    EXPECT_STREQ(err, "1:0 opcode=[frob] Unsupported");
    LOGW("t_web", "a warning\n");
    LOGI("t_web", "an info\n");
    std::string got = read(id, 0);
    EXPECT_EQ(got.find("queued before"), std::string::npos) << got;
    EXPECT_NE(got.find("a warning"), std::string::npos) << got;
    EXPECT_EQ(got.find("an info"), std::string::npos) << got;
    EXPECT_NE(read(other, 0).find("an info"), std::string::npos);
    EXPECT_NE(read("", 0).find("an info"), std::string::npos);

    // A blank rule is accepted and removes the filter.
    ASSERT_EQ(http_log_set_filter(id, " ", 0, err), 0) << err;
    EXPECT_FALSE(http_log_filter_on(id));
    LOGI("t_web", "an info again\n");
    EXPECT_NE(read(id, 0).find("an info again"), std::string::npos);

    // A dropped reader comes back without rules, and says so.
    ASSERT_EQ(http_log_set_filter(id, "level <= 4", 0, err), 0) << err;
    // The filtered page was last read at 0, so this poll by the other page drops it together with
    // its rules. The next read then makes a new reader under the same id.
    read(other, DBG_LOG_IDLE_MS);
    read(id, DBG_LOG_IDLE_MS);
    EXPECT_FALSE(http_log_filter_on(id));
}

TEST_F(DebugHttpLog, ReplyStopsNearItsSizeAndStaysValid)
{
    char id[DBG_LOG_ID_SIZE];
    ASSERT_EQ(http_log_page_open(0, id), 0);
    std::string big(1000, '&');
    for (int i = 0; i < 100; i++)
        LOGE("t_web", "%s\n", big.c_str());
    size_t lines = 0;
    // The reader is drained over several replies until it gives "[]"; the round limit keeps a
    // reader that never empties from hanging the test.
    for (int round = 0; round < 200; round++) {
        std::string got = read(id, 1);
        if (got == "[]")
            break;
        // Each reply is bounded: one line beyond the limit at most.
        EXPECT_LT(got.size(), DBG_LOG_REPLY_SIZE + 6 * BSV_LOG_MAX_SIZE + 64);
        EXPECT_EQ(got.front(), '[');
        EXPECT_EQ(got.back(), ']');
        for (size_t p = got.find("\"log\""); p != std::string::npos; p = got.find("\"log\"", p + 1))
            lines++;
    }
    // Counts the "log" keys over all replies: cutting a reply short must postpone lines, not lose
    // them. Other queued lines may add to the 100.
    EXPECT_GE(lines, 100u);
}

}  // namespace

namespace {

// Pages open, poll and get dropped while other threads log and read the
// shared reader: no line is torn, every reply stays one JSON array.
TEST(DebugHttpLogConcurrency, PagesPollWhileThreadsLog)
{
    ASSERT_EQ(bsv_reg_log(), 0);
    ASSERT_EQ(http_log_init(), 0);
    std::atomic<bool> stop{false};
    std::atomic<int> bad{0};
    std::thread writer([&] {
        for (int i = 0; i < 2000; i++)
            LOGE("t_web", "line %d\n", i);
        stop = true;
    });
    std::vector<std::thread> pages;
    // Each thread runs its own clock: thread 0 stays at 0, thread 1 gains 1000 ms a pass and
    // thread 2 gains 2000, so readers age at different rates. Thread 3 opens pages too but reads
    // only the shared reader.
    for (int t = 0; t < 4; t++)
        pages.emplace_back([&, t] {
            char id[DBG_LOG_ID_SIZE] = "";
            // At least 50 passes run even if the writer finishes first, so each thread opens a
            // page at passes 0, 20 and 40.
            for (int64_t now = 0; !stop || now < 50; now++) {
                // The result is ignored because a full table is a normal outcome here; the earlier
                // page is simply no longer polled.
                if (now % 20 == 0)
                    http_log_page_open(now * 1000 * t, id);
                str_buf *b = str_buf_new();
                http_log_read(t == 3 ? "" : id, now * 1000 * t, b, nullptr);
                // The size is tested first, so that used - 1 cannot wrap on an empty buffer.
                if (b->used < 2 || b->data[0] != '[' || b->data[b->used - 1] != ']')
                    bad++;
                str_buf_free(b);
            }
        });
    writer.join();
    for (auto &p : pages)
        p.join();
    EXPECT_EQ(bad.load(), 0);
    EXPECT_LE(http_log_page_count(), DBG_LOG_PAGE_MAX);
    // Shut down only after every thread has been joined, since they use the readers until their
    // last pass.
    http_log_exit();
    EXPECT_EQ(http_log_page_count(), 0);
}

}  // namespace
