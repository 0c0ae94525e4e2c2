// Serving a TCP server's connections with an HTTP server: an accept
// procedure (the event engine's thread) that makes the connection record and
// starts one detached thread "http_cli" per connection, which reads the
// request, processes it and frees the connection.
//
// Use: sock_tcp_server_param.accept = httpdAcceptConnection, user_data = the
// httpd_server. Stop the TCP server first, then httpdServerFree (which lets
// the running requests end).
#pragma once

#include <cstdint>

#include "libpal/network/os_ipaddr.h"
#include "libpal/os/posix/os_socket.h"

struct httpd_conn;

// Accept procedure. 0, or -1 when the connection was refused or no thread
// could be started (the socket is closed then; logged at error level).
int32_t httpdAcceptConnection(os_socket sock, const os_ipaddr *peer, void *server);
// Thread body: read, process when the read gave 0, free. 0.
int32_t httpdClientThread(void *conn);
