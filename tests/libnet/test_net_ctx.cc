// Stream contexts over the memory and standard-output kinds: reads, writes,
// formatted output and the line readers.
#include <gtest/gtest.h>
#include <unistd.h>

#include <string>

#include "libnet/net_ctx.h"

namespace {
struct mem_ctx {
    net_ctx ctx = {};
    mem_ctx() { EXPECT_EQ(net_open(&ctx, "net://mem", 0), 0); }
    ~mem_ctx() { net_close(&ctx); }
    void put(const std::string &s) { ASSERT_EQ(net_write(&ctx, s.data(), (int32_t)s.size()), (int32_t)s.size()); }
    std::string take()
    {
        char buf[8192];
        int32_t n = net_read(&ctx, buf, sizeof buf);
        return n > 0 ? std::string(buf, (size_t)n) : std::string();
    }
};
}  // namespace

TEST(NetCtx, MemoryStreamWriteThenRead)
{
    mem_ctx m;
    EXPECT_EQ(m.ctx.type, NET_TYPE_MEM);
    m.put("hello");
    char buf[10];
    EXPECT_EQ(net_read(&m.ctx, buf, 10), 5);
    EXPECT_EQ(std::string(buf, 5), "hello");
    EXPECT_EQ(net_read(&m.ctx, buf, 10), 0);  // nothing more
    m.put("xy");                              // after a read: a fresh buffer
    EXPECT_EQ(m.take(), "xy");
}

TEST(NetCtx, MemoryStreamPartialReadThenWriteStartsAfresh)
{
    mem_ctx m;
    m.put("abcdef");
    char buf[2];
    EXPECT_EQ(net_read(&m.ctx, buf, 2), 2);
    m.put("Z");
    EXPECT_EQ(m.take(), "Z");
    m.put("1");
    m.put("2");  // writes without a read in between accumulate
    EXPECT_EQ(m.take(), "12");
}

TEST(NetCtx, MemoryStreamGrowsBeyondInitialCapacity)
{
    mem_ctx m;
    std::string big(100000, 'b');
    m.put(big);
    EXPECT_EQ(net_write(&m.ctx, "", 0), 0);
    std::string got;
    char buf[4096];
    for (int32_t n; (n = net_read(&m.ctx, buf, sizeof buf)) > 0;)
        got.append(buf, (size_t)n);
    EXPECT_EQ(got, big);
}

TEST(NetCtx, PrintfFormatsAndCutsAt4095)
{
    mem_ctx m;
    EXPECT_EQ(net_printf(&m.ctx, "%d-%s\n", 42, "x"), 5);
    EXPECT_EQ(m.take(), "42-x\n");
    std::string longer(5000, 'L');
    EXPECT_EQ(net_printf(&m.ctx, "%s", longer.c_str()), 4095);
    EXPECT_EQ(m.take(), longer.substr(0, 4095));
}

TEST(NetCtx, GetsLineTable)
{
    struct {
        std::string input;
        int32_t size;
        int32_t result;
        const char *line;
    } cases[] = {
        {"abc\r\n", 64, 3, "abc"},
        {"\n", 64, 1, ""},              // empty line
        {std::string(1, '\0'), 64, 1, ""},  // a zero byte ends a line too
        {"\r\n", 64, 1, ""},            // an empty line from a CR LF client
        {"abc", 64, 3, "abc"},          // nothing more came
        {"", 64, 0, ""},                // nothing at all
        {"a\rb\rc\n", 64, 3, "abc"},    // every carriage return goes
        {"abcdefgh\n", 5, -1, ""},      // longer than the buffer
        {"abcd\n", 5, 4, "abcd"},       // exactly fits with its terminator
        {"x\ny\n", 64, 1, "x"},         // one line per call
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.input));
        mem_ctx m;
        m.put(c.input);
        char buf[64];
        EXPECT_EQ(net_gets(&m.ctx, buf, c.size), c.result);
        EXPECT_STREQ(buf, c.line);
    }
}

TEST(NetCtx, GetsReadsConsecutiveLinesAndDropsOverlongRest)
{
    mem_ctx m;
    m.put(std::string("one\ntoo long line\nthree") + '\0' + "four");
    char buf[8];
    EXPECT_EQ(net_gets(&m.ctx, buf, sizeof buf), 3);
    EXPECT_STREQ(buf, "one");
    EXPECT_EQ(net_gets(&m.ctx, buf, sizeof buf), -1);  // its rest is consumed
    EXPECT_EQ(net_gets(&m.ctx, buf, sizeof buf), 5);
    EXPECT_STREQ(buf, "three");
    EXPECT_EQ(net_gets(&m.ctx, buf, sizeof buf), 4);
    EXPECT_STREQ(buf, "four");
}

TEST(NetCtx, Gets0KeepsLineFeeds)
{
    mem_ctx m;
    m.put(std::string("a\r\nb\n") + '\0' + "next");
    char buf[64];
    EXPECT_EQ(net_gets0(&m.ctx, buf, sizeof buf), 4);
    EXPECT_STREQ(buf, "a\nb\n");
    EXPECT_EQ(net_gets0(&m.ctx, buf, sizeof buf), 4);
    EXPECT_STREQ(buf, "next");
}

TEST(NetCtx, GetcAndReadFirst)
{
    mem_ctx m;
    int32_t got = -5;
    EXPECT_EQ(net_getc(&m.ctx, &got), 0);
    EXPECT_EQ(got, 0);
    m.put("\xff" "bcdef");
    EXPECT_EQ(net_getc(&m.ctx, &got), 255);
    EXPECT_EQ(got, 1);
    char buf[8] = {};
    m.ctx.timeout = 77;
    EXPECT_EQ(net_read_first(&m.ctx, buf, 3, 5), 3);
    EXPECT_STREQ(buf, "bcd");
    EXPECT_EQ(m.ctx.timeout, 77);  // restored after the rest was read
    EXPECT_EQ(net_read_first(&m.ctx, buf, 0, 5), 0);
}

TEST(NetCtx, StdoutTypeWritesAndFlushes)
{
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    fflush(stdout);
    int saved = dup(STDOUT_FILENO);
    dup2(fds[1], STDOUT_FILENO);
    net_ctx ctx = {};
    ctx.type = NET_TYPE_STDIO;
    int32_t n = net_printf(&ctx, "to stdout %d", 7);
    dup2(saved, STDOUT_FILENO);
    close(saved);
    close(fds[1]);
    char buf[64] = {};
    EXPECT_EQ(n, 11);
    EXPECT_EQ(read(fds[0], buf, sizeof buf), 11);  // already flushed
    close(fds[0]);
    EXPECT_STREQ(buf, "to stdout 7");
    EXPECT_EQ(net_close(&ctx), 0);
}

TEST(NetCtx, OpenAndCloseFailures)
{
    net_ctx ctx = {};
    EXPECT_EQ(net_open(&ctx, "udp://127.0.0.1:9", 0), -1);
    EXPECT_EQ(net_open(&ctx, "no url", 0), -1);
    ctx.type = 99;
    char c;
    EXPECT_EQ(net_read(&ctx, &c, 1), -1);
    EXPECT_EQ(net_write(&ctx, "x", 1), -1);
    EXPECT_EQ(net_close(&ctx), -1);
    ctx.type = NET_TYPE_SERIAL;  // closed by its owner, not by the stream
    ctx.stop = 1;
    ctx.disconnected = 1;
    EXPECT_EQ(net_close(&ctx), -1);
    EXPECT_EQ(ctx.stop, 0);
    EXPECT_EQ(ctx.disconnected, 0);
}

TEST(NetCtx, CloseReleasesMemoryStream)
{
    net_ctx ctx = {};
    ASSERT_EQ(net_open(&ctx, "net://mem", 0), 0);
    EXPECT_NE(ctx.handle, 0);
    EXPECT_EQ(net_close(&ctx), 0);
    EXPECT_EQ(ctx.handle, 0);
}
