// Shell sessions: the context a console hands to exec_commands, with its
// output functions chosen once by the session's mode. A session belongs to
// the thread of the transport (or web request) that runs it; its output
// target is used by that thread only.
//
// Buffer mode collects everything in a growable text buffer (the web
// console). The stream modes write through a stream context (net_ctx): every
// piece written has its line feeds turned into CR LF and its trailing blanks
// removed, and the end-of-command marker is one zero byte.
#pragma once

#include <cstdint>

#include "libsh/libsh_getopt.h"

constexpr int32_t STDIO_MODE = 0;   // terminal
constexpr int32_t NET_MODE = 1;     // remote shell connection
constexpr int32_t BUFFER_MODE = 2;  // web console request, output into a str_buf
constexpr int32_t PIPE_MODE = 3;    // named pipe

constexpr uint32_t DBGSH_PRINT_SIZE = 8192;  // one formatted print, terminator included

typedef int32_t (*dbgsh_print_proc)(void *out, const char *format, ...) __attribute__((format(printf, 2, 3)));
typedef int32_t (*dbgsh_write_proc)(void *out, const char *text, uint32_t len);
typedef int32_t (*dbgsh_done_proc)(void *out);

struct dbgsh_ctx {
    int32_t mode;            // STDIO_MODE .. PIPE_MODE
    int32_t exit_flag;       // set to 1 by quit and exit: the session ends after this command
    void *out;               // net_ctx of a stream session, str_buf in BUFFER_MODE
    dbgsh_print_proc print;  // formatted output (at most 8191 characters a call)
    dbgsh_write_proc write;  // raw output of a text
    dbgsh_done_proc done;    // end-of-command marker, after every command
    libsh_getopt_state opt;  // reset before every command
};

// Zeroes ctx and sets mode, out and the output functions of that mode.
// Returns 0, or -1 for an unknown mode or a null ctx/out.
int32_t dbgsh_ctx_init(dbgsh_ctx *ctx, int32_t mode, void *out);

// Buffer mode: out is a str_buf. print formats into 8192 bytes and appends,
// write appends len bytes, done appends one zero byte. 0 or -1.
extern const dbgsh_print_proc dbgsh_buf_print;
int32_t dbgsh_buf_write(void *out, const char *text, uint32_t len);
int32_t dbgsh_buf_done(void *out);

// Stream modes: out is a net_ctx. print formats into 8192 bytes and calls
// write; write sends the converted copy of text (its own length counts, len
// is not used) and returns net_write's result; done sends one zero byte.
// A write that goes out short (its time-out ran out, the peer left) marks
// the stream disconnected, so that no later byte follows a gap.
extern const dbgsh_print_proc dbgsh_stream_print;
int32_t dbgsh_stream_write(void *out, const char *text, uint32_t len);
int32_t dbgsh_stream_done(void *out);

// The stream conversion: a tracked copy (os_free it) of text with every LF
// turned into CR LF and trailing blanks, tabs, vertical tabs and form feeds
// removed. Null on allocation failure.
char *dbgsh_stream_text(const char *text);
