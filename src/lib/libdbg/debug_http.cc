#include "libdbg/debug_http.h"

#include <arpa/inet.h>
#include <strings.h>
#include <sys/random.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <ctime>
#include <cstring>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "libdbg/debug_http_log.h"
#include "libdbg/debug_http_page.h"
#include "libdbg/debug_json.h"
#include "libdbg/debug_metric.h"
#include "libdbg/debug_peer.h"
#include "libhttpd/httpd_conn.h"
#include "libhttpd/httpd_guard.h"
#include "libhttpd/httpd_output.h"
#include "libhttpd/httpd_serve.h"
#include "libhttpd/httpd_server.h"
#include "libhttpd/httpd_var.h"
#include "liblog/log2.h"
#include "liblog/log2_esc.h"
#include "libnet/sock_server.h"
#include "libpal/memory/os_mem.h"
#include "libpal/metric/metric.h"
#include "libpal/os/os_path.h"
#include "libpal/os/os_stop_deadline.h"
#include "libpal/os/os_time.h"
#include "libpal/string/str_buf.h"
#include "libpal/string/str_escape.h"
#include "libpal/string/str_kv.h"
#include "libpal/string/str_safe.h"
#include "libpwd/libpwd.h"
#include "libsh/libsh.h"
#include "libsh/libsh_save.h"

namespace {

constexpr const char *k_realm = "tolmi";
constexpr const char *k_loopback = "127.0.0.1;::1";
constexpr uint32_t k_param_size = HTTPD_TEXT_SIZE;  // a query holds no longer value
constexpr uint32_t k_cmd_size = 4096;
constexpr uint32_t k_grace_ms = 1000;  // for the requests in flight at a stop
constexpr uint32_t k_token_bytes = 16;
constexpr const char *k_token_header = "X-Vexa-Token";
constexpr const char *k_fetch_site_header = "Sec-Fetch-Site";
constexpr int64_t k_token_warn_every_ms = 10000;
// The page runs its own inline script and style and talks to its own origin only.
constexpr const char *k_csp =
    "Content-Security-Policy: default-src 'none'; script-src 'self' 'unsafe-inline'; style-src 'unsafe-inline'; "
    "img-src 'self' data:; connect-src 'self'; frame-ancestors 'none'";

struct console_conf {
    int32_t login_mode = 0;
    std::string title, user, password, prompt;
    std::vector<std::string> names;  // Host names answered beyond literals and local names
    dbg_peer_policy policy{};        // local users served without a login
};

console_conf g_conf;
// Start and stop run on different threads (start-up, the frame's stop
// thread); this orders them. Requests never take it.
std::mutex g_life_lock;
httpd_server *g_server;
sock_server *g_tcp;
uint16_t g_port;
char g_token[2 * k_token_bytes + 1];
std::atomic<int64_t> g_token_warned_ms{0};
char *g_page_file;  // debug.html when it could be read, else null


bool creds_set() { return !g_conf.user.empty() || !g_conf.password.empty(); }

// From the accept to the end of the request's thread.
int32_t requests_in_flight() { return g_server ? httpdLiveCount(g_server) : 0; }

// The server's completion hook: counted by status class and timed by the
// registered path once the reply is out.
void count_request(httpd_server *, httpd_conn *conn, const httpd_done *done)
{
    const char *status = conn->headers_sent ? conn->status : nullptr;
    debug_metric_request_end(done->route, status, done->seconds);
}

// Equal texts in a time that depends on their lengths only.
bool same_text(const char *a, const std::string &b)
{
    size_t na = strlen(a), nb = b.size(), n = std::max(na, nb);
    unsigned diff = na != nb;
    for (size_t i = 0; i < n; i++)
        diff |= (unsigned)(unsigned char)(i < na ? a[i] : 0) ^ (unsigned char)(i < nb ? b[i] : 0);
    return diff == 0;
}

// --- request gate: Host, authentication, token -----------------------------------

// The host part of a Host header: "[v6]:port", "name:port", a bare v6 literal.
std::string host_name(const char *host)
{
    std::string h(host);
    if (!h.empty() && h[0] == '[') {
        size_t end = h.find(']');
        return end == std::string::npos ? h : h.substr(1, end - 1);
    }
    size_t colon = h.find(':');
    if (colon != std::string::npos && h.find(':', colon + 1) == std::string::npos)
        h.resize(colon);
    if (!h.empty() && h.back() == '.')
        h.pop_back();
    return h;
}

bool host_is_local(const char *host)
{
    std::string h = host_name(host);
    unsigned char addr[16];
    if (inet_pton(AF_INET, h.c_str(), addr) == 1 || inet_pton(AF_INET6, h.c_str(), addr) == 1)
        return true;
    if (strcasecmp(h.c_str(), "localhost") == 0)
        return true;
    for (const std::string &name : g_conf.names)
        if (strcasecmp(h.c_str(), name.c_str()) == 0)
            return true;
    char own[256] = "";
    return gethostname(own, sizeof own - 1) == 0 && own[0] && strcasecmp(h.c_str(), own) == 0;
}

// A page of any site could reach the console through a name rebound to
// this host (and, with a login, ask for it under that name): only literals,
// local names and the configured names are answered.
bool host_ok(httpd_conn *conn)
{
    if (!conn->host[0]) {
        httpdReply(conn, "400 Bad Request", "Host header required\n");
        return false;
    }
    if (host_is_local(conn->host))
        return true;
    char esc[256];
    LOGD("dbg", "host [%s] refused\n", log2_esc(LOG2_DBG, conn->host, esc, sizeof esc));
    debug_metric_refused_origin();
    httpdReply(conn, "403 Forbidden", "Host not allowed\n");
    return false;
}

// A blocked address is told so and until when; asking the browser for the
// login again would only count more refusals.
void reply_blocked(httpd_conn *conn, const char *msg)
{
    uint32_t left = libpwd_retry_after_s(conn->client);
    char header[64], until[64] = "", body[LIBPWD_MSG_SIZE + 160];
    str_sprintf_s(header, sizeof header, "Retry-After: %u", left);
    time_t when = time(nullptr) + left;
    struct tm tm {};
    gmtime_r(&when, &tm);
    strftime(until, sizeof until, "%Y-%m-%d %H:%M:%S UTC", &tm);
    str_sprintf_s(body, sizeof body, "This address is blocked until %s: %s\n", until, msg);
    httpdSetMimeType(conn, "text/plain; charset=utf-8");
    httpdAppendHeader(conn, header);
    httpdReply(conn, "429 Too Many Requests", body);
}

int32_t service_login(httpd_conn *conn)
{
    // A browser asks first without credentials; that is no failed login, but
    // a blocked address is told so all the same.
    char msg[LIBPWD_MSG_SIZE] = "no credentials";
    int32_t rc = 1;
    if (conn->auth_length > 0) {
        rc = libpwd_check_user_pwd(conn->client, conn->user, conn->password, msg);
    } else if (libpwd_retry_after_s(conn->client) > 0) {
        rc = 2;
        str_safecopy(msg, sizeof msg, "too many failed logins");
    }
    if (rc == 0)
        return 0;
    LOGD("dbg", "authentication error: %s\n", msg);
    if (conn->auth_length > 0)
        debug_metric_login_failed();
    if (rc == 2)
        reply_blocked(conn, msg);
    else
        httpdDemandLogin(conn, k_realm);
    return 1;
}

int32_t is_need_auth(httpd_conn *conn)
{
    if (!creds_set())
        return 0;
    if (g_conf.login_mode != 0)
        return service_login(conn);
    bool user_ok = same_text(conn->user, g_conf.user);
    bool pwd_ok = same_text(conn->password, g_conf.password);
    if (conn->auth_length > 0 && user_ok && pwd_ok)
        return 0;
    LOGD("dbg", "Status page requested, forcing authentication\n");
    if (conn->auth_length > 0)
        debug_metric_login_failed();
    httpdDemandLogin(conn, k_realm);
    return 1;
}

// Without a login, a client of this host is served only for the daemon's
// user, root and the allowed users.
bool owner_ok(httpd_conn *conn)
{
    if (creds_set() || dbg_peer_check(&g_conf.policy, (os_socket)conn->net.handle, "web console"))
        return true;
    char words[DBG_PEER_REFUSAL_SIZE + 1];
    dbg_peer_refusal(words);
    str_safecat(words, sizeof words, "\n");
    httpdSetMimeType(conn, "text/plain; charset=utf-8");
    httpdReply(conn, "403 Forbidden", words);
    return false;
}

// A browser names the site a request comes from: only the console's own page
// (and what the operator typed or bookmarked) may reach it. Another port of
// 127.0.0.1 is "same-site" and refused too.
bool fetch_site_ok(httpd_conn *conn)
{
    const char *site = httpdHeaderGet(conn, k_fetch_site_header);
    if (!site || strcasecmp(site, "same-origin") == 0 || strcasecmp(site, "none") == 0)
        return true;
    char esc[128];
    LOGD("dbg", "request from another site (%s) refused\n", log2_esc(LOG2_DBG, site, esc, sizeof esc));
    debug_metric_refused_origin();
    httpdSetMimeType(conn, "text/plain; charset=utf-8");
    httpdReply(conn, "403 Forbidden", "requests from other sites are refused\n");
    return false;
}

// Runs before the path is looked up, so that the replies of a refused client
// say nothing of which paths exist. The icon needs no login.
int32_t console_gate(httpd_server *, httpd_conn *conn)
{
    if (!owner_ok(conn) || !fetch_site_ok(conn) || !host_ok(conn))
        return 1;
    if (strcmp(conn->path, "/favicon.ico") == 0)
        return 0;
    return is_need_auth(conn);
}

// The query as it may be logged: the page token guards every command, so
// its value stays out of the log (and the log view).
std::string shown_query(const httpd_conn *conn)
{
    std::string_view q = conn->query;
    std::string out;
    for (size_t start = 0;;) {
        size_t end = std::min(q.find('&', start), q.size());
        std::string_view piece = q.substr(start, end - start);
        out += piece.substr(0, 6) == "token=" ? std::string_view("token=*") : piece;
        if (end == q.size())
            return out;
        out += '&';
        start = end + 1;
    }
}

void log_query(httpd_conn *conn)
{
    char esc[LOG2_ESC_SIZE];
    LOGV("dbg", "[%s]\n", log2_esc(LOG2_VERB, shown_query(conn).c_str(), esc, sizeof esc));
}

// A query parameter, URL-decoded into out (k_param_size bytes); "" when absent.
const char *param(httpd_conn *conn, const char *name, char *out)
{
    char raw[k_param_size];
    out[0] = 0;
    if (str_kv_get_eq(conn->query, "&", name, raw, sizeof raw) == 0 &&
        str_unescape_form_args(raw, out, k_param_size) != 0)
        out[0] = 0;
    return out;
}

void send_json(httpd_conn *conn, const char *text, uint32_t len)
{
    httpdSetMimeType(conn, "application/json; charset=utf-8");
    httpdAppendHeader(conn, "X-Content-Type-Options: nosniff");
    httpdWriteLen(conn, text, (int32_t)len);
}

void send_buf(httpd_conn *conn, str_buf *b)
{
    send_json(conn, b->data, b->used);
}

void send_text(httpd_conn *conn, const char *text) { send_json(conn, text, (uint32_t)strlen(text)); }

// Warned about at most once every few seconds: a page left open across a
// restart polls on with its old token.
void warn_token_refused(const httpd_conn *conn)
{
    int64_t now = os_mono_ms(), last = g_token_warned_ms.load();
    if (last && now - last < k_token_warn_every_ms)
        return;
    if (!g_token_warned_ms.compare_exchange_strong(last, now))
        return;
    LOGW("dbg", "request from %s without the page's token refused\n", conn->client);
}

// "cmd", "update", "filter" and "log" take the token in a header: a page of
// another site cannot send one without a preflight, which is never granted,
// and it cannot read the page's token.
bool token_ok(httpd_conn *conn)
{
    const char *token = httpdHeaderGet(conn, k_token_header);
    if (g_token[0] && token && same_text(token, std::string(g_token)))
        return true;
    warn_token_refused(conn);
    debug_metric_refused_token();
    httpdSetStatus(conn, "403 Forbidden");
    send_text(conn, "{\"success\":false,\"msg\":\"The page is out of date: reload it\"}");
    return false;
}

// --- paths -------------------------------------------------------------------------

void add_page_var(httpd_conn *conn, const char *name, const char *value)
{
    std::string esc(str_escape_html_len(value) + 1, '\0');
    if (str_escape_html(value, esc.data(), (uint32_t)esc.size()) != 0)
        esc.assign("");
    httpdVarSet(conn, name, esc.c_str());
}

// The page's variables come from the configuration only: the query's are
// dropped first, so no request can write into the page.
void add_page_vars(httpd_conn *conn, const char *reader_id)
{
    httpdVarFreeAll(conn);
    add_page_var(conn, "title", g_conf.title.c_str());
    add_page_var(conn, "sh_psa", g_conf.prompt.c_str());
    add_page_var(conn, "token_value", g_token);
    add_page_var(conn, "reader_id", reader_id);
}

// The page asks for its log reader with the token once it runs, so that
// blind requests of another site cannot take the readers.
void http_callback_status(httpd_server *, httpd_conn *conn)
{
    log_query(conn);
    if (creds_set()) {
        char esc[LOG2_ESC_SIZE];
        LOGD("dbg", "page for ip=[%s]: login_ok\n", log2_esc(LOG2_DBG, conn->client, esc, sizeof esc));
    }
    add_page_vars(conn, "");
    httpdSetMimeType(conn, "text/html; charset=utf-8");
    httpdAppendHeader(conn, "X-Content-Type-Options: nosniff");
    httpdAppendHeader(conn, "X-Frame-Options: DENY");
    httpdWriteTemplate(conn, g_page_file ? g_page_file : debug_http_page());
}

bool blank(const char *text) { return text[strspn(text, " \t\r\n")] == 0; }

void http_callback_cmd(httpd_server *, httpd_conn *conn)
{
    log_query(conn);
    if (!token_ok(conn))
        return;
    char raw[k_param_size], command[k_cmd_size] = "";
    if (str_kv_get_eq(conn->query, "&", "command", raw, sizeof raw) == 0)
        str_unescape_form_args(raw, command, sizeof command);
    char esc[LOG2_ESC_SIZE];
    LOGV("dbg", "ucmd=[%s]\n", log2_esc(LOG2_VERB, command, esc, sizeof esc));
    str_buf *reply = str_buf_new();
    if (!reply)
        return;
    // An empty line would repeat the last command of any session.
    if (!blank(command))
        http_exec_cmd(command, reply);
    if (reply->used == 0)
        str_buf_cat(reply, "[]");
    LOGV("dbg", "ret=[%s]\n", log2_esc(LOG2_VERB, reply->data, esc, sizeof esc));
    send_buf(conn, reply);
    str_buf_free(reply);
}

// "reader=new" asks for a page reader of its own; its id comes back in the
// header X-Log-Reader-Id (none when all are taken: the shared one answers).
void http_callback_log(httpd_server *, httpd_conn *conn)
{
    if (!token_ok(conn))
        return;
    char id[k_param_size];
    if (!*param(conn, "reader", id))
        param(conn, "id", id);
    if (strcmp(id, "new") == 0 && http_log_page_open(os_mono_ms(), id) == 0) {
        std::string line = std::string("X-Log-Reader-Id: ") + id;
        httpdAppendHeader(conn, line.c_str());
    }
    str_buf *reply = str_buf_new();
    if (!reply)
        return;
    bool shared = true;
    http_log_read(id, os_mono_ms(), reply, &shared);
    httpdAppendHeader(conn, shared ? "X-Log-Reader: shared" : "X-Log-Reader: page");
    httpdAppendHeader(conn, !shared && http_log_filter_on(id) ? "X-Log-Filter: on" : "X-Log-Filter: off");
    send_buf(conn, reply);
    str_buf_free(reply);
}

void send_filter_reply(httpd_conn *conn, bool ok, const char *msg)
{
    str_buf *reply = str_buf_new();
    if (!reply)
        return;
    str_buf_cat(reply, ok ? "{ \"success\" : true, \"msg\" : " : "{ \"success\" : false, \"msg\" : ");
    dbg_json_cat_str(reply, msg);
    str_buf_cat(reply, " }");
    send_buf(conn, reply);
    str_buf_free(reply);
}

// Sets the rules of a page's own reader: a page never filters what the
// shared reader gives every other page, so one without a reader is refused.
void http_callback_filter(httpd_server *, httpd_conn *conn)
{
    if (!token_ok(conn))
        return;
    char id[k_param_size], rules[k_param_size], err[DBG_LOG_ERR_SIZE];
    param(conn, "reader", id);
    param(conn, "filter", rules);
    int32_t r = http_log_set_filter(id, rules, os_mono_ms(), err);
    char esc_id[64], esc[LOG2_ESC_SIZE];
    log2_esc(LOG2_DBG, id, esc_id, sizeof esc_id);
    log2_esc(LOG2_DBG, rules, esc, sizeof esc);
    if (r == -2) {
        LOGD("dbg", "filter [%s] for reader [%s] refused: no page reader\n", esc, esc_id);
        httpdSetStatus(conn, "400 Bad Request");
        send_filter_reply(conn, false, "This page has no log reader of its own: reload it to filter its lines");
        return;
    }
    if (r != 0) {
        char esc_err[LOG2_ESC_SIZE];
        LOGD("dbg", "filter [%s] for reader %s refused: %s\n", esc, esc_id,
             log2_esc(LOG2_DBG, err, esc_err, sizeof esc_err));
        send_filter_reply(conn, false, err);
        return;
    }
    LOGD("dbg", "filter [%s] set on reader %s\n", esc, esc_id);
    send_filter_reply(conn, true, blank(rules) ? "filter off" : "filter on");
}

void http_callback_config(httpd_server *, httpd_conn *conn)
{
    log_query(conn);
    char *json = libsh_dvar_json();
    send_text(conn, json ? json : "[]");
    os_free(json);
}

void http_callback_update(httpd_server *, httpd_conn *conn)
{
    if (!token_ok(conn))
        return;
    char name[k_param_size], value[k_param_size], save[k_param_size], msg[DVAR_ERR_SIZE] = "";
    param(conn, "name", name);
    param(conn, "value", value);
    // save=1: the Save button, which also writes the value into the configuration file.
    bool keep = strcmp(param(conn, "save", save), "1") == 0;
    if ((keep ? libsh_dvar_save(name, value, msg) : libsh_dvar_set(name, value, msg)) == 0) {
        send_text(conn, "{ \"success\" : true, \"msg\" : \"ok\" }");
        return;
    }
    // Name and value come from outside, and the message may quote them.
    char esc[LOG2_ESC_SIZE], esc_msg[LOG2_ESC_SIZE];
    std::string why(msg);
    while (!why.empty() && (why.back() == '\n' || why.back() == '\r'))
        why.pop_back();
    LOGD("dbg", "%s conf_set failed: %s\n", log2_esc(LOG2_DBG, shown_query(conn).c_str(), esc, sizeof esc),
         log2_esc(LOG2_DBG, why.c_str(), esc_msg, sizeof esc_msg));
    str_buf *reply = str_buf_new();
    if (!reply)
        return;
    str_buf_cat(reply, "{ \"success\" : false, \"msg\" : ");
    dbg_json_cat_str(reply, msg);
    str_buf_cat(reply, " }");
    send_buf(conn, reply);
    str_buf_free(reply);
}

void http_callback_metrics(httpd_server *, httpd_conn *conn)
{
    log_query(conn);
    str_buf *text = str_buf_new();
    if (!text)
        return;
    http_metrics_text(text);
    httpdSetMimeType(conn, "text/plain; version=0.0.4; charset=utf-8");
    httpdAppendHeader(conn, "X-Content-Type-Options: nosniff");
    httpdWriteLen(conn, text->data, (int32_t)text->used);
    str_buf_free(text);
}

void http_callback_favicon(httpd_server *, httpd_conn *conn)
{
    log_query(conn);
    uint32_t size = 0;
    const uint8_t *icon = debug_http_icon(&size);
    httpdSetMimeType(conn, "image/png");
    httpdWriteLen(conn, icon, (int32_t)size);
}

// --- connections ---------------------------------------------------------------------

struct path_entry {
    const char *name;
    httpd_content_proc proc;
};

const path_entry k_paths[] = {
    {"", http_callback_status},         {"cmd", http_callback_cmd},
    {"log", http_callback_log},         {"config", http_callback_config},
    {"update", http_callback_update},   {"metrics", http_callback_metrics},
    {"favicon.ico", http_callback_favicon}, {"filter", http_callback_filter},
};

int32_t dbg_http_server_start()
{
    g_server = httpdServerNew();
    if (!g_server) {
        LOG2_AT(LOG2_ERR | LOG_ERRNO, "dbg", "Could not create web server: ");
        return -1;
    }
    for (const path_entry &p : k_paths)
        if (httpdAddProcEntry(g_server, "/", p.name, 0, nullptr, p.proc) != 0)
            return -1;
    httpdSetDoneProc(g_server, count_request);
    httpdSetGate(g_server, console_gate);
    if (httpdKeepHeader(g_server, k_token_header) != 0 || httpdKeepHeader(g_server, k_fetch_site_header) != 0 ||
        httpdAddDefaultHeader(g_server, k_csp) != 0)
        return -1;
    return 0;
}

// 128 bits from the kernel's random source: no guess finds it. Without
// that source the console does not start.
int32_t new_token()
{
    uint8_t r[k_token_bytes];
    if (getrandom(r, sizeof r, 0) != (ssize_t)sizeof r) {
        LOG2_AT(LOG2_ERR | LOG_ERRNO, "dbg", "no random bytes for the console's token: ");
        return -1;
    }
    static const char k_hex[] = "0123456789abcdef";
    for (uint32_t i = 0; i < k_token_bytes; i++) {
        g_token[2 * i] = k_hex[r[i] >> 4];
        g_token[2 * i + 1] = k_hex[r[i] & 15];
    }
    g_token[2 * k_token_bytes] = 0;
    explicit_bzero(r, sizeof r);
    return 0;
}

const char *listen_address(const char *address)
{
    if (address && *address) {
        if (!creds_set())
            LOGW("dbg", "web console on [%s] without user and password\n", address);
        return address;
    }
    return creds_set() ? nullptr : k_loopback;
}

void release_all()
{
    sock_server_exit(g_tcp);
    g_tcp = nullptr;
    httpdServerFree(g_server);
    g_server = nullptr;
    http_log_exit();
    os_free(g_page_file);
    g_page_file = nullptr;
    g_token[0] = 0;
    g_port = 0;
}

}  // namespace

void debug_http_conf_set(const dbg_http_conf *conf)
{
    if (!LOG2_ASSERT("dbg", conf != nullptr))
        return;
    g_conf.login_mode = conf->login_mode;
    g_conf.title = conf->title ? conf->title : "";
    g_conf.user = conf->user ? conf->user : "";
    g_conf.password = conf->password ? conf->password : "";
    g_conf.prompt = conf->prompt ? conf->prompt : "";
}

int32_t debug_http_server_init(const char *address, int32_t port)
{
    if (port == 0)
        return 0;
    std::lock_guard<std::mutex> hold(g_life_lock);
    if (g_tcp)
        return 0;
    debug_metric_init();
    debug_metric_set_in_flight_proc(requests_in_flight);
    g_page_file = os_read_text("debug.html");
    if (g_page_file)
        LOGD("dbg", "load debug.html ok\n");
    if (http_log_init() != 0 || dbg_http_server_start() != 0 || new_token() != 0) {
        release_all();
        return -1;
    }
    sock_tcp_server_param p{};
    p.name = "dbg_http";
    p.reuse = 1;
    p.backlog = SOMAXCONN;  // the system's maximum: a burst of connections is queued, not dropped
    p.accept = httpdAcceptConnection;
    // A connection reaches a thread once its request came (or after a silent
    // second): no thread waits on a client that has not written yet, and the
    // heads being read at once stay few under a burst of connections.
    p.defer_accept_s = 1;
    p.user_data = g_server;
    g_tcp = sock_tcp_server_init(listen_address(address), port, &p);
    if (!g_tcp) {
        release_all();
        return -1;
    }
    g_port = p.bound_port ? p.bound_port : (uint16_t)port;
    return 0;
}

int32_t dbg_http_server_stop()
{
    LOGD("dbg", "==>\n");
    std::lock_guard<std::mutex> hold(g_life_lock);
    if (!g_server && !g_tcp)
        return 0;
    // No new connection first; then the running requests (the one that asked
    // for the stop among them) finish their replies before the server goes.
    sock_server_exit(g_tcp);
    g_tcp = nullptr;
    httpdServeStop(g_server, (int32_t)std::min<uint32_t>(k_grace_ms, os_stop_deadline_left_ms() / 2));
    release_all();
    return 0;
}

uint16_t debug_http_server_port()
{
    std::lock_guard<std::mutex> hold(g_life_lock);
    return g_port;
}

char *debug_http_server_addr_text(char *out, uint32_t size)
{
    std::lock_guard<std::mutex> hold(g_life_lock);
    return sock_server_addr_text(g_tcp, out, size);
}

const char *debug_http_token() { return g_token; }

void debug_http_access_set(const char *allow_users, const char *server_names)
{
    dbg_peer_policy_set(&g_conf.policy, allow_users, "debug:console_allow_users");
    g_conf.names.clear();
    const char *p = server_names ? server_names : "";
    const char *seps = " \t,;";
    while (*(p += strspn(p, seps))) {
        size_t n = strcspn(p, seps);
        g_conf.names.emplace_back(p, n);
        p += n;
    }
}

void debug_http_set_shell_sessions_proc(int32_t (*proc)()) { debug_metric_set_count_procs(proc, http_log_page_count); }

int32_t http_exec_cmd(const char *command, str_buf *out)
{
    char esc[LOG2_ESC_SIZE];
    LOGV("dbg", "==>\n");
    LOGV("dbg", "cmd=%s\n", log2_esc(LOG2_VERB, command, esc, sizeof esc));
    str_buf *buf = str_buf_new();
    if (!buf)
        return -1;
    dbgsh_ctx session;
    dbgsh_ctx_init(&session, BUFFER_MODE, buf);
    int32_t r = exec_commands(&session, command);
    if (r < 0)
        LOGD("dbg", "exec [%s] failed\n", log2_esc(LOG2_DBG, command, esc, sizeof esc));
    if (buf->used > 0) {
        str_buf_cat(out, "[{\"resp\":\"");
        dbg_json_cat(out, buf->data, buf->used);
        str_buf_cat(out, "\"}]");
    }
    str_buf_free(buf);
    LOGV("dbg", "<==\n");
    return r;
}

void http_metrics_text(str_buf *out) { metric_text(out); }
