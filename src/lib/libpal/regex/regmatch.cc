#include "libpal/regex/regmatch.h"

#include <cstdio>
#include <cstring>
#include <vector>

#include "liblog/log2.h"

namespace {

// The compiler copies a repeated piece once per repetition ("a+" is "aa*",
// "a{3}" is "aaa"), so stacked repetitions grow exponentially, and its time
// grows much faster than linearly with the number of loops (stars and their
// kin) it ends up with: a rule text of a hundred bytes could ask for
// gigabytes or minutes. Patterns are measured first in copied atoms and
// copied loops and refused beyond these.
constexpr uint64_t kMaxAtoms = 4096;
constexpr uint64_t kMaxLoops = 256;
// Anchors and word boundaries are worse: with them the compiler's time grows
// exponentially with the loops around and after them even in short patterns
// ("$a*+*+*+*+" takes minutes). A pattern holding one may repeat no piece
// that holds one and may nest loops at most this deep.
constexpr uint32_t kMaxAnchoredDepth = 2;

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

// A bound "{m}", "{m,}" or "{m,n}" at p: how many copies it makes, whether
// it leaves a loop ("{m,}"), and in *end where it stops. 0 copies when p
// starts no bound.
uint64_t bound_copies(const char *p, bool *open, const char **end)
{
    uint64_t m = 0, n = 0;
    const char *q = p + 1;
    for (; *q >= '0' && *q <= '9'; ++q)
        m = capped(m * 10 + (uint64_t)(*q - '0'));
    *open = false;
    if (*q == ',') {
        *open = !(q[1] >= '0' && q[1] <= '9');
        for (++q; *q >= '0' && *q <= '9'; ++q)
            n = capped(n * 10 + (uint64_t)(*q - '0'));
    }
    if (*q != '}')
        return 0;
    *end = q;
    uint64_t copies = m > n ? m : n;
    return copies ? copies : 1;
}

struct piece_size {
    uint64_t atoms;
    uint64_t loops;
    uint32_t depth = 0;     // loops nested in each other
    bool anchored = false;  // holds an anchor or a word boundary
    bool repeats_anchor = false;
};

piece_size merged(const piece_size &a, const piece_size &b)
{
    return {capped(a.atoms + b.atoms), capped(a.loops + b.loops), a.depth > b.depth ? a.depth : b.depth,
            a.anchored || b.anchored, a.repeats_anchor || b.repeats_anchor};
}

bool is_boundary_escape(char c)
{
    return c && strchr("bB<>`'", c) != nullptr;
}

struct group_size {
    piece_size total;  // the group so far
    piece_size last;   // its last piece, which a repetition copies
};

void add_piece(group_size &g, piece_size p)
{
    g.last = p;
    g.total = merged(g.total, p);
}

void repeat_last(group_size &g, uint64_t copies, bool loop)
{
    piece_size grown = {capped(g.last.atoms * copies), capped(g.last.loops * copies + (loop ? 1 : 0)),
                        g.last.depth + 1, g.last.anchored, g.last.repeats_anchor || g.last.anchored};
    g.total = {capped(g.total.atoms - g.last.atoms + grown.atoms), capped(g.total.loops - g.last.loops + grown.loops),
               g.total.depth > grown.depth ? g.total.depth : grown.depth, g.total.anchored,
               g.total.repeats_anchor || grown.repeats_anchor};
    g.last = grown;
}

void close_group(std::vector<group_size> &open)
{
    piece_size inner = open.back().total;
    open.pop_back();
    inner.atoms = inner.atoms ? inner.atoms : 1;
    add_piece(open.back(), inner);
}

// The size of the compiled form of pattern, capped; -1 atoms for a
// back-reference.
piece_size pattern_size(const char *pattern)
{
    std::vector<group_size> open{{{0, 0}, {0, 0}}};
    for (const char *p = pattern; *p; ++p) {
        group_size &g = open.back();
        const char *end = nullptr;
        bool loop = false;
        uint64_t copies;
        switch (*p) {
        case '\\':
            if (p[1] >= '1' && p[1] <= '9')
                return {UINT64_MAX, 0};
            add_piece(g, {1, 0, 0, is_boundary_escape(p[1])});
            if (p[1])
                ++p;
            break;
        case '[':
            end = bracket_end(p);
            add_piece(g, {1, 0});
            if (end)
                p = end;
            break;
        case '(':
            open.push_back({{0, 0}, {0, 0}});
            break;
        case ')':
            if (open.size() > 1)
                close_group(open);
            else
                add_piece(g, {1, 0});
            break;
        case '|':
            g.last = {0, 0};
            break;
        case '^':
        case '$':
            add_piece(g, {1, 0, 0, true});
            break;
        case '+':
            repeat_last(g, 2, true);
            break;
        case '*':
        case '?':
            repeat_last(g, 1, true);
            break;
        case '{':
            copies = bound_copies(p, &loop, &end);
            if (copies) {
                repeat_last(g, copies, loop);
                p = end;
            } else {
                add_piece(g, {1, 0});
            }
            break;
        default:
            add_piece(g, {1, 0});
        }
    }
    while (open.size() > 1)
        close_group(open);
    return open.back().total;
}

int regmatch_flags(bool case_blind)
{
    return REG_EXTENDED | REG_NOSUB | (case_blind ? REG_ICASE : 0);
}

}  // namespace

int32_t regmatch_compile(regex_t *re, const char *pattern, bool case_blind, char *err, uint32_t size)
{
    piece_size n = pattern_size(pattern);
    bool anchored_loops = n.repeats_anchor || (n.anchored && n.depth > kMaxAnchoredDepth);
    if (n.atoms > kMaxAtoms || n.loops > kMaxLoops || anchored_loops) {
        if (err && size > 0)
            snprintf(err, size, "%s", n.atoms == UINT64_MAX ? "back-references are not supported" : "pattern too complex");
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
