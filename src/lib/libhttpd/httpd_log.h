// The HTTP server's access and error logs: one formatted line per event,
// written with one stdio call to the file the server was given (none: nothing
// is written). Any connection thread may call these.
#pragma once

#include <cstdint>

struct httpd_server;
struct httpd_conn;

// "%s - - [%s] %s \"%s\" %d %d\n": client, local time, method, path, the
// status number and the body bytes.
void httpdLogAccess(httpd_server *server, httpd_conn *conn);
// "[%s] [error] [client %s] %s\n", or "[%s] [error] %s\n" without a connection.
void httpdLogError(httpd_server *server, httpd_conn *conn, const char *message);
