#include "libdbg/debug_shell.h"

#include <atomic>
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
// Remote sessions' limits, set before the server starts (milliseconds; idle 0: never).
std::atomic<int32_t> g_idle_ms{600000};
std::atomic<int32_t> g_write_ms{30000};
constexpr int32_t k_read_timeout_ms = 1000;

// The terminal looks at the process's exit flag this often while it waits.
constexpr int32_t k_stdio_wait_ms = 1000;
// Replies held for one send: a pipelined batch of short replies fits whole.
constexpr int32_t k_hold_size = 16384;

// One line of the terminal; waits until one comes, the input ends or the
// process stops.
int32_t stdio_gets(net_ctx *stream, net_line_in *in, char *line)
{
    for (;;) {
        int32_t len = net_gets_buf(stream, in, line, k_stdio_wait_ms);
        if (len != 0)
            return len;
        if (g_app.exit_flag.load())
            return -1;
    }
}

// One line of a connection, or 0 when none came within the stream's time-out.
int32_t conn_gets(net_ctx *stream, net_line_in *in, char *line) { return net_gets_buf(stream, in, line, stream->timeout); }

int32_t pipe_gets(net_ctx *stream, net_line_in *, char *line) { return net_gets(stream, line, NET_LINE_SIZE); }

// How one kind of session talks, chosen once from its mode.
struct shell_mode {
    int32_t mode;          // STDIO_MODE, NET_MODE, PIPE_MODE
    const char *name;      // in the log
    int32_t stream_type;   // NET_TYPE_* of its stream
    const char *greeting;  // written once at the start, or null
    bool prompt;           // the prompt before every line
    bool typed;            // lines as typed at a terminal (net_line_in.typed)
    // One line into NET_LINE_SIZE bytes: its length (1 when empty), 0 when
    // none came yet, -1 when the session ends.
    int32_t (*gets)(net_ctx *stream, net_line_in *in, char *line);
    // Replies are held while lines wait and sent together: a command's output
    // and its marker leave in one send, and so do a pipelined batch's.
    bool hold;
    // The remote limits apply: a session idle too long is closed, and a reply
    // may wait the write time-out, going out whole or ending the session.
    bool limited;
};

constexpr shell_mode k_modes[] = {
    {.mode = STDIO_MODE, .name = "STDIO_MODE", .stream_type = NET_TYPE_STDIO,
     .greeting = "\nType `help` to learn how to use prompt\n", .prompt = true, .typed = true,
     .gets = stdio_gets, .hold = false, .limited = false},
    {.mode = NET_MODE, .name = "NET_MODE", .stream_type = NET_TYPE_TCP_CLIENT, .greeting = nullptr,
     .prompt = false, .typed = false, .gets = conn_gets, .hold = true, .limited = true},
    {.mode = PIPE_MODE, .name = "PIPE_MODE", .stream_type = NET_TYPE_PIPE, .greeting = nullptr, .prompt = false,
     .typed = false, .gets = pipe_gets, .hold = false, .limited = false},
};

const shell_mode *mode_of(int32_t mode)
{
    for (const shell_mode &m : k_modes)
        if (m.mode == mode)
            return &m;
    return nullptr;
}

// What a session reads into and holds its replies in, on its own thread's stack.
struct session_io {
    net_line_in in;
    net_hold hold;
    char held[k_hold_size];
};

// A remote session that stays silent for the idle time is closed, so that
// idle clients cannot hold every session for good.
bool idle_too_long(const shell_mode *m, net_ctx *stream, int64_t last_line_ms)
{
    int32_t idle = g_idle_ms.load();
    if (!m->limited || idle <= 0 || os_mono_ms() - last_line_ms < idle)
        return false;
    LOGI("dbg", "shell session idle for %d s, closed\n", idle / 1000);
    net_printf(stream, "session idle for %d s: closed\r\n", idle / 1000);
    return true;
}

// Runs one line; its replies are sent once no further line waits. They go
// out whole or the session ends (false): the writes may wait the write
// time-out for a client that reads slowly, and one that fell short (the
// client stopped reading, or left) marked the stream.
bool run_line(dbgsh_ctx *session, const shell_mode *m, net_ctx *stream, const session_io *io, char *line)
{
    if (m->limited)
        stream->timeout = g_write_ms.load();
    exec_commands(session, str_trim(line));
    if (m->hold && !net_line_waiting(&io->in))
        net_flush(stream);
    if (m->limited)
        stream->timeout = k_read_timeout_ms;
    if (!m->limited || !stream->disconnected)
        return true;
    LOGW("dbg", "a reply could not be written whole within %d s (the client stopped reading or left), "
                "session closed\n", g_write_ms.load() / 1000);
    return false;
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
    const shell_mode *m = mode_of(mode);
    if (!m) {
        LOGE("dbg", "mode=%d invalid\n", mode);
        return -1;
    }
    stream->timeout = k_read_timeout_ms;
    stream->handle = handle;
    stream->type = m->stream_type;
    if (m->greeting) {
        // After the start-up messages, not among them.
        os_msleep(300);
        net_printf(stream, "%s", m->greeting);
    }
    return dbgsh_ctx_init(session, mode, stream);
}

int32_t dbgsh_srv_imp(dbgsh_ctx *session)
{
    const shell_mode *m = mode_of(session->mode);
    if (!m)
        return -1;
    LOGV("dbg", "%s ==>\n", m->name);
    auto *stream = static_cast<net_ctx *>(session->out);
    session_io io{};
    io.in.typed = m->typed;
    io.hold = {io.held, k_hold_size, 0};
    if (m->hold)
        stream->hold = &io.hold;
    char line[NET_LINE_SIZE];
    int64_t last_line = os_mono_ms();
    for (;;) {
        if (m->prompt)
            net_printf(stream, "%s", g_prompt);
        int32_t len = m->gets(stream, &io.in, line);
        char esc[LOG2_ESC_SIZE];
        LOGV("dbg", "ret=%d cmd=[%s]\n", len, log2_esc(LOG2_VERB, line, esc, sizeof esc));
        if (len < 0) {
            LOGV("dbg", "gets return failed break\n");
            break;
        }
        if (len == 0 && idle_too_long(m, stream, last_line))
            break;
        if (len == 0)
            continue;
        last_line = os_mono_ms();
        if (!run_line(session, m, stream, &io, line))
            break;
        if (session->exit_flag) {
            LOGV("dbg", "ctx.exit_flag break\n");
            break;
        }
    }
    // The close sends what is still held; the stream must not point at it afterwards.
    net_close(stream);
    stream->hold = nullptr;
    return 0;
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
