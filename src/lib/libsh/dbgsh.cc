// Session output functions. Formatted output goes through a stack buffer of
// DBGSH_PRINT_SIZE so that one print never allocates; longer output is cut.
#include "libsh/dbgsh.h"

#include <stdio.h>
#include <string.h>

#include <cstdarg>

#include "liblog/log2.h"
#include "libnet/net_ctx.h"
#include "libpal/memory/os_mem.h"
#include "libpal/string/str_buf.h"

namespace {

// Formats into a line of DBGSH_PRINT_SIZE (cut when longer) and hands it to
// the mode's write function.
template <dbgsh_write_proc write>
int32_t print_with(void *out, const char *format, ...)
{
    char line[DBGSH_PRINT_SIZE];
    va_list ap;
    va_start(ap, format);
    int n = vsnprintf(line, sizeof(line), format, ap);
    va_end(ap);
    return n < 0 ? -1 : write(out, line, (uint32_t)strlen(line));
}

}  // namespace

int32_t dbgsh_buf_write(void *out, const char *text, uint32_t len)
{
    return str_buf_catn(static_cast<str_buf *>(out), text, len);
}

int32_t dbgsh_buf_done(void *out)
{
    return str_buf_catn(static_cast<str_buf *>(out), "", 1);
}

char *dbgsh_stream_text(const char *text)
{
    if (!text)
        return nullptr;
    size_t len = strlen(text);
    size_t lf = 0;
    for (size_t i = 0; i < len; i++)
        lf += text[i] == '\n';
    if (len + lf + 1 > INT32_MAX)
        return nullptr;
    auto *copy = static_cast<char *>(os_malloc((uint32_t)(len + lf + 1)));
    if (!copy)
        return nullptr;
    size_t n = 0;
    for (size_t i = 0; i < len; i++) {
        if (text[i] == '\n')
            copy[n++] = '\r';
        copy[n++] = text[i];
    }
    while (n > 0 && strchr(" \t\v\f", copy[n - 1]))
        n--;
    copy[n] = 0;
    return copy;
}

// A piece that went out short leaves a gap in the reply: nothing more may
// follow it, so the stream counts as disconnected from then on.
static int32_t stream_send(net_ctx *stream, const char *bytes, int32_t n)
{
    int32_t rc = net_write(stream, bytes, n);
    if (rc != n)
        stream->disconnected = 1;
    return rc;
}

int32_t dbgsh_stream_write(void *out, const char *text, uint32_t)
{
    char *copy = dbgsh_stream_text(text);
    if (!copy) {
        LOGD("mish2", "str_relace return failed\n");
        return -1;
    }
    int32_t rc = stream_send(static_cast<net_ctx *>(out), copy, (int32_t)strlen(copy));
    os_free(copy);
    return rc;
}

int32_t dbgsh_stream_done(void *out)
{
    return stream_send(static_cast<net_ctx *>(out), "", 1);
}

const dbgsh_print_proc dbgsh_buf_print = print_with<dbgsh_buf_write>;
const dbgsh_print_proc dbgsh_stream_print = print_with<dbgsh_stream_write>;

int32_t dbgsh_ctx_init(dbgsh_ctx *ctx, int32_t mode, void *out)
{
    if (!LOG2_ASSERT("mish2", ctx != nullptr && out != nullptr && mode >= STDIO_MODE && mode <= PIPE_MODE))
        return -1;
    memset(ctx, 0, sizeof(*ctx));
    ctx->mode = mode;
    ctx->out = out;
    bool buffer = mode == BUFFER_MODE;
    ctx->print = buffer ? dbgsh_buf_print : dbgsh_stream_print;
    ctx->write = buffer ? dbgsh_buf_write : dbgsh_stream_write;
    ctx->done = buffer ? dbgsh_buf_done : dbgsh_stream_done;
    libsh_getopt_reset(&ctx->opt);
    return 0;
}
