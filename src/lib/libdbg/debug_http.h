// The web debug console (tag "dbg"): one page and the request paths behind
// it on the embedded HTTP server, on a TCP port of its own, one thread per
// connection. Paths: "" (the page), "cmd" (runs a shell line), "log" (new
// log lines), "config" (settable variables), "update" (sets one), "metrics"
// (text exposition of the process's figures), "favicon.ico" and "filter"
// (rule text for the log lines of one page's own reader).
//
// Safety: every request passes a gate before its path is looked up. Without
// user and password the console binds loopback only when no address is
// given, and serves a client of this host only when its socket belongs to
// the daemon's user, root or an allowed user (403 with the refusal words).
// A request whose Sec-Fetch-Site is neither "same-origin" nor "none" gets
// 403; only requests whose Host is an IP literal, "localhost", this host's
// name or a configured name are answered (400 without Host). With user or
// password set, every path but the icon asks for Basic authentication:
// compared in constant time (login mode 0) or judged by the login service
// with its address throttling (login mode non-zero; libpwd_init runs before
// the start; a blocked address gets 429 with Retry-After). "cmd", "update",
// "filter" and "log" refuse a request without the page's token in the header
// X-Vexa-Token (403); the token is 128 random bits in hex, new at every
// start. Every reply carries a Content-Security-Policy. Replies other than
// the page and the icon are JSON (application/json, nosniff) and always valid.
//
// Threads: conf_set, init and stop run on the thread that starts and stops
// the services; stop may run while requests are in flight (a shell `exit`
// typed on the console among them): it closes the listener, waits for the
// running requests, then frees the server.
#pragma once

#include <cstdint>

// Console settings, copied by debug_http_conf_set.
struct dbg_http_conf {
    int32_t login_mode;    // 0: compare with user and password; non-zero: the login service
    const char *title;     // $title
    const char *user;      // null or "": none
    const char *password;  // null or "": none
    const char *prompt;    // $sh_psa
};

void debug_http_conf_set(const dbg_http_conf *conf);
// Before the start: the local users served without a login beyond the
// daemon's own and root, and the Host names answered beyond IP literals,
// "localhost" and this host's name (both lists of names separated by
// blanks, commas or semicolons; null or empty: none).
void debug_http_access_set(const char *allow_users, const char *server_names);
// Starts the console on address (a list as the TCP servers take it; null or
// empty: every address with credentials set, loopback without) and port.
// Port 0 does nothing and returns 0. 0, or -1 (logged) when the log reader,
// the HTTP server or the listener cannot be made; nothing stays started then.
int32_t debug_http_server_init(const char *address, int32_t port);
// Stops the console (a second call does nothing). 0.
int32_t dbg_http_server_stop();

// The port listened on (0 while stopped) and the token of this start ("" while
// stopped), for the frame's log lines and for tests.
uint16_t debug_http_server_port();
// Where the console listens ("127.0.0.1:12580 [::1]:12580"; "" while stopped). Returns out.
char *debug_http_server_addr_text(char *out, uint32_t size);
const char *debug_http_token();

// Where "metrics" reads the number of open shell sessions (null: reported as 0).
void debug_http_set_shell_sessions_proc(int32_t (*proc)());

// Runs one command line in a buffer-mode session and appends the JSON reply
// [{"resp":output}] to out (nothing when the line produced no output). The
// result of exec_commands.
struct str_buf;
int32_t http_exec_cmd(const char *command, str_buf *out);
// Appends the metrics text to out.
void http_metrics_text(str_buf *out);
