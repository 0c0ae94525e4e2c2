// Start-up trace of the log core.
#include "liblog/log2_trace.h"

#include <atomic>
#include <cstdarg>
#include <cstdio>

// One process-wide flag gates formatted writes to standard error; relaxed order suffices because
// the flag publishes no other data.
static std::atomic<bool> g_trace_on{false};

void log2_trace_on(bool on) { g_trace_on.store(on, std::memory_order_relaxed); }

bool log2_trace_is_on() { return g_trace_on.load(std::memory_order_relaxed); }

void log2_trace(const char *format, ...)
{
    if (!log2_trace_is_on())
        return;
    char buf[4096];
    va_list ap;
    va_start(ap, format);
    // Longer text is cut: 5000 bytes leave 4095 plus the NUL fputs needs.
    vsnprintf(buf, sizeof buf, format, ap);
    va_end(ap);
    fputs(buf, stderr);
    fflush(stderr);
}
