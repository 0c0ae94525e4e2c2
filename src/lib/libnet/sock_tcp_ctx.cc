#include "libnet/sock_tcp_ctx.h"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <new>

#include "liblog/log2.h"
#include "libpal/memory/lbuf.h"
#include "libpal/memory/os_mem.h"
#include "libpal/os/os_stop_deadline.h"
#include "libpal/os/os_thread.h"
#include "libpal/string/str_safe.h"

namespace {

constexpr uint32_t k_name_size = 256;
constexpr uint32_t k_exit_wait_ms = 1000;

// Item states: who gives the item and its thread back.
enum item_state : int32_t {
    ITEM_RUNNING = 0,  // the thread detaches itself and frees the item at its close
    ITEM_ENDED = 1,    // closed during the exit: the exit joins the thread and frees the item
    ITEM_LEFT = 2,     // the exit gave up on it (or runs on it): it frees itself, the last one the family
};

// The item whose thread is the calling one, so that an exit started by a
// connection never waits for itself.
thread_local sock_tcp_ctx *t_item = nullptr;

}  // namespace

struct sock_ctx {
    char name[k_name_size];
    uint32_t item_size;
    void (*close)(void *item);
    int32_t (*thread)(void *item);
    lbuf *items;
    std::mutex lock;  // items, their states, exiting, orphaned
    std::condition_variable ended;
    bool exiting;
    bool orphaned;  // the exit returned with items left: the last of them releases the family
};

namespace {

int32_t item_main(void *arg)
{
    auto *item = static_cast<sock_tcp_ctx *>(arg);
    t_item = item;
    // The creator stores the thread handle under the lock before the body may
    // close the item.
    sock_ctx *f = item->family;
    { std::lock_guard<std::mutex> g(f->lock); }
    return f->thread(item);
}

void family_free(sock_ctx *f)
{
    lbuf_destroy(f->items);
    f->~sock_ctx();
    os_free(f);
}

bool all_ended(sock_ctx *f)
{
    lbuf_iter it;
    lbuf_iter_init(f->items, &it);
    while (auto *item = static_cast<sock_tcp_ctx *>(lbuf_iter_next(&it)))
        if (item->state == ITEM_RUNNING && item != t_item)
            return false;
    return true;
}

// Joins what ended, leaves what did not. The number left behind by the
// deadline (not counting the calling thread's own item).
uint32_t settle_items(sock_ctx *f)
{
    uint32_t left = 0;
    lbuf_iter it;
    lbuf_iter_init(f->items, &it);
    while (auto *item = static_cast<sock_tcp_ctx *>(lbuf_iter_next(&it))) {
        if (item->state == ITEM_ENDED) {
            int32_t r = os_thread_wait_kill_exit(item->thread, (int32_t)k_exit_wait_ms, nullptr);
            if (r < 0)
                LOGD("net", "os_thread_wait_kill_exit ret=%d\n", r);
            lbuf_free(f->items, item);
            continue;
        }
        if (item != t_item)
            ++left;
        os_thread_free(item->thread);
        item->thread = nullptr;
        item->state = ITEM_LEFT;
    }
    return left;
}

}  // namespace

sock_ctx *sock_tcp_ctx_init(const sock_tcp_ctx_param *param)
{
    if (!LOG2_ASSERT("net", param != nullptr && param->thread != nullptr &&
                                param->item_size >= sizeof(sock_tcp_ctx)))
        return nullptr;
    void *mem = os_zmalloc(sizeof(sock_ctx));
    if (!mem) {
        LOG2_AT(LOG2_CRIT | LOG_NOEXIT, "net", "os_list_init error\n");
        return nullptr;
    }
    sock_ctx *f = new (mem) sock_ctx();
    lbuf_cfg cfg = {.name = "sock_ctx", .item_size = param->item_size};
    f->items = lbuf_new(&cfg);
    if (!f->items) {
        LOG2_AT(LOG2_CRIT | LOG_NOEXIT, "net", "os_fixed_pool_init error\n");
        family_free(f);
        return nullptr;
    }
    str_safecopy_trunc(f->name, sizeof f->name, param->name ? param->name : "");
    f->item_size = param->item_size;
    f->close = param->close;
    f->thread = param->thread;
    return f;
}

sock_tcp_ctx *sock_tcp_ctx_open(sock_ctx *f, os_socket sock)
{
    if (!LOG2_ASSERT("net", f != nullptr))
        return nullptr;
    std::lock_guard<std::mutex> g(f->lock);
    if (f->exiting)
        return nullptr;
    auto *item = static_cast<sock_tcp_ctx *>(lbuf_slab_malloc0(f->items));
    if (!item)
        return nullptr;
    item->net.type = NET_TYPE_TCP_SERVER;
    item->net.handle = (intptr_t)sock;
    item->family = f;
    item->thread = os_thread_init2(f->name, item_main, item, 0, nullptr);
    if (!item->thread) {
        LOG2_AT(LOG2_ERR | LOG_ERRNO, "net", "os_thread_init error: ");
        item->net.handle = 0;
        lbuf_free(f->items, item);
        return nullptr;
    }
    return item;
}

void sock_tcp_ctx_close(sock_ctx *f, sock_tcp_ctx *item)
{
    if (!LOG2_ASSERT("net", f != nullptr && item != nullptr))
        return;
    if (f->close)
        f->close(item);
    net_close(&item->net);
    bool release_family = false;
    {
        std::lock_guard<std::mutex> g(f->lock);
        if (item->state == ITEM_RUNNING && f->exiting) {
            item->state = ITEM_ENDED;
            f->ended.notify_all();
            return;
        }
        // The exit is not waiting for this thread (or gave up on it).
        os_thread_free(item->thread);
        lbuf_free(f->items, item);
        release_family = f->orphaned && lbuf_count(f->items) == 0;
    }
    t_item = nullptr;
    if (release_family)
        family_free(f);
}

uint32_t sock_tcp_ctx_count(sock_ctx *f)
{
    if (!f)
        return 0;
    std::lock_guard<std::mutex> g(f->lock);
    return (uint32_t)lbuf_count(f->items);
}

int32_t sock_tcp_ctx_exit(sock_ctx *f)
{
    if (!f)
        return 0;
    uint32_t left;
    {
        std::unique_lock<std::mutex> g(f->lock);
        f->exiting = true;
        lbuf_iter it;
        lbuf_iter_init(f->items, &it);
        while (auto *item = static_cast<sock_tcp_ctx *>(lbuf_iter_next(&it)))
            __atomic_store_n(&item->net.stop, 2, __ATOMIC_RELEASE);
        uint32_t limit = std::min(k_exit_wait_ms, os_stop_deadline_left_ms());
        f->ended.wait_for(g, std::chrono::milliseconds(limit), [f] { return all_ended(f); });
        left = settle_items(f);
        f->orphaned = lbuf_count(f->items) > 0;
        if (!f->orphaned) {
            g.unlock();
            family_free(f);
            return 0;
        }
    }
    if (left == 0)
        return 0;
    // Those threads still use their items: the family stays for them.
    LOGD("net", "os_thread_wait_kill_exit ret=%d\n", -2);
    os_stop_deadline_thread_left();
    return -1;
}
