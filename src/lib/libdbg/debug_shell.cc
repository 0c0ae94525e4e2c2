#include "libdbg/debug_shell.h"

#include <errno.h>
#include <poll.h>
#include <unistd.h>

#include <atomic>
#include <cstring>

#include "libbsv/bsv_log.h"
#include "liblog/log2.h"
#include "liblog/log2_esc.h"
#include "libnet/net_ctx.h"
#include "libpal/os/os_time.h"
#include "libpal/os/posix/os_socket.h"
#include "libpal/string/str_safe.h"
#include "libpal/string/str_tool.h"
#include "libpal/tframe/app_frame.h"
#include "libsh/libsh.h"

namespace {

char g_prompt[32] = ">";
// Remote sessions' limits, set before the server starts (milliseconds; idle 0: never).
std::atomic<int32_t> g_idle_ms{600000};
std::atomic<int32_t> g_write_ms{30000};
constexpr int32_t k_read_timeout_ms = 1000;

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

// Connection input, read in chunks: one read takes a whole command line, or
// all of a pipelined batch, and lines are cut from the buffer. As with
// net_gets, a line ends at a line feed or a zero byte (or the peer's close),
// carriage returns are dropped, a pause mid-line keeps waiting, and a line
// longer than 4095 characters ends the session.
struct conn_reader {
    char data[k_line_size];
    int32_t used = 0;
    bool closed = false;  // the peer closed: what is buffered is the last of it
};

constexpr int32_t k_wait_slice_ms = 300;

// Index of the end of the first complete line, or -1.
int32_t line_end(const conn_reader *r)
{
    for (int32_t i = 0; i < r->used; i++)
        if (r->data[i] == '\n' || r->data[i] == 0)
            return i;
    return -1;
}

int32_t drop_cr(char *s)
{
    char *w = s;
    for (const char *p = s; *p; p++)
        if (*p != '\r')
            *w++ = *p;
    *w = 0;
    return (int32_t)(w - s);
}

// Moves n bytes into out as a line, and the ending byte after them when ended.
int32_t take_conn_line(conn_reader *r, int32_t n, bool ended, char *out)
{
    memcpy(out, r->data, n);
    out[n] = 0;
    int32_t drop = n + (ended ? 1 : 0);
    memmove(r->data, r->data + drop, r->used - drop);
    r->used -= drop;
    int32_t len = drop_cr(out);
    return len > 0 ? len : (ended ? 1 : 0);
}

// Appends what the connection has now. False when it failed. The peer's
// close may come in the same read as its last lines: that ends the input
// only, and the replies to those lines still go out (a client that shut
// its sending side down waits for them), so the stream is not marked.
bool fill_conn(net_ctx *stream, conn_reader *r)
{
    int32_t timeout = stream->timeout;
    stream->timeout = 0;
    int32_t n = net_read(stream, r->data + r->used, k_line_size - 1 - r->used);
    stream->timeout = timeout;
    if (n < 0)
        return false;
    r->used += n;
    r->closed = stream->disconnected != 0;
    stream->disconnected = 0;
    return true;
}

// One line into out: its length (1 for an empty one), 0 when nothing came
// within the stream's time-out, -1 when the session must end.
int32_t conn_gets(net_ctx *stream, conn_reader *r, char *out)
{
    int64_t start = os_mono_ms();
    for (;;) {
        int32_t end = line_end(r);
        if (end >= 0)
            return take_conn_line(r, end, true, out);
        if (r->closed)
            return r->used ? take_conn_line(r, r->used, false, out) : -1;
        if (r->used == k_line_size - 1 || __atomic_load_n(&stream->stop, __ATOMIC_ACQUIRE))
            return -1;
        // A line begun and not ended waits on across calls (the buffer
        // stays), but the time-out still returns, so that the session's idle
        // clock runs also for a client that never ends its line.
        int64_t left = stream->timeout - (os_mono_ms() - start);
        if (left <= 0)
            return 0;
        int32_t slice = left > k_wait_slice_ms ? k_wait_slice_ms : (int32_t)left;
        int w = os_socket_wait((os_socket)stream->handle, OS_SOCKET_WAIT_READ, slice);
        if (w < 0)
            return -1;
        if ((w & OS_SOCKET_WAIT_READ) && !fill_conn(stream, r))
            return -1;
    }
}

int32_t read_line(dbgsh_ctx *session, conn_reader *conn, char *line)
{
    if (session->mode == STDIO_MODE)
        return stdin_gets(line);
    auto *stream = static_cast<net_ctx *>(session->out);
    if (session->mode == NET_MODE)
        return conn_gets(stream, conn, line);
    return net_gets(stream, line, k_line_size);
}

// The replies of a connection are held back while it runs commands, and
// sent once no further line waits: a command's output and its marker leave
// together, and so do the replies of a pipelined batch.
void hold_replies(dbgsh_ctx *session, bool hold)
{
    if (session->mode == NET_MODE)
        os_socket_ctrl((os_socket)static_cast<net_ctx *>(session->out)->handle, OS_SOCKET_CTRL_SET_TCP_CORK, hold);
}

// A remote session that stays silent for the idle time is closed, so that
// idle clients cannot hold every session for good.
bool idle_too_long(dbgsh_ctx *session, int64_t last_line_ms)
{
    int32_t idle = g_idle_ms.load();
    if (session->mode != NET_MODE || idle <= 0 || os_mono_ms() - last_line_ms < idle)
        return false;
    auto *stream = static_cast<net_ctx *>(session->out);
    LOGI("dbg", "shell session idle for %d s, closed\n", idle / 1000);
    net_printf(stream, "session idle for %d s: closed\r\n", idle / 1000);
    return true;
}

// A command's reply goes out whole or the session ends: each write may wait
// the write time-out for a client that reads slowly, and one that went out
// short (the client stopped reading, or left) marked the stream.
void run_line(dbgsh_ctx *session, char *line)
{
    auto *stream = static_cast<net_ctx *>(session->out);
    if (session->mode == NET_MODE)
        stream->timeout = g_write_ms.load();
    exec_commands(session, str_trim(line));
    if (session->mode == NET_MODE)
        stream->timeout = k_read_timeout_ms;
}

bool reply_cut(dbgsh_ctx *session)
{
    auto *stream = static_cast<net_ctx *>(session->out);
    if (session->mode != NET_MODE || !stream->disconnected)
        return false;
    LOGW("dbg", "a reply could not be written whole within %d s (the client stopped reading or left), "
                "session closed\n", g_write_ms.load() / 1000);
    return true;
}

}  // namespace

void debug_shell_net_timeouts(int32_t idle_s, int32_t write_s)
{
    g_idle_ms.store(idle_s > 0 ? idle_s * 1000 : 0);
    g_write_ms.store(write_s > 0 ? write_s * 1000 : 30000);
}

int32_t debug_shell_init(const debug_shell_param *param)
{
    if (!LOG2_ASSERT("dbg", param!=NULL))
        return 0;
    str_safecopy_trunc(g_prompt, sizeof g_prompt, param->prompt ? param->prompt : ">");
    return 0;
}

int32_t dbgsh_srv_ctx_init(dbgsh_ctx *session, net_ctx *stream, int32_t mode, intptr_t handle)
{
    stream->timeout = k_read_timeout_ms;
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
    conn_reader conn;
    int64_t last_line = os_mono_ms();
    for (;;) {
        if (session->mode == STDIO_MODE)
            net_printf(stream, "%s", g_prompt);
        memset(line, 0, sizeof line);
        int32_t len = read_line(session, &conn, line);
        char esc[LOG2_ESC_SIZE];
        LOGV("dbg", "ret=%d cmd=[%s]\n", len, log2_esc(LOG2_VERB, line, esc, sizeof esc));
        if (len < 0) {
            LOGV("dbg", "gets return failed break\n");
            net_close(stream);
            return 0;
        }
        if (len == 0 && idle_too_long(session, last_line)) {
            net_close(stream);
            return 0;
        }
        if (len == 0)
            continue;
        last_line = os_mono_ms();
        hold_replies(session, true);
        run_line(session, line);
        if (line_end(&conn) < 0)
            hold_replies(session, false);
        if (reply_cut(session)) {
            net_close(stream);
            return 0;
        }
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
