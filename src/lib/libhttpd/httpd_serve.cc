#include "libhttpd/httpd_serve.h"

#include "libhttpd/httpd_conn.h"
#include "libhttpd/httpd_server.h"
#include "liblog/log2.h"
#include "libpal/os/os_thread.h"
#include "libpal/string/str_safe.h"

int32_t httpdAcceptConnection(os_socket sock, const os_ipaddr *peer, void *server)
{
    char client[OS_IPADDR_CSTR_MAXN] = "";
    if (peer)
        os_ipaddr_host_cstr(peer, client, sizeof client);
    httpd_conn *conn = httpdConnNew(static_cast<httpd_server *>(server), sock, client);
    if (!conn) {
        os_socket_exit(sock);
        LOGE("httpd", "httpdAccpetConnection sock=%p error\n", (void *)(intptr_t)sock);
        return -1;
    }
    os_thread *thread = os_thread_init2("http_cli", httpdClientThread, conn, 0, nullptr);
    if (!thread) {
        LOGE("httpd", "Failed to create a new thread (httpd)\n");
        // No draining on the engine's thread: the socket is closed at once.
        conn->net.disconnected = 1;
        httpdConnFree(conn);
        return -1;
    }
    os_thread_free(thread);
    return 0;
}

int32_t httpdClientThread(void *arg)
{
    auto *conn = static_cast<httpd_conn *>(arg);
    httpd_server *server = conn->server;
    if (httpdReadRequest(server, conn) != 0)
        LOGD("httpd", "No valid request received\n");
    else
        httpdProcessRequest(server, conn);
    httpdConnFree(conn);
    return 0;
}
