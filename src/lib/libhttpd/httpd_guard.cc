/*
 * Keeps two linked lists threaded through the connection records: heads still being read, in order
 * of admission, and live connections. A connection is linked, admitted while its head is read,
 * released and finally unlinked, all under the guard's lock. Its thread is signalled through
 * net.stop: 3 for an eviction, 2 for a server stop.
 */
#include "libhttpd/httpd_guard.h"

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <new>
#include <string>
#include <unordered_map>

#include "liblog/log2.h"

struct httpd_guard {
    std::mutex lock;
    std::condition_variable idle;                     // a live connection ended
    std::unordered_map<std::string, int32_t> pending;  // heads being read, per client address
    int32_t pending_total = 0;
    // New heads are appended at newest, so oldest is the next to evict without a search.
    httpd_conn *oldest = nullptr, *newest = nullptr;  // heads being read, by admission
    httpd_conn *live = nullptr;
    int32_t live_count = 0;
};

namespace {

// Both under the guard's lock.
void pending_unlink(httpd_guard *g, httpd_conn *conn)
{
    (conn->pending_prev ? conn->pending_prev->pending_next : g->oldest) = conn->pending_next;
    (conn->pending_next ? conn->pending_next->pending_prev : g->newest) = conn->pending_prev;
    conn->pending_prev = conn->pending_next = nullptr;
    // This makes a later httpdGuardRelease by an evicted connection do nothing, so its slot is not
    // given back twice.
    conn->admitted = 0;
    g->pending_total--;
    auto it = g->pending.find(conn->client);
    // An address with no head left is erased, so the map holds just the clients that are being
    // read.
    if (it != g->pending.end() && --it->second <= 0)
        g->pending.erase(it);
}

// Takes the slot of the head that has waited longest; its thread wakes at its
// next wait (the stop value 3 is its own) and answers 408.
void evict_oldest(httpd_guard *g)
{
    httpd_conn *old = g->oldest;
    pending_unlink(g, old);
    // Set before the stop value, so that the woken thread finds the reason for its wake-up.
    __atomic_store_n(&old->evicted, 1, __ATOMIC_RELEASE);
    int32_t running = 0;
    // Only a 0 is replaced: a 2 from httpdGuardStop stays in place.
    __atomic_compare_exchange_n(&old->net.stop, &running, 3, false, __ATOMIC_RELEASE, __ATOMIC_RELAXED);
}

}  // namespace

httpd_guard *httpdGuardNew()
{
    return new (std::nothrow) httpd_guard;
}

void httpdGuardFree(httpd_guard *guard)
{
    delete guard;
}

bool httpdGuardStop(httpd_guard *guard, int32_t grace_ms, int32_t wait_ms)
{
    if (!guard)
        return true;
    std::unique_lock<std::mutex> hold(guard->lock);
    auto none_live = [guard] { return guard->live_count == 0; };
    // The wait gives up the lock, which lets httpdGuardUnlink bring the count down; a grace of 0
    // or less goes straight to the stop.
    if (grace_ms > 0 && guard->idle.wait_for(hold, std::chrono::milliseconds(grace_ms), none_live))
        return true;
    // The lock keeps each record alive during the walk, since httpdConnFree unlinks a connection
    // before it frees it.
    for (httpd_conn *c = guard->live; c; c = c->live_next)
        __atomic_store_n(&c->net.stop, 2, __ATOMIC_RELAXED);
    return guard->idle.wait_for(hold, std::chrono::milliseconds(wait_ms), none_live);
}

int32_t httpdLiveCount(httpd_server *server)
{
    if (!server || !server->guard)
        return 0;
    std::lock_guard<std::mutex> hold(server->guard->lock);
    return server->guard->live_count;
}

int32_t httpdPendingCount(httpd_server *server)
{
    if (!server || !server->guard)
        return 0;
    std::lock_guard<std::mutex> hold(server->guard->lock);
    return server->guard->pending_total;
}

bool httpdGuardAdmit(httpd_conn *conn)
{
    httpd_guard *g = conn->server->guard;
    const httpd_limits &l = conn->server->limits;
    std::lock_guard<std::mutex> hold(g->lock);
    auto found = g->pending.find(conn->client);
    // Checked before the server's cap, so a client at its own cap cannot evict another's head.
    // With a cap of 2, the third head is refused.
    if (found != g->pending.end() && found->second >= l.pending_per_client)
        return false;
    if (g->pending_total >= l.pending_max) {
        if (!g->oldest)
            return false;
        // With pending_max 4 the total goes from 4 to 3 here and back to 4 below.
        evict_oldest(g);
    }
    g->pending[conn->client]++;
    g->pending_total++;
    conn->admitted = 1;
    conn->pending_prev = g->newest;
    (g->newest ? g->newest->pending_next : g->oldest) = conn;
    g->newest = conn;
    return true;
}

void httpdGuardRelease(httpd_conn *conn)
{
    httpd_guard *g = conn->server->guard;
    std::lock_guard<std::mutex> hold(g->lock);
    if (conn->admitted)
        pending_unlink(g, conn);
}

bool httpdGuardTakeEviction(httpd_conn *conn)
{
    if (!__atomic_load_n(&conn->evicted, __ATOMIC_ACQUIRE))
        return false;
    int32_t woken = 3;
    // Only the eviction's own 3 is cleared; a 2 stored meanwhile still ends the connection.
    __atomic_compare_exchange_n(&conn->net.stop, &woken, 0, false, __ATOMIC_ACQ_REL, __ATOMIC_RELAXED);
    LOGD("httpd", "%s: the head that waited longest, evicted for a new one\n", conn->client);
    return true;
}

void httpdGuardLink(httpd_conn *conn)
{
    httpd_guard *g = conn->server->guard;
    std::lock_guard<std::mutex> hold(g->lock);
    conn->live_next = g->live;
    if (g->live)
        g->live->live_prev = conn;
    g->live = conn;
    g->live_count++;
}

void httpdGuardUnlink(httpd_conn *conn)
{
    httpd_guard *g = conn->server->guard;
    std::lock_guard<std::mutex> hold(g->lock);
    if (conn->live_prev)
        conn->live_prev->live_next = conn->live_next;
    else
        g->live = conn->live_next;
    if (conn->live_next)
        conn->live_next->live_prev = conn->live_prev;
    g->live_count--;
    // Notified with the lock held: once it is free and the count is 0, the guard may be deleted,
    // so nothing may touch it afterwards.
    g->idle.notify_all();
}

