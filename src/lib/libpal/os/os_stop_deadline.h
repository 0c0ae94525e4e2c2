// The deadline of a running stop: the one who stops the process (the
// frame's stop procedure) begins and ends it, and every join on the way
// (the event thread, connection threads, request threads) bounds its wait
// by the time left, so that the joins of one stop share one budget instead
// of each waiting its own. A join that gave up records it here: the thread
// it waited for may still run inside a library, which then must not be
// released. Every function may be called from any thread.
#pragma once

#include <cstdint>

// Every join of one stop shares a deadline this far from the stop's start.
constexpr uint32_t OS_STOP_BUDGET_MS = 3000;

// Starts a stop: the deadline becomes OS_STOP_BUDGET_MS from now.
void os_stop_deadline_begin();
// The stop has finished: no deadline until the next begin.
void os_stop_deadline_end();
// Milliseconds left until the deadline of the running stop:
// OS_STOP_BUDGET_MS while none runs, 0 once the deadline passed.
uint32_t os_stop_deadline_left_ms();

// Called by a join that gave up at the deadline and left its thread running.
void os_stop_deadline_thread_left();
// Whether any join gave up since the process started.
bool os_stop_deadline_threads_left();
