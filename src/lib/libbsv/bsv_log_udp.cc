/*
 * Sends the record log's network packets to one UDP host. log_bsv_udp_open parses the URL, sets
 * the cipher switch, starts a thread that resolves the host and connects the socket, and installs
 * send_proc as the network callback. Until that thread finishes, send_proc keeps one packet, which
 * the thread sends once the socket is open. The state under the lock decides who owns the socket:
 * a close during opening marks it closed, and the thread then closes its own descriptor.
 */
#include "libbsv/bsv_log_udp.h"

#include <netdb.h>
#include <pthread.h>
#include <strings.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <mutex>
#include <new>

#include "libbsv/bsv_log.h"
#include "liblog/log2.h"
#include "liblog/log2_stat.h"
#include "libpal/memory/os_mem.h"
#include "libpal/os/os_thread.h"
#include "libpal/string/str_url.h"

namespace {

constexpr int32_t k_text = 8192;
constexpr int32_t k_default_port = 514;

enum class udp_state { closed, opening, open };

}  // namespace

struct log_bsv_udp {
    char url[k_text];
    char host[k_text];
    int32_t port;
    std::mutex lock;        // guards everything below
    udp_state state;
    int fd;                 // connected UDP socket, -1 while none
    int32_t pend_len;       // packet kept while opening, 0 when none
    uint32_t pend_word;
    bool has_opener;        // opener started and not yet joined
    pthread_t opener;
    uint8_t pending[k_text];
};

namespace {

// Scheme, host and port as the URL parser reads them, through its quiet
// splitter (this runs under a log context's lock); a URL without a port
// gets the default one. False when it does not parse.
bool split_url(const char *url, char *scheme, size_t scheme_size, char *host, int32_t *port)
{
    // Stays 0 when the URL names no port, which then becomes 514; an explicit port 0 ends up the
    // same.
    uint16_t p = 0;
    if (url_host_port(url, scheme, (uint32_t)scheme_size, host, k_text, &p) != 0)
        return false;
    *port = p ? p : k_default_port;
    return true;
}

// Tries only the first address found, IPv4 or IPv6. Connecting a UDP socket just fixes the peer,
// so success does not show that anyone listens there.
int connect_udp(const char *host, int32_t port)
{
    char service[16];
    snprintf(service, sizeof service, "%d", (int)port);
    addrinfo hints{};
    hints.ai_socktype = SOCK_DGRAM;
    addrinfo *res = nullptr;
    if (getaddrinfo(host, service, &hints, &res) != 0 || !res)
        return -1;
    int fd = socket(res->ai_family, res->ai_socktype | SOCK_CLOEXEC, res->ai_protocol);
    if (fd >= 0 && connect(fd, res->ai_addr, res->ai_addrlen) != 0) {
        close(fd);
        fd = -1;
    }
    freeaddrinfo(res);
    return fd;
}

// Failures are only counted: a network record output must never hold up a log call.
void send_now(int fd, const uint8_t *data, int32_t len)
{
    if (send(fd, data, (size_t)len, MSG_DONTWAIT | MSG_NOSIGNAL) < 0)
        log2_stat_dropped(LOG2_STAT_RECORDS, 1);
}

void *opener_main(void *arg)
{
    auto *out = static_cast<log_bsv_udp *>(arg);
    os_thread_name_set("bsvnet");
    int fd = connect_udp(out->host, out->port);
    {
        std::lock_guard<std::mutex> g(out->lock);
        // Still opening means no close came in between, so the socket is handed over; otherwise
        // this thread is its only owner and must close it.
        if (out->state == udp_state::opening) {
            out->fd = fd;
            out->state = fd >= 0 ? udp_state::open : udp_state::closed;
            if (fd >= 0 && out->pend_len > 0)
                send_now(fd, out->pending, out->pend_len);
            out->pend_len = 0;
        } else if (fd >= 0) {
            close(fd);
        }
    }
    // Host and port are read without the lock: log_bsv_udp_open rewrites them only after
    // log_bsv_udp_close has joined this thread.
    if (fd < 0)
        bsv_log_later(LOG2_DBG, "os_udp_open %s:%d failed\n", out->host, (int)out->port);
    os_thread_name_del();
    return nullptr;
}

void send_proc(uint32_t word, const uint8_t *data, int32_t len, void *ctx)
{
    auto *out = static_cast<log_bsv_udp *>(ctx);
    if (len <= 0)
        return;
    std::lock_guard<std::mutex> g(out->lock);
    if (out->state == udp_state::opening) {
        // The first packet that fits takes the slot; later ones are dropped until the opener is
        // done.
        if (out->pend_len == 0 && len <= k_text) {
            memcpy(out->pending, data, (size_t)len);
            out->pend_len = len;
            out->pend_word = word;
        }
        return;
    }
    if (out->state == udp_state::open)
        send_now(out->fd, data, len);
}

}  // namespace

log_bsv_udp *log_bsv_udp_new()
{
    void *mem = os_zmalloc(sizeof(log_bsv_udp));
    if (!mem)
        return nullptr;
    // The placement new leaves the plain fields unset, so they are filled in by hand below.
    auto *out = new (mem) log_bsv_udp;
    out->url[0] = out->host[0] = 0;
    out->port = k_default_port;
    out->state = udp_state::closed;
    out->fd = -1;
    out->pend_len = 0;
    out->pend_word = 0;
    out->has_opener = false;
    return out;
}

int32_t log_bsv_udp_open(log_bsv_udp *out, const char *url)
{
    if (!out || !url)
        return -1;
    log_bsv_udp_close(out);
    char scheme[16];
    if (!split_url(url, scheme, sizeof scheme, out->host, &out->port)) {
        bsv_log_later(LOG2_DBG, "url_parser%s failed\n", url);
        return -1;
    }
    bool secure = strcasecmp(scheme, "udps") == 0;
    // Checked before the callback is installed, so a refused "udps" URL leaves the output closed
    // rather than sending in the clear.
    if (secure && !bsv_has_net_key()) {
        bsv_log_later(LOG2_WARN, "bsvlog %s refused: \"udps\" needs the key log:bsvlog_key (32 hex digits)\n", url);
        return -1;
    }
    bsv_set_net_cipher(secure);
    snprintf(out->url, sizeof out->url, "%s", url);
    {
        // Held across pthread_create so that the new thread cannot look at the state before
        // has_opener is recorded.
        std::lock_guard<std::mutex> g(out->lock);
        out->state = udp_state::opening;
        out->has_opener = pthread_create(&out->opener, nullptr, opener_main, out) == 0;
        if (!out->has_opener)
            out->state = udp_state::closed;
    }
    if (!out->has_opener)
        bsv_log_later(LOG2_ERR, "pthread_create name:%s error\n", "bsvnet");
    bsv_set_net_callback(send_proc, out);
    return 0;
}

void log_bsv_udp_close(log_bsv_udp *out)
{
    if (!out)
        return;
    // Must come before taking the lock: the removal waits for a running send_proc, which itself
    // needs that lock.
    bsv_drop_net_callback(send_proc, out);
    {
        std::lock_guard<std::mutex> g(out->lock);
        if (out->state == udp_state::opening)
            out->state = udp_state::closed;  // the opener closes what it opened
    }
    if (out->has_opener) {
        // Joined without the lock, which the opener needs to finish. This can last as long as the
        // name lookup.
        pthread_join(out->opener, nullptr);
        out->has_opener = false;
    }
    std::lock_guard<std::mutex> g(out->lock);
    if (out->fd >= 0)
        close(out->fd);
    out->fd = -1;
    out->state = udp_state::closed;
    out->pend_len = 0;
    // A set url means this output's open set the cipher switch.
    if (out->url[0])
        bsv_set_net_cipher(false);
    out->url[0] = 0;
}

void log_bsv_udp_free(log_bsv_udp *out)
{
    if (!out)
        return;
    log_bsv_udp_close(out);
    out->~log_bsv_udp();
    os_free(out);
}

const char *log_bsv_udp_host(const log_bsv_udp *out) { return out->host; }
int32_t log_bsv_udp_port(const log_bsv_udp *out) { return out->port; }
