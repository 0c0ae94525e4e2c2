// The message formatter of the log call: the printf conversions that log
// messages use (d i u x X c s % with the flags "-" and "0", a width, a
// precision and the lengths hh h l ll z j t), written straight into the
// line, several times faster than the C library. Any other conversion or
// flag is left to vsnprintf: the formatter then answers -1 and the caller
// formats again from its own copy of the arguments. Output is identical to
// vsnprintf for everything it accepts. Reentrant.
#pragma once

#include <cstdarg>
#include <cstdint>

// Formats into out (size bytes, terminator included, cut at size - 1).
// The length written, or -1 when the format needs vsnprintf.
int32_t log2_fmt(char *out, uint32_t size, const char *format, va_list args);
