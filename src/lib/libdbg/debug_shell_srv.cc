#include "libdbg/debug_shell_srv.h"

#include <poll.h>
#include <sys/socket.h>

#include <atomic>
#include <cstring>

#include "libdbg/debug_metric.h"
#include "libdbg/debug_peer.h"
#include "libdbg/debug_shell.h"
#include "liblog/log2.h"
#include "libnet/sock_cli.h"
#include "libnet/sock_server.h"
#include "libnet/sock_tcp_ctx.h"
#include "libpal/os/os_thread.h"
#include "libpal/os/os_time.h"
#include "libpal/string/str_safe.h"
#include "libpal/tframe/app_shell_addr.h"
#include "libsh/dbgsh.h"

namespace {

// One connection: the family's header, then the session it runs.
struct netsh_item {
    sock_tcp_ctx head;
    dbgsh_ctx session;
};

// Written by init and exit on the stopping thread, read by the event thread
// (accept) and the session threads.
std::atomic<sock_ctx *> g_family{nullptr};
std::atomic<sock_server *> g_server{nullptr};
std::atomic<uint16_t> g_port{0};
// Open sessions, counted apart from the family so that readers never touch
// a family the stop may be releasing.
std::atomic<int32_t> g_sessions{0};
// Set before the server starts, read by the event thread.
dbg_peer_policy g_policy;

int32_t netsh_srv_thread(void *arg)
{
    auto *item = static_cast<netsh_item *>(arg);
    LOGV("dbg", "==>\n");
    if (dbgsh_srv_ctx_init(&item->session, &item->head.net, NET_MODE, item->head.net.handle) == 0)
        dbgsh_srv_imp(&item->session);
    sock_tcp_ctx_close(item->head.family, &item->head);
    g_sessions.fetch_sub(1);
    LOGV("dbg", "<==\n");
    return 0;
}

// Refused connections whose close waits on a thread of its own, and how
// many may (beyond that they are closed at once).
std::atomic<int32_t> g_lingering{0};
constexpr int32_t k_linger_max = 16;
constexpr int64_t k_linger_ms = 500;

// Reads what the client still sends (its first command, typically) until
// it closes or the time is up, so that the close does not reset the
// connection and take the refusal line with it.
int32_t linger_thread(void *arg)
{
    int fd = (int)(intptr_t)arg - 1;
    int64_t end = os_mono_ms() + k_linger_ms;
    char sink[4096];
    for (int64_t left; (left = end - os_mono_ms()) > 0;) {
        pollfd p = {fd, POLLIN, 0};
        if (poll(&p, 1, (int)left) <= 0 || recv(fd, sink, sizeof sink, MSG_DONTWAIT) <= 0)
            break;
    }
    sock_close((os_socket)(intptr_t)arg);
    g_lingering.fetch_sub(1);
    return 0;
}

// A refused connection learns why before it is closed. The socket is fresh,
// so the short line fits its send buffer without waiting.
int32_t refuse(os_socket sock, const char *line)
{
    debug_metric_shell_refused();
    sock_send(sock, line, (uint32_t)strlen(line));
    sock_shutdown(sock, 1);
    if (g_lingering.fetch_add(1) < k_linger_max) {
        if (os_thread *t = os_thread_init2("netsh_refuse", linger_thread, (void *)(intptr_t)sock, 0, nullptr)) {
            os_thread_free(t);
            return -1;
        }
    }
    g_lingering.fetch_sub(1);
    sock_close(sock);
    return -1;
}

int32_t accept_proc(os_socket sock, const os_ipaddr *, void *)
{
    if (!dbg_peer_check(&g_policy, sock, "shell")) {
        char line[DBG_PEER_REFUSAL_SIZE + 2];
        dbg_peer_refusal(line);
        str_safecat(line, sizeof line, "\r\n");
        return refuse(sock, line);
    }
    sock_ctx *family = g_family.load();
    if (family && sock_tcp_ctx_count(family) >= DEBUG_SHELL_MAX_SESSIONS) {
        LOGW("dbg", "too many shell sessions (%u), connection refused\n", DEBUG_SHELL_MAX_SESSIONS);
        return refuse(sock, DEBUG_SHELL_BUSY_LINE);
    }
    // Counted before the thread may end.
    g_sessions.fetch_add(1);
    if (!family || !sock_tcp_ctx_open(family, sock)) {
        g_sessions.fetch_sub(1);
        LOGE("dbg", " malloc_ctx error\n");
        sock_close(sock);
        return -1;
    }
    return 0;
}

}  // namespace

void debug_shell_server_conf(const debug_shell_srv_conf *conf)
{
    if (!LOG2_ASSERT("dbg", conf != nullptr))
        return;
    dbg_peer_policy_set(&g_policy, conf->allow_users, "debug:shell_allow_users");
    debug_shell_net_timeouts(conf->idle_timeout_s, conf->write_timeout_s);
}

int32_t debug_shell_server_init(const char *address, int32_t port)
{
    sock_tcp_ctx_param fp = {"netsh_srv", sizeof(netsh_item), nullptr, netsh_srv_thread};
    sock_ctx *family = sock_tcp_ctx_init(&fp);
    if (!family)
        return -1;
    g_family.store(family);
    const char *list = address && address[0] ? address : APP_SHELL_LOOPBACK_ADDRS;
    if (!app_shell_addrs_loopback_only(list))
        LOGW("dbg", "the debug shell listens on [%s], beyond this host, and has no login\n", list);
    sock_tcp_server_param sp;
    memset(&sp, 0, sizeof sp);
    sp.name = "netsh";
    sp.reuse = 1;
    sp.backlog = 5;
    sp.accept = accept_proc;
    sock_server *server = sock_tcp_server_init(list, port, &sp);
    if (!server)
        return -1;
    g_port.store(sp.bound_port ? sp.bound_port : (uint16_t)port);
    g_server.store(server);
    return 0;
}

int32_t debug_shell_server_exit()
{
    LOGV("dbg", "==>\n");
    sock_server_exit(g_server.exchange(nullptr));
    g_port.store(0);
    sock_tcp_ctx_exit(g_family.exchange(nullptr));
    return 0;
}

uint16_t debug_shell_server_port() { return g_port.load(); }

char *debug_shell_server_addr_text(char *out, uint32_t size)
{
    return sock_server_addr_text(g_server.load(), out, size);
}

int32_t debug_shell_server_sessions() { return g_sessions.load(); }
