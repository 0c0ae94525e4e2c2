/*
 * Checks texts against fixed character sets using the C string search functions; str_valid_check
 * walks a rule table and stops at the first rule that fails.
 */
#include "libpal/string/str_valid.h"

#include <string.h>

#include "libpal/string/str_safe.h"

namespace {

constexpr const char k_name_unsafe[] = ";/\\\"'?:@# ";

struct set_rule {
    uint32_t flag;
    const char *set;  // characters the text must not hold
};

// Table order decides which reason is reported: with STR_VALID_NAME and STR_VALID_NO_AMP both set,
// "a&b:c" is refused for the name set.
constexpr set_rule k_rules[] = {
    {STR_VALID_NAME, k_name_unsafe},
    {STR_VALID_NO_AMP_EQ, "&="},
    {STR_VALID_NO_AMP, "&"},
    {STR_VALID_NO_BRACKETS, "[]"},
};

bool holds_any(const char *s, const char *set) { return strpbrk(s, set) != nullptr; }

int32_t refuse(char *reason, uint32_t size, const char *fmt, const char *set)
{
    if (reason && size)
        str_sprintf_s(reason, size, fmt, set);
    return -1;
}

}  // namespace

bool str_is_digits(const char *s)
{
    // strspn gives the index of the first non-digit, so "12a" stops at "a" and fails, while "12"
    // reaches the terminator.
    return s && *s && s[strspn(s, "0123456789")] == 0;
}

bool str_is_ipv6(const char *s)
{
    const char *first = s ? strchr(s, ':') : nullptr;
    return first && strchr(first + 1, ':');
}

bool str_is_safe_name(const char *s)
{
    return s && !holds_any(s, k_name_unsafe);
}

int32_t str_valid_check(const char *text, uint32_t flags, char *reason, uint32_t size)
{
    // Cleared first so that a pass leaves an empty reason.
    if (reason && size)
        reason[0] = 0;
    const char *s = text ? text : "";
    if ((flags & STR_VALID_NOT_EMPTY) && !*s)
        return refuse(reason, size, "%s", "Can't be empty");
    for (const set_rule &rule : k_rules)
        if ((flags & rule.flag) && holds_any(s, rule.set))
            return refuse(reason, size, "Can't Contain [%s]", rule.set);
    return 0;
}
