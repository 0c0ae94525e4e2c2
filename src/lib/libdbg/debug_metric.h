// The consoles' and the process's figures in the metrics registry (tag
// "dbg"): what "/metrics" and `show status` report beside the log's and the
// shell's own families. debug_metric_init registers the families once (a
// later call does nothing); every other call may run on any thread, takes no
// lock and does nothing before the init.
#pragma once

#include <cstdint>

// Registers the families and the procedure that reads the process figures
// (CPU time, memory, descriptors, threads) and the counts below at every
// exposition.
void debug_metric_init();

// Where the exposition reads the open shell sessions and the web pages with
// a reader of their own (null: 0).
void debug_metric_set_count_procs(int32_t (*shell_sessions)(), int32_t (*web_pages)());

// One web console request: in flight from begin to end; at its end counted
// by status class (status as "200 OK"; null or "" when no reply went out:
// "other") and its duration observed under its path (a registered path's
// own label, any other path "other").
void debug_metric_request_begin();
void debug_metric_request_end(const char *path, const char *status, double seconds);

// Refusals the console's gates count: a login with wrong credentials or from
// a blocked address, a request without the page's token, a request from a
// foreign origin.
void debug_metric_login_failed();
void debug_metric_refused_token();
void debug_metric_refused_origin();
// A remote shell connection refused (the session cap, a user not allowed).
void debug_metric_shell_refused();

// The figures `show status` prints, one "name=value" per line (os_free it;
// null when out of memory).
char *debug_metric_status();
