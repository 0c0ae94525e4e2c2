// Comparator tables. Each comparator is an access policy (how to reach the
// value from the argument) combined with an ordering direction, so every
// table entry is one template instance instead of a hand-written function.
#include "libpal/basic/cmp.h"

#include <cstring>

#include "liblog/log2.h"

namespace {

template <typename T>
int three_way(T a, T b)
{
    // Each comparison yields 0 or 1, so the difference is exactly -1, 0 or 1: for 3 and 7 it is 0
    // - 1 = -1. Computing a - b instead would wrap for unsigned types and could overflow for
    // signed ones.
    return (a > b) - (a < b);
}

// Values passed in the argument itself.
template <typename T>
struct by_value {
    static int order(const void *a, const void *b)
    {
        // The cast to T keeps only the low bits of the argument: with int32_t, 0xFFFFFFFF becomes
        // -1 and sorts before 0, and keys that differ only above the width of T compare equal.
        return three_way(static_cast<T>(reinterpret_cast<uintptr_t>(a)),
                         static_cast<T>(reinterpret_cast<uintptr_t>(b)));
    }
};

// Values an element address points to.
template <typename T>
struct by_element {
    static int order(const void *a, const void *b)
    {
        return three_way(*static_cast<const T *>(a), *static_cast<const T *>(b));
    }
};

struct text_value {
    static int order(const void *a, const void *b)
    {
        return strcmp(static_cast<const char *>(a), static_cast<const char *>(b));
    }
};

struct text_element {
    static int order(const void *a, const void *b)
    {
        return strcmp(*static_cast<const char *const *>(a), *static_cast<const char *const *>(b));
    }
};

struct text_element2 {
    static int order(const void *a, const void *b)
    {
        return strcmp(**static_cast<const char *const *const *>(a), **static_cast<const char *const *const *>(b));
    }
};

// Text key against an element that holds a text pointer.
struct text_key_element {
    // The two arguments have different forms, so this order fits a search but not a sort, and it
    // must not go through desc_of, which would swap them.
    static int order(const void *key, const void *element)
    {
        return strcmp(static_cast<const char *>(key), *static_cast<const char *const *>(element));
    }
};

template <typename P>
int asc_of(const void *a, const void *b)
{
    return P::order(a, b);
}

template <typename P>
int desc_of(const void *a, const void *b)
{
    // Swapping the arguments reverses the order without negating the result, which would overflow
    // if strcmp ever returned INT_MIN.
    return P::order(b, a);
}

struct cmp_entry {
    int32_t code;
    cmp_proc asc;
    cmp_proc desc;
};

template <typename P>
constexpr cmp_entry entry(int32_t code)
{
    return {.code = code, .asc = asc_of<P>, .desc = desc_of<P>};
}

// Looked up by code, so the order of entries is free. CMP_PUPTR reads whole uintptr_t elements, so
// an array of 4-byte numbers must not be compared with it.
constexpr cmp_entry k_val_procs[] = {
    entry<by_value<uint64_t>>(CMP_U64),   entry<by_element<uint64_t>>(CMP_PU64),
    entry<by_value<int8_t>>(CMP_I8),      entry<by_element<int8_t>>(CMP_PI8),
    entry<by_value<int32_t>>(CMP_I32),    entry<by_element<int32_t>>(CMP_PI32),
    entry<by_value<uint32_t>>(CMP_U32),   entry<by_element<uintptr_t>>(CMP_PUPTR),
    entry<text_value>(CMP_STR),           entry<text_element>(CMP_PSTR),
};

struct find_entry {
    int32_t code;
    cmp_proc proc;
};

// Ascending only: the array searched must be sorted in ascending order.
constexpr find_entry k_find_procs[] = {
    {CMP_PI8, asc_of<by_element<int8_t>>},      {CMP_PI32, asc_of<by_element<int32_t>>},
    {CMP_PU64, cmp2_puint64},                      {CMP_PUPTR, asc_of<by_element<uintptr_t>>},
    {CMP_PSTR, asc_of<text_key_element>},
};

}  // namespace

cmp_proc cmp_val_get_proc(int32_t val_type, bool descending)
{
    for (const cmp_entry &e : k_val_procs) {
        if (e.code == val_type) {
            return descending ? e.desc : e.asc;
        }
    }
    LOGE("pal", "val_type=%d not support\n", val_type);
    return nullptr;
}

cmp_proc cmp_array_get_proc(uint32_t mode, cmp_proc proc, bool descending)
{
    // A caller's comparator is returned as it is and descending is ignored, so it must already
    // have the wanted direction.
    if (proc) {
        return proc;
    }
    // The lowest bits win: mode 0x5 compares texts, not pointer values.
    if (mode & 0x3) {
        return cmp_val_get_proc(CMP_PSTR, descending);
    }
    if (mode & 0x4) {
        return cmp_val_get_proc(CMP_PUPTR, descending);
    }
    // This form has no value-type code, so its instances are named here directly.
    if (mode & 0x8) {
        return descending ? desc_of<text_element2> : asc_of<text_element2>;
    }
    LOGE("pal", "mode=0x%x not support\n", mode);
    return nullptr;
}

cmp_proc cmp2_val_get_find_proc(int32_t val_type)
{
    for (const find_entry &e : k_find_procs) {
        if (e.code == val_type) {
            return e.proc;
        }
    }
    LOGE("pal", "val_type=%d not support\n", val_type);
    return nullptr;
}

int cmp2_puint64(const void *key, const void *element)
{
    uint64_t a = *static_cast<const uint64_t *>(key);
    uint64_t b = *static_cast<const uint64_t *>(element);
    // Runs on every comparison, so a binary search logs one line per probe.
    LOGD("pal", "a=%llu b=%llu", static_cast<unsigned long long>(a), static_cast<unsigned long long>(b));
    return three_way(a, b);
}

int cmp_pint64(const void *a, const void *b)
{
    return by_element<int64_t>::order(a, b);
}

int cmp_pdouble(const void *a, const void *b)
{
    double x = *static_cast<const double *>(a);
    double y = *static_cast<const double *>(b);
    if (x < y) {
        return -1;
    }
    if (x > y) {
        return 1;
    }
    // Equal values, including 0.0 and -0.0, give 0. NaN fails both tests above and also x == y, so
    // it gives 1 on either side.
    return x == y ? 0 : 1;
}
