// One HTTP connection: the accepted socket's stream context, the parsed
// request and the response state. A connection is owned by one thread from
// httpdConnNew to httpdConnFree; one request is answered per connection.
//
// Reading stops as soon as the head (request line and header lines up to the
// empty line) is complete; a body is never read. While a head is incomplete
// the connection holds one of the server's admission slots: at most
// pending_max at once and pending_per_client per client address. A client
// beyond its own cap is answered 503; when all slots are taken, the head that
// has waited longest is answered 408 and gives its slot to the new one, so
// that a client that sends its head at once is always read. A head that takes longer than
// head_timeout_ms is answered 408, one larger than head_max 431, a target
// longer than 1023 characters 414, an unknown method 501.
// Messages use the tag "httpd".
#pragma once

#include <cstdint>

#include "libhttpd/httpd_server.h"
#include "libpal/os/posix/os_socket.h"

constexpr int32_t HTTPD_GET = 1;
constexpr int32_t HTTPD_POST = 2;
constexpr uint32_t HTTPD_HEAD_MAX = 16384;

struct httpd_conn {
    net_ctx net;                          // accepted socket, time-out 2000 ms
    char client[HTTPD_CLIENT_SIZE];       // peer address without port
    uint8_t input[HTTPD_INPUT_SIZE];
    int32_t input_fill;
    int32_t input_pos;
    int32_t method;                       // HTTPD_GET, HTTPD_POST, 0 none
    int32_t version;                      // 1 "HTTP/1.0", 2 otherwise
    int32_t auth_length;                  // decoded Basic credentials, 0 when none came
    int32_t gzip;                         // 1 when the client accepts gzip
    char path[HTTPD_TEXT_SIZE];           // cleaned
    char query[HTTPD_TEXT_SIZE];
    char host[HTTPD_TEXT_SIZE];
    char modified_since[HTTPD_TEXT_SIZE]; // compared with HTTP dates for 304; left empty by the reader
    char user[HTTPD_CRED_SIZE];
    char password[HTTPD_CRED_SIZE];
    int64_t body_bytes;                   // written so far (access log)
    int32_t headers_sent;
    char headers[HTTPD_TEXT_SIZE];        // header lines, each ending in CR LF
    char status[HTTPD_TEXT_SIZE];         // "200 Output Follows\r\n"
    char content_type[HTTPD_TEXT_SIZE];   // "text/html\r\n"
    httpd_var *vars;
    httpd_content *matched;
    char *kept[HTTPD_KEPT_MAX];           // values of the server's kept headers, by its index
    // State of the library's own.
    httpd_server *server;
    int64_t head_deadline;                // os_mono_ms at which the head is late
    int32_t head_bytes;
    int32_t admitted;                     // holds an admission slot
    int32_t evicted;                      // its slot was given to a newer head: answer 408
    httpd_conn *pending_prev, *pending_next;  // heads being read, the longest waiting first
    httpd_conn *live_prev, *live_next;    // the server's live connections
};

// New connection for an accepted socket and the client's address text.
// Checks the access list: a refused client gets the 403 reply, the server's
// last error becomes 2 and null is returned; null also when out of memory
// (last error -3). After null the socket is still the caller's to close.
httpd_conn *httpdConnNew(httpd_server *server, os_socket sock, const char *client);
// Releases the variables; on a socket, shuts the sending side down and reads
// what the client still sends for drain_ms at most (so that the reply is not
// lost to a reset), then closes; frees the record. Null is ignored.
void httpdConnFree(httpd_conn *conn);

// Reads and parses one request head. 0 when the request is to be processed;
// -1 when it was answered here (408, 414, 431, 501, 503) or nothing came.
int32_t httpdReadRequest(httpd_server *server, httpd_conn *conn);
const char *httpdMethodName(httpd_conn *conn);  // "GET", "POST" or "INVALID"
// The first value of a request header the server keeps (httpdKeepHeader),
// blanks around it removed; null when the request had none or it is not kept.
const char *httpdHeaderGet(httpd_conn *conn, const char *name);

// Path cleaning in place: "//" runs become "/", "/./" becomes "/", "/../"
// removes the segment before it (never above the first "/"); a trailing
// "/." or "/.." counts as if a "/" followed.
void httpd_clean_path(char *path);

// The server's admission counts and live connections.
httpd_guard *httpd_guard_new();
void httpd_guard_free(httpd_guard *guard);
// Asks every live connection to stop and waits until none is left, wait_ms
// at most. True when none is left.
bool httpd_guard_stop_all(httpd_guard *guard, int32_t wait_ms);
// Connections alive now / heads being read now, for reports and tests.
int32_t httpd_live_count(httpd_server *server);
int32_t httpd_pending_count(httpd_server *server);
