// The response of a connection: status, content type and header lines, the
// head written once, and the body operations. Every status and header line
// goes out ending in CR LF; a status, content type, header line or cookie
// holding a CR or LF anywhere but at its end is refused, so that no caller
// text can start a header of its own. Stream write failures are ignored: the
// connection simply ends. Called by the connection's own thread only.
#pragma once

#include <cstdint>

#include "libhttpd/httpd_types.h"

// Replace the status ("404 Not Found") or content type ("text/plain"); a line
// end of the caller's is optional. 0, or -1 (kept) for CR or LF inside or a
// text that does not fit.
int32_t httpdSetStatus(httpd_conn *conn, const char *text);
int32_t httpdSetMimeType(httpd_conn *conn, const char *text);
// Appends one header line while the header text fits (1023 characters). 0, or
// -1 when refused or when it does not fit.
int32_t httpdAppendHeader(httpd_conn *conn, const char *line);
// Appends "Set-Cookie: name=value; path=/;". 0 or -1 as httpdAppendHeader.
int32_t httpdPutCookie(httpd_conn *conn, const char *name, const char *value);

// Writes the head once: status line, header text, Date, Connection: close,
// Content-Type, the no-cache lines, and when length > 0 Content-Length and
// Last-Modified (modified, seconds since the epoch; 0 for now).
void httpdSendHeaders(httpd_conn *conn, int64_t length, int64_t modified);
// The head with Content-Length n when not yet sent, then the bytes.
void httpdWriteLen(httpd_conn *conn, const void *buf, int32_t n);
void httpdWriteText(httpd_conn *conn, const char *text);
// The head without Content-Length when not yet sent, then the bytes.
void httpdWriteRaw(httpd_conn *conn, const void *buf, int32_t n);
void httpdWriteStr(httpd_conn *conn, const char *text);
void httpdWriteFormat(httpd_conn *conn, const char *format, ...) __attribute__((format(printf, 2, 3)));
// Text with "$name" replaced by the variable's first value (see httpdExpand).
void httpdWriteTemplate(httpd_conn *conn, const char *text);

// 1 when the request carried Basic credentials; otherwise the 401 reply with
// the realm and 0.
int32_t httpdRequireLogin(httpd_conn *conn, const char *realm);
// The 401 reply unconditionally.
void httpdDemandLogin(httpd_conn *conn, const char *realm);

// Expands text into out (size bytes, at most 65535 characters kept): '$' and a
// name of letters, digits and '_' (at most 80) becomes the variable's first
// value when there is one and it fits; otherwise the '$' and the name stay.
// The length written.
int32_t httpdExpand(httpd_conn *conn, const char *text, char *out, uint32_t size);
// Formats a time (seconds since the epoch) as an HTTP date into out.
void httpdHttpDate(int64_t when, char *out, uint32_t size);
// A reply of the library: status, head without length, body text.
void httpdReply(httpd_conn *conn, const char *status, const char *body);
