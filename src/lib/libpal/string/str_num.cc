/*
 * Turns number texts into values and values into readable text. str_parse_all_number has
 * scan_number check the syntax and note the pieces in a number_shape, then integer_value or
 * real_value computes the result from those pieces; str_to_int64, str_to_real and str_hex_to_int32
 * narrow it down. The shape points into the caller's text, which must stay unchanged meanwhile.
 * str_parse_size is a separate, stricter reader for decimal sizes. The remaining functions format
 * into caller buffers, and the duration ones append piece by piece.
 */
#include "libpal/string/str_num.h"

#include <ctype.h>
#include <math.h>
#include <stdlib.h>
#include <string.h>

#include "liblog/log2.h"
#include "libpal/string/str_safe.h"

static constexpr size_t k_max_number = 1024;

static int32_t digit_value(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    // Larger than any accepted base, so scan_digits also stops at the terminator.
    return 99;
}

// Where the pieces of a numeric constant stand in its text.
struct number_shape {
    int32_t base;
    bool neg;
    bool octal;  // a leading "0" in base 10: octal unless it turns out real
    bool real;
    const char *digits;  // first mantissa character (after sign and prefix)
    const char *end;     // first suffix character
};

static const char *scan_digits(const char *p, int32_t base)
{
    while (digit_value(*p) < base)
        p++;
    return p;
}

static bool scan_exponent(const char *&p)
{
    p++;
    if (*p == '+' || *p == '-')
        p++;
    if (!isdigit((unsigned char)*p))
        return false;
    while (isdigit((unsigned char)*p))
        p++;
    return true;
}

static bool scan_suffix(const char *p, bool real)
{
    int32_t u = 0, l = 0;
    for (; *p; p++) {
        if (*p == 'u' || *p == 'U')
            u++;
        else if (*p == 'l' || *p == 'L')
            l++;
        else
            return false;
    }
    // The letters may come in any order and case, but "u" is refused on a real number. Because the
    // loop runs to the terminator, trailing blanks or other characters make the constant
    // malformed.
    return u <= 1 && l <= 2 && !(real && u);
}

static void scan_prefix(const char *&p, number_shape &s)
{
    if (*p == '+' || *p == '-')
        s.neg = *p++ == '-';
    // A "0x" prefix overrides whatever base the caller passed.
    if (p[0] == '0' && (p[1] == 'x' || p[1] == 'X')) {
        s.base = 16;
        p += 2;
    } else if (p[0] == '0' && (p[1] == 'b' || p[1] == 'B') && s.base != 16) {
        // Not reached in base 16, where "b" is a digit: there "0b1" reads as 0xb1, which is 177.
        s.base = 2;
        p += 2;
    } else if (s.base == 10 && p[0] == '0' && isdigit((unsigned char)p[1])) {
        // The zero is not skipped. A lone "0" or "0.5" does not get here, as a digit must follow.
        s.octal = true;
    }
}

// Splits text into its parts; false (logged) for a malformed constant.
static bool scan_number(const char *text, number_shape &s)
{
    const char *p = text;
    scan_prefix(p, s);
    s.digits = p;
    int32_t digit_base = s.base == 8 ? 10 : s.base;  // "08.5" is a real number
    p = scan_digits(p, digit_base);
    // Digits on one side of the point are enough: "5." and ".5" pass, "." alone does not.
    bool any = p != s.digits;
    if (*p == '.') {
        s.real = true;
        const char *f = ++p;
        p = scan_digits(p, digit_base);
        any = any || p != f;
    }
    // In base 16 an "e" has already been taken as a digit, so only "p" can start an exponent
    // there.
    bool dec_exp = s.base <= 10 && s.base != 2 && (*p == 'e' || *p == 'E');
    bool bin_exp = (s.base == 16 || s.base == 2) && (*p == 'p' || *p == 'P');
    if (any && (dec_exp || bin_exp)) {
        s.real = true;
        if (!scan_exponent(p)) {
            LOGE("pal", "exponent\n");
            return false;
        }
    }
    s.end = p;
    if (!any || !scan_suffix(p, s.real)) {
        LOGE("pal", "invalid digit\n");
        return false;
    }
    return true;
}

// Beyond this the exponent no longer changes a double (whose binary
// exponents span about -1075 ... 1024 even with 1024 mantissa digits), so
// larger ones are held here instead of overflowing.
static constexpr int32_t k_exponent_cap = 100000;

// Signed decimal exponent after "p", saturated at the cap.
static int32_t read_exponent(const char *p)
{
    bool neg = *p == '-';
    if (*p == '+' || *p == '-')
        p++;
    int32_t e = 0;
    // The cap is tested before multiplying, so e never exceeds 99999 * 10 + 9 = 999999 and cannot
    // overflow.
    for (; isdigit((unsigned char)*p); p++)
        e = e >= k_exponent_cap ? k_exponent_cap : e * 10 + (*p - '0');
    return neg ? -e : e;
}

// Gathers all digits as one whole number and lets the exponent place the point. "0b101.1p3" gives
// v = 11 and shift = -1 + 3 = 2, so 11 * 4 = 44, which is 5.5 * 8.
static double binary_real(const number_shape &s)
{
    double v = 0;
    int32_t shift = 0;  // at most 1024 fraction digits, far from overflowing
    const char *p = s.digits;
    for (; *p == '0' || *p == '1'; p++)
        v = v * 2 + (*p - '0');
    if (*p == '.')
        for (p++; *p == '0' || *p == '1'; p++, shift--)
            v = v * 2 + (*p - '0');
    if (*p == 'p' || *p == 'P')
        shift += read_exponent(p + 1);
    return ldexp(v, shift);
}

static double real_value(const number_shape &s)
{
    if (s.base == 2)
        return binary_real(s);
    // Room for "0x", the longest accepted text and the terminator.
    char buf[k_max_number + 4];
    // scan_prefix skipped the prefix, so it is put back for strtod to read hexadecimal. The suffix
    // stays out, and the sign is applied by str_parse_all_number.
    str_sprintf_s(buf, sizeof buf, "%s%.*s", s.base == 16 ? "0x" : "", (int)(s.end - s.digits), s.digits);
    return strtod(buf, nullptr);
}

static bool integer_value(const number_shape &s, str_num_result &r)
{
    int32_t base = s.octal ? 8 : s.base;
    uint64_t u = 0;
    double d = 0;
    bool wide = false;
    for (const char *p = s.digits; p < s.end; p++) {
        uint64_t v = (uint64_t)digit_value(*p);
        // scan_number accepts decimal digits in octal numbers because a point might follow; "08"
        // is therefore only refused here.
        if ((int32_t)v >= base) {
            LOGE("pal", "invalid digit\n");
            return false;
        }
        // Tests whether u * base + v would pass UINT64_MAX, without computing it. In base 10 with
        // u = 1844674407370955161, a next digit of 5 still fits and 6 does not. The loop goes on
        // after that, since later digits must still be checked and d needs them.
        wide = wide || u > (UINT64_MAX - v) / (uint64_t)base;
        u = u * (uint64_t)base + v;
        d = d * base + (double)v;
    }
    // Negative numbers reach down to -2^63, one further than the positive limit; below that the
    // result becomes real.
    if (wide || (s.neg && u > (uint64_t)INT64_MAX + 1)) {
        r.kind = STR_NUM_REAL;
        r.d = s.neg ? -d : d;
        return true;
    }
    r.kind = STR_NUM_INT;
    // Negating as unsigned avoids signed overflow for -2^63.
    r.i = s.neg ? (int64_t)(0 - u) : (int64_t)u;  // beyond INT64_MAX: the bit pattern
    r.d = (double)r.i;
    return true;
}

str_num_result str_parse_all_number(const char *text, int32_t base)
{
    str_num_result r = {STR_NUM_ERROR, 0, 0};
    if (!LOG2_ASSERT("pal", text != nullptr && base >= 2 && base <= 16))
        return r;
    // This limit is what real_value's buffer and binary_real's shift rely on.
    if (strlen(text) > k_max_number) {
        LOGE("pal", "number too long\n");
        return r;
    }
    number_shape s = {base, false, false, false, nullptr, nullptr};
    if (!scan_number(text, s))
        return r;
    if (!s.real) {
        if (!integer_value(s, r))
            r.kind = STR_NUM_ERROR;
        return r;
    }
    r.kind = STR_NUM_REAL;
    r.d = real_value(s);
    if (s.neg)
        r.d = -r.d;
    return r;
}

// Real to integer without undefined behaviour: NaN gives 0, the rest clamps.
static int64_t clamp_real(double d)
{
    if (isnan(d))
        return 0;
    // The constant rounds to 2^63 as a double, which int64_t cannot hold, so equality must clamp
    // too.
    if (d >= 9223372036854775807.0)
        return INT64_MAX;
    if (d <= -9223372036854775808.0)
        return INT64_MIN;
    return (int64_t)d;
}

int64_t str_to_int64(const char *text, int32_t base)
{
    str_num_result r = str_parse_all_number(text, base);
    if (r.kind == STR_NUM_INT)
        return r.i;
    return r.kind == STR_NUM_REAL ? clamp_real(r.d) : 0;
}

double str_to_real(const char *text)
{
    str_num_result r = str_parse_all_number(text, 10);
    return r.kind == STR_NUM_ERROR ? 0 : r.d;
}

// "FFFFFFFF" gives -1.
int32_t str_hex_to_int32(const char *text) { return (int32_t)(uint32_t)(uint64_t)str_to_int64(text, 16); }

struct size_suffix {
    const char *name;
    uint64_t factor;
};

// Matched whole and case-sensitively, so the order does not matter: "k" is 1024, "kB" is 1000, and
// "mb" is unknown.
static constexpr size_suffix k_suffixes[] = {
    {"c", 1},
    {"w", 2},
    {"b", 512},
    {"kB", 1000},
    {"kD", 1000},
    {"k", 1024},
    {"KB", 1000},
    {"KD", 1000},
    {"K", 1024},
    {"MB", 1000000},
    {"MD", 1000000},
    {"M", 1048576},
    {"GB", 1000000000},
    {"GD", 1000000000},
    {"G", 1073741824},
    {"TB", 1000000000000ULL},
    {"T", 1ULL << 40},
    {"PB", 1000000000000000ULL},
    {"P", 1ULL << 50},
};

static uint64_t suffix_factor(const char *s)
{
    for (const auto &e : k_suffixes)
        if (strcmp(e.name, s) == 0)
            return e.factor;
    return 0;
}

uint64_t str_parse_size(const char *text)
{
    if (!text || !isdigit((unsigned char)*text))
        return 0;
    uint64_t v = 0;
    const char *p = text;
    for (; isdigit((unsigned char)*p); p++) {
        uint64_t d = (uint64_t)(*p - '0');
        // Refuses the digit that would carry v past 64 bits instead of letting it wrap.
        if (v > (UINT64_MAX - d) / 10)
            return 0;
        v = v * 10 + d;
    }
    if (!*p)
        return v;
    size_t n = strlen(p);
    for (size_t i = 0; i < n; i++)
        if (n > 3 || !isalpha((unsigned char)p[i]))
            return 0;
    // "10k" gives 10240 and "10kB" gives 10000. No entry has factor 0, so 0 can stand for an
    // unknown suffix, and testing it first also keeps the division valid.
    uint64_t f = suffix_factor(p);
    if (f == 0 || v > UINT64_MAX / f)
        return 0;
    return v * f;
}

char *str_size_human(uint64_t value, uint64_t unit, char *out, uint32_t size)
{
    if (!LOG2_ASSERT("pal", out != nullptr && size > 0))
        return out;
    if (unit) {
        // Rounds halves up by looking at the remainder, as adding unit / 2 to value could
        // overflow. With unit 1000, 1500 gives 1 + 1 = 2 and 1499 gives 1.
        str_sprintf_s(out, size, "%llu", (unsigned long long)(value / unit + (value % unit >= unit - unit / 2)));
        return out;
    }
    if (value < 1024) {
        str_sprintf_s(out, size, "%llu", (unsigned long long)value);
        return out;
    }
    uint64_t rem = 0;
    int32_t steps = 0;
    while (value >= 1024 && steps < 8) {
        // Only the remainder of the last division counts for the decimal; smaller parts are
        // dropped.
        rem = value % 1024;
        value /= 1024;
        steps++;
    }
    // Tenths, rounded to nearest: 1536 leaves rem 512, so (5120 + 512) / 1024 = 5 and the text is
    // "1.5K".
    uint32_t dec = (uint32_t)((rem * 10 + 512) / 1024);
    // Rounding can reach ten tenths, which carries over: 2047 gives "2.0K", not "1.10K".
    if (dec == 10) {
        dec = 0;
        value++;
    }
    str_sprintf_s(out, size, "%llu.%u%c", (unsigned long long)value, dec, "KMGTPEZY"[steps - 1]);
    return out;
}

const char *str_size_human_s(uint64_t value)
{
    thread_local char text[32];
    return str_size_human(value, 0, text, sizeof text);
}

char *str_u64_text(uint64_t value, bool sep, char *out, uint32_t size)
{
    if (!LOG2_ASSERT("pal", out != nullptr && size > 0))
        return out;
    // Filled from the last digit backwards; 20 digits and 6 commas are the most a 64-bit value
    // needs.
    char rev[32];
    uint32_t n = 0;
    do {
        // Commas take places too, so they fall on positions 3, 7, 11 and so on. 1234567 is
        // gathered as "765,432,1".
        if (sep && n % 4 == 3)
            rev[n++] = ',';
        rev[n++] = (char)('0' + value % 10);
        value /= 10;
    } while (value);
    uint32_t k = 0;
    // Copies from the leading digit, so a short buffer loses the low digits: 12345 with size 4
    // gives "123".
    for (; k < n && k + 1 < size; k++)
        out[k] = rev[n - 1 - k];
    out[k] = 0;
    return out;
}

static const char *plural(int64_t n) { return n >= 2 ? "s" : ""; }

char *str_duration_text(double seconds, char *out, uint32_t size)
{
    if (!LOG2_ASSERT("pal", out != nullptr && size > 0))
        return out;
    // The pieces below are appended, so the text must start empty.
    out[0] = 0;
    if (isnan(seconds) || seconds < 0)
        seconds = 0;
    int64_t days = clamp_real(seconds / 86400);
    seconds -= (double)days * 86400;
    int64_t hours = clamp_real(seconds / 3600);
    seconds -= (double)hours * 3600;
    if (days)
        strcat_printf(out, size, "%lld day%s ", (long long)days, plural(days));
    if (hours)
        strcat_printf(out, size, "%lld hour%s ", (long long)hours, plural(hours));
    // From a minute upwards the leftover seconds are dropped: 93784 gives "1 day 2 hours 3
    // minutes", while 3604.5 gives "1 hour 4.500 seconds".
    if (seconds >= 60) {
        int64_t minutes = clamp_real(seconds / 60);
        strcat_printf(out, size, "%lld minute%s", (long long)minutes, plural(minutes));
    } else {
        strcat_printf(out, size, "%0.3f second%s", seconds, seconds > 1 ? "s" : "");
    }
    return out;
}

char *str_clock_text(int64_t seconds, char *out, uint32_t size)
{
    if (!LOG2_ASSERT("pal", out != nullptr && size > 0))
        return out;
    if (seconds < 0)
        seconds = 0;
    // Each part is the total in its unit, reduced by the next larger one. 93784 gives d = 1, h =
    // 26 % 24 = 2, m = 1563 % 60 = 3 and s = 4, printed as "1_02:03:04".
    long long d = seconds / 86400, h = seconds / 3600 % 24, m = seconds / 60 % 60, s = seconds % 60;
    if (d)
        str_sprintf_s(out, size, "%lld_%02lld:%02lld:%02lld", d, h, m, s);
    else if (h)
        str_sprintf_s(out, size, "%02lld:%02lld:%02lld", h, m, s);
    else
        str_sprintf_s(out, size, "%02lld:%02lld", m, s);
    return out;
}

char *str_hours_text(int64_t hours, char *out, uint32_t size)
{
    if (!LOG2_ASSERT("pal", out != nullptr && size > 0))
        return out;
    static constexpr struct {
        int64_t hours;
        // A year counts as 365 days and a month as 30. The largest must come first, as each step
        // passes on its remainder: 10000 hours give "1 year 1 month 21 days 16 hours ".
        const char *name;
    } units[] = {{8760, "year"}, {720, "month"}, {24, "day"}};
    out[0] = 0;
    for (const auto &u : units) {
        int64_t n = hours / u.hours;
        hours %= u.hours;
        if (n)
            strcat_printf(out, size, "%lld %s%s ", (long long)n, u.name, plural(n));
    }
    // Written even when zero, so the text is never empty: 24 gives "1 day 0 hour ".
    strcat_printf(out, size, "%lld hour%s ", (long long)hours, plural(hours));
    return out;
}
