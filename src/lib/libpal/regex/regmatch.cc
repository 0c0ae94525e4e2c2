#include "libpal/regex/regmatch.h"

#include <re2/re2.h>

#include <cstdio>
#include <new>

#include "liblog/log2.h"

struct regmatch {
    RE2 re;
    regmatch(const char *pattern, const RE2::Options &o) : re(pattern, o) {}
};

namespace {

// Memory for the compiled program and the lazily built matching automaton of
// one pattern; beyond it RE2 falls back to its slower, still linear, matcher.
constexpr int64_t kMaxMem = 1 << 20;

RE2::Options options(bool case_blind)
{
    RE2::Options o;
    o.set_posix_syntax(true);
    o.set_word_boundary(true);
    o.set_encoding(RE2::Options::EncodingLatin1);
    o.set_never_capture(true);
    o.set_case_sensitive(!case_blind);
    // regexec without REG_NEWLINE: anchors at the text's ends, "." takes "\n".
    o.set_one_line(true);
    o.set_dot_nl(true);
    o.set_max_mem(kMaxMem);
    // Compiling runs under callers that must not write to standard error.
    o.set_log_errors(false);
    return o;
}

// A "\1" to "\9": RE2 has no back-references, and they would give up the
// linear time; named apart from other bad escapes so that the refusal is clear.
bool has_backreference(const char *p)
{
    for (; *p; ++p)
        if (*p == '\\') {
            if (p[1] >= '1' && p[1] <= '9')
                return true;
            if (p[1])
                ++p;
        }
    return false;
}

void say(char *err, uint32_t size, const char *why)
{
    if (err && size > 0)
        snprintf(err, size, "%s", why);
}

bool too_complex(RE2::ErrorCode code)
{
    return code == RE2::ErrorRepeatSize || code == RE2::ErrorPatternTooLarge;
}

}  // namespace

regmatch *regmatch_compile(const char *pattern, bool case_blind, char *err, uint32_t size)
{
    if (!pattern) {
        say(err, size, "no pattern");
        return nullptr;
    }
    if (has_backreference(pattern)) {
        say(err, size, "back-references are not supported");
        return nullptr;
    }
    regmatch *re = nullptr;
    try {
        re = new regmatch(pattern, options(case_blind));
    } catch (...) {
        say(err, size, "out of memory");
        return nullptr;
    }
    if (re->re.ok() && re->re.ProgramSize() <= REGMATCH_MAX_PROGRAM)
        return re;
    if (!re->re.ok() && !too_complex(re->re.error_code()))
        say(err, size, re->re.error().c_str());
    else
        say(err, size, "pattern too complex");
    delete re;
    return nullptr;
}

int32_t regmatch_program_size(const regmatch *re)
{
    return re ? re->re.ProgramSize() : 0;
}

int32_t regmatch_exec(const regmatch *re, const char *text)
{
    if (!re || !text)
        return 0;
    return RE2::PartialMatch(text, re->re) ? 1 : 0;
}

void regmatch_free(regmatch *re)
{
    delete re;
}

int32_t regmatch_imp(const char *pattern, const char *text, int32_t case_blind)
{
    if (!LOG2_ASSERT("pal", pattern != nullptr && text != nullptr))
        return 0;
    char why[256];
    regmatch *re = regmatch_compile(pattern, case_blind != 0, why, sizeof why);
    if (!re) {
        LOGE("pal", "regcomp error: %s\n", why);
        return 0;
    }
    int32_t hit = regmatch_exec(re, text);
    regmatch_free(re);
    return hit;
}
