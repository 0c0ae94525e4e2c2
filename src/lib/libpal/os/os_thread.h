// Threads and the process-wide thread-name registry.
//
// Threads: thin wrappers over the system threads. A handle belongs to the
// thread that created it, which waits for the thread or releases the handle
// (a handle released without a successful wait detaches the thread). Every
// thread started here registers its base name on entry and removes it on exit.
//
// Names: each thread sets, reads and deletes only its own entry, keyed by its
// kernel thread id, under the registry's mutex. A registered name is the base
// name (cut to 58 characters), "_" and four hex digits that change with every
// setting, so two threads of one base name still differ. The registry starts
// on the first os_thread_name_set; the main thread sets its name ("main")
// before other threads exist, since that start is not locked.
//
// Log lines: os_thread_name_get and os_thread_id answer from a per-thread
// cache (the name copied when the thread last set or deleted it, refreshed
// after os_thread_name_exit), so they take no lock and make no system call.
#pragma once

#include <cstdint>

struct os_thread;  // handle: the system thread and whether it was waited for

// Thread body: its integer result becomes the thread's result.
typedef int32_t (*os_thread_proc)(void *arg);

// Default stack of a thread created with stack_size 0.
constexpr uint32_t OS_THREAD_STACK_DEFAULT = 0x40000;

// Starts proc(arg) on a new thread registered under the base name (names of
// 256 characters or more register as an empty base). stack_size 0 means
// 256 KiB; a size below the platform's minimum is refused by the system and
// its default stack applies. options (8 bytes) are kept, not interpreted.
// Returns the handle, or null with "pthread_create name:%s error: " logged.
os_thread *os_thread_init2(const char *name, os_thread_proc proc, void *arg, uint32_t stack_size,
                           const uint64_t *options);
os_thread *os_thread_init(const char *name, os_thread_proc proc, void *arg, uint32_t stack_size);

// Waits without time limit (timeout_ms is accepted for callers' sake and not
// used) and stores the body's result in *result when result is not null.
// 0, or -1 when the wait fails (a self-wait, a handle already waited for or
// detached); the handle can then only be released.
int32_t os_thread_wait(os_thread *handle, int32_t timeout_ms, int32_t *result);
// Detaches the thread unless it was waited for, and releases the handle.
void os_thread_free(os_thread *handle);
// Asks the thread to stop at its next cancellation point (held off while it
// holds one of our mutexes, see os_lock.h); only that thread ends, unwinding
// its stack. 0, or -1 (logged) for the calling thread itself or a thread that was
// already waited for or detached, which may no longer exist.
int32_t os_thread_kill(os_thread *handle);
// os_thread_wait; when the wait fails the thread is stopped with
// os_thread_kill before it is detached, unless it is the calling thread. The handle is released in every case, also when the
// caller is stopped while it waits. Returns the wait's result.
int32_t os_thread_wait_kill_exit(os_thread *handle, int32_t timeout_ms, int32_t *result);

// Kernel thread id of the calling thread (gettid), and the process id.
uint32_t os_thread_id();
int32_t os_getpid();

// Starts the registry. 0 when ready or when a start was already tried; -1 on
// failure ("mutex_malloc filed" / "avl_new filed" at err level), after which
// the registry stays failed.
int32_t os_thread_name_init();
// Registers the calling thread's name, replacing an earlier one. 0, or -1
// when the registry failed or base is null.
int32_t os_thread_name_set(const char *base);
// "<name>_<tid>" for a registered thread, otherwise "<tid>" alone, into buf
// (bounded by size). Returns buf. No lock in the common case.
char *os_thread_name_get(char *buf, uint32_t size);
// The calling thread's registered name ("" when none), valid until the thread
// sets or deletes its name: for callers that format the id themselves.
const char *os_thread_name_ref();
// Removes the calling thread's entry. Returns 0.
int32_t os_thread_name_del();
// Releases the registry's mutex and map at shutdown (no thread may use the
// registry meanwhile); a later os_thread_name_set starts it afresh.
void os_thread_name_exit();
