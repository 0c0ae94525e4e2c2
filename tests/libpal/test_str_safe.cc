// Bounded string functions: results, errno, what the destination holds
// afterwards, and the messages they log.
#include <errno.h>
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "libpal/string/str_safe.h"

namespace {

struct CopyCase {
    const char *name;
    uint32_t size;
    const char *src;
    bool strict;
    int32_t result;
    const char *dest;      // expected destination afterwards
    const char *message;   // expected in the log, or null for none
};

class StrSafeCopy : public testing::TestWithParam<CopyCase> {};

TEST_P(StrSafeCopy, ResultDestinationAndMessage)
{
    const CopyCase &c = GetParam();
    char buf[32];
    memset(buf, 'x', sizeof buf);
    buf[sizeof buf - 1] = 0;
    errno = 0;
    testing::internal::CaptureStderr();
    int32_t r = str_safecopy_imp(buf, c.size, c.src, c.strict);
    std::string log = testing::internal::GetCapturedStderr();
    EXPECT_EQ(r, c.result);
    EXPECT_STREQ(buf, c.dest);
    if (r) {
        EXPECT_EQ(errno, r);
    }
    if (c.message) {
        EXPECT_NE(log.find(c.message), std::string::npos) << log;
    } else {
        EXPECT_EQ(log, "");
    }
    EXPECT_EQ(buf[c.size], c.size < sizeof buf - 1 ? 'x' : 0) << "wrote past the end";
}

INSTANTIATE_TEST_SUITE_P(
    Cases, StrSafeCopy,
    testing::Values(CopyCase{"fits", 8, "abcdefg", true, 0, "abcdefg", nullptr},
                    CopyCase{"overflow_strict", 8, "abcdefgh", true, 34, "",
                             "need_size=9 buf_size=8 head=[abcdefgh]"},
                    CopyCase{"overflow_trunc", 8, "abcdefgh", false, 0, "abcdefg", nullptr},
                    CopyCase{"null_src", 8, nullptr, true, 22, "", "expr[_Expr_val]: (src) != NULL"},
                    CopyCase{"head_without_line_breaks", 4, "a\r\nbcdefghijklmnopqrstuvwxyz", true, 34, "",
                             "head=[abcdefghijklm]"}),
    [](const testing::TestParamInfo<CopyCase> &i) { return std::string(i.param.name); });

TEST(StrSafe, NullDestinationIsNotTouched)
{
    errno = 0;
    testing::internal::CaptureStderr();
    EXPECT_EQ(str_safecopy(nullptr, 8, "a"), 22);
    char buf[4] = "abc";
    EXPECT_EQ(str_safecopy(buf, 0, "a"), 22);
    std::string log = testing::internal::GetCapturedStderr();
    EXPECT_EQ(errno, 22);
    EXPECT_STREQ(buf, "abc");
    EXPECT_NE(log.find("expr[_Expr_val]: (dest) != NULL && (size) > 0"), std::string::npos);
}

TEST(StrSafe, CopyLenReportsSizeOnError)
{
    char buf[8];
    testing::internal::CaptureStderr();
    EXPECT_EQ(str_safecopy_len(buf, "abcdefghij", 8), 7u);
    EXPECT_EQ(str_safecopy_len(buf, "abc", 8), 3u);
    EXPECT_EQ(str_safecopy_len(buf, nullptr, 8), 8u);
    testing::internal::GetCapturedStderr();
}

TEST(StrSafe, CatStrictAndTruncating)
{
    char buf[8] = "abc";
    EXPECT_EQ(str_safecat(buf, sizeof buf, "defg"), 0);
    EXPECT_STREQ(buf, "abcdefg");

    strcpy(buf, "abc");
    testing::internal::CaptureStderr();
    EXPECT_EQ(str_safecat(buf, sizeof buf, "defgh"), 34);
    std::string log = testing::internal::GetCapturedStderr();
    EXPECT_EQ(errno, 34);
    EXPECT_STREQ(buf, "");
    EXPECT_NE(log.find("need_size=9 buf_size=8"), std::string::npos) << log;

    strcpy(buf, "abc");
    EXPECT_EQ(str_safecat_trunc(buf, sizeof buf, "defghij"), 0);
    EXPECT_STREQ(buf, "abcdefg");

    strcpy(buf, "ab");
    EXPECT_EQ(str_safecat_chr(buf, sizeof buf, 'c'), 0);
    EXPECT_STREQ(buf, "abc");
}

TEST(StrSafe, CatOntoUnterminatedBuffer)
{
    char buf[8];
    memset(buf, 'x', sizeof buf);
    testing::internal::CaptureStderr();
    EXPECT_EQ(str_safecat(buf, sizeof buf, "a"), 22);
    std::string log = testing::internal::GetCapturedStderr();
    EXPECT_STREQ(buf, "");
    EXPECT_NE(log.find("String is not null terminated"), std::string::npos);
}

TEST(StrSafe, SprintfReturnsFullLength)
{
    char buf[4];
    testing::internal::CaptureStderr();
    EXPECT_EQ(str_sprintf_s(buf, sizeof buf, "%s", "hello"), 5);
    std::string log = testing::internal::GetCapturedStderr();
    EXPECT_STREQ(buf, "hel");
    EXPECT_NE(log.find("need_size=6 buf_size=4"), std::string::npos);
    EXPECT_EQ(str_sprintf_s(buf, sizeof buf, "%d", 12), 2);
    EXPECT_STREQ(buf, "12");
}

TEST(StrSafe, PrintFormsRejectMissingDestination)
{
    char buf[4] = "ab";
    testing::internal::CaptureStderr();
    errno = 0;
    EXPECT_EQ(str_sprintf_s(nullptr, 4, "x"), 22);
    EXPECT_EQ(errno, 22);
    EXPECT_EQ(str_sprintf_s(buf, 0, "x"), 22);
    errno = 0;
    EXPECT_EQ(strcat_printf(nullptr, 4, "x"), 22);
    EXPECT_EQ(errno, 22);
    EXPECT_EQ(strcat_printf(buf, 0, "x"), 22);
    std::string log = testing::internal::GetCapturedStderr();
    EXPECT_STREQ(buf, "ab");
    EXPECT_NE(log.find("expr[_Expr_val]: (dest) != NULL && (size) > 0"), std::string::npos) << log;
}

TEST(StrSafe, CatPrintfAppendsAndReportsTruncation)
{
    char buf[8] = "ab";
    EXPECT_EQ(strcat_printf(buf, sizeof buf, "%d", 12), 4);
    EXPECT_STREQ(buf, "ab12");

    strcpy(buf, "abcdefg");  // size - 1 characters: room for the terminator only
    testing::internal::CaptureStderr();
    EXPECT_EQ(strcat_printf(buf, sizeof buf, "%s", "xyz"), 10);
    std::string log = testing::internal::GetCapturedStderr();
    EXPECT_STREQ(buf, "abcdefg");
    EXPECT_NE(log.find("expr[ret<clen]: assert failed"), std::string::npos);

    memset(buf, 'x', sizeof buf);  // no terminator within size
    EXPECT_EQ(strcat_printf(buf, sizeof buf, "y"), -1);
    EXPECT_EQ(buf[0], 'x');
}

}  // namespace
