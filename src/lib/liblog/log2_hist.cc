// Line history of a log context.
#include "liblog/log2_hist.h"

#include <cstring>

namespace {

// The bytes at logical offsets [from, from + n) as one or two runs of the ring.
struct runs {
    const char *a;
    uint32_t an;
    const char *b;
    uint32_t bn;
};

runs runs_of(const log2_hist *h, uint32_t from, uint32_t n)
{
    uint32_t start = (h->head + from) % LOG2_HIST_SIZE;
    uint32_t first = LOG2_HIST_SIZE - start < n ? LOG2_HIST_SIZE - start : n;
    return {h->text + start, first, h->text, n - first};
}

// Logical offset just past the next line break at or after from, or 0 when none.
uint32_t next_line_end(const log2_hist *h, uint32_t from)
{
    runs r = runs_of(h, from, h->used - from);
    if (const char *nl = (const char *)memchr(r.a, '\n', r.an))
        return from + (uint32_t)(nl - r.a) + 1;
    if (const char *nl = (const char *)memchr(r.b, '\n', r.bn))
        return from + r.an + (uint32_t)(nl - r.b) + 1;
    return 0;
}

// Length of the whole lines at the front whose total is at least n, or 0
// when the lines held do not reach n.
uint32_t lines_to_drop(const log2_hist *h, uint32_t n)
{
    uint32_t drop = 0;
    while (drop < n)
        if ((drop = next_line_end(h, drop)) == 0)
            return 0;
    return drop;
}

}  // namespace

void log2_hist_clear(log2_hist *h)
{
    h->head = 0;
    h->used = 0;
}

int32_t log2_hist_add(log2_hist *h, const char *text, uint32_t n)
{
    if (n >= LOG2_HIST_SIZE)
        return -1;
    if (h->used + n + 1 > LOG2_HIST_SIZE) {
        uint32_t drop = lines_to_drop(h, n);
        if (drop == 0)
            return -1;
        h->head = (h->head + drop) % LOG2_HIST_SIZE;
        h->used -= drop;
    }
    runs r = runs_of(h, h->used, n);
    memcpy((char *)r.a, text, r.an);
    memcpy((char *)r.b, text + r.an, r.bn);
    h->used += n;
    return 0;
}

uint32_t log2_hist_copy(const log2_hist *h, char *out, uint32_t size)
{
    if (size == 0)
        return 0;
    uint32_t n = h->used < size ? h->used : size - 1;
    runs r = runs_of(h, 0, n);
    memcpy(out, r.a, r.an);
    memcpy(out + r.an, r.b, r.bn);
    out[n] = 0;
    return n;
}
