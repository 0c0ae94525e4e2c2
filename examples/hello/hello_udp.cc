// hello's UDP echo service on the frame's socket event engine: the engine's
// thread calls on_datagrams whenever datagrams wait on the socket, and each
// one is answered at once with "<greeting>, <its text>". Procedures on the
// engine thread must never block: the socket is non-blocking, and one call
// answers a bounded burst so that other sockets get their turn.
#include <chrono>

#include "hello.h"
#include "liblog/log2.h"
#include "libnet/sock_server.h"
#include "libpal/network/os_ipaddr.h"
#include "libpal/os/posix/os_socket.h"

namespace {

constexpr uint32_t DATAGRAM_MAX = 1024;  // longer datagrams are cut
constexpr int32_t BURST = 64;            // datagrams answered per call

sock_server *g_server;  // written by the start and stop hooks only

// An empty datagram reads like "nothing waits" and stays unanswered.
int32_t on_datagrams(os_socket sock, uint32_t, void *)
{
    for (int32_t i = 0; i < BURST; i++) {
        char text[DATAGRAM_MAX + 1];
        os_ipaddr peer;
        int32_t n = os_socket_urecv(sock, &peer, text, DATAGRAM_MAX);
        if (n <= 0)
            break;
        auto start = std::chrono::steady_clock::now();
        while (n > 0 && (text[n - 1] == '\n' || text[n - 1] == '\r'))
            n--;  // as a line client such as nc sends it
        text[n] = 0;
        char answer[HELLO_GREETING_SIZE + DATAGRAM_MAX + 2];
        uint32_t len = hello_answer(text, answer, sizeof answer);
        if (os_socket_usend(sock, &peer, answer, len) < 0)
            LOGD("main", "udp answer to port %u not sent\n", (unsigned)os_ipaddr_port(&peer));
        std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
        hello_count(HELLO_VIA_UDP, took.count());
    }
    return 0;
}

}  // namespace

int32_t hello_udp_start(int32_t port)
{
    sock_udp_server_param param = {"hello_udp", on_datagrams, 0, nullptr};
    // Loopback only: an example should not answer the network. List more
    // addresses here ("0.0.0.0;::") to serve others.
    g_server = sock_udp_server_init("127.0.0.1", port, &param);
    if (!g_server)
        return -1;
    LOGI("main", "hello udp echo on 127.0.0.1:%u\n", (unsigned)param.bound_port);
    return 0;
}

void hello_udp_stop()
{
    sock_server_exit(g_server);
    g_server = nullptr;
}
