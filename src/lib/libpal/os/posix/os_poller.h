// Poller: watches many socket handles for readiness and calls one function
// for each ready handle. Two backends stand behind one table of operations:
// epoll (the default on Linux; bounded only by the descriptor limit) and
// select (fixed descriptor sets: at most 1024 watches, descriptors below
// FD_SETSIZE). The poller owns a socket pair whose second end it watches, so
// that any thread can wake the waiting one.
//
// Threads: one thread waits (os_poller_wait) and runs the callbacks. Any
// thread may insert, modify and remove watches at any time, also while the
// waiting thread walks its events or delivers them: the watch list has a lock
// of its own, and no callback runs under it. Before each delivery the event is
// checked to still belong to the watch it was collected for, so a callback
// that removes or closes another watched socket leaves no stale delivery.
// os_poller_spak and os_poller_kill take no lock and may be called from any
// thread, also from a signal handler.
//
// A failed precondition is logged as "expr[...]: assert failed" (tag "pal",
// err level) and the call returns its failure value.
#pragma once

#include <cstddef>
#include <cstdint>

#include "libpal/os/posix/os_socket.h"

struct os_poller;

// Backend types (os_poller_type).
constexpr uint16_t OS_POLLER_TYPE_SELECT = 5;
constexpr uint16_t OS_POLLER_TYPE_EPOLL = 6;

// Watch and event flags. A backend's features are the watch flags it honours
// (os_poller_support): both backends here offer read, write and one-shot
// (0x23). The optional flag 0x10 is offered by neither.
constexpr uint32_t OS_POLLER_READ = 0x1;      // watch / report readability
constexpr uint32_t OS_POLLER_WRITE = 0x2;     // watch / report writability
constexpr uint32_t OS_POLLER_ONESHOT = 0x20;  // the watch is removed before its first callback
constexpr uint32_t OS_POLLER_ERROR = 0x200;   // reported only: the socket has a pending error or hung up

// The select backend's limit: watches (its wake entry included).
constexpr uint32_t OS_POLLER_SELECT_MAX = 1024;
// Events collected per pass; ready watches beyond it are delivered by a later wait.
constexpr uint32_t OS_POLLER_EVENTS_MAX = 512;

// What a watch refers to.
constexpr uint8_t OS_POLLER_OBJECT_SOCK = 1;  // a socket
constexpr uint8_t OS_POLLER_OBJECT_FD = 2;    // another descriptor (as handle: descriptor + 1), reported back as such
constexpr uint8_t OS_POLLER_OBJECT_PROC = 3;  // refused by insert, remove and modify

struct os_poller_object {
    uint8_t type;    // OS_POLLER_OBJECT_*
    os_socket sock;  // the handle: descriptor + 1
};

// Called on the waiting thread for each ready watch with the event flags
// (read, write, error; never one-shot) and the watch's value. It may insert,
// modify and remove watches, its own included. The result is ignored.
typedef int32_t (*os_poller_proc)(os_poller *poller, const os_poller_object *object, uint32_t events, void *value);

// ---- Life cycle ----

// A poller of the default backend (epoll on Linux) holding priv, or nullptr
// (logged) when it cannot be made.
os_poller *os_poller_init(void *priv);
// A poller of the backend of the given type (OS_POLLER_TYPE_*), or nullptr
// for an unknown type ("unknown poller type %u" logged) or a failure.
os_poller *os_poller_init_type(void *priv, uint16_t type);
// os_poller_kill, then releases everything; null is ignored. No other thread
// may use the poller any more, and no wait may be running.
void os_poller_exit(os_poller *poller);

// ---- Properties ----

void *os_poller_priv(const os_poller *poller);       // the value given at creation
uint16_t os_poller_type(const os_poller *poller);    // OS_POLLER_TYPE_*
uint16_t os_poller_features(const os_poller *poller);
// True when every bit of flags is among the backend's features.
bool os_poller_support(const os_poller *poller, uint32_t flags);
// Watches in the list, the wake entry included: always the number of entries.
uint32_t os_poller_count(os_poller *poller);

// ---- Watches ----

// Registers the handle for flags with value (whose top bit must be clear:
// "!((size_t)ptr & ((size_t)0x1 << (PL_CPU_BITSIZE - 1)))"). A watch that
// exists already is updated in place and counts once; its events collected
// before the update are not delivered. False when the select backend is full
// (1024 watches, not logged: the caller logs) or the descriptor is beyond its
// sets (logged), or the system refuses (logged).
bool os_poller_insert(os_poller *poller, const os_poller_object *object, uint32_t flags, void *ptr);
// Removes the watch; events collected for it are not delivered. Called from
// a thread other than the waiting one, it returns only once a callback of the
// watch that already started has returned (waiting at most 1 s, then logged
// at warn level), so the caller may free what the value points to. True,
// also for a handle that was not watched (the count is unchanged then).
bool os_poller_remove(os_poller *poller, const os_poller_object *object);
// Changes flags and value of a watch (inserting it when absent); events
// already collected are delivered only for flags it still has. Boolean as
// for insert.
bool os_poller_modify(os_poller *poller, const os_poller_object *object, uint32_t flags, void *ptr);

// ---- Waiting ----

// Waits up to ms milliseconds (0: one look without waiting, negative: no
// limit) and calls func for each ready watch. Returns the number of
// callbacks made; 0 on time-out, after a wake (os_poller_spak) or an
// interrupted wait; -1 after a kill (events gathered in that pass are
// delivered first, "req killed exit" logged at dbg level) or when the system
// wait fails (logged).
int32_t os_poller_wait(os_poller *poller, os_poller_proc func, int32_t ms);
// Makes a thread blocked in os_poller_wait return (0). Wakes asked for while
// one is pending are merged into it. True unless the wake pair is gone.
bool os_poller_spak(os_poller *poller);
// Makes the current or the next wait return -1; the kill is consumed by the
// wait that sees it. Never lost, however many wakes are pending.
bool os_poller_kill(os_poller *poller);
// Runs the backend's attach step where it has one (neither backend here
// has); true.
bool os_poller_attach(os_poller *poller);
