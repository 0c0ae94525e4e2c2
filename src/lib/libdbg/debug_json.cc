/*
 * Appends text to a buffer in the form a JSON string needs. Plain ASCII is copied in whole runs,
 * accepted UTF-8 sequences pass unchanged, and each other byte becomes an escape of its own.
 * dbg_json_cat leaves the quotes to its caller, while dbg_json_cat_str writes them; either stops
 * with -1 at a failed append and takes nothing back.
 */
#include "libdbg/debug_json.h"

#include <cstdio>
#include <cstring>

#include "libpal/string/str_buf.h"

namespace {

// Length of the valid UTF-8 sequence at p (at most n bytes), 0 when none starts there.
uint32_t utf8_len(const unsigned char *p, uint32_t n)
{
    unsigned char c = p[0];
    uint32_t len = c >= 0xf0 && c <= 0xf4 ? 4 : c >= 0xe0 ? 3 : c >= 0xc2 && c < 0xe0 ? 2 : 0;
    if (len == 0 || len > n)
        return 0;
    for (uint32_t i = 1; i < len; i++)
        if ((p[i] & 0xc0) != 0x80)
            return 0;
    // No overlong forms, no surrogates, nothing above U+10FFFF.
    if (len == 3 && ((c == 0xe0 && p[1] < 0xa0) || (c == 0xed && p[1] >= 0xa0)))
        return 0;
    if (len == 4 && ((c == 0xf0 && p[1] < 0x90) || (c == 0xf4 && p[1] >= 0x90)))
        return 0;
    return len;
}

const char *short_escape(unsigned char c)
{
    switch (c) {
    case '"': return "\\\"";
    case '\\': return "\\\\";
    case '\b': return "\\b";
    case '\t': return "\\t";
    case '\n': return "\\n";
    case '\f': return "\\f";
    case '\r': return "\\r";
    default: return nullptr;
    }
}

// True only ends the plain run; bytes from 0x80 may still be copied as UTF-8. Escaping '<' keeps a
// closing script tag in the text from ending a script element when the JSON stands in HTML.
bool needs_escape(unsigned char c) { return c < 0x20 || c >= 0x7f || c == '"' || c == '\\' || c == '<' || c == '>' || c == '&'; }

}  // namespace

int32_t dbg_json_cat(str_buf *b, const char *data, uint32_t len)
{
    const auto *p = reinterpret_cast<const unsigned char *>(data);
    uint32_t i = 0;
    while (i < len) {
        uint32_t run = i;
        while (run < len && !needs_escape(p[run]))
            run++;
        if (run > i && str_buf_catn(b, p + i, run - i) != 0)
            return -1;
        i = run;
        if (i >= len)
            break;
        unsigned char c = p[i];
        uint32_t seq = c >= 0x80 ? utf8_len(p + i, len - i) : 0;
        if (seq > 0) {
            if (str_buf_catn(b, p + i, seq) != 0)
                return -1;
            i += seq;
            continue;
        }
        const char *esc = short_escape(c);
        char hex[8];
        if (!esc) {
            snprintf(hex, sizeof hex, "\\u%04x", c);
            esc = hex;
        }
        if (str_buf_cat(b, esc) != 0)
            return -1;
        i++;
    }
    return 0;
}

int32_t dbg_json_cat_str(str_buf *b, const char *text)
{
    if (str_buf_putc(b, '"') != 0)
        return -1;
    // A null text gives an empty JSON string, just the two quotes.
    if (text && dbg_json_cat(b, text, (uint32_t)strlen(text)) != 0)
        return -1;
    return str_buf_putc(b, '"');
}
