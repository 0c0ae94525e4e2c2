// The hello daemon's own parts, shared by its files: the greeting (owned by
// hello_shell.cc), its figures (hello_metrics.cc) and its UDP echo service
// (hello_udp.cc). The frame's hooks that tie them together are in
// hello_hooks.cc, the profile in main.cc.
#pragma once

#include <cstdint>

constexpr uint32_t HELLO_GREETING_SIZE = 128;  // longest greeting, with its zero byte

// ---- greeting and shell (hello_shell.cc) ----
// The greeting is read by the event thread and set from any console thread;
// both go through its lock.

// Stores a copy of text: 0, or -1 for an empty text or one too long.
int32_t hello_greeting_set(const char *text);
// The greeting into out (cut to size).
void hello_greeting_copy(char *out, uint32_t size);
// "<greeting>, <name>" into out (cut to size). Its length.
uint32_t hello_answer(const char *name, char *out, uint32_t size);
// Registers the shell command `hello <name>`, the variable hello.greeting and
// the report `show hello`. Called once from the library-init hook. 0 or -1.
int32_t hello_shell_register();

// ---- figures (hello_metrics.cc) ----

enum hello_via { HELLO_VIA_SHELL, HELLO_VIA_UDP };

// Registers hello_requests_total and hello_request_duration_seconds in the
// frame's metrics registry, so that /metrics carries them. Called once from
// the library-init hook, before any request.
void hello_metrics_register();
// Counts one answered request and its time. Lock-free: any thread.
void hello_count(hello_via via, double seconds);
// Requests answered so far through via.
uint64_t hello_requests(hello_via via);

// ---- UDP echo service (hello_udp.cc) ----

// Listens on 127.0.0.1:port in the frame's event engine; every datagram is
// answered with hello_answer of its text. 0, or -1 when it could not bind.
int32_t hello_udp_start(int32_t port);
// Closes the service's socket. Call it once the event engine has stopped. Null-safe.
void hello_udp_stop();
