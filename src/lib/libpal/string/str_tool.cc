#include "libpal/string/str_tool.h"

#include <ctype.h>
#include <string.h>

char *str_get_head(const char *s, char *buf, uint32_t size)
{
    if (!buf || size == 0)
        return buf;
    uint32_t n = 0;
    for (uint32_t i = 0; s && s[i] && i < size - 1; i++)
        if (s[i] != '\r' && s[i] != '\n')
            buf[n++] = s[i];
    buf[n] = 0;
    return buf;
}

static bool is_trim_space(char c)
{
    auto u = static_cast<unsigned char>(c);
    return u < 0x80 && isspace(u);
}

char *str_trim(char *s)
{
    if (!s)
        return s;
    size_t len = strlen(s);
    while (len && is_trim_space(s[len - 1]))
        len--;
    s[len] = 0;
    size_t start = 0;
    while (start < len && is_trim_space(s[start]))
        start++;
    if (start)
        memmove(s, s + start, len - start + 1);
    return s;
}
