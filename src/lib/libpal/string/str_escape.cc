/*
 * Turns text into percent, HTML, JSON and CSV escapes and resolves percent, C and echo escapes.
 * Percent-encoding measures the result with a 256-entry lookup set before it writes; HTML, JSON
 * and CSV share escape_into, which runs a per-byte encoder once for the length and once for the
 * output. An output that does not fit is therefore refused whole instead of being cut inside an
 * escape. The three percent decoders differ only in the mode they pass to unescape_percent.
 */
#include "libpal/string/str_escape.h"

#include <ctype.h>
#include <string.h>

#include <array>

#include "liblog/log2.h"
#include "libpal/memory/os_mem.h"

using escape_set = std::array<bool, 256>;

static constexpr escape_set make_set(const char *extra)
{
    escape_set set{};
    for (int32_t c = 0; c < 256; c++)
        set[c] = c <= 32 || c >= 127;
    for (const char *p = extra; *p; p++)
        set[(unsigned char)*p] = true;
    return set;
}

// The order of the rows must match the STR_ESC_ constants, which serve as indexes here.
static constexpr escape_set k_sets[] = {
    make_set("#%?"),
    make_set("#%&+;=?"),
    make_set("!\"#$%&'()*+,/:;<=>?@[\\]^`{|}"),
    make_set("\"#%'"),
};

static constexpr char k_upper_hex[] = "0123456789ABCDEF";

int32_t str_escape_percent(const char *text, int32_t row, char *out, uint32_t size)
{
    if (!LOG2_ASSERT("pal", text != nullptr && out != nullptr && row >= 0 && row <= 3))
        return -1;
    const escape_set &set = k_sets[row];
    // Starts at 1 for the terminator. In the URI set "a b" needs 1 + 1 + 3 + 1 = 6 bytes and
    // becomes "a%20b".
    size_t rlen = 1;
    for (const char *p = text; *p; p++)
        rlen += set[(unsigned char)*p] ? 3 : 1;
    size_t bsize = size;
    if (!LOG2_ASSERT("pal", rlen<=bsize)) {
        if (size)
            out[0] = 0;
        return -1;
    }
    char *o = out;
    for (const char *p = text; *p; p++) {
        auto c = (unsigned char)*p;
        if (!set[c]) {
            *o++ = (char)c;
            continue;
        }
        *o++ = '%';
        *o++ = k_upper_hex[c >> 4];
        *o++ = k_upper_hex[c & 15];
    }
    *o = 0;
    return 0;
}

int32_t str_escape_url_args(const char *text, char *out, uint32_t size)
{
    return str_escape_percent(text, STR_ESC_ARGS, out, size);
}

static int32_t hex_digit(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    // Setting bit 0x20 folds 'A'-'F' onto 'a'-'f'. The terminator becomes a blank and gives -1, so
    // digit loops stop there.
    c = (char)(c | 0x20);
    return c >= 'a' && c <= 'f' ? c - 'a' + 10 : -1;
}

// What a percent-decoding also does: stop at "?" (a URI), or read "+" as a
// blank (query arguments as HTML forms and curl send them).
enum unescape_mode { UNESCAPE_ARGS, UNESCAPE_URI, UNESCAPE_FORM };

static int32_t unescape_percent(const char *in, char *out, uint32_t size, unescape_mode mode)
{
    bool uri = mode == UNESCAPE_URI;
    if (!LOG2_ASSERT("pal", in != nullptr && out != nullptr))
        return -1;
    size_t len = strlen(in) + 1, bsize = size;
    // Decoding never lengthens the text, so the input length plus one is enough; it is demanded
    // even when the result would be shorter.
    if (!LOG2_ASSERT("pal", len<=bsize)) {
        if (size)
            out[0] = 0;
        return -1;
    }
    char *o = out;
    for (const char *p = in; *p; p++) {
        if (*p == '?' && uri)
            break;
        if (*p != '%') {
            *o++ = *p == '+' && mode == UNESCAPE_FORM ? ' ' : *p;
            continue;
        }
        // p[2] is read only after p[1] proved to be a digit, which keeps the look-ahead inside the
        // text.
        int32_t hi = hex_digit(p[1]), lo = hi < 0 ? -1 : hex_digit(p[2]);
        if (lo < 0) {
            if (!p[1])  // a trailing "%": nothing behind it to copy
                break;
            if (p[1] == '%')  // copied as it stands: "%%41" must not decode to "A"
                *o++ = *++p;
            continue;  // the "%" is dropped; any other next character is copied by the loop
        }
        *o++ = (char)(hi << 4 | lo);
        p += 2;
        // The decoded question mark is already written, so "a%3Fb" gives "a?", while the raw one
        // in "a?b" gives "a".
        if (uri && o[-1] == '?')
            break;
    }
    *o = 0;
    return 0;
}

int32_t str_unescape_uri(const char *in, char *out, uint32_t size)
{
    return unescape_percent(in, out, size, UNESCAPE_URI);
}

int32_t str_unescape_url_args(const char *in, char *out, uint32_t size)
{
    return unescape_percent(in, out, size, UNESCAPE_ARGS);
}

int32_t str_unescape_form_args(const char *in, char *out, uint32_t size)
{
    return unescape_percent(in, out, size, UNESCAPE_FORM);
}

static const char *html_entity(char c)
{
    switch (c) {
    case '"': return "&quot;";
    case '&': return "&amp;";
    case '<': return "&lt;";
    case '>': return "&gt;";
    default: return nullptr;
    }
}

// Escape of one JSON byte into buf (at least 7 bytes); returns its length.
static uint32_t json_escape_byte(unsigned char c, char *buf)
{
    static constexpr char k_short[] = "btn\0fr";  // bytes 8..13; 11 has no short form
    if (c >= 8 && c <= 13 && c != 11) {
        buf[0] = '\\';
        buf[1] = k_short[c - 8];
        return 2;
    }
    if (c < 32) {
        memcpy(buf, "\\u00", 4);
        buf[4] = k_upper_hex[c >> 4];
        buf[5] = k_upper_hex[c & 15];
        return 6;
    }
    if (c == '"' || c == '\\') {
        buf[0] = '\\';
        buf[1] = (char)c;
        return 2;
    }
    buf[0] = (char)c;
    return 1;
}

static uint32_t html_escape_byte(unsigned char c, char *buf)
{
    const char *e = html_entity((char)c);
    if (!e) {
        buf[0] = (char)c;
        return 1;
    }
    size_t n = strlen(e);
    memcpy(buf, e, n);
    return (uint32_t)n;
}

using escape_byte = uint32_t (*)(unsigned char, char *);

// The scratch buffer holds the longest single escape, six bytes. A null text counts as empty, so
// the two length functions return 0 for it.
static uint64_t escaped_length(const char *text, escape_byte esc)
{
    char buf[8];
    uint64_t n = 0;
    for (const char *p = text; p && *p; p++)
        n += esc((unsigned char)*p, buf);
    return n;
}

// Writes the escaped text when it and spare more bytes fit out.
static int32_t escape_into(const char *text, escape_byte esc, char *out, uint32_t size, uint32_t spare)
{
    if (!LOG2_ASSERT("pal", text != nullptr && out != nullptr && size > 0))
        return -1;
    // The sum is 64-bit, so it cannot wrap for a long text. Measuring first lets the loop below
    // write without a bounds check per byte.
    if (escaped_length(text, esc) + 1 + spare > size) {
        out[0] = 0;
        return -1;
    }
    char *o = out;
    for (const char *p = text; *p; p++)
        o += esc((unsigned char)*p, o);
    *o = 0;
    return 0;
}

static uint32_t clamp_len(uint64_t n) { return n > UINT32_MAX ? UINT32_MAX : (uint32_t)n; }

uint32_t str_escape_html_len(const char *text) { return clamp_len(escaped_length(text, html_escape_byte)); }
int32_t str_escape_html(const char *text, char *out, uint32_t size)
{
    return escape_into(text, html_escape_byte, out, size, 0);
}
uint32_t str_escape_json_len(const char *text) { return clamp_len(escaped_length(text, json_escape_byte)); }
int32_t str_escape_json(const char *text, char *out, uint32_t size)
{
    return escape_into(text, json_escape_byte, out, size, 0);
}

int32_t str_escape_csv(const char *text, char *out, uint32_t size)
{
    // The two spare bytes are for the enclosing quotes and are demanded even if none get added.
    // The text a,b needs 6 bytes: 3 characters, two quotes and the terminator.
    if (escape_into(text, json_escape_byte, out, size, 2) != 0)
        return -1;
    if (strchr(text, ',') && text[0] != '"') {
        size_t n = strlen(out);
        // The ranges overlap, hence memmove. The terminator is not moved along, so it is written
        // anew behind the closing quote.
        memmove(out + 1, out, n);
        out[0] = '"';
        out[n + 1] = '"';
        out[n + 2] = 0;
    }
    return 0;
}

// 0 means no such escape, which works because none of the letters stands for a zero byte.
static char simple_escape(char c)
{
    switch (c) {
    case '"': case '\'': case '?': case '\\': return c;
    case 'a': return 7;
    case 'b': return 8;
    case 'e': return 27;
    case 'f': return 12;
    case 'n': return 10;
    case 'r': return 13;
    case 't': return 9;
    case 'v': return 11;
    default: return 0;
    }
}

// Resolves one escape at p (behind the backslash) into *out; returns the
// characters used.
static size_t cstr_escape(const char *p, char *out)
{
    if (*p >= '0' && *p <= '7') {
        uint32_t v = 0;
        size_t n = 0;
        for (; n < 3 && p[n] >= '0' && p[n] <= '7'; n++)
            v = v * 8 + (uint32_t)(p[n] - '0');
        *out = (char)v;
        return n;
    }
    // Without a hex digit behind it the letter falls through to the unknown escapes. Otherwise the
    // whole run of hex digits is consumed and the low byte kept, so "\x141" gives 0x41.
    if ((*p == 'x' || *p == 'u' || *p == 'U') && hex_digit(p[1]) >= 0) {
        uint32_t v = 0;
        size_t n = 1;
        for (; hex_digit(p[n]) >= 0; n++)
            v = v << 4 | (uint32_t)hex_digit(p[n]);
        *out = (char)v;
        return n;
    }
    if ((*out = simple_escape(*p)))
        return 1;
    if (isprint((unsigned char)*p))
        LOGE("pal", "unknown escape sequence: '\\%c'\n", *p);
    else
        LOGE("pal", "unknown escape sequence: '\\x%x'", (unsigned char)*p);
    *out = *p;
    return 1;
}

char *str_unescape_cstr(const char *text)
{
    if (!text)
        return nullptr;
    // Each escape takes at least two characters and gives one byte, so the input length plus one
    // always suffices.
    auto *out = static_cast<char *>(os_malloc((uint32_t)strlen(text) + 1));
    if (!out)
        return nullptr;
    char *o = out;
    for (const char *p = text; *p;) {
        if (*p != '\\' || !p[1]) {
            *o++ = *p++;
            continue;
        }
        p++;
        p += cstr_escape(p, o++);
    }
    *o = 0;
    return out;
}

int32_t str_echo_escape(const char *p, char *out)
{
    if (!LOG2_ASSERT("pal", p != nullptr && out != nullptr))
        return 0;
    if (*p >= '0' && *p <= '7') {
        uint32_t v = 0;
        int32_t n = 0;
        for (; n < 3 && p[n] >= '0' && p[n] <= '7'; n++)
            v = v * 8 + (uint32_t)(p[n] - '0');
        // Octal 777 is 511: dividing by 8 gives 63, and the returned 2 leaves the last 7 to the
        // caller as ordinary text.
        if (v >= 256) {  // a byte holds no more: the third digit is not part of it
            v /= 8;
            n = 2;
        }
        *out = (char)v;
        return n;
    }
    static constexpr char k_letters[] = "abfnrtv\\";
    // strchr also finds the terminator, so an empty rest is excluded first. Letters outside the
    // list, such as e, return 0 and leave *out unwritten.
    if (*p && strchr(k_letters, *p)) {
        *out = simple_escape(*p);
        return 1;
    }
    return 0;
}
