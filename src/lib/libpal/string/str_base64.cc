/*
 * Converts bytes to base64 text and back, in the standard or the URL-safe alphabet. The tables are
 * computed at compile time and do most of the work: encoding copies two characters per lookup,
 * decoding checks four characters with one test. The encoders that check their arguments all end
 * in encode_body, which itself checks nothing. Decoding runs the fast group loop first and leaves
 * the rest, including every decision about end marks and bad characters, to a loop that goes
 * character by character.
 */
#include "libpal/string/str_base64.h"

#include <string.h>

#include <array>

#include "liblog/log2.h"
#include "libpal/memory/os_mem.h"

static constexpr char k_std[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
static constexpr char k_url[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";

// Two output characters per 12 input bits: halves the table lookups.
using pair_table = std::array<uint16_t, 4096>;
// The first character goes into the low byte, which is the order memcpy stores on a little-endian
// machine. Index 1 holds "AB", from the six-bit values 0 and 1.
static constexpr pair_table make_pairs(const char *alpha)
{
    pair_table t{};
    for (uint32_t i = 0; i < 4096; i++)  // bytes in memory order: first char, second char
        t[i] = (uint16_t)((uint8_t)alpha[i >> 6] | (uint16_t)(uint8_t)alpha[i & 63] << 8);
    return t;
}
static constexpr pair_table k_std_pairs = make_pairs(k_std);
static constexpr pair_table k_url_pairs = make_pairs(k_url);

// Both marks lie above 63, so a single comparison with 64 tells them from alphabet values.
static constexpr uint8_t k_bad = 0xFF, k_end = 0xFE;
static constexpr std::array<uint8_t, 256> make_decode()
{
    std::array<uint8_t, 256> t{};
    for (auto &v : t)
        v = k_bad;
    // Both alphabets share one table, so the decoder needs no flag and accepts even a mix of them.
    for (uint8_t i = 0; i < 64; i++) {
        t[(uint8_t)k_std[i]] = i;
        t[(uint8_t)k_url[i]] = i;
    }
    t['='] = k_end;
    // Treating the terminator as an end mark lets the tail loop of the decoder stop without
    // knowing the length.
    t[0] = k_end;
    return t;
}
static constexpr std::array<uint8_t, 256> k_decode = make_decode();

// The decode table pre-shifted for each place of a group; anything but an
// alphabet character sets bit 24, so one test per group finds it.
using shifted_table = std::array<uint32_t, 256>;
// The four shifted values of a group fill bits 0 to 23 without overlapping, so bit 24 stays free
// for the mark and survives the OR.
static constexpr shifted_table make_shifted(uint32_t shift)
{
    shifted_table t{};
    for (uint32_t i = 0; i < 256; i++)
        t[i] = k_decode[i] < 64 ? (uint32_t)k_decode[i] << shift : 1u << 24;
    return t;
}
static constexpr shifted_table k_dec0 = make_shifted(18), k_dec1 = make_shifted(12), k_dec2 = make_shifted(6),
                               k_dec3 = make_shifted(0);

// The caller must provide four characters for each started group of three bytes, plus the
// terminator. For n of 0 only the terminator is written.
static void encode_body(const uint8_t *p, uint32_t n, char *o, bool url_safe)
{
    const pair_table &pairs = url_safe ? k_url_pairs : k_std_pairs;
    const char *alpha = url_safe ? k_url : k_std;
    uint32_t full = n / 3 * 3;
    for (uint32_t i = 0; i < full; i += 3, o += 4) {
        // The bytes of "Man" give 0x4D616E; its upper 12 bits look up "TW" and its lower 12 bits
        // "Fu".
        uint32_t v = (uint32_t)p[i] << 16 | (uint32_t)p[i + 1] << 8 | p[i + 2];
        memcpy(o, &pairs[v >> 12], 2);
        memcpy(o + 2, &pairs[v & 0xFFF], 2);
    }
    uint32_t rest = n - full;
    if (rest) {
        // Missing bytes count as zero bits: a lone "M" gives "TQ==", and two bytes give three
        // characters and one "=".
        uint32_t v = (uint32_t)p[full] << 16 | (rest == 2 ? (uint32_t)p[full + 1] << 8 : 0);
        o[0] = alpha[v >> 18];
        o[1] = alpha[v >> 12 & 63];
        o[2] = rest == 2 ? alpha[v >> 6 & 63] : '=';
        o[3] = '=';
        o += 4;
    }
    *o = 0;
}

int32_t str_base64_encode_imp(const void *ib, uint32_t in, char *ob, uint32_t on, bool url_safe)
{
    // The limit on the input length is tested first, so that the encoded length cannot wrap in 32
    // bits and the result fits the signed return type.
    if (!LOG2_ASSERT("pal", ib && ob && !(in >= UINT32_MAX / 4 || on < PL_BASE64_ENCODE_LEN(in))))
        return -1;
    encode_body(static_cast<const uint8_t *>(ib), in, ob, url_safe);
    return (int32_t)(PL_BASE64_ENCODE_LEN(in) - 1);
}

int32_t str_base64_encode(const char *text, char *out, uint32_t size)
{
    // A null text gets length 0 here and is then refused by the check in the called function.
    return str_base64_encode_imp(text, text ? (uint32_t)strlen(text) : 0, out, size, false);
}

int32_t str_base64_encode_url(const char *text, char *out, uint32_t size)
{
    return str_base64_encode_imp(text, text ? (uint32_t)strlen(text) : 0, out, size, true);
}

char *str_base64_encode_dup(const void *bytes, uint32_t n, bool url_safe)
{
    // The limit has to hold before the size is computed, otherwise a wrapped size would allocate
    // too small a block.
    if (n >= UINT32_MAX / 4)
        return nullptr;
    auto size = (uint32_t)PL_BASE64_ENCODE_LEN(n);
    auto *out = static_cast<char *>(os_malloc(size));
    if (out && str_base64_encode_imp(bytes, n, out, size, url_safe) < 0) {
        os_free(out);
        return nullptr;
    }
    return out;
}

// Decodes whole groups of four plain alphabet characters within the first
// len characters while they fit on bytes; returns the characters used and
// leaves the bytes written in written.
static uint32_t decode_groups(const uint8_t *s, size_t len, uint8_t *o, uint32_t on, uint32_t &written)
{
    // Bounding the count by input and output in advance spares the loop any range test: 10
    // characters and room for 5 bytes allow one group.
    size_t groups = len / 4 < on / 3 ? len / 4 : on / 3;
    size_t g = 0;
    for (; g < groups; g++, s += 4, o += 3) {
        uint32_t v = k_dec0[s[0]] | k_dec1[s[1]] | k_dec2[s[2]] | k_dec3[s[3]];
        // A group with an end mark or a bad character is not judged here; it stays unused and the
        // tail loop reads it again.
        if (v >> 24)
            break;
        o[0] = (uint8_t)(v >> 16);
        o[1] = (uint8_t)(v >> 8);
        o[2] = (uint8_t)v;
    }
    written = (uint32_t)(g * 3);
    return (uint32_t)(g * 4);
}

int32_t str_base64_decode(const char *ib, void *ob, uint32_t on)
{
    if (!LOG2_ASSERT("pal", ib && ob))
        return -1;
    auto *s = reinterpret_cast<const uint8_t *>(ib);
    auto *o = static_cast<uint8_t *>(ob);
    uint32_t n;
    s += decode_groups(s, strlen(ib), o, on, n);
    // The tail: a partial group, an end mark, a bad character or a full output.
    uint32_t bits = 0, nbits = 0;
    // For "TWE=" the first two characters hold 12 bits, giving "M" with 4 left; the third makes
    // 10, giving "a" with 2 left. Such leftover bits are dropped, padding may be missing, and
    // nothing after the first "=" is read.
    for (; k_decode[*s] != k_end; s++) {
        uint8_t v = k_decode[*s];
        if (v == k_bad)
            return -1;
        bits = bits << 6 | v;
        nbits += 6;
        if (nbits >= 8) {
            nbits -= 8;
            // A full output is an error only when another byte is due, so an exact fit succeeds.
            if (n >= on || n >= INT32_MAX)
                return -1;
            o[n++] = (uint8_t)(bits >> nbits);
            // Clearing the bits already written keeps the accumulator small however long the tail
            // is.
            bits &= (1u << nbits) - 1;
        }
    }
    return (int32_t)n;
}

int32_t str_base64_append(char *out, uint32_t size, const void *bytes, uint32_t n)
{
    if (!LOG2_ASSERT("pal", out != nullptr && bytes != nullptr))
        return -1;
    size_t len = strnlen(out, size);
    // A buffer without a terminator within size is refused. The new text overwrites the old
    // terminator: 3 characters present and 3 bytes to add need a size of 8, and the result is the
    // new total length, 7.
    if (len >= size || n >= UINT32_MAX / 4 || len + PL_BASE64_ENCODE_LEN(n) > size)
        return -1;
    encode_body(static_cast<const uint8_t *>(bytes), n, out + len, false);
    return (int32_t)(len + PL_BASE64_ENCODE_LEN(n) - 1);
}
