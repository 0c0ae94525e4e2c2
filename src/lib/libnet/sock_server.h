// Listening servers: one descriptor describes a server that may listen on up
// to 32 local addresses at once; each listening socket is registered in the
// socket event engine, which accepts connections and hands them to the
// server's accept procedure (or starts its work procedure). Also the plain
// listening socket sock_server2, registered nowhere.
//
// Ports 0 to 65535 are accepted (0: the system picks one); any other value is
// refused. sock_server_init_imp and sock_server_exit run on the caller's
// thread (start-up and shutdown) while the engine thread may wait on its
// poller. Messages use the tag "net".
#pragma once

#include <cstdint>

#include "libnet/sock_env.h"

// TCP server descriptor, filled by the caller.
struct sock_tcp_server_param {
    const char *name;          // log lines and work-thread names
    // Address reuse is always on (a restart rebinds at once). Port reuse is
    // never switched on: it would let another process of the same user bind
    // the port and take a share of the connections. Kept for callers.
    int32_t reuse;
    int32_t recv_buff_size;    // bytes, 0 keeps the system default
    int32_t send_buff_size;    // bytes, 0 keeps the system default
    int32_t backlog;           // listen queue length
    sock_accept_proc accept;   // called on the engine thread per connection, or null
    sock_work_proc work_proc;  // per-connection thread when accept is null
    uint16_t bound_port;       // output: the port chosen when 0 was asked
    void *user_data;           // handed to the procedures
    // Seconds a connection may stay silent before it is accepted anyway; 0:
    // accepted at once. Nonzero: the accept procedure sees a connection once
    // its first bytes came, so a thread never waits for a request not yet sent.
    int32_t defer_accept_s;
};

// UDP server descriptor.
struct sock_udp_server_param {
    const char *name;
    sock_event_proc proc;      // proc(sock, 0, user_data) when datagrams wait
    uint16_t bound_port;       // output, as for TCP
    void *user_data;
};

// Addresses: a list read by os_ipaddr_list_next (entries split at ",", ";"
// and blanks, IPv6 literals optionally in brackets; at most 32 entries of up
// to 511 characters); a host name listens on each address it resolves to; an
// entry that fails is logged and skipped. After the first bind to port 0 the chosen port is used for the
// remaining tokens. No list or an empty one listens on 0.0.0.0 (required) and
// :: (optional, possibly on another port when 0 was asked; the descriptor
// keeps the IPv4 port). A server that bound no socket at all is released and
// null is returned, so that a caller never runs a server reachable nowhere.
sock_server *sock_tcp_server_init(const char *addresses, int32_t port, sock_tcp_server_param *param);
sock_server *sock_udp_server_init(const char *addresses, int32_t port, sock_udp_server_param *param);
// type SOCKET_TYPE_TCP with a sock_tcp_server_param, SOCKET_TYPE_UDP with a
// sock_udp_server_param.
sock_server *sock_server_init_imp(const char *addresses, int32_t port, uint32_t type, void *param);
// Removes each listening socket from the engine, closes it and frees the
// server; connections already handed out are not touched. Null is ignored.
int32_t sock_server_exit(sock_server *server);
// The local addresses the server listens on, as "127.0.0.1:12581 [::1]:12581"
// (one blank between them) into out; "" for a null server. Returns out.
char *sock_server_addr_text(const sock_server *server, char *out, uint32_t size);

// One bound socket (listening for TCP) for the address text (IPv4 first,
// then IPv6) and port, or 0 (logged). param as for sock_server_init_imp.
os_socket sock_bind(const char *address, int32_t port, uint32_t type, void *param);
os_socket sock_tcp_bind(const char *address, int32_t port, sock_tcp_server_param *param);
os_socket sock_udp_bind(const char *address, int32_t port, sock_udp_server_param *param);

// A plain IPv4 TCP listening socket, put into no poller. buffer_size nonzero
// sets both buffers. When port is 0 and bound_port is given, the chosen port
// is written to it. The handle or 0 (logged).
os_socket sock_server2(const char *address, int32_t port, uint16_t *bound_port, int32_t reuse,
                       int32_t buffer_size, int32_t backlog);
