// Session output functions: the stream conversion (CR LF, trailing blanks,
// the zero-byte marker) on a memory stream, and buffer mode.
#include <gtest/gtest.h>

#include <string>

#include "libnet/net_ctx.h"
#include "libpal/memory/os_mem.h"
#include "libsh/libsh_alias.h"
#include "libsh_test_session.h"

namespace {

std::string converted(const char *text)
{
    char *copy = dbgsh_stream_text(text);
    std::string s = copy ? copy : "<null>";
    os_free(copy);
    return s;
}

TEST(Dbgsh, StreamConversion)
{
    EXPECT_EQ(converted("a\nb\n"), "a\r\nb\r\n");
    EXPECT_EQ(converted("x \t\v\f"), "x");
    EXPECT_EQ(converted("x  \n"), "x  \r\n");  // only the end of the piece is trimmed
    EXPECT_EQ(converted(" "), "");
    EXPECT_EQ(converted(""), "");
    EXPECT_EQ(converted("\n\n"), "\r\n\r\n");
}

// A stream session over "net://mem": what a remote client would receive.
struct mem_session {
    net_ctx net{};
    dbgsh_ctx ctx{};
    mem_session()
    {
        libsh_init();
        EXPECT_EQ(net_open(&net, "net://mem", 0), 0);
        dbgsh_ctx_init(&ctx, NET_MODE, &net);
    }
    ~mem_session() { net_close(&net); }
    std::string drain()
    {
        std::string out;
        char buf[256];
        for (int32_t n; (n = net_read(&net, buf, sizeof(buf))) > 0;)
            out.append(buf, (size_t)n);
        return out;
    }
    std::string run(const char *line)
    {
        exec_commands(&ctx, line);
        return drain();
    }
};

TEST(Dbgsh, StreamSessionSendsCrLfLinesAndZeroMarkers)
{
    mem_session m;
    alias_clear();
    alias_init();
    using namespace std::string_literals;
    EXPECT_EQ(m.run("echo a b"), "a b\r\n\0"s);
    EXPECT_EQ(m.run("echo a \"  \" b"), "a    b\r\n\0"s);  // inner blanks survive the trim
    EXPECT_EQ(m.run("echo -n \"a  \""), "a\0"s);          // trailing ones do not
    EXPECT_EQ(m.run("# nothing"), "\0"s);
    EXPECT_EQ(m.run("\""), "error: unbalanced quote in [\"]\r\n\0"s);
    EXPECT_EQ(m.run("quit"), "\0\0"s);
    EXPECT_EQ(m.run("nosuch"), "command not found: [nosuch]\r\nType `help` to learn how to use prompt\r\n\0"s);
    m.ctx.print(m.ctx.out, "%s  ", "tail");
    EXPECT_EQ(m.drain(), "tail");
}

TEST(Dbgsh, BufferModeKeepsBytesAsWritten)
{
    str_buf *b = str_buf_new();
    dbgsh_ctx ctx;
    ASSERT_EQ(dbgsh_ctx_init(&ctx, BUFFER_MODE, b), 0);
    ctx.print(ctx.out, "%d-%s ", 7, "x");
    ctx.write(ctx.out, "a\nb", 3);
    ctx.done(ctx.out);
    EXPECT_EQ(std::string(b->data, b->used), std::string("7-x a\nb\0", 8));
    str_buf_free(b);
    EXPECT_EQ(dbgsh_ctx_init(&ctx, 9, b), -1);
}

}  // namespace
