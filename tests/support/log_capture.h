// Collects what the default log context receives while a log_capture lives,
// through the context's hook (so nothing reaches the real outputs meanwhile).
#pragma once

#include <cstdarg>
#include <cstdio>
#include <mutex>
#include <string>

#include "liblog/log2.h"

namespace log_capture_detail {
inline std::mutex lock;
inline std::string text;

inline void hook(uint32_t, const char *, const char *, int32_t, const char *, int32_t, const char *format,
                 va_list args)
{
    char line[512];
    vsnprintf(line, sizeof line, format, args);
    std::lock_guard<std::mutex> g(lock);
    text += line;
}
}  // namespace log_capture_detail

struct log_capture {
    int32_t hooked;  // the result of installing the hook, 0 on success
    log_capture()
    {
        std::lock_guard<std::mutex> g(log_capture_detail::lock);
        log_capture_detail::text.clear();
        hooked = log2_set_hook(nullptr, log_capture_detail::hook);
    }
    ~log_capture() { stop(); }
    // Ends the capture early; text() still gives what was collected.
    void stop() { log2_set_hook(nullptr, nullptr); }
    std::string text()
    {
        std::lock_guard<std::mutex> g(log_capture_detail::lock);
        return log_capture_detail::text;
    }
};
