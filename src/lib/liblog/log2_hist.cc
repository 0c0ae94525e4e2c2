// Line history of a log context.
#include "liblog/log2_hist.h"

#include <cstring>

void log2_hist_clear(log2_hist *h)
{
    h->used = 0;
    h->text[0] = 0;
}

// Length of the whole lines at the front whose total is at least n, or 0
// when the lines held do not reach n.
static uint32_t lines_to_drop(const log2_hist *h, uint32_t n)
{
    uint32_t drop = 0;
    while (drop < n) {
        const void *nl = memchr(h->text + drop, '\n', h->used - drop);
        if (!nl)
            return 0;
        drop = (uint32_t)((const char *)nl - h->text) + 1;
    }
    return drop;
}

int32_t log2_hist_add(log2_hist *h, const char *text, uint32_t n)
{
    if (n >= LOG2_HIST_SIZE)
        return -1;
    if (h->used + n + 1 > LOG2_HIST_SIZE) {
        uint32_t drop = lines_to_drop(h, n);
        if (drop == 0)
            return -1;
        memmove(h->text, h->text + drop, h->used - drop);
        h->used -= drop;
    }
    memcpy(h->text + h->used, text, n);
    h->used += n;
    h->text[h->used] = 0;
    return 0;
}
