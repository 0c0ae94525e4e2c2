// The remote command client (tag "dbg"): a second start of the executable
// with -e talks to the debug shell server of the running instance over one
// TCP connection. With a list of commands it sends them one by one and prints
// each reply; with "sh" (or no command) it reads lines and acts as a terminal.
// It runs on the calling thread only; the request is the caller's.
#pragma once

#include <cstdint>

// Request states (dbgsh_connet_req.state).
constexpr int32_t DBGSH_CLI_IDLE = 0;
constexpr int32_t DBGSH_CLI_SENDING = 1;  // getting or sending a command
constexpr int32_t DBGSH_CLI_WAITING = 2;  // waiting for its reply

// Filled by the caller, fields in this order.
struct dbgsh_connet_req {
    int32_t state;        // DBGSH_CLI_*, kept up to date by the client
    const char *prompt;   // interactive prompt ("vexa>")
    const char *command;  // "sh" or null: interactive; else commands separated by ";"
    // Where interactive lines come from: fills buf (size bytes) and returns
    // it, or null at the end of the input. Null: standard input, prompted.
    char *(*input)(char *buf, int32_t size);
    // Where replies go (the text without its final line feed and without
    // carriage returns). Null: the text and a line break on standard output.
    int32_t (*output)(const char *text);
};

// Connects to host:port (2000 ms) and runs the request. Commands are cut at
// ";" outside quotes, as the shell cuts them, so that each piece gets exactly
// one reply; empty pieces are sent too (the server repeats its last command),
// and "quit" ends the client without being sent. A reply has no size limit.
// 0 after a normal end (also when a reply did not come within 60 s: the next
// command goes on); -1 when the connection cannot be made ("sock_connect
// %s:%u error: %s" at err level) or fails while in use (a send or a read).
int32_t debug_shell_connet_exec_cmd(const char *host, int32_t port, dbgsh_connet_req *req);
