// The records of the embedded HTTP server and the limits that size them:
// the server with its content tree, access list and limits, a connection
// with its parsed request and response state, request variables. Who may
// change which field is said where the records are used: the server in
// httpd_server.h, a connection in httpd_conn.h, the guard in httpd_guard.h.
#pragma once

#include <cstdint>
#include <cstdio>

#include "libnet/net_ctx.h"

struct httpd_server;
struct httpd_conn;
struct httpd_guard;  // admission counts and live connections (httpd_guard.h)
struct httpd_pool;   // the "http_cli" threads (httpd_serve.h)

constexpr uint32_t HTTPD_TEXT_SIZE = 1024;     // path, query, host, header texts: 1023 characters
constexpr uint32_t HTTPD_CLIENT_SIZE = 80;     // client address text: 79 characters
constexpr uint32_t HTTPD_CRED_SIZE = 128;      // user, password: 127 characters
constexpr uint32_t HTTPD_INPUT_SIZE = 4096;    // read buffer of a connection
constexpr uint32_t HTTPD_HEAD_MAX = 16384;     // bytes of a request head at most
constexpr uint32_t HTTPD_HEAD_SIZE = 4096;     // buffer of a response head
constexpr uint32_t HTTPD_FORMAT_SIZE = 65536;  // formatted and expanded bodies
constexpr int32_t HTTPD_CONN_TIMEOUT_MS = 2000;

// Content kinds.
constexpr int32_t HTTPD_FILE = 1;
constexpr int32_t HTTPD_PROC = 2;
constexpr int32_t HTTPD_TEXT = 4;
constexpr int32_t HTTPD_DIR = 5;
constexpr int32_t HTTPD_WILD = 6;

// Access list actions.
constexpr int32_t HTTPD_ACL_ALLOW = 1;
constexpr int32_t HTTPD_ACL_DENY = 2;

// Request methods.
constexpr int32_t HTTPD_GET = 1;
constexpr int32_t HTTPD_POST = 2;

// Writes the reply with the output operations; the result is ignored.
typedef void (*httpd_content_proc)(httpd_server *server, httpd_conn *conn);
// Negative: the content is skipped (no reply body; the access log line is still written).
typedef int32_t (*httpd_check_proc)(httpd_server *server);
// Custom reply for 304, 403 or 404.
typedef void (*httpd_error_proc)(httpd_server *server, httpd_conn *conn, int32_t code);

// One value of a variable; values of one name hang on next_value.
struct httpd_var {
    char *name;
    char *value;
    httpd_var *next_value;
    httpd_var *next;  // the next variable (another name)
};

struct httpd_acl {
    uint32_t addr;    // IPv4 network address, host order
    int32_t prefix;   // 0..32
    int32_t action;   // HTTPD_ACL_ALLOW or HTTPD_ACL_DENY
    httpd_acl *next;
};

struct httpd_content {
    char *name;
    int32_t kind;             // HTTPD_FILE ... HTTPD_WILD
    int32_t index;            // nonzero: also answers the directory's empty name
    httpd_content_proc proc;  // kinds 2 and 6
    char *text;               // kind 4
    char *path;               // kinds 1 and 5, joined to the base directory when relative
    httpd_check_proc check;   // or null
    httpd_content *next;
    char *route;              // the path registered: directory, "/", name ("*" for kinds 5 and 6)
};

struct httpd_dir {
    char *name;
    httpd_dir *children;
    httpd_dir *next;           // sibling
    httpd_content *entries;    // most recently registered first
};

// Limits of a request head and of the threads that wait for the next one.
// Defaults as httpdServerNew sets them.
struct httpd_limits {
    int32_t head_timeout_ms;     // whole head, from the first read on: 10000, then 408
    int32_t head_max;            // bytes of the head: 16384 (and at most that), then 431
    int32_t pending_max;         // heads being read at once: 1024, then 503
    int32_t pending_per_client;  // of those from one client address: 64, then 503
    int32_t drain_ms;            // reading what the client still sends before the close: 200
    int32_t idle_ms;             // a thread that has answered waits for the next connection: 2000
    int32_t idle_max;            // threads waiting at once at most: 256 (the others end)
};

constexpr uint32_t HTTPD_KEPT_MAX = 8;            // request headers kept by name
constexpr uint32_t HTTPD_DEFAULT_HEADERS_SIZE = 512;

// Runs before the path is looked up: 0 lets the request through, non-zero
// means the gate answered it (the access log line is still written).
typedef int32_t (*httpd_gate_proc)(httpd_server *server, httpd_conn *conn);

// What the completion hook learns of one request (httpd_serve.h).
struct httpd_done {
    int32_t status;      // the status number sent, 0 when no reply head went out
    const char *route;   // the registered path of the entry that answered, null when none did
    double seconds;      // from the accept to the end of the reply
};

// Runs on the connection's thread once the reply is out, before the
// connection is freed; it must not write to the connection.
typedef void (*httpd_done_proc)(httpd_server *server, httpd_conn *conn, const httpd_done *done);

struct httpd_server {
    int64_t start_time;                 // seconds since the epoch
    int32_t last_error;                 // 2 after an access-list refusal, -3 after a failed allocation
    char base_dir[HTTPD_TEXT_SIZE];     // joined to relative file paths with "%s/%s"
    httpd_dir *content;                 // root node, empty name
    httpd_acl *acl;                     // owned once set; released by httpdServerFree
    FILE *access_log;                   // or null; not owned
    FILE *error_log;                    // or null; not owned
    httpd_error_proc not_modified;      // 304
    httpd_error_proc forbidden;         // 403
    httpd_error_proc not_found;         // 404
    httpd_limits limits;
    httpd_guard *guard;
    httpd_pool *pool;
    httpd_done_proc done;               // or null
    httpd_gate_proc gate;               // or null
    char *kept[HTTPD_KEPT_MAX];         // names of request headers kept for the procedures
    char default_headers[HTTPD_DEFAULT_HEADERS_SIZE];  // lines every reply carries, each ending in CR LF
};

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
    int64_t accepted_ns;                  // steady clock at the accept (0: not accepted by httpd_serve)
    int64_t head_deadline;                // os_mono_ms at which the head is late
    int32_t head_bytes;
    int32_t admitted;                     // holds an admission slot
    int32_t evicted;                      // its slot was given to a newer head: answer 408
    httpd_conn *pending_prev, *pending_next;  // heads being read, the longest waiting first
    httpd_conn *live_prev, *live_next;    // the server's live connections
};
