// The one log call of the system. Every module reports through log2_print with
// a null context (the process-wide default), a short module tag, its source
// position and a printf format. Any thread may log; the outputs of one context
// run under that context's lock, and the file's write under a guard of its
// own, so lines never interleave. A thread cancelled while it logs leaves no
// lock held: cancellation is held off inside the log core, and a log call
// acts on a pending cancellation as it returns.
//
// A context fans each wanted line out to the terminal (standard error, coloured
// by level), a size-limited log file, the syslog output, two application
// callbacks and a 1024-byte history of the latest lines; every wanted message
// also goes to the record log. The default context exists from the first call
// on, with the terminal as its only output, so a module may log before the
// configuration is read. The flags parser runs at start-up only.
//
// This core sits below every other library and includes none of them:
// reading its settings from the configuration, the status text and the shell
// variable live in liblog/log2_conf.h; the record log, syslog, network record
// and capture outputs are hooks those libraries register (liblog/log2_sink.h).
#pragma once

#include <atomic>
#include <cstdarg>
#include <cstdint>

#include "liblog/log2_name.h"

struct log2_ctx;

// Levels: a message is emitted when its level is at or below the context's.
constexpr uint32_t LOG2_CRIT = 2;
constexpr uint32_t LOG2_ERR = 3;
constexpr uint32_t LOG2_WARN = 4;
constexpr uint32_t LOG2_NOTI = 5;
constexpr uint32_t LOG2_INFO = 6;
constexpr uint32_t LOG2_DBG = 7;
constexpr uint32_t LOG2_VERB = 8;


// Bits above the level byte of the level word.
constexpr uint32_t LOG_ERRNO = 0x100;     // append the system error text current at the call
constexpr uint32_t LOG_NOEXIT = 0x200;    // a level-2 message does not end the process
constexpr uint32_t LOG_NET = 0x400;       // also send the record to the network record output
constexpr uint32_t LOG_BSV_ONLY = 0x800;  // record log only, no text output


// Prefix flags of a context.
constexpr uint32_t LOG_F_TID = 0x01;
constexpr uint32_t LOG_F_TIME = 0x02;
constexpr uint32_t LOG_F_FUNC = 0x04;
constexpr uint32_t LOG_F_FILE = 0x08;
constexpr uint32_t LOG_F_BASENAME = 0x10;
constexpr uint32_t LOG_F_COLOUR = 0x20;
constexpr uint32_t LOG_F_TIME_MS = 0x40;
constexpr uint32_t LOG_F_TID_NAME = 0x80;

// Size of the composed line, the short text and the message (terminator included).
constexpr uint32_t LOG2_LINE_SIZE = 8192;

// ioctl command codes.
constexpr int32_t LOG2_IOC_LEVEL = 1;         // arg: level number
constexpr int32_t LOG2_IOC_FLAGS = 2;         // arg: flags word
constexpr int32_t LOG2_IOC_LEVEL_NAME = 3;    // arg: level name
constexpr int32_t LOG2_IOC_FLAGS_TEXT = 4;    // arg: "time|tid|func" ...
constexpr int32_t LOG2_IOC_INFO_CB = 5;       // arg: log2_cb_proc
constexpr int32_t LOG2_IOC_WARN_CB = 6;       // arg: log2_cb_proc
constexpr int32_t LOG2_IOC_GET_LEVEL = 7;     // arg: int32_t *, size >= 4
constexpr int32_t LOG2_IOC_FILE = 20;         // arg: file name
constexpr int32_t LOG2_IOC_FILE_DIR = 21;     // arg: directory
constexpr int32_t LOG2_IOC_FILE_SIZE = 22;    // arg: maximum size in bytes
constexpr int32_t LOG2_IOC_BSVLOG = 23;       // arg: URL of the network record output
constexpr int32_t LOG2_IOC_SYSLOG = 24;       // arg: URL of the syslog receiver
constexpr int32_t LOG2_IOC_TERM_ON = 40;      // arg: 0 or 1
constexpr int32_t LOG2_IOC_FILE_ON = 42;      // arg: 0 or 1
constexpr int32_t LOG2_IOC_SYSLOG_ON = 43;    // arg: 0 or 1

// Callback of the application: (level, tag, line, line length). Called under
// the context lock, so it must not log to the same context.
typedef void (*log2_cb_proc)(uint32_t level, const char *tag, const char *line, int32_t len);
// A hook replaces all processing of log2_print/log2_vprint on its context.
// err is the system error number saved at the call.
typedef void (*log2_hook_proc)(uint32_t word, const char *tag, const char *file, int32_t line, const char *func,
                               int32_t err, const char *format, va_list args);


// Logs one message. Returns the length of the composed terminal line without a
// line break added at its end, or 0 when filtered out. errno is preserved.
// A level-2 word without LOG_NOEXIT ends the process with status 1.
int32_t log2_print(log2_ctx *ctx, uint32_t level, const char *tag, const char *file, int32_t line,
                   const char *func, const char *format, ...) __attribute__((format(printf, 7, 8)));
// log2_print past the level check of the default context: the out-of-line
// half of the inline check below. Same contract as log2_print.
int32_t log2_print_wanted(log2_ctx *ctx, uint32_t level, const char *tag, const char *file, int32_t line,
                          const char *func, const char *format, ...) __attribute__((format(printf, 7, 8)));
// The default context's gate: its level, or the highest level while a hook is
// set. Only the log core writes it.
extern std::atomic<int32_t> log2_default_gate;

#if defined(__GNUC__) && !defined(__clang__) && !defined(LOG2_OUT_OF_LINE)
// Callers compiled with this header test the default context's level in
// line: a filtered-out call is one relaxed load and a compare, arguments
// still evaluated as for any call. The out-of-line log2_print stays for
// every other use.
extern inline __attribute__((gnu_inline, always_inline, artificial)) int32_t
log2_print(log2_ctx *ctx, uint32_t level, const char *tag, const char *file, int32_t line, const char *func,
           const char *format, ...)
{
    if (!ctx && (int32_t)(level & 0xff) > log2_default_gate.load(std::memory_order_relaxed))
        return 0;
    return log2_print_wanted(ctx, level, tag, file, line, func, format, __builtin_va_arg_pack());
}
#endif

int32_t log2_vprint(log2_ctx *ctx, uint32_t level, const char *tag, const char *file, int32_t line,
                    const char *func, const char *format, va_list args) __attribute__((format(printf, 7, 0)));
// As log2_print with the message already formatted; the hook is not consulted.
int32_t log2_write(log2_ctx *ctx, uint32_t level, const char *tag, const char *file, int32_t line,
                   const char *func, const char *text);
// The output fan-out alone, for modules that compose their own lines: len -1
// measures text; a null short_text gives the file the line itself. Returns 0.
int32_t log2_output(log2_ctx *ctx, uint32_t level, const char *tag, const char *text, int32_t len,
                    const char *short_text);
// Hook-shaped forwarder: restores err when the word has LOG_ERRNO and logs the
// message on the default context. Refused as the default context's own hook.
void log2_hook_forward(uint32_t word, const char *tag, const char *file, int32_t line, const char *func,
                       int32_t err, const char *format, va_list args);

// Control commands (see the LOG2_IOC_ codes). Numbers are passed in arg as
// (void *)(intptr_t)n. 0 on success, -1 on failure; an unknown command writes
// "Invalid command code\n" to standard error.
int32_t log2_ioctl(log2_ctx *ctx, int32_t cmd, void *arg, int32_t size);

// Start-up hold of the file output. While held, the file output neither
// opens, truncates nor writes its file: lines meant for it are kept in a
// start-up buffer (64 KiB; lines beyond it are counted and one line saying
// how many were dropped is written first on release). Settings that name the
// file (LOG2_IOC_FILE, LOG2_IOC_FILE_DIR, LOG2_IOC_FILE_ON, the mode of
// log2_init) only record while held. Releasing opens the configured file
// (when file output is on) with its mode and writes the kept lines before any
// later line. A process that ends while held never touches the file.
// Returns 0, -1 for a bad context.
int32_t log2_file_hold(log2_ctx *ctx, int32_t on);
// Start-up hold of the network outputs (syslog and the record stream) of
// every context: while held their URLs are kept and shown, but no socket is
// opened and no thread started; releasing opens them. A daemon holds them
// until it has forked. Returns 0.
int32_t log2_net_hold(int32_t on);
// Closes the log file and opens it again at its path, appending (after an
// outside rotation). 0, or -1 when no text file is configured or it cannot
// be opened (then reported as a failed open is).
int32_t log2_file_reopen(log2_ctx *ctx);
// The messages at level err or crit (with their system error texts, each
// ending in a line break) logged over every context since log2_error_mark,
// as many whole ones as 2 KiB hold; "" when none or no mark was set. For the
// report of a failed start.
void log2_error_mark();
void log2_errors_since_mark(char *out, uint32_t size);

// The default context the first time (adopting it when a log call created
// it), a new separate context every later time; null when out of memory.
log2_ctx *log2_ctx_claim();
// Closes the outputs and frees ctx; null (the default context) runs only once
// and also ends the thread-name registry.
void log2_exit(log2_ctx *ctx);

// Accessors; a null ctx is the default context.
int32_t log2_set_level(log2_ctx *ctx, int32_t level);
int32_t log2_set_level_name(log2_ctx *ctx, const char *name);  // -1, level kept, for an unknown name
int32_t log2_get_level(log2_ctx *ctx);
const char *log2_get_level_name(log2_ctx *ctx);
// Copies the history (whole lines, oldest first) into out; returns its length.
int32_t log2_get_history(log2_ctx *ctx, char *out, uint32_t size);
// Path of the open log file ("" when none); stays valid until the next open.
const char *log2_get_file_path(log2_ctx *ctx);
int32_t log2_get_file_fd(log2_ctx *ctx);  // -1 when no file is open
// Installs (or with null removes) the hook; -1 for the forwarder on the default context.
int32_t log2_set_hook(log2_ctx *ctx, log2_hook_proc hook);
// Mode of the next file open: "w" truncates, "a" appends; -1, mode kept, for anything else.
int32_t log2_set_file_mode(log2_ctx *ctx, const char *mode);

// What the status command shows of a context.
struct log2_status {
    int32_t level;
    uint32_t flags;
    uint8_t term_on;
    uint8_t file_on;
    uint8_t syslog_on;
    int32_t file_max_size;
    char file_path[4096];
    char syslog_url[1024];
    char bsvlog_url[1024];
};
void log2_status_get(log2_ctx *ctx, log2_status *out);

// Module shorthands: every call logs through the default context.
#define LOG2_AT(word, tag, ...) log2_print(nullptr, (word), (tag), __FILE__, __LINE__, __func__, __VA_ARGS__)
#define LOGV(tag, ...) LOG2_AT(LOG2_VERB, tag, __VA_ARGS__)
#define LOGD(tag, ...) LOG2_AT(LOG2_DBG, tag, __VA_ARGS__)
#define LOGI(tag, ...) LOG2_AT(LOG2_INFO, tag, __VA_ARGS__)
#define LOGN(tag, ...) LOG2_AT(LOG2_NOTI, tag, __VA_ARGS__)
#define LOGW(tag, ...) LOG2_AT(LOG2_WARN, tag, __VA_ARGS__)
#define LOGE(tag, ...) LOG2_AT(LOG2_ERR, tag, __VA_ARGS__)
#define LOGC(tag, ...) LOG2_AT(LOG2_CRIT, tag, __VA_ARGS__)

// Precondition check: true when expr holds; otherwise logs
// "expr[<expr text>]: assert failed" at err level and yields false. Never ends
// the process. Use as: if (!LOG2_ASSERT("pal", p != NULL)) return -1;
#define LOG2_ASSERT(tag, expr)                                                                            \
    ((expr) ? true                                                                                        \
            : (log2_print(nullptr, LOG2_ERR, (tag), __FILE__, __LINE__, __func__, "expr[%s]: assert failed\n", \
                          #expr),                                                                         \
               false))
