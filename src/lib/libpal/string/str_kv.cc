/*
 * Pulls single values out of separator-delimited text without changing that text. str_next_token
 * cuts off one piece into a buffer and serves both the pair lookups, which run through kv_search,
 * and str_field_n, on which str_split2 is built. kv_search splits and trims each item in a stack
 * copy. str_list_find compares in place and copies nothing.
 */
#include "libpal/string/str_kv.h"

#include <string.h>

#include "liblog/log2.h"
#include "libpal/string/str_safe.h"
#include "libpal/string/str_tool.h"

// Includes the terminator: an item of 8192 or more characters ends a pair lookup with -1, even if
// the wanted key stands behind it.
static constexpr uint32_t k_item_size = 8192;

const char *str_next_token(const char *src, const char *seps, char *dst, uint32_t dst_size)
{
    if (!LOG2_ASSERT("pal", src != nullptr && seps != nullptr && dst != nullptr))
        return nullptr;
    size_t len = strcspn(src, seps);
    // A text that does not fit leaves dst untouched; a dst_size of 0 always fails.
    if (len + 1 > dst_size)
        return nullptr;
    memcpy(dst, src, len);
    dst[len] = 0;
    return src + len;
}

// Walks the items of text; match_key compares the key half with probe and
// stores the value half, otherwise the other way round.
static int32_t kv_search(const char *text, const char *seps, char kv_sep, const char *probe, bool match_key,
                         char *out, uint32_t out_size)
{
    if (!LOG2_ASSERT("pal", text != nullptr && seps != nullptr && probe != nullptr && out != nullptr))
        return -1;
    char item[k_item_size];
    for (const char *p = text; *p;) {
        const char *next = str_next_token(p, seps, item, sizeof item);
        if (!next)
            return -1;
        // Steps over a separator but not over the terminator, where the loop must stop.
        p = *next ? next + 1 : next;
        if (!item[0])
            continue;
        // Only the first kv_sep splits, so "x=a=b" has the value "a=b".
        char *sep = strchr(item, kv_sep);
        if (!sep)
            return -1;
        *sep = 0;
        char *key = str_trim(item), *value = str_trim(sep + 1);
        if (strcmp(match_key ? key : value, probe) == 0)
            return str_safecopy(out, out_size, match_key ? value : key) == 0 ? 0 : -1;
    }
    return -1;
}

int32_t str_kv_get(const char *text, const char *seps, char kv_sep, const char *key, char *out,
                   uint32_t out_size)
{
    return kv_search(text, seps, kv_sep, key, true, out, out_size);
}

int32_t str_kv_get_eq(const char *text, const char *seps, const char *key, char *out, uint32_t out_size)
{
    return kv_search(text, seps, '=', key, true, out, out_size);
}

int32_t str_kv_find_key(const char *text, const char *seps, char kv_sep, const char *value, char *out,
                        uint32_t out_size)
{
    return kv_search(text, seps, kv_sep, value, false, out, out_size);
}

char *str_field_n(const char *src, const char *seps, int32_t n, char *out, uint32_t out_size)
{
    if (!LOG2_ASSERT("pal", src != nullptr && seps != nullptr && out != nullptr) || n < 0)
        return nullptr;
    const char *p = src;
    for (int32_t i = 0; i < n; i++) {
        p += strcspn(p, seps);
        // A trailing separator still opens a field: "a;" has an empty field 1, while asking for
        // field 2 ends here.
        if (!*p)
            return nullptr;
        p++;
    }
    return str_next_token(p, seps, out, out_size) ? out : nullptr;
}

// out1 keeps field 0 even when field 1 fails. Later fields are ignored: "a;b;c" gives "a" and "b".
int32_t str_split2(const char *src, const char *seps, char *out1, uint32_t size1, char *out2, uint32_t size2)
{
    bool ok = str_field_n(src, seps, 0, out1, size1) != nullptr;
    return ok && str_field_n(src, seps, 1, out2, size2) ? 0 : -1;
}

// Elements are compared untrimmed, and an empty item matches an empty element, as in "a,,b". A sep
// of 0 makes the whole list one element.
int32_t str_list_find(const char *list, const char *item, char sep)
{
    if (!list || !item)
        return -1;
    size_t n = strlen(item);
    for (const char *p = list;; p++) {
        const char *end = sep ? strchr(p, sep) : nullptr;
        size_t len = end ? (size_t)(end - p) : strlen(p);
        if (len == n && memcmp(p, item, n) == 0)
            return 0;
        if (!end)
            return -1;
        p = end;
    }
}
