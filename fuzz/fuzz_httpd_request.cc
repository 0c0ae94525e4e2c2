// Request heads from arbitrary bytes over a memory stream, read and
// dispatched by one HTTP server. Whatever comes in, a cleaned path holds no
// "//", "/./" or "/../", every text field stays terminated within its size,
// and a reply (when there is one) starts with a status line and has a head of
// CR LF lines only.
#include <cstdint>
#include <cstring>
#include <string>

#include "libhttpd/httpd_conn.h"
#include "libhttpd/httpd_output.h"
#include "libhttpd/httpd_server.h"
#include "liblog/log2.h"

namespace {

void echo(httpd_server *, httpd_conn *conn)
{
    httpdWriteTemplate(conn, "$a $b $c");
}

httpd_server *server()
{
    static httpd_server *srv = [] {
        log2_set_level(nullptr, LOG2_WARN);
        httpd_server *s = httpdServerNew();
        httpdAddProcEntry(s, "/", "", 1, nullptr, echo);
        httpdAddTextEntry(s, "/t", "x", 0, nullptr, "<$title>");
        httpdAddWildEntry(s, "/w", nullptr, echo);
        return s;
    }();
    return srv;
}

void check_text(const char *text, size_t size)
{
    if (!memchr(text, 0, size))
        __builtin_trap();
}

void check_reply(const std::string &out)
{
    if (out.empty())
        return;
    if (out.compare(0, 9, "HTTP/1.1 ") != 0)
        __builtin_trap();
    size_t end = out.find("\r\n\r\n");
    if (end == std::string::npos)
        __builtin_trap();
    for (size_t p = out.find('\n'); p < end; p = out.find('\n', p + 1))
        if (out[p - 1] != '\r')
            __builtin_trap();
}

std::string read_all(httpd_conn *conn)
{
    std::string out;
    char buf[4096];
    for (int32_t n; (n = net_read(&conn->net, buf, sizeof buf)) > 0;)
        out.append(buf, (size_t)n);
    return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    httpd_server *srv = server();
    httpd_conn *conn = httpdConnNew(srv, 0, "127.0.0.1");
    if (!conn || net_open(&conn->net, "net://mem", HTTPD_CONN_TIMEOUT_MS) != 0)
        return 0;
    net_write(&conn->net, data, (int32_t)size);
    if (httpdReadRequest(srv, conn) == 0) {
        const char *p = conn->path;
        if (strstr(p, "//") || strstr(p, "/./") || strstr(p, "/../"))
            __builtin_trap();
        // What the reader left unread goes first, so the stream then holds the reply alone.
        read_all(conn);
        httpdProcessRequest(srv, conn);
        check_reply(read_all(conn));
    }
    for (const char *t : {conn->path, conn->query, conn->host, conn->headers, conn->status, conn->content_type})
        check_text(t, HTTPD_TEXT_SIZE);
    check_text(conn->user, HTTPD_CRED_SIZE);
    check_text(conn->password, HTTPD_CRED_SIZE);
    httpdConnFree(conn);
    return 0;
}
