/*
 * Converts bytes to hex text through precomputed digit-pair tables and parses several hex
 * notations back to bytes. The encoders share hex_body, which does no bounds check, so its callers
 * settle the size first. The parsers, except the digit-swapping one, go through pair_value, which
 * rejects a non-digit or half a pair. The two dup functions call their worker twice, first with a
 * null output for the length, then with a block one byte larger. A parser that fails midway leaves
 * the bytes already stored.
 */
#include "libpal/string/str_hex.h"

#include <string.h>

#include <array>

#include "liblog/log2.h"
#include "libpal/memory/os_mem.h"

// Both digits of a byte at once.
using hex_table = std::array<uint16_t, 256>;
static constexpr hex_table make_hex(const char *digits)
{
    hex_table t{};
    // The first digit sits in the low byte, which a little-endian machine stores first: the
    // lower-case entry for 0x4f is copied out as '4', then 'f'.
    for (uint32_t i = 0; i < 256; i++)
        t[i] = (uint16_t)((uint8_t)digits[i >> 4] | (uint16_t)(uint8_t)digits[i & 15] << 8);
    return t;
}
static constexpr hex_table k_lower = make_hex("0123456789abcdef");
static constexpr hex_table k_upper = make_hex("0123456789ABCDEF");

static void hex_body(const uint8_t *p, uint32_t n, char *out, const hex_table &t)
{
    for (uint32_t i = 0; i < n; i++)
        memcpy(out + 2 * i, &t[p[i]], 2);
    out[2 * n] = 0;
}

bool str_hex_lower(const void *in, uint32_t n, char *out, uint32_t size)
{
    if (!LOG2_ASSERT("pal", in != nullptr && out != nullptr && size > 0))
        return false;
    if ((uint64_t)n * 2 + 1 > size) {
        out[0] = 0;
        return false;
    }
    hex_body(static_cast<const uint8_t *>(in), n, out, k_lower);
    return true;
}

int32_t str_hex_upper(const void *in, int32_t n, char *out, uint32_t size)
{
    if (!LOG2_ASSERT("pal", in != nullptr))
        return -1;
    size_t len = n < 0 ? strlen(static_cast<const char *>(in)) : (size_t)n;
    if (len > INT32_MAX / 2 - 1)
        return -1;
    // A null out asks only for the length, terminator not included; size is then ignored.
    if (!out)
        return (int32_t)(2 * len);
    if (2 * len + 1 > size)
        return -1;
    hex_body(static_cast<const uint8_t *>(in), (uint32_t)len, out, k_upper);
    return (int32_t)(2 * len);
}

char *str_hex_upper_dup(const void *in, int32_t n)
{
    int32_t len = str_hex_upper(in, n, nullptr, 0);
    if (len < 0)
        return nullptr;
    auto *out = static_cast<char *>(os_malloc((uint32_t)len + 1));
    if (out)
        str_hex_upper(in, n, out, (uint32_t)len + 1);
    return out;
}

static int32_t nibble(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    c = (char)(c | 0x20);
    return c >= 'a' && c <= 'f' ? c - 'a' + 10 : -1;
}

// One byte from the digit pair at p, or -1.
static int32_t pair_value(const char *p)
{
    int32_t hi = nibble(p[0]);
    // When p[0] is the terminator, p[1] would lie behind the text, so it is not read.
    if (hi < 0)
        return -1;
    int32_t lo = nibble(p[1]);
    return lo < 0 ? -1 : hi << 4 | lo;
}

int32_t str_hex_to_bytes(const char *hex, int32_t len, void *out, uint32_t size)
{
    if (!LOG2_ASSERT("pal", hex != nullptr))
        return -1;
    size_t n = len < 0 ? strlen(hex) : (size_t)len;
    if (n % 2 || (out && n / 2 > size))
        return -1;
    auto *o = static_cast<uint8_t *>(out);
    // Runs without an output too, so a null out still checks every digit pair.
    for (size_t i = 0; i < n; i += 2) {
        int32_t v = pair_value(hex + i);
        if (v < 0)
            return -1;
        if (o)
            o[i / 2] = (uint8_t)v;
    }
    // The extra zero byte is written only if there is room and is not counted;
    // str_hex_to_bytes_dup always leaves room for it.
    if (o && n / 2 < size)
        o[n / 2] = 0;
    return (int32_t)(n / 2);
}

void *str_hex_to_bytes_dup(const char *hex, int32_t *n)
{
    int32_t len = str_hex_to_bytes(hex, -1, nullptr, 0);
    if (len < 0)
        return nullptr;
    void *out = os_malloc((uint32_t)len + 1);
    if (out && str_hex_to_bytes(hex, -1, out, (uint32_t)len + 1) < 0) {
        os_free(out);
        return nullptr;
    }
    if (n && out)
        *n = len;
    return out;
}

int32_t str_hex_sep_to_bytes(const char *hex, void *out, uint32_t size)
{
    if (!LOG2_ASSERT("pal", hex != nullptr && out != nullptr))
        return -1;
    auto *o = static_cast<uint8_t *>(out);
    uint32_t n = 0;
    for (const char *p = hex; *p;) {
        // Separators are skipped only between pairs: "01:02" gives two bytes, but "0:1" fails
        // because ':' is not a digit.
        if (strchr(" -.:_", *p)) {
            p++;
            continue;
        }
        int32_t v = pair_value(p);
        if (v < 0 || n >= size || n >= INT32_MAX)
            return -1;
        o[n++] = (uint8_t)v;
        p += 2;
    }
    return (int32_t)n;
}

bool str_hex_pairs_to_bytes(const char *hex, void *out, uint32_t size, int32_t *count)
{
    if (!LOG2_ASSERT("pal", hex != nullptr && out != nullptr))
        return false;
    auto *o = static_cast<uint8_t *>(out);
    uint32_t n = 0;
    const char *p = hex;
    // Room is tested before a pair is parsed. "0102zz" stores two bytes, sets count to 2 and
    // returns false, as text is left over.
    for (int32_t v; *p && n < size && n < INT32_MAX && (v = pair_value(p)) >= 0; p += 2)
        o[n++] = (uint8_t)v;
    if (count)
        *count = (int32_t)n;
    return *p == 0;
}

int32_t str_hex_pattern(const char *hex, void *out, char *mask, uint32_t size)
{
    if (!LOG2_ASSERT("pal", hex != nullptr && out != nullptr && mask != nullptr))
        return -1;
    auto *o = static_cast<uint8_t *>(out);
    uint32_t n = 0;
    for (const char *p = hex; *p; n++) {
        if (n >= size || n >= INT32_MAX)
            return -1;
        // A '?' stands for one whole byte: "4D?5A" gives 4D 00 5A and the mask "_?_", while "4?"
        // is refused as half a pair.
        int32_t v = *p == '?' ? 0 : pair_value(p);
        if (v < 0)
            return -1;
        mask[n] = *p == '?' ? '?' : '_';
        o[n] = (uint8_t)v;
        p += *p == '?' ? 1 : 2;
    }
    // n can equal size here, so mask needs one character more than out.
    mask[n] = 0;
    return (int32_t)n;
}

int32_t str_hex_swap_to_bytes(const char *hex, void *out, uint32_t size)
{
    if (!LOG2_ASSERT("pal", hex != nullptr && out != nullptr))
        return -1;
    size_t len = strlen(hex);
    if (len % 2 || len / 2 > size || len / 2 > INT32_MAX)
        return -1;
    auto *o = static_cast<uint8_t *>(out);
    for (size_t i = 0; i < len; i += 2) {
        char a = hex[i], b = hex[i + 1];
        if (a < '0' || a > '9' || b < '0' || b > '9')
            return -1;
        // The second digit becomes the high half: "21" gives 0x12.
        o[i / 2] = (uint8_t)((b - '0') << 4 | (a - '0'));
    }
    return (int32_t)(len / 2);
}
