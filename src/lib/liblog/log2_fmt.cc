// Message formatter of the log call.
#include "liblog/log2_fmt.h"

#include <cstddef>
#include <cstring>

#include "liblog/log2_thr.h"

namespace {

// Renders a printf format in one pass straight into the caller's buffer and gives up with -1 at
// the first conversion it does not handle. The loop in log2_fmt copies plain text, then gathers
// flags, width, precision and length into a fresh conv_spec, in that order because star values
// must leave the argument list before the converted value. convert fetches that value by its
// length and passes it to put_number or put_field, which append through one shared log2_put
// cursor. No state outlives a call.
struct conv_spec {
    bool left = false;
    bool zero = false;
    int32_t width = 0;
    int32_t prec = -1;  // -1: none
    int32_t len = 0;    // 0 int, 1 char, 2 short, 3 long, 4 long long, 5 size_t, 6 intmax_t, 7 ptrdiff_t
};

void pad(log2_put *p, char c, int32_t n)
{
    // One byte stays reserved for the terminator; len must not exceed cap - 1, or this unsigned
    // difference wraps.
    uint32_t room = p->cap - 1 - p->len;
    // A negative n, from text wider than its field, pads nothing.
    uint32_t k = n <= 0 ? 0 : (uint32_t)n < room ? (uint32_t)n : room;
    memset(p->buf + p->len, c, k);
    p->len += k;
}

// A field of n bytes, padded to the width.
void put_field(log2_put *p, const conv_spec &s, const char *text, int32_t n)
{
    if (!s.left)
        pad(p, ' ', s.width - n);
    log2_put_n(p, text, (uint32_t)n);
    if (s.left)
        pad(p, ' ', s.width - n);
}

// Two digits per division, written backwards ending at end; their count.
int32_t decimal_digits(unsigned long long v, char *end)
{
    static constexpr char k_pairs[] =
        "00010203040506070809101112131415161718192021222324252627282930313233343536373839"
        "40414243444546474849505152535455565758596061626364656667686970717273747576777879"
        "8081828384858687888990919293949596979899";
    char *p = end;
    // 1234 stores "34" and leaves 12, which the code after the loop stores as "12": four digits.
    // Zero still yields one "0".
    while (v >= 100) {
        unsigned r = (unsigned)(v % 100);
        v /= 100;
        *--p = k_pairs[2 * r + 1];
        *--p = k_pairs[2 * r];
    }
    if (v >= 10) {
        *--p = k_pairs[2 * v + 1];
        *--p = k_pairs[2 * v];
    } else {
        *--p = (char)('0' + v);
    }
    return (int32_t)(end - p);
}

// base is 10 or 16.
void put_number(log2_put *p, const conv_spec &s, unsigned long long v, bool negative, unsigned base, bool upper)
{
    const char *digits = upper ? "0123456789ABCDEF" : "0123456789abcdef";
    char tmp[32];
    // Stays 0 for the value 0 with precision 0, which prints no digits.
    int32_t n = 0;
    // Constant divisors: a division by a variable base costs tens of cycles a digit.
    if (!(v == 0 && s.prec == 0) && base == 10)
        n = decimal_digits(v, tmp + sizeof tmp);
    else if (!(v == 0 && s.prec == 0))
        do {
            tmp[sizeof tmp - 1 - n++] = digits[v & 15];
            v >>= 4;
        } while (v);
    // "%.5d" of -42 has 2 digits, so 3 zeros and a body of 6: "-00042".
    int32_t zeros = s.prec > n ? s.prec - n : 0;
    int32_t body = n + zeros + (negative ? 1 : 0);
    // The "0" flag counts only without "-" and without a precision. "%06d" of -42 has a body of 3,
    // so 3 zeros go between the sign and the digits.
    if (s.zero && !s.left && s.prec < 0 && s.width > body) {
        zeros += s.width - body;
        body = s.width;
    }
    if (!s.left)
        pad(p, ' ', s.width - body);
    if (negative)
        log2_put_c(p, '-');
    pad(p, '0', zeros);
    log2_put_n(p, tmp + sizeof tmp - n, (uint32_t)n);
    if (s.left)
        pad(p, ' ', s.width - body);
}

// char and short arrive promoted to int; the cast narrows them again, so "%hhd" of 300 prints 44.
long long take_signed(const conv_spec &s, va_list *ap)
{
    switch (s.len) {
    case 1: return (signed char)va_arg(*ap, int);
    case 2: return (short)va_arg(*ap, int);
    case 3: return va_arg(*ap, long);
    case 4: return va_arg(*ap, long long);
    case 5: return va_arg(*ap, ptrdiff_t);  // the signed type of size_t's width
    case 6: return va_arg(*ap, long long);
    case 7: return va_arg(*ap, ptrdiff_t);
    default: return va_arg(*ap, int);
    }
}

unsigned long long take_unsigned(const conv_spec &s, va_list *ap)
{
    switch (s.len) {
    case 1: return (unsigned char)va_arg(*ap, unsigned);
    case 2: return (unsigned short)va_arg(*ap, unsigned);
    case 3: return va_arg(*ap, unsigned long);
    case 4: return va_arg(*ap, unsigned long long);
    case 5: return va_arg(*ap, size_t);
    case 6: return va_arg(*ap, unsigned long long);
    case 7: return (unsigned long long)va_arg(*ap, ptrdiff_t);
    default: return va_arg(*ap, unsigned);
    }
}

// Digits of a width or precision; false for a positional argument ("%1$d").
bool read_count(const char **f, int32_t *out)
{
    int32_t v = 0;
    while (**f >= '0' && **f <= '9') {
        // Checked before multiplying, so v never passes 1000009 and cannot overflow; a longer
        // number goes to vsnprintf.
        if (v > 100000)
            return false;
        v = v * 10 + (*(*f)++ - '0');
    }
    *out = v;
    // No digits at all is a valid 0, which makes "%.d" mean precision 0.
    return **f != '$';
}

bool read_width(const char **f, conv_spec *s, va_list *ap)
{
    if (**f != '*')
        return read_count(f, &s->width);
    (*f)++;
    int32_t w = va_arg(*ap, int);
    // A negative star width means left alignment in its absolute value. INT32_MIN has no positive
    // counterpart, so it becomes INT32_MAX.
    if (w < 0) {
        s->left = true;
        w = w == INT32_MIN ? INT32_MAX : -w;
    }
    s->width = w;
    return true;
}

bool read_prec(const char **f, conv_spec *s, va_list *ap)
{
    if (**f != '.')
        return true;
    (*f)++;
    if (**f != '*')
        return read_count(f, &s->prec);
    (*f)++;
    int32_t v = va_arg(*ap, int);
    // A negative star precision counts as none given.
    s->prec = v < 0 ? -1 : v;
    return true;
}

void read_length(const char **f, conv_spec *s)
{
    const char c = **f;
    if (c == 'h' || c == 'l') {
        (*f)++;
        bool twice = **f == c;
        if (twice)
            (*f)++;
        s->len = c == 'h' ? (twice ? 1 : 2) : (twice ? 4 : 3);
    } else if (c == 'z' || c == 'j' || c == 't') {
        (*f)++;
        s->len = c == 'z' ? 5 : c == 'j' ? 6 : 7;
    }
}

// One conversion after the "%" and its modifiers; false leaves it to vsnprintf.
bool convert(log2_put *p, char c, const conv_spec &s, va_list *ap)
{
    switch (c) {
    case 'd':
    case 'i': {
        long long v = take_signed(s, ap);
        // Negating in unsigned arithmetic gives the right magnitude even for the lowest long long.
        put_number(p, s, v < 0 ? 0ULL - (unsigned long long)v : (unsigned long long)v, v < 0, 10, false);
        return true;
    }
    case 'u': put_number(p, s, take_unsigned(s, ap), false, 10, false); return true;
    case 'x': put_number(p, s, take_unsigned(s, ap), false, 16, false); return true;
    case 'X': put_number(p, s, take_unsigned(s, ap), false, 16, true); return true;
    case 'c': {
        // Checked before va_arg; a length such as "l" would mean a wide argument.
        if (s.zero || s.len)
            return false;
        char ch = (char)va_arg(*ap, int);
        put_field(p, s, &ch, 1);
        return true;
    }
    case 's': {
        if (s.zero || s.len)
            return false;
        const char *text = va_arg(*ap, const char *);
        if (!text)
            return false;  // the C library's "(null)" rules stay its own
        // With a precision, text need not be terminated within that many bytes, so strlen must not
        // run on it.
        size_t n = s.prec < 0 ? strlen(text) : strnlen(text, (size_t)s.prec);
        put_field(p, s, text, (int32_t)(n > 0x7fffffff ? 0x7fffffff : n));
        return true;
    }
    default: return false;
    }
}

}  // namespace

int32_t log2_fmt(char *out, uint32_t size, const char *format, va_list args)
{
    // Arguments are taken from a copy, leaving args where the caller had it.
    va_list ap;
    va_copy(ap, args);
    log2_put p{out, 0, size};
    const char *f = format;
    bool ok = true;
    // A full buffer ends the loop, so later conversions are neither formatted nor checked, and the
    // result is the cut length.
    while (ok && *f && p.len < size - 1) {
        const char *pct = f;
        while (*pct && *pct != '%')  // formats are short: a plain scan beats a library call
            pct++;
        log2_put_n(&p, f, (uint32_t)(pct - f));
        if (!*pct)
            break;
        f = pct + 1;
        if (*f == '%') {
            log2_put_c(&p, '%');
            f++;
            continue;
        }
        conv_spec s;
        // Other flags are not consumed here: the "+" of "%+d" reaches convert as the conversion
        // character and is refused.
        for (; *f == '-' || *f == '0'; f++)
            (*f == '-' ? s.left : s.zero) = true;
        ok = read_width(&f, &s, &ap) && read_prec(&f, &s, &ap);
        if (ok) {
            read_length(&f, &s);
            // A format ending inside a conversion fails here, before f could step past the
            // terminator.
            ok = *f && convert(&p, *f++, s, &ap);
        }
    }
    va_end(ap);
    // out may already hold unterminated partial text, so after -1 the caller must format from the
    // start.
    if (!ok)
        return -1;
    log2_put_term(&p);
    return (int32_t)p.len;
}
