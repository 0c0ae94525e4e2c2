/*
 * Tests the record log from the logging call to the wire: a logged message becomes a binary
 * record, is queued in the ring of an open reader, and is read back raw or as a text line, or
 * leaves as a network packet. The BsvLog fixture opens one reader; put writes records, and drain
 * and mine empty a reader into plain structs for comparison. The BsvLogUdp tests cover URLs, the
 * network key and real packets over loopback. The key, the callbacks and the filter operations are
 * shared by the whole process, so a test that sets them must not leave them behind for the next
 * one.
 */
#include "libbsv/bsv_log.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <ctime>
#include <fstream>
#include <string>
#include <vector>

#include "libbsv/bsv_log_udp.h"
#include "libbsv/bsv_net.h"
#include "libbsv/bsv_type.h"
#include "libbsv/bsv_value.h"
#include "liblog/log2.h"
#include "liblog/log_net.h"
#include "libpal/memory/os_mem.h"
#include "libpal/memory/rbuf.h"
#include "libpal/os/os_thread.h"
#include "libpal/string/str_url.h"
#include "log_capture.h"
#include "temp_dir.h"

namespace {

// 32 hex digits, so 16 bytes of key. The stream test cuts the text into bytes itself and also
// hands it unchanged to the Python decoder.
constexpr const char *k_key = "00112233445566778899aabbccddeeff";

// A decoded copy of one record. len is the size the reader returned and last_byte the final byte,
// which lets a test check that a record cut to size still ends in a zero.
struct record {
    int32_t level;
    std::string tag, tid_name, file, line, func, msg;
    int32_t len;
    uint8_t last_byte;
};

// A std::string must not be built from a null pointer, so a field that cannot be read becomes a
// marker text and shows up as a plain mismatch in the test.
std::string field(bsv_log_handle *h, const uint8_t *rec, int32_t len, int32_t idx)
{
    const char *s = bsv_value_get_str(h->values, rec, len, idx);
    return s ? s : "<none>";
}

// Looks the fields up by index and copies them, so the result does not depend on the buffer behind
// rec. len must be above 0 because the last byte is read; drain passes no other records.
record decode(bsv_log_handle *h, const uint8_t *rec, int32_t len)
{
    return {bsv_value_get_u8(h->values, rec, len, BSV_LOG_LEVEL), field(h, rec, len, BSV_LOG_TAG),
            field(h, rec, len, BSV_LOG_TID_NAME), field(h, rec, len, BSV_LOG_FILE),
            field(h, rec, len, BSV_LOG_LINE), field(h, rec, len, BSV_LOG_FUNC),
            field(h, rec, len, BSV_LOG_MSG), len, rec[len - 1]};
}

// Every record now queued for h, oldest first.
std::vector<record> drain(bsv_log_handle *h)
{
    std::vector<record> out;
    const uint8_t *rec;
    int32_t n;
    // Both 0, nothing queued, and the -1 of a refused call end the loop.
    while ((n = bsv_read_raw_log(h, &rec)) > 0)
        out.push_back(decode(h, rec, n));
    return out;
}

// Records of this test's own tag only: other threads may log meanwhile.
std::vector<record> mine(bsv_log_handle *h, const char *tag = "t_bsv")
{
    // Records with other tags are taken out of the ring too and thrown away, so a test that needs
    // several tags has to call drain instead.
    std::vector<record> out;
    for (auto &r : drain(h))
        if (r.tag == tag)
            out.push_back(r);
    return out;
}

void put(uint32_t word, const char *msg, const char *tag = "t_bsv", const char *file = "f.cc")
{
    ASSERT_EQ(bsv_log_write(word, tag, file, 12, "fn", msg), 0);
}

// Gives each test a freshly opened reader. bsv_reg_log runs again for each test in the same
// process, so it has to return 0 for a log that is registered already. The tests still drain h
// first, because other threads may log between SetUp and the first write.
struct BsvLog : testing::Test {
    bsv_log_handle *h = nullptr;
    void SetUp() override
    {
        ASSERT_EQ(bsv_reg_log(), 0);
        h = bsv_open_log();
        ASSERT_NE(h, nullptr);
    }
    void TearDown() override { bsv_close_log(h); }
};

// Packets the network callback received.
std::vector<std::vector<uint8_t>> g_packets;
void keep_packet(uint32_t, const uint8_t *data, int32_t len, void *)
{
    // Copies the bytes, so a test can examine the packets after the callback has returned.
    g_packets.emplace_back(data, data + len);
}

// A filter that keeps records whose message starts with its rule text, and
// logs from inside to show that the record log does not re-enter itself.
struct prefix_filter {
    std::string prefix;
};
// Takes over the old filter and deletes it, which is harmless when there is none. Null rules give
// no filter at all; any other text becomes the prefix as it stands, so this compile step refuses
// nothing and leaves the error buffer alone.
void *compile_prefix(void *old, const bsv_value_ctx *, const char *rules, char *)
{
    delete static_cast<prefix_filter *>(old);
    return rules ? new prefix_filter{rules} : nullptr;
}
// Finds the message by field name rather than by index, and rejects a record that has no such
// field. With the prefix "keep", the first four characters decide: "keep this" stays and "drop
// that" goes.
bool keep_prefix(void *f, const bsv_value_ctx *values, const void *rec, int32_t len)
{
    bsv_value_out v{};
    if (bsv_value_lookup(values, rec, len, "msg", &v) != 0)
        return false;
    // This log call runs while a record is being filtered. Its text must reach the ordinary
    // outputs, but must not become a record that would be filtered in turn.
    LOGI("t_filter", "filter saw [%s]\n", v.str);
    return strncmp(v.str, static_cast<prefix_filter *>(f)->prefix.c_str(),
                   static_cast<prefix_filter *>(f)->prefix.size()) == 0;
}
void release_prefix(void *f) { delete static_cast<prefix_filter *>(f); }
const bsv_filter_ops k_prefix_ops = {.compile = compile_prefix, .keep = keep_prefix, .release = release_prefix};

}  // namespace

TEST_F(BsvLog, LoggedMessageReachesTheReaderWithItsFields)
{
    drain(h);
    LOG2_AT(LOG2_INFO, "t_bsv", "value=%d", 42);
    auto got = mine(h);
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].level, 6);
    EXPECT_EQ(got[0].msg, "value=42");
    // The body of a gtest test is a method named TestBody, and that is the function name the macro
    // records.
    EXPECT_EQ(got[0].func, "TestBody");
    EXPECT_NE(got[0].file.find("test_bsv_log.cc"), std::string::npos);
    // Checks that the line field is a plain decimal number without tying the test to its own
    // position: converting it to a number and back must give the same text.
    EXPECT_EQ(std::to_string(atoi(got[0].line.c_str())), got[0].line);
    char name[256];
    EXPECT_EQ(got[0].tid_name, os_thread_name_get(name, sizeof name));
}

// The tags "net" and "bsv" are left out by exact, case-sensitive comparison, so "Net" still makes
// a record. drain is used because mine would hide records with these tags.
TEST_F(BsvLog, RecordsOfTheLogAndNetworkTagsAreNeverMade)
{
    drain(h);
    put(LOG2_INFO, "a", "net");
    put(LOG2_INFO, "b", "bsv");
    put(LOG2_INFO, "c", "Net");
    auto got = drain(h);
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].msg, "c");
}

// The prefix goes only when it matches in case and something follows it: the capital "D:" and the
// bare directory without a trailing backslash are both recorded unchanged.
TEST_F(BsvLog, SourcePrefixIsStrippedOnlyWhenExact)
{
    struct {
        const char *file, *recorded;
    } cases[] = {
        {"d:\\work\\tmv\\src\\a.c", "src\\a.c"},
        {"D:\\work\\tmv\\src\\a.c", "D:\\work\\tmv\\src\\a.c"},
        {"d:\\work\\tmv", "d:\\work\\tmv"},
        {"/src/a.c", "/src/a.c"},
    };
    drain(h);
    for (const auto &c : cases)
        put(LOG2_INFO, "m", "t_bsv", c.file);
    auto got = mine(h);
    ASSERT_EQ(got.size(), std::size(cases));
    for (size_t i = 0; i < got.size(); i++)
        EXPECT_EQ(got[i].file, cases[i].recorded);
}

TEST_F(BsvLog, LongMessageIsCutWithinTheRecord)
{
    drain(h);
    std::string msg(2000, 'x');
    put(LOG2_INFO, msg.c_str());
    auto got = mine(h);
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].len, BSV_LOG_STR_END);
    EXPECT_EQ(got[0].last_byte, 0);
    // The message gets what the other parts leave: the fixed part, "t_bsv" with its zero (6), the
    // thread name with its zero, "f.cc" (5), "12" (3) and "fn" (3), less one byte for the zero
    // that ends the message itself.
    EXPECT_EQ(got[0].msg, std::string(BSV_LOG_STR_END - 1 - (BSV_LOG_FIXED + 6 + (int)got[0].tid_name.size() + 1 +
                                                             5 + 3 + 3),
                                      'x'));
}

// The second reader is closed with "both" still unread. The first must keep its own copy of that
// record and go on receiving afterwards.
TEST_F(BsvLog, TwoReadersBothReceiveAndCloseApart)
{
    bsv_log_handle *second = bsv_open_log();
    ASSERT_NE(second, nullptr);
    drain(h);
    drain(second);
    put(LOG2_INFO, "both");
    bsv_close_log(second);
    put(LOG2_INFO, "first only");
    auto got = mine(h);
    ASSERT_EQ(got.size(), 2u);
    EXPECT_EQ(got[0].msg, "both");
    EXPECT_EQ(got[1].msg, "first only");
}

TEST_F(BsvLog, FullRingDropsTheOldestAndStatsCountIt)
{
    // 711 blocks of 1474 bytes take 1048014 of the default ring's 1048576 bytes. A 712th would
    // need 1049488, so 711 is the most that fit.
    EXPECT_EQ(h->reader->ring->BlockSize, 1474u);
    EXPECT_EQ(h->reader->ring->MaxQueueSize, 711u);
    drain(h);
    // The counts below are exact, so the ring is cleared here and not merely read empty.
    rbuf_clear(h->reader->ring);
    std::string msg(2000, 'y');
    for (int i = 0; i < 711; i++)
        put(LOG2_INFO, msg.c_str());
    // The 711th record fills the last block without loss. Only the next write pushes the oldest
    // record out, which gives 712 writes, one drop and 1470 dropped bytes, the length of one full
    // record.
    EXPECT_FALSE(rbuf_has_dropped(h->reader->ring));
    put(LOG2_INFO, msg.c_str());
    char *stats = bsv_log_stats(h);
    ASSERT_NE(stats, nullptr);
    // The caller owns the statistics text, so it is copied before os_free releases it.
    std::string s = stats;
    os_free(stats);
    EXPECT_NE(s.find("write_count=712\n"), std::string::npos) << s;
    EXPECT_NE(s.find("drop_count=1\n"), std::string::npos) << s;
    EXPECT_NE(s.find("drop_byte=1470\n"), std::string::npos) << s;
    EXPECT_EQ(s.rfind("write_byte=", 0), 0u);
}

// Builds a record, overwrites its time and puts it straight into the ring, so the expected line is
// known to the millisecond.
TEST_F(BsvLog, FormattedLine)
{
    drain(h);
    rbuf_clear(h->reader->ring);
    uint8_t rec[BSV_LOG_MAX_SIZE];
    int32_t len = bsv_log_record(rec, LOG2_INFO, "tg", "f.c", 7, "work", "done");
    tm noon{};
    noon.tm_year = 2026 - 1900;
    noon.tm_mon = 11;
    noon.tm_mday = 21;
    noon.tm_hour = 12;
    // Lets mktime work out whether daylight saving applies, so that noon stays noon in whatever
    // zone the test runs.
    noon.tm_isdst = -1;
    bsv_put_u64(rec, 0, 0, (uint64_t)mktime(&noon));
    // 250999 microseconds must print as .250: the milliseconds are cut, not rounded up to .251.
    bsv_put_u32(rec, 8, 0, 250999);
    ASSERT_EQ(rbuf_write(h->reader->ring, rec, (uint32_t)len), 0);
    char name[256];
    os_thread_name_get(name, sizeof name);
    std::string expect =
        "2026-12-21 12:00:00.250 INFO  " + std::to_string(getpid()) + " --- [" + name + "] tg work(): done";
    char text[512];
    int32_t level = 0;
    ASSERT_EQ(bsv_read_log(h, &level, text, sizeof text), (int32_t)expect.size());
    EXPECT_EQ(text, expect);
    EXPECT_EQ(level, 6);

    // The caller's size bounds the line.
    ASSERT_EQ(rbuf_write(h->reader->ring, rec, (uint32_t)len), 0);
    // Twelve bytes hold eleven characters and the closing zero. The rest of the line is lost, not
    // kept for the next call: the record counts as read, and the following read returns 0.
    char small[12];
    EXPECT_EQ(bsv_read_log(h, &level, small, sizeof small), 11);
    EXPECT_STREQ(small, "2026-12-21 ");
    EXPECT_EQ(bsv_read_log(h, &level, text, sizeof text), 0);
}

// Bad arguments give -1 or null and log the failed expression instead of ending the process. The
// capture has to exist before the calls, since it is their output that is searched. An unknown
// name is reported through the error buffer.
TEST_F(BsvLog, ContractViolations)
{
    log_capture cap;
    const uint8_t *rec;
    int32_t level;
    char text[16];
    EXPECT_EQ(bsv_read_raw_log(nullptr, &rec), -1);
    EXPECT_EQ(bsv_read_log(h, nullptr, text, sizeof text), -1);
    EXPECT_EQ(bsv_log_stats(nullptr), nullptr);
    EXPECT_EQ(bsv_read_log(nullptr, &level, text, sizeof text), -1);
    std::string log = cap.text();
    EXPECT_NE(log.find("expr[h != NULL]: assert failed"), std::string::npos);
    EXPECT_NE(log.find("expr[log_level != NULL]: assert failed"), std::string::npos);
    char err[BSV_ERR_SIZE] = "";
    EXPECT_EQ(bsv_open("nosuch", err), nullptr);
    EXPECT_STREQ(err, "name does not exist");
}

// The size can follow the log name as a query, where 64k means 65536. Zero does not make an empty
// ring; it gives the same 0x100000 bytes as no query at all.
TEST_F(BsvLog, RingSizeFromTheQuery)
{
    char err[BSV_ERR_SIZE] = "";
    struct {
        const char *name;
        uint32_t size;
    } cases[] = {{"log?bsv_rbuf_size=64k", 65536}, {"log?bsv_rbuf_size=0", 0x100000}, {"log", 0x100000}};
    for (const auto &c : cases) {
        bsv_reader *r = bsv_open(c.name, err);
        ASSERT_NE(r, nullptr) << c.name;
        EXPECT_EQ(r->ring->all_size, c.size) << c.name;
        EXPECT_EQ(r->active, 1);
        bsv_close(r);
    }
}

TEST_F(BsvLog, FilterKeepsMatchingRecordsAndItsOwnLoggingIsNotRecorded)
{
    bsv_set_filter_ops(&k_prefix_ops);
    bsv_log_handle *filtered = bsv_open_log();
    ASSERT_NE(filtered, nullptr);
    ASSERT_EQ(bsv_set_filter(filtered->reader, "keep"), 0);
    drain(h);
    LOGI("t_bsv", "keep this");
    LOGI("t_bsv", "drop that");
    auto kept = drain(filtered);
    // h is read after the filtered reader, so a record made from the filter's own logging would be
    // among these.
    auto all = drain(h);
    bsv_close_log(filtered);
    // Going back to null lets later tests use rule expressions again. The filtered reader is
    // closed first, while the operations that built its filter are still installed.
    bsv_set_filter_ops(nullptr);

    ASSERT_EQ(kept.size(), 1u);
    EXPECT_EQ(kept[0].msg, "keep this");
    // The unfiltered reader keeps both, and nothing the filter logged.
    std::vector<std::string> msgs;
    for (auto &r : all)
        if (r.tag == "t_bsv" || r.tag == "t_filter")
            msgs.push_back(r.msg);
    EXPECT_EQ(msgs, (std::vector<std::string>{"keep this", "drop that"}));
    // The text outputs still got the filter's lines.
    char hist[1024];
    int32_t n = log2_get_history(nullptr, hist, sizeof hist);
    EXPECT_NE(std::string(hist, (size_t)(n > 0 ? n : 0)).find("filter saw [drop that]"), std::string::npos);
}

// Rule-expression filters: fields by name, refused rules keep the old ones.
TEST_F(BsvLog, RuleFilterKeepsOnlyRecordsThatPass)
{
    bsv_log_handle *filtered = bsv_open_log();
    ASSERT_NE(filtered, nullptr);
    char err[BSV_FILTER_ERR_SIZE] = "";
    // Levels by name or number.
    ASSERT_EQ(bsv_set_filter(filtered->reader, "level <= warn; tag == t_other", err), 0) << err;
    struct row {
        const char *bad_rules;
        const char *error;
    };
    // Each row is refused for a different reason, and the text must say where or why. In "level <=
    // warnx" the bad value starts at the tenth character, hence 1:10; 0x31 is the code of the
    // character 1 that opens "1level".
    const row refused[] = {
        {"level <=", "1:0 mode="},
        {"nosuch == 1", "var [nosuch] does not exist"},
        {"msg match \"(\"", "match"},
        {"1level == 3", "1:1 [1-0x31] error: Var must start with letter or underscore"},
        {"level <= warnx", "1:10 value [warnx] is not a number for field [level]"},
        // Logged while the rules compile: it must not wait for the reader slots.
        {"tag frob x", "1:0 opcode=[frob] Unsupported"},
    };
    for (const row &r : refused) {
        SCOPED_TRACE(r.bad_rules);
        EXPECT_EQ(bsv_set_filter(filtered->reader, r.bad_rules, err), -1);
        EXPECT_NE(std::string(err).find(r.error), std::string::npos) << err;
    }
    // These writes follow the refusals, so they also prove that the first accepted rules are still
    // in force. "an error" has the tag t_bsv and fails the tag rule, yet is kept because one
    // passing rule is enough.
    put(LOG2_ERR, "an error");
    put(LOG2_WARN, "a warning");
    put(LOG2_INFO, "an info");
    put(LOG2_ERR, "other tag", "t_other");
    std::vector<std::string> kept;
    for (auto &r : drain(filtered))
        kept.push_back(r.msg);
    EXPECT_EQ(kept, (std::vector<std::string>{"an error", "a warning", "other tag"}));  // "or" mode

    // In "and" mode a record must pass both lines, and the exclamation mark turns the second one
    // round. "an info" has level 6 and already fails level <= 4.
    ASSERT_EQ(bsv_set_filter(filtered->reader, "@rule_mode and\nlevel <= 4\n!msg find WARN", err), 0) << err;
    put(LOG2_ERR, "an error");
    put(LOG2_WARN, "a warning");
    put(LOG2_INFO, "an info");
    kept.clear();
    for (auto &r : mine(filtered))
        kept.push_back(r.msg);
    EXPECT_EQ(kept, (std::vector<std::string>{"an error"}));
    bsv_close_log(filtered);
}

TEST_F(BsvLog, OnlyMarkedMessagesReachTheNetworkCallbackEveryOneTheFileCallback)
{
    g_packets.clear();
    int32_t file_records = 0;
    bsv_set_net_callback(keep_packet, nullptr);
    // Counts the non-empty records through the context pointer. That points to a local variable,
    // so the callback has to be removed before the test returns.
    bsv_set_file_callback([](uint32_t, const uint8_t *, int32_t len, void *ctx) { *(int32_t *)ctx += len > 0; },
                          &file_records);
    drain(h);
    put(LOG2_DBG, "plain");
    put(LOG2_DBG | LOG_NET, "marked");
    put(LOG2_INFO | LOG_BSV_ONLY, "record only");
    bsv_set_net_callback(nullptr, nullptr);
    put(LOG2_DBG | LOG_NET, "after removal");
    bsv_set_file_callback(nullptr, nullptr);
    put(LOG2_DBG, "after both");
    // The reader gets all five records. The file callback misses only "after both", which makes
    // four, and the network callback gets the two that were flagged while it was installed.
    EXPECT_EQ(mine(h).size(), 5u);
    EXPECT_EQ(file_records, 4);

    ASSERT_EQ(g_packets.size(), 2u);
    std::vector<std::string> msgs;
    for (auto &p : g_packets) {
        // Each packet has two layers: the outer type says network packet, and unwrapping it gives
        // the log record inside. No key is passed, so these packets must be readable as they are.
        ASSERT_EQ(bsv_parse_net_type(p.data(), (int32_t)p.size(), nullptr), BSV_TYPE_NET);
        const uint8_t *rec;
        int32_t len;
        ASSERT_EQ(bsv_net_unwrap(p.data(), (int32_t)p.size(), &rec, &len), BSV_TYPE_LOG);
        msgs.push_back(field(h, rec, len, BSV_LOG_MSG));
    }
    EXPECT_EQ(msgs, (std::vector<std::string>{"marked", "record only"}));
}

// The URL parser, the syslog output and the record stream read one URL the
// same way: one splitter behind all three.
TEST(BsvLogUdp, ParserSyslogAndStreamReadAUrlAlike)
{
    // The rows fix the less obvious choices: the last @ ends the user part, brackets are taken off
    // an IPv6 address, digits after the colon count up to the first other character, surrounding
    // spaces are ignored and backslashes work as slashes. A port above 65535 refuses the whole
    // URL.
    struct {
        const char *url;
        const char *host;  // null: refused by the outputs
        uint16_t port;     // as the parser gives it (0: none)
    } cases[] = {
        {"udp://h:1", "h", 1},
        {"udp://h:", "h", 0},
        {"udp://h", "h", 0},
        {"udp://a@b@h:1", "h", 1},
        {"udp://u:p@w@h:2/x", "h", 2},
        {"udp://[::1]:7000/p?q#f", "::1", 7000},
        {"udp://[::1]", "::1", 0},
        {"udp://h:12x", "h", 12},
        {"  udp://h:3  ", "h", 3},
        {"udp:\\\\h:4", "h", 4},
        {"udp://h:99999", nullptr, 0},
        {"udp://[::1", nullptr, 0},
        {"udp://:5", nullptr, 0},
        {"udp://@h", "h", 0},
        {"h:5", nullptr, 0},
    };
    log_capture quiet;  // the parser logs its refusals
    for (const auto &c : cases) {
        SCOPED_TRACE(c.url);
        char storage[URL_BUF_SIZE];
        str_url url;
        int32_t parsed = url_parser(&url, storage, c.url);
        if (c.host) {
            ASSERT_EQ(parsed, 1);
            EXPECT_STREQ(url.host, c.host);
            EXPECT_EQ(url.port, c.port);
        } else {
            // The parser may refuse the URL or accept it with an empty host. The two outputs must
            // answer -1 in either case.
            EXPECT_TRUE(parsed != 1 || !url.host[0]) << parsed;
        }
        log_net syslog_out;
        log_net_init(&syslog_out, nullptr);
        EXPECT_EQ(log_net_open(&syslog_out, c.url), c.host ? 0 : -1);
        log_bsv_udp *stream = log_bsv_udp_new();
        ASSERT_NE(stream, nullptr);
        EXPECT_EQ(log_bsv_udp_open(stream, c.url), c.host ? 0 : -1);
        if (c.host) {
            EXPECT_STREQ(syslog_out.host, c.host);
            EXPECT_EQ(syslog_out.port, c.port);
            EXPECT_STREQ(log_bsv_udp_host(stream), c.host);
            // Without a port, the record stream falls back to 514, while the syslog output above
            // keeps the parser's 0.
            EXPECT_EQ(log_bsv_udp_port(stream), c.port ? c.port : 514);
        }
        log_net_close(&syslog_out);
        log_bsv_udp_free(stream);
    }
    bsv_log_write(LOG2_INFO, "t_bsv", "f.c", 1, "fn", "flush");  // the stream's refusals come out here
}

TEST(BsvLogUdp, UrlsAndTheKeyRule)
{
    // The key must be set before the loop, because the UDPS row can only open with one. That row
    // also shows that the scheme may be in capitals.
    bsv_set_net_key(k_key);
    struct {
        const char *url;
        int32_t result;
        const char *host;
        int32_t port;
        bool cipher;
    } cases[] = {
        {"udp://127.0.0.1", 0, "127.0.0.1", 514, false},
        {"UDPS://localhost:9000/x", 0, "localhost", 9000, true},
        {"udp://[::1]:7000", 0, "::1", 7000, false},
        {"udp://host:99999", -1, "", 0, false},
        {"no url", -1, "", 0, false},
    };
    for (const auto &c : cases) {
        log_bsv_udp *out = log_bsv_udp_new();
        ASSERT_NE(out, nullptr);
        EXPECT_EQ(log_bsv_udp_open(out, c.url), c.result) << c.url;
        if (c.result == 0) {
            EXPECT_STREQ(log_bsv_udp_host(out), c.host);
            EXPECT_EQ(log_bsv_udp_port(out), c.port);
            EXPECT_EQ(bsv_get_net_cipher(), c.cipher) << c.url;
        }
        log_bsv_udp_free(out);
        // Enciphering lasts only as long as the output that asked for it; freeing the output must
        // switch it off again for the next row.
        EXPECT_FALSE(bsv_get_net_cipher());
    }
    {
        // Refusals come out with the next record: the output runs where it may not log.
        log_capture cap;
        bsv_log_write(LOG2_INFO, "t_bsv", "f.c", 1, "fn", "any");
        EXPECT_NE(cap.text().find("url_parserudp://host:99999 failed"), std::string::npos) << cap.text();
    }

    // "udps" without a key is refused, with a warning on the next record.
    EXPECT_EQ(bsv_set_net_key("0011"), -1);
    EXPECT_FALSE(bsv_has_net_key());
    log_bsv_udp *out = log_bsv_udp_new();
    EXPECT_EQ(log_bsv_udp_open(out, "udps://127.0.0.1:9000"), -1);
    log_bsv_udp_free(out);
    log_capture cap;
    bsv_log_write(LOG2_INFO, "t_bsv", "f.c", 1, "fn", "any");
    EXPECT_NE(cap.text().find("log:bsvlog_key"), std::string::npos) << cap.text();
}

namespace {

// A UDP socket on a free loopback port.
struct udp_sink {
    int fd = -1;
    int port = 0;
    udp_sink()
    {
        fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        // sin_port stays 0 from the initialiser, so the system picks a free port, and getsockname
        // then tells which one it was.
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t n = sizeof a;
        if (fd < 0 || bind(fd, (sockaddr *)&a, sizeof a) != 0 || getsockname(fd, (sockaddr *)&a, &n) != 0)
            return;
        port = ntohs(a.sin_port);
        // 100 ms. This timeout is what lets recv_one come back empty, and the loops in the stream
        // test depend on that to end.
        timeval tv{0, 100000};
        setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    }
    ~udp_sink()
    {
        if (fd >= 0)
            close(fd);
    }
    // One call takes one datagram. An empty result means that nothing came in time or that the
    // read failed.
    std::vector<uint8_t> recv_one()
    {
        std::vector<uint8_t> b(2048);
        ssize_t n = recv(fd, b.data(), b.size(), 0);
        b.resize(n > 0 ? (size_t)n : 0);
        return b;
    }
};

std::string hex_of(const std::vector<uint8_t> &p)
{
    std::string s;
    char two[3];
    for (uint8_t b : p) {
        snprintf(two, sizeof two, "%02x", b);
        s += two;
    }
    return s;
}

// The independent decoder's verdict on each packet.
std::vector<std::string> python_check(const std::vector<std::vector<uint8_t>> &packets, const char *key)
{
    temp_dir dir;
    std::string path = dir.file("packets");
    std::string all;
    for (auto &p : packets)
        all += hex_of(p) + "\n";
    EXPECT_TRUE(std::ofstream(path, std::ios::binary) << all);
    // The script reads one packet per line as hex and answers with one line each, so verdict i
    // belongs to packet i. A key of "-" stands for unenciphered packets.
    std::string cmd = std::string("/usr/bin/python3 ") + VEXA_TEST_DATA + "/../libbsv/decode/bsv_log_packets.py " +
                      key + " < " + path;
    FILE *f = popen(cmd.c_str(), "r");
    std::vector<std::string> lines;
    char line[4096];
    while (f && fgets(line, sizeof line, f)) {
        line[strcspn(line, "\n")] = 0;
        lines.push_back(line);
    }
    if (f)
        pclose(f);
    return lines;
}

}  // namespace

// The stream over loopback, checked by a decoder that shares no code with
// ours: the CRC-8 and RC4 of the packets must match their definitions.
TEST(BsvLogUdp, StreamReachesALoopbackReceiver)
{
    for (bool secure : {true, false}) {
        udp_sink sink;
        ASSERT_GT(sink.port, 0);
        ASSERT_EQ(bsv_reg_log(), 0);
        bsv_set_net_key(secure ? k_key : nullptr);
        std::string url = std::string(secure ? "udps" : "udp") + "://127.0.0.1:" + std::to_string(sink.port);
        ASSERT_EQ(log2_ioctl(nullptr, LOG2_IOC_BSVLOG, (void *)url.c_str(), 0), 0);

        // The first packet waits for the opener; later ones are lost until the socket is open.
        std::vector<std::vector<uint8_t>> got;
        // At most 50 probes with a wait of up to 100 ms each, so about five seconds before the
        // test gives up.
        for (int i = 0; i < 50 && got.empty(); i++) {
            LOG2_AT(LOG2_INFO | LOG_NET, "t_udp", "probe %d", i);
            auto p = sink.recv_one();
            if (!p.empty())
                got.push_back(p);
        }
        ASSERT_FALSE(got.empty());
        // The second message lacks LOG_NET and must not arrive, so "last words" has to be the last
        // packet received.
        LOG2_AT(LOG2_INFO | LOG_NET, "t_udp", "%s", "last words");
        LOG2_AT(LOG2_INFO, "t_udp", "%s", "not for the network");
        // Collects until 100 ms pass without a packet.
        for (auto p = sink.recv_one(); !p.empty(); p = sink.recv_one())
            got.push_back(p);
        log2_ioctl(nullptr, LOG2_IOC_BSVLOG, (void *)"", 0);  // closes the output

        EXPECT_EQ(got.back()[3], secure ? 6 : 2);
        auto verdicts = python_check(got, secure ? k_key : "-");
        ASSERT_EQ(verdicts.size(), got.size());
        for (auto &v : verdicts)
            EXPECT_EQ(v.rfind("ok 6 t_udp|TestBody|", 0), 0u) << v;
        EXPECT_EQ(verdicts.back(), "ok 6 t_udp|TestBody|last words");
        if (secure) {
            // The decoder does check: another key gives garbage.
            auto wrong = python_check({got.back()}, "ffeeddccbbaa99887766554433221100");
            ASSERT_EQ(wrong.size(), 1u);
            EXPECT_EQ(wrong[0].rfind("bad", 0), 0u) << wrong[0];
            // Our own check deciphers it the same way.
            auto last = got.back();
            uint8_t key[BSV_NET_KEY_SIZE];
            // Two digits make one byte: for i = 10 the text is "aa", which gives 170.
            for (int i = 0; i < BSV_NET_KEY_SIZE; i++)
                key[i] = (uint8_t)strtoul(std::string(k_key + 2 * i, 2).c_str(), nullptr, 16);
            EXPECT_EQ(bsv_parse_net_type(last.data(), (int32_t)last.size(), key), BSV_TYPE_NET);
        }
    }
    bsv_set_net_key(nullptr);
}
