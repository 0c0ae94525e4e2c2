#include "libpal/os/os_lock.h"

#include <pthread.h>

#include <cerrno>
#include <ctime>
#include <new>

#include "liblog/log2.h"
#include "libpal/memory/os_mem.h"
#include "libpal/os/os_time.h"

struct os_mutex {
    pthread_mutex_t mtx;
};

struct os_cond {
    pthread_cond_t cv;
    os_mutex *mutex;
};

// The system types need their natural alignment on 64-bit, not 4 bytes.
template <typename T>
static T *alloc_object()
{
    void *p = os_malloc_align(sizeof(T), alignof(T));
    if (p == nullptr)
        return nullptr;
    return new (p) T();
}

os_mutex *mutex_malloc()
{
    os_mutex *m = alloc_object<os_mutex>();
    if (m == nullptr)
        return nullptr;
    int rc = pthread_mutex_init(&m->mtx, nullptr);
    if (rc != 0) {
        LOGE("pal", "pthread_mutex_init failed: %d\n", rc);
        os_free_align(m);
        return nullptr;
    }
    return m;
}

void mutex_free(os_mutex *m)
{
    if (m == nullptr)
        return;
    pthread_mutex_destroy(&m->mtx);
    os_free_align(m);
}

// A thread stopped by os_thread_kill while it holds one of our mutexes would
// leave it locked for ever, so cancellation is held off from the first lock
// a thread takes until it releases its last one; a stop asked for meanwhile
// acts at the thread's next cancellation point after that.
namespace {

thread_local uint32_t t_held;     // our mutexes the thread holds
thread_local int t_cancel_state;  // its cancellation state before the first

void note_locked()
{
    if (t_held++ == 0)
        pthread_setcancelstate(PTHREAD_CANCEL_DISABLE, &t_cancel_state);
}

void note_unlocked()
{
    if (t_held > 0 && --t_held == 0)
        pthread_setcancelstate(t_cancel_state, nullptr);
}

}  // namespace

bool mutex_lock(os_mutex *m)
{
    if (!LOG2_ASSERT("pal", m != nullptr) || pthread_mutex_lock(&m->mtx) != 0)
        return false;
    note_locked();
    return true;
}

bool mutex_trylock(os_mutex *m)
{
    if (!LOG2_ASSERT("pal", m != nullptr) || pthread_mutex_trylock(&m->mtx) != 0)
        return false;
    note_locked();
    return true;
}

bool mutex_unlock(os_mutex *m)
{
    if (!LOG2_ASSERT("pal", m != nullptr) || pthread_mutex_unlock(&m->mtx) != 0)
        return false;
    note_unlocked();
    return true;
}

// Timed waits are measured on the monotonic clock (see os_timespec_after_ms).
static int init_cv(pthread_cond_t *cv)
{
    pthread_condattr_t attr;
    int rc = pthread_condattr_init(&attr);
    if (rc != 0)
        return rc;
    rc = pthread_condattr_setclock(&attr, CLOCK_MONOTONIC);
    if (rc == 0)
        rc = pthread_cond_init(cv, &attr);
    pthread_condattr_destroy(&attr);
    return rc;
}

os_cond *cond_malloc()
{
    os_cond *c = alloc_object<os_cond>();
    if (c == nullptr)
        return nullptr;
    int rc = init_cv(&c->cv);
    if (rc != 0) {
        LOGE("pal", "pthread_cond_init failed: %d\n", rc);
        os_free_align(c);
        return nullptr;
    }
    c->mutex = mutex_malloc();
    if (c->mutex == nullptr) {
        pthread_cond_destroy(&c->cv);
        os_free_align(c);
        return nullptr;
    }
    return c;
}

void cond_free(os_cond *c)
{
    if (c == nullptr)
        return;
    mutex_free(c->mutex);
    pthread_cond_destroy(&c->cv);
    os_free_align(c);
}

int32_t cond_reset(os_cond *c)
{
    if (!LOG2_ASSERT("pal", c != nullptr))
        return -1;
    pthread_cond_destroy(&c->cv);
    return init_cv(&c->cv) == 0 ? 0 : -1;
}

int32_t cond_signal(os_cond *c)
{
    if (!LOG2_ASSERT("pal", c != nullptr))
        return -1;
    return pthread_cond_signal(&c->cv) == 0 ? 0 : -1;
}

// The wait itself stays a cancellation point, so the condition's mutex is
// taken directly rather than through mutex_lock. A thread stopped in the
// wait takes the mutex back before it unwinds; the guard's destructor then
// releases it.
int32_t cond_wait_ms(os_cond *c, int64_t ms)
{
    if (!LOG2_ASSERT("pal", c != nullptr))
        return -1;
    struct timespec deadline;
    if (ms >= 0)
        os_timespec_after_ms(&deadline, (uint64_t)ms);
    pthread_mutex_t *mtx = &c->mutex->mtx;
    if (pthread_mutex_lock(mtx) != 0)
        return -1;
    struct unlock_at_exit {
        pthread_mutex_t *m;
        ~unlock_at_exit() { pthread_mutex_unlock(m); }
    } guard{mtx};
    int rc = ms < 0 ? pthread_cond_wait(&c->cv, mtx) : pthread_cond_timedwait(&c->cv, mtx, &deadline);
    if (rc == 0)
        return 0;
    return rc == ETIMEDOUT ? -2 : -1;
}
