// The debug shell server (tag "dbg"): a TCP server "netsh" whose accepted
// connections each run a shell session on a thread of their own (the context
// family "netsh_srv"). The wire: a command line in, ended by a line feed or a
// zero byte; its output back with CR LF line ends and one zero byte per
// command run; no greeting, no prompt.
//
// The shell has no login, so the server listens on loopback unless an
// address is configured, and it holds at most DEBUG_SHELL_MAX_SESSIONS
// sessions at a time. Init and exit run on the thread that starts and stops
// the services (never on a session's own thread); the accept runs on the
// event engine's thread.
#pragma once

#include <cstdint>

constexpr uint32_t DEBUG_SHELL_MAX_SESSIONS = 64;
// The line a connection beyond the cap receives before it is closed.
constexpr const char *DEBUG_SHELL_BUSY_LINE = "too many shell sessions (64), connection refused\r\n";

// Who and how long: set before the server starts.
struct debug_shell_srv_conf {
    const char *allow_users;  // local users served beyond the daemon's own and root (names)
    int32_t idle_timeout_s;   // a session without a line for this long is closed; 0 never
    int32_t write_timeout_s;  // a reply not written whole within this closes the session
};
constexpr int32_t DEBUG_SHELL_IDLE_TIMEOUT_S = 600;
constexpr int32_t DEBUG_SHELL_WRITE_TIMEOUT_S = 30;

// A connection from this host is served only when the client's socket
// belongs to the daemon's user, root or an allowed user; anyone else gets
// the refusal line (dbg_peer_refusal and CR LF) and the close, without
// taking a session.
void debug_shell_server_conf(const debug_shell_srv_conf *conf);
// Starts the server on address (a list as the TCP servers take it; null or
// empty: "127.0.0.1;::1") and port (0: the system picks one). A list that
// reaches beyond loopback logs a warning. 0, or -1 when the family or the
// listening sockets cannot be made (what was made stays until the exit).
int32_t debug_shell_server_init(const char *address, int32_t port);
// Stops listening, asks every session to end and waits for them (about one
// second at most), releases the family. 0; nothing to do when not started.
int32_t debug_shell_server_exit();
// The port the server listens on (the chosen one when 0 was asked), 0 when
// it does not run.
uint16_t debug_shell_server_port();
// Where the server listens ("127.0.0.1:12581 [::1]:12581"; "" while stopped).
// Start-up and shutdown thread only. Returns out.
char *debug_shell_server_addr_text(char *out, uint32_t size);
// Shell sessions open now (any thread).
int32_t debug_shell_server_sessions();
