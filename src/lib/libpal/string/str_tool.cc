/*
 * Edits, searches and copies zero-terminated texts. Apart from the function that appends a
 * character at the tail, the in-place editors never lengthen the text and so take no buffer size.
 * Trimming and deleting run through two templates that receive the test for a character, and the
 * case-blind searches share one comparison. Text replacement makes two passes: the first counts
 * the matches and measures the result, the second writes exactly that many replacements.
 */
#include "libpal/string/str_tool.h"

#include <ctype.h>
#include <string.h>

#include "liblog/log2.h"
#include "libpal/memory/os_mem.h"

static char lower(char c) { return (c >= 'A' && c <= 'Z') ? (char)(c + 32) : c; }
static char upper(char c) { return (c >= 'a' && c <= 'z') ? (char)(c - 32) : c; }

char *str_get_head(const char *s, char *buf, uint32_t size)
{
    if (!buf || size == 0)
        return buf;
    uint32_t n = 0;
    // The limit counts characters read, not kept: with size 4, "a\nbcd" is read up to "b" and
    // gives "ab". A null s gives an empty text.
    for (uint32_t i = 0; s && s[i] && i < size - 1; i++)
        if (s[i] != '\r' && s[i] != '\n')
            buf[n++] = s[i];
    buf[n] = 0;
    return buf;
}

static bool is_trim_space(char c)
{
    // isspace needs an unsigned value, and the limit of 0x80 keeps a locale from treating part of
    // a multi-byte character as a space.
    auto u = static_cast<unsigned char>(c);
    return u < 0x80 && isspace(u);
}

// Removes the characters that drop() accepts from both ends.
template <typename Pred> static char *trim_if(char *s, Pred drop)
{
    if (!s)
        return s;
    // The end goes first, so len is final before the front is measured. For "  ab " len drops to 4
    // and start is 2, and the move takes 3 bytes, terminator included. A text of nothing but
    // dropped characters ends with len 0 and no move.
    size_t len = strlen(s);
    while (len && drop(s[len - 1]))
        len--;
    s[len] = 0;
    size_t start = 0;
    while (start < len && drop(s[start]))
        start++;
    if (start)
        memmove(s, s + start, len - start + 1);
    return s;
}

char *str_trim(char *s) { return trim_if(s, is_trim_space); }
char *str_trim_quotes(char *s) { return trim_if(s, [](char c) { return c == '\'' || c == '"'; }); }
char *str_trim_chr(char *s, char ch) { return trim_if(s, [ch](char c) { return c == ch && ch; }); }

char *str_rtrim_blank(char *s)
{
    if (!s)
        return s;
    size_t len = strlen(s);
    while (len && strchr(" \t\v\f", s[len - 1]))
        len--;
    s[len] = 0;
    return s;
}

// Keeps only the characters that drop() rejects.
template <typename Pred> static char *remove_if(char *s, Pred drop)
{
    if (!s)
        return s;
    // out never passes p, so the text can be compacted where it stands.
    char *out = s;
    for (char *p = s; *p; p++)
        if (!drop(*p))
            *out++ = *p;
    *out = 0;
    return s;
}

char *str_del_chars(char *s, const char *set)
{
    if (!set)
        return s;
    return remove_if(s, [set](char c) { return strchr(set, c) != nullptr; });
}

char *str_del_char(char *s, char ch) { return remove_if(s, [ch](char c) { return c == ch; }); }

char *str_rdelchar(char *str, char ch)
{
    if (!LOG2_ASSERT("pal", str!=NULL))
        return str;
    // strrchr with 0 would find the terminator, and the move would then read behind the text; ch 0
    // therefore deletes nothing.
    char *p = ch ? strrchr(str, ch) : nullptr;
    if (p)
        memmove(p, p + 1, strlen(p + 1) + 1);
    return str;
}

char *str_strip_ends(char *s)
{
    if (!s)
        return s;
    size_t len = strlen(s);
    // Below 2 characters len - 2 would wrap around; the limit of 3 also covers the case where
    // nothing remains between the ends.
    if (len < 3) {
        s[0] = 0;
        return s;
    }
    memmove(s, s + 1, len - 2);
    s[len - 2] = 0;
    return s;
}

char *str_del_suffix(char *s, const char *suffix)
{
    // The suffix test also rejects null arguments, so both lengths may be taken after it.
    if (str_has_suffix(s, suffix))
        s[strlen(s) - strlen(suffix)] = 0;
    return s;
}

char *str_del_range(char *s, uint32_t pos, uint32_t n)
{
    if (!s)
        return s;
    size_t len = strlen(s);
    if (pos >= len)
        return s;
    // Comparing n with the remainder avoids computing pos + n, which could wrap. "abcdef" with pos
    // 2 and n 3 cuts 3 characters and moves "f" and the terminator, giving "abf".
    size_t cut = n < len - pos ? n : len - pos;
    memmove(s + pos, s + pos + cut, len - pos - cut + 1);
    return s;
}

int32_t str_add_chr_not_exist_tail(char *s, uint32_t size, char ch)
{
    if (!LOG2_ASSERT("pal", s != nullptr && size > 0))
        return -1;
    // The length stops at size if no terminator is found. With size 4 and ch "/", "ab" becomes
    // "ab/" by appending, and "abc" becomes "ab/" by giving up its "c".
    size_t len = strnlen(s, size);
    uint32_t slen = size;
    if (len && s[len - 1] == ch)
        return 0;
    if (len + 2 <= slen) {
        s[len] = ch;
        s[len + 1] = 0;
        return 0;
    }
    if (!LOG2_ASSERT("pal", len+1 <= slen || slen >= 2))
        return -1;
    if (slen < 2)
        return -1;  // no room for ch and no character that could give way
    s[slen - 2] = ch;  // the text fills its buffer: its last character gives way
    s[slen - 1] = 0;
    return 0;
}

char *str_zero(char *s)
{
    // Unlike a plain memset, explicit_bzero is not optimised away when the text is not read again.
    if (s)
        explicit_bzero(s, strlen(s));
    return s;
}

char *str_tolower(char *s)
{
    for (char *p = s; p && *p; p++)
        *p = lower(*p);
    return s;
}

char *str_toupper(char *s)
{
    for (char *p = s; p && *p; p++)
        *p = upper(*p);
    return s;
}

static bool same_fold(const char *a, const char *b, size_t n)
{
    // Stops at the first difference. str_istr depends on this near the end of its text, where the
    // terminator differs from the substring's character and ends the comparison.
    for (size_t i = 0; i < n; i++)
        if (lower(a[i]) != lower(b[i]))
            return false;
    return true;
}

bool str_has_prefix(const char *s, const char *p) { return s && p && strncmp(s, p, strlen(p)) == 0; }

bool str_has_iprefix(const char *s, const char *p)
{
    return s && p && strlen(s) >= strlen(p) && same_fold(s, p, strlen(p));
}

bool str_has_suffix(const char *s, const char *p)
{
    if (!s || !p)
        return false;
    size_t n = strlen(s), m = strlen(p);
    return n >= m && memcmp(s + n - m, p, m) == 0;
}

bool str_has_isuffix(const char *s, const char *p)
{
    if (!s || !p)
        return false;
    size_t n = strlen(s), m = strlen(p);
    return n >= m && same_fold(s + n - m, p, m);
}

bool str_enclosed(const char *s, char first, char last)
{
    if (!s)
        return false;
    size_t n = strlen(s);
    return n >= 2 && s[0] == first && s[n - 1] == last;
}

const char *str_istr(const char *pstr, const char *psubstr)
{
    if (!LOG2_ASSERT("pal", pstr!=NULL) || !LOG2_ASSERT("pal", psubstr!=NULL))
        return nullptr;
    size_t m = strlen(psubstr);
    // The second condition lets an empty substring match at the start, even in an empty text.
    for (const char *p = pstr; *p || m == 0; p++) {
        if (same_fold(p, psubstr, m))
            return p;
        if (!*p)
            break;
    }
    return nullptr;
}

const char *str_rstr(const char *s, const char *sub)
{
    if (!s || !sub)
        return nullptr;
    size_t n = strlen(s), m = strlen(sub);
    // Starts at the last place where sub can fit: lengths 5 and 2 begin at offset 3. A sub longer
    // than s gives no round at all, and an empty one matches at the terminator.
    for (size_t i = n >= m ? n - m + 1 : 0; i-- > 0;)
        if (memcmp(s + i, sub, m) == 0)
            return s + i;
    return nullptr;
}

const char *str_find_any(const char *s, const char *set)
{
    // The order of set decides, not the position in s: in "a;b,c" the set ",;" finds the comma
    // although the semicolon comes earlier.
    for (const char *c = set; s && c && *c; c++)
        if (const char *p = strchr(s, *c))
            return p;
    return nullptr;
}

const char *str_find_last_any(const char *s, const char *set)
{
    const char *last = nullptr;
    for (const char *p = s; s && set && *p; p++)
        if (strchr(set, *p))
            last = p;
    return last;
}

uint32_t str_count_chr(const char *s, char ch)
{
    uint32_t n = 0;
    for (const char *p = s; p && *p; p++)
        n += *p == ch;
    return n;
}

const char *str_chr_n(const char *s, char ch, uint32_t n)
{
    // n counts down to the wanted match; n 0 finds nothing.
    for (const char *p = s; p && *p && n; p++)
        if (*p == ch && --n == 0)
            return p;
    return nullptr;
}

char *str_concat_dup(const char *a, const char *b)
{
    if (!a)
        return nullptr;
    return os_asprintf("%s%s", a, b ? b : "");
}

char *str_dup_add_chr(const char *s, char ch)
{
    if (!s || !ch)
        return nullptr;
    return os_asprintf("%s%c", s, ch);
}

char *str_substr(const char *s, uint32_t pos, uint32_t length)
{
    if (!LOG2_ASSERT("pal", s != nullptr) || !LOG2_ASSERT("pal", length > 0))
        return nullptr;
    size_t len = strlen(s);
    // A position behind the end is moved to the terminator and gives an empty copy, not null.
    size_t start = pos < len ? pos : len;
    return os_strndup(s + start, length);
}

int32_t str_cmp_show_dbg(const char *a, const char *b)
{
    if (!a || !b)
        return 0;
    // Stops at the end of the shorter text, so a difference in length alone is not logged.
    for (uint32_t i = 0; a[i] && b[i]; i++)
        if (a[i] != b[i])
            LOGE("pal", "off=%u %c=%c\n", i, a[i], b[i]);
    return 0;
}

// Length of s with the first count occurrences of from replaced; n receives
// how many were replaced.
static size_t replaced_length(const char *s, const char *from, size_t tlen, uint32_t count, uint32_t &n)
{
    // from must not be empty, or the search would never move on; both callers assert this. Matches
    // do not overlap, as the search resumes behind each one. Replacing "-" by "::" in "a-b-c"
    // takes len from 5 to 6 to 7.
    size_t flen = strlen(from), len = strlen(s);
    n = 0;
    for (const char *p = strstr(s, from); p && (count == 0 || n < count); p = strstr(p + flen, from)) {
        n++;
        len = len - flen + tlen;
    }
    return len;
}

static void replace_into(const char *s, const char *from, const char *to, uint32_t n, char *out)
{
    // Relies on n and the buffer size from replaced_length, which searches in the same order. out
    // must not overlap s, because the pieces are copied with memcpy and strcpy.
    size_t flen = strlen(from), tlen = strlen(to);
    for (const char *p; n && (p = strstr(s, from)); n--) {
        memcpy(out, s, (size_t)(p - s));
        out += p - s;
        memcpy(out, to, tlen);
        out += tlen;
        s = p + flen;
    }
    strcpy(out, s);
}

int32_t str_replace(const char *s, const char *from, const char *to, uint32_t count, char *out, uint32_t size)
{
    if (!LOG2_ASSERT("pal", s && from && *from && to && out && size))
        return -1;
    uint32_t n;
    size_t len = replaced_length(s, from, strlen(to), count, n);
    // The count is returned as int32_t, so a larger one is refused along with a result that does
    // not fit.
    if (len + 1 > size || n > INT32_MAX) {
        out[0] = 0;
        return -1;
    }
    replace_into(s, from, to, n, out);
    return (int32_t)n;
}

char *str_replace_dup(const char *s, const char *from, const char *to, uint32_t count)
{
    if (!LOG2_ASSERT("pal", s && from && *from && to))
        return nullptr;
    uint32_t n;
    size_t len = replaced_length(s, from, strlen(to), count, n);
    // Keeps len + 1 within the uint32_t passed to the allocator.
    if (len >= UINT32_MAX - 64)
        return nullptr;
    auto *out = static_cast<char *>(os_malloc((uint32_t)len + 1));
    if (out)
        replace_into(s, from, to, n, out);
    return out;
}

uint32_t str_replace_chr(char *s, char from, char to, uint32_t n)
{
    uint32_t done = 0;
    for (char *p = s; p && *p && (n == 0 || done < n); p++)
        if (*p == from) {
            *p = to;
            done++;
        }
    return done;
}

uint32_t str_replace_chr_quoted(char *s, char from, char to, char quote)
{
    uint32_t done = 0;
    bool inside = false;
    for (char *p = s; p && *p; p++) {
        // Tested before from, so a quote character is never replaced itself. With single quotes,
        // "," to ";" turns a,'b,c',d into a,'b;c',d. A quote left open reaches to the end of the
        // text.
        if (*p == quote)
            inside = !inside;
        else if (inside && *p == from) {
            *p = to;
            done++;
        }
    }
    return done;
}

uint32_t str_replace_wchr(wchar_t *s, wchar_t from, wchar_t to)
{
    uint32_t done = 0;
    for (wchar_t *p = s; p && *p; p++)
        if (*p == from) {
            *p = to;
            done++;
        }
    return done;
}

char *str_set_last_chr(char *s, char ch)
{
    // Replaces one byte, which may be only part of a multi-byte character.
    if (s && *s)
        s[strlen(s) - 1] = ch;
    return s;
}
