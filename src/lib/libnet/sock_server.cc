/*
 * Binds TCP and UDP sockets and groups them into server objects that the event engine serves.
 * sock_server_init_imp fills the object, then walks the address list or the two wildcard
 * addresses; add_socket binds each one and registers it with the engine's poller, the server being
 * the watch value. A port chosen by the system travels back through bound_port in the caller's
 * parameters. The engine must be initialised before a server is created, and sock_server_exit
 * takes the listeners out of it before the object is freed. The plain bind functions and
 * sock_server2 leave registration to their caller.
 */
#include "libnet/sock_server.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>

#include <cstdio>
#include <cstring>
#include <new>

#include "liblog/log2.h"
#include "libpal/os/posix/os_sockaddr.h"
#include "libpal/string/str_safe.h"

namespace {

constexpr uint32_t k_token_size = 512;

// Port 0 is valid and lets the system choose; -1 and 65536 fail the assertion.
bool port_ok(int32_t port)
{
    return LOG2_ASSERT("net", port >= 0 && port <= 0xffff);
}

// Options every listening TCP socket gets; refusals only warn.
void set_tcp_options(os_socket sock, int32_t recv_size, int32_t send_size)
{
    if (!os_socket_ctrl(sock, OS_SOCKET_CTRL_SET_TCP_NODELAY, 1))
        LOG2_AT(LOG2_WARN, "net", "OS_SOCKET_CTRL_SET_TCP_NODELAY error\n");
    // 0 keeps the system's default. The sizes go on the listener before it listens, because
    // accepted connections inherit them.
    if (recv_size && !os_socket_ctrl(sock, OS_SOCKET_CTRL_SET_RECV_BUFF_SIZE, (uintptr_t)recv_size))
        LOG2_AT(LOG2_WARN, "net", "OS_SOCKET_CTRL_SET_RECV_BUFF_SIZE %d error\n", (int)recv_size);
    if (send_size && !os_socket_ctrl(sock, OS_SOCKET_CTRL_SET_SEND_BUFF_SIZE, (uintptr_t)send_size))
        LOG2_AT(LOG2_WARN, "net", "OS_SOCKET_CTRL_SET_SEND_BUFF_SIZE %d error\n", (int)send_size);
}

// Parse, create, bind and read back the chosen port: the part TCP and UDP
// share. The socket or 0.
os_socket bind_common(const char *name, const char *address, int32_t port, uint16_t type,
                      uint16_t *bound_port, bool tcp_opts, int32_t rcv, int32_t snd)
{
    if (!port_ok(port))
        return 0;
    os_ipaddr addr;
    os_ipaddr_clear(&addr);
    // With no family given, the text itself decides between IPv4 and IPv6. Host names fail here,
    // so they must be resolved beforehand.
    if (!address || !os_ipaddr_ip_cstr_set(&addr, address, OS_FAMILY_NONE)) {
        LOG2_AT(LOG2_ERR, "net", "addr[%s]:%d error\n", address ? address : "", (int)port);
        return 0;
    }
    os_ipaddr_port_set(&addr, (uint16_t)port);
    os_socket sock = os_socket_init(type, os_ipaddr_family(&addr));
    if (!sock) {
        LOG2_AT(LOG2_ERR | LOG_ERRNO, "net", "socket_init [%s]:%d error: ", address, (int)port);
        return 0;
    }
    if (tcp_opts)
        set_tcp_options(sock, rcv, snd);
    LOGD("net", "bind %s server on [%s]:%d\n", name ? name : "", address, (int)port);
    if (!os_socket_bind(sock, &addr)) {
        bool v6 = strchr(address, ':') != nullptr;
        // Logged before the socket is closed, since closing could overwrite errno.
        LOG2_AT(LOG2_ERR | LOG_ERRNO, "net", "bind %s%s%s:%d failed: ", v6 ? "[" : "", address, v6 ? "]" : "",
                (int)port);
        os_socket_exit(sock);
        return 0;
    }
    os_ipaddr local;
    // Only a port chosen by the system is read back; with a fixed port *bound_port keeps its old
    // value.
    if (port == 0 && bound_port && os_socket_local(sock, &local))
        *bound_port = os_ipaddr_port(&local);
    return sock;
}

// param carries no type of its own: type must name the struct it really points to, or the cast
// reads the wrong layout.
uint16_t *bound_port_of(uint32_t type, void *param)
{
    if (type == SOCKET_TYPE_TCP)
        return &static_cast<sock_tcp_server_param *>(param)->bound_port;
    return &static_cast<sock_udp_server_param *>(param)->bound_port;
}

// Binds one address and registers the socket; true when a socket was kept.
bool add_socket(sock_server *server, const char *address, int32_t port, void *param)
{
    // Keeps the index inside socks. Once 32 sockets are held, further addresses are not bound.
    if (server->sock_count >= SOCK_SERVER_SOCKS_MAX)
        return false;
    os_socket sock = sock_bind(address, port, server->type, param);
    if (!sock)
        return false;
    os_poller *poller = sock_env_poller();
    os_poller_object obj{OS_POLLER_OBJECT_SOCK, sock};
    // The poller keeps the server pointer as the watch value, so the object must outlive the
    // registration; close_sockets ends it before the delete.
    if (!poller || !os_poller_insert(poller, &obj, OS_POLLER_READ, server))
        LOG2_AT(LOG2_CRIT | LOG_NOEXIT, "net", "os_poller_insert_sock failed\n");
    server->socks[server->sock_count++] = sock;
    return true;
}

// Binds one entry of the list: an address, or a host name whose addresses
// are each bound (so "localhost" listens on 127.0.0.1 and ::1). The first
// bind to port 0 fixes the port for the rest.
void bind_entry(sock_server *server, const char *entry, int32_t *port, void *param)
{
    uint16_t *bound = bound_port_of(server->type, param);
    // A null destination makes this a pure test of the text. Literal addresses then skip the
    // resolver.
    bool numeric = os_ipaddr_ip_cstr_set(nullptr, entry, OS_FAMILY_NONE);
    addrinfo hints{}, *res = nullptr;
    hints.ai_family = AF_UNSPEC;
    // Without a socket type getaddrinfo may list an address once per type, and the repeats would
    // be bound again.
    hints.ai_socktype = server->type == SOCKET_TYPE_TCP ? SOCK_STREAM : SOCK_DGRAM;
    hints.ai_flags = AI_PASSIVE;
    if (numeric || getaddrinfo(entry, nullptr, &hints, &res) != 0 || !res) {
        // An address, or a name that does not resolve (bind_common logs it).
        if (add_socket(server, entry, *port, param) && *port == 0)
            *port = *bound;
        return;
    }
    for (const addrinfo *ai = res; ai; ai = ai->ai_next) {
        char text[INET6_ADDRSTRLEN];
        // Formed before the family is known, but used only after the family test below has passed.
        const void *ip = ai->ai_family == AF_INET ? (const void *)&((const sockaddr_in *)ai->ai_addr)->sin_addr
                                                  : (const void *)&((const sockaddr_in6 *)ai->ai_addr)->sin6_addr;
        // The address goes back to text because sock_bind takes text. The chain stops at the first
        // failure, so *port changes only after a successful bind.
        if ((ai->ai_family == AF_INET || ai->ai_family == AF_INET6) &&
            inet_ntop(ai->ai_family, ip, text, sizeof text) && add_socket(server, text, *port, param) && *port == 0)
            *port = *bound;
    }
    freeaddrinfo(res);
}

// port is a local copy passed on by address, which carries a system-chosen port from one entry to
// the next. The loop limits entries, while add_socket limits sockets, as one name can yield
// several.
void bind_list(sock_server *server, const char *list, int32_t port, void *param)
{
    char entry[k_token_size];
    uint32_t entries = 0;
    for (const char *p = list; entries < SOCK_SERVER_SOCKS_MAX && os_ipaddr_list_next(&p, entry, sizeof entry);
         entries++)
        bind_entry(server, entry, &port, param);
}

void bind_any(sock_server *server, int32_t port, void *param)
{
    uint16_t *bound = bound_port_of(server->type, param);
    if (!add_socket(server, "0.0.0.0", port, param))
        return;
    // Binding "::" to port 0 overwrites *bound with that socket's own port, so the IPv4 port is
    // saved here and restored afterwards.
    uint16_t v4_port = *bound;
    add_socket(server, "::", port, param);
    *bound = v4_port;
}

void close_sockets(sock_server *server)
{
    for (uint32_t i = 0; i < server->sock_count; i++) {
        // Must come before the close: the system may hand the same descriptor number to a new
        // socket, which the engine would then take for this listener.
        sock_env_forget_listener(server->socks[i]);
        os_socket_exit(server->socks[i]);
    }
    server->sock_count = 0;
}

}  // namespace

namespace {

// The short text form of an address ("::1", not every zero group).
bool short_ip(const os_ipaddr *a, char *out, socklen_t size)
{
    sockaddr_storage sa;
    if (os_sockaddr_load(&sa, a) == 0)
        return false;
    const void *raw = sa.ss_family == AF_INET6 ? (const void *)&((const sockaddr_in6 *)&sa)->sin6_addr
                                                : (const void *)&((const sockaddr_in *)&sa)->sin_addr;
    return inet_ntop(sa.ss_family, raw, out, size) != nullptr;
}

}  // namespace

char *sock_server_addr_text(const sock_server *server, char *out, uint32_t size)
{
    if (!out || size == 0)
        return out;
    out[0] = 0;
    size_t len = 0;
    for (uint32_t i = 0; server && i < server->sock_count; i++) {
        os_ipaddr a;
        char ip[INET6_ADDRSTRLEN];
        if (!os_socket_local(server->socks[i], &a) || !short_ip(&a, ip, sizeof ip))
            continue;
        bool v6 = os_ipaddr_family(&a) == OS_FAMILY_IPV6;
        int n = snprintf(out + len, size - len, "%s%s%s%s:%u", len ? " " : "", v6 ? "[" : "", ip, v6 ? "]" : "",
                         (unsigned)os_ipaddr_port(&a));
        if (n < 0 || (size_t)n >= size - len) {
            out[len] = 0;
            break;
        }
        len += (size_t)n;
    }
    return out;
}

os_socket sock_tcp_bind(const char *address, int32_t port, sock_tcp_server_param *param)
{
    if (!LOG2_ASSERT("net", param != nullptr))
        return 0;
    os_socket sock = bind_common(param->name, address, port, OS_SOCKET_TCP, &param->bound_port, true, param->recv_buff_size, param->send_buff_size);
    // A bound socket that cannot listen is of no use as a server, so it is closed here and the
    // caller gets 0.
    if (sock && !os_socket_listen(sock, param->backlog)) {
        LOG2_AT(LOG2_ERR | LOG_ERRNO, "net", "socket_listen error: ");
        os_socket_exit(sock);
        return 0;
    }
    int defer = param->defer_accept_s;
    // An os_socket is the descriptor plus one, which leaves 0 free to mean no socket; setsockopt
    // needs the plain descriptor. A refusal only warns, and the listener works without the delay.
    if (sock && defer > 0 && setsockopt((int)sock - 1, IPPROTO_TCP, TCP_DEFER_ACCEPT, &defer, sizeof defer) != 0)
        LOG2_AT(LOG2_WARN | LOG_ERRNO, "net", "TCP_DEFER_ACCEPT %d error: ", defer);
    return sock;
}

// Datagram sockets need neither the TCP options nor a listen call, so the bound socket is ready as
// returned.
os_socket sock_udp_bind(const char *address, int32_t port, sock_udp_server_param *param)
{
    if (!LOG2_ASSERT("net", param != nullptr))
        return 0;
    return bind_common(param->name, address, port, OS_SOCKET_UDP, &param->bound_port, false, 0, 0);
}

// Every type other than TCP is treated as UDP, so the caller must have checked type;
// sock_server_init_imp does so by assertion.
os_socket sock_bind(const char *address, int32_t port, uint32_t type, void *param)
{
    if (type == SOCKET_TYPE_TCP)
        return sock_tcp_bind(address, port, static_cast<sock_tcp_server_param *>(param));
    return sock_udp_bind(address, port, static_cast<sock_udp_server_param *>(param));
}

sock_server *sock_server_init_imp(const char *addresses, int32_t port, uint32_t type, void *param)
{
    if (!LOG2_ASSERT("net", param != nullptr) || !port_ok(port) ||
        !LOG2_ASSERT("net", type == SOCKET_TYPE_TCP || type == SOCKET_TYPE_UDP))
        return nullptr;
    // The braces zero the object: sock_count starts at 0, and callbacks that do not belong to the
    // type stay null.
    sock_server *server = new (std::nothrow) sock_server{};
    if (!server)
        return nullptr;
    // All fields are filled before the first bind, because from its registration on the engine
    // thread may read the object.
    server->type = type;
    const char *name;
    if (type == SOCKET_TYPE_TCP) {
        auto *tp = static_cast<sock_tcp_server_param *>(param);
        name = tp->name;
        server->accept = tp->accept;
        server->work_proc = tp->work_proc;
        server->user_data = tp->user_data;
    } else {
        auto *up = static_cast<sock_udp_server_param *>(param);
        name = up->name;
        server->udp_proc = up->proc;
        server->user_data = up->user_data;
    }
    str_safecopy_trunc(server->name, sizeof(server->name), name ? name : "");
    // A null or empty list means all interfaces.
    if (addresses && *addresses)
        bind_list(server, addresses, port, param);
    else
        bind_any(server, port, param);
    // One bound address is enough for a server. With none, nothing was registered with the poller,
    // so the object can be deleted directly.
    if (server->sock_count == 0) {
        LOG2_AT(LOG2_ERR, "net", "%s server bound no address\n", server->name);
        delete server;
        return nullptr;
    }
    if (os_poller *poller = sock_env_poller())
        os_poller_spak(poller);
    return server;
}

sock_server *sock_tcp_server_init(const char *addresses, int32_t port, sock_tcp_server_param *param)
{
    return sock_server_init_imp(addresses, port, SOCKET_TYPE_TCP, param);
}

sock_server *sock_udp_server_init(const char *addresses, int32_t port, sock_udp_server_param *param)
{
    return sock_server_init_imp(addresses, port, SOCKET_TYPE_UDP, param);
}

int32_t sock_server_exit(sock_server *server)
{
    if (!server)
        return 0;
    // Must precede the delete: the engine holds the server pointer for each listener until that
    // listener is forgotten.
    close_sockets(server);
    delete server;
    return 0;
}

// Makes a single IPv4 listener that is not registered with the engine; accepting on it and closing
// it are up to the caller.
os_socket sock_server2(const char *address, int32_t port, uint16_t *bound_port, int32_t /*reuse*/,
                       int32_t buffer_size, int32_t backlog)
{
    if (!port_ok(port))
        return 0;
    os_socket sock = os_socket_init(OS_SOCKET_TCP, OS_FAMILY_IPV4);
    if (!sock) {
        LOG2_AT(LOG2_ERR | LOG_ERRNO, "net", "os_socket_init error: ");
        return 0;
    }
    set_tcp_options(sock, buffer_size, buffer_size);
    os_ipaddr addr;
    os_ipaddr_clear(&addr);
    bool ok = os_ipaddr_set(&addr, address, (uint16_t)port, OS_FAMILY_IPV4);
    // An address that cannot be set skips the bind and shares its error path.
    if (!ok || !os_socket_bind(sock, &addr)) {
        LOG2_AT(LOG2_ERR | LOG_ERRNO, "net", "os_socket_bind port %d error: ", (int)port);
        os_socket_exit(sock);
        return 0;
    }
    os_ipaddr local;
    // Read after the bind, when the system has assigned the port; bound_port may be null.
    if (port == 0 && bound_port && os_socket_local(sock, &local))
        *bound_port = os_ipaddr_port(&local);
    if (!os_socket_listen(sock, backlog)) {
        LOG2_AT(LOG2_ERR | LOG_ERRNO, "net", "os_socket_listen error: ");
        os_socket_exit(sock);
        return 0;
    }
    return sock;
}
