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

bool mutex_lock(os_mutex *m)
{
    if (!LOG2_ASSERT("pal", m != nullptr))
        return false;
    return pthread_mutex_lock(&m->mtx) == 0;
}

bool mutex_trylock(os_mutex *m)
{
    if (!LOG2_ASSERT("pal", m != nullptr))
        return false;
    return pthread_mutex_trylock(&m->mtx) == 0;
}

bool mutex_unlock(os_mutex *m)
{
    if (!LOG2_ASSERT("pal", m != nullptr))
        return false;
    return pthread_mutex_unlock(&m->mtx) == 0;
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

int32_t cond_wait_ms(os_cond *c, int64_t ms)
{
    if (!LOG2_ASSERT("pal", c != nullptr))
        return -1;
    struct timespec deadline;
    if (ms >= 0)
        os_timespec_after_ms(&deadline, (uint64_t)ms);
    if (!mutex_lock(c->mutex))
        return -1;
    int rc = ms < 0 ? pthread_cond_wait(&c->cv, &c->mutex->mtx)
                    : pthread_cond_timedwait(&c->cv, &c->mutex->mtx, &deadline);
    mutex_unlock(c->mutex);
    if (rc == 0)
        return 0;
    return rc == ETIMEDOUT ? -2 : -1;
}
