// Embedded HTTP server: a content tree of named entries (files, procedures,
// static texts, served directories, wildcards) and the dispatch of one parsed
// request to the entry its path names. The library owns no listening socket:
// a TCP server's accept procedure makes one connection record per accepted
// socket (httpd_conn.h) and one short-lived thread reads, processes and frees
// it (httpd_serve.h does exactly that).
//
// Threads: the server record, its content tree and access list are changed
// only before the first connection and after the last; connection threads
// only read them. The admission counts and the list of live connections are
// the server's own state under its own lock. The access and error log files
// are shared by all connection threads; each line is written with one stdio
// call, so lines do not interleave. Messages use the tag "httpd".
#pragma once

#include <cstdint>
#include <cstdio>

#include "libnet/net_ctx.h"

struct httpd_server;
struct httpd_conn;
struct httpd_guard;  // admission counts and live connections (httpd_conn.cc)

constexpr uint32_t HTTPD_TEXT_SIZE = 1024;     // path, query, host, header texts: 1023 characters
constexpr uint32_t HTTPD_CLIENT_SIZE = 80;     // client address text: 79 characters
constexpr uint32_t HTTPD_CRED_SIZE = 128;      // user, password: 127 characters
constexpr uint32_t HTTPD_INPUT_SIZE = 4096;    // read buffer of a connection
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
};

struct httpd_dir {
    char *name;
    httpd_dir *children;
    httpd_dir *next;           // sibling
    httpd_content *entries;    // most recently registered first
};

// Limits of a request head. Defaults as httpdServerNew sets them.
struct httpd_limits {
    int32_t head_timeout_ms;     // whole head, from the first read on: 10000, then 408
    int32_t head_max;            // bytes of the head: 16384 (and at most that), then 431
    int32_t pending_max;         // heads being read at once: 1024, then 503
    int32_t pending_per_client;  // of those from one client address: 64, then 503
    int32_t drain_ms;            // reading what the client still sends before the close: 200
};

constexpr uint32_t HTTPD_KEPT_MAX = 8;            // request headers kept by name
constexpr uint32_t HTTPD_DEFAULT_HEADERS_SIZE = 512;

// Runs before the path is looked up: 0 lets the request through, non-zero
// means the gate answered it (the access log line is still written).
typedef int32_t (*httpd_gate_proc)(httpd_server *server, httpd_conn *conn);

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
    httpd_gate_proc gate;               // or null
    char *kept[HTTPD_KEPT_MAX];         // names of request headers kept for the procedures
    char default_headers[HTTPD_DEFAULT_HEADERS_SIZE];  // lines every reply carries, each ending in CR LF
};

// --- server and content -------------------------------------------------------------

// Zero-filled server with the root node, the start time and default limits;
// null when out of memory.
httpd_server *httpdServerNew();
// Asks live connections to stop, waits for them (2000 ms at most), then
// releases the content tree, the access list and the server. A connection
// still running then keeps the server alive for good (logged). Null is ignored.
void httpdServerFree(httpd_server *server);
void httpdSetBaseDir(httpd_server *server, const char *dir);
void httpdSetAccessLogFile(httpd_server *server, FILE *file);
void httpdSetErrorLogFile(httpd_server *server, FILE *file);
// Limits for requests read from now on; out-of-range fields keep their value.
void httpdSetLimits(httpd_server *server, const httpd_limits *limits);

// Before the first connection: the gate every request passes before its
// path is looked up (null: none); a request header to keep (its first
// value, httpdHeaderGet), at most HTTPD_KEPT_MAX names, 0 or -1; a header
// line every reply carries, the library's own replies included (0, or -1
// when it holds CR or LF or does not fit).
void httpdSetGate(httpd_server *server, httpd_gate_proc gate);
int32_t httpdKeepHeader(httpd_server *server, const char *name);
int32_t httpdAddDefaultHeader(httpd_server *server, const char *line);

// Access list: the list set is used by new connections and owned by the server.
void httpdSetAclList(httpd_server *server, httpd_acl *acl);
// Parses "a.b.c.d" or "a.b.c.d/len" and appends an entry to acl; the list
// head, or null for a bad text ("Invalid IP address format") or action
// ("Invalid acl action"), both to the error log; acl is kept then.
httpd_acl *httpdAclAppend(httpd_server *server, httpd_acl *acl, const char *text, int32_t action);
void httpdAclFree(httpd_acl *acl);
// 1 when the client address may connect. A refusal sends nothing.
int32_t httpdAclAllows(httpd_server *server, const char *client);

// 0, or -1 for a code other than 304, 403, 404 (logged to the error log).
int32_t httpdSetErrorProc(httpd_server *server, int32_t code, httpd_error_proc proc);

// Entries go to the front of the directory dir (created as needed; components
// split at "/"). 0, or -1 when out of memory.
int32_t httpdAddFileEntry(httpd_server *server, const char *dir, const char *name, int32_t index,
                          httpd_check_proc check, const char *path);
int32_t httpdAddProcEntry(httpd_server *server, const char *dir, const char *name, int32_t index,
                          httpd_check_proc check, httpd_content_proc proc);
int32_t httpdAddTextEntry(httpd_server *server, const char *dir, const char *name, int32_t index,
                          httpd_check_proc check, const char *text);
int32_t httpdAddDirEntry(httpd_server *server, const char *dir, httpd_check_proc check, const char *path);
int32_t httpdAddWildEntry(httpd_server *server, const char *dir, httpd_check_proc check, httpd_content_proc proc);

// Dispatches a request read by httpdReadRequest and writes the access log line.
void httpdProcessRequest(httpd_server *server, httpd_conn *conn);

// The standard replies, or the custom procedure set for the code.
void httpd_send_304(httpd_conn *conn);
void httpd_send_403(httpd_conn *conn);
void httpd_send_404(httpd_conn *conn);
