#include "libpal/regex/regmatch.h"

#include "liblog/log2.h"

static int regmatch_flags(bool case_blind)
{
    return REG_EXTENDED | REG_NOSUB | (case_blind ? REG_ICASE : 0);
}

int32_t regmatch_compile(regex_t *re, const char *pattern, bool case_blind, char *err, uint32_t size)
{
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
