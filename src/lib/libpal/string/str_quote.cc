/*
 * Wraps texts in quotes in two ways. The display and configuration forms share one routine that
 * decides once for the whole text, and the thin wrappers only choose its trigger set and quote
 * character. Shell quoting instead walks the text in runs with and without single quotes and
 * appends each run in its own wrapping.
 */
#include "libpal/string/str_quote.h"

#include <string.h>

#include "liblog/log2.h"
#include "libpal/string/str_safe.h"

char *str_quote_set(const char *text, const char *set, char quote, char *out, uint32_t size)
{
    if (!LOG2_ASSERT("pal", out != nullptr && size > 0 && set != nullptr))
        return out;
    if (!text || !*text) {
        char pair[3] = {quote, quote, 0};
        str_safecopy(out, size, pair);
    } else if (text[0] != quote && strpbrk(text, set)) {
        str_sprintf_s(out, size, "%c%s%c", quote, text, quote);
        // Two quotes and the terminator make 3 extra bytes: "a b" needs 6. A cut text would lack
        // its closing quote, so it is emptied instead.
        if (strlen(text) + 3 > size)
            out[0] = 0;
    } else {
        str_safecopy(out, size, text);
    }
    return out;
}

char *str_quote_if_needed(const char *text, char *out, uint32_t size)
{
    return str_quote_set(text, " \t;", '\'', out, size);
}

char *str_dquote_if_needed(const char *text, char *out, uint32_t size)
{
    return str_quote_set(text, " \t;", '"', out, size);
}

char *str_quote_shell_if_needed(const char *text, char quote, char *out, uint32_t size)
{
    return str_quote_set(text, " \t$%;", quote, out, size);
}

char *str_dquote_conf_if_needed(const char *text, char *out, uint32_t size)
{
    return str_quote_set(text, " #;", '"', out, size);
}

// Appends n bytes of run wrapped as the shell needs it; false when out is full.
static bool put_run(char *out, uint32_t size, uint32_t &len, const char *run, size_t n, bool quotes)
{
    // Size of the wrapped run without terminator: 2 for a lone quote written with a backslash,
    // otherwise the run plus its two wrapping characters.
    size_t need = quotes ? (n == 1 ? 2 : n + 2) : n + 2;
    if (len + need + 1 > size)
        return false;
    if (quotes && n == 1) {
        out[len++] = '\\';
        out[len++] = '\'';
    } else {
        char wrap = quotes ? '"' : '\'';
        out[len++] = wrap;
        memcpy(out + len, run, n);
        len += (uint32_t)n;
        out[len++] = wrap;
    }
    out[len] = 0;
    return true;
}

int32_t str_shell_quote(const char *text, char *out, uint32_t size)
{
    if (!LOG2_ASSERT("pal", text != nullptr && out != nullptr && size > 0))
        return -1;
    uint32_t len = 0;
    out[0] = 0;
    // Each run holds at least one character, so p always advances. "it's" becomes 'it'\''s', 4 + 2
    // + 3 characters, and so needs size 10.
    for (const char *p = text; *p;) {
        bool quotes = *p == '\'';
        size_t n = quotes ? strspn(p, "'") : strcspn(p, "'");
        if (!put_run(out, size, len, p, n, quotes)) {
            out[0] = 0;
            return -1;
        }
        p += n;
    }
    // The loop appends nothing for an empty text, yet the shell needs '' to see an argument at
    // all.
    if (!*text && !put_run(out, size, len, text, 0, false))
        return -1;
    return 0;
}
