// The peer of the HTTP benchmarks: libmicrohttpd in thread-per-connection
// mode serving one fixed body with the fixed headers our server sends, so
// both sides move the same bytes. Header-only; the benchmark's .cmake file
// links libmicrohttpd.
#pragma once

#include <microhttpd.h>

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

struct bench_mhd_peer {
    std::string body;
    // Sent in this order, after "Server" and before the cache headers.
    std::vector<std::pair<std::string, std::string>> headers;
    MHD_Daemon *daemon = nullptr;
    uint16_t port = 0;

    static MHD_Result answer(void *self, MHD_Connection *conn, const char *, const char *, const char *,
                             const char *, size_t *, void **)
    {
        auto *p = static_cast<bench_mhd_peer *>(self);
        MHD_Response *r = MHD_create_response_from_buffer(p->body.size(), (void *)p->body.data(),
                                                          MHD_RESPMEM_PERSISTENT);
        MHD_add_response_header(r, "Server", "TOLMI Http Server");
        for (const auto &h : p->headers)
            MHD_add_response_header(r, h.first.c_str(), h.second.c_str());
        MHD_add_response_header(r, "Cache-Control", "no-store, must-revalidate");
        MHD_add_response_header(r, "Expires", "0");
        MHD_add_response_header(r, "Pragma", "no-cache");
        MHD_add_response_header(r, "Last-Modified", "Mon, 21 Dec 2026 12:00:00 GMT");
        MHD_Result rc = MHD_queue_response(conn, MHD_HTTP_OK, r);
        MHD_destroy_response(r);
        return rc;
    }

    // Listens on a port the system picks; false when it cannot.
    bool start()
    {
        daemon = MHD_start_daemon(MHD_USE_THREAD_PER_CONNECTION | MHD_USE_INTERNAL_POLLING_THREAD, 0, nullptr,
                                  nullptr, answer, this, MHD_OPTION_LISTEN_BACKLOG_SIZE, 1024u, MHD_OPTION_END);
        if (!daemon)
            return false;
        const MHD_DaemonInfo *info = MHD_get_daemon_info(daemon, MHD_DAEMON_INFO_BIND_PORT);
        port = info ? info->port : 0;
        return port != 0;
    }
    void stop()
    {
        if (daemon)
            MHD_stop_daemon(daemon);
        daemon = nullptr;
    }
};
