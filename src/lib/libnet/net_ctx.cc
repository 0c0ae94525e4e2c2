// Stream contexts: the per-type procedures and the character and line
// readers built on them. The socket and named-pipe kinds plug into the same
// table.
#include "libnet/net_ctx.h"

#include <poll.h>
#include <sys/uio.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "liblog/log2.h"
#include "libpal/memory/mem_buf.h"
#include "libpal/memory/os_mem.h"
#include "libpal/comm/verr.h"
#include "libpal/os/os_fd.h"
#include "libpal/os/os_time.h"
#include "libpal/os/posix/os_socket.h"
#include "libpal/string/str_url.h"
#include "libnet/sock_cli.h"

static constexpr uint32_t k_mem_initial = 4096;
static constexpr uint32_t k_printf_size = 4096;
static constexpr const char *k_mem_url = "net://mem";
// Longest single wait of a socket read / write, so stop requests are seen.
static constexpr int32_t k_read_slice_ms = 300;
static constexpr int32_t k_write_slice_ms = 500;

// Procedures of one stream kind; close null: the kind holds nothing to release.
// The buffered line read waits with wait_input (1 input is there, 0 not
// within ms, -1 failure) and takes what is there with read_now (a count,
// 0 with *ended set at the end of the input, -1 failure); a kind without
// them is read once with read, without waiting.
struct net_stream_kind {
    int32_t (*read)(net_ctx *ctx, void *buf, int32_t n);
    int32_t (*write)(net_ctx *ctx, const void *buf, int32_t n);
    int32_t (*close)(net_ctx *ctx) = nullptr;
    int32_t (*wait_input)(net_ctx *ctx, int32_t ms) = nullptr;
    int32_t (*read_now)(net_ctx *ctx, void *buf, int32_t n, bool *ended) = nullptr;
};

// --- socket (both sides of a TCP connection) ---------------------------------------

static os_socket sock_of(const net_ctx *ctx) { return (os_socket)ctx->handle; }

static bool is_socket_type(const net_ctx *ctx)
{
    return ctx->type == NET_TYPE_TCP_CLIENT || ctx->type == NET_TYPE_TCP_SERVER;
}

// Milliseconds left of a budget counted from start; -1 without limit.
static int32_t budget_left_ms(int32_t budget, int64_t start)
{
    if (budget < 0)
        return -1;
    int64_t left = (int64_t)budget - (os_mono_ms() - start);
    return left > 0 ? (int32_t)left : 0;
}

static int32_t budget_left(const net_ctx *ctx, int64_t start) { return budget_left_ms(ctx->timeout, start); }

static int32_t wait_slice(int32_t left, int32_t slice) { return left < 0 || left > slice ? slice : left; }

// A failed wait leaves the connection unusable: later calls fail at once.
static int32_t wait_failed(net_ctx *ctx)
{
    int err = errno;
    LOGD("net", "socket_wait error [%d] [%s]\n", err, os_strerror(err));
    ctx->disconnected = 1;
    return -1;
}

// Set by other threads (a family's exit) while the owner waits.
static bool stop_set(const net_ctx *ctx) { return __atomic_load_n(&ctx->stop, __ATOMIC_ACQUIRE) != 0; }

// Reads also end on the context's cancel record, leaving ECANCELED in errno
// for the caller (the platform's cancelled code has no errno of its own).
static bool read_stopped(const net_ctx *ctx)
{
    if (stop_set(ctx))
        return true;
    if (!sock_cancelled(ctx->cancel, ctx->timeout))
        return false;
    errno = ECANCELED;
    return true;
}

// Waits for ev in slices until it holds (1), the budget is spent (0) or the
// wait fails or a stop is requested (-1).
static int32_t sock_wait_ready(net_ctx *ctx, int ev, int64_t start, int32_t slice)
{
    for (;;) {
        if (ev == OS_SOCKET_WAIT_READ ? read_stopped(ctx) : stop_set(ctx))
            return -1;
        int32_t left = budget_left(ctx, start);
        int w = os_socket_wait(sock_of(ctx), ev, wait_slice(left, slice));
        if (w < 0)
            return wait_failed(ctx);
        if (w & ev)
            return 1;
        if (left >= 0 && budget_left(ctx, start) == 0)
            return 0;
    }
}

using sock_xfer = int32_t (*)(os_socket sock, void *buf, uint32_t n);

static int32_t xfer_recv(os_socket sock, void *buf, uint32_t n) { return os_socket_recv(sock, buf, n); }
static int32_t xfer_send(os_socket sock, void *buf, uint32_t n) { return os_socket_send(sock, buf, n); }

struct sock_dir {
    sock_xfer xfer;
    int event;
    int32_t slice;
    const char *what;  // "recv" / "send"
};

static constexpr sock_dir k_dir_read = {xfer_recv, OS_SOCKET_WAIT_READ, k_read_slice_ms, "recv"};
static constexpr sock_dir k_dir_write = {xfer_send, OS_SOCKET_WAIT_WRITE, k_write_slice_ms, "send"};

// A send or receive that failed (errno set) ends the stream: -1.
static int32_t transfer_failed(net_ctx *ctx, const char *what)
{
    int err = errno;
    LOGD("net", "socket_%s error [%d] [%s]\n", what, err, os_strerror(err));
    ctx->disconnected = 1;
    return -1;
}

// Moves up to n bytes within the context's budget: the count moved, or -1 on
// failure or a stop. A zero transfer right after a ready wait is the peer's close.
static int32_t sock_transfer(net_ctx *ctx, uint8_t *buf, int32_t n, const sock_dir &d)
{
    if (ctx->disconnected) {
        LOGV("net", "_disconnect!!\n");
        return -1;
    }
    int64_t start = os_mono_ms();
    int32_t done = 0;
    bool ready = false;
    while (done < n) {
        errno = 0;
        int32_t r = d.xfer(sock_of(ctx), buf + done, (uint32_t)(n - done));
        if (r < 0)
            return transfer_failed(ctx, d.what);
        if (r > 0) {
            done += r;
            ready = false;
            continue;
        }
        if (ready && errno == 0) {
            ctx->disconnected = 1;
            return done;
        }
        int32_t w = sock_wait_ready(ctx, d.event, start, d.slice);
        if (w < 0)
            return -1;
        if (w == 0)
            return done;
        ready = true;
    }
    return done;
}

int32_t net_sock_read(net_ctx *ctx, void *buf, int32_t n)
{
    if (n <= 0)
        return 0;
    return sock_transfer(ctx, (uint8_t *)buf, n, k_dir_read);
}

int32_t net_sock_write(net_ctx *ctx, const void *buf, int32_t n)
{
    if (n <= 0)
        return 0;
    return sock_transfer(ctx, (uint8_t *)const_cast<void *>(buf), n, k_dir_write);
}

static int32_t sock_close(net_ctx *ctx)
{
    if (ctx->handle)
        os_socket_exit(sock_of(ctx));
    ctx->handle = 0;
    return 0;
}

// --- secure transport hooks ---------------------------------------------------------

static net_read_proc g_ssl_read_proc = nullptr;
static net_write_proc g_ssl_write_proc = nullptr;

void net_set_ssl_proc(net_read_proc read, net_write_proc write)
{
    g_ssl_read_proc = read;
    g_ssl_write_proc = write;
}

int32_t net_ssl_read_proc(net_ctx *ctx, void *buf, int32_t n)
{
    if (ctx->ssl_read)
        return ctx->ssl_read(ctx, buf, n);
    if (!LOG2_ASSERT("net", g_ssl_read_proc!=NULL))
        return -1;
    return g_ssl_read_proc(ctx, buf, n);
}

int32_t net_ssl_write_proc(net_ctx *ctx, const void *buf, int32_t n)
{
    if (ctx->ssl_write)
        return ctx->ssl_write(ctx, buf, n);
    if (!LOG2_ASSERT("net", g_ssl_write_proc!=NULL))
        return -1;
    return g_ssl_write_proc(ctx, buf, n);
}

static int32_t sock_kind_read(net_ctx *ctx, void *buf, int32_t n)
{
    return ctx->secure ? net_ssl_read_proc(ctx, buf, n) : net_sock_read(ctx, buf, n);
}

static int32_t sock_kind_write(net_ctx *ctx, const void *buf, int32_t n)
{
    return ctx->secure ? net_ssl_write_proc(ctx, buf, n) : net_sock_write(ctx, buf, n);
}

static int32_t sock_wait_input(net_ctx *ctx, int32_t ms)
{
    int w = os_socket_wait(sock_of(ctx), OS_SOCKET_WAIT_READ, ms);
    if (w < 0)
        return wait_failed(ctx);
    return (w & OS_SOCKET_WAIT_READ) ? 1 : 0;
}

// The peer's close only marks the end of the input: replies to the lines
// that came with it still go out, so the stream is not marked disconnected.
static int32_t sock_read_now(net_ctx *ctx, void *buf, int32_t n, bool *ended)
{
    if (ctx->secure)
        return net_ssl_read_proc(ctx, buf, n);
    if (ctx->disconnected)
        return -1;
    errno = 0;
    int32_t r = os_socket_recv(sock_of(ctx), buf, (uint32_t)n);
    if (r < 0) {
        int err = errno;
        LOGD("net", "socket_recv error [%d] [%s]\n", err, os_strerror(err));
        ctx->disconnected = 1;
        return -1;
    }
    // A would-block leaves errno set; a plain zero is the peer's close.
    *ended = r == 0 && errno == 0;
    return r;
}

static constexpr net_stream_kind k_sock_kind = {
    .read = sock_kind_read,
    .write = sock_kind_write,
    .close = sock_close,
    .wait_input = sock_wait_input,
    .read_now = sock_read_now,
};

// --- standard input and output ---------------------------------------------------

// One byte per call through stdin's own buffer, so that line reads of other
// code on stdin and this stream never take bytes from each other.
static int32_t stdio_read(net_ctx *, void *buf, int32_t n)
{
    if (n <= 0)
        return 0;
    int c = fgetc(stdin);
    if (c == EOF)
        return -1;
    *(unsigned char *)buf = (unsigned char)c;
    return 1;
}

static int32_t stdio_write(net_ctx *, const void *buf, int32_t n)
{
    if (n > 0 && fwrite(buf, 1, (size_t)n, stdout) != (size_t)n)
        return -1;
    return fflush(stdout) == 0 ? n : -1;
}

static int32_t stdio_wait_input(net_ctx *, int32_t ms)
{
    struct pollfd p = {0, POLLIN, 0};
    int n = poll(&p, 1, ms);
    if (n < 0 && errno != EINTR)
        return -1;
    return n > 0 ? 1 : 0;
}

// Straight from descriptor 0, past stdin's buffer; a read failure ends the
// input as its end does.
static int32_t stdio_read_now(net_ctx *, void *buf, int32_t n, bool *ended)
{
    ssize_t r = read(0, buf, (size_t)n);
    if (r < 0 && (errno == EINTR || errno == EAGAIN))
        return 0;
    *ended = r <= 0;
    return r > 0 ? (int32_t)r : 0;
}

static constexpr net_stream_kind k_stdio_kind = {
    .read = stdio_read,
    .write = stdio_write,
    .wait_input = stdio_wait_input,
    .read_now = stdio_read_now,
};

// --- serial port -----------------------------------------------------------------

static int32_t serial_read(net_ctx *ctx, void *buf, int32_t n)
{
    return n <= 0 ? 0 : os_fd_read_timeout((int)ctx->handle, buf, (uint32_t)n, ctx->timeout);
}

static int32_t serial_write(net_ctx *ctx, const void *buf, int32_t n)
{
    return n <= 0 ? 0 : os_fd_write_all((int)ctx->handle, buf, (uint32_t)n);
}

// No close entry: the serial port belongs to whoever opened it.
static constexpr net_stream_kind k_serial_kind = {.read = serial_read, .write = serial_write};

// --- memory stream ---------------------------------------------------------------

struct mem_stream {
    mem_buf buf;        // bytes written
    uint32_t rpos;      // read position
    uint32_t written;   // bytes written since the last read
};

static mem_stream *mem_of(net_ctx *ctx) { return (mem_stream *)ctx->handle; }

static int32_t mem_read(net_ctx *ctx, void *buf, int32_t n)
{
    mem_stream *m = mem_of(ctx);
    if (!LOG2_ASSERT("net", m != nullptr))
        return -1;
    uint32_t avail = m->buf.len - m->rpos;
    uint32_t take = n <= 0 ? 0 : ((uint32_t)n < avail ? (uint32_t)n : avail);
    if (take)
        memcpy(buf, m->buf.data + m->rpos, take);
    m->rpos += take;
    m->written = 0;
    return (int32_t)take;
}

static int32_t mem_write(net_ctx *ctx, const void *buf, int32_t n)
{
    mem_stream *m = mem_of(ctx);
    if (!LOG2_ASSERT("net", m != nullptr) || n < 0)
        return -1;
    // Bytes a reader has taken are dropped; bytes it has not taken yet stay.
    if (m->rpos > 0) {
        uint32_t unread = m->buf.len - m->rpos;
        memmove(m->buf.data, m->buf.data + m->rpos, unread);
        m->buf.len = unread;
        m->rpos = 0;
    }
    if (n > 0 && mem_buf_append(&m->buf, buf, (uint32_t)n) != 0)
        return -1;
    m->written += (uint32_t)n;
    return n;
}

static int32_t mem_close(net_ctx *ctx)
{
    mem_stream *m = mem_of(ctx);
    if (m) {
        mem_buf_free(&m->buf);
        os_free(m);
    }
    ctx->handle = 0;
    return 0;
}

static constexpr net_stream_kind k_mem_kind = {.read = mem_read, .write = mem_write, .close = mem_close};

static int32_t mem_open(net_ctx *ctx)
{
    mem_stream *m = (mem_stream *)os_zmalloc(sizeof(mem_stream));
    if (!m || mem_buf_init(&m->buf, k_mem_initial) != 0) {
        os_free(m);
        LOGE("net", "memory stream allocation failed\n");
        return -1;
    }
    ctx->type = NET_TYPE_MEM;
    ctx->handle = (intptr_t)m;
    return 0;
}

// --- the table ---------------------------------------------------------------------

// Indexed by type; null marks a kind this build has no procedures for.
static const net_stream_kind *const k_kinds[] = {
    &k_sock_kind,     // NET_TYPE_TCP_CLIENT
    &k_sock_kind,     // NET_TYPE_TCP_SERVER
    &k_stdio_kind,    // NET_TYPE_STDIO
    nullptr,          // NET_TYPE_PIPE
    &k_serial_kind,   // NET_TYPE_SERIAL
    &k_mem_kind,      // NET_TYPE_MEM
};

static const net_stream_kind *kind_of(const net_ctx *ctx)
{
    if (!ctx || ctx->type < 0 || ctx->type >= (int32_t)(sizeof k_kinds / sizeof k_kinds[0]))
        return nullptr;
    return k_kinds[ctx->type];
}

// --- public operations ---------------------------------------------------------------

// "tcp://host:port": a connected client-side socket stream.
static int32_t tcp_open(net_ctx *ctx, const char *url)
{
    str_url u;
    char *storage = (char *)os_malloc(URL_BUF_SIZE);
    if (!storage)
        return -1;
    int32_t r = -1;
    if (url_parser(&u, storage, url) != 1 || !u.host || !*u.host) {
        LOGE("net", "url %s syntax error\n", url);
    } else {
        sock_tcp_opt opt;
        memset(&opt, 0, sizeof opt);
        opt.timeout = ctx->timeout;
        verr_info err;
        os_socket s = sock_tcp_connect(u.host, u.port, &opt, &err);
        if (s) {
            ctx->type = NET_TYPE_TCP_CLIENT;
            ctx->handle = (intptr_t)s;
            r = 0;
        } else {
            LOGD("net", "tcp_connect %s error: %s\n", url, verr_info_str(&err));
        }
    }
    os_free(storage);
    return r;
}

int32_t net_open(net_ctx *ctx, const char *url, int32_t timeout)
{
    if (!LOG2_ASSERT("net", ctx != nullptr && url != nullptr))
        return -1;
    ctx->timeout = timeout;
    if (strcmp(url, k_mem_url) == 0)
        return mem_open(ctx);
    const char *sep = strstr(url, "://");
    if (!sep || sep == url) {
        LOGE("net", "url %s syntax error\n", url);
        return -1;
    }
    if (sep - url != 3 || strncmp(url, "tcp", 3) != 0) {
        LOGE("net", "unkouwn protocol [%.*s]\n", (int)(sep - url), url);
        return -1;
    }
    return tcp_open(ctx, url);
}

int32_t net_read(net_ctx *ctx, void *buf, int32_t n)
{
    const net_stream_kind *k = kind_of(ctx);
    if (!k || !LOG2_ASSERT("net", buf != nullptr || n <= 0))
        return -1;
    return k->read(ctx, buf, n);
}

// Keeps n bytes in the hold; what is held goes out first when they do not fit.
static int32_t hold_write(net_ctx *ctx, const net_stream_kind *k, const void *buf, int32_t n)
{
    net_hold *h = ctx->hold;
    if (n > h->size - h->used) {
        int32_t held = h->used;
        if (net_flush(ctx) != held)
            return -1;
    }
    if (n > h->size)
        return k->write(ctx, buf, n);
    memcpy(h->data + h->used, buf, (size_t)n);
    h->used += n;
    return n;
}

int32_t net_write(net_ctx *ctx, const void *buf, int32_t n)
{
    const net_stream_kind *k = kind_of(ctx);
    if (!k || !LOG2_ASSERT("net", buf != nullptr || n <= 0))
        return -1;
    if (ctx->hold && n > 0)
        return hold_write(ctx, k, buf, n);
    return k->write(ctx, buf, n);
}

// The rest of a vectored send that fell short, through the waiting write.
static int32_t write_rest(net_ctx *ctx, const uint8_t *a, int32_t na, const uint8_t *b, int32_t nb, int32_t sent)
{
    if (sent < na) {
        int32_t r = net_sock_write(ctx, a + sent, na - sent);
        if (r != na - sent)
            return r < 0 ? r : sent + r;
        sent = na;
    }
    int32_t r = net_sock_write(ctx, b + (sent - na), nb - (sent - na));
    return r < 0 ? r : sent + r;
}

int32_t net_write2(net_ctx *ctx, const void *a, int32_t na, const void *b, int32_t nb)
{
    bool plain = ctx && is_socket_type(ctx) && ctx->handle && !ctx->secure && !ctx->hold && !ctx->disconnected &&
                 a && b && na > 0 && nb > 0;
    if (!plain) {
        int32_t r = na > 0 ? net_write(ctx, a, na) : 0;
        if (r < 0 || nb <= 0 || r != (na > 0 ? na : 0))
            return r;
        int32_t s = net_write(ctx, b, nb);
        return s < 0 ? s : r + s;
    }
    iovec v[2] = {{const_cast<void *>(a), (size_t)na}, {const_cast<void *>(b), (size_t)nb}};
    int32_t sent = os_socket_sendv(sock_of(ctx), v, 2);
    if (sent < 0)
        return transfer_failed(ctx, "send");
    if (sent == na + nb)
        return sent;
    return write_rest(ctx, static_cast<const uint8_t *>(a), na, static_cast<const uint8_t *>(b), nb, sent);
}

int32_t net_flush(net_ctx *ctx)
{
    net_hold *h = ctx ? ctx->hold : nullptr;
    if (!h || h->used == 0)
        return 0;
    int32_t n = h->used;
    h->used = 0;
    const net_stream_kind *k = kind_of(ctx);
    int32_t r = k ? k->write(ctx, h->data, n) : -1;
    // Held bytes are whole replies: nothing may follow a gap.
    if (r != n)
        ctx->disconnected = 1;
    return r;
}

int32_t net_vprintf(net_ctx *ctx, const char *format, va_list args)
{
    char text[k_printf_size];
    int n = vsnprintf(text, sizeof text, format, args);
    if (n < 0)
        return -1;
    return net_write(ctx, text, (int32_t)strlen(text));
}

int32_t net_printf(net_ctx *ctx, const char *format, ...)
{
    va_list args;
    va_start(args, format);
    int32_t r = net_vprintf(ctx, format, args);
    va_end(args);
    return r;
}

int32_t net_close(net_ctx *ctx)
{
    if (!LOG2_ASSERT("net", ctx != nullptr))
        return -1;
    net_flush(ctx);
    __atomic_store_n(&ctx->stop, 0, __ATOMIC_RELEASE);
    ctx->disconnected = 0;
    const net_stream_kind *k = kind_of(ctx);
    if (!k || ctx->type == NET_TYPE_SERIAL)
        return -1;
    return k->close ? k->close(ctx) : 0;
}

int32_t net_getc(net_ctx *ctx, int32_t *got)
{
    unsigned char c = 0;
    int32_t n = net_read(ctx, &c, 1);
    if (got)
        *got = n > 0;
    if (n < 0)
        return -1;
    return n > 0 ? c : 0;
}

// Removes every carriage return in place; the new length.
static int32_t drop_cr(char *s)
{
    char *w = s;
    for (const char *r = s; *r; r++)
        if (*r != '\r')
            *w++ = *r;
    *w = 0;
    return (int32_t)(w - s);
}

static bool ends_line(int32_t c, bool at_lf) { return c == 0 || (at_lf && c == '\n'); }

// Only a live connection can still deliver the rest of a line.
static bool pause_mid_line(const net_ctx *ctx) { return is_socket_type(ctx) && !ctx->disconnected; }

// The line reader behind net_gets (at_lf) and net_gets0.
static int32_t read_line(net_ctx *ctx, char *buf, int32_t size, bool at_lf)
{
    if (!LOG2_ASSERT("net", buf != nullptr && size > 0))
        return -1;
    buf[0] = 0;
    int32_t got = 0;
    int32_t c = net_getc(ctx, &got);
    if (c < 0)
        return -1;
    if (!got)
        return 0;
    int32_t len = 0;
    bool dropped = false, ended = false;
    for (;; c = net_getc(ctx, &got)) {
        if (c < 0)
            return -1;
        if (!got) {
            // A pause inside a line on a connection is not its end.
            if (!pause_mid_line(ctx))
                break;
            if (read_stopped(ctx))
                return -1;
            if (os_socket_wait(sock_of(ctx), OS_SOCKET_WAIT_READ, k_read_slice_ms) < 0)
                return wait_failed(ctx);
            continue;
        }
        if (ends_line(c, at_lf)) {
            ended = true;
            break;
        }
        if (len < size - 1)
            buf[len++] = (char)c;
        else
            dropped = true;
    }
    buf[len] = 0;
    if (dropped) {
        buf[0] = 0;
        return -1;
    }
    len = drop_cr(buf);
    // A line that ended but holds nothing (also "\r\n") is an empty line.
    return len > 0 ? len : (ended ? 1 : 0);
}

int32_t net_gets(net_ctx *ctx, char *buf, int32_t size) { return read_line(ctx, buf, size, true); }

int32_t net_gets0(net_ctx *ctx, char *buf, int32_t size) { return read_line(ctx, buf, size, false); }

int32_t net_read_first(net_ctx *ctx, void *buf, int32_t n, int32_t rest_timeout)
{
    if (n <= 0)
        return 0;
    // What a socket has now comes in one receive: the rest would not be
    // waited for anyway. Nothing there yet, or the end: the waiting read.
    if (rest_timeout == 0 && is_socket_type(ctx) && ctx->handle && !ctx->secure && !read_stopped(ctx)) {
        bool ended = false;
        int32_t r = sock_read_now(ctx, buf, n, &ended);
        if (r != 0)
            return r;
    }
    int32_t got = 0;
    int32_t c = net_getc(ctx, &got);
    if (c < 0)
        return -1;
    if (!got)
        return 0;
    *(unsigned char *)buf = (unsigned char)c;
    if (n == 1)
        return 1;
    int32_t saved = ctx->timeout;
    ctx->timeout = rest_timeout;
    int32_t r = net_read(ctx, (char *)buf + 1, n - 1);
    ctx->timeout = saved;
    return r < 0 ? r : r + 1;
}

// --- buffered line read ------------------------------------------------------------

// Index of the end of the first complete line in the buffer, or -1.
static int32_t line_end(const net_line_in *in)
{
    const char *lf = static_cast<const char *>(memchr(in->data, '\n', (size_t)in->used));
    if (in->typed)
        return lf ? (int32_t)(lf - in->data) : -1;
    int32_t scan = lf ? (int32_t)(lf - in->data) : in->used;
    const char *nul = static_cast<const char *>(memchr(in->data, 0, (size_t)scan));
    if (nul)
        return (int32_t)(nul - in->data);
    return lf ? scan : -1;
}

bool net_line_waiting(const net_line_in *in) { return in && line_end(in) >= 0; }

static void drop_front(net_line_in *in, int32_t n)
{
    memmove(in->data, in->data + n, (size_t)(in->used - n));
    in->used -= n;
}

// Moves n bytes into out as a line, and the ending byte after them when
// ended (a typed line keeps it, and its carriage returns).
static int32_t take_line(net_line_in *in, int32_t n, bool ended, char *out)
{
    int32_t taken = n + (ended ? 1 : 0);
    int32_t keep = in->typed ? taken : n;
    memcpy(out, in->data, (size_t)keep);
    out[keep] = 0;
    drop_front(in, taken);
    if (in->typed)
        return keep;
    int32_t len = drop_cr(out);
    return len > 0 ? len : (ended ? 1 : 0);
}

// Drops the rest of a cut line as far as it has come.
static void skip_cut_rest(net_line_in *in)
{
    int32_t end = line_end(in);
    drop_front(in, end >= 0 ? end + 1 : in->used);
    in->skipping = end < 0;
}

// Waits up to ms for input and appends what is there: 1 bytes came or the
// input ended, 0 nothing came, -1 failure or a stop.
static int32_t fill_line_in(net_ctx *ctx, const net_stream_kind *k, net_line_in *in, int32_t ms)
{
    if (read_stopped(ctx))
        return -1;
    if (k->wait_input) {
        int32_t w = k->wait_input(ctx, ms);
        if (w <= 0)
            return w;
    }
    bool ended = false;
    char *at = in->data + in->used;
    int32_t room = NET_LINE_SIZE - 1 - in->used;
    int32_t n = k->read_now ? k->read_now(ctx, at, room, &ended) : k->read(ctx, at, room);
    if (n < 0)
        return -1;
    in->used += n;
    in->ended = ended;
    return n > 0 || ended ? 1 : 0;
}

int32_t net_gets_buf(net_ctx *ctx, net_line_in *in, char *out, int32_t ms)
{
    if (!LOG2_ASSERT("net", in != nullptr && out != nullptr))
        return -1;
    out[0] = 0;
    const net_stream_kind *k = kind_of(ctx);
    if (!k)
        return -1;
    int64_t start = -1;  // taken at the first wait: a buffered line needs no clock
    for (;;) {
        if (in->skipping)
            skip_cut_rest(in);
        int32_t end = line_end(in);
        if (end >= 0)
            return take_line(in, end, true, out);
        if (in->ended)
            return in->used ? take_line(in, in->used, false, out) : -1;
        if (in->used == NET_LINE_SIZE - 1) {
            if (!in->typed)
                return -1;
            in->skipping = 1;
            return take_line(in, in->used, false, out);
        }
        if (start < 0)
            start = os_mono_ms();
        int32_t left = budget_left_ms(ms, start);
        int32_t r = fill_line_in(ctx, k, in, wait_slice(left, k_read_slice_ms));
        if (r < 0)
            return -1;
        if (r == 0 && (!k->wait_input || left == 0 || budget_left_ms(ms, start) == 0))
            return 0;
    }
}
