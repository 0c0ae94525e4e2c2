// Array algorithms over byte-addressed elements of any size.
#include "libpal/basic/array.h"

#include <cstdlib>
#include <cstring>

namespace {

inline char *at(void *base, uint32_t i, uint32_t size)
{
    // The index is widened before the multiplication: with a 64-bit size_t, element 100000 of
    // 50000 bytes lies at offset 5000000000, which a 32-bit product would wrap.
    return static_cast<char *>(base) + static_cast<size_t>(i) * size;
}

inline const char *at(const void *base, uint32_t i, uint32_t size)
{
    return static_cast<const char *>(base) + static_cast<size_t>(i) * size;
}

// Swaps two elements byte by byte, so no buffer of the element size is needed.
void swap_bytes(char *a, char *b, uint32_t size)
{
    for (uint32_t k = 0; k < size; k++) {
        char t = a[k];
        a[k] = b[k];
        b[k] = t;
    }
}

}  // namespace

void array_qsort(void *base, uint32_t n, uint32_t size, cmp_proc cmp)
{
    // Nothing is compared or moved for fewer than two elements, so base may be null then.
    if (n > 1 && size) {
        qsort(base, n, size, cmp);
    }
}

void array_bubble_sort(void *base, uint32_t n, uint32_t size, cmp_proc cmp)
{
    // Only strictly greater neighbours are swapped, which keeps it stable;
    // each pass settles the largest remaining element, and a pass without a
    // swap ends the sort early.
    for (uint32_t end = n; end > 1; end--) {
        bool swapped = false;
        for (uint32_t i = 1; i < end; i++) {
            char *prev = at(base, i - 1, size);
            char *cur = at(base, i, size);
            if (cmp(prev, cur) > 0) {
                swap_bytes(prev, cur, size);
                swapped = true;
            }
        }
        if (!swapped) {
            break;
        }
    }
}

int32_t array_bsearch(const void *key, const void *base, uint32_t n, uint32_t size, cmp_proc cmp)
{
    // The candidates are the half-open range [lo, hi). Among 10 20 30 40 50, key 40 probes index
    // 2, then 4, then 3. With duplicates the first one probed wins: 5 5 5 gives index 1.
    uint32_t lo = 0;
    uint32_t hi = n;
    while (lo < hi) {
        // Halving the distance avoids lo + hi, which could overflow 32 bits.
        uint32_t mid = lo + (hi - lo) / 2;
        int r = cmp(key, at(base, mid, size));
        if (r == 0) {
            return static_cast<int32_t>(mid);
        }
        if (r < 0) {
            hi = mid;
        } else {
            lo = mid + 1;
        }
    }
    return -1;
}

int32_t array_find(const void *base, uint32_t n, uint32_t size, const void *element)
{
    for (uint32_t i = 0; i < n; i++) {
        // Bytes are compared, not fields, so structs that differ only in padding do not match.
        if (memcmp(at(base, i, size), element, size) == 0) {
            return static_cast<int32_t>(i);
        }
    }
    return -1;
}

uint32_t array_count_of(const void *base, uint32_t n, uint32_t size, const void *element)
{
    uint32_t count = 0;
    for (uint32_t i = 0; i < n; i++) {
        count += memcmp(at(base, i, size), element, size) == 0;
    }
    return count;
}

int32_t array_sorted_state(const void *base, uint32_t n, uint32_t size, cmp_proc cmp)
{
    bool rises = false;
    bool falls = false;
    for (uint32_t i = 1; i < n; i++) {
        int r = cmp(at(base, i - 1, size), at(base, i, size));
        // Equal neighbours set neither flag, so 1 1 2 still counts as ascending.
        rises |= r < 0;
        falls |= r > 0;
    }
    if (rises && falls) {
        return ARRAY_UNSORTED;
    }
    if (rises) {
        return ARRAY_ASCENDING;
    }
    return falls ? ARRAY_DESCENDING : ARRAY_ALL_EQUAL;
}

uint32_t array_unique(void *base, uint32_t n, uint32_t size, cmp_proc cmp)
{
    if (n < 2) {
        return n;
    }
    // kept is both the count so far and the next slot to fill. 3 3 5 5 3 becomes 3 5 3: only
    // neighbours are compared, so removing every duplicate needs sorted input.
    uint32_t kept = 1;
    for (uint32_t i = 1; i < n; i++) {
        char *cur = at(base, i, size);
        char *last = at(base, kept - 1, size);
        if (cmp(last, cur) != 0) {
            // An element already in its slot is skipped, since memcpy must not get overlapping
            // ranges.
            if (kept != i) {
                memcpy(at(base, kept, size), cur, size);
            }
            kept++;
        }
    }
    return kept;
}

void array_reverse(void *base, uint32_t n, uint32_t size)
{
    // j is one past the right element. Testing i + 1 < j rather than i < j - 1 keeps n = 0 from
    // wrapping; five elements swap 0/4 and 1/3.
    for (uint32_t i = 0, j = n; i + 1 < j; i++, j--) {
        swap_bytes(at(base, i, size), at(base, j - 1, size), size);
    }
}
