// The server's admission guard: how many request heads are being read at
// once (in all and per client address), and the list of live connections
// that a stop asks to end and waits for. One lock of its own guards both;
// any connection thread and the thread that stops the server may call in.
// The caps are the server's limits (pending_max, pending_per_client).
#pragma once

#include <cstdint>

#include "libhttpd/httpd_types.h"

// A guard with nothing admitted and nothing live; null when out of memory.
httpd_guard *httpdGuardNew();
// Releases it; the caller sees to it that no connection is live. Null is ignored.
void httpdGuardFree(httpd_guard *guard);

// Takes an admission slot for the connection's head. False when the
// client's cap is reached, or the server's with no head waiting (nothing
// taken then). When the server's cap is reached, the head that has waited
// longest loses its slot: its next wait ends (stop value 3) and it answers 408.
bool httpdGuardAdmit(httpd_conn *conn);
// Gives the slot back; nothing when the connection holds none.
void httpdGuardRelease(httpd_conn *conn);
// True (logged at debug level) when the connection lost its slot to a newer
// head, after a wait that this ended; the stop value is cleared, so that the
// 408 can still be written.
bool httpdGuardTakeEviction(httpd_conn *conn);
// Adds the connection to the live list / removes it. After the removal the
// server may be released at any moment.
void httpdGuardLink(httpd_conn *conn);
void httpdGuardUnlink(httpd_conn *conn);

// Waits grace_ms at most for the live connections to end on their own, then
// asks those left to stop (their stream reads and writes fail at their next
// wait) and waits wait_ms more at most. True when none is left.
bool httpdGuardStop(httpd_guard *guard, int32_t grace_ms, int32_t wait_ms);
// Connections alive now / heads being read now, for reports and tests.
int32_t httpdLiveCount(httpd_server *server);
int32_t httpdPendingCount(httpd_server *server);
