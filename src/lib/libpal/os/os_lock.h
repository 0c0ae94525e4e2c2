// Heap mutexes and condition objects: the only synchronisation primitives the
// rest of the system uses. Objects come from the tracked aligned allocator, are
// created and freed by their owner, and may be used from any thread between.
// A condition object carries its own mutex, which cond_wait_ms takes and
// releases itself; a signal given while nobody waits is not remembered, so
// callers re-check their own state after every wake-up or time-out.
//
// Thread stops (os_thread_kill): a thread is never stopped while it holds one
// of these mutexes (cancellation is held off from its first lock to its last
// unlock, and a stop asked for meanwhile acts afterwards), and a thread
// stopped inside cond_wait_ms releases the condition's mutex on its way out.
#pragma once

#include <cstdint>

struct os_mutex;  // one system mutex, default attributes
struct os_cond;   // a condition variable on the monotonic clock and its own mutex

// New unlocked mutex, or null (logged) when allocation or init fails.
os_mutex *mutex_malloc();
// Destroys and releases m; null is ignored. m must not be held.
void mutex_free(os_mutex *m);
// True when the system call returned 0.
bool mutex_lock(os_mutex *m);
bool mutex_trylock(os_mutex *m);  // false when held by someone
bool mutex_unlock(os_mutex *m);

// New condition object with its mutex, or null (logged).
os_cond *cond_malloc();
// Releases mutex, condition and block; null is ignored. Nobody may wait on c.
void cond_free(os_cond *c);
// Initialises the condition again (nobody may wait on c). 0, or -1.
int32_t cond_reset(os_cond *c);
// Wakes one waiter, if any. 0, or -1.
int32_t cond_signal(os_cond *c);
// Waits up to ms milliseconds (-1: without limit) for a signal, taking and
// releasing c's own mutex. 0 when woken, -2 on time-out, -1 on other failure.
// A cancellation point unless the caller holds one of our mutexes.
int32_t cond_wait_ms(os_cond *c, int64_t ms);

// Scoped hold of an os_mutex for code inside the libraries.
class os_mutex_guard {
public:
    explicit os_mutex_guard(os_mutex *m) : m_(m) { mutex_lock(m_); }
    ~os_mutex_guard() { mutex_unlock(m_); }
    os_mutex_guard(const os_mutex_guard &) = delete;
    os_mutex_guard &operator=(const os_mutex_guard &) = delete;

private:
    os_mutex *m_;
};
