// Network stream contexts: one small record hides the kind of byte stream a
// console talks over (TCP connection, standard input and output, named pipe,
// serial port, in-memory buffer) behind read, write, close, character and
// line operations. The kind is chosen by the record's type through a table of
// stream procedures inside this module.
//
// A context is used by one thread at a time; other threads may only set its
// stop field, which the next wait of a socket read or write notices.
// Messages use the tag "net".
#pragma once

#include <cstdarg>
#include <cstdint>

struct net_ctx;
struct sock_cancel;

// Stream kinds (net_ctx.type).
constexpr int32_t NET_TYPE_TCP_CLIENT = 0;
constexpr int32_t NET_TYPE_TCP_SERVER = 1;  // behaves as the client side
constexpr int32_t NET_TYPE_STDIO = 2;
constexpr int32_t NET_TYPE_PIPE = 3;
constexpr int32_t NET_TYPE_SERIAL = 4;
constexpr int32_t NET_TYPE_MEM = 5;

// Held output (net_ctx.hold): writes collect in data and leave together on
// net_flush, so that a reply goes out in one send. The owner provides the
// bytes and keeps them as long as the context points at them.
struct net_hold {
    char *data;
    int32_t size;  // capacity of data
    int32_t used;  // bytes held now
};

// Buffered line input for net_gets_buf: one read takes what the stream has
// (a whole command line, or all of a pipelined batch) and lines are cut out
// of the buffer. Caller-owned, zero-filled before use.
constexpr int32_t NET_LINE_SIZE = 4096;  // the longest line is one byte less
struct net_line_in {
    char data[NET_LINE_SIZE];
    int32_t used;      // bytes buffered
    uint8_t ended;     // the input ended: what is buffered is the last of it
    uint8_t skipping;  // the rest of a cut line is dropped as it comes
    // Set by the owner for lines typed at a terminal: only a line feed ends
    // a line, the line keeps it and its carriage returns, and a line too
    // long is cut (the rest of it dropped) rather than failing.
    uint8_t typed;
};

// Secure transport hooks: count or -1.
using net_read_proc = int32_t (*)(net_ctx *ctx, void *buf, int32_t n);
using net_write_proc = int32_t (*)(net_ctx *ctx, const void *buf, int32_t n);

// Caller-owned, zero-filled before use.
struct net_ctx {
    int32_t type;              // NET_TYPE_*
    intptr_t handle;           // socket handle, pipe server, serial descriptor or memory stream, by type
    int32_t secure;            // nonzero: socket I/O through the secure procedures
    int32_t timeout;           // ms budget of one socket read or write; < 0 no limit, 0 only what is there
    int32_t stop;              // nonzero: the next wait of a socket read or write fails
    sock_cancel *cancel;       // consulted by socket reads, or null
    net_read_proc ssl_read;    // per-context secure read, or null for the process-wide one
    net_write_proc ssl_write;  // per-context secure write, or null for the process-wide one
    uint8_t disconnected;      // the peer closed: reads and writes fail at once
    net_hold *hold;            // non-null: writes are held until net_flush
};

// "net://mem" makes ctx a memory stream (initial capacity 4096 bytes): 0, or
// -1 when it cannot be allocated. Other texts are parsed as URLs; only the
// scheme "tcp" is known ("unkouwn protocol [%s]" otherwise, "url %s syntax
// error" for a text that is no URL).
int32_t net_open(net_ctx *ctx, const char *url, int32_t timeout);

// Bytes read (0 .. n) or -1. Standard input: one byte per call from the
// process's buffered stream; its end is -1 (it has no time-out, so nothing
// more will come). Memory: up to n bytes from the read position.
int32_t net_read(net_ctx *ctx, void *buf, int32_t n);

// Socket kinds (types 0 and 1, handle an os_socket): loops until n bytes
// moved, the time-out budget is spent (the count so far), or the peer closed
// (the count so far, disconnected set). A failed transfer or wait gives -1 and
// sets disconnected; a stop request gives -1. Waits run in slices of at most
// 300 ms (read) / 500 ms (write), so a stop is seen also without a time-out.
int32_t net_sock_read(net_ctx *ctx, void *buf, int32_t n);
int32_t net_sock_write(net_ctx *ctx, const void *buf, int32_t n);

// Secure dispatch, used instead of the above when ctx->secure is set: the
// context's procedure, else the process-wide one; -1 (assertion logged) when
// neither is there. Nothing installs them yet: the hooks wait for a transport.
int32_t net_ssl_read_proc(net_ctx *ctx, void *buf, int32_t n);
int32_t net_ssl_write_proc(net_ctx *ctx, const void *buf, int32_t n);
void net_set_ssl_proc(net_read_proc read, net_write_proc write);

// Bytes written or -1. Standard output: all n bytes, flushed. Memory: a
// write after a read first drops the bytes already read (all of them after a
// full read, so the buffer starts afresh), then appends. With a hold the
// bytes are kept (what is held goes out first when they do not fit; a text
// larger than the hold then goes out at once); -1 when that flush fell short.
int32_t net_write(net_ctx *ctx, const void *buf, int32_t n);
// Writes a, then b, as net_write would (a reply's head and its body): a
// socket without a hold or a secure transport sends both with one system
// call where it takes them at once, so they need no copy into one buffer.
// Bytes written (of both) or -1.
int32_t net_write2(net_ctx *ctx, const void *a, int32_t na, const void *b, int32_t nb);
// Sends what is held in one write of the stream kind (a socket waits only
// when a send would block, within the context's time-out) and empties the
// hold. The bytes that went out (all of them, 0 with nothing held), fewer
// when the time-out ran out or the peer left first, or -1 on failure; a
// short flush marks the stream disconnected, so that nothing follows a gap.
int32_t net_flush(net_ctx *ctx);

// Formats into 4096 bytes (at most 4095 characters are kept) and writes the
// text. The write's result.
int32_t net_printf(net_ctx *ctx, const char *format, ...) __attribute__((format(printf, 2, 3)));
int32_t net_vprintf(net_ctx *ctx, const char *format, va_list args) __attribute__((format(printf, 2, 0)));

// Sends what is held (net_flush), clears stop and disconnected, then releases what the type holds (a socket
// is closed and the handle cleared, a memory
// stream is freed; standard input and output and named pipes hold nothing).
// 0, or -1 for a type outside the table (a serial port is closed by its owner).
int32_t net_close(net_ctx *ctx);

// One byte: its value (0..255) with *got 1; 0 with *got 0 when nothing came;
// -1 on error.
int32_t net_getc(net_ctx *ctx, int32_t *got);

// Reads one line, ended by a line feed or a zero byte, into buf (carriage
// returns removed, terminated). On a connection the peer's close also ends a
// line, and a pause mid-line keeps waiting in slices until the line is
// complete, a stop is requested or the wait fails. The line's length; 1 for an empty line (buf
// empty); 0 when nothing came; -1 on error or when the line was longer than
// size - 1 (the rest of it is read and dropped).
int32_t net_gets(net_ctx *ctx, char *buf, int32_t size);
// As net_gets, but only a zero byte ends the line (line feeds stay in the text).
int32_t net_gets0(net_ctx *ctx, char *buf, int32_t size);

// The buffered line read: lines end as with net_gets (a line feed, a zero
// byte, or the end of the input; carriage returns removed), or as typed
// lines (in->typed); out receives NET_LINE_SIZE bytes. The stream is read in chunks of what it has now
// (standard input straight from descriptor 0, so use no other reader on
// it). Waits at most ms (< 0: no limit) for a complete line, in slices of
// at most 300 ms that see a stop; a part of a line stays buffered for the
// next call. The line's length (1 for an empty one; a typed line counts its
// line feed); 0 when no line was complete within ms; -1 at the end of the
// input, on failure, on a stop, or for a line longer than NET_LINE_SIZE - 1
// (a typed one is cut instead: the cut line is returned, its rest dropped).
int32_t net_gets_buf(net_ctx *ctx, net_line_in *in, char *out, int32_t ms);
// True when a complete line is buffered: the next net_gets_buf returns it
// without reading.
bool net_line_waiting(const net_line_in *in);

// Reads the first byte with the context's time-out and the rest (n - 1 bytes)
// with rest_timeout; the bytes read, 0 when nothing came, or -1.
int32_t net_read_first(net_ctx *ctx, void *buf, int32_t n, int32_t rest_timeout);
