#include "libhttpd/httpd_conn.h"

#include <strings.h>
#include <sys/socket.h>

#include <chrono>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <new>
#include <string>
#include <unordered_map>

#include "libhttpd/httpd_log.h"
#include "libhttpd/httpd_output.h"
#include "libhttpd/httpd_var.h"
#include "liblog/log2.h"
#include "libpal/memory/os_mem.h"
#include "libpal/os/os_time.h"
#include "libpal/string/str_safe.h"

struct httpd_guard {
    std::mutex lock;
    std::condition_variable idle;                     // a live connection ended
    std::unordered_map<std::string, int32_t> pending;  // heads being read, per client address
    int32_t pending_total = 0;
    httpd_conn *oldest = nullptr, *newest = nullptr;  // heads being read, by admission
    httpd_conn *live = nullptr;
    int32_t live_count = 0;
};

namespace {

constexpr uint32_t k_method_max = 32;
constexpr uint32_t k_auth_max = 100;       // decoded Basic credentials
constexpr int32_t k_drain_max = 65536;     // bytes read and dropped before the close

enum class line_rc { ok, end, timeout, too_big };

// --- admission and live connections ----------------------------------------------------

// Both under the guard's lock.
void pending_unlink(httpd_guard *g, httpd_conn *conn)
{
    (conn->pending_prev ? conn->pending_prev->pending_next : g->oldest) = conn->pending_next;
    (conn->pending_next ? conn->pending_next->pending_prev : g->newest) = conn->pending_prev;
    conn->pending_prev = conn->pending_next = nullptr;
    conn->admitted = 0;
    g->pending_total--;
    auto it = g->pending.find(conn->client);
    if (it != g->pending.end() && --it->second <= 0)
        g->pending.erase(it);
}

// Takes the slot of the head that has waited longest; its thread wakes at its
// next wait (the stop value 3 is its own) and answers 408.
void evict_oldest(httpd_guard *g)
{
    httpd_conn *old = g->oldest;
    pending_unlink(g, old);
    __atomic_store_n(&old->evicted, 1, __ATOMIC_RELEASE);
    int32_t running = 0;
    __atomic_compare_exchange_n(&old->net.stop, &running, 3, false, __ATOMIC_RELEASE, __ATOMIC_RELAXED);
}

bool guard_admit(httpd_conn *conn)
{
    httpd_guard *g = conn->server->guard;
    const httpd_limits &l = conn->server->limits;
    std::lock_guard<std::mutex> hold(g->lock);
    auto found = g->pending.find(conn->client);
    if (found != g->pending.end() && found->second >= l.pending_per_client)
        return false;
    if (g->pending_total >= l.pending_max) {
        if (!g->oldest)
            return false;
        evict_oldest(g);
    }
    g->pending[conn->client]++;
    g->pending_total++;
    conn->admitted = 1;
    conn->pending_prev = g->newest;
    (g->newest ? g->newest->pending_next : g->oldest) = conn;
    g->newest = conn;
    return true;
}

void guard_release(httpd_conn *conn)
{
    httpd_guard *g = conn->server->guard;
    std::lock_guard<std::mutex> hold(g->lock);
    if (conn->admitted)
        pending_unlink(g, conn);
}

// An evicted head's own wake-up is over: its answer must still go out.
bool take_eviction(httpd_conn *conn)
{
    if (!__atomic_load_n(&conn->evicted, __ATOMIC_ACQUIRE))
        return false;
    int32_t woken = 3;
    __atomic_compare_exchange_n(&conn->net.stop, &woken, 0, false, __ATOMIC_ACQ_REL, __ATOMIC_RELAXED);
    LOGD("httpd", "%s: the head that waited longest, evicted for a new one\n", conn->client);
    return true;
}

void guard_link(httpd_conn *conn)
{
    httpd_guard *g = conn->server->guard;
    std::lock_guard<std::mutex> hold(g->lock);
    conn->live_next = g->live;
    if (g->live)
        g->live->live_prev = conn;
    g->live = conn;
    g->live_count++;
}

// After this the server may be released at any moment.
void guard_unlink(httpd_conn *conn)
{
    httpd_guard *g = conn->server->guard;
    std::lock_guard<std::mutex> hold(g->lock);
    if (conn->live_prev)
        conn->live_prev->live_next = conn->live_next;
    else
        g->live = conn->live_next;
    if (conn->live_next)
        conn->live_next->live_prev = conn->live_prev;
    g->live_count--;
    g->idle.notify_all();
}

// --- input --------------------------------------------------------------------------

bool is_socket(const httpd_conn *conn)
{
    return (conn->net.type == NET_TYPE_TCP_CLIENT || conn->net.type == NET_TYPE_TCP_SERVER) && conn->net.handle;
}

// Fills the input buffer with what is there once a first byte came: 1 with
// bytes, 0 at the end of the input, -2 when the head's time ran out or no
// byte came within the connection's time-out.
int32_t refill(httpd_conn *conn)
{
    int64_t left = conn->head_deadline - os_mono_ms();
    if (left <= 0)
        return -2;
    int32_t wait = left < conn->net.timeout || conn->net.timeout < 0 ? (int32_t)left : conn->net.timeout;
    int32_t saved = conn->net.timeout;
    conn->net.timeout = wait;
    int64_t start = os_mono_ms();
    int32_t n = net_read_first(&conn->net, conn->input, (int32_t)sizeof conn->input, 0);
    conn->net.timeout = saved;
    if (take_eviction(conn))
        return -2;
    if (n > 0) {
        conn->input_fill = n;
        conn->input_pos = 0;
        return 1;
    }
    if (n == 0 && !conn->net.disconnected && os_mono_ms() - start >= wait)
        return -2;
    return 0;
}

// One line into buf without its CR bytes: it ends at LF or at a byte of 0x80
// or above (dropped). An input that ends mid-line discards the line.
line_rc read_line(httpd_conn *conn, char *buf, uint32_t size)
{
    uint32_t len = 0;
    for (;;) {
        if (conn->input_pos >= conn->input_fill) {
            int32_t r = refill(conn);
            if (r != 1)
                return r == -2 ? line_rc::timeout : line_rc::end;
        }
        uint8_t c = conn->input[conn->input_pos++];
        if (++conn->head_bytes > conn->server->limits.head_max)
            return line_rc::too_big;
        if (c == '\r')
            continue;
        if (c == '\n' || c >= 0x80) {
            buf[len] = 0;
            return line_rc::ok;
        }
        if (len + 1 < size)
            buf[len++] = (char)c;
    }
}

// --- request parsing -------------------------------------------------------------------

void reset_response(httpd_conn *conn)
{
    str_safecopy(conn->headers, sizeof conn->headers, "Server: TOLMI Http Server\r\n");
    if (conn->server)
        str_safecat(conn->headers, sizeof conn->headers, conn->server->default_headers);
    str_safecopy(conn->content_type, sizeof conn->content_type, "text/html\r\n");
    str_safecopy(conn->status, sizeof conn->status, "200 Output Follows\r\n");
    conn->headers_sent = 0;
}

int b64_value(char c)
{
    if (c >= 'A' && c <= 'Z')
        return c - 'A';
    if (c >= 'a' && c <= 'z')
        return c - 'a' + 26;
    if (c >= '0' && c <= '9')
        return c - '0' + 52;
    if (c == '+')
        return 62;
    if (c == '/')
        return 63;
    return -1;
}

// Standard Base64 up to the first character outside the alphabet, at most
// size - 1 bytes; terminated.
void b64_decode(const char *in, char *out, uint32_t size)
{
    uint32_t n = 0, bits = 0, acc = 0;
    for (int v; n + 1 < size && (v = b64_value(*in)) >= 0; in++) {
        acc = (acc << 6 | (uint32_t)v) & 0xffffff;
        bits += 6;
        if (bits >= 8) {
            bits -= 8;
            out[n++] = (char)(acc >> bits);
        }
    }
    out[n] = 0;
}

void parse_basic(httpd_conn *conn, const char *value)
{
    if (strncmp(value, "Basic ", 6) != 0)
        return;
    char plain[k_auth_max + 1];
    b64_decode(value + 6, plain, sizeof plain);
    conn->auth_length = (int32_t)strlen(plain);
    char *colon = strchr(plain, ':');
    conn->password[0] = 0;
    if (colon) {
        *colon = 0;
        str_safecopy_trunc(conn->password, sizeof conn->password, colon + 1);
    }
    str_safecopy_trunc(conn->user, sizeof conn->user, plain);
}

// A header the server keeps: its first value, without the blanks around it.
void keep_header(httpd_conn *conn, const char *line)
{
    for (uint32_t i = 0; i < HTTPD_KEPT_MAX; i++) {
        const char *name = conn->server->kept[i];
        size_t n = name ? strlen(name) : 0;
        if (!n || conn->kept[i] || strncasecmp(line, name, n) != 0 || line[n] != ':')
            continue;
        const char *v = line + n + 1;
        v += strspn(v, " \t");
        size_t len = strlen(v);
        while (len && (v[len - 1] == ' ' || v[len - 1] == '\t'))
            len--;
        conn->kept[i] = os_strndup(v, (uint32_t)len);
        return;
    }
}

void parse_header(httpd_conn *conn, const char *line)
{
    keep_header(conn, line);
    if (strncasecmp(line, "Authorization: ", 15) == 0) {
        parse_basic(conn, line + 15);
    } else if (strncasecmp(line, "Host: ", 6) == 0) {
        str_safecopy_trunc(conn->host, sizeof conn->host, line + 6);
    } else if (strncasecmp(line, "Accept-Encoding:", 16) == 0) {
        const char *v = line + 16;
        v += strspn(v, " \t");
        if (strncasecmp(v, "gzip", 4) == 0)
            conn->gzip = 1;
    }
}

void refuse(httpd_conn *conn, const char *status, const char *body)
{
    LOGD("httpd", "%s: %s\n", conn->client, status);
    httpd_reply(conn, status, body);
}

int32_t refuse_method(httpd_conn *conn, const char *method)
{
    LOGV("httpd", "r->request.method [%s] invalid\n", method);
    char body[k_method_max + 64];
    str_sprintf_s(body, sizeof body, "\n<B>ERROR : Method Not Implemented</B>\n\n%s", method);
    httpd_reply(conn, "501 Not Implemented", body);
    httpd_log_error(conn->server, conn, "Invalid method received");
    return -1;
}

// The request line: method, target, version. 0, or -1 when answered here.
int32_t parse_request_line(httpd_conn *conn, const char *line)
{
    char method[k_method_max + 1];
    uint32_t n = 0;
    const char *p = line;
    for (; (*p >= 'a' && *p <= 'z') || (*p >= 'A' && *p <= 'Z'); p++)
        if (n < k_method_max)
            method[n++] = *p;
    method[n] = 0;
    if (strcasecmp(method, "GET") == 0)
        conn->method = HTTPD_GET;
    else if (strcasecmp(method, "POST") == 0)
        conn->method = HTTPD_POST;
    else
        return refuse_method(conn, method);
    p += strspn(p, " ");
    size_t len = strcspn(p, " ");
    if (len >= sizeof conn->path) {
        refuse(conn, "414 URI Too Long", "<HTML><BODY><H1>414 URI Too Long</H1></BODY></HTML>\n");
        return -1;
    }
    memcpy(conn->path, p, len);
    conn->path[len] = 0;
    p += len;
    p += strspn(p, " ");
    conn->version = strncasecmp(p, "HTTP/1.0", 8) == 0 ? 1 : 2;
    return 0;
}

// Reads the head's lines. 0 when the request can be processed, -1 when it
// was answered or nothing came.
int32_t read_head(httpd_conn *conn)
{
    static thread_local char line[HTTPD_HEAD_MAX + 1];
    line_rc rc;
    // Empty lines before the request line are skipped (within the head's size).
    while ((rc = read_line(conn, line, sizeof line)) == line_rc::ok && !line[0]) {
    }
    if (rc == line_rc::ok) {
        if (parse_request_line(conn, line) < 0)
            return -1;
        while ((rc = read_line(conn, line, sizeof line)) == line_rc::ok && line[0])
            parse_header(conn, line);
    }
    if (rc == line_rc::timeout) {
        refuse(conn, "408 Request Timeout", "<HTML><BODY><H1>408 Request Timeout</H1></BODY></HTML>\n");
        return -1;
    }
    if (rc == line_rc::too_big) {
        refuse(conn, "431 Request Header Fields Too Large",
               "<HTML><BODY><H1>431 Request Header Fields Too Large</H1></BODY></HTML>\n");
        return -1;
    }
    // The end of the input after the request line still gets its answer.
    return conn->method ? 0 : -1;
}

// Drops what the client still sends after the reply (a body, pipelined
// requests), so that closing does not reset the connection under the reply.
void drain(httpd_conn *conn, int32_t drain_ms)
{
    // Called directly: a client that already reset the connection makes the
    // shutdown fail, which is no error worth a log line here.
    if (conn->net.disconnected || shutdown((int)conn->net.handle - 1, SHUT_WR) != 0)
        return;
    int64_t end = os_mono_ms() + drain_ms;
    for (int32_t total = 0; total < k_drain_max && !conn->net.disconnected;) {
        int64_t left = end - os_mono_ms();
        if (left <= 0)
            break;
        conn->net.timeout = (int32_t)left;
        int32_t n = net_read(&conn->net, conn->input, (int32_t)sizeof conn->input);
        if (n <= 0)
            break;
        total += n;
    }
}

}  // namespace

httpd_guard *httpd_guard_new()
{
    return new (std::nothrow) httpd_guard;
}

void httpd_guard_free(httpd_guard *guard)
{
    delete guard;
}

bool httpd_guard_stop_all(httpd_guard *guard, int32_t wait_ms)
{
    if (!guard)
        return true;
    std::unique_lock<std::mutex> hold(guard->lock);
    for (httpd_conn *c = guard->live; c; c = c->live_next)
        __atomic_store_n(&c->net.stop, 2, __ATOMIC_RELAXED);
    return guard->idle.wait_for(hold, std::chrono::milliseconds(wait_ms), [guard] { return guard->live_count == 0; });
}

int32_t httpd_live_count(httpd_server *server)
{
    if (!server || !server->guard)
        return 0;
    std::lock_guard<std::mutex> hold(server->guard->lock);
    return server->guard->live_count;
}

int32_t httpd_pending_count(httpd_server *server)
{
    if (!server || !server->guard)
        return 0;
    std::lock_guard<std::mutex> hold(server->guard->lock);
    return server->guard->pending_total;
}

httpd_conn *httpdConnNew(httpd_server *server, os_socket sock, const char *client)
{
    if (!LOG2_ASSERT("httpd", server != nullptr))
        return nullptr;
    auto *conn = static_cast<httpd_conn *>(os_zmalloc(sizeof(httpd_conn)));
    if (!conn) {
        server->last_error = -3;
        return nullptr;
    }
    conn->net.type = NET_TYPE_TCP_SERVER;
    conn->net.handle = sock;
    conn->net.timeout = HTTPD_CONN_TIMEOUT_MS;
    conn->server = server;
    str_safecopy_trunc(conn->client, sizeof conn->client, client ? client : "");
    reset_response(conn);
    if (server->acl && !httpdAclAllows(server, conn->client)) {
        if (sock) {
            httpd_send_403(conn);
            os_socket_kill(sock, 1);
        }
        httpd_log_error(server, conn, "Access denied by ACL");
        server->last_error = 2;
        os_free(conn);
        return nullptr;
    }
    guard_link(conn);
    return conn;
}

void httpdConnFree(httpd_conn *conn)
{
    if (!conn)
        return;
    guard_release(conn);
    if (is_socket(conn))
        drain(conn, conn->server->limits.drain_ms);
    net_close(&conn->net);
    httpd_var_free_all(conn);
    for (char *value : conn->kept)
        os_free(value);
    guard_unlink(conn);
    os_free(conn);
}

int32_t httpdReadRequest(httpd_server *server, httpd_conn *conn)
{
    if (!LOG2_ASSERT("httpd", server && conn))
        return -1;
    reset_response(conn);
    conn->head_deadline = os_mono_ms() + server->limits.head_timeout_ms;
    conn->head_bytes = 0;
    if (!guard_admit(conn)) {
        refuse(conn, "503 Service Unavailable", "<HTML><BODY><H1>503 Service Unavailable</H1></BODY></HTML>\n");
        return -1;
    }
    int32_t rc = read_head(conn);
    guard_release(conn);
    if (rc < 0)
        return -1;
    if (char *q = strchr(conn->path, '?')) {
        *q = 0;
        str_safecopy_trunc(conn->query, sizeof conn->query, q + 1);
        httpd_var_add_query(conn, conn->query);
    }
    httpd_clean_path(conn->path);
    return 0;
}

const char *httpdMethodName(httpd_conn *conn)
{
    if (conn && conn->method == HTTPD_GET)
        return "GET";
    if (conn && conn->method == HTTPD_POST)
        return "POST";
    return "INVALID";
}

const char *httpdHeaderGet(httpd_conn *conn, const char *name)
{
    if (!conn || !conn->server || !name)
        return nullptr;
    for (uint32_t i = 0; i < HTTPD_KEPT_MAX; i++)
        if (conn->server->kept[i] && strcasecmp(conn->server->kept[i], name) == 0)
            return conn->kept[i];
    return nullptr;
}

void httpd_clean_path(char *path)
{
    char *root = path ? strchr(path, '/') : nullptr;
    if (!root)
        return;
    // Segments are copied down behind the first "/"; out stays just behind a
    // "/" (or at base) between segments, so a ".." steps back one segment.
    char *base = root + 1;
    char *out = base;
    const char *p = base;
    while (*p) {
        size_t n = strcspn(p, "/");
        bool last = p[n] == 0;
        if (n == 0) {
            p++;
        } else if (n == 1 && p[0] == '.') {
            p += last ? 1 : 2;
        } else if (n == 2 && p[0] == '.' && p[1] == '.') {
            if (out > base)
                for (out--; out > base && out[-1] != '/';)
                    out--;
            p += last ? 2 : 3;
        } else {
            memmove(out, p, n);
            out += n;
            p += n;
            if (!last) {
                *out++ = '/';
                p++;
            }
        }
    }
    *out = 0;
}
