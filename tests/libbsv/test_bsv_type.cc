// The type table and the identity tables of the envelope.
#include <gtest/gtest.h>

#include <set>
#include <string>

#include "libbsv/bsv_type.h"
#include "log_capture.h"

namespace {

TEST(BsvType, TableGivesSchemaAndByteOrder)
{
    // The big-endian types have the same field count as their little-endian partners and differ in
    // the endian mark alone, 11 and 0 against 11 and 1 for the log record.
    struct row {
        int32_t type, count, endian;
    } rows[] = {{BSV_TYPE_LOG, 11, 0}, {BSV_TYPE_LOG_BE, 11, 1}, {BSV_TYPE_LOG_EX, 13, 0},
                {BSV_TYPE_NET, 10, 0}, {BSV_TYPE_NET_BE, 10, 1}};
    for (const auto &r : rows) {
        SCOPED_TRACE(r.type);
        bsv_value_ctx *c = bsv_type_open_value(r.type);
        ASSERT_NE(c, nullptr);
        EXPECT_EQ(c->count_idx, r.count);
        EXPECT_EQ(c->endian, r.endian);
        EXPECT_STREQ(c->schema, bsv_type_schema(r.type));
        bsv_value_exit(c);
    }
}

TEST(BsvType, UnknownTypesAreLogged)
{
    // Numbers on all sides of the known types: below them, in the gap between 3 and 5, above 6,
    // and negative.
    for (int32_t type : {0, 4, 7, -1}) {
        SCOPED_TRACE(type);
        log_capture cap;
        EXPECT_EQ(bsv_type_open_value(type), nullptr);
        EXPECT_EQ(bsv_type_schema(type), nullptr);
        EXPECT_NE(cap.text().find("type=" + std::to_string(type) + " error: not found\n"), std::string::npos);
    }
}

// The byte order flag is answered for the log record types only.
TEST(BsvType, OsEndianOfLogTypes)
{
    // Types 5 and 6 have a schema, yet they are refused here like the unknown 9. The answer 0 also
    // means little-endian, so just the log message tells a refusal from type 1 or 3.
    struct row {
        int32_t type, endian;
        bool logged;
    } rows[] = {{1, 0, false}, {2, 1, false}, {3, 0, false}, {5, 0, true}, {6, 0, true}, {9, 0, true}};
    for (const auto &r : rows) {
        SCOPED_TRACE(r.type);
        log_capture cap;
        EXPECT_EQ(bsv_type_get_os_endian(r.type), r.endian);
        EXPECT_EQ(cap.text().find("error: not found") != std::string::npos, r.logged) << cap.text();
    }
}

TEST(BsvType, IdentityTablesBothWays)
{
    // Each row pairs the two directions of one table, so a number and its name are checked against
    // each other.
    struct row {
        const char *(*name)(int32_t);
        int32_t (*id)(const char *);
        int32_t number;
        const char *text;
    } rows[] = {
        {bsv_os_name, bsv_os_id, 1, "windows"},     {bsv_os_name, bsv_os_id, 2, "linux"},
        {bsv_os_name, bsv_os_id, 3, "macosx"},      {bsv_os_name, bsv_os_id, 4, "iphone"},
        {bsv_os_name, bsv_os_id, 5, "freebsd"},     {bsv_arch_name, bsv_arch_id, 1, "x86"},
        {bsv_arch_name, bsv_arch_id, 2, "x64"},     {bsv_arch_name, bsv_arch_id, 10, "arm64"},
        {bsv_arch_name, bsv_arch_id, 12, "armv4tl"}, {bsv_arch_name, bsv_arch_id, 20, "mips"},
        {bsv_arch_name, bsv_arch_id, 24, "loongarch32"}, {bsv_arch_name, bsv_arch_id, 25, "loongarch64"},
        {bsv_app_name, bsv_app_id, 1, "vexa"},
    };
    for (const auto &r : rows) {
        SCOPED_TRACE(r.text);
        EXPECT_STREQ(r.name(r.number), r.text);
        EXPECT_EQ(r.id(r.text), r.number);
    }
    // The expected text follows the library's spelling letter by letter, with the number in
    // brackets.
    EXPECT_STREQ(bsv_os_name(6), "unkown(6)");
    EXPECT_STREQ(bsv_arch_name(3), "unkown(3)");
    EXPECT_STREQ(bsv_app_name(11), "unkown(11)");
    // Names are compared with their case, so "Linux" is not "linux".
    EXPECT_EQ(bsv_os_id("Linux"), -1);
    EXPECT_EQ(bsv_arch_id(nullptr), -1);
}

// Ten applications with the ids 1 to 10; an empty or unknown name is 0.
TEST(BsvType, ApplicationTable)
{
    // Collects the names to show that no two ids share one; a repeat would leave fewer than ten.
    std::set<std::string> names;
    for (int32_t id = 1; id <= 10; id++) {
        std::string name = bsv_app_name(id);
        EXPECT_EQ(name.find("unkown"), std::string::npos) << id;
        EXPECT_EQ(bsv_app_id(name.c_str()), id);
        names.insert(name);
    }
    EXPECT_EQ(names.size(), 10u);
    EXPECT_EQ(bsv_app_id(""), 0);
    EXPECT_EQ(bsv_app_id(nullptr), 0);
    // Unlike the system and architecture tables, which answer -1, this one gives 0 for a name it
    // does not have.
    EXPECT_EQ(bsv_app_id("no such program"), 0);
}

}  // namespace
