// Serving a TCP server's connections with an HTTP server: an accept
// procedure (the event engine's thread) that makes the connection record and
// hands it to one of the server's "http_cli" threads, which reads the
// request, processes it, reports it to the completion hook and frees the
// connection.
//
// Threads: every request in flight has a thread of its own; a thread that
// has answered waits for the next connection idle_ms at most, and at most
// idle_max threads wait at once (the server's limits; by default
// HTTPD_POOL_IDLE_MS and HTTPD_POOL_IDLE_MAX), so a burst leaves no threads
// behind once it is over. The pool has its own lock; the accept
// procedure and httpdServeStop may run on any two threads.
//
// Use: sock_tcp_server_param.accept = httpdAcceptConnection, user_data = the
// httpd_server. Stop the TCP server first, then httpdServeStop (the running
// requests get their grace period) and httpdServerFree.
#pragma once

#include <cstdint>

#include "libhttpd/httpd_types.h"
#include "libpal/network/os_ipaddr.h"
#include "libpal/os/posix/os_socket.h"

constexpr int32_t HTTPD_POOL_IDLE_MS = 2000;
constexpr int32_t HTTPD_POOL_IDLE_MAX = 256;
// How long a stop waits for requests asked to end (their reads and writes
// fail at their next wait).
constexpr int32_t HTTPD_STOP_WAIT_MS = 2000;

// The server's pool of threads: none running, none idle; null when out of
// memory. Made and released by httpdServerNew and httpdServerFree.
httpd_pool *httpdPoolNew();
void httpdPoolFree(httpd_pool *pool);

// Accept procedure. 0, or -1 when the connection was refused, the server is
// stopping or no thread could be started (the socket is closed then; the
// last two logged at error level).
int32_t httpdAcceptConnection(os_socket sock, const os_ipaddr *peer, void *server);
// Serves one connection on the calling thread: reads the request, processes
// it when the read gave 0, calls the completion hook, frees the connection.
void httpdServeConn(httpd_conn *conn);

// The completion hook (null: none); set before the first connection.
void httpdSetDoneProc(httpd_server *server, httpd_done_proc proc);

// Ends serving: no connection is handed to a thread any more and idle threads
// end; requests in flight get grace_ms to end on their own, then are asked to
// stop and waited for HTTPD_STOP_WAIT_MS more. True when no request and no
// thread is left. A second call finds nothing and returns at once.
bool httpdServeStop(httpd_server *server, int32_t grace_ms);

// Threads of the pool now, and of those the ones waiting for a connection
// (idle may be null), for reports and tests.
int32_t httpdPoolThreads(httpd_server *server, int32_t *idle);
