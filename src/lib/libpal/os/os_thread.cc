#include "libpal/os/os_thread.h"

#include <pthread.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "libpal/basic/avl.h"
#include "libpal/hash/hash_crc.h"
#include "libpal/os/os_panic.h"
#include "libpal/memory/os_mem.h"
#include "libpal/os/os_lock.h"
#include "libpal/os/os_time.h"
#include "libpal/string/str_safe.h"
#include "liblog/log2.h"

struct os_thread {
    pthread_t thread;
    uint8_t joined;    // a wait succeeded: the system thread is gone
    uint8_t detached;  // detached or no longer joinable: never join, detach or cancel it
};

namespace {

constexpr uint32_t name_size = 64;       // registered name with its suffix
constexpr uint32_t base_name_size = 256;  // base name of the start record

// Handed from the creator to the new thread, which releases it.
struct thread_start {
    char name[base_name_size];
    os_thread_proc proc;
    void *arg;
    uint64_t options;
};

// ---- name registry ----

enum registry_state { REG_NONE = 0, REG_FAILED = 1, REG_READY = 2 };

struct name_registry {
    std::atomic<int> state{REG_NONE};
    os_mutex *lock = nullptr;
    avl *map = nullptr;  // thread id -> registered name (copied into the map's pool)
    // Bumped when the registry is released, which makes every thread's cache stale.
    std::atomic<uint64_t> generation{1};
};

name_registry g_names;

// What the calling thread knows of its own entry. Only the owning thread
// writes its entry, so the copy stays exact while generation matches.
struct name_cache {
    uint64_t generation = 0;  // 0: never filled
    bool has_name = false;
    char name[name_size] = "";
    uint32_t tid = 0;  // 0: not read yet (also reset in a forked child)
};

thread_local name_cache t_cache;

void forget_tid_in_child() { t_cache.tid = 0; }

// Suffix of a new name: CRC-16 over the 12-byte time record (seconds as 8
// bytes, nanoseconds as 4). Retaken in the rare case it repeats the thread's
// previous suffix, so that a name set again always changes.
uint16_t name_suffix(const char *previous)
{
    const char *underscore = strrchr(previous, '_');
    long prev = underscore ? strtol(underscore + 1, nullptr, 16) : -1;
    for (;;) {
        os_time now;
        os_time_now(&now);
        uint8_t rec[12];
        memcpy(rec, &now.sec, 8);
        memcpy(rec + 8, &now.nsec, 4);
        uint16_t s = hash_crc16(rec, sizeof rec, 0);
        if (s != prev)
            return s;
    }
}

// The calling thread's registered name, or null; read from the map only when
// the cache went stale.
const char *cached_name()
{
    uint64_t gen = g_names.generation.load(std::memory_order_acquire);
    if (t_cache.generation != gen) {
        t_cache.has_name = false;
        if (g_names.state.load() == REG_READY) {
            os_mutex_guard guard(g_names.lock);
            const char *v = reinterpret_cast<const char *>(avl_get(g_names.map, os_thread_id()));
            t_cache.has_name = v && str_safecopy(t_cache.name, sizeof t_cache.name, v) == 0;
        }
        t_cache.generation = gen;
    }
    return t_cache.has_name ? t_cache.name : nullptr;
}

void remember_name(const char *name)
{
    t_cache.has_name = name != nullptr;
    str_safecopy(t_cache.name, sizeof t_cache.name, name ? name : "");
    t_cache.generation = g_names.generation.load(std::memory_order_acquire);
}

// ---- threads ----

void *thread_main(void *p)
{
    thread_start *rec = static_cast<thread_start *>(p);
    // A stack overflow on this thread must still reach the crash handler.
    os_panic_thread_init();
    os_thread_name_set(rec->name);
    os_thread_proc proc = rec->proc;
    void *arg = rec->arg;
    os_free(rec);
    // A destructor, so that the entry also goes when the thread is cancelled
    // (cancellation unwinds the stack).
    struct name_release {
        ~name_release() { os_thread_name_del(); }
    } release;
    return reinterpret_cast<void *>(static_cast<intptr_t>(proc(arg)));
}

thread_start *start_record(const char *name, os_thread_proc proc, void *arg, const uint64_t *options)
{
    thread_start *rec = static_cast<thread_start *>(os_zmalloc(sizeof(thread_start)));
    if (!rec)
        return nullptr;
    str_safecopy(rec->name, sizeof rec->name, name);  // a name too long leaves it empty
    rec->proc = proc;
    rec->arg = arg;
    if (options)
        rec->options = *options;
    return rec;
}

}  // namespace

// ---- threads ----

os_thread *os_thread_init2(const char *name, os_thread_proc proc, void *arg, uint32_t stack_size,
                           const uint64_t *options)
{
    if (!LOG2_ASSERT("pal", name != nullptr && proc != nullptr))
        return nullptr;
    thread_start *rec = start_record(name, proc, arg, options);
    os_thread *h = static_cast<os_thread *>(os_zmalloc(sizeof(os_thread)));
    if (!rec || !h) {
        os_free(rec);
        os_free(h);
        return nullptr;
    }
    pthread_attr_t attr;
    pthread_attr_init(&attr);
    // Below the platform's minimum the setting is refused and the default stays.
    pthread_attr_setstacksize(&attr, stack_size ? stack_size : OS_THREAD_STACK_DEFAULT);
    int err = pthread_create(&h->thread, &attr, thread_main, rec);
    pthread_attr_destroy(&attr);
    if (err) {
        errno = err;
        LOG2_AT(LOG2_ERR | LOG_ERRNO, "pal", "pthread_create name:%s error: ", name);
        os_free(rec);
        os_free(h);
        return nullptr;
    }
    return h;
}

os_thread *os_thread_init(const char *name, os_thread_proc proc, void *arg, uint32_t stack_size)
{
    return os_thread_init2(name, proc, arg, stack_size, nullptr);
}

namespace {

bool waitable(const os_thread *handle)
{
    return LOG2_ASSERT("pal", handle != nullptr) && LOG2_ASSERT("pal", !handle->joined && !handle->detached);
}

// Waits for the thread: 0, or the system's error (logged), the handle then
// still naming the thread as before.
int join_thread(os_thread *handle, int32_t *result)
{
    void *ret = nullptr;
    int err = pthread_join(handle->thread, &ret);
    if (err) {
        errno = err;
        LOG2_AT(LOG2_ERR | LOG_ERRNO, "pal", "pthread_join error: ");
        return err;
    }
    handle->joined = 1;
    if (result)
        *result = ret == PTHREAD_CANCELED ? -1 : static_cast<int32_t>(reinterpret_cast<intptr_t>(ret));
    return 0;
}

// After a failed wait: a thread that waited for itself is live and joinable,
// so it is detached to be reclaimed when it ends. Other failures name no
// thread that could still be joined.
void give_up(os_thread *handle, int err)
{
    if (err == EDEADLK)
        pthread_detach(handle->thread);
    handle->detached = 1;
}

}  // namespace

int32_t os_thread_wait(os_thread *handle, int32_t, int32_t *result)
{
    if (!waitable(handle))
        return -1;
    int err = join_thread(handle, result);
    if (err)
        give_up(handle, err);
    return err ? -1 : 0;
}

void os_thread_free(os_thread *handle)
{
    if (!handle)
        return;
    if (!handle->joined && !handle->detached)
        pthread_detach(handle->thread);
    os_free(handle);
}

int32_t os_thread_kill(os_thread *handle)
{
    if (!LOG2_ASSERT("pal", handle != nullptr && !handle->joined && !handle->detached) ||
        !LOG2_ASSERT("pal", !pthread_equal(handle->thread, pthread_self())))
        return -1;
    pthread_cancel(handle->thread);
    return 0;
}

int32_t os_thread_wait_kill_exit(os_thread *handle, int32_t, int32_t *result)
{
    // Released however the call ends, also when the caller is stopped while
    // it waits (the thread it waited for is then detached).
    struct free_at_exit {
        os_thread *h;
        ~free_at_exit() { os_thread_free(h); }
    } release{handle};
    if (!waitable(handle))
        return -1;
    int err = join_thread(handle, result);
    if (!err)
        return 0;
    // Stopped while it is still joinable, so that its handle names it for
    // sure; the calling thread never stops itself.
    if (!pthread_equal(handle->thread, pthread_self()))
        os_thread_kill(handle);
    give_up(handle, err);
    return -1;
}

uint32_t os_thread_id()
{
    if (!t_cache.tid) {
        static const int registered = pthread_atfork(nullptr, nullptr, forget_tid_in_child);
        (void)registered;
        t_cache.tid = static_cast<uint32_t>(gettid());
    }
    return t_cache.tid;
}

int32_t os_getpid() { return static_cast<int32_t>(getpid()); }

// ---- thread names ----

int32_t os_thread_name_init()
{
    int expected = REG_NONE;
    if (!g_names.state.compare_exchange_strong(expected, REG_FAILED))
        return 0;
    g_names.lock = mutex_malloc();
    if (!g_names.lock) {
        LOGE("pal", "mutex_malloc filed\n");
        return -1;
    }
    avl_cfg cfg = {};
    cfg.flags = AVL_F_COPY_VALUE;
    g_names.map = avl_new(&cfg);
    if (!g_names.map) {
        LOGE("pal", "avl_new filed\n");
        mutex_free(g_names.lock);
        g_names.lock = nullptr;
        return -1;
    }
    g_names.state.store(REG_READY);
    return 0;
}

int32_t os_thread_name_set(const char *base)
{
    if (!LOG2_ASSERT("pal", base != nullptr))
        return -1;
    os_thread_name_init();
    if (g_names.state.load() != REG_READY)
        return -1;
    const char *previous = cached_name();
    char name[name_size];
    str_sprintf_s(name, sizeof name, "%.58s_%04x", base, name_suffix(previous ? previous : ""));
    {
        os_mutex_guard guard(g_names.lock);
        avl_set(g_names.map, os_thread_id(), reinterpret_cast<uintptr_t>(name));
        // avl_set answers false both for a replacement and for a failed copy.
        const char *stored = reinterpret_cast<const char *>(avl_get(g_names.map, os_thread_id()));
        if (!stored || strcmp(stored, name) != 0)
            return -1;
    }
    remember_name(name);
    return 0;
}

char *os_thread_name_get(char *buf, uint32_t size)
{
    const char *name = cached_name();
    unsigned long long tid = os_thread_id();
    if (name)
        str_sprintf_s(buf, size, "%s_%llu", name, tid);
    else
        str_sprintf_s(buf, size, "%llu", tid);
    return buf;
}

const char *os_thread_name_ref()
{
    const char *name = cached_name();
    return name ? name : "";
}

int32_t os_thread_name_del()
{
    if (g_names.state.load() == REG_READY) {
        os_mutex_guard guard(g_names.lock);
        avl_del(g_names.map, os_thread_id());
    }
    remember_name(nullptr);
    return 0;
}

void os_thread_name_exit()
{
    if (g_names.state.load() != REG_READY)
        return;
    g_names.generation.fetch_add(1, std::memory_order_acq_rel);
    avl_free(g_names.map);
    mutex_free(g_names.lock);
    g_names.map = nullptr;
    g_names.lock = nullptr;
    g_names.state.store(REG_NONE);
}
