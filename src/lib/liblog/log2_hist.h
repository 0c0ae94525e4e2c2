// The history of a log context: the latest composed lines, whole, oldest
// first, in a fixed 1024-byte area inside the context. The area is used as a
// ring, so that dropping the oldest line moves nothing; what a reader gets is
// the same text a flat area would hold. The caller holds the context lock
// around every call.
#pragma once

#include <cstdint>

constexpr uint32_t LOG2_HIST_SIZE = 1024;

struct log2_hist {
    uint32_t head;               // ring position of the oldest byte
    uint32_t used;               // bytes held; at most LOG2_HIST_SIZE - 1 (room for a terminator)
    char text[LOG2_HIST_SIZE];
};

void log2_hist_clear(log2_hist *h);
// Appends n bytes of text. When they do not fit, the fewest whole lines from
// the front whose total reaches n are dropped first; when no such lines exist
// (a text longer than what the history holds) nothing changes and -1 is
// returned. 0 when stored.
int32_t log2_hist_add(log2_hist *h, const char *text, uint32_t n);
// Copies the held text, terminated and cut to size - 1, into out; its length.
uint32_t log2_hist_copy(const log2_hist *h, char *out, uint32_t size);
