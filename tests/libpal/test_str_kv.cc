// Key/value extraction and code/name tables.
#include <gtest/gtest.h>

#include <string>
#include <thread>

#include "libpal/string/str_code.h"
#include "libpal/string/str_kv.h"

namespace {

struct KvCase {
    const char *text;
    const char *key;
    int32_t result;
    const char *value;
};

class StrKvGetEq : public testing::TestWithParam<KvCase> {};

// Blanks around keys and values are trimmed, and an item splits at its first "=", so " y =a=b"
// yields "a=b".
TEST_P(StrKvGetEq, Value)
{
    const KvCase &c = GetParam();
    char out[32] = "untouched";
    EXPECT_EQ(str_kv_get_eq(c.text, "&", c.key, out, sizeof out), c.result);
    if (c.result == 0) {
        EXPECT_STREQ(out, c.value);
    }
}

// An item without "=" ends the search with -1 even though "y" follows it, whereas an empty item is
// passed over. The last value has 34 characters and cannot fit the 32-byte buffer, so it is
// refused rather than cut.
INSTANTIATE_TEST_SUITE_P(Cases, StrKvGetEq,
                         testing::Values(KvCase{"x=1&y= 2 &z=3", "y", 0, "2"},
                                         KvCase{"x=1&flag&y=2", "y", -1, nullptr},  // item without "="
                                         KvCase{"x=1&&y=2", "y", 0, "2"},           // empty item skipped
                                         KvCase{" y =a=b", "y", 0, "a=b"},
                                         KvCase{"x=1", "y", -1, nullptr},
                                         KvCase{"y=", "y", 0, ""},
                                         KvCase{"y=0123456789012345678901234567890123", "y", -1, nullptr}));

TEST(StrKv, FindKeyFieldsSplitAndList)
{
    char out[16];
    // This lookup runs the other way, from a value to its key, and trims the blank in "b ".
    EXPECT_EQ(str_kv_find_key("a:1;b : 2", ";", ':', "2", out, sizeof out), 0);
    EXPECT_STREQ(out, "b");
    EXPECT_EQ(str_kv_find_key("a:1", ";", ':', "3", out, sizeof out), -1);

    // Fields count from 0 and empty ones keep their place, so field 2 is "" and "d" is field 3. A
    // null result covers both a missing field and one too long for the buffer.
    EXPECT_STREQ(str_field_n("a,b,,d", ",", 1, out, sizeof out), "b");
    EXPECT_STREQ(str_field_n("a,b,,d", ",", 2, out, sizeof out), "");
    EXPECT_STREQ(str_field_n("a,b,,d", ",", 3, out, sizeof out), "d");
    EXPECT_EQ(str_field_n("a,b,,d", ",", 4, out, sizeof out), nullptr);
    EXPECT_EQ(str_field_n("a,0123456789abcdefgh", ",", 1, out, sizeof out), nullptr);

    char one[8], two[8];
    EXPECT_EQ(str_split2("user:pass", ":", one, sizeof one, two, sizeof two), 0);
    EXPECT_STREQ(one, "user");
    EXPECT_STREQ(two, "pass");
    EXPECT_EQ(str_split2("user", ":", one, sizeof one, two, sizeof two), -1);

    // The returned pointer stands on the delimiter, not behind it, so a caller has to step over it
    // before asking for the next token.
    const char *rest = str_next_token("ab;cd", ";", out, sizeof out);
    EXPECT_STREQ(out, "ab");
    EXPECT_STREQ(rest, ";cd");
    EXPECT_EQ(str_next_token("abcdef", ";", out, 6), nullptr);

    // The result is 0 for found, not a position: "warn" is the second item. Only a whole item
    // matches, so "war" fails.
    EXPECT_EQ(str_list_find("info,warn,err", "warn", ','), 0);
    EXPECT_EQ(str_list_find("info,warn,err", "war", ','), -1);
    EXPECT_EQ(str_list_find("info,warn,err", "err", ','), 0);
    EXPECT_EQ(str_list_find("", "", ','), 0);
}

// Codes 0 and 1 sit at their own index, which is what the direct lookup relies on; 5 sits at index
// 2 and must be scanned for. The null name checks that a search by name gets past such an entry.
const code_name k_levels[] = {{0, "zero"}, {1, "one"}, {5, "five"}, {7, nullptr}, {-3, "minus"}};

TEST(StrCode, NameAndCode)
{
    EXPECT_STREQ(code_table_name(1, 2, k_levels, 5), "one");   // direct
    EXPECT_STREQ(code_table_name(5, 2, k_levels, 5), "five");  // scanned
    EXPECT_STREQ(code_table_name(-3, 5, k_levels, 5), "minus");
    EXPECT_STREQ(code_table_name(9, 5, k_levels, 5), "unkown(9)");
    EXPECT_STREQ(code_table_name(INT32_MIN, 5, k_levels, 5), "unkown(-2147483648)");
    EXPECT_EQ(code_table_code("five", k_levels, 5), 5);
    EXPECT_EQ(code_table_code("seven", k_levels, 5), -1);
}

// With one buffer shared by both threads, the second call would turn the first text into
// "unkown(22)". Joining before the comparison makes sure that call has already happened.
TEST(StrCodeConcurrency, UnknownNamesArePerThread)
{
    const char *mine = code_table_name(11, 0, k_levels, 5);
    std::thread([] { code_table_name(22, 0, k_levels, 5); }).join();
    EXPECT_STREQ(mine, "unkown(11)");
}

}  // namespace
