// Log call: terminal output of the default context. Level and prefix flags are
// atomics so that a filtered call costs one relaxed load and a compare.
#include "liblog/log2.h"

#include <errno.h>
#include <string.h>
#include <sys/time.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <mutex>

struct log2_ctx {
    std::atomic<uint32_t> flags{0x27};
    std::atomic<int32_t> level{7};
    std::mutex lock;
};

static log2_ctx g_default_ctx;

static log2_ctx *resolve(log2_ctx *ctx) { return ctx ? ctx : &g_default_ctx; }

struct level_name {
    int32_t level;
    const char *name;
};
static constexpr level_name k_level_names[] = {
    {8, "verb"}, {7, "dbg"}, {6, "info"}, {5, "noti"}, {4, "warn"}, {3, "err"}, {2, "crit"},
};

static int32_t level_from_name(const char *name)
{
    for (const auto &l : k_level_names)
        if (name && strcmp(name, l.name) == 0)
            return l.level;
    return -1;
}

static const char *colour_of(uint32_t level)
{
    switch (level) {
    case 2: return "\033[01;07;31m";
    case 3: return "\033[01;31m";
    case 4: return "\033[01;33m";
    case 5: return "\033[07;37m";
    case 7: return "\033[36m";
    case 8: return "\033[32m";
    default: return nullptr;
    }
}

static constexpr size_t k_line_max = 8192;

// Appends a formatted piece while the line has room; the line stays terminated.
static void put(char *line, size_t &len, const char *fmt, ...) __attribute__((format(printf, 3, 4)));
static void put(char *line, size_t &len, const char *fmt, ...)
{
    if (len >= k_line_max - 1)
        return;
    va_list ap;
    va_start(ap, fmt);
    int n = vsnprintf(line + len, k_line_max - len, fmt, ap);
    va_end(ap);
    if (n > 0)
        len += (size_t)n < k_line_max - len ? (size_t)n : k_line_max - len - 1;
}

static size_t compose(char *line, uint32_t flags, const char *func, int saved_errno, uint32_t word,
                      const char *format, va_list args)
{
    size_t len = 0;
    line[0] = 0;
    if (flags & (LOG_F_TIME | LOG_F_TIME_MS)) {
        struct timeval tv;
        gettimeofday(&tv, nullptr);
        struct tm tm;
        localtime_r(&tv.tv_sec, &tm);
        if (flags & LOG_F_TIME)
            put(line, len, "%02d:%02d:%02d ", tm.tm_hour, tm.tm_min, tm.tm_sec);
        else
            put(line, len, "%02d:%02d:%02d.%03d ", tm.tm_hour, tm.tm_min, tm.tm_sec, (int)(tv.tv_usec / 1000));
    }
    if (flags & LOG_F_TID)
        put(line, len, "[%u] ", (unsigned)gettid());
    if ((flags & LOG_F_FUNC) && func)
        put(line, len, "%s(): ", func);
    if (len < k_line_max - 1) {
        int n = vsnprintf(line + len, k_line_max - len, format, args);
        if (n > 0)
            len += (size_t)n < k_line_max - len ? (size_t)n : k_line_max - len - 1;
    }
    if (word & LOG_ERRNO)
        put(line, len, "%s\n", strerror(saved_errno));
    return len;
}

int32_t log2_vprint(log2_ctx *ctx, uint32_t level, const char *tag, const char *file, int32_t line,
                    const char *func, const char *format, va_list args)
{
    (void)tag;
    (void)file;
    (void)line;
    log2_ctx *c = resolve(ctx);
    uint32_t lv = level & 0xff;
    if ((int32_t)lv > c->level.load(std::memory_order_relaxed))
        return 0;
    int saved_errno = errno;
    char text[k_line_max];
    size_t len = compose(text, c->flags.load(std::memory_order_relaxed), func, saved_errno, level, format, args);
    int32_t result = (int32_t)len;
    if (!(level & LOG_BSV_ONLY)) {
        if ((len == 0 || text[len - 1] != '\n') && len < k_line_max - 1) {
            text[len++] = '\n';
            text[len] = 0;
        }
        const char *colour = (c->flags.load(std::memory_order_relaxed) & LOG_F_COLOUR) ? colour_of(lv) : nullptr;
        std::lock_guard<std::mutex> guard(c->lock);
        if (colour)
            fputs(colour, stderr);
        fwrite(text, 1, len, stderr);
        if (colour)
            fputs("\033[0m", stderr);
        fflush(stderr);
        if (lv == 2 && !(level & LOG_NOEXIT))
            _exit(1);
    }
    errno = saved_errno;
    return result;
}

int32_t log2_print(log2_ctx *ctx, uint32_t level, const char *tag, const char *file, int32_t line,
                   const char *func, const char *format, ...)
{
    va_list ap;
    va_start(ap, format);
    int32_t n = log2_vprint(ctx, level, tag, file, line, func, format, ap);
    va_end(ap);
    return n;
}

struct flag_word {
    const char *word;
    uint32_t set;
    uint32_t clear;
};
static constexpr flag_word k_flag_words[] = {
    {"tid", LOG_F_TID, 0},
    {"time", LOG_F_TIME, 0},
    {"func", LOG_F_FUNC, 0},
    {"file", LOG_F_FILE | LOG_F_BASENAME, 0},
    {"no_colour", 0, LOG_F_COLOUR},
    {"time_ms", LOG_F_TIME_MS, LOG_F_TIME},
    {"tid_name", LOG_F_TID_NAME, 0},
};

static uint32_t flags_from_text(const char *text)
{
    uint32_t flags = LOG_F_COLOUR;
    char buf[1024];
    snprintf(buf, sizeof buf, "%s", text ? text : "");
    char *save = nullptr;
    for (char *w = strtok_r(buf, "|", &save); w; w = strtok_r(nullptr, "|", &save)) {
        bool known = false;
        for (const auto &f : k_flag_words) {
            if (strcmp(w, f.word) == 0) {
                flags = (flags | f.set) & ~f.clear;
                known = true;
            }
        }
        if (!known)
            fprintf(stderr, "Invalid tags: [%s]\n", w);
    }
    if (flags & LOG_F_TIME_MS)
        flags &= ~LOG_F_TIME;
    return flags;
}

int32_t log2_ioctl(log2_ctx *ctx, int32_t cmd, void *arg, int32_t size)
{
    (void)size;
    log2_ctx *c = resolve(ctx);
    switch (cmd) {
    case 1:
        c->level.store((int32_t)(intptr_t)arg, std::memory_order_relaxed);
        return 0;
    case 2:
        c->flags.store((uint32_t)(uintptr_t)arg, std::memory_order_relaxed);
        return 0;
    case 3: {
        int32_t lv = level_from_name((const char *)arg);
        if (lv < 0) {
            fprintf(stderr, "error: invalid level [%s]\n", arg ? (const char *)arg : "");
            return -1;
        }
        c->level.store(lv, std::memory_order_relaxed);
        return 0;
    }
    case 4:
        c->flags.store(flags_from_text((const char *)arg), std::memory_order_relaxed);
        return 0;
    case 5: case 6: case 7: case 20: case 21: case 22: case 23: case 24: case 40: case 42: case 43:
        return 0;
    default:
        fprintf(stderr, "Invalid command code\n");
        return -1;
    }
}

log2_ctx *log2_init(const char *conf_path, const char *name)
{
    (void)conf_path;
    (void)name;
    return &g_default_ctx;
}

void log2_exit(log2_ctx *ctx) { (void)ctx; }
