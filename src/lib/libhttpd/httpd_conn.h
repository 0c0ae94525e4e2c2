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

#include "libhttpd/httpd_types.h"
#include "libpal/os/posix/os_socket.h"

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
void httpdCleanPath(char *path);

