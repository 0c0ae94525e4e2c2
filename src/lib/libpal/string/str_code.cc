#include "libpal/string/str_code.h"

#include <string.h>

#include "libpal/string/str_safe.h"

const char *code_table_name(int32_t code, int32_t direct_count, const code_name *table, int32_t count)
{
    if (table && code >= 0 && code < direct_count && code < count && table[code].code == code)
        return table[code].name;
    for (int32_t i = 0; table && i < count; i++)
        if (table[i].code == code)
            return table[i].name;
    // Per thread and wide enough for "unkown(-2147483648)": a shared buffer
    // would let one thread's text change under another's reader.
    thread_local char unknown[32];
    str_sprintf_s(unknown, sizeof unknown, "unkown(%d)", code);
    return unknown;
}

int32_t code_table_code(const char *name, const code_name *table, int32_t count)
{
    for (int32_t i = 0; name && table && i < count; i++)
        if (table[i].name && strcmp(table[i].name, name) == 0)
            return table[i].code;
    return -1;
}
