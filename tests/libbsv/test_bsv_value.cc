// Record values: schema parsing into the field table, reads in either byte
// order, string fields located per read, bounds against the record length,
// the refusals and their messages, and the record writers.
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "bsv_helpers.h"
#include "libbsv/bsv_type.h"
#include "libbsv/bsv_value.h"
#include "log_capture.h"

namespace {

using bsv_test::log_fields;
using bsv_test::log_record;

// Lets a test end early on a failed ASSERT without leaking the context. A unique_ptr does not call
// its deleter for a null pointer, so a refused schema does not set off the assertion in
// bsv_value_exit.
struct ctx_deleter {
    void operator()(bsv_value_ctx *c) const { bsv_value_exit(c); }
};
using ctx_ptr = std::unique_ptr<bsv_value_ctx, ctx_deleter>;

ctx_ptr open_log(int32_t endian = 0) { return ctx_ptr(bsv_value_init(BSV_SCHEMA_LOG, endian)); }

TEST(BsvValue, LogSchemaFieldsAndOffsets)
{
    ctx_ptr c = open_log();
    ASSERT_TRUE(c);
    struct row {
        const char *name;
        int32_t type, width, offset;
    };
    // Number fields lie packed without padding: sec takes 0 to 7, so usec starts at 8, pid at 12,
    // tid at 16 and level at 20. The first string starts at 21. Later strings have offset -1,
    // because their place depends on the lengths of those before them in the record at hand.
    const row expect[] = {
        {"sec", VALUE_TYPE_U64, 8, 0},       {"usec", VALUE_TYPE_U32, 4, 8},
        {"pid", VALUE_TYPE_U32, 4, 12},      {"tid", VALUE_TYPE_U32, 4, 16},
        {"level", VALUE_TYPE_U8, 1, 20},     {"tag", VALUE_TYPE_STRING, -1, 21},
        {"tid_name", VALUE_TYPE_STRING, -1, -1}, {"file", VALUE_TYPE_STRING, -1, -1},
        {"line", VALUE_TYPE_STRING, -1, -1}, {"func", VALUE_TYPE_STRING, -1, -1},
        {"msg", VALUE_TYPE_STRING, -1, -1},
    };
    ASSERT_EQ(bsv_value_get_count(c.get()), 11);
    // Index of the first string, which is also the count of number fields before it.
    EXPECT_EQ(c->str_idx, 5);
    EXPECT_EQ(c->fixed_size, BSV_LOG_FIXED);
    EXPECT_STREQ(c->schema, BSV_SCHEMA_LOG);
    for (int32_t i = 0; i < 11; i++) {
        SCOPED_TRACE(i);
        EXPECT_STREQ(bsv_value_get_name(c.get(), i), expect[i].name);
        EXPECT_EQ(c->val[i].type, expect[i].type);
        EXPECT_EQ(c->val[i].width, expect[i].width);
        EXPECT_EQ(c->val[i].offset, expect[i].offset);
        EXPECT_EQ(bsv_value_get_index(c.get(), expect[i].name), i);
    }
    EXPECT_EQ(bsv_value_get_index(c.get(), "nope"), -1);
    EXPECT_EQ(BSV_LOG_MSG, 10);
}

// The other schemas of the system: their fixed sizes and first strings.
TEST(BsvValue, SystemSchemas)
{
    // The two hand-written schemas are the extremes. Without strings, str_idx equals the count, 2,
    // and the fixed size is 1 + 8 = 9. With strings alone, both are 0.
    struct row {
        const char *schema;
        int32_t count, str_idx, fixed;
    } rows[] = {{BSV_SCHEMA_LOG_EX, 13, 7, 24}, {BSV_SCHEMA_NET, 10, 8, 34}, {"a-u8,b-u64", 2, 2, 9},
                {"only|strings-str", 2, 0, 0}};
    for (const auto &r : rows) {
        SCOPED_TRACE(r.schema);
        ctx_ptr c(bsv_value_init(r.schema, 0));
        ASSERT_TRUE(c);
        EXPECT_EQ(c->count_idx, r.count);
        EXPECT_EQ(c->str_idx, r.str_idx);
        EXPECT_EQ(c->fixed_size, r.fixed);
    }
}

// Every width in both byte orders, against bytes laid out by hand.
TEST(BsvValue, ByteOrderByContext)
{
    // The fields start at 0, 1, 3 and 7 and fill 1 + 2 + 4 + 8 = 15 bytes. All but the first sit
    // at odd offsets, so the reads must not assume alignment.
    const uint8_t rec[15] = {0xA1, 0x01, 0x02, 0x01, 0x02, 0x03, 0x04, 0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x08};
    struct row {
        int32_t idx;
        uint64_t little, big;
    } rows[] = {{0, 0xA1, 0xA1},
                {1, 0x0201, 0x0102},
                {2, 0x04030201, 0x01020304},
                {3, 0x0807060504030201ull, 0x0102030405060708ull}};
    ctx_ptr le(bsv_value_init("a-u8,b-u16,c-u32,d-u64", 0)), be(bsv_value_init("a-u8,b-u16,c-u32,d-u64", 1));
    ASSERT_TRUE(le && be);
    for (const auto &r : rows) {
        SCOPED_TRACE(r.idx);
        // The general read and the typed ones further down must agree; the order comes from the
        // context, not from the call.
        EXPECT_EQ(bsv_value_get(le.get(), rec, sizeof rec, r.idx), r.little);
        EXPECT_EQ(bsv_value_get(be.get(), rec, sizeof rec, r.idx), r.big);
    }
    EXPECT_EQ(bsv_value_get_u8(be.get(), rec, sizeof rec, 0), 0xA1);
    EXPECT_EQ(bsv_value_get_u16(be.get(), rec, sizeof rec, 1), 0x0102);
    EXPECT_EQ(bsv_value_get_u32(le.get(), rec, sizeof rec, 2), 0x04030201u);
    EXPECT_EQ(bsv_value_get_u64(be.get(), rec, sizeof rec, 3), 0x0102030405060708ull);
}

// Type 1 and type 2 log records carry the same values in opposite orders.
TEST(BsvValue, LogRecordBothTypes)
{
    log_fields f;
    // Values whose bytes all differ, so a read in the wrong order cannot give the right number by
    // chance.
    f.sec = 0x0102030405060708ull;
    f.pid = 0x11223344;
    for (int32_t type : {BSV_TYPE_LOG, BSV_TYPE_LOG_BE}) {
        SCOPED_TRACE(type);
        ctx_ptr c(bsv_type_open_value(type));
        ASSERT_TRUE(c);
        // The helper's second argument selects the order of the bytes written, to match the order
        // of the context opened above.
        std::vector<uint8_t> r = log_record(f, type == BSV_TYPE_LOG_BE);
        int32_t n = (int32_t)r.size();
        EXPECT_EQ(bsv_value_get_u64(c.get(), r.data(), n, BSV_LOG_SEC), f.sec);
        EXPECT_EQ(bsv_value_get_u32(c.get(), r.data(), n, BSV_LOG_USEC), f.usec);
        EXPECT_EQ(bsv_value_get_u32(c.get(), r.data(), n, BSV_LOG_PID), f.pid);
        EXPECT_EQ(bsv_value_get_u32(c.get(), r.data(), n, BSV_LOG_TID), f.tid);
        EXPECT_EQ(bsv_value_get_u8(c.get(), r.data(), n, BSV_LOG_LEVEL), f.level);
        EXPECT_STREQ(bsv_value_get_str(c.get(), r.data(), n, BSV_LOG_MSG), "hello");
    }
}

TEST(BsvValue, StringFieldsFollowTheOnesBefore)
{
    ctx_ptr c = open_log();
    std::vector<uint8_t> r = log_record(log_fields{});
    int32_t n = (int32_t)r.size();
    const char *base = (const char *)r.data();
    // tag "net", tid_name "main", file "a.c", line "12" precede func.
    EXPECT_EQ(bsv_value_get_str(c.get(), r.data(), n, BSV_LOG_FUNC), base + 21 + 4 + 5 + 4 + 3);
    // For a string field the general read gives the same address, carried as a number.
    EXPECT_EQ(bsv_value_get(c.get(), r.data(), n, BSV_LOG_FUNC), (uint64_t)(uintptr_t)(base + 37));
    const char *expect[] = {"net", "main", "a.c", "12", "f", "hello"};
    for (int32_t i = BSV_LOG_TAG; i < BSV_LOG_COUNT; i++)
        EXPECT_STREQ(bsv_value_get_str(c.get(), r.data(), n, i), expect[i - BSV_LOG_TAG]);
    // Reading the fields out of order gives the same answers: nothing is
    // remembered from one read to the next.
    for (int32_t i = BSV_LOG_MSG; i >= BSV_LOG_TAG; i--)
        EXPECT_STREQ(bsv_value_get_str(c.get(), r.data(), n, i), expect[i - BSV_LOG_TAG]);
    // The reads above have located func more than once, yet the shared table is unchanged. Storing
    // the place here would break a context used for several records.
    EXPECT_EQ(c->val[BSV_LOG_FUNC].offset, -1);
}

TEST(BsvValue, LookupByName)
{
    ctx_ptr c = open_log();
    std::vector<uint8_t> r = log_record(log_fields{});
    bsv_value_out out{};
    ASSERT_EQ(bsv_value_lookup(c.get(), r.data(), (int32_t)r.size(), "pid", &out), 0);
    EXPECT_EQ(out.type, VALUE_TYPE_U32);
    EXPECT_EQ(out.num, 4242u);
    ASSERT_EQ(bsv_value_lookup(c.get(), r.data(), (int32_t)r.size(), "tid_name", &out), 0);
    EXPECT_EQ(out.type, VALUE_TYPE_STRING);
    EXPECT_STREQ(out.str, "main");
    // Names are matched with their case.
    EXPECT_EQ(bsv_value_lookup(c.get(), r.data(), (int32_t)r.size(), "PID", &out), -1);
    EXPECT_EQ(bsv_value_lookup(c.get(), r.data(), (int32_t)r.size(), "", &out), -1);
}

// For every cut of a record, a field reads exactly when it lies whole within
// the cut: its last byte (a number's or a string's zero byte) below the length.
TEST(BsvValue, EveryReadStaysWithinTheRecord)
{
    ctx_ptr c = open_log();
    std::vector<uint8_t> full = log_record(log_fields{});
    // The offset just past each field. The numbers end at 8, 12, 16, 20 and 21; the strings add 4,
    // 5, 4, 3, 2 and 6 bytes with their zero bytes, which gives 25 up to 45.
    const int32_t field_end[] = {8, 12, 16, 20, 21, 25, 30, 34, 37, 39, 45};
    // Ties the table to the helper's default record. If those defaults change, the test stops here
    // and does not report misleading cuts.
    ASSERT_EQ(field_end[BSV_LOG_MSG], (int32_t)full.size());
    log_capture cap;
    for (int32_t len = 0; len <= (int32_t)full.size(); len++) {
        // A copy of exactly len bytes, so that a read past it is a sanitizer finding.
        std::vector<uint8_t> cut(full.begin(), full.begin() + len);
        for (int32_t i = 0; i < BSV_LOG_COUNT; i++) {
            SCOPED_TRACE(testing::Message() << "len " << len << " field " << i);
            bsv_value_out out{};
            // With len 24 the tag has its three letters but not the zero byte at 24, so it does
            // not count as whole; with len 25 it does.
            bool whole = field_end[i] <= len;
            EXPECT_EQ(bsv_value_lookup(c.get(), cut.data(), len, bsv_value_get_name(c.get(), i), &out),
                      whole ? 0 : -1);
            // A refused string is a null pointer, but a refused number is 0, which a record may
            // also hold. Callers who must tell the two apart need bsv_value_lookup and its return
            // code.
            if (i >= BSV_LOG_TAG) {
                EXPECT_EQ(bsv_value_get_str(c.get(), cut.data(), len, i) != nullptr, whole);
            } else if (!whole) {
                EXPECT_EQ(bsv_value_get(c.get(), cut.data(), len, i), 0u);
            }
        }
    }
    // A record whose last string lacks its zero byte.
    full.back() = 'x';
    // Without its zero byte the message would run past the end, so it is refused, while func in
    // front of it still reads.
    EXPECT_EQ(bsv_value_get_str(c.get(), full.data(), (int32_t)full.size(), BSV_LOG_MSG), nullptr);
    EXPECT_NE(bsv_value_get_str(c.get(), full.data(), (int32_t)full.size(), BSV_LOG_FUNC), nullptr);
    // The length claims 100 bytes, so it is the null pointer itself that must be noticed.
    EXPECT_EQ(bsv_value_get_str(c.get(), nullptr, 100, BSV_LOG_TAG), nullptr);
    EXPECT_EQ(bsv_value_get_u64(c.get(), nullptr, 100, BSV_LOG_SEC), 0u);
}

TEST(BsvValue, BadSchemasAreRefusedWithTheirMessage)
{
    // In most messages buf is the item where parsing stopped and info the whole schema, so a fault
    // in a long schema can be found. A bad type is reported by its type text alone.
    struct row {
        const char *schema, *message;
    } rows[] = {
        {"x", "buf=[x] info=[x] error\n"},
        {"a-u8,x", "buf=[x] info=[a-u8,x] error\n"},
        {"", "buf=[] info=[] error\n"},
        {"a-u8,", "buf=[] info=[a-u8,] error\n"},
        {"-u8", "buf=[-u8] info=[-u8] error\n"},
        {"a-u8,b-f32", "type=[f32] error\n"},
        {"a-", "type=[] error\n"},
        {"s|t-str,a-u8", "buf=[a-u8] info=[s|t-str,a-u8] error\n"},        // strings come last
        {"s-str,t-str", "buf=[t-str] info=[s-str,t-str] error\n"},          // one string list
        {"s||t-str", "buf=[s||t-str] info=[s||t-str] error\n"},
        {"a|b-u8", "buf=[a|b-u8] info=[a|b-u8] error\n"},
        {"a-u8,a-u16", "buf=[a] info=[a-u8,a-u16] error\n"},                // repeated name
    };
    for (const auto &r : rows) {
        SCOPED_TRACE(r.schema);
        log_capture cap;
        EXPECT_EQ(bsv_value_init(r.schema, 0), nullptr);
        std::string text = cap.text();
        EXPECT_NE(text.find(r.message), std::string::npos) << text;
        // Whatever the specific complaint, the general line must be logged too.
        EXPECT_NE(text.find("value_get_info failed\n"), std::string::npos) << text;
    }
    // An item of 255 bytes is the longest; the name in it is cut.
    std::string longest = std::string(251, 'n') + "-u64";
    // The 251 letters and "-u64" make exactly 255 bytes, so this is accepted, with the name cut to
    // 31 bytes.
    ctx_ptr c(bsv_value_init(longest.c_str(), 0));
    ASSERT_TRUE(c);
    EXPECT_EQ(strlen(bsv_value_get_name(c.get(), 0)), 31u);
    log_capture cap;
    // One letter more makes the item 256 bytes, and it is refused, not cut.
    EXPECT_EQ(bsv_value_init(("n" + longest).c_str(), 0), nullptr);
    EXPECT_NE(cap.text().find("value_get_info failed\n"), std::string::npos);
}

TEST(BsvValue, NamesAreCutTo31Bytes)
{
    std::string name(40, 'n');
    // Covers the cut in both places a name can stand: a number item, and a list of strings where
    // one name fits exactly and the next is too long.
    std::string schema = name + "-u8," + std::string(31, 'm') + "|" + std::string(40, 'p') + "-str";
    ctx_ptr c(bsv_value_init(schema.c_str(), 0));
    ASSERT_TRUE(c);
    EXPECT_EQ(strlen(bsv_value_get_name(c.get(), 0)), 31u);
    EXPECT_EQ(bsv_value_get_index(c.get(), std::string(31, 'n').c_str()), 0);
    EXPECT_EQ(bsv_value_get_index(c.get(), std::string(31, 'm').c_str()), 1);
    EXPECT_EQ(bsv_value_get_index(c.get(), std::string(31, 'p').c_str()), 2);
    // The name asked for is not cut: 40 letters do not match the stored 31, so a caller has to ask
    // for the short form.
    EXPECT_EQ(bsv_value_get_index(c.get(), name.c_str()), -1);
    // Cut to the same 31 bytes as the first name: a repeat.
    std::string clash = name + "-u8," + name + "y-u16";
    log_capture cap;
    // Both names become the same 31 letters. Accepting them would leave the second field out of
    // reach by name.
    EXPECT_EQ(bsv_value_init(clash.c_str(), 0), nullptr);
}

TEST(BsvValue, WrongKindOrIndexIsAnAssertion)
{
    ctx_ptr c = open_log();
    std::vector<uint8_t> r = log_record(log_fields{});
    int32_t n = (int32_t)r.size();
    // Wrapping the calls lets one loop check two things: that a wrong call returns 0 or null and
    // the program goes on, and that the failed condition is logged. The texts quote the library's
    // own expressions, so rewording a condition there needs a change here.
    struct row {
        std::function<bool()> call;
        const char *expr;
    } rows[] = {
        {[&] { return bsv_value_get_u32(c.get(), r.data(), n, BSV_LOG_TAG) == 0; },
         "expr[ctx->val[idx].type!=VALUE_TYPE_STRING]: assert failed\n"},
        {[&] { return bsv_value_get_u64(c.get(), r.data(), n, 11) == 0; }, "expr[idx < ctx->count_idx]: assert failed\n"},
        {[&] { return bsv_value_get_u8(c.get(), r.data(), n, -1) == 0; }, "expr[idx >= 0]: assert failed\n"},
        {[&] { return bsv_value_get_str(c.get(), r.data(), n, BSV_LOG_PID) == nullptr; },
         "expr[ctx->val[idx].type==VALUE_TYPE_STRING]: assert failed\n"},
        {[&] { return bsv_value_get_str(c.get(), r.data(), n, 11) == nullptr; },
         "expr[idx < ctx->count_idx]: assert failed\n"},
        {[&] {
             // There is no result to compare, so the lambda returns true and the logged message
             // decides.
             bsv_value_exit(nullptr);
             return true;
         },
         "expr[ctx!=NULL]: assert failed\n"},
    };
    for (const auto &row : rows) {
        SCOPED_TRACE(row.expr);
        log_capture cap;
        EXPECT_TRUE(row.call());
        EXPECT_NE(cap.text().find(row.expr), std::string::npos) << cap.text();
    }
}

TEST(BsvValue, WritersCutAndTerminate)
{
    // The count written includes the zero byte. "abcdef" at 6 with end 10 has room for 4 bytes, so
    // "abc" and a zero are stored. At 9 there is room for the zero byte alone, and at 10 for
    // nothing, so the result is 0 and the buffer is not touched.
    struct row {
        const char *text;
        int32_t pos, end, written;
        const char *stored;  // what lies at pos afterwards, as a text
    } rows[] = {
        {"abc", 0, 10, 4, "abc"},  {"abc", 6, 10, 4, "abc"}, {"abcdef", 6, 10, 4, "abc"},
        {"", 2, 10, 1, ""},        {"abc", 9, 10, 1, ""},     {"abc", 10, 10, 0, nullptr},
    };
    for (const auto &r : rows) {
        SCOPED_TRACE(testing::Message() << r.text << " at " << r.pos);
        // Two bytes longer than the largest end, so the byte at end can be checked without leaving
        // the array.
        uint8_t buf[12];
        memset(buf, 0x55, sizeof buf);
        EXPECT_EQ(bsv_put_str(buf, r.pos, r.end, r.text), r.written);
        // A null entry means that nothing was stored, so there is no text to compare.
        if (r.stored) {
            EXPECT_STREQ((const char *)buf + r.pos, r.stored);
        }
        EXPECT_EQ(buf[r.end], 0x55);  // nothing at or beyond end
    }
    // Raw bytes: whole pieces get no zero byte, a cut piece ends with one.
    uint8_t buf[8];
    memset(buf, 0x55, sizeof buf);
    EXPECT_EQ(bsv_put_bytes(buf, 0, 8, "\x01\x02\x03", 3), 3);
    EXPECT_EQ(buf[3], 0x55);
    // Four bytes are offered where 3 to 5 are free. Two are copied, the third place gets the zero
    // byte, and the result 3 counts it.
    EXPECT_EQ(bsv_put_bytes(buf, 3, 6, "\x07\x07\x07\x07", 4), 3);
    EXPECT_EQ(buf[4], 0x07);
    EXPECT_EQ(buf[5], 0);
    EXPECT_EQ(buf[6], 0x55);
    // Fixed fields in either order.
    bsv_put_u32(buf, 1, 1, 0x01020304);
    // Position 1 is odd on purpose: the writers must not need alignment. The third argument picks
    // the order, 1 for the high byte first and 0 for the low byte first.
    EXPECT_EQ(memcmp(buf + 1, "\x01\x02\x03\x04", 4), 0);
    bsv_put_u16(buf, 1, 0, 0x0102);
    EXPECT_EQ(memcmp(buf + 1, "\x02\x01", 2), 0);
}

// One context serves many threads at once: each reads its own records'
// strings, and none sees another's offsets.
TEST(BsvValueConcurrency, SharedContextReadsOwnRecords)
{
    ctx_ptr c = open_log();
    constexpr int k_threads = 4, k_rounds = 2000;
    // Mismatches are counted in an atomic and judged once after the joins, which keeps the loops
    // short and the threads close together.
    std::atomic<int> wrong{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < k_threads; t++) {
        threads.emplace_back([&, t] {
            log_fields f;
            // Tags of 1, 4, 7 and 10 letters and file names of 2 to 5 put file and msg at a
            // different place in each thread's record. An offset leaking from another thread would
            // then point at the wrong text.
            f.tag = std::string(1 + t * 3, 't');
            f.file = std::string(2 + t, 'f');
            f.msg = "message of thread " + std::to_string(t);
            std::vector<uint8_t> r = log_record(f);
            for (int i = 0; i < k_rounds; i++) {
                // Reads a late field and then an earlier one, so any place remembered in the
                // context would be wrong for the second read or for another thread.
                const char *msg = bsv_value_get_str(c.get(), r.data(), (int32_t)r.size(), BSV_LOG_MSG);
                const char *file = bsv_value_get_str(c.get(), r.data(), (int32_t)r.size(), BSV_LOG_FILE);
                // The null tests come first, because comparing a std::string with a null pointer
                // is undefined.
                if (!msg || f.msg != msg || !file || f.file != file)
                    wrong++;
            }
        });
    }
    for (auto &th : threads)
        th.join();
    EXPECT_EQ(wrong.load(), 0);
}

}  // namespace
