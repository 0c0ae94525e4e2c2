// Embedded HTTP server: a content tree of named entries (files, procedures,
// static texts, served directories, wildcards) and the dispatch of one parsed
// request to the entry its path names. The library owns no listening socket:
// a TCP server's accept procedure makes one connection record per accepted
// socket (httpd_conn.h) and one thread reads, processes and frees it
// (httpd_serve.h does exactly that). The records are in httpd_types.h.
//
// Threads: the server record, its content tree and access list are changed
// only before the first connection and after the last; connection threads
// only read them. The admission counts and the list of live connections are
// the server's guard (httpd_guard.h), under its own lock. The access and error log files
// are shared by all connection threads; each line is written with one stdio
// call, so lines do not interleave. Messages use the tag "httpd".
#pragma once

#include <cstdint>
#include <cstdio>

#include "libhttpd/httpd_types.h"

// --- server and content -------------------------------------------------------------

// Zero-filled server with the root node, the start time and default limits;
// null when out of memory.
httpd_server *httpdServerNew();
// Stops serving as httpdServeStop with no grace does (nothing to wait for
// after a stop of its own), then releases the content tree, the access list,
// the guard, the pool and the server. A connection or thread still running
// then keeps the server alive for good (logged). Null is ignored.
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
void httpdSend304(httpd_conn *conn);
void httpdSend403(httpd_conn *conn);
void httpdSend404(httpd_conn *conn);
