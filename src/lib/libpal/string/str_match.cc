#include "libpal/string/str_match.h"

#include <ctype.h>
#include <string.h>

// End of the alternative starting at p: the next unescaped "|" or the end.
static const char *alt_end(const char *p)
{
    for (; *p && *p != '|'; p++)
        if (*p == '\\' && p[1])
            p++;
    return p;
}

static bool same(char a, char b, bool fold)
{
    return fold ? tolower((unsigned char)a) == tolower((unsigned char)b) : a == b;
}

// Matches text against the pattern slice [p, end). A "*" remembers where to
// resume, so a mismatch retries from the last star only: no exponential
// backtracking.
static bool match_alt(const char *t, const char *p, const char *end, bool fold)
{
    const char *star = nullptr, *resume = nullptr;
    while (*t) {
        if (p < end && *p == '*') {
            star = ++p;
            resume = t;
            continue;
        }
        if (p < end) {
            bool literal = *p == '\\' && p + 1 < end;
            char pc = literal ? p[1] : *p;
            if ((!literal && pc == '?') || same(pc, *t, fold)) {
                p += literal ? 2 : 1;
                t++;
                continue;
            }
        }
        if (!star)
            return false;
        p = star;
        t = ++resume;
    }
    while (p < end && *p == '*')
        p++;
    return p == end;
}

static bool match_any(const char *text, const char *pattern, bool fold)
{
    if (!text || !pattern)
        return false;
    for (const char *p = pattern;; p++) {
        const char *end = alt_end(p);
        if (match_alt(text, p, end, fold))
            return true;
        if (!*end)
            return false;
        p = end;
    }
}

bool str_match(const char *text, const char *pattern) { return match_any(text, pattern, false); }
bool str_imatch(const char *text, const char *pattern) { return match_any(text, pattern, true); }
