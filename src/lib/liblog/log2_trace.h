// Start-up trace of the log core: while switched on (environment variable
// "VXDBGLOG", or the setting "debug=1"), each step of the log initialisation
// and each failure to open a log file is written to standard error. It never
// goes through the log call itself.
#pragma once

void log2_trace_on(bool on);
bool log2_trace_is_on();
// Formats into 4096 bytes, writes to standard error and flushes, while on.
void log2_trace(const char *format, ...) __attribute__((format(printf, 1, 2)));
