/*
 * Keeps command line overrides aside until the configuration has been read, then writes them over
 * it. os_opt_kv_get parks a copy of the value in the matching table entry, os_opt_apply converts
 * or copies it into the entry's target, and os_opt_free drops the parked copy. app_opt_set applies
 * the table after conf_init, which is what lets the command line win.
 */
#include "libpal/tframe/os_opt.h"

#include <errno.h>
#include <strings.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "liblog/log2.h"
#include "libpal/memory/os_mem.h"
#include "libpal/tframe/app_frame.h"

// Splits "k=v" at the first "="; each part at most 255 characters.
static bool split_kv(const char *arg, char *key, char *val)
{
    const char *eq = strchr(arg, '=');
    if (!eq)
        return false;
    size_t klen = (size_t)(eq - arg);
    size_t vlen = strlen(eq + 1);
    // 255 characters plus the terminator fill the caller's 256-byte buffers; a longer part is
    // refused, not cut.
    if (klen > 255 || vlen > 255)
        return false;
    memcpy(key, arg, klen);
    key[klen] = 0;
    memcpy(val, eq + 1, vlen + 1);
    return true;
}

int32_t os_opt_kv_get(os_opt *table, const char *arg)
{
    if (!LOG2_ASSERT("pal", table != nullptr && arg != nullptr))
        return -1;
    if (strcmp(arg, "list") == 0) {
        fprintf(stderr, "support the following key settings\n");
        for (os_opt *o = table; o->key; o++)
            fprintf(stderr, "%s\n", o->key);
        app_exit_written(stderr);
    }
    char key[256], val[256];
    if (!split_kv(arg, key, val)) {
        LOGE("pal", "%s syntax error Example: k=v\n", arg);
        return -1;
    }
    for (os_opt *o = table; o->key; o++) {
        if (strcasecmp(o->key, key) == 0) {
            // A key given twice keeps its last value.
            os_free(o->pending);
            o->pending = os_strdup(val);
            return 0;
        }
    }
    LOGE("pal", "unsupported key [%s]\n", key);
    return -1;
}

// The platform's decimal prefix rule: leading white space, a sign, digits,
// the rest ignored. False when no digit follows or the value leaves
// [lo, hi], with the warning naming key and text.
static bool decimal_value(const char *key, const char *text, long long lo, long long hi, const char *what,
                          int32_t *out)
{
    // strtoll does not reset errno on success, so a stale ERANGE would refuse a good number.
    errno = 0;
    char *end;
    long long v = strtoll(text, &end, 10);
    if (end == text || errno == ERANGE || v < lo || v > hi) {
        LOGW("pal", "%s=%s refused: not %s\n", key, text, what);
        return false;
    }
    *out = (int32_t)v;
    return true;
}

int32_t os_opt_port_value(const char *key, const char *text, int32_t *port)
{
    return decimal_value(key, text, 0, 65535, "a port (0-65535)", port) ? 0 : -1;
}

static void apply_number(os_opt *o)
{
    int32_t v;
    bool ok = o->kind == OS_OPT_PORT ? os_opt_port_value(o->key, o->pending, &v) == 0
                                     : decimal_value(o->key, o->pending, INT32_MIN, INT32_MAX, "a 32-bit integer", &v);
    // After a refusal v is unset, and the target keeps its earlier value.
    if (ok)
        *static_cast<int32_t *>(o->target) = v;
}

int32_t os_opt_apply(os_opt *table)
{
    if (!table)
        return 0;
    for (os_opt *o = table; o->key; o++) {
        if (!o->pending || !o->target)
            continue;
        if (o->kind == OS_OPT_INT || o->kind == OS_OPT_PORT) {
            apply_number(o);
        } else {
            char **t = static_cast<char **>(o->target);
            // The old text is released here, so a text target must hold null or an os_strdup copy,
            // not a literal.
            os_free(*t);
            *t = os_strdup(o->pending);
        }
    }
    return 0;
}

int32_t os_opt_free(os_opt *table)
{
    if (!table)
        return 0;
    for (os_opt *o = table; o->key; o++) {
        os_free(o->pending);
        // Nulling the pointer makes a repeated call, or a later os_opt_apply, find nothing
        // pending.
        o->pending = nullptr;
    }
    return 0;
}
