// Escaping of outside text: control characters never reach a log line raw.
#include "liblog/log2_esc.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

TEST(Log2Esc, ControlCharactersBecomeEscapes)
{
    struct {
        const char *in, *out;
    } cases[] = {
        {"call tlog\n", "call tlog\\n"},
        {"a\r\nb", "a\\r\\nb"},
        {"tab\there", "tab\\there"},
        {"\x01\x1b[31m\x7f", "\\x01\\x1b[31m\\x7f"},
        {"caf\xc3\xa9 [x] \\n", "caf\xc3\xa9 [x] \\n"},  // UTF-8 and a typed backslash stay
        {"", ""},
    };
    char out[64];
    for (const auto &c : cases)
        EXPECT_STREQ(log2_escape(c.in, out, sizeof out), c.out) << c.in;
    EXPECT_STREQ(log2_escape(nullptr, out, sizeof out), "");
}

TEST(Log2Esc, CutsOnlyBetweenWholeEscapes)
{
    struct {
        const char *in;
        uint32_t size;
        const char *out;
    } cases[] = {
        {"ab\ncd", 4, "ab"},     // "\n" needs two bytes and there is room for one
        {"ab\ncd", 5, "ab\\n"},
        {"a\x02", 5, "a"},       // "\x02" needs four
        {"abc", 1, ""},
    };
    for (const auto &c : cases) {
        char out[16];
        memset(out, '#', sizeof out);
        EXPECT_STREQ(log2_escape(c.in, out, c.size), c.out) << c.size;
    }
}

TEST(Log2Esc, FilteredLevelLeavesTheBufferAlone)
{
    int32_t before = log2_get_level(nullptr);
    log2_set_level(nullptr, LOG2_INFO);
    char out[16];
    memset(out, '#', sizeof out);
    const char *text = "x\n";
    EXPECT_EQ(log2_esc(LOG2_VERB, text, out, sizeof out), text);
    EXPECT_EQ(out[0], '#');
    EXPECT_STREQ(log2_esc(LOG2_INFO, text, out, sizeof out), "x\\n");
    log2_set_level(nullptr, before);
}
