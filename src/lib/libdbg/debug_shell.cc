#include "libdbg/debug_shell.h"

#include <errno.h>
#include <poll.h>
#include <unistd.h>

#include <cstring>

#include "libbsv/bsv_log.h"
#include "liblog/log2.h"
#include "liblog/log2_esc.h"
#include "libnet/net_ctx.h"
#include "libpal/os/os_time.h"
#include "libpal/string/str_safe.h"
#include "libpal/string/str_tool.h"
#include "libpal/tframe/app_frame.h"
#include "libsh/libsh.h"

namespace {

char g_prompt[32] = ">";

constexpr int32_t k_line_size = 4096;

// Terminal input: lines from descriptor 0, waited for with a time-out so that
// the session notices a stop requested elsewhere. A line longer than the
// buffer is cut, and the rest of it up to its line feed is dropped, never run
// as a command of its own.
struct stdin_reader {
    char data[k_line_size];
    int32_t used = 0;
    bool eof = false;
};

stdin_reader g_stdin;

// Moves one complete line (or the final unterminated one at the end of the
// input) into out. Its length including the line feed, or 0 when none.
int32_t take_line(stdin_reader *r, char *out)
{
    char *lf = static_cast<char *>(memchr(r->data, '\n', r->used));
    if (!lf && !(r->eof && r->used > 0))
        return 0;
    int32_t len = lf ? (int32_t)(lf - r->data) + 1 : r->used;
    memcpy(out, r->data, len);
    out[len] = 0;
    memmove(r->data, r->data + len, r->used - len);
    r->used -= len;
    return len;
}

// Drops bytes up to and including the next line feed; false at the end.
bool skip_rest_of_line(stdin_reader *r)
{
    for (;;) {
        char *lf = static_cast<char *>(memchr(r->data, '\n', r->used));
        if (lf) {
            int32_t n = (int32_t)(lf - r->data) + 1;
            memmove(r->data, r->data + n, r->used - n);
            r->used -= n;
            return true;
        }
        r->used = 0;
        ssize_t n = read(0, r->data, sizeof r->data - 1);
        if (n <= 0)
            return false;
        r->used = (int32_t)n;
    }
}

// Waits for input one second at a time. 1 data, 0 the process is stopping, -1 failure.
int32_t wait_input()
{
    for (;;) {
        struct pollfd p = {0, POLLIN, 0};
        int n = poll(&p, 1, 1000);
        if (n > 0)
            return 1;
        if (n < 0 && errno != EINTR)
            return -1;
        if (g_app.exit_flag.load())
            return 0;
    }
}

// One line into out (k_line_size bytes, at most 4095 characters). The length
// read including the line feed; -1 at the end of the input, on failure, or
// when the process is stopping.
int32_t stdin_gets(char *out)
{
    stdin_reader *r = &g_stdin;
    for (;;) {
        int32_t len = take_line(r, out);
        if (len > 0)
            return len;
        if (r->eof)
            return -1;
        if (r->used == k_line_size - 1) {
            memcpy(out, r->data, r->used);
            out[r->used] = 0;
            len = r->used;
            r->used = 0;
            if (!skip_rest_of_line(r))
                r->eof = true;
            return len;
        }
        if (wait_input() <= 0)
            return -1;
        ssize_t n = read(0, r->data + r->used, k_line_size - 1 - r->used);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            r->eof = true;
        else
            r->used += (int32_t)n;
    }
}

const char *mode_name(int32_t mode)
{
    switch (mode) {
    case STDIO_MODE: return "STDIO_MODE";
    case NET_MODE: return "NET_MODE";
    case PIPE_MODE: return "PIPE_MODE";
    default: return nullptr;
    }
}

int32_t read_line(dbgsh_ctx *session, char *line)
{
    if (session->mode == STDIO_MODE)
        return stdin_gets(line);
    return net_gets(static_cast<net_ctx *>(session->out), line, k_line_size);
}

}  // namespace

int32_t debug_shell_init(const debug_shell_param *param)
{
    if (!LOG2_ASSERT("dbg", param!=NULL))
        return 0;
    str_safecopy_trunc(g_prompt, sizeof g_prompt, param->prompt ? param->prompt : ">");
    return 0;
}

int32_t dbgsh_srv_ctx_init(dbgsh_ctx *session, net_ctx *stream, int32_t mode, intptr_t handle)
{
    stream->timeout = 1000;
    stream->handle = handle;
    switch (mode) {
    case STDIO_MODE:
        stream->type = NET_TYPE_STDIO;
        os_msleep(300);
        net_printf(stream, "\nType `help` to learn how to use prompt\n");
        break;
    case NET_MODE: stream->type = NET_TYPE_TCP_CLIENT; break;
    case PIPE_MODE: stream->type = NET_TYPE_PIPE; break;
    default:
        LOGE("dbg", "mode=%d invalid\n", mode);
        return -1;
    }
    return dbgsh_ctx_init(session, mode, stream);
}

int32_t dbgsh_srv_imp(dbgsh_ctx *session)
{
    const char *name = mode_name(session->mode);
    if (!name)
        return -1;
    LOGV("dbg", "%s ==>\n", name);
    auto *stream = static_cast<net_ctx *>(session->out);
    char line[k_line_size];
    for (;;) {
        if (session->mode == STDIO_MODE)
            net_printf(stream, "%s", g_prompt);
        memset(line, 0, sizeof line);
        int32_t len = read_line(session, line);
        char esc[LOG2_ESC_SIZE];
        LOGV("dbg", "ret=%d cmd=[%s]\n", len, log2_esc(LOG2_VERB, line, esc, sizeof esc));
        if (len < 0) {
            LOGV("dbg", "gets return failed break\n");
            net_close(stream);
            return 0;
        }
        if (len == 0)
            continue;
        exec_commands(session, str_trim(line));
        if (session->exit_flag) {
            LOGV("dbg", "ctx.exit_flag break\n");
            net_close(stream);
            return 0;
        }
    }
}

int32_t debug_shell_stdio_loop()
{
    dbgsh_ctx session;
    net_ctx stream;
    memset(&session, 0, sizeof session);
    memset(&stream, 0, sizeof stream);
    int32_t r = dbgsh_srv_ctx_init(&session, &stream, STDIO_MODE, 0);
    if (r == 0)
        r = dbgsh_srv_imp(&session);
    LOGD("dbg", "<==\n");
    return r;
}

int32_t debug_bsv_pipe_srv_init(const char *name)
{
    (void)name;
    LOGV("bsv", "==>\n");
    return bsv_reg_log();
}

int32_t debug_bsv_pipe_srv_exit() { return 0; }
