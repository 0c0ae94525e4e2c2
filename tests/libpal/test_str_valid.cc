// Validation: digit strings, IPv6-style texts, safe names, the flag checker.
#include <gtest/gtest.h>

#include <string>

#include "libpal/string/str_valid.h"

namespace {

TEST(StrValid, Predicates)
{
    EXPECT_TRUE(str_is_digits("0123456789"));
    EXPECT_FALSE(str_is_digits("12a"));
    EXPECT_FALSE(str_is_digits("-1"));
    EXPECT_FALSE(str_is_digits(""));
    EXPECT_FALSE(str_is_digits(nullptr));

    EXPECT_TRUE(str_is_ipv6("::1"));
    EXPECT_TRUE(str_is_ipv6("fe80::1:2"));
    EXPECT_FALSE(str_is_ipv6("host:80"));
    EXPECT_FALSE(str_is_ipv6("127.0.0.1"));
    EXPECT_FALSE(str_is_ipv6(nullptr));

    EXPECT_TRUE(str_is_safe_name("log_file-2.txt"));
    EXPECT_TRUE(str_is_safe_name(""));
    for (const char *bad : {"a;b", "a/b", "a\\b", "a\"b", "a'b", "a?b", "a:b", "a@b", "a#b", "a b"})
        EXPECT_FALSE(str_is_safe_name(bad)) << bad;
    EXPECT_FALSE(str_is_safe_name(nullptr));
}

struct CheckCase {
    const char *text;
    uint32_t flags;
    int32_t result;
    const char *reason;
};

class StrValidCheck : public testing::TestWithParam<CheckCase> {};

TEST_P(StrValidCheck, Reason)
{
    const CheckCase &c = GetParam();
    char reason[STR_VALID_REASON_SIZE] = "stale";
    EXPECT_EQ(str_valid_check(c.text, c.flags, reason, sizeof reason), c.result);
    EXPECT_STREQ(reason, c.reason);
}

constexpr uint32_t k_all = STR_VALID_NOT_EMPTY | STR_VALID_NAME | STR_VALID_NO_AMP_EQ | STR_VALID_NO_AMP |
                           STR_VALID_NO_BRACKETS;

INSTANTIATE_TEST_SUITE_P(
    Cases, StrValidCheck,
    testing::Values(CheckCase{"", STR_VALID_NOT_EMPTY, -1, "Can't be empty"},
                    CheckCase{nullptr, STR_VALID_NOT_EMPTY, -1, "Can't be empty"},
                    CheckCase{"", 0, 0, ""},
                    CheckCase{"a b", STR_VALID_NAME, -1, "Can't Contain [;/\\\"'?:@# ]"},
                    CheckCase{"a=b", STR_VALID_NO_AMP_EQ, -1, "Can't Contain [&=]"},
                    CheckCase{"a&b", STR_VALID_NO_AMP_EQ, -1, "Can't Contain [&=]"},
                    CheckCase{"a&b", STR_VALID_NO_AMP, -1, "Can't Contain [&]"},
                    CheckCase{"a=b", STR_VALID_NO_AMP, 0, ""},
                    CheckCase{"x]", STR_VALID_NO_BRACKETS, -1, "Can't Contain [[]]"},
                    CheckCase{"a:b&c", STR_VALID_NO_BRACKETS | STR_VALID_NO_AMP, -1, "Can't Contain [&]"},
                    // the first failing test in flag order gives the reason
                    CheckCase{"", k_all, -1, "Can't be empty"},
                    CheckCase{"a@b&[", k_all, -1, "Can't Contain [;/\\\"'?:@# ]"},
                    CheckCase{"ab&[", k_all & ~STR_VALID_NO_AMP_EQ, -1, "Can't Contain [&]"},
                    CheckCase{"plain_name.1", k_all, 0, ""}));

TEST(StrValid, ReasonIsOptionalAndBounded)
{
    EXPECT_EQ(str_valid_check("", STR_VALID_NOT_EMPTY, nullptr, 0), -1);
    char small[8];
    EXPECT_EQ(str_valid_check("a&", STR_VALID_NO_AMP, small, sizeof small), -1);
    EXPECT_EQ(std::string(small), std::string("Can't C"));  // cut to the buffer, still terminated
}

}  // namespace
