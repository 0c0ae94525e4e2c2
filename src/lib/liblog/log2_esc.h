// Text that comes from outside the process (command lines from every console,
// request fields, user names) is logged through these, so that it can never
// end a log record early or forge one: every record stays one line.
// Control characters become \n, \r, \t or \xHH; every other byte (UTF-8
// included) is kept.
#pragma once

#include <cstdint>

#include "liblog/log2.h"

// Room for the escaped form of any message the log can hold.
constexpr uint32_t LOG2_ESC_SIZE = LOG2_LINE_SIZE;

// The escaped form of text in out (size bytes, terminated); an escape that
// does not fit whole is left out with everything after it. Returns out; a
// null text gives "".
const char *log2_escape(const char *text, char *out, uint32_t size);

// For an argument of a default-context log call at the level word: when the
// level filters the line out, this costs the same one load and compare as
// the call and returns text untouched (it is never printed); otherwise it is
// log2_escape. Use as:
//   char esc[LOG2_ESC_SIZE];
//   LOGV("dbg", "cmd=[%s]\n", log2_esc(LOG2_VERB, line, esc, sizeof esc));
inline const char *log2_esc(uint32_t word, const char *text, char *out, uint32_t size)
{
    if ((int32_t)(word & 0xff) > log2_default_gate.load(std::memory_order_relaxed))
        return text;
    return log2_escape(text, out, size);
}
