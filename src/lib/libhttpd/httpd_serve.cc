#include "libhttpd/httpd_serve.h"

#include <errno.h>
#include <semaphore.h>
#include <time.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <mutex>
#include <new>

#include "libhttpd/httpd_conn.h"
#include "libhttpd/httpd_guard.h"
#include "libhttpd/httpd_server.h"
#include "liblog/log2.h"
#include "libpal/os/os_thread.h"
#include "libpal/os/os_time.h"

namespace {

// A thread waiting for its next connection; it lives on that thread's stack
// and is in the pool's idle list only while the thread waits. The job or the
// quit is set under the pool's lock and then posted, after the lock, so the
// woken thread does not first wait for the lock its waker still holds; a
// thread never leaves before it has taken the post meant for it. The job is
// stored with release and read with acquire: the post alone orders it for
// the thread, not for every checker.
struct pool_waiter {
    sem_t wake;
    std::atomic<httpd_conn *> job{nullptr};
    std::atomic<bool> quit{false};
    pool_waiter *prev = nullptr, *next = nullptr;
    pool_waiter() { sem_init(&wake, 0, 0); }
    ~pool_waiter() { sem_destroy(&wake); }
    pool_waiter(const pool_waiter &) = delete;
    pool_waiter &operator=(const pool_waiter &) = delete;
};

// True when the post came within ms.
bool wait_post(sem_t *sem, int32_t ms)
{
    timespec until;
    os_timespec_after_ms(&until, (uint64_t)(ms > 0 ? ms : 0));
    int r;
    while ((r = sem_clockwait(sem, CLOCK_MONOTONIC, &until)) != 0 && errno == EINTR) {
    }
    return r == 0;
}

void take_post(sem_t *sem)
{
    while (sem_wait(sem) != 0 && errno == EINTR) {
    }
}

}  // namespace

struct httpd_pool {
    std::mutex lock;
    std::condition_variable ended;  // a thread ended
    pool_waiter *idle = nullptr;    // the thread that waited least first
    int32_t idle_count = 0;
    int32_t threads = 0;
    bool closed = false;
};

namespace {

int64_t steady_ns()
{
    return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// Both under the pool's lock.
void idle_push(httpd_pool *pool, pool_waiter *w)
{
    w->prev = nullptr;
    w->next = pool->idle;
    if (pool->idle)
        pool->idle->prev = w;
    pool->idle = w;
    pool->idle_count++;
}

void idle_unlink(httpd_pool *pool, pool_waiter *w)
{
    (w->prev ? w->prev->next : pool->idle) = w->next;
    if (w->next)
        w->next->prev = w->prev;
    w->prev = w->next = nullptr;
    pool->idle_count--;
}

// The next connection of a thread that has answered one; null when the
// thread is to end (the pool is closed or has idle threads enough, or no
// connection came in time). The server outlives every thread its pool
// counts, so its limits may be read here.
httpd_conn *next_job(httpd_server *server, pool_waiter *self)
{
    httpd_pool *pool = server->pool;
    const httpd_limits &l = server->limits;
    {
        std::lock_guard<std::mutex> hold(pool->lock);
        if (pool->closed || pool->idle_count >= l.idle_max)
            return nullptr;
        self->job.store(nullptr, std::memory_order_relaxed);
        self->quit.store(false, std::memory_order_relaxed);
        idle_push(pool, self);
    }
    if (wait_post(&self->wake, l.idle_ms))
        return self->job.load(std::memory_order_acquire);
    {
        std::lock_guard<std::mutex> hold(pool->lock);
        if (!self->job.load(std::memory_order_relaxed) && !self->quit.load(std::memory_order_relaxed)) {
            idle_unlink(pool, self);
            return nullptr;
        }
    }
    // A hand-off or a stop took it off the list as the time ran out: its
    // post is on the way.
    take_post(&self->wake);
    return self->job.load(std::memory_order_acquire);
}

// After this the server (and its pool) may be released at any moment.
void thread_ended(httpd_pool *pool)
{
    std::lock_guard<std::mutex> hold(pool->lock);
    pool->threads--;
    pool->ended.notify_all();
}

int32_t pool_thread(void *arg)
{
    auto *conn = static_cast<httpd_conn *>(arg);
    httpd_server *server = conn->server;
    pool_waiter self;
    for (; conn; conn = next_job(server, &self))
        httpdServeConn(conn);
    thread_ended(server->pool);
    return 0;
}

// An idle thread takes the connection; false when none waits (or the pool
// is closed: closed is then set).
bool hand_to_idle(httpd_pool *pool, httpd_conn *conn, bool *closed)
{
    pool_waiter *w;
    {
        std::lock_guard<std::mutex> hold(pool->lock);
        *closed = pool->closed;
        if (pool->closed || !pool->idle)
            return false;
        w = pool->idle;
        idle_unlink(pool, w);
        w->job.store(conn, std::memory_order_release);
    }
    sem_post(&w->wake);
    return true;
}

bool start_thread(httpd_pool *pool, httpd_conn *conn)
{
    {
        std::lock_guard<std::mutex> hold(pool->lock);
        pool->threads++;
    }
    os_thread *thread = os_thread_init2("http_cli", pool_thread, conn, 0, nullptr);
    if (!thread) {
        thread_ended(pool);
        return false;
    }
    os_thread_free(thread);
    return true;
}

// Closes the pool: idle threads end, busy ones end after their request.
void close_pool(httpd_pool *pool)
{
    std::lock_guard<std::mutex> hold(pool->lock);
    pool->closed = true;
    while (pool_waiter *w = pool->idle) {
        idle_unlink(pool, w);
        w->quit.store(true, std::memory_order_release);
        sem_post(&w->wake);
    }
}

bool wait_threads(httpd_pool *pool, int32_t wait_ms)
{
    std::unique_lock<std::mutex> hold(pool->lock);
    return pool->ended.wait_for(hold, std::chrono::milliseconds(wait_ms), [pool] { return pool->threads == 0; });
}

void report_done(httpd_conn *conn)
{
    httpd_server *server = conn->server;
    if (!server->done)
        return;
    httpd_done done{};
    done.status = conn->headers_sent ? atoi(conn->status) : 0;
    done.route = conn->matched ? conn->matched->route : nullptr;
    done.seconds = conn->accepted_ns ? (double)(steady_ns() - conn->accepted_ns) / 1e9 : 0.0;
    server->done(server, conn, &done);
}

}  // namespace

httpd_pool *httpdPoolNew()
{
    return new (std::nothrow) httpd_pool;
}

void httpdPoolFree(httpd_pool *pool)
{
    delete pool;
}

int32_t httpdAcceptConnection(os_socket sock, const os_ipaddr *peer, void *arg)
{
    auto *server = static_cast<httpd_server *>(arg);
    char client[OS_IPADDR_CSTR_MAXN] = "";
    if (peer)
        os_ipaddr_host_cstr(peer, client, sizeof client);
    httpd_conn *conn = httpdConnNew(server, sock, client);
    if (!conn) {
        os_socket_exit(sock);
        LOGE("httpd", "httpdAccpetConnection sock=%p error\n", (void *)(intptr_t)sock);
        return -1;
    }
    conn->accepted_ns = steady_ns();
    bool closed = false;
    if (hand_to_idle(server->pool, conn, &closed))
        return 0;
    if (closed || !start_thread(server->pool, conn)) {
        if (!closed)
            LOGE("httpd", "Failed to create a new thread (httpd)\n");
        // No draining on the engine's thread: the socket is closed at once.
        conn->net.disconnected = 1;
        httpdConnFree(conn);
        return -1;
    }
    return 0;
}

void httpdServeConn(httpd_conn *conn)
{
    httpd_server *server = conn->server;
    if (httpdReadRequest(server, conn) != 0)
        LOGD("httpd", "No valid request received\n");
    else
        httpdProcessRequest(server, conn);
    report_done(conn);
    httpdConnFree(conn);
}

void httpdSetDoneProc(httpd_server *server, httpd_done_proc proc)
{
    if (server)
        server->done = proc;
}

bool httpdServeStop(httpd_server *server, int32_t grace_ms)
{
    if (!server)
        return true;
    if (server->pool)
        close_pool(server->pool);
    bool none_left = httpdGuardStop(server->guard, grace_ms, HTTPD_STOP_WAIT_MS);
    // Threads end right after their connection; this wait is short.
    return (!server->pool || wait_threads(server->pool, HTTPD_STOP_WAIT_MS)) && none_left;
}

int32_t httpdPoolThreads(httpd_server *server, int32_t *idle)
{
    if (idle)
        *idle = 0;
    if (!server || !server->pool)
        return 0;
    std::lock_guard<std::mutex> hold(server->pool->lock);
    if (idle)
        *idle = server->pool->idle_count;
    return server->pool->threads;
}
