// Per-connection context families: a TCP server hands each accepted socket
// to the family, which makes a context for it (a net_ctx header, the
// connection's thread, then the application's own state) and runs the
// family's thread procedure on a thread of its own.
//
// Threads: sock_tcp_ctx_open runs on the event engine's thread,
// sock_tcp_ctx_close on each connection's thread as its last step, and
// sock_tcp_ctx_exit on the stopping thread (possibly a connection's own
// thread, which it then never waits for). Exactly one party releases a
// connection's thread: the exit waits for it, or the thread detaches itself
// when it ends on its own; the family's lock decides which. Messages use the
// tag "net".
#pragma once

#include <cstdint>

#include "libnet/net_ctx.h"
#include "libpal/os/posix/os_socket.h"

struct os_thread;
struct sock_ctx;  // the family

// Family parameters, in this order.
struct sock_tcp_ctx_param {
    const char *name;              // up to 255 characters; every connection thread's name
    uint32_t item_size;            // bytes per connection, at least sizeof(sock_tcp_ctx)
    void (*close)(void *item);     // called as the connection ends, or null
    int32_t (*thread)(void *item); // the connection's thread body
};

// The header of every per-connection item; the application's state follows
// it within item_size bytes (zero-filled at open).
struct sock_tcp_ctx {
    net_ctx net;         // type NET_TYPE_TCP_SERVER, handle the accepted socket
    os_thread *thread;   // the connection's thread, owned by the family
    sock_ctx *family;    // the family the item belongs to
    int32_t state;       // the family's own: whether the exit or the thread releases it
};

// A new family, or null (logged at crit level).
sock_ctx *sock_tcp_ctx_init(const sock_tcp_ctx_param *param);
// A context for sock running the family's thread procedure, or null: the
// caller still owns and closes the socket then. Null also once the family's
// exit has begun.
sock_tcp_ctx *sock_tcp_ctx_open(sock_ctx *family, os_socket sock);
// The connection's last step, on its own thread: the close procedure, the
// socket closed, the item given back. The item must not be used afterwards.
void sock_tcp_ctx_close(sock_ctx *family, sock_tcp_ctx *item);
// Live connections now.
uint32_t sock_tcp_ctx_count(sock_ctx *family);
// Asks every live connection to stop (their next socket wait fails) and waits
// for their threads, 1000 ms at most and never past the stop deadline
// (os_stop_deadline), then releases the family. A connection still running
// then keeps its item and the family is left to the ending process (recorded
// with the stop deadline). 0, or
// -1 when a connection was left. Null is ignored.
int32_t sock_tcp_ctx_exit(sock_ctx *family);
