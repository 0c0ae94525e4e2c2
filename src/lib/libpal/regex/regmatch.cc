#include "libpal/regex/regmatch.h"

#include <cstdio>
#include <cstring>
#include <vector>

#include "liblog/log2.h"

namespace {

// The compiler copies a repeated piece once per repetition ("a+" is "aa*",
// "a{3}" is "aaa"), so stacked repetitions grow exponentially: a rule text
// of a hundred bytes could ask for gigabytes. Patterns are measured first in
// copied atoms and refused beyond this.
constexpr uint64_t kMaxAtoms = 4096;

uint64_t capped(uint64_t n)
{
    return n > kMaxAtoms ? kMaxAtoms + 1 : n;
}

// Where a bracket expression opened at p ends (at its "]"), or null.
const char *bracket_end(const char *p)
{
    const char *q = p + 1;
    if (*q == '^')
        ++q;
    if (*q == ']')
        ++q;
    for (; *q && *q != ']'; ++q)
        if (*q == '[' && (q[1] == ':' || q[1] == '.' || q[1] == '=')) {
            const char *close = strstr(q + 2, q[1] == ':' ? ":]" : q[1] == '.' ? ".]" : "=]");
            if (!close)
                return nullptr;
            q = close + 1;
        }
    return *q ? q : nullptr;
}

// The largest count of "{m}", "{m,}" or "{m,n}" at p, and in *end where it
// stops; 0 when p starts no bound.
uint64_t bound_count(const char *p, const char **end)
{
    uint64_t m = 0, n = 0;
    const char *q = p + 1;
    for (; *q >= '0' && *q <= '9'; ++q)
        m = capped(m * 10 + (uint64_t)(*q - '0'));
    if (*q == ',')
        for (++q; *q >= '0' && *q <= '9'; ++q)
            n = capped(n * 10 + (uint64_t)(*q - '0'));
    if (*q != '}')
        return 0;
    *end = q;
    return capped((m > n ? m : n) + 1);
}

struct group_size {
    uint64_t total;  // atoms in the group so far
    uint64_t last;   // atoms of the last piece, which a repetition copies
};

void add_piece(group_size &g, uint64_t atoms)
{
    g.last = atoms;
    g.total = capped(g.total + atoms);
}

void repeat_last(group_size &g, uint64_t times)
{
    uint64_t grown = capped(g.last * times);
    g.total = capped(g.total - g.last + grown);
    g.last = grown;
}

// Atoms the compiled form of pattern holds, at most kMaxAtoms + 1; -1 for
// a back-reference.
int64_t pattern_atoms(const char *pattern)
{
    std::vector<group_size> open{{0, 0}};
    for (const char *p = pattern; *p; ++p) {
        group_size &g = open.back();
        const char *end = nullptr;
        uint64_t times;
        switch (*p) {
        case '\\':
            if (p[1] >= '1' && p[1] <= '9')
                return -1;
            add_piece(g, 1);
            if (p[1])
                ++p;
            break;
        case '[':
            end = bracket_end(p);
            add_piece(g, 1);
            if (end)
                p = end;
            break;
        case '(':
            open.push_back({0, 0});
            break;
        case ')':
            if (open.size() > 1) {
                uint64_t inner = g.total ? g.total : 1;
                open.pop_back();
                add_piece(open.back(), inner);
            } else {
                add_piece(g, 1);
            }
            break;
        case '|':
            g.last = 0;
            break;
        case '+':
            repeat_last(g, 2);
            break;
        case '{':
            times = bound_count(p, &end);
            if (times) {
                repeat_last(g, times);
                p = end;
            } else {
                add_piece(g, 1);
            }
            break;
        case '*':
        case '?':
            break;
        default:
            add_piece(g, 1);
        }
    }
    while (open.size() > 1) {
        uint64_t inner = open.back().total;
        open.pop_back();
        add_piece(open.back(), inner);
    }
    return (int64_t)open.back().total;
}

int regmatch_flags(bool case_blind)
{
    return REG_EXTENDED | REG_NOSUB | (case_blind ? REG_ICASE : 0);
}

}  // namespace

int32_t regmatch_compile(regex_t *re, const char *pattern, bool case_blind, char *err, uint32_t size)
{
    int64_t atoms = pattern_atoms(pattern);
    if (atoms < 0 || atoms > (int64_t)kMaxAtoms) {
        if (err && size > 0)
            snprintf(err, size, "%s", atoms < 0 ? "back-references are not supported" : "pattern too complex");
        return -1;
    }
    int rc = regcomp(re, pattern, regmatch_flags(case_blind));
    if (rc == 0)
        return 0;
    if (err && size > 0)
        regerror(rc, re, err, size);
    return -1;
}

int32_t regmatch_exec(const regex_t *re, const char *text)
{
    return regexec(re, text, 0, nullptr, 0) == 0 ? 1 : 0;
}

void regmatch_free(regex_t *re)
{
    regfree(re);
}

int32_t regmatch_imp(const char *pattern, const char *text, int32_t case_blind)
{
    if (!LOG2_ASSERT("pal", pattern != nullptr && text != nullptr))
        return 0;
    regex_t re;
    char why[256];
    if (regmatch_compile(&re, pattern, case_blind != 0, why, sizeof why) < 0) {
        LOGE("pal", "regcomp error: %s\n", why);
        return 0;
    }
    int32_t hit = regmatch_exec(&re, text);
    regmatch_free(&re);
    return hit;
}
