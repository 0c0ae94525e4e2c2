// The one log call of the system. Every module reports through log2_print with
// a null context (the process-wide default), a short module tag, its source
// position and a printf format. Any thread may log; the outputs of one context
// run under that context's lock, so lines never interleave.
#pragma once

#include <cstdarg>
#include <cstdint>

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


// Logs one message. Returns the length of the composed terminal line without a
// line break added at its end, or 0 when filtered out. errno is preserved.
// A level-2 word without LOG_NOEXIT ends the process with status 1.
int32_t log2_print(log2_ctx *ctx, uint32_t level, const char *tag, const char *file, int32_t line,
                   const char *func, const char *format, ...) __attribute__((format(printf, 7, 8)));
int32_t log2_vprint(log2_ctx *ctx, uint32_t level, const char *tag, const char *file, int32_t line,
                    const char *func, const char *format, va_list args) __attribute__((format(printf, 7, 0)));

// Control commands (level 1/3, flags 2/4, files 20-24, outputs 40/42/43 ...).
// Numbers are passed in arg as (void *)(intptr_t)n. 0 on success, -1 on failure.
int32_t log2_ioctl(log2_ctx *ctx, int32_t cmd, void *arg, int32_t size);

// Reads the "log" section of the configuration file; returns the context.
log2_ctx *log2_init(const char *conf_path, const char *name);
void log2_exit(log2_ctx *ctx);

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
