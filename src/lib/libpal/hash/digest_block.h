// Shared machinery of the two 64-byte-block digests (MD5 and SHA-1), used only
// by md5.cc and sha1.cc: the running bit count (low word, high word), the
// partial input block, the final padding and the context's text form. A
// context record has the fields state[N], count[2] and buffer[64].
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "libpal/string/str_safe.h"

namespace digest_block {

// Compression of n whole 64-byte blocks into the state words.
using compress_proc = void (*)(uint32_t *state, const uint8_t *blocks, size_t n);

template <typename Ctx>
uint64_t bit_count(const Ctx *ctx)
{
    return (uint64_t)ctx->count[1] << 32 | ctx->count[0];
}

template <typename Ctx>
void update(Ctx *ctx, const void *data, uint32_t len, compress_proc compress)
{
    const uint8_t *p = static_cast<const uint8_t *>(data);
    uint32_t used = (ctx->count[0] >> 3) & 63;
    uint64_t bits = bit_count(ctx) + (uint64_t)len * 8;
    ctx->count[0] = (uint32_t)bits;
    ctx->count[1] = (uint32_t)(bits >> 32);
    if (used) {
        uint32_t fill = 64 - used;
        if (len < fill) {
            memcpy(ctx->buffer + used, p, len);
            return;
        }
        memcpy(ctx->buffer + used, p, fill);
        compress(ctx->state, ctx->buffer, 1);
        p += fill;
        len -= fill;
    }
    // Whole blocks are compressed straight from the caller's memory.
    if (len >= 64)
        compress(ctx->state, p, len / 64);
    memcpy(ctx->buffer, p + (len & ~63u), len & 63);
}

// Appends the padding and the 64-bit message length in bits, least
// significant byte first (MD5) or most significant first (SHA-1).
template <typename Ctx>
void pad(Ctx *ctx, bool big_endian_length, compress_proc compress)
{
    uint64_t bits = bit_count(ctx);
    uint32_t used = (uint32_t)(bits >> 3) & 63;
    ctx->buffer[used++] = 0x80;
    if (used > 56) {
        memset(ctx->buffer + used, 0, 64 - used);
        compress(ctx->state, ctx->buffer, 1);
        used = 0;
    }
    memset(ctx->buffer + used, 0, 56 - used);
    for (int i = 0; i < 8; i++) {
        int shift = big_endian_length ? 56 - 8 * i : 8 * i;
        ctx->buffer[56 + i] = (uint8_t)(bits >> shift);
    }
    compress(ctx->state, ctx->buffer, 1);
}

// Number of values in the text form: the state words, two count words and
// the 64 buffer bytes.
template <typename Ctx>
constexpr int text_values = sizeof(Ctx::state) / sizeof(uint32_t) + 2 + 64;

// Reads value i of the context in text order.
template <typename Ctx>
uint32_t value_at(const Ctx *ctx, int i)
{
    constexpr int words = sizeof(Ctx::state) / sizeof(uint32_t);
    if (i < words)
        return ctx->state[i];
    if (i < words + 2)
        return ctx->count[i - words];
    return ctx->buffer[i - words - 2];
}

template <typename Ctx>
void value_store(Ctx *ctx, int i, uint32_t v)
{
    constexpr int words = sizeof(Ctx::state) / sizeof(uint32_t);
    if (i < words)
        ctx->state[i] = v;
    else if (i < words + 2)
        ctx->count[i - words] = v;
    else
        ctx->buffer[i - words - 2] = (uint8_t)v;
}

// Lower-case hexadecimal values without leading zeros, separated by ",".
// 0, or -1 when out is too small (out is empty then).
template <typename Ctx>
int32_t to_text(const Ctx *ctx, char *out, uint32_t size)
{
    char text[text_values<Ctx> * 9 + 1];
    uint32_t pos = 0;
    for (int i = 0; i < text_values<Ctx>; i++)
        pos += (uint32_t)str_sprintf_s(text + pos, (uint32_t)sizeof text - pos, i ? ",%x" : "%x",
                                       value_at(ctx, i));
    return str_safecopy(out, size, text) == 0 ? 0 : -1;
}

// Parses one hexadecimal value of at most max; returns the text behind it,
// or null when there is no digit or the value is too large.
inline const char *parse_hex(const char *s, uint32_t max, uint32_t *v)
{
    uint64_t acc = 0;
    const char *start = s;
    for (;; s++) {
        int d;
        if (*s >= '0' && *s <= '9')
            d = *s - '0';
        else if (*s >= 'a' && *s <= 'f')
            d = *s - 'a' + 10;
        else if (*s >= 'A' && *s <= 'F')
            d = *s - 'A' + 10;
        else
            break;
        acc = acc * 16 + d;
        if (acc > max)
            return nullptr;
    }
    *v = (uint32_t)acc;
    return s == start ? nullptr : s;
}

// Restores a context from its text form; 0, or -1 (context untouched) unless
// the text holds exactly the right number of values, each in range.
template <typename Ctx>
int32_t from_text(Ctx *ctx, const char *text)
{
    constexpr int words = sizeof(Ctx::state) / sizeof(uint32_t) + 2;
    Ctx tmp;
    const char *s = text;
    for (int i = 0; i < text_values<Ctx>; i++) {
        if (i && *s++ != ',')
            return -1;
        uint32_t v;
        s = parse_hex(s, i < words ? 0xffffffffu : 0xffu, &v);
        if (!s)
            return -1;
        value_store(&tmp, i, v);
    }
    if (*s)
        return -1;
    *ctx = tmp;
    return 0;
}

}  // namespace digest_block
