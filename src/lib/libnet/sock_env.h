// Socket event engine: the process's single network event loop. One poller
// and one thread, "sock_listen", that waits on it (at most 1000 ms a time) and
// runs every procedure registered here: accepts of TCP servers, UDP servers
// and event procedures of single connected sockets. After every wait it
// expires idle event sockets and runs the optional pass hook.
//
// Threads: sock_env_init, sock_env_stop and sock_env_exit belong to the
// frame's start and stop (one thread at a time). Event procedures may be
// inserted and deleted from any thread; every procedure runs on the engine
// thread and must not block. A deletion from another thread while the engine
// runs is finished by the engine thread after its current pass, so that a
// procedure in flight never sees its context freed.
// Messages use the tag "net".
#pragma once

#include <cstdint>

#include "libpal/network/os_ipaddr.h"
#include "libpal/os/posix/os_poller.h"
#include "libpal/os/posix/os_socket.h"

// The type word that opens every record registered as a watch value.
constexpr uint32_t SOCKET_TYPE_UDP = 1;
constexpr uint32_t SOCKET_TYPE_TCP = 2;
constexpr uint32_t SOCKET_TYPE_EVENT = 3;

// Event procedure: events are poller flags (OS_POLLER_READ, OS_POLLER_WRITE,
// OS_POLLER_ERROR). Negative: the engine deletes the context and closes the
// socket. The UDP server procedure has the same shape (events 0, result ignored).
typedef int32_t (*sock_event_proc)(os_socket sock, uint32_t events, void *value);
// Accept procedure: sock (non-blocking, TCP no-delay) becomes the procedure's;
// peer is valid during the call only. The result is ignored.
typedef int32_t (*sock_accept_proc)(os_socket sock, const os_ipaddr *peer, void *user_data);
// Work procedure: runs on its own detached thread "<server name>_work", which
// owns the socket.
typedef int32_t (*sock_work_proc)(os_socket sock);

constexpr uint32_t SOCK_SERVER_NAME_SIZE = 128;
constexpr uint32_t SOCK_SERVER_SOCKS_MAX = 32;

// Server object: created and released by the servers module, registered as
// the value of each of its listening sockets; the engine only reads it.
struct sock_server {
    uint32_t type;                       // SOCKET_TYPE_UDP or SOCKET_TYPE_TCP
    char name[SOCK_SERVER_NAME_SIZE];    // log lines and work-thread names
    sock_accept_proc accept;             // TCP: called for each connection, or null
    sock_event_proc udp_proc;            // UDP: called when datagrams wait
    sock_work_proc work_proc;            // TCP without accept procedure
    void *user_data;
    uint32_t sock_count;
    os_socket socks[SOCK_SERVER_SOCKS_MAX];
};

// Event context: one registered connected socket.
struct sock_event_ctx {
    uint32_t type;            // SOCKET_TYPE_EVENT
    sock_event_proc proc;
    void *value;              // handed to proc
    os_socket sock;           // owned by the context from its insertion on
    int64_t last_activity;    // os_get_ms of the insertion or the latest event
    uint8_t fresh;            // 1 until the first event
};

typedef void (*sock_env_hook)(void *arg);

// Time-out configuration, in this order. 0 disables a time-out.
struct sock_env_timeout {
    uint32_t first_timeout_ms;  // from insertion to the first event
    uint32_t idle_timeout_ms;   // from the latest event
    sock_env_hook pass_hook;    // called after every wait on the engine thread, or null
    void *hook_arg;
};

// Creates the poller and the "events" list and starts the engine thread;
// returns once the thread runs its loop. 0; -1 (logged at crit level, the
// process goes on) when a part cannot be created or the engine already runs.
int32_t sock_env_init();
// Stops the thread: its wait ends at once and it is joined within 1000 ms or
// the stop deadline (os_stop_deadline), whichever comes first. A thread still
// running then is left (and recorded there). Registered objects and the poller
// stay. Later calls do nothing. 0.
int32_t sock_env_stop();
// sock_env_stop, then closes the remaining event sockets and releases the
// poller and the list (kept when the thread was left running). The engine may
// be started again afterwards. 0.
int32_t sock_env_exit();
// Copies the four fields into the engine. 0, -1 for null.
int32_t sock_env_set_timeout(const sock_env_timeout *conf);
// The engine's poller (servers insert their listening sockets into it), or
// null when the engine is not initialised.
os_poller *sock_env_poller();

// Registers a connected socket for flags with proc. The new context, or null:
// when no context can be allocated the socket stays with the caller; when the
// poller refuses it the socket is closed.
sock_event_ctx *sock_insert_event_proc(os_socket sock, uint32_t flags, sock_event_proc proc, void *value);
// Unregisters, closes the socket and frees the context. 0, -1 for a record
// that is no event context (logged as an assertion). From another thread
// while the engine runs, the procedure may still be in its last call when
// this returns; the engine thread closes the socket after that pass, so what
// the procedure uses must stay valid until the socket is closed or the engine
// has stopped.
int32_t sock_del_event_proc(sock_event_ctx *ectx);

// A server calls this before it closes a listening socket: it takes the
// listener out of the engine (waiting for an accept callback under way), and
// a listener the engine paused (out of descriptors), or one that such a
// callback pauses meanwhile, is never watched again.
void sock_env_forget_listener(os_socket sock);

// Thread body and poller callback of the engine.
int32_t sock_events_thread(void *arg);
// The callback returns the event procedure's result (0 for servers).
int32_t sock_events_callback(os_poller *poller, const os_poller_object *object, uint32_t events, void *value);
