/*
 * Checks a growable byte buffer and the helpers that pack strings or spans into a fixed one. The
 * buffer tests pin length and capacity after each call. The packing tests fill the target with
 * 0x7f first, so a byte written past the given size shows up.
 */
#include "libpal/memory/mem_buf.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "libpal/memory/mem_add.h"

TEST(MemBuf, GrowsInPagesAndKeepsContents)
{
    mem_buf b;
    ASSERT_EQ(mem_buf_init(&b, 0), 0);
    EXPECT_EQ(b.cap, 0u);
    ASSERT_EQ(mem_buf_append(&b, "0123456789", 10), 0);  // reserves 22 -> 4096
    EXPECT_EQ(b.len, 10u);
    EXPECT_EQ(b.cap, 4096u);
    std::string big(5000, 'x');
    // 10 + 5000 + 1 is 5011; doubled that is 10022, which rounds up to three pages, 12288.
    ASSERT_EQ(mem_buf_append(&b, big.data(), 5000), 0);  // reserves 2 * 5011
    EXPECT_EQ(b.cap, 12288u);
    EXPECT_EQ(memcmp(b.data, "0123456789xx", 12), 0);
    EXPECT_EQ(mem_buf_reserve(&b, 100), 0);
    EXPECT_EQ(b.cap, 12288u);
    // Setting the length does not double: 20000 rounds up to five pages, 20480.
    EXPECT_EQ(mem_buf_set_len(&b, 20000), 0);
    EXPECT_EQ(b.len, 20000u);
    EXPECT_EQ(b.cap, 20480u);
    mem_buf_clear(&b);
    EXPECT_EQ(b.len, 0u);
    mem_buf_free(&b);
    EXPECT_EQ(b.data, nullptr);
    EXPECT_EQ(b.cap, 0u);
}

TEST(MemAdd, Strings)
{
    // "a" and "bc" with their terminators need 5 bytes. With 4, the plain call returns -1 while
    // the cutting one keeps "a", "b" and both terminators.
    struct Case {
        uint32_t size;
        bool cut;
        int32_t want;
        const char *bytes;  // expected output, want bytes long
    } cases[] = {
        {5, false, 5, "a\0bc"},
        {4, false, -1, ""},
        {8, false, 5, "a\0bc"},
        {4, true, 4, "a\0b"},
        {2, true, 2, "a"},
        {1, true, 1, ""},
        {0, true, 0, ""},
    };
    for (const Case &c : cases) {
        // One byte more than the largest size tried, so buf[c.size] is always inside the array.
        char buf[9];
        memset(buf, 0x7f, sizeof buf);
        int32_t n = c.cut ? mem_add_strs_trunc(buf, c.size, "a", "bc", nullptr)
                          : mem_add_strs(buf, c.size, "a", "bc", nullptr);
        EXPECT_EQ(n, c.want) << c.size << (c.cut ? " cut" : "");
        if (n > 0) {
            EXPECT_EQ(memcmp(buf, c.bytes, (size_t)n), 0) << c.size;
        }
        EXPECT_EQ(buf[c.size], 0x7f) << "wrote past " << c.size;
    }
}

TEST(MemAdd, Buffers)
{
    // Spans are joined without terminators, so 3 + 4 fits exactly in 7. The cutting call gives its
    // last byte to a terminator: five letters and a zero in 6.
    const mem_span parts[] = {{"abc", 3}, {"defg", 4}};
    char buf[16];
    memset(buf, 0x7f, sizeof buf);
    EXPECT_EQ(mem_add_bufs(buf, 7, parts, 2), 7);
    EXPECT_EQ(memcmp(buf, "abcdefg", 7), 0);
    EXPECT_EQ(mem_add_bufs(buf, 6, parts, 2), -1);
    memset(buf, 0x7f, sizeof buf);
    EXPECT_EQ(mem_add_bufs_trunc(buf, 6, parts, 2), 6);
    EXPECT_EQ(memcmp(buf, "abcde\0", 6), 0);
    EXPECT_EQ(buf[6], 0x7f);
    EXPECT_EQ(mem_add_str(buf, 3, "abc"), -1);
    EXPECT_EQ(mem_add_str(buf, 4, "abc"), 4);
}
