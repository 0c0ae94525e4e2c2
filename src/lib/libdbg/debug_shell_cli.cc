#include "libdbg/debug_shell_cli.h"

#include <cstdio>
#include <cstring>
#include <string>

#include "libdbg/debug_shell_edit.h"
#include "liblog/log2.h"
#include "libnet/net_ctx.h"
#include "libnet/sock_cli.h"
#include "libpal/comm/verr.h"
#include "libpal/os/os_time.h"
#include "libpal/os/posix/os_socket.h"
#include "libpal/string/str_tool.h"
#include "libpal/string/str_vector.h"

namespace {

constexpr int32_t k_line_size = 16384;
constexpr int32_t k_connect_timeout_ms = 2000;
constexpr int32_t k_buffer_size = 10240;
constexpr int32_t k_reply_timeout_ms = 60000;
// How long one wait for reply bytes lasts before the clock is looked at again.
constexpr int32_t k_wait_slice_ms = 1000;

char *stdin_input(char *buf, int32_t size) { return fgets(buf, size, stdin); }

int32_t stdout_output(const char *text) { return printf("%s\n", text); }

enum class step { go_on, stop, failed };

struct client {
    net_ctx net;
    dbgsh_connet_req *req;
    // Bytes that came after a reply's zero byte: the start of the next reply
    // (a command that runs several commands on the server sends several).
    std::string pending;
    std::string reply;
};

void drop_cr(std::string *s)
{
    size_t w = 0;
    for (char c : *s)
        if (c != '\r')
            (*s)[w++] = c;
    s->resize(w);
}

// Moves the first complete reply out of pending into reply; false when none.
bool take_reply(client *c)
{
    size_t zero = c->pending.find('\0');
    if (zero == std::string::npos)
        return false;
    c->reply.assign(c->pending, 0, zero);
    c->pending.erase(0, zero + 1);
    drop_cr(&c->reply);
    return true;
}

// One reply up to its zero byte, however long: 1 with the text in c->reply,
// 0 when it did not come within the time-out, -1 when the connection failed
// or the server closed it.
int32_t read_reply(client *c, int32_t timeout_ms)
{
    int64_t start = os_mono_ms();
    char chunk[16384];
    // Reads take what is there; the waits between them carry the time-out.
    c->net.timeout = 0;
    while (!take_reply(c)) {
        int64_t left = timeout_ms - (os_mono_ms() - start);
        if (left <= 0)
            return 0;
        int w = os_socket_wait((os_socket)c->net.handle, OS_SOCKET_WAIT_READ,
                               (int)(left < k_wait_slice_ms ? left : k_wait_slice_ms));
        if (w < 0)
            return -1;
        if (!(w & OS_SOCKET_WAIT_READ))
            continue;
        int32_t n = net_read(&c->net, chunk, sizeof chunk);
        if (n < 0 || (n == 0 && c->net.disconnected))
            return -1;
        c->pending.append(chunk, (size_t)n);
    }
    return 1;
}

// An empty reply (`exit`, a `set` that went through) prints nothing, not an
// empty line.
void put_reply(client *c)
{
    std::string &r = c->reply;
    if (!r.empty() && r.back() == '\n')
        r.pop_back();
    if (r.empty())
        return;
    c->req->output(r.c_str());
    fflush(stdout);
}

// A server that refuses a client (not an allowed user, all sessions taken,
// an idle session ended) sends one line without a zero byte and closes: the
// line says why, so it goes to standard error.
void say_why_closed(client *c)
{
    std::string why = c->pending;
    c->pending.clear();
    drop_cr(&why);
    while (!why.empty() && why.back() == '\n')
        why.pop_back();
    if (!why.empty())
        fprintf(stderr, "%s\n", why.c_str());
}

// Sends one command and prints its reply.
step run_piece(client *c, const char *piece)
{
    char line[k_line_size];
    snprintf(line, sizeof line, "%s", piece);
    str_trim(line);
    if (strcmp(line, "quit") == 0)
        return step::stop;
    c->net.timeout = k_reply_timeout_ms;
    int32_t len = (int32_t)strlen(line) + 1;
    if (net_write(&c->net, line, len) != len) {
        LOGE("dbg", "error: execution command failed\n");
        return step::failed;
    }
    c->req->state = DBGSH_CLI_WAITING;
    int32_t r = read_reply(c, k_reply_timeout_ms);
    LOGV("dbg", "ret=%d\n", r > 0 ? (int32_t)c->reply.size() : r);
    if (r < 0) {
        LOGD("dbg", "error: read command returns error\n");
        say_why_closed(c);
        return step::failed;
    }
    if (r == 0) {
        LOGE("dbg", "error: read command returns timeout\n");
        return step::go_on;
    }
    put_reply(c);
    return step::go_on;
}

// Runs the pieces of one text, cut at ";" outside quotes. A text that has no
// piece (empty) is sent as it stands, and so is one with unbalanced quotes,
// whose error the server then reports.
step run_text(client *c, const char *text)
{
    str_vector pieces;
    str_vector_init(&pieces, 0);
    step s = step::go_on;
    if (str_split_esape(text, ";", "\"'", &pieces) != 0 || pieces.count == 0) {
        s = run_piece(c, text);
    } else {
        for (int32_t i = 0; i < pieces.count && s == step::go_on; i++) {
            c->req->state = DBGSH_CLI_SENDING;
            s = run_piece(c, pieces.items[i]);
        }
    }
    str_vector_free(&pieces);
    return s;
}

// Sends cmd and takes its reply without printing it; false when none came.
bool ask_quietly(client *c, const char *cmd)
{
    int32_t len = (int32_t)strlen(cmd) + 1;
    c->net.timeout = k_reply_timeout_ms;
    return net_write(&c->net, cmd, len) == len && read_reply(c, k_reply_timeout_ms) > 0;
}

// The words Tab completes, learnt once per connection from the daemon.
void learn_words(client *c, dbgsh_words *words)
{
    static const struct {
        const char *cmd;
        dbgsh_word_kind kind;
    } k_sources[] = {{"help", DBGSH_WORD_COMMAND}, {"show", DBGSH_WORD_REPORT}, {"show dvar", DBGSH_WORD_VARIABLE}};
    for (const auto &s : k_sources)
        if (ask_quietly(c, s.cmd))
            debug_shell_edit_learn(words, s.kind, c->reply.c_str());
}

// On a terminal: lines edited with libedit, a history in ~/.vexa_history and
// Tab completion. false when the terminal cannot be edited.
bool run_edited(client *c, step *result)
{
    dbgsh_words *words = debug_shell_edit_words_new();
    char history[4096];
    dbgsh_edit *e = words ? debug_shell_edit_open(c->req->prompt, debug_shell_edit_history_path(history, sizeof history)
                                                                          ? history
                                                                          : nullptr,
                                                  words)
                          : nullptr;
    if (!e) {
        debug_shell_edit_words_free(words);
        return false;
    }
    learn_words(c, words);
    char line[k_line_size];
    *result = step::stop;
    while (debug_shell_edit_line(e, line, sizeof line)) {
        c->req->state = DBGSH_CLI_SENDING;
        step s = run_text(c, line);
        if (s != step::go_on) {
            *result = s;
            break;
        }
    }
    debug_shell_edit_close(e);
    debug_shell_edit_words_free(words);
    return true;
}

step run_interactive(client *c)
{
    step edited;
    if (c->req->input == stdin_input && run_edited(c, &edited))
        return edited;
    char line[k_line_size];
    for (;;) {
        c->req->state = DBGSH_CLI_SENDING;
        if (c->req->input == stdin_input) {
            printf("%s", c->req->prompt ? c->req->prompt : "");
            fflush(stdout);
        }
        line[0] = 0;
        if (!c->req->input(line, sizeof line))
            return step::stop;
        step s = run_text(c, line);
        if (s != step::go_on)
            return s;
    }
}

bool is_interactive(const char *command) { return !command || strcmp(command, "sh") == 0; }

}  // namespace

int32_t debug_shell_connet_exec_cmd(const char *host, int32_t port, dbgsh_connet_req *req)
{
    if (!LOG2_ASSERT("dbg", host != NULL && req != NULL))
        return -1;
    req->state = DBGSH_CLI_IDLE;
    LOGV("dbg", "ip=%s port=%d cmd=[%s]\n", host, port, req->command ? req->command : "");
    sock_tcp_opt opt;
    memset(&opt, 0, sizeof opt);
    opt.timeout = k_connect_timeout_ms;
    opt.buff_size = k_buffer_size;
    verr_info err;
    memset(&err, 0, sizeof err);
    os_socket sock = sock_tcp_connect(host, port, &opt, &err);
    if (!sock) {
        LOGE("dbg", "sock_connect %s:%u error: %s\n", host, (unsigned)port, verr_info_str(&err));
        return -1;
    }
    client c;
    memset(&c.net, 0, sizeof c.net);
    c.net.type = NET_TYPE_TCP_CLIENT;
    c.net.handle = sock;
    c.req = req;
    if (!req->input)
        req->input = stdin_input;
    if (!req->output)
        req->output = stdout_output;
    step s = is_interactive(req->command) ? run_interactive(&c) : run_text(&c, req->command);
    req->state = DBGSH_CLI_IDLE;
    net_close(&c.net);
    return s == step::failed ? -1 : 0;
}
