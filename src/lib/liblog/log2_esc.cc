/*
 * Copies text byte by byte into a caller's buffer, replacing control characters with printable
 * escapes and stopping before overflow.
 */
#include "liblog/log2_esc.h"

namespace {

// The logged form of c in e (one to four bytes); returns its length.
uint32_t form_of(unsigned char c, char *e)
{
    static const char hex[] = "0123456789abcdef";
    if (c >= 0x20 && c != 0x7f) {
        e[0] = (char)c;
        return 1;
    }
    e[0] = '\\';
    switch (c) {
    case '\n': e[1] = 'n'; return 2;
    case '\r': e[1] = 'r'; return 2;
    case '\t': e[1] = 't'; return 2;
    default:
        // The two nibbles give the digits: 0x1b becomes \x1b, from 1 and 11.
        e[1] = 'x';
        e[2] = hex[c >> 4];
        e[3] = hex[c & 15];
        return 4;
    }
}

}  // namespace

const char *log2_escape(const char *text, char *out, uint32_t size)
{
    if (!out || size == 0)
        return "";
    uint32_t n = 0;
    for (const unsigned char *p = (const unsigned char *)(text ? text : ""); *p; p++) {
        char e[4];
        uint32_t len = form_of(*p, e);
        // Equality also stops, which keeps a byte for the terminator: with size 4, "abc" fits but
        // "ab\n" ends as "ab".
        if (n + len >= size)
            break;
        for (uint32_t i = 0; i < len; i++)
            out[n++] = e[i];
    }
    out[n] = 0;
    return out;
}
