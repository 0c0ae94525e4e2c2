/*
 * Builds and sends the response. Status, content type and extra headers collect in the connection
 * until the first write, which sends the head and sets headers_sent; later writes carry body bytes
 * alone, so header changes must come before it. The text, format and template writers all end in
 * send_with_head, which also keeps the body count for the access log.
 */
#include "libhttpd/httpd_output.h"

#include <cctype>
#include <charconv>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <ctime>

#include "libhttpd/httpd_conn.h"
#include "libhttpd/httpd_var.h"
#include "libpal/memory/os_mem.h"
#include "libpal/string/str_safe.h"

namespace {

constexpr uint32_t k_name_max = 80;

// The text as one line ending in CR LF into out; a line end of the caller's
// (LF or CR LF) is replaced. False for CR or LF inside or no room.
bool make_line(const char *text, char *out, uint32_t size)
{
    if (!text)
        return false;
    // One line end is taken off before the check, so "text/html", "text/html\n" and
    // "text/html\r\n" give the same line. A CR or LF left inside would start a header line of its
    // own.
    size_t n = strlen(text);
    if (n && text[n - 1] == '\n')
        n--;
    if (n && text[n - 1] == '\r')
        n--;
    if (memchr(text, '\r', n) || memchr(text, '\n', n))
        return false;
    // Room for CR, LF and the terminator: "text/html" has 9 characters and needs a size of 12.
    if (n + 3 > size)
        return false;
    memcpy(out, text, n);
    memcpy(out + n, "\r\n", 3);
    return true;
}

// dest must hold HTTPD_TEXT_SIZE bytes, the limit the line is built under. On failure the old text
// stays.
int32_t set_line(char *dest, const char *text)
{
    char line[HTTPD_TEXT_SIZE];
    if (!make_line(text, line, sizeof line))
        return -1;
    memcpy(dest, line, strlen(line) + 1);
    return 0;
}

// Appends text to a head being built; what does not fit is cut (the head
// then ends early, as a bounded append would leave it).
struct head_text {
    char *buf;
    uint32_t size, len;

    // Keeps len at size - 1 or below, so the terminator has its place; size must be at least 1.
    // With size 8 and len 5, adding 4 characters copies 2.
    void add(const char *text, size_t n)
    {
        size_t room = size - 1 - len;
        n = n < room ? n : room;
        memcpy(buf + len, text, n);
        len += (uint32_t)n;
        buf[len] = 0;
    }
    void add(const char *text) { add(text, strlen(text)); }
    void add_number(long long v)
    {
        char digits[24];
        // to_chars writes no terminator, so the length comes from its end pointer. The longest
        // 64-bit value takes 20 characters.
        auto r = std::to_chars(digits, digits + sizeof digits, v);
        add(digits, (size_t)(r.ptr - digits));
    }
};

// The date of now: formatted again only when the second has changed.
const char *date_now()
{
    // One cache per thread needs no lock. The returned text is overwritten by a later call on the
    // same thread.
    static thread_local int64_t t_second = -1;
    static thread_local char t_text[64];
    int64_t now = (int64_t)time(nullptr);
    if (now != t_second) {
        httpdHttpDate(now, t_text, sizeof t_text);
        t_second = now;
    }
    return t_text;
}

// Built by appends: the head is on every request's path, and a formatted
// print of it cost more than its system call's share.
uint32_t build_head(httpd_conn *conn, int64_t length, int64_t modified, char *buf, uint32_t size)
{
    head_text h{buf, size, 0};
    buf[0] = 0;
    const char *date = date_now();
    h.add("HTTP/1.1 ");
    h.add(conn->status);
    h.add(conn->headers);
    h.add("Date: ");
    h.add(date);
    h.add("\r\nConnection: close\r\nContent-Type: ");
    h.add(conn->content_type);
    h.add("Cache-Control: no-store, must-revalidate\r\nExpires: 0\r\nPragma: no-cache\r\n");
    // A length of 0 means unknown or empty: no Content-Length is sent, and the close of the
    // connection marks the end of the body.
    if (length > 0) {
        char last[64];
        if (modified)
            httpdHttpDate(modified, last, sizeof last);
        h.add("Content-Length: ");
        h.add_number(length);
        h.add("\r\nLast-Modified: ");
        // Without a modification time the response counts as modified now, with the same text as
        // the Date line.
        h.add(modified ? last : date);
        h.add("\r\n");
    }
    h.add("\r\n");
    return h.len;
}

void write_body(httpd_conn *conn, const void *buf, int32_t n)
{
    if (n <= 0)
        return;
    net_write(&conn->net, buf, n);
    conn->body_bytes += n;
}

// The head (once) and the body; a small body leaves in the head's write.
void send_with_head(httpd_conn *conn, int64_t length, const void *buf, int32_t n)
{
    if (conn->headers_sent) {
        write_body(conn, buf, n);
        return;
    }
    conn->headers_sent = 1;
    char head[HTTPD_HEAD_SIZE];
    uint32_t len = build_head(conn, length, 0, head, sizeof head);
    // The body may fill the buffer to its last byte, over the head's terminator, since the write
    // goes by length.
    if (n > 0 && len + (uint32_t)n <= sizeof head) {
        memcpy(head + len, buf, (size_t)n);
        net_write(&conn->net, head, (int32_t)len + n);
        conn->body_bytes += n;
        return;
    }
    if (n > 0 && buf)
        conn->body_bytes += n;
    net_write2(&conn->net, head, (int32_t)len, buf, n);
}

bool name_char(char c)
{
    // The cast matters: isalnum is undefined for a negative char, which bytes from 0x80 up can be.
    return isalnum((unsigned char)c) || c == '_';
}

// Status and header are set first because the template write sends the head. The body goes through
// variable expansion.
void send_401(httpd_conn *conn, const char *realm, const char *body)
{
    httpdSetStatus(conn, "401 Please Authenticate");
    char line[HTTPD_TEXT_SIZE];
    str_sprintf_s(line, sizeof line, "WWW-Authenticate: Basic realm=\"%s\"", realm ? realm : "");
    httpdAppendHeader(conn, line);
    httpdWriteTemplate(conn, body);
}

}  // namespace

// Formats in UTC, as the fixed "GMT" requires: 0 gives "Thu, 01 Jan 1970 00:00:00 GMT".
void httpdHttpDate(int64_t when, char *out, uint32_t size)
{
    time_t t = (time_t)when;
    struct tm tm {};
    gmtime_r(&t, &tm);
    if (!strftime(out, size, "%a, %d %b %Y %T GMT", &tm))
        out[0] = 0;
}

int32_t httpdSetStatus(httpd_conn *conn, const char *text)
{
    return conn ? set_line(conn->status, text) : -1;
}

int32_t httpdSetMimeType(httpd_conn *conn, const char *text)
{
    return conn ? set_line(conn->content_type, text) : -1;
}

int32_t httpdAppendHeader(httpd_conn *conn, const char *line)
{
    char text[HTTPD_TEXT_SIZE];
    if (!conn || !make_line(line, text, sizeof text))
        return -1;
    // A header that does not fit is refused whole, so the collected lines stay complete.
    if (strlen(conn->headers) + strlen(text) >= HTTPD_TEXT_SIZE)
        return -1;
    str_safecat(conn->headers, HTTPD_TEXT_SIZE, text);
    return 0;
}

int32_t httpdPutCookie(httpd_conn *conn, const char *name, const char *value)
{
    if (!name || !value || strpbrk(name, "\r\n") || strpbrk(value, "\r\n"))
        return -1;
    char line[HTTPD_TEXT_SIZE];
    if (str_sprintf_s(line, sizeof line, "Set-Cookie: %s=%s; path=/;", name, value) >= (int32_t)sizeof line)
        return -1;
    return httpdAppendHeader(conn, line);
}

// For callers that send the body separately: later writes see headers_sent and add no second head.
void httpdSendHeaders(httpd_conn *conn, int64_t length, int64_t modified)
{
    if (!conn || conn->headers_sent)
        return;
    conn->headers_sent = 1;
    char head[HTTPD_HEAD_SIZE];
    uint32_t len = build_head(conn, length, modified, head, sizeof head);
    net_write(&conn->net, head, (int32_t)len);
}

// Announces n as the Content-Length if the head is still to be sent, so the first call must carry
// the whole body.
void httpdWriteLen(httpd_conn *conn, const void *buf, int32_t n)
{
    if (conn && (buf || n <= 0))
        send_with_head(conn, n, buf, n);
}

void httpdWriteText(httpd_conn *conn, const char *text)
{
    if (text)
        httpdWriteLen(conn, text, (int32_t)strlen(text));
}

// Passes length 0, so no Content-Length is announced and the body may come in several calls.
void httpdWriteRaw(httpd_conn *conn, const void *buf, int32_t n)
{
    if (conn && (buf || n <= 0))
        send_with_head(conn, 0, buf, n);
}

void httpdWriteStr(httpd_conn *conn, const char *text)
{
    if (text)
        httpdWriteRaw(conn, text, (int32_t)strlen(text));
}

void httpdWriteFormat(httpd_conn *conn, const char *format, ...)
{
    auto *buf = static_cast<char *>(os_malloc(HTTPD_FORMAT_SIZE));
    if (!buf)
        return;
    va_list args;
    va_start(args, format);
    int n = vsnprintf(buf, HTTPD_FORMAT_SIZE, format, args);
    va_end(args);
    // vsnprintf returns the length the full text would have had; a cut text is sent up to the last
    // character before the terminator.
    if (n >= 0)
        httpdWriteRaw(conn, buf, n < (int)HTTPD_FORMAT_SIZE ? n : (int)HTTPD_FORMAT_SIZE - 1);
    os_free(buf);
}

// Replaces each "$name" by the variable's value: with user set to "Bob", "Hi $user!" becomes "Hi
// Bob!". Values are not expanded again. size must be at least 1; the result is cut to fit,
// terminated, and its length returned.
int32_t httpdExpand(httpd_conn *conn, const char *text, char *out, uint32_t size)
{
    uint32_t o = 0;
    auto put = [&](const char *s, uint32_t n) {
        uint32_t room = size - 1 - o;
        n = n < room ? n : room;
        memcpy(out + o, s, n);
        o += n;
    };
    for (const char *p = text; *p && o + 1 < size;) {
        const char *name = p + 1;
        uint32_t len = 0;
        while (*p == '$' && len < k_name_max && name_char(name[len]))
            len++;
        // Ordinary characters, and a "$" with no name behind it, are copied one at a time.
        if (len == 0) {
            put(p++, 1);
            continue;
        }
        char key[k_name_max + 1];
        memcpy(key, name, len);
        key[len] = 0;
        httpd_var *v = httpdVarGet(conn, key);
        // A value goes in whole or not at all; an unknown name, or a value too long for the room
        // left, leaves the "$name" text itself.
        if (v && strlen(v->value) <= size - 1 - o)
            put(v->value, (uint32_t)strlen(v->value));
        else
            put(p, len + 1);
        p = name + len;
    }
    out[o] = 0;
    return (int32_t)o;
}

void httpdWriteTemplate(httpd_conn *conn, const char *text)
{
    if (!conn || !text)
        return;
    auto *buf = static_cast<char *>(os_malloc(HTTPD_FORMAT_SIZE));
    if (!buf)
        return;
    int32_t n = httpdExpand(conn, text, buf, HTTPD_FORMAT_SIZE);
    httpdWriteRaw(conn, buf, n);
    os_free(buf);
}

int32_t httpdRequireLogin(httpd_conn *conn, const char *realm)
{
    if (!conn)
        return 0;
    // A result of 1 says only that credentials came; comparing user and password is left to the
    // caller.
    if (conn->auth_length > 0)
        return 1;
    send_401(conn, realm, "\r\n");
    return 0;
}

void httpdDemandLogin(httpd_conn *conn, const char *realm)
{
    if (conn)
        send_401(conn, realm, "\r\n");
}

// A null body sends nothing, not even the head. If the head has already gone out, the new status
// has no effect and only the body is written.
void httpdReply(httpd_conn *conn, const char *status, const char *body)
{
    httpdSetStatus(conn, status);
    httpdWriteText(conn, body);
}
