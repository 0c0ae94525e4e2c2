/*
 * Builds each log line in a stack buffer with a local timestamp and hands it to the server's stdio
 * stream. Without a stream the functions return before formatting anything.
 */
#include "libhttpd/httpd_log.h"

#include <cstdlib>
#include <ctime>

#include "libhttpd/httpd_conn.h"
#include "liblog/log2_esc.h"
#include "libpal/string/str_safe.h"

namespace {

// Uses localtime_r with a record of its own, because connection threads may format at the same
// time.
void local_time(const char *format, char *out, size_t size)
{
    time_t now = time(nullptr);
    struct tm tm {};
    localtime_r(&now, &tm);
    // strftime returns 0 when the text does not fit and leaves the buffer undefined, so it is made
    // an empty string.
    if (!strftime(out, size, format, &tm))
        out[0] = 0;
}

}  // namespace

void httpd_log_access(httpd_server *server, httpd_conn *conn)
{
    if (!server || !server->access_log || !conn)
        return;
    char when[64];
    local_time("%d/%b/%Y:%T %Z", when, sizeof when);
    // The path is the client's text: escaped, so that it cannot forge a line.
    char line[2 * HTTPD_TEXT_SIZE + LOG2_ESC_SIZE], esc[LOG2_ESC_SIZE];
    // atoi stops at the first non-digit, so a status of "200 Output Follows\r\n" is logged as 200.
    str_sprintf_s(line, sizeof line, "%s - - [%s] %s \"%s\" %d %d\n", conn->client, when, httpdMethodName(conn),
                  log2_escape(conn->path, esc, sizeof esc), atoi(conn->status), (int)conn->body_bytes);
    fputs(line, server->access_log);
}

void httpd_log_error(httpd_server *server, httpd_conn *conn, const char *message)
{
    if (!server || !server->error_log || !message)
        return;
    char when[64];
    local_time("%a %b %d %T %Y", when, sizeof when);
    char line[2 * HTTPD_TEXT_SIZE];
    if (conn)
        str_sprintf_s(line, sizeof line, "[%s] [%s] [client %s] %s\n", when, "error", conn->client, message);
    else
        str_sprintf_s(line, sizeof line, "[%s] [%s] %s\n", when, "error", message);
    fputs(line, server->error_log);
}
