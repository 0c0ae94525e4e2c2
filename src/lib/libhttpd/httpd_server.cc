/*
 * Keeps a server's settings and a tree of directories with content entries, and answers each
 * parsed request from that tree. Registration walks or creates the directory nodes and stores an
 * entry owning copies of its strings; httpdProcessRequest runs the gate, splits the path into
 * directory and name, finds the entry, applies its check and sends a file, a text or a procedure's
 * output. Failures end in the error pages, which the application can replace by code. Connection
 * threads read the tree and the settings without a lock here, so both have to be in place before
 * connections are served.
 */
#include "libhttpd/httpd_server.h"

#include <fcntl.h>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <ctime>

#include "libhttpd/httpd_conn.h"
#include "libhttpd/httpd_log.h"
#include "libhttpd/httpd_output.h"
#include "liblog/log2.h"
#include "liblog/log2_esc.h"
#include "libpal/memory/os_mem.h"
#include "libpal/string/str_safe.h"

namespace {

constexpr uint32_t k_file_chunk = 65536;

// The name is n bytes of a longer path, not a terminated string, so it is copied by length.
httpd_dir *new_dir(const char *name, size_t n)
{
    auto *d = static_cast<httpd_dir *>(os_zmalloc(sizeof(httpd_dir)));
    if (!d)
        return nullptr;
    d->name = os_strndup(name, (uint32_t)n);
    if (!d->name) {
        os_free(d);
        return nullptr;
    }
    return d;
}

void free_entries(httpd_content *e)
{
    while (e) {
        httpd_content *next = e->next;
        os_free(e->name);
        os_free(e->text);
        os_free(e->path);
        os_free(e);
        e = next;
    }
}

// Siblings are released in the loop and children by recursion, so the stack depth follows the
// depth of the tree, not its width. Null is allowed.
void free_dir(httpd_dir *d)
{
    while (d) {
        httpd_dir *next = d->next;
        free_dir(d->children);
        free_entries(d->entries);
        os_free(d->name);
        os_free(d);
        d = next;
    }
}

// Lengths are compared first because name is not terminated at n: for "ab/x" with n = 2 a child
// "abc" must not match.
httpd_dir *find_child(httpd_dir *parent, const char *name, size_t n)
{
    for (httpd_dir *c = parent->children; c; c = c->next)
        if (strlen(c->name) == n && strncmp(c->name, name, n) == 0)
            return c;
    return nullptr;
}

// The node of dir below the root, created on the way when create is set.
httpd_dir *walk_dir(httpd_server *server, const char *dir, bool create)
{
    httpd_dir *node = server->content;
    // Empty segments are skipped, so "/a//b/", "a/b" and "/a/b" reach the same node; null, "" and
    // "/" give the root. "." and ".." have no special meaning and are looked up as ordinary names.
    for (const char *p = dir ? dir : ""; *p;) {
        if (*p == '/') {
            p++;
            continue;
        }
        size_t n = strcspn(p, "/");
        httpd_dir *child = find_child(node, p, n);
        if (!child && create) {
            child = new_dir(p, n);
            if (!child)
                return nullptr;
            // Linked as soon as it is made: if a deeper node then fails, this one stays in the
            // tree, empty, and is released with it.
            child->next = node->children;
            node->children = child;
        }
        if (!child)
            return nullptr;
        node = child;
        p += n;
    }
    return node;
}

// A relative path is joined to the base directory at registration: with base "/srv/www",
// "img/a.png" is stored as "/srv/www/img/a.png". A later httpdSetBaseDir does not change entries
// already added.
char *join_path(httpd_server *server, const char *path)
{
    if (!path)
        return nullptr;
    if (path[0] == '/')
        return os_strdup(path);
    return os_asprintf("%s/%s", server->base_dir, path);
}

int32_t add_entry(httpd_server *server, const char *dir, const httpd_content &proto)
{
    if (!LOG2_ASSERT("httpd", server != nullptr))
        return -1;
    httpd_dir *node = walk_dir(server, dir, true);
    auto *e = static_cast<httpd_content *>(os_zmalloc(sizeof(httpd_content)));
    if (!node || !e) {
        os_free(e);
        return -1;
    }
    *e = proto;
    // The struct copy above left the caller's pointers in e. All three are replaced before any
    // failure is tested, so that free_entries below releases only copies made here.
    e->name = os_strdup(proto.name ? proto.name : "");
    e->text = proto.text ? os_strdup(proto.text) : nullptr;
    e->path = join_path(server, proto.path);
    if (!e->name || (proto.text && !e->text) || (proto.path && !e->path)) {
        e->next = nullptr;
        free_entries(e);
        return -1;
    }
    // Added at the front, so the entry registered last is tried first. A wildcard or directory
    // entry answers every name and thus hides whatever was added to the same node before it;
    // register it first to let named entries win.
    e->next = node->entries;
    node->entries = e;
    return 0;
}

// The const_casts here and in the add functions only fit the field types: the prototype lives for
// one call, and add_entry stores copies of the strings.
httpd_content make_entry(int32_t kind, const char *name, int32_t index, httpd_check_proc check)
{
    httpd_content e{};
    e.kind = kind;
    e.name = const_cast<char *>(name);
    e.index = index;
    e.check = check;
    return e;
}

// Dotted IPv4 with an optional "/len" when allowed; host order.
bool parse_ipv4(const char *text, bool with_prefix, uint32_t *addr, int32_t *prefix)
{
    uint32_t a = 0;
    const char *p = text;
    for (int part = 0; part < 4; part++) {
        if (part && *p++ != '.')
            return false;
        if (*p < '0' || *p > '9')
            return false;
        uint32_t v = 0;
        for (int digits = 0; *p >= '0' && *p <= '9'; p++, digits++) {
            v = v * 10 + (uint32_t)(*p - '0');
            // Refuses a fourth digit even when the value is small, as in "0010"; testing at every
            // digit also keeps v from overflowing.
            if (digits >= 3 || v > 255)
                return false;
        }
        a = a << 8 | v;
    }
    int32_t len = 32;
    if (with_prefix && *p == '/') {
        p++;
        if (*p < '0' || *p > '9')
            return false;
        len = 0;
        for (; *p >= '0' && *p <= '9'; p++) {
            len = len * 10 + (*p - '0');
            if (len > 32)
                return false;
        }
    }
    if (*p)
        return false;
    *addr = a;
    *prefix = len;
    return true;
}

bool acl_matches(const httpd_acl *e, uint32_t client)
{
    if (e->prefix == 0)
        return true;
    // Prefix 8 gives ~0x00ffffff = 0xff000000. 32 needs its own case, since shifting a 32-bit
    // value by 32 is undefined.
    uint32_t mask = e->prefix >= 32 ? 0xffffffffu : ~(0xffffffffu >> e->prefix);
    return (client & mask) == (e->addr & mask);
}

// The first entry answering name in dir: a wildcard, an index entry for the
// empty name, or the entry of that name.
httpd_content *find_entry(httpd_dir *dir, const char *name)
{
    for (httpd_content *e = dir->entries; e; e = e->next) {
        if (e->kind == HTTPD_DIR || e->kind == HTTPD_WILD)
            return e;
        // A request for "/docs/" has the empty name and so reaches the index entry of "docs",
        // which also still answers to its own name.
        if ((e->index && !name[0]) || strcmp(e->name, name) == 0)
            return e;
    }
    return nullptr;
}

const char *mime_of(const char *path)
{
    static const struct {
        const char *ext;
        const char *type;
    } k_types[] = {{".gif", "image/gif"}, {".jpg", "image/jpeg"}, {".xbm", "image/xbm"},
                   {".png", "image/png"}, {".css", "text/css"}};
    const char *dot = strrchr(path, '.');
    // The last dot must belong to the file name: in "/a.d/file" it is part of a directory, so
    // there is no extension. Null leaves the connection's content type as it was.
    if (!dot || strchr(dot, '/'))
        return nullptr;
    for (const auto &t : k_types)
        if (strcasecmp(dot, t.ext) == 0)
            return t.type;
    return nullptr;
}

// Opens a regular file without following a symbolic link; -1 otherwise.
int open_regular(const char *path, struct stat *st)
{
    // O_NONBLOCK keeps the open of a FIFO without a writer from blocking the thread. The type is
    // then tested on the descriptor, so the file tested is the file read.
    int fd = open(path, O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0)
        return -1;
    if (fstat(fd, st) != 0 || !S_ISREG(st->st_mode)) {
        close(fd);
        return -1;
    }
    return fd;
}

// The dates are compared as text, not as times: only the exact string this server would send
// counts. A later date or another date format gets the full content.
bool not_modified(httpd_conn *conn, int64_t modified)
{
    if (!conn->modified_since[0])
        return false;
    char date[64];
    httpd_http_date(modified, date, sizeof date);
    return strcmp(date, conn->modified_since) == 0;
}

// 0 when sent, -1 when the file cannot be served (nothing sent).
int32_t send_file(httpd_conn *conn, const char *path)
{
    struct stat st {};
    int fd = open_regular(path, &st);
    if (fd < 0)
        return -1;
    // Set before httpdSendHeaders, because the head is written only once.
    if (const char *type = mime_of(path))
        httpdSetMimeType(conn, type);
    if (not_modified(conn, st.st_mtime)) {
        close(fd);
        httpd_send_304(conn);
        return 0;
    }
    httpdSendHeaders(conn, st.st_size, st.st_mtime);
    auto *chunk = static_cast<char *>(os_malloc(k_file_chunk));
    for (ssize_t n; chunk && (n = read(fd, chunk, k_file_chunk)) > 0;) {
        // The head is already out, so a failed write can only end the body; the result stays 0,
        // because -1 would make the caller send a 404 into a started reply.
        if (net_write(&conn->net, chunk, (int32_t)n) < 0)
            break;
        conn->body_bytes += n;
    }
    os_free(chunk);
    close(fd);
    return 0;
}

// A text has no file date, so the server's creation time serves as its modification time, both for
// the comparison and in the head.
void send_text(httpd_server *server, httpd_conn *conn, const char *text)
{
    if (not_modified(conn, server->start_time)) {
        httpd_send_304(conn);
        return;
    }
    // Expanded first, so that the length sent is the length of what follows.
    auto *buf = static_cast<char *>(os_malloc(HTTPD_FORMAT_SIZE));
    if (!buf)
        return;
    int32_t n = httpd_expand(conn, text, buf, HTTPD_FORMAT_SIZE);
    httpdSendHeaders(conn, n, server->start_time);
    httpdWriteRaw(conn, buf, n);
    os_free(buf);
}

// A name that would leave the served directory.
bool unsafe_name(const char *name)
{
    return !name[0] || strcmp(name, ".") == 0 || strcmp(name, "..") == 0 || strchr(name, '/');
}

// Only names directly in the directory are served: a request for "/files/sub/x" looks for the node
// "files/sub" and never comes to the entry of "files". A path that does not fit the buffer gives a
// 404 instead of opening a truncated name.
void serve_dir_file(httpd_conn *conn, const httpd_content *e, const char *name)
{
    char path[2 * HTTPD_TEXT_SIZE];
    if (unsafe_name(name) || str_sprintf_s(path, sizeof path, "%s/%s", e->path, name) >= (int32_t)sizeof path ||
        send_file(conn, path) < 0)
        httpd_send_404(conn);
}

// Only a directory entry uses name; procedures get the connection and take what they need from it.
void run_entry(httpd_server *server, httpd_conn *conn, httpd_content *e, const char *name)
{
    switch (e->kind) {
    case HTTPD_FILE:
        if (send_file(conn, e->path) < 0)
            httpd_send_404(conn);
        break;
    case HTTPD_PROC:
    case HTTPD_WILD:
        if (e->proc)
            e->proc(server, conn);
        break;
    case HTTPD_TEXT:
        send_text(server, conn, e->text);
        break;
    case HTTPD_DIR:
        serve_dir_file(conn, e, name);
        break;
    default:
        break;
    }
}

// A custom procedure replaces the whole reply: the built-in status is not set for it, so it has to
// set its own. The callers take custom from conn->server, so the server is not null when custom is
// set.
void send_error_page(httpd_conn *conn, int32_t code, httpd_error_proc custom, const char *status,
                     const char *body)
{
    if (custom) {
        custom(conn->server, conn, code);
        return;
    }
    httpd_reply(conn, status, body);
}

}  // namespace

// The memory is zeroed, so hooks, log files, kept headers and the access list start out null and
// the text buffers empty.
httpd_server *httpdServerNew()
{
    auto *s = static_cast<httpd_server *>(os_zmalloc(sizeof(httpd_server)));
    if (!s)
        return nullptr;
    s->start_time = (int64_t)time(nullptr);
    s->content = new_dir("", 0);
    s->guard = httpd_guard_new();
    s->limits = {10000, (int32_t)HTTPD_HEAD_MAX, 1024, 64, 200};
    if (!s->content || !s->guard) {
        free_dir(s->content);
        httpd_guard_free(s->guard);
        os_free(s);
        return nullptr;
    }
    return s;
}

void httpdServerFree(httpd_server *server)
{
    if (!server)
        return;
    // Connections must be gone before anything is released, as their threads still read the tree
    // and the settings. If some remain, nothing is freed and the server stays valid.
    if (!httpd_guard_stop_all(server->guard, 2000)) {
        LOGW("httpd", "connections still running, server %p kept\n", (void *)server);
        return;
    }
    free_dir(server->content);
    // The access list set last belongs to the server and goes with it. The log files are not
    // closed here.
    httpdAclFree(server->acl);
    for (char *name : server->kept)
        os_free(name);
    httpd_guard_free(server->guard);
    os_free(server);
}

void httpdSetBaseDir(httpd_server *server, const char *dir)
{
    if (server && dir)
        str_safecopy_trunc(server->base_dir, sizeof server->base_dir, dir);
}

void httpdSetAccessLogFile(httpd_server *server, FILE *file)
{
    if (server)
        server->access_log = file;
}

void httpdSetErrorLogFile(httpd_server *server, FILE *file)
{
    if (server)
        server->error_log = file;
}

// Each field is taken on its own, and one out of range keeps the current value; a head_max above
// HTTPD_HEAD_MAX is ignored, not lowered. Zero is a real value for drain_ms, so a caller changing
// another limit must fill it in too.
void httpdSetLimits(httpd_server *server, const httpd_limits *limits)
{
    if (!server || !limits)
        return;
    httpd_limits &l = server->limits;
    if (limits->head_timeout_ms > 0)
        l.head_timeout_ms = limits->head_timeout_ms;
    if (limits->head_max > 0 && limits->head_max <= (int32_t)HTTPD_HEAD_MAX)
        l.head_max = limits->head_max;
    if (limits->pending_max > 0)
        l.pending_max = limits->pending_max;
    if (limits->pending_per_client > 0)
        l.pending_per_client = limits->pending_per_client;
    if (limits->drain_ms >= 0)
        l.drain_ms = limits->drain_ms;
}

void httpdSetGate(httpd_server *server, httpd_gate_proc gate)
{
    if (server)
        server->gate = gate;
}

int32_t httpdKeepHeader(httpd_server *server, const char *name)
{
    if (!server || !name || !name[0])
        return -1;
    // The reference lets the copy go straight into the first free slot. A name given twice takes
    // two slots; -1 once all are taken or memory runs out.
    for (char *&slot : server->kept)
        if (!slot)
            return (slot = os_strdup(name)) ? 0 : -1;
    return -1;
}

int32_t httpdAddDefaultHeader(httpd_server *server, const char *line)
{
    if (!server || !line || strpbrk(line, "\r\n"))
        return -1;
    char *h = server->default_headers;
    size_t used = strlen(h), n = strlen(line);
    // The 3 bytes are CR, LF and the terminating zero, which the second memcpy copies along. "X-A:
    // 1" in an empty buffer takes 8 characters and leaves the zero at index 8, where the next line
    // starts.
    if (used + n + 3 > sizeof server->default_headers)
        return -1;
    memcpy(h + used, line, n);
    memcpy(h + used + n, "\r\n", 3);
    return 0;
}

// The server keeps the pointer itself, and httpdServerFree releases the list. A list set earlier
// is not released here.
void httpdSetAclList(httpd_server *server, httpd_acl *acl)
{
    if (server)
        server->acl = acl;
}

// Returns the head of the list: the new entry when acl is null, otherwise acl. On failure it
// returns null and leaves the list unchanged, so the caller should keep its old pointer until the
// result is checked. New entries go to the end because the order decides in httpdAclAllows.
httpd_acl *httpdAclAppend(httpd_server *server, httpd_acl *acl, const char *text, int32_t action)
{
    uint32_t addr = 0;
    int32_t prefix = 0;
    if (!text || !parse_ipv4(text, true, &addr, &prefix)) {
        httpd_log_error(server, nullptr, "Invalid IP address format");
        return nullptr;
    }
    if (action != HTTPD_ACL_ALLOW && action != HTTPD_ACL_DENY) {
        httpd_log_error(server, nullptr, "Invalid acl action");
        return nullptr;
    }
    auto *e = static_cast<httpd_acl *>(os_zmalloc(sizeof(httpd_acl)));
    if (!e)
        return nullptr;
    *e = {addr, prefix, action, nullptr};
    if (!acl)
        return e;
    httpd_acl *last = acl;
    while (last->next)
        last = last->next;
    last->next = e;
    return acl;
}

void httpdAclFree(httpd_acl *acl)
{
    while (acl) {
        httpd_acl *next = acl->next;
        os_free(acl);
        acl = next;
    }
}

int32_t httpdAclAllows(httpd_server *server, const char *client)
{
    uint32_t addr = 0;
    int32_t prefix = 0;
    if (!server || !client || !parse_ipv4(client, false, &addr, &prefix))
        return 0;
    for (const httpd_acl *e = server->acl; e; e = e->next) {
        // httpdAclAppend refuses such a prefix, so this concerns lists built by other means; the
        // entry is skipped and the search goes on.
        if (e->prefix > 32) {
            httpd_log_error(server, nullptr, "IP Address must be more specific than network block");
            continue;
        }
        if (acl_matches(e, addr))
            return e->action == HTTPD_ACL_ALLOW;
    }
    return 0;
}

// A null proc brings the built-in page back.
int32_t httpdSetErrorProc(httpd_server *server, int32_t code, httpd_error_proc proc)
{
    if (!server)
        return -1;
    switch (code) {
    case 304:
        server->not_modified = proc;
        return 0;
    case 403:
        server->forbidden = proc;
        return 0;
    case 404:
        server->not_found = proc;
        return 0;
    default: {
        char message[80];
        str_sprintf_s(message, sizeof message, "Invalid error code (%d) for custom callback", (int)code);
        httpd_log_error(server, nullptr, message);
        return -1;
    }
    }
}

int32_t httpdAddFileEntry(httpd_server *server, const char *dir, const char *name, int32_t index,
                          httpd_check_proc check, const char *path)
{
    httpd_content e = make_entry(HTTPD_FILE, name, index, check);
    // A null or empty path becomes the base directory followed by "/", which is no regular file,
    // so such an entry answers 404.
    e.path = const_cast<char *>(path ? path : "");
    return add_entry(server, dir, e);
}

int32_t httpdAddProcEntry(httpd_server *server, const char *dir, const char *name, int32_t index,
                          httpd_check_proc check, httpd_content_proc proc)
{
    httpd_content e = make_entry(HTTPD_PROC, name, index, check);
    e.proc = proc;
    return add_entry(server, dir, e);
}

int32_t httpdAddTextEntry(httpd_server *server, const char *dir, const char *name, int32_t index,
                          httpd_check_proc check, const char *text)
{
    httpd_content e = make_entry(HTTPD_TEXT, name, index, check);
    // Null becomes "", so send_text has a string to expand.
    e.text = const_cast<char *>(text ? text : "");
    return add_entry(server, dir, e);
}

int32_t httpdAddDirEntry(httpd_server *server, const char *dir, httpd_check_proc check, const char *path)
{
    httpd_content e = make_entry(HTTPD_DIR, "", 0, check);
    e.path = const_cast<char *>(path ? path : "");
    return add_entry(server, dir, e);
}

int32_t httpdAddWildEntry(httpd_server *server, const char *dir, httpd_check_proc check, httpd_content_proc proc)
{
    httpd_content e = make_entry(HTTPD_WILD, "", 0, check);
    e.proc = proc;
    return add_entry(server, dir, e);
}

void httpdProcessRequest(httpd_server *server, httpd_conn *conn)
{
    if (!LOG2_ASSERT("httpd", server && conn))
        return;
    conn->body_bytes = 0;
    // Before the lookup, so that a refused client learns nothing of the paths.
    if (server->gate && server->gate(server, conn) != 0) {
        httpd_log_access(server, conn);
        return;
    }
    const char *slash = strrchr(conn->path, '/');
    if (!slash) {
        char esc[LOG2_ESC_SIZE];
        LOGD("httpd", "Invalid request path '%s'\n", log2_esc(LOG2_DBG, conn->path, esc, sizeof esc));
        return;
    }
    char dir[HTTPD_TEXT_SIZE];
    // "/a/b.html" gives "/a" and "b.html". For "/b" the only slash is the first character, so one
    // byte is kept and the directory is "/".
    size_t n = slash == conn->path ? 1 : (size_t)(slash - conn->path);
    memcpy(dir, conn->path, n);
    dir[n] = 0;
    const char *name = slash + 1;
    // Without create, so that requests cannot add nodes to the tree.
    httpd_dir *node = walk_dir(server, dir, false);
    httpd_content *e = node ? find_entry(node, name) : nullptr;
    if (!e) {
        httpd_send_404(conn);
    } else {
        // Set before the check, so the completion report names the route even when the check
        // refuses. The entry lives as long as the server, so the pointer stays valid for that
        // report.
        conn->matched = e;
        if (!e->check || e->check(server) >= 0)
            run_entry(server, conn, e, name);
    }
    httpd_log_access(server, conn);
}

void httpd_send_304(httpd_conn *conn)
{
    send_error_page(conn, 304, conn->server ? conn->server->not_modified : nullptr, "304 Not Modified", "");
}

void httpd_send_403(httpd_conn *conn)
{
    send_error_page(conn, 403, conn->server ? conn->server->forbidden : nullptr, "403 Permission Denied",
                    "<HTML><HEAD><TITLE>403 Permission Denied</TITLE></HEAD>\n"
                    "<BODY><H1>Access to the request URL was denied!</H1>\n");
}

void httpd_send_404(httpd_conn *conn)
{
    char message[LOG2_ESC_SIZE + 32], esc[LOG2_ESC_SIZE];
    // The path is the client's text, so it is escaped before it goes to the log. The 32 extra
    // bytes hold the 21 characters in front of it.
    str_sprintf_s(message, sizeof message, "File does not exist: %s", log2_escape(conn->path, esc, sizeof esc));
    httpd_log_error(conn->server, conn, message);
    send_error_page(conn, 404, conn->server ? conn->server->not_found : nullptr, "404 Not Found",
                    "<HTML><HEAD><TITLE>404 Not Found</TITLE></HEAD>\n"
                    "<BODY><H1>The request URL was not found!</H1>\n"
                    "</BODY></HTML>\n");
}
