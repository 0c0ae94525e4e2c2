// Growable text buffer: growth in 4096-byte steps, reset, chop/truncate and
// handing the text over. The room behind the terminator is not cleared, so
// every case checks that the text stays terminated where it ends.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "libpal/memory/os_mem.h"
#include "libpal/string/str_buf.h"

namespace {

std::string text_of(const str_buf *b) { return str_buf_text(b) ? std::string(str_buf_text(b)) : "(null)"; }

TEST(StrBuf, GrowsInStepsAndStaysTerminated)
{
    str_buf *b = str_buf_new();
    ASSERT_NE(b, nullptr);
    EXPECT_EQ(b->capacity, 4096u);
    EXPECT_EQ(text_of(b), "(null)");
    std::string want;
    for (int i = 0; i < 1000; i++) {
        ASSERT_EQ(str_buf_printf(b, "%04d;", i), 5);
        want += std::to_string(10000 + i).substr(1) + ";";
    }
    EXPECT_EQ(b->used, 5000u);
    EXPECT_EQ(b->capacity, 8192u);
    EXPECT_EQ(text_of(b), want);
    EXPECT_EQ(str_buf_catn(b, "zz", 0), 0);
    EXPECT_EQ(str_buf_putc(b, 'x'), 0);
    EXPECT_EQ(text_of(b), want + "x");
    // Room made at once: the appends that fit it move nothing.
    ASSERT_EQ(str_buf_reserve(b, 10000), 0);
    EXPECT_EQ(b->capacity, 16384u);
    const char *data = b->data;
    str_buf_cat(b, std::string(10000, 'y').c_str());
    EXPECT_EQ(b->data, data);
    EXPECT_EQ(text_of(b), want + "x" + std::string(10000, 'y'));
    EXPECT_EQ(str_buf_reserve(b, 0xffffffffu), -1);
    EXPECT_EQ(b->used, 15001u) << "a reservation that fails keeps the text";
    str_buf_free(b);
}

TEST(StrBuf, ResetChopAndTruncateLeaveATerminatedText)
{
    str_buf *b = str_buf_new();
    ASSERT_NE(b, nullptr);
    str_buf_cat(b, std::string(6000, 'a').c_str());
    str_buf_reset(b);
    EXPECT_EQ(b->used, 0u);
    EXPECT_EQ(b->capacity, 8192u) << "reset keeps the capacity";
    EXPECT_EQ(text_of(b), "(null)");
    EXPECT_STREQ(b->data, "");
    str_buf_cat(b, "abc");
    EXPECT_EQ(text_of(b), "abc") << "no old bytes behind new text";
    EXPECT_EQ(str_buf_chop(b), 3u);
    EXPECT_EQ(text_of(b), "ab");
    str_buf_truncate(b, 5);
    EXPECT_EQ(b->used, 0u);
    EXPECT_STREQ(b->data, "");
    str_buf_free(b);
}

TEST(StrBuf, TakeHandsOverTheTextOrNothing)
{
    str_buf *b = str_buf_new();
    str_buf_cat(b, "report");
    char *t = str_buf_take(b);
    EXPECT_STREQ(t, "report");
    os_free(t);
    EXPECT_EQ(str_buf_take(str_buf_new()), nullptr);
    char *empty = str_buf_take_str(str_buf_new());
    EXPECT_STREQ(empty, "");
    os_free(empty);
}

}  // namespace
